#pragma once
// The library's root object: every program reaches the library through it. It opens the database (shared by
// every library object of the thread), reads items and single fields, finds album art, names saved filters,
// runs and follows refreshes, adds and removes files and compacts the database.
#include "medialib/folders/VirtualFolders.h"
#include "medialib/folders/WatchedFolders.h"
#include "medialib/library/Compaction.h"
#include "medialib/metaedit/MetaEdit.h"
#include "medialib/refresh/RefreshWorker.h"
#include "medialib/root/LibraryItem.h"
#include "platform/db/Database.h"

#include <QObject>
#include <QString>
#include <QVariant>

#include <memory>
#include <vector>

namespace tn::medialib {

class NFMediaLibrary : public QObject {
    Q_OBJECT
public:
    explicit NFMediaLibrary(QObject* parent = nullptr);
    ~NFMediaLibrary() override;

    // The tag editor; there from the start until a caller sets another or none.
    clsMetaEdit* Id3() { return id3_.get(); }
    // The folder lists; null until a database opened. Each open makes new ones.
    VirtualFolders* virtualFolders() { return vFolders_.get(); }
    WatchedFolders* mediaFolders() { return mFolders_.get(); }
    // Put another object (or none) in a member's place; the library and the caller share it. The watched
    // folders set here are the ones a finished refresh reads again.
    void setId3(std::shared_ptr<clsMetaEdit> id3) { id3_ = std::move(id3); }
    void setVirtualFolders(std::shared_ptr<VirtualFolders> folders) { vFolders_ = std::move(folders); }
    void setMediaFolders(std::shared_ptr<WatchedFolders> folders) { mFolders_ = std::move(folders); }
    // The thread's open connection, for callers' own statements; null while none is open.
    db::Database* DBConnection();

    bool Ready() const;
    // Opens the library database file at `path` for every library object of the thread and loads the folder
    // lists; Ready() tells the outcome. An empty or missing path leaves the library closed.
    void setDatabase(const QString& path);
    // The path the last successful open used; "" before one.
    QString Database() const { return path_; }
    // A refresh or a compaction runs.
    bool Busy() const;

    // The row of library id `id`.
    NF_AUDIOITEM Item(qint64 id);
    // The row a text names: digits alone are an id, a text holding "/" a full path, one holding "." a file
    // name, any other a file title (names and titles without regard to letter case). Blanks around it are
    // ignored.
    NF_AUDIOITEM Item(const QString& key);

    // One column of the row with that id: a number for the numeric fields (0 when empty), a date for the
    // date fields (the zero date when empty), else a text. An empty value for a field outside 1 .. 21 or a
    // closed library.
    QVariant LibData(qint64 itemID, LIB_FIELD dataField);
    // Writes one column. Refused (false): a closed library, an unknown field or row, a numeric field given no
    // number or one outside the column's range, a date field given no date, a path another row has. The
    // rating is held to 0 .. 5 and genre numbers outside 0 .. 255 become 255.
    bool setLibData(qint64 itemID, LIB_FIELD dataField, const QVariant& value);

    // Path of a cover picture beside the item's file; "" when none.
    QString AlbumArt(qint64 id);
    QString AlbumArt(const QString& key);

    // Id of the saved filter with that name (any letter case); 0 when none.
    qint64 FilterID(const QString& iFilterDescription);
    QString FilterDescription(qint64 iFilterID);
    // Renames the filter; false when the name is blank, taken (in any letter case) or the filter is unknown.
    bool setFilterDescription(qint64 iFilterID, const QString& newName);

    // Starts a refresh of every watched folder, or of `onlyThisFolder` alone. False when the library is not
    // open, busy, or the folder is not there.
    bool Refresh(const QString& onlyThisFolder = {}, bool forceFullRefresh = false);
    void StopRefresh();
    // Adds or rewrites the row of one file at once. False when the library is not open or busy, or the file
    // is missing or was refused.
    bool Add(const QString& iFilePath);
    // Deletes the item's row and its virtual-folder entries; false when nothing was removed.
    bool Remove(qint64 id);
    bool Remove(const QString& key);
    bool DefragDatabase();

    // A slot for the host's language object; the library never reads it.
    QVariant MUIObject() const { return mui_; }
    void setMUIObject(const QVariant& v) { mui_ = v; }

Q_SIGNALS:
    void RefreshComplete(qint32 filesScanned, qint32 filesAdded, qint32 filesUpdated, qint32 filesRemoved);
    // Connect directly: a handler that sets `cancel` non-zero stops the running refresh.
    void RefreshProgress(float currentProgress, qint16& cancel);
    // The worker's state 0 .. 3 and the language key of its text ("$142" .. "$145").
    void StatusUpdate(int status, const QString& description);
    // The compaction found the database damaged: the host tells the user.
    void databaseDamaged(const QString& message, const QString& title);

private:
    enum Lookup { ById, ByPath, ByName, ByTitle, LookupCount };
    qint64 findId(const QString& key);
    NF_AUDIOITEM itemOf(Lookup how, const QVariant& key);
    QString albumArtOf(const QString& fullPath);
    // A statement kept prepared on the thread's connection; `fresh` prepares it again (after the connection
    // was closed or replaced under it).
    db::Statement* cached(int slot, const QString& sql, bool fresh);

    std::shared_ptr<clsMetaEdit> id3_ = std::make_shared<clsMetaEdit>();
    std::shared_ptr<VirtualFolders> vFolders_;
    std::shared_ptr<WatchedFolders> mFolders_;
    RefreshWorker worker_;
    Compaction compaction_;
    QString path_;
    QVariant mui_;
    std::vector<db::Statement> statements_;
};

} // namespace tn::medialib
