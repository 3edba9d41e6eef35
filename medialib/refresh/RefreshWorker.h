#pragma once
// The library's refresh worker: a request returns at once, the run starts a moment later on a thread of its
// own with its own connection to the library database, and its events arrive on the owner's thread, in order,
// through queued calls.
#include "medialib/refresh/RefreshRun.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>
#include <thread>

namespace tn::medialib {

class RefreshWorker : public QObject {
    Q_OBJECT
public:
    explicit RefreshWorker(QObject* parent = nullptr);
    // Cancels a running run and waits for its end; its last events are not delivered.
    ~RefreshWorker() override;

    // True from a request until the run's work is over (before its final events arrive).
    bool busy() const { return busy_; }
    // RefreshState of the running run.
    int status() const { return status_; }

    // Asks for a run over every watched folder, or over `onlyFromFolder` alone (which must be a folder);
    // `forceFullRefresh` rewrites every row found. Nothing happens while a run is busy, for a folder that is
    // not there, or while the thread's library is not open.
    void refreshCollection(const QString& onlyFromFolder = {}, bool forceFullRefresh = false);
    // Asks the running run to stop; it ends with its usual final events.
    void cancelRefresh();
    // A run asked for but not begun yet does not begin: its final events follow at once. False when no
    // request waits (the run has begun, or none was asked for).
    bool withdrawRequest();

    // After a run's final event: ends its thread and drops what it held, and gives the memory freed back to
    // the system, so an idle engine stays small. Nothing while a run is busy.
    void releaseIdleMemory();

    // A host's own steps at the database points of the runs that start from now on (beforeSearch,
    // beforeRemovals, folderSearched, beforeUpdates, afterUpdates, searchTick) and its batch and thread
    // settings; they run on the run's thread, and its events still arrive as this worker's signals. nullptr:
    // the library's own.
    void setRunHooks(RefreshHooks* hooks) { hostHooks_ = hooks; }

    // Adds or updates one file's row at once, on the calling thread's library connection; see FileRowWriter.
    bool add2Lib(const QString& path, bool forceUpdate = false, qint32* added = nullptr,
                 qint32* updated = nullptr);

Q_SIGNALS:
    void refreshProgress(float currentProgress);
    void refreshComplete(qint32 filesScanned, qint32 filesAdded, qint32 filesUpdated, qint32 filesRemoved);
    // Before refreshComplete of a run that could not store its work (the library could not be opened or
    // refused writes): the database's reason.
    void refreshFailed(const QString& reason);
    void statusUpdate(int status, const QString& description);

private:
    class Relay;
    void startRun();
    void endUnstarted();
    void joinRun();

    QTimer startTimer_;
    bool busy_ = false;
    int status_ = RS_IDLE;
    QString folder_;
    bool force_ = false;
    RefreshHooks* hostHooks_ = nullptr;
    std::unique_ptr<Relay> relay_;
    std::unique_ptr<RefreshRun> run_;
    std::thread thread_;
};

} // namespace tn::medialib
