#include "server/PageWorker.h"

namespace tn::server {

PageWorker::PageWorker(std::function<void()> wake) : wake_(std::move(wake)) {}

PageWorker::~PageWorker() {
    stop();
}

void PageWorker::post(std::function<void()> job) {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    ++busy_;
    if (!thread_.joinable()) {
        stopping_ = false;
        thread_ = std::thread([this] { loop(); });
    }
    cv_.notify_one();
}

void PageWorker::reply(std::function<void()> done) {
    {
        std::lock_guard lock(mutex_);
        replies_.push_back(std::move(done));
    }
    if (wake_)
        wake_();
}

void PageWorker::runReplies() {
    std::deque<std::function<void()>> ready;
    {
        std::lock_guard lock(mutex_);
        ready.swap(replies_);
    }
    for (auto& done : ready)
        done();
}

void PageWorker::stop() {
    {
        std::lock_guard lock(mutex_);
        if (!thread_.joinable())
            return;
        stopping_ = true;
        cv_.notify_one();
    }
    thread_.join();
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(mutex_);
        dropped.swap(replies_);
    }
}

int PageWorker::pending() const {
    std::lock_guard lock(mutex_);
    return busy_;
}

void PageWorker::loop() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            cv_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (jobs_.empty())
                return; // stopping, and every job posted has run
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        job();
        job = nullptr;
        std::lock_guard lock(mutex_);
        --busy_;
    }
}

} // namespace tn::server
