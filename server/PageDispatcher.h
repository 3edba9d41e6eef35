#pragma once
// The threads that run pages, and with them what pages cause (download links, picture resizing, compression),
// so the loop that accepts connections and serves files never waits for them. A fixed pool, made once: a thread
// the system refuses leaves a smaller pool, and nothing makes threads later.
//
// Work waits in the queue, never on a thread. One dispatcher (the pool's lock and the pick in next()) starts
// the oldest queued work whose browser has no page running (a browser's pages run one at a time, so a page
// never waits for its session) and whose kind fits its share: pages of a kind that has run saved statements
// (each may take its whole time budget) hold at most heavyShare() of the threads, so the rest stay for the
// login page and light pages. Each address and each browser holds a share of the queue: one of them cannot
// fill it. Queued work whose client goes leaves the queue at once (cancel()); work that has waited past its
// time leaves it through expire(), to be answered busy.
//
// A page learns it is heavy when it first runs a saved statement (Run::heavy()). When the heavy share is full
// then, it is told to stop, and goes back to its place in the queue, as heavy, to wait for a place there (its
// job answers Outcome::Again, having sent nothing); so the share holds however many kinds of page there are.
#include <QHash>
#include <QSet>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tn::server {

class PageDispatcher {
    struct Entry;

public:
    // What the dispatcher knows of a piece of work before it runs it.
    struct Facts {
        QString address;  // the client's address; empty: the server's own work (never refused)
        QString browser;  // the session cookie's value; empty: the request is a browser of its own
        size_t kind = 0;  // a page's kind (a hash of its file and query; 0: none), see heavy()
        qint64 waitMs = -1; // how long it may wait in the queue; below 0: as long as it takes
        quint64 owner = 0;  // returned by expire()
    };
    enum class Outcome { Done, Again };

    // What a job sees while it runs.
    class Run {
    public:
        // Set once the job is to end: its client has gone, the server stops, or heavy() refused it.
        const std::atomic<bool>& stop() const { return stop_; }
        // The job runs saved statements from here on. True when it holds a heavy place (at once when it has one
        // already, or off the pool); false when the share is full: the job has been told to stop and, ending
        // with Outcome::Again, waits for a place in the queue.
        bool heavy();
        // A job that had no browser has given one its cookie (a page's new session, sent while it runs): that
        // browser's pages wait for it as for one of their own.
        void belongsTo(const QString& browser);

    private:
        friend class PageDispatcher;
        PageDispatcher* pool_ = nullptr;
        Entry* entry_ = nullptr;
        std::atomic<bool> stop_{false};
    };
    using Job = std::function<Outcome(Run&)>;

    // `wake` is called (on a pool thread) whenever a reply is queued. `threads` below 1 means as many as the
    // cores the process may run on, at least two and at most kMaxThreads. `queue` is the most work that waits.
    PageDispatcher(std::function<void()> wake, int threads, int queue);
    ~PageDispatcher();
    PageDispatcher(const PageDispatcher&) = delete;
    PageDispatcher& operator=(const PageDispatcher&) = delete;

    static constexpr int kMaxThreads = 8;
    // Kinds of page remembered as heavy; past that the memory starts anew.
    static constexpr size_t kMaxHeavyKinds = 1024;

    // Queues `job`; its id, or 0 when it may not wait: the queue is full, or its address's or browser's share
    // of it (the caller answers busy).
    quint64 post(Job job, const Facts& facts);
    // The server's own work, never refused (jobs of the stopped pool are dropped).
    void post(std::function<void()> job);
    // Runs `job` alone: after every job started before it has ended, and before any other starts.
    void postAlone(std::function<void()> job);
    // The client of work `id` has gone: queued, it leaves the queue (and never runs); running, it is told to stop.
    void cancel(quint64 id);
    // The owners of the queued work that has waited past its time; it leaves the queue.
    std::vector<quint64> expire();
    // From a job: `done` runs on the loop at its next runReplies().
    void reply(std::function<void()> done);
    // On the loop: runs the replies queued so far, in order.
    void runReplies();
    // Tells every running job to stop, drops the work of clients still queued, lets the server's own work run,
    // then ends the threads; replies not yet run are dropped. For good: later work is dropped.
    void stop();

    int threads() const { return count_; }
    // Heavy pages that may run at once: half the threads, at least one.
    int heavyShare() const { return heavyShare_; }
    // Of the queue, what one address and what one browser may hold.
    int addressShare() const { return addressShare_; }
    int browserShare() const { return browserShare_; }
    // Work queued, and running.
    int queued() const;
    int running() const;

private:
    void postOwn(std::function<void()> job, bool alone);
    void add(std::unique_ptr<Entry> entry);
    void loop();
    // Under mutex_: the queued entry to start now, or queue_.end().
    std::list<std::unique_ptr<Entry>>::iterator next();
    // Under mutex_: the entry leaves the queue.
    std::unique_ptr<Entry> take(std::list<std::unique_ptr<Entry>>::iterator at);
    bool heavyKind(size_t kind) const;
    void runInline(std::unique_ptr<Entry> entry);

    std::function<void()> wake_;
    int count_ = 0;
    int maxQueued_ = 1;
    int heavyShare_ = 1;
    int addressShare_ = 1;
    int browserShare_ = 1;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::list<std::unique_ptr<Entry>> queue_; // oldest first
    std::unordered_map<quint64, std::list<std::unique_ptr<Entry>>::iterator> queuedById_;
    std::unordered_map<quint64, Entry*> runningById_;
    QHash<QString, int> queuedByAddress_, queuedByBrowser_;
    QSet<QString> browsersRunning_;
    std::unordered_set<size_t> heavyKinds_;
    std::deque<std::function<void()>> replies_;
    std::vector<std::thread> threads_;
    quint64 nextId_ = 0;
    quint64 nextSeq_ = 0;
    int running_ = 0;
    int heavyRunning_ = 0;
    bool aloneRuns_ = false;
    bool stopping_ = false;
};

} // namespace tn::server
