/*
 * Runs library refreshes on a thread of their own while the owner's thread keeps going. A request
 * sets busy and arms a 250 ms single-shot timer. When it fires, startRun joins any earlier thread,
 * builds a Relay and a RefreshRun bound to an empty Database, and starts a thread that opens the
 * library there and runs. The Relay passes the database-point hooks to the host on the run's
 * thread, and queues status, progress, failure, completion and ending events so the signals fire
 * on the worker's thread in the order they were posted. busy_ is cleared only by the queued
 * runEnding or by endUnstarted; the thread is joined later, by the next startRun,
 * releaseIdleMemory or the destructor.
 */
#include "medialib/refresh/RefreshWorker.h"

#include "medialib/library/LibraryConnection.h"
#include "shared/textpath/TextPath.h"

#include <QLoggingCategory>
#include <QMetaObject>

#include <malloc.h>

namespace tn::medialib {

Q_DECLARE_LOGGING_CATEGORY(lcRefresh)

// Hands the run's events from its thread to the worker's thread, in order.
class RefreshWorker::Relay : public RefreshHooks {
public:
    // host_ may be null: the database-point hooks then do nothing, and the batch and thread
    // settings fall back to the RefreshHooks defaults.
    Relay(RefreshWorker* worker, RefreshHooks* host) : worker_(worker), host_(host) {}

    void statusUpdate(int status, const QString& description) override {
        post([status, description](RefreshWorker* w) {
            // Set before the signal, so a slot that reads status() sees the value it is being
            // told.
            w->status_ = status;
            Q_EMIT w->statusUpdate(status, description);
        });
    }
    void refreshProgress(float value) override {
        post([value](RefreshWorker* w) { Q_EMIT w->refreshProgress(value); });
    }
    void runFailed(const QString& reason) override {
        post([reason](RefreshWorker* w) { Q_EMIT w->refreshFailed(reason); });
    }
    void refreshComplete(const RefreshCounts& c) override {
        post([c](RefreshWorker* w) { Q_EMIT w->refreshComplete(c.scanned, c.added, c.updated, c.removed); });
    }
    void runEnding() override {
        post([](RefreshWorker* w) {
            // Posted ahead of the run's final status, progress and completion events, so handlers
            // of those see busy() false and may ask for a new run at once.
            w->busy_ = false;
            LibraryConnection::current().setRefreshing(false);
        });
    }

    void beforeSearch(db::Database& db, const QStringList& folders) override {
        if (host_)
            host_->beforeSearch(db, folders);
    }
    void beforeRemovals(db::Database& db) override {
        if (host_)
            host_->beforeRemovals(db);
    }
    void folderSearched(db::Database& db, const QString& folder) override {
        // Unlike the other hooks, with no host this falls back to the base behaviour instead of
        // doing nothing.
        host_ ? host_->folderSearched(db, folder) : RefreshHooks::folderSearched(db, folder);
    }
    void beforeUpdates(db::Database& db, const QStringList& folders) override {
        if (host_)
            host_->beforeUpdates(db, folders);
    }
    void afterUpdates(db::Database& db, const QStringList& folders, bool completed) override {
        if (host_)
            host_->afterUpdates(db, folders, completed);
    }
    void searchTick() override {
        if (host_)
            host_->searchTick();
    }
    void folderEntered(const QString& watched, const QString& path, qint64 modified) override {
        if (host_)
            host_->folderEntered(watched, path, modified);
    }
    int rowsPerTransaction() const override {
        return host_ ? host_->rowsPerTransaction() : RefreshHooks::rowsPerTransaction();
    }
    int millisecondsPerTransaction() const override {
        return host_ ? host_->millisecondsPerTransaction() : RefreshHooks::millisecondsPerTransaction();
    }
    int readerThreads() const override {
        return host_ ? host_->readerThreads() : RefreshHooks::readerThreads();
    }

private:
    // The worker is the context object, so queued calls still pending when it is destroyed are
    // dropped, not run on a dead object.
    template <class F> void post(F f) {
        RefreshWorker* w = worker_;
        QMetaObject::invokeMethod(
            w, [w, f] { f(w); }, Qt::QueuedConnection);
    }
    RefreshWorker* worker_;
    RefreshHooks* host_;
};

RefreshWorker::RefreshWorker(QObject* parent) : QObject(parent) {
    startTimer_.setSingleShot(true);
    // This delay is the window in which withdrawRequest can still cancel the run.
    startTimer_.setInterval(250);
    connect(&startTimer_, &QTimer::timeout, this, &RefreshWorker::startRun);
}

RefreshWorker::~RefreshWorker() {
    startTimer_.stop();
    if (run_)
        run_->stop();
    joinRun();
    // The queued runEnding never ran, so the library's refreshing flag would otherwise stay set.
    if (busy_)
        LibraryConnection::current().setRefreshing(false);
}

void RefreshWorker::refreshCollection(const QString& onlyFromFolder, bool forceFullRefresh) {
    QString folder;
    if (!onlyFromFolder.trimmed().isEmpty()) {
        folder = textpath::NormalizePath(onlyFromFolder, true);
        // Returns before busy is set, so a folder that cannot be read gets no events at all.
        if (!folderReadable(folder))
            return;
    }
    LibraryConnection& lib = LibraryConnection::current();
    if (busy_ || !lib.isOpen())
        return;
    busy_ = true;
    lib.setRefreshing(true);
    folder_ = folder;
    force_ = forceFullRefresh;
    startTimer_.start();
}

void RefreshWorker::cancelRefresh() {
    if (busy_ && run_)
        run_->cancel();
}

bool RefreshWorker::withdrawRequest() {
    // Once the timer has fired, the run has started and can only be cancelled.
    if (!busy_ || !startTimer_.isActive())
        return false;
    startTimer_.stop();
    // Not inside the caller: a host may withdraw from within its own handlers.
    QMetaObject::invokeMethod(this, &RefreshWorker::endUnstarted, Qt::QueuedConnection);
    return true;
}

void RefreshWorker::endUnstarted() {
    busy_ = false;
    LibraryConnection::current().setRefreshing(false);
    status_ = RS_IDLE;
    Q_EMIT statusUpdate(RS_IDLE, refreshStateKey(RS_IDLE));
    // Stands in for a run's final events with zero counts, so the host sees its request end.
    Q_EMIT refreshProgress(100);
    Q_EMIT refreshComplete(0, 0, 0, 0);
}

void RefreshWorker::joinRun() {
    if (thread_.joinable())
        thread_.join();
    // The thread uses raw pointers to run_ and relay_, so both are freed only after the join; run_
    // goes first because it holds a reference to the relay.
    run_.reset();
    relay_.reset();
}

void RefreshWorker::releaseIdleMemory() {
    if (busy_)
        return;
    joinRun();
    // The run's thread had its own allocation arena; what it freed stays mapped until trimmed.
    ::malloc_trim(0);
}

void RefreshWorker::startRun() {
    // The last run's thread has done its work by now (busy was cleared); it may still be posting its events.
    joinRun();
    const QString path = LibraryConnection::current().path();
    relay_ = std::make_unique<Relay>(this, hostHooks_);
    // The run's connection is opened on its thread and lives there: one connection per thread. The run
    // object exists before the thread starts, so a cancel can reach it at once.
    auto conn = std::make_shared<db::Database>();
    run_ = std::make_unique<RefreshRun>(*conn, *relay_);
    RefreshRun* run = run_.get();
    Relay* relay = relay_.get();
    // Copied, so a later request cannot change what this run sees.
    const QString folder = folder_;
    const bool force = force_;
    thread_ = std::thread([conn, run, relay, path, folder, force] {
        auto opened = db::Database::open(path);
        if (!opened) {
            qCWarning(lcRefresh) << "refresh cannot open the library:" << opened.error().text();
            // Still end like a run, so the host sees the end of its request.
            relay->statusUpdate(RS_CHECKING, refreshStateKey(RS_CHECKING));
            relay->runEnding();
            relay->statusUpdate(RS_IDLE, refreshStateKey(RS_IDLE));
            relay->refreshProgress(100);
            relay->runFailed(opened.error().text());
            relay->refreshComplete({});
            return;
        }
        *conn = std::move(opened).value();
        run->run(folder, force);
        conn->close();
    });
}

bool RefreshWorker::add2Lib(const QString& path, bool forceUpdate, qint32* added, qint32* updated) {
    LibraryConnection& lib = LibraryConnection::current();
    if (!lib.isOpen())
        return false;
    // Writes on the calling thread's connection, whether or not a run is going.
    FileRowWriter writer(lib.database());
    return writer.add2Lib(path, forceUpdate, added, updated);
}

} // namespace tn::medialib
