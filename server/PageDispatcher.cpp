#include "server/PageDispatcher.h"

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <system_error>

namespace tn::server {

namespace {

using Clock = std::chrono::steady_clock;

// The cores this process may run on (a container or `taskset` may give it fewer than the machine has).
int usableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        return CPU_COUNT(&set);
    return int(std::thread::hardware_concurrency());
}

} // namespace

struct PageDispatcher::Entry {
    quint64 id = 0;
    quint64 seq = 0; // its place in the queue, kept when it goes back there
    Job job;
    Facts facts;
    bool alone = false;
    bool heavy = false;     // waits for, or holds, a heavy place
    bool cancelled = false; // its client has gone (while it runs)
    Clock::time_point since;
    Run* run = nullptr; // while it runs
};

PageDispatcher::PageDispatcher(std::function<void()> wake, int threads, int queue) : wake_(std::move(wake)) {
    if (threads < 1)
        threads = std::clamp(usableCores(), 2, kMaxThreads);
    maxQueued_ = std::max(1, queue);
    addressShare_ = std::max(1, maxQueued_ / 4);
    browserShare_ = std::max(1, maxQueued_ / 8);
    count_ = std::min(threads, kMaxThreads);
    heavyShare_ = std::max(1, count_ / 2);
    std::lock_guard lock(mutex_);
    for (int i = 0; i < count_; ++i) {
        try {
            threads_.emplace_back([this] { loop(); });
        } catch (const std::system_error&) {
            // A task limit, or no memory for a stack: the pool is smaller.
            count_ = int(threads_.size());
            heavyShare_ = std::max(1, count_ / 2);
        }
    }
}

PageDispatcher::~PageDispatcher() {
    stop();
}

quint64 PageDispatcher::post(Job job, const Facts& facts) {
    auto e = std::make_unique<Entry>();
    e->job = std::move(job);
    e->facts = facts;
    std::lock_guard lock(mutex_);
    if (stopping_)
        return 0;
    if (!facts.address.isEmpty()) {
        if (int(queue_.size()) >= maxQueued_ || queuedByAddress_.value(facts.address) >= addressShare_ ||
            (!facts.browser.isEmpty() && queuedByBrowser_.value(facts.browser) >= browserShare_))
            return 0;
    }
    e->id = ++nextId_;
    const quint64 id = e->id;
    add(std::move(e));
    return id;
}

void PageDispatcher::post(std::function<void()> job) {
    postOwn(std::move(job), false);
}

void PageDispatcher::postAlone(std::function<void()> job) {
    postOwn(std::move(job), true);
}

void PageDispatcher::postOwn(std::function<void()> job, bool alone) {
    auto e = std::make_unique<Entry>();
    e->job = [job = std::move(job)](Run&) {
        job();
        return Outcome::Done;
    };
    e->alone = alone;
    std::lock_guard lock(mutex_);
    if (stopping_ && threads_.empty())
        return;
    e->id = ++nextId_;
    add(std::move(e));
}

void PageDispatcher::add(std::unique_ptr<Entry> e) {
    if (count_ == 0) {
        // Not one thread could be made: the work runs where it is posted, the loop, rather than never.
        runInline(std::move(e));
        return;
    }
    e->seq = ++nextSeq_;
    e->since = Clock::now();
    if (!e->facts.address.isEmpty())
        ++queuedByAddress_[e->facts.address];
    if (!e->facts.browser.isEmpty())
        ++queuedByBrowser_[e->facts.browser];
    queue_.push_back(std::move(e));
    queuedById_.emplace(queue_.back()->id, std::prev(queue_.end()));
    cv_.notify_all();
}

void PageDispatcher::runInline(std::unique_ptr<Entry> e) {
    // Called under mutex_ from add(); the job takes the lock itself to reply.
    mutex_.unlock();
    Run run;
    e->job(run);
    e.reset();
    mutex_.lock();
}

std::unique_ptr<PageDispatcher::Entry> PageDispatcher::take(std::list<std::unique_ptr<Entry>>::iterator at) {
    std::unique_ptr<Entry> taken = std::move(*at);
    const Entry& e = *taken;
    auto less = [](QHash<QString, int>& counts, const QString& key) {
        const auto it = counts.find(key);
        if (it != counts.end() && --it.value() <= 0)
            counts.erase(it);
    };
    if (!e.facts.address.isEmpty())
        less(queuedByAddress_, e.facts.address);
    if (!e.facts.browser.isEmpty())
        less(queuedByBrowser_, e.facts.browser);
    queuedById_.erase(e.id);
    queue_.erase(at);
    return taken;
}

bool PageDispatcher::heavyKind(size_t kind) const {
    return kind != 0 && heavyKinds_.count(kind) > 0;
}

std::list<std::unique_ptr<PageDispatcher::Entry>>::iterator PageDispatcher::next() {
    if (aloneRuns_ || running_ >= count_)
        return queue_.end();
    for (auto it = queue_.begin(); it != queue_.end(); ++it) {
        Entry& e = **it;
        if (e.alone)
            return running_ == 0 && it == queue_.begin() ? it : queue_.end();
        if (!e.facts.browser.isEmpty() && browsersRunning_.contains(e.facts.browser))
            continue; // its browser's other page runs: it keeps its place
        if ((e.heavy || heavyKind(e.facts.kind)) && heavyRunning_ >= heavyShare_)
            continue;
        return it;
    }
    return queue_.end();
}

void PageDispatcher::loop() {
    for (;;) {
        std::unique_ptr<Entry> e;
        Run run;
        run.pool_ = this;
        {
            std::unique_lock lock(mutex_);
            auto at = queue_.end();
            cv_.wait(lock, [&] {
                at = next();
                return at != queue_.end() || (stopping_ && queue_.empty());
            });
            if (at == queue_.end())
                return; // stopping, and the server's own work is done
            e = take(at);
            ++running_;
            aloneRuns_ = e->alone;
            if (!e->facts.browser.isEmpty())
                browsersRunning_.insert(e->facts.browser);
            if (e->heavy || heavyKind(e->facts.kind)) {
                e->heavy = true;
                ++heavyRunning_;
            }
            e->run = &run;
            run.entry_ = e.get();
            runningById_.emplace(e->id, e.get());
        }
        const Outcome outcome = e->job(run);
        std::unique_ptr<Entry> done;
        {
            std::lock_guard lock(mutex_);
            e->run = nullptr;
            runningById_.erase(e->id);
            --running_;
            if (e->alone)
                aloneRuns_ = false;
            if (!e->facts.browser.isEmpty())
                browsersRunning_.remove(e->facts.browser);
            if (e->heavy)
                --heavyRunning_;
            if (outcome == Outcome::Again && !e->cancelled && !stopping_) {
                // Back to its own place, oldest first, to wait for a heavy place.
                e->heavy = true;
                auto at = std::find_if(queue_.begin(), queue_.end(),
                                       [&](const std::unique_ptr<Entry>& q) { return q->seq > e->seq; });
                if (!e->facts.address.isEmpty())
                    ++queuedByAddress_[e->facts.address];
                if (!e->facts.browser.isEmpty())
                    ++queuedByBrowser_[e->facts.browser];
                const quint64 id = e->id;
                queuedById_.emplace(id, queue_.insert(at, std::move(e)));
            } else {
                done = std::move(e);
            }
            cv_.notify_all();
        }
        // What the job holds goes outside the lock.
    }
}

bool PageDispatcher::Run::heavy() {
    if (!pool_ || !entry_)
        return true;
    PageDispatcher& pool = *pool_;
    std::lock_guard lock(pool.mutex_);
    Entry& e = *entry_;
    if (e.facts.kind != 0) {
        if (pool.heavyKinds_.size() >= kMaxHeavyKinds)
            pool.heavyKinds_.clear();
        pool.heavyKinds_.insert(e.facts.kind);
    }
    if (e.heavy)
        return true;
    if (pool.heavyRunning_ < pool.heavyShare_) {
        e.heavy = true;
        ++pool.heavyRunning_;
        return true;
    }
    stop_ = true;
    return false;
}

void PageDispatcher::Run::belongsTo(const QString& browser) {
    if (!pool_ || !entry_ || browser.isEmpty())
        return;
    std::lock_guard lock(pool_->mutex_);
    if (!entry_->facts.browser.isEmpty())
        return;
    entry_->facts.browser = browser;
    pool_->browsersRunning_.insert(browser);
}

void PageDispatcher::cancel(quint64 id) {
    std::unique_ptr<Entry> dropped;
    std::lock_guard lock(mutex_);
    if (const auto q = queuedById_.find(id); q != queuedById_.end()) {
        dropped = take(q->second);
        cv_.notify_all(); // the work behind it may start now
        return;
    }
    if (const auto r = runningById_.find(id); r != runningById_.end()) {
        r->second->cancelled = true;
        if (r->second->run)
            r->second->run->stop_ = true;
    }
}

std::vector<quint64> PageDispatcher::expire() {
    std::vector<quint64> owners;
    std::vector<std::unique_ptr<Entry>> dropped;
    std::lock_guard lock(mutex_);
    const Clock::time_point now = Clock::now();
    for (auto it = queue_.begin(); it != queue_.end();) {
        const Entry& e = **it;
        if (e.facts.waitMs >= 0 && now - e.since > std::chrono::milliseconds(e.facts.waitMs)) {
            owners.push_back(e.facts.owner);
            dropped.push_back(take(it++));
        } else {
            ++it;
        }
    }
    if (!dropped.empty())
        cv_.notify_all();
    return owners;
}

void PageDispatcher::reply(std::function<void()> done) {
    {
        std::lock_guard lock(mutex_);
        replies_.push_back(std::move(done));
    }
    if (wake_)
        wake_();
}

void PageDispatcher::runReplies() {
    std::deque<std::function<void()>> ready;
    {
        std::lock_guard lock(mutex_);
        ready.swap(replies_);
    }
    for (auto& done : ready)
        done();
}

void PageDispatcher::stop() {
    std::vector<std::thread> ending;
    std::vector<std::unique_ptr<Entry>> dropped;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        for (auto& [id, e] : runningById_) {
            e->cancelled = true;
            if (e->run)
                e->run->stop_ = true;
        }
        for (auto it = queue_.begin(); it != queue_.end();) {
            if ((*it)->facts.address.isEmpty()) {
                ++it;
                continue;
            }
            dropped.push_back(take(it++));
        }
        ending.swap(threads_);
        cv_.notify_all();
    }
    dropped.clear();
    for (std::thread& t : ending)
        t.join();
    std::deque<std::function<void()>> unrun;
    {
        std::lock_guard lock(mutex_);
        unrun.swap(replies_);
    }
}

int PageDispatcher::queued() const {
    std::lock_guard lock(mutex_);
    return int(queue_.size());
}

int PageDispatcher::running() const {
    std::lock_guard lock(mutex_);
    return running_;
}

} // namespace tn::server
