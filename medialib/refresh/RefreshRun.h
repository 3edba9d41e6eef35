#pragma once
// One collection refresh on one database connection: drop the rows of vanished files, search the watched
// folders (or one folder), then add or update the row of every media file found. The desktop's worker runs it
// on a thread of its own; the indexing engine runs it with its own hooks.
#include "medialib/refresh/FileRowWriter.h"
#include "medialib/refresh/OfflineFolders.h"
#include "platform/db/Database.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <vector>

namespace tn::medialib {

class RefreshTeam;
class PathBytes;

// The state of a refresh, as its events report it.
enum RefreshState { RS_IDLE = 0, RS_CHECKING = 1, RS_SEARCHING = 2, RS_UPDATING = 3 };
// The language key sent with each state: "$145", "$142", "$143", "$144".
QString refreshStateKey(int state);

struct RefreshCounts {
    qint32 scanned = 0; // paths the searches returned
    qint32 added = 0;
    qint32 updated = 0;
    qint32 removed = 0; // rows of vanished files
    bool operator==(const RefreshCounts&) const = default;
};

// What a host does at the points of a run. Every member runs on the run's thread, in the order of the run.
class RefreshHooks {
public:
    virtual ~RefreshHooks() = default;

    virtual void statusUpdate(int /*status*/, const QString& /*description*/) {}
    // Only when the value reaches another whole percent (0 to 100); cancel through RefreshRun::cancel().
    virtual void refreshProgress(float /*currentProgress*/) {}
    // Before refreshComplete, when the database refused the run's writes (locked, disk full): the counts
    // then hold only what was stored.
    virtual void runFailed(const QString& /*reason*/) {}
    virtual void refreshComplete(const RefreshCounts& /*counts*/) {}
    // The run's work is over and its final events follow: from here a host may accept the next request.
    virtual void runEnding() {}

    // Before the search, with the folders it will search: what is taken here predates every file the search
    // can find, so a later change shows as newer.
    virtual void beforeSearch(db::Database& /*db*/, const QStringList& /*folders*/) {}
    // After the rows of vanished files are known, before they are deleted (rows may change meanwhile: only a
    // row that still names the vanished path goes).
    virtual void beforeRemovals(db::Database& /*db*/) {}
    // After each folder's search; sets the folder's LASTSCAN. Errors are the hook's own.
    virtual void folderSearched(db::Database& db, const QString& folder);
    // After the update phase has begun, before its first row: `folders` are the run's reachable folders.
    virtual void beforeUpdates(db::Database& /*db*/, const QStringList& /*folders*/) {}
    // After the update phase; `completed` when it wrote every row without a cancel or a database error.
    virtual void afterUpdates(db::Database& /*db*/, const QStringList& /*folders*/, bool /*completed*/) {}
    // Once per finished leaf folder of the search.
    virtual void searchTick() {}
    // During the search of `watched` (one of the folders given to beforeSearch), for every folder it enters,
    // `watched` itself first, by the search's path (ends in "/"), with the date the search saw: seconds since
    // the epoch, 0 when it could not be read. A folder reached before (through a link) is not entered again.
    virtual void folderEntered(const QString& /*watched*/, const QString& /*path*/, qint64 /*modified*/) {}

    // Rows are written in transactions of at most this many rows, held at most this long (monotonic time),
    // so other programs get the database between them.
    virtual int rowsPerTransaction() const { return 500; }
    virtual int millisecondsPerTransaction() const { return 1000; }
    // Threads (the run's own included) that read files' facts and tags at once.
    virtual int readerThreads() const { return 4; }
};

class RefreshRun {
public:
    RefreshRun(db::Database& db, RefreshHooks& hooks);
    ~RefreshRun();
    RefreshRun(const RefreshRun&) = delete;
    RefreshRun& operator=(const RefreshRun&) = delete;

    // Runs the refresh to its end (also when cancelled) and returns its counts. `onlyFolder` empty means
    // every watched folder; else that folder alone (an existing folder, normalised with a trailing "/").
    // `force` rewrites every row found.
    RefreshCounts run(const QString& onlyFolder = {}, bool force = false);
    // From any thread: the run stops at its next check and ends with its normal final events. A run clears
    // the request when it starts.
    void cancel() { cancel_ = true; }
    bool cancelled() const { return cancel_; }
    // Like cancel(), but also for a run that has not started yet (its host is going away).
    void stop() {
        stopped_ = true;
        cancel_ = true;
    }

    // The first database error that stopped the writing of rows; empty when there was none.
    const db::Error& error() const { return error_; }

private:
    struct Batch;
    // What the search found, in its order: only the files the run must look at are kept by path, each with
    // its position among all.
    struct Found {
        qsizetype count = 0;
        QStringList paths;
        std::vector<qsizetype> turns;
    };
    void raiseProgress(float value);
    void followMovedRows();
    void removeVanished(const QStringList& watched, const QStringList& reachable, OfflineFolders& offline,
                        PathBytes& paths, KnownRows& known, RefreshTeam& team);
    Found searchFolders(const QStringList& folders, const KnownRows& known, bool force);
    void updateRows(const QStringList& folders, const QStringList& watched, const Found& found, bool force,
                    KnownRows& known, RefreshCounts& counts, RefreshTeam& team);
    db::Error unwatchedSince(const QStringList& folders, const QStringList& watched, QStringList& dropped);
    void noteError(const db::Error& e);

    db::Database& db_;
    RefreshHooks& hooks_;
    std::atomic<bool> cancel_ = false;
    std::atomic<bool> stopped_ = false;
    int lastProgress_ = 0; // the whole percent last reached
    float progressBase_ = 0;
    float bandWidth_ = 1;
    RefreshCounts counts_;
    db::Error error_;
};

} // namespace tn::medialib
