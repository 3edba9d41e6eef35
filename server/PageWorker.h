#pragma once
// The threads that run pages, and with them what pages cause (host calls, picture resizing, compression), so
// the loop that accepts connections and serves files never waits for them. A small pool: one slow page holds
// one thread, the others go on. Jobs are taken in the order they were posted; each job's reply is queued back
// to the loop, which runs it after a wake-up.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tn::server {

class PageWorker {
public:
    // `wake` is called (on a worker thread) whenever a reply is queued. `threads` below 1 means as many as the
    // machine has cores, at least two and at most kMaxThreads.
    explicit PageWorker(std::function<void()> wake, int threads = 0);
    ~PageWorker();
    PageWorker(const PageWorker&) = delete;
    PageWorker& operator=(const PageWorker&) = delete;

    static constexpr int kMaxThreads = 8;

    // Runs `job` on a worker thread; it may queue replies with reply().
    void post(std::function<void()> job);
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
    // Jobs posted and not yet started.
    int waiting() const;
    int threads() const { return count_; }

private:
    struct Job {
        std::function<void()> run;
        bool alone = false;
    };
    void add(Job job);
    void loop();
    bool mayTake() const;

    std::function<void()> wake_;
    int count_ = 1;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<Job> jobs_;
    std::deque<std::function<void()>> replies_;
    std::vector<std::thread> threads_;
    bool stopping_ = false;
    bool aloneRuns_ = false;
    int running_ = 0;
    int busy_ = 0;
};

} // namespace tn::server
