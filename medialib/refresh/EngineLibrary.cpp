/*
 * Adapts the calling thread's library connection to the indexing engine and supplies the engine's
 * own steps inside each refresh run. open, close and the state queries all go through
 * LibraryConnection::current(), so they act on whichever library the calling thread holds. The
 * private Hooks object carries one FolderDateCollector across a run. beforeSearch starts it from
 * the library's offline folders, and folderEntered feeds it each folder as the search reaches it.
 * afterUpdates stores what it gathered only for a completed run, then empties it. folderSearched
 * stamps each searched folder's row with the scan time, and with the folder's own modification
 * date when stat can read one.
 */
#include "medialib/refresh/EngineLibrary.h"

#include "medialib/library/FolderIndex.h"
#include "medialib/library/LibraryConnection.h"
#include "medialib/refresh/FileFacts.h"
#include "medialib/refresh/FolderDates.h"
#include "platform/filenames/FileNames.h"
#include "platform/places/Places.h"

#include <QLoggingCategory>

#include <sys/stat.h>

namespace tn::medialib {

Q_DECLARE_LOGGING_CATEGORY(lcRefresh)

class EngineLibrary::Hooks : public RefreshHooks {
public:
    // The folder's modification date is written only when folderKey() gives a non-empty path that
    // stat reads with a positive seconds value. Otherwise only LASTSCAN changes and the row's
    // DATETIME keeps its old value.
    void folderSearched(db::Database& db, const QString& folder) override {
        const QString now = currentDateText();
        struct stat st {};
        const QString path = folderKey(folder);
        db::Error e;
        if (!path.isEmpty() && ::stat(filenames::encodeName(path).constData(), &st) == 0 &&
            st.st_mtim.tv_sec > 0)
            e = db.run(QStringLiteral("UPDATE MMFOLDERS SET LASTSCAN = ?, DATETIME = ? WHERE PATH = ?"), now,
                       localDateText(qint64(st.st_mtim.tv_sec)), folder);
        else
            e = db.run(QStringLiteral("UPDATE MMFOLDERS SET LASTSCAN = ? WHERE PATH = ?"), now, folder);
        // A failed update is only logged, so the search goes on.
        if (e.isError())
            qCWarning(lcRefresh) << "scan date of" << folder << "not stored:" << e.text();
    }
    // The dates are those the run's own search sees, each taken before the folder is listed: a walk of its
    // own would read every folder twice.
    void beforeSearch(db::Database& db, const QStringList&) override {
        dates_ = FolderDateCollector(OfflineFolders::load(db));
    }
    void folderEntered(const QString& watched, const QString& path, qint64 modified) override {
        // The watched folder itself begins a new entry, passed as both its watched folder and its
        // path; every folder below it goes through entered().
        if (path == watched)
            dates_.beginFolder(watched, watched, modified);
        else
            dates_.entered(path, modified);
    }
    void afterUpdates(db::Database& db, const QStringList&, bool completed) override {
        if (completed) {
            if (db::Error e = storeFolderDates(db, dates_.take()); e.isError())
                qCWarning(lcRefresh) << "folder dates not stored:" << e.text();
        }
        // Reset whether or not the dates were stored, so a later run never reuses this run's
        // dates.
        dates_ = FolderDateCollector();
    }

private:
    FolderDateCollector dates_;
};

EngineLibrary::EngineLibrary() : hooks_(std::make_unique<Hooks>()) {}

EngineLibrary::~EngineLibrary() = default;

// Returns at once when the thread already has the library open, so the upgrade runs once per
// opening. A failed upgrade is only logged and the library still counts as open.
bool EngineLibrary::open() {
    LibraryConnection& lib = LibraryConnection::current();
    if (lib.isOpen())
        return true;
    if (!lib.open(libraryDatabasePath()))
        return false;
    if (db::Error e = upgradeLibrary(lib.database()); e.isError())
        qCWarning(lcRefresh) << "library tables:" << e.text();
    return true;
}

void EngineLibrary::close() {
    LibraryConnection::current().close();
}

bool EngineLibrary::isOpen() const {
    return LibraryConnection::current().isOpen();
}

QString EngineLibrary::openError() const {
    return LibraryConnection::current().openError().text();
}

bool EngineLibrary::foldersChanged() {
    LibraryConnection& lib = LibraryConnection::current();
    if (!lib.isOpen())
        return false;
    QStringList ignored;
    // Each folder is passed by its key; a folder whose key is empty is left out rather than adding
    // an empty entry.
    for (const QString& folder : {places::dataDir(), places::configDir()}) {
        if (const QString key = folderKey(folder); !key.isEmpty())
            ignored << key;
    }
    return medialib::foldersChanged(lib.database(), ignored);
}

RefreshHooks& EngineLibrary::runHooks() {
    return *hooks_;
}

} // namespace tn::medialib
