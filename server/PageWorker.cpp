#include "server/PageWorker.h"

#include <algorithm>
#include <chrono>

namespace tn::server {

// What a thread knows of the job it runs.
struct PageWorker::Running {
    PageWorker* pool = nullptr;
    size_t kind = 0;
    const std::atomic<bool>* gone = nullptr;
    bool heavy = false;
    bool placed = true;
    bool turnedAway = false;
};

thread_local PageWorker::Running* PageWorker::current_ = nullptr;

PageWorker::PageWorker(std::function<void()> wake, int threads) : wake_(std::move(wake)) {
    if (threads < 1)
        threads = std::clamp(int(std::thread::hardware_concurrency()), 2, kMaxThreads);
    count_ = std::min(threads, kMaxThreads);
    heavyShare_ = std::max(1, count_ / 2);
    // Enough to give back every place the heavy pages may not hold.
    maxThreads_ = count_ + (count_ - heavyShare_);
}

PageWorker::~PageWorker() {
    stop();
}

void PageWorker::post(std::function<void()> job, size_t kind, std::shared_ptr<const std::atomic<bool>> gone) {
    add(Job{std::move(job), false, kind, std::move(gone)});
}

void PageWorker::postAlone(std::function<void()> job) {
    add(Job{std::move(job), true, 0, {}});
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
    // Work whose client has gone is dropped as soon as a thread looks: it holds no place in the queue.
    return int(std::count_if(jobs_.cbegin(), jobs_.cend(), [](const Job& job) { return !job.gone || !job.gone->load(); }));
}

bool PageWorker::heavyKind(const Job& job) const {
    return job.kind != 0 && heavyKinds_.count(job.kind) > 0;
}

int PageWorker::nextJob() const {
    if (aloneRuns_ || placed_ >= count_)
        return -1;
    // In order, except that a heavy kind's page goes past only while a heavy place is free.
    const bool heavyFull = heavyRunning_ >= heavyShare_ || heavyWaiting_ > 0;
    for (size_t i = 0; i < jobs_.size(); ++i) {
        const Job& job = jobs_[i];
        if (job.alone)
            return i == 0 && running_ == 0 ? 0 : -1;
        // A page whose client has gone goes past too: it is dropped as it starts.
        if (!heavyFull || !heavyKind(job) || (job.gone && job.gone->load()))
            return int(i);
    }
    return -1;
}

void PageWorker::loop() {
    for (;;) {
        Job job;
        Running self;
        self.pool = this;
        {
            std::unique_lock lock(mutex_);
            int at = -1;
            ++idle_;
            cv_.wait(lock, [&] {
                at = nextJob();
                return at >= 0 || (stopping_ && jobs_.empty());
            });
            --idle_;
            if (at < 0)
                return; // stopping, and every job posted has been taken
            job = std::move(jobs_[size_t(at)]);
            jobs_.erase(jobs_.begin() + at);
            ++running_;
            ++placed_;
            aloneRuns_ = job.alone;
            if (heavyKind(job) && !(job.gone && job.gone->load())) {
                self.heavy = true;
                ++heavyRunning_;
            }
        }
        self.kind = job.kind;
        self.gone = job.gone.get();
        current_ = &self;
        job.run();
        current_ = nullptr;
        job.run = nullptr;
        std::lock_guard lock(mutex_);
        --running_;
        --placed_;
        --busy_;
        if (self.heavy)
            --heavyRunning_;
        if (job.alone)
            aloneRuns_ = false;
        cv_.notify_all();
    }
}

void PageWorker::giveUpPlace(Running& self) {
    self.placed = false;
    --placed_;
    // An idle thread takes the place; without one, a thread more (not while the pool stops: stop() joins
    // only the threads it has seen).
    if (idle_ == 0 && !stopping_ && int(threads_.size()) < maxThreads_)
        threads_.emplace_back([this] { loop(); });
    cv_.notify_all();
}

bool PageWorker::heavy() {
    Running* self = current_;
    if (!self || self->heavy)
        return true;
    PageWorker& pool = *self->pool;
    std::unique_lock lock(pool.mutex_);
    if (self->kind != 0) {
        if (pool.heavyKinds_.size() >= kMaxHeavyKinds)
            pool.heavyKinds_.clear();
        pool.heavyKinds_.insert(self->kind);
    }
    if (pool.heavyRunning_ >= pool.heavyShare_ || pool.heavyWaiting_ > 0) {
        const bool placed = self->placed;
        if (placed && pool.idle_ == 0 && int(pool.threads_.size()) >= pool.maxThreads_) {
            self->turnedAway = true;
            return false;
        }
        ++pool.heavyWaiting_;
        if (placed)
            pool.giveUpPlace(*self);
        // The client's leaving has no wake-up of its own: it is looked at every 50 ms.
        const auto gone = [self] { return self->gone && self->gone->load(); };
        while (pool.heavyRunning_ >= pool.heavyShare_ && !gone())
            pool.cv_.wait_for(lock, std::chrono::milliseconds(50));
        --pool.heavyWaiting_;
        if (placed) {
            self->placed = true;
            ++pool.placed_;
        }
        // With no page waiting any more, queued heavy pages may start in places still free.
        pool.cv_.notify_all();
        if (gone()) {
            self->turnedAway = true;
            return false;
        }
    }
    self->heavy = true;
    ++pool.heavyRunning_;
    return true;
}

bool PageWorker::turnedAway() {
    return current_ && current_->turnedAway;
}

PageWorker::Waiting::Waiting() : self_(current_) {
    if (!self_ || !self_->placed) {
        self_ = nullptr;
        return;
    }
    std::lock_guard lock(self_->pool->mutex_);
    self_->pool->giveUpPlace(*self_);
}

PageWorker::Waiting::~Waiting() {
    if (!self_)
        return;
    std::lock_guard lock(self_->pool->mutex_);
    self_->placed = true;
    ++self_->pool->placed_;
}

} // namespace tn::server
