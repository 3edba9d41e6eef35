#pragma once
// The file list's rows: what one query on FILES returned, kept as the database's bytes and formatted only
// when a row is shown or sorted, so a list of a whole library fills without a stall. Columns are the twelve
// list columns that the settings show, in their fixed order; sorting and its header icon live here and
// survive fills.
#include <QAbstractTableModel>
#include <QByteArray>
#include <QIcon>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace tn::db {
class Error;
class Statement;
} // namespace tn::db

namespace tn::desktop {

// The list columns by number.
enum FileListColumn {
    FLC_NAME = 1, FLC_TRACK, FLC_TITLE, FLC_DURATION, FLC_ARTIST, FLC_ALBUM, FLC_YEAR, FLC_GENRE, FLC_SIZE,
    FLC_BITRATE, FLC_FREQUENCY, FLC_FOLDER, FLC_COUNT = FLC_FOLDER
};

// The column's alignment.
Qt::Alignment ColumnAlignment(int number);
// The track as the list shows it: trimmed and right-aligned in three characters (longer texts unchanged).
QString TrackText(const QString& track);

class FileListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    static constexpr int KeyRole = Qt::UserRole;      // "k" and the library id
    static constexpr int PathRole = Qt::UserRole + 1; // the file's full path (the item's tag)
    static constexpr int IdRole = Qt::UserRole + 2;   // the library id as a number
    static constexpr int SortIconRole = Qt::UserRole + 3; // header: "up", "down" or ""
    // The drag of list items carries their library ids, one a line, beside the files' URLs.
    static constexpr const char* IdsMimeType = "application/x-tunaro-file-ids";

    explicit FileListModel(QObject* parent = nullptr);
    ~FileListModel() override;

    // The shown columns by number (1 to 12, in order) and their header texts. Takes the header icon away;
    // the sorting itself stays as it was.
    void setColumns(const QList<int>& numbers, const QStringList& captions);
    const QList<int>& columns() const { return columns_; }
    int columnNumber(int section) const { return columns_.value(section, 0); }

    struct Outcome {
        bool ok = true;
        QString error;
        int rows = 0;
        qint64 totalSize = 0;
        std::optional<qint64> firstVFolder; // VF_ID of the first row, when the rows carry one
    };
    // Throws the rows away and reads the statement's rows (those with an ID) to its end. A statement that
    // fails on the way leaves the list empty.
    Outcome fill(db::Statement& statement);
    void clear();

    qint64 id(int row) const;
    QString key(int row) const;
    QString path(int row) const;
    QString type(int row) const; // lower case
    // The displayed text of column number n of a row.
    QString text(int row, int number) const;

    // Sorting: on or off, by which section, in which order. With sorting on, fills come sorted.
    bool isSorted() const { return sorted_; }
    int sortKey() const { return sortKey_; }
    Qt::SortOrder sortOrder() const { return sortOrder_; }
    void setSorting(bool sorted, int key, Qt::SortOrder order);
    // The header that carries the sort icon (-1 none) and which icon.
    int iconSection() const { return iconSection_; }
    QString sortIcon(int section) const;
    void setSortIcon(int section, const QString& icon);
    // A header click: the same header again reverses the order, a new one keeps the direction last used.
    void columnClick(int section);
    // All header icons off, and sorting off.
    void clearSortIcons();

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    Qt::DropActions supportedDragActions() const override { return Qt::CopyAction | Qt::MoveAction | Qt::LinkAction; }
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

private:
    // Text fields of a row, as offsets into the byte store.
    enum Field { F_PATH, F_NAME, F_TYPE, F_TRACK, F_TITLE, F_ARTIST, F_ALBUM, F_YEAR, F_GENRE, F_COUNT };
    struct Span {
        qsizetype offset = 0;
        qsizetype size = 0;
    };
    struct Row {
        qint64 id = 0, size = 0, bitrate = 0, frequency = 0;
        double duration = 0;
        Span text[F_COUNT];
    };
    QString field(const Row& row, Field f) const;
    QString display(const Row& row, int number) const;
    void sortRows(std::vector<Row>& rows) const;
    void applySort();
    QIcon typeIcon(const QString& type) const;

    QList<int> columns_;
    QStringList captions_;
    std::vector<Row> rows_;
    QByteArray bytes_;
    bool sorted_ = false;
    int sortKey_ = 0;
    Qt::SortOrder sortOrder_ = Qt::AscendingOrder;
    int iconSection_ = -1;
    QString icon_;
    mutable QHash<QString, QIcon> icons_;
};

} // namespace tn::desktop
