#include "server/PageWorker.h"

#include <algorithm>

namespace tn::server {

PageWorker::PageWorker(std::function<void()> wake, int threads) : wake_(std::move(wake)) {
    if (threads < 1)
        threads = std::clamp(int(std::thread::hardware_concurrency()), 2, kMaxThreads);
    count_ = std::min(threads, kMaxThreads);
}

PageWorker::~PageWorker() {
    stop();
}

void PageWorker::post(std::function<void()> job) {
    add(Job{std::move(job), false});
}

void PageWorker::postAlone(std::function<void()> job) {
    add(Job{std::move(job), true});
}

void PageWorker::add(Job job) {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    ++busy_;
    if (threads_.empty()) {
        stopping_ = false;
        for (int i = 0; i < count_; ++i)
            threads_.emplace_back([this] { loop(); });
    }
    cv_.notify_all();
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
    std::vector<std::thread> ending;
    {
        std::lock_guard lock(mutex_);
        if (threads_.empty())
            return;
        stopping_ = true;
        ending.swap(threads_);
        cv_.notify_all();
    }
    for (std::thread& t : ending)
        t.join();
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

int PageWorker::waiting() const {
    std::lock_guard lock(mutex_);
    return int(jobs_.size());
}

bool PageWorker::mayTake() const {
    return !jobs_.empty() && !aloneRuns_ && (!jobs_.front().alone || running_ == 0);
}

void PageWorker::loop() {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            cv_.wait(lock, [this] { return mayTake() || (stopping_ && jobs_.empty()); });
            if (!mayTake())
                return; // stopping, and every job posted has been taken
            job = std::move(jobs_.front());
            jobs_.pop_front();
            ++running_;
            aloneRuns_ = job.alone;
        }
        job.run();
        job.run = nullptr;
        std::lock_guard lock(mutex_);
        --running_;
        --busy_;
        if (job.alone)
            aloneRuns_ = false;
        cv_.notify_all();
    }
}

} // namespace tn::server
