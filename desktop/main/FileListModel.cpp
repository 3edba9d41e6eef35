/*
 * Holds the rows of one FILES query in compact form: the numbers sit in Row fields, and each text
 * column is a Span into one shared byte buffer that field and display decode and format only when
 * a cell is asked for. fill resets the model, reads the statement to its end and sorts the new
 * rows if sorting is on. setSorting, sort and columnClick reorder the rows in place through
 * applySort, which keeps persistent indexes on their rows by id. The header's sort icon is kept
 * apart from the sort key, and columnClick keeps the two in step.
 */
#include "desktop/main/FileListModel.h"

#include "desktop/main/LibraryTree.h"
#include "desktop/main/TreeIcons.h"
#include "desktop/services/Helpers.h"
#include "platform/db/Statement.h"
#include "platform/filenames/FileNames.h"
#include "shared/textpath/TextPath.h"

#include <QMimeData>
#include <QUrl>

#include <algorithm>
#include <numeric>

namespace tn::desktop {

namespace {

// Indexed by column number, so entry 0 is never used and the table needs FLC_COUNT + 1 entries.
const Qt::Alignment kAlign[FLC_COUNT + 1] = {
    Qt::AlignLeft,  Qt::AlignLeft,  Qt::AlignRight, Qt::AlignLeft,  Qt::AlignHCenter, Qt::AlignLeft, Qt::AlignLeft,
    Qt::AlignHCenter, Qt::AlignLeft, Qt::AlignRight, Qt::AlignRight, Qt::AlignRight,  Qt::AlignLeft,
};

// These are the four columns whose cells show amounts, and sortRows compares their raw numbers
// instead of their texts.
bool numericColumn(int number) {
    return number == FLC_DURATION || number == FLC_SIZE || number == FLC_BITRATE || number == FLC_FREQUENCY;
}

} // namespace

Qt::Alignment ColumnAlignment(int number) {
    // Numbers outside 1 to 12 fall back to left alignment, and vertical centring is always added.
    return (number >= 1 && number <= FLC_COUNT ? kAlign[number] : Qt::AlignLeft) | Qt::AlignVCenter;
}

QString TrackText(const QString& track) {
    const QString t = TrimTag(track);
    // Pads on the left to three characters: "7" becomes "  7" and "12" becomes " 12".
    return t.size() >= 3 ? t : QString(3 - t.size(), u' ') + t;
}

FileListModel::FileListModel(QObject* parent) : QAbstractTableModel(parent) {}
FileListModel::~FileListModel() = default;

void FileListModel::setColumns(const QList<int>& numbers, const QStringList& captions) {
    beginResetModel();
    columns_ = numbers;
    captions_ = captions;
    // Only the header icon is reset here, while sorted_, sortKey_ and sortOrder_ keep their
    // values.
    iconSection_ = -1;
    icon_.clear();
    endResetModel();
}

FileListModel::Outcome FileListModel::fill(db::Statement& st) {
    Outcome out;
    beginResetModel();
    rows_.clear();
    bytes_.clear();
    // Columns are looked up once; a column the query lacks reads as NULL.
    const int cId = st.columnIndex(u"ID"), cSize = st.columnIndex(u"SIZE"), cRate = st.columnIndex(u"BITRATE"),
              cFreq = st.columnIndex(u"FREQUENCY"), cDur = st.columnIndex(u"DURATION"),
              cVf = st.columnIndex(u"VF_ID");
    // The order must match the Field enum, because cText[f] is read by the Field index in the loop
    // below.
    const int cText[F_COUNT] = {st.columnIndex(u"FULLPATH"), st.columnIndex(u"FILENAME"), st.columnIndex(u"TYPE"),
                                st.columnIndex(u"MD_TRACK"),  st.columnIndex(u"MD_TITLE"), st.columnIndex(u"MD_ARTIST"),
                                st.columnIndex(u"MD_ALBUM"),  st.columnIndex(u"MD_YEAR"),  st.columnIndex(u"MD_GENREDESC")};
    while (st.next()) {
        if (st.isNull(cId))
            continue; // an entry of a virtual folder whose file row is gone
        // rows_ is still empty only before the first kept row is pushed, so only that row's VF_ID
        // is taken.
        if (rows_.empty() && cVf >= 0)
            out.firstVFolder = st.int64(cVf);
        Row r;
        r.id = st.int64(cId);
        r.size = st.int64(cSize);
        r.bitrate = st.int64(cRate);
        r.frequency = st.int64(cFreq);
        r.duration = st.real(cDur);
        for (int f = 0; f < F_COUNT; ++f) {
            const QByteArrayView b = st.textBytes(cText[f]);
            // The offset is taken before the append, so each span covers exactly its own raw
            // bytes: a 10-byte path and then a 6-byte name give {0,10} and {10,6}.
            r.text[f] = {bytes_.size(), b.size()};
            bytes_.append(b);
        }
        out.totalSize += r.size;
        rows_.push_back(r);
    }
    // The error is checked only after the loop, so a failure part-way discards every row read so
    // far, and out.rows ends up 0.
    if (st.error().isError()) {
        out.ok = false;
        out.error = st.error().message();
        out.totalSize = 0;
        out.firstVFolder.reset();
        rows_.clear();
        bytes_.clear();
    }
    // Sorting happens inside the reset, so views only ever see the final order.
    if (sorted_)
        sortRows(rows_);
    out.rows = int(rows_.size());
    endResetModel();
    return out;
}

void FileListModel::clear() {
    beginResetModel();
    rows_.clear();
    bytes_.clear();
    endResetModel();
}

QString FileListModel::field(const Row& row, Field f) const {
    const Span s = row.text[f];
    // The bytes are decoded only here, on each call, and the decoded text is not cached.
    return filenames::decodeName(QByteArrayView(bytes_.constData() + s.offset, s.size));
}

QString FileListModel::display(const Row& r, int number) const {
    switch (number) {
    case FLC_NAME: return field(r, F_NAME);
    case FLC_TRACK: return TrackText(field(r, F_TRACK));
    case FLC_TITLE: return TrimTag(field(r, F_TITLE));
    case FLC_DURATION: return FormatDuration(r.duration);
    case FLC_ARTIST: return TrimTag(field(r, F_ARTIST));
    case FLC_ALBUM: return TrimTag(field(r, F_ALBUM));
    case FLC_YEAR: return TrimTag(field(r, F_YEAR));
    case FLC_GENRE: return TrimTag(field(r, F_GENRE));
    case FLC_SIZE: return FormatSize(r.size, false);
    case FLC_BITRATE: return FormatBitrate(r.bitrate);
    case FLC_FREQUENCY: return textpath::FormatFrequency(double(r.frequency));
    // The Folder column has no stored field of its own and is derived from the full path.
    case FLC_FOLDER: return FolderOf(field(r, F_PATH));
    default: return {};
    }
}

qint64 FileListModel::id(int row) const { return row >= 0 && row < int(rows_.size()) ? rows_[row].id : 0; }
QString FileListModel::key(int row) const {
    // An out-of-range row gives an empty key, while id() gives 0 for one; id 42 gives "k42".
    return row >= 0 && row < int(rows_.size()) ? u'k' + QString::number(rows_[row].id) : QString();
}
QString FileListModel::path(int row) const {
    return row >= 0 && row < int(rows_.size()) ? field(rows_[row], F_PATH) : QString();
}
QString FileListModel::type(int row) const {
    return row >= 0 && row < int(rows_.size()) ? field(rows_[row], F_TYPE).toLower() : QString();
}
QString FileListModel::text(int row, int number) const {
    return row >= 0 && row < int(rows_.size()) ? display(rows_[row], number) : QString();
}

int FileListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(rows_.size()); }
int FileListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(columns_.size()); }

QIcon FileListModel::typeIcon(const QString& type) const {
    // The cache is mutable because data() is const; each distinct type builds its icon once.
    auto it = icons_.constFind(type);
    if (it != icons_.cend())
        return *it;
    const QIcon i(TreePicture(type));
    icons_.insert(type, i);
    return i;
}

QVariant FileListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= int(rows_.size()) || index.column() >= int(columns_.size()))
        return {};
    const Row& r = rows_[size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        return display(r, columns_[index.column()]);
    case Qt::DecorationRole:
        // The type icon goes in the first displayed section, whichever column number that section
        // holds.
        return index.column() == 0 ? QVariant(typeIcon(field(r, F_TYPE).toLower())) : QVariant();
    case Qt::TextAlignmentRole:
        return QVariant::fromValue(ColumnAlignment(columns_[index.column()]));
    case KeyRole:
        return QString(u'k' + QString::number(r.id));
    case PathRole:
        return field(r, F_PATH);
    case IdRole:
        return r.id;
    default:
        return {};
    }
}

QVariant FileListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= int(columns_.size()))
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (role) {
    case Qt::DisplayRole:
        return captions_.value(section);
    case Qt::TextAlignmentRole:
        return QVariant::fromValue(ColumnAlignment(columns_[section]));
    case Qt::DecorationRole:
        // The header icon is looked up by its name ("up" or "down") in the same cache that holds
        // the type icons.
        return section == iconSection_ && !icon_.isEmpty() ? QVariant(typeIcon(icon_)) : QVariant();
    case SortIconRole:
        return sortIcon(section);
    default:
        return {};
    }
}

Qt::ItemFlags FileListModel::flags(const QModelIndex& index) const {
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemNeverHasChildren;
}

QStringList FileListModel::mimeTypes() const {
    return {QString::fromLatin1(IdsMimeType), QStringLiteral("text/uri-list")};
}

QMimeData* FileListModel::mimeData(const QModelIndexList& indexes) const {
    // A selected row arrives once per column, so duplicates are dropped, and the rows are then
    // sorted so the drag lists them in view order.
    QList<int> rows;
    for (const QModelIndex& i : indexes)
        if (i.isValid() && i.model() == this && !rows.contains(i.row()))
            rows.append(i.row());
    std::sort(rows.begin(), rows.end());
    QByteArray ids;
    QList<QUrl> urls;
    for (int r : rows) {
        // The ids form one number per line, for example "42\n17\n".
        ids += QByteArray::number(id(r)) + '\n';
        urls.append(QUrl::fromLocalFile(path(r)));
    }
    auto* mime = new QMimeData;
    mime->setData(QString::fromLatin1(IdsMimeType), ids);
    mime->setUrls(urls);
    return mime;
}

// ---- sorting ----

void FileListModel::sortRows(std::vector<Row>& rows) const {
    // sortKey_ is a section; columnNumber turns it into a column number and gives 0 for a missing
    // section, and 0 leaves the rows as they are.
    const int number = columnNumber(sortKey_);
    if (rows.size() < 2 || number == 0)
        return;
    // A permutation of row positions is sorted instead of the rows themselves, and the rows are
    // then rebuilt in that order.
    std::vector<int> order(rows.size());
    std::iota(order.begin(), order.end(), 0);
    const bool down = sortOrder_ == Qt::DescendingOrder;
    if (numericColumn(number)) {
        // Amounts sort as amounts: their texts ("900 KB", "1.2 MB") would not.
        const auto amount = [&](const Row& r) {
            return number == FLC_DURATION ? r.duration
                   : number == FLC_SIZE   ? double(r.size)
                   : number == FLC_BITRATE ? double(r.bitrate)
                                           : double(r.frequency);
        };
        // Each key is computed once per row, not once per comparison.
        std::vector<double> keys(rows.size());
        for (size_t i = 0; i < rows.size(); ++i)
            keys[i] = amount(rows[i]);
        std::stable_sort(order.begin(), order.end(),
                         [&](int a, int b) { return down ? keys[size_t(b)] < keys[size_t(a)] : keys[size_t(a)] < keys[size_t(b)]; });
    } else {
        // The displayed texts without regard to letter case, as the list shows them.
        std::vector<QString> keys(rows.size());
        for (size_t i = 0; i < rows.size(); ++i)
            keys[i] = display(rows[i], number).toCaseFolded();
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
            return down ? keys[size_t(b)] < keys[size_t(a)] : keys[size_t(a)] < keys[size_t(b)];
        });
    }
    std::vector<Row> sorted;
    sorted.reserve(rows.size());
    for (int i : order)
        sorted.push_back(rows[size_t(i)]);
    rows.swap(sorted);
}

void FileListModel::applySort() {
    // This is the same guard that sortRows applies, checked here first so that no layout signals
    // go out when nothing would move.
    if (!sorted_ || rows_.size() < 2 || columnNumber(sortKey_) == 0)
        return;
    Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // Rows carry their ids, which are unique, so persistent indexes follow their rows through the ids.
    const QModelIndexList from = persistentIndexList();
    QList<qint64> fromIds;
    for (const QModelIndex& i : from)
        fromIds.append(id(i.row()));
    sortRows(rows_);
    QHash<qint64, int> rowOf;
    rowOf.reserve(qsizetype(rows_.size()));
    // The id-to-row map is built only when the view holds persistent indexes.
    if (!from.isEmpty())
        for (int r = 0; r < int(rows_.size()); ++r)
            rowOf.insert(rows_[size_t(r)].id, r);
    QModelIndexList to;
    for (qsizetype k = 0; k < from.size(); ++k)
        to.append(index(rowOf.value(fromIds[k], from[k].row()), from[k].column()));
    changePersistentIndexList(from, to);
    Q_EMIT layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void FileListModel::setSorting(bool sorted, int key, Qt::SortOrder order) {
    sorted_ = sorted;
    sortKey_ = key;
    sortOrder_ = order;
    applySort();
}

void FileListModel::sort(int column, Qt::SortOrder order) { setSorting(true, column, order); }

QString FileListModel::sortIcon(int section) const { return section == iconSection_ ? icon_ : QString(); }

void FileListModel::setSortIcon(int section, const QString& icon) {
    const int old = iconSection_;
    // An empty icon name means no header carries an icon.
    iconSection_ = icon.isEmpty() ? -1 : section;
    icon_ = icon;
    // Both the old section and the new one are repainted, so the icon moves instead of showing
    // twice.
    if (old >= 0)
        Q_EMIT headerDataChanged(Qt::Horizontal, old, old);
    if (iconSection_ >= 0)
        Q_EMIT headerDataChanged(Qt::Horizontal, iconSection_, iconSection_);
}

void FileListModel::clearSortIcons() {
    setSortIcon(-1, {});
    // Only the flag is cleared; sortKey_ and sortOrder_ stay, so columnClick can reuse the last
    // direction.
    sorted_ = false;
}

void FileListModel::columnClick(int section) {
    if (section < 0 || section >= int(columns_.size()))
        return;
    sorted_ = false;
    Qt::SortOrder order = sortOrder_;
    // Ascending on Title, a click on Title turns it descending with "up"; a later click on Artist
    // stays descending, and ascending shows "down".
    if (iconSection_ == section)
        order = order == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder;
    else
        clearSortIcons();
    setSortIcon(section, order == Qt::AscendingOrder ? QStringLiteral("down") : QStringLiteral("up"));
    setSorting(true, section, order);
}

} // namespace tn::desktop
