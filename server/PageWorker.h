#pragma once
// The threads that run pages, and with them what pages cause (host calls, picture resizing, compression), so
// the loop that accepts connections and serves files never waits for them. A small pool: one slow page holds
// one thread, the others go on. Jobs are taken in the order they were posted (heavy pages aside, below); each
// job's reply is queued back to the loop, which runs it after a wake-up.
//
// Pages that run saved statements (each may take its whole time budget) are heavy: at most heavyShare() of
// them run at once, so the rest of the threads stay for the login page and light pages. A page learns it is
// heavy when it first runs one (heavy()); from then on the pages of its kind wait in the queue for a heavy
// place, holding no thread, while other work goes past them. A page that waits inside its run (for a heavy
// place, or for its session, see Waiting) gives its thread's place to other work meanwhile: a thread more is
// started for it, up to maxThreads().
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <vector>

namespace tn::server {

class PageWorker {
    struct Running; // the job a thread runs

public:
    // `wake` is called (on a worker thread) whenever a reply is queued. `threads` below 1 means as many as the
    // machine has cores, at least two and at most kMaxThreads.
    explicit PageWorker(std::function<void()> wake, int threads = 0);
    ~PageWorker();
    PageWorker(const PageWorker&) = delete;
    PageWorker& operator=(const PageWorker&) = delete;

    static constexpr int kMaxThreads = 8;
    // Threads at most, those started for waiting pages included (see maxThreads()).
    static constexpr int kMostThreads = kMaxThreads + kMaxThreads / 2;
    // Kinds of page remembered as heavy; past that the memory starts anew.
    static constexpr size_t kMaxHeavyKinds = 1024;

    // Runs `job` on a worker thread; it may queue replies with reply(). `kind` names a page (a hash of its
    // file and query; 0: none): once one of that kind has been heavy, the others wait for a heavy place before
    // they start. `gone`, once true, drops the job before it starts and ends its wait for a heavy place.
    void post(std::function<void()> job, size_t kind = 0, std::shared_ptr<const std::atomic<bool>> gone = {});
    // Runs `job` alone: after every job posted before it has finished, and before any posted after it starts.
    void postAlone(std::function<void()> job);
    // From a job: `done` runs on the loop at its next runReplies().
    void reply(std::function<void()> done);
    // On the loop: runs the replies queued so far, in order.
    void runReplies();
    // Lets the jobs already posted finish, then ends the threads; replies not yet run are dropped. A later
    // post() starts them again.
    void stop();
    // Jobs posted and not yet finished.
    int pending() const;
    // Jobs posted and not yet started, those whose client has gone aside.
    int waiting() const;
    int threads() const { return count_; }
    // Heavy pages that may run at once: half the threads, at least one.
    int heavyShare() const { return heavyShare_; }
    // Threads there may be, counting those started for pages that wait.
    int maxThreads() const { return maxThreads_; }

    // From a job: it runs saved statements from here on. Beyond the heavy share it waits for a place first,
    // its thread's place lent meanwhile. False, the job turned away, when no thread could take that place (the
    // waiting would hold the threads left to light pages) or when its client goes while it waits: the job may
    // not run its statement. Elsewhere (or when the job is heavy already) true at once.
    static bool heavy();
    // From a job: heavy() has turned it away.
    static bool turnedAway();
    // From a job, around a wait on another job (a page waiting for its session): the thread's place goes to
    // other work until the wait ends.
    class Waiting {
    public:
        Waiting();
        ~Waiting();
        Waiting(const Waiting&) = delete;
        Waiting& operator=(const Waiting&) = delete;

    private:
        Running* self_;
    };

private:
    struct Job {
        std::function<void()> run;
        bool alone = false;
        size_t kind = 0;
        std::shared_ptr<const std::atomic<bool>> gone;
    };
    void add(Job job);
    void loop();
    // The index of the job to start now; -1 when none may.
    int nextJob() const;
    bool heavyKind(const Job& job) const;
    // Under mutex_: the running job's thread no longer counts as taken.
    void giveUpPlace(Running& self);

    std::function<void()> wake_;
    int count_ = 1;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<Job> jobs_;
    std::deque<std::function<void()>> replies_;
    std::vector<std::thread> threads_;
    bool stopping_ = false;
    bool aloneRuns_ = false;
    int running_ = 0; // jobs started and not finished, waiting ones included
    int placed_ = 0;  // of those, the ones not waiting: at most count_ start
    int idle_ = 0;    // threads waiting for a job
    int busy_ = 0;
    int heavyShare_ = 1;
    int maxThreads_ = 1;
    int heavyRunning_ = 0;
    int heavyWaiting_ = 0;
    std::unordered_set<size_t> heavyKinds_;
    static thread_local Running* current_; // the job this thread runs, if any
};

} // namespace tn::server
