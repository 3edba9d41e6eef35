#pragma once
// The one thread that runs pages, and with them what pages cause (host calls, picture resizing, compression),
// so the loop that accepts connections and serves files never waits for them. Jobs run one at a time in the
// order they were posted; each job's reply is queued back to the loop, which runs it after a wake-up.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace tn::server {

class PageWorker {
public:
    // `wake` is called (on the worker's thread) whenever a reply is queued.
    explicit PageWorker(std::function<void()> wake);
    ~PageWorker();
    PageWorker(const PageWorker&) = delete;
    PageWorker& operator=(const PageWorker&) = delete;

    // Runs `job` on the worker; it may queue replies with reply().
    void post(std::function<void()> job);
    // From a job: `done` runs on the loop at its next runReplies().
    void reply(std::function<void()> done);
    // On the loop: runs the replies queued so far, in order.
    void runReplies();
    // Lets the jobs already posted finish, then ends the thread; replies not yet run are dropped. A later
    // post() starts the thread again.
    void stop();
    // Jobs posted and not yet finished.
    int pending() const;

private:
    void loop();

    std::function<void()> wake_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> jobs_;
    std::deque<std::function<void()>> replies_;
    std::thread thread_;
    bool stopping_ = false;
    int busy_ = 0;
};

} // namespace tn::server
