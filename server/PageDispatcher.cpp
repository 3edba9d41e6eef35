#include "server/PageDispatcher.h"

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <system_error>
#include <tuple>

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
    Job job;
    Facts facts;
    bool alone = false;
    bool heavy = false;    // holds a heavy place
    bool check = false;    // holds a check place
    bool ranSaved = false; // learned in its run
    bool probe = false;    // the first of its kind, not known yet, to run
    bool placeless = false; // a probe started without a heavy place
    Clock::time_point started;
    qint64 cost = 0; // what it was taken to cost of its address's share when it started
    std::function<void()> answer; // Run::answer()
    Clock::time_point since;
    std::atomic<bool> stop{false};
};

const std::atomic<bool>& PageDispatcher::Run::stop() const {
    static const std::atomic<bool> never{false};
    return entry_ ? entry_->stop : never;
}

PageDispatcher::PageDispatcher(std::function<void()> wake, int threads, int queue) : wake_(std::move(wake)) {
    if (threads < 1)
        threads = std::clamp(usableCores(), 2, kMaxThreads);
    maxQueued_ = std::max(1, queue);
    std::lock_guard lock(mutex_);
    for (int i = 0; i < std::min(threads, kMaxThreads); ++i) {
        try {
            threads_.emplace_back([this] { loop(); });
            ++looping_;
        } catch (const std::system_error&) {
            break; // a task limit, or no memory for a stack: the pool is smaller
        }
    }
    count_ = int(threads_.size());
    heavyShare_ = std::max(1, count_ / 2);
    checkShare_ = std::clamp(count_ - 1, 1, 2);
    addressThreads_ = std::max(1, count_ - 1);
}

PageDispatcher::~PageDispatcher() {
    stop();
}

unsigned PageDispatcher::traitsOf(size_t hash) const {
    const auto it = kindsByHash_.find(hash);
    return it == kindsByHash_.end() ? 0u : it->second->traits;
}

unsigned PageDispatcher::traits(const Entry& e) const {
    if (e.facts.kind == 0)
        return kKnown; // not a page
    const unsigned own = traitsOf(e.facts.kind);
    if ((own & kKnown) || e.facts.family == 0 || e.facts.family == e.facts.kind)
        return own;
    // A family whose pages have all run light is light in every kind of it; a kind that could not be learned
    // now runs as its family.
    const unsigned family = traitsOf(e.facts.family);
    return family == kKnown || ((family & kKnown) && !roomForKind()) ? family : 0u;
}

bool PageDispatcher::roomForKind() const {
    // A kind only its one page ever ran as goes before any in use; one in use only once unused for kForgetMs.
    return kinds_.size() + trial_.size() < kMaxKinds || !trial_.empty() ||
           Clock::now() - kinds_.back().used >= std::chrono::milliseconds(kForgetMs);
}

void PageDispatcher::place(std::list<Kind>::iterator at, bool trial) {
    std::list<Kind>& from = at->trial ? trial_ : kinds_;
    at->trial = trial;
    at->used = Clock::now();
    (trial ? trial_ : kinds_).splice(trial ? trial_.begin() : kinds_.begin(), from, at);
}

bool PageDispatcher::remember(size_t hash, unsigned traits) {
    auto it = kindsByHash_.find(hash);
    if (it == kindsByHash_.end()) {
        if (!roomForKind())
            return false;
        if (kinds_.size() + trial_.size() >= kMaxKinds) {
            std::list<Kind>& from = trial_.empty() ? kinds_ : trial_;
            kindsByHash_.erase(from.back().hash);
            from.pop_back();
        }
        try {
            trial_.push_front(Kind{hash, 0u, {}, true});
            try {
                it = kindsByHash_.emplace(hash, trial_.begin()).first;
            } catch (const std::bad_alloc&) {
                trial_.pop_front();
                throw;
            }
        } catch (const std::bad_alloc&) {
            return false; // not learned now: a later page of the kind finds out again
        }
    }
    const auto at = it->second;
    at->traits |= traits | kKnown;
    // What a heavy kind or a login holds is not found out again after a flood of new names.
    place(at, at->trial && !(at->traits & (kHeavy | kChecks)));
    return true;
}

void PageDispatcher::use(size_t hash) {
    const auto it = kindsByHash_.find(hash);
    if (it != kindsByHash_.end())
        place(it->second, false);
}

void PageDispatcher::learn(const Facts& facts, unsigned learned) {
    if (facts.kind == 0)
        return;
    if (facts.family != 0 && facts.family != facts.kind) {
        remember(facts.family, learned);
        // A kind that does what its family does is not kept apart from it.
        if (learned == 0 && traitsOf(facts.family) == kKnown && !kindsByHash_.contains(facts.kind))
            return;
    }
    remember(facts.kind, learned);
    cv_.notify_all(); // pages of the kind waiting for it to be known
}

bool PageDispatcher::needsHeavy(const Entry& e) const {
    return (traits(e) & (kKnown | kHeavy)) == (kKnown | kHeavy);
}

bool PageDispatcher::mayStartHeavy(const Entry& e) const {
    const unsigned t = traits(e);
    if (!(t & kKnown)) {
        // One page of a kind not known yet finds out what its kind does; the others wait to be told. It takes a
        // heavy place when one is free; without one, it starts only while no other does so.
        if (probing_.contains(e.facts.kind))
            return false;
        return waitingForHeavy_ == 0 && (heavyRunning_ < heavyShare_ || placeless_ == 0);
    }
    // A page waiting on its thread for a heavy place has the next.
    return !(t & kHeavy) || (heavyRunning_ < heavyShare_ && waitingForHeavy_ == 0);
}

bool PageDispatcher::needsCheck(const Entry& e) const {
    return e.facts.checkRank >= 0 && (traits(e) & kChecks);
}

bool PageDispatcher::vouchedLogin(const Entry& e) const {
    return !e.facts.vouchedBy.isEmpty() && (traits(e) & kChecks);
}

qint64 PageDispatcher::rank(const Entry& e) {
    return e.facts.vouchedBy.isEmpty() ? e.facts.checkRank : 0;
}

PageDispatcher::Posted PageDispatcher::post(Job job, const Facts& facts) {
    Posted posted;
    auto e = std::make_unique<Entry>();
    e->job = std::move(job);
    e->facts = facts;
    std::vector<std::unique_ptr<Entry>> dropped; // go outside the lock
    std::lock_guard lock(mutex_);
    if (stopping_ || count_ == 0)
        return posted;
    // One login of a cookie at a time waits vouched for: the others are their addresses' like any other.
    if (vouchedLogin(*e) && std::any_of(queue_.begin(), queue_.end(), [&e, this](const auto& q) {
            return q->facts.vouchCookie == e->facts.vouchCookie && vouchedLogin(*q);
        }))
        e->facts.vouchedBy.clear();
    if (needsCheck(*e) && !mayWaitForCheck(*e, queue_.end(), posted.others, dropped)) {
        posted.forCheck = true;
        return posted;
    }
    if (!facts.address.isEmpty() && int(queue_.size()) >= maxQueued_ && !makeRoom(*e, posted))
        return posted;
    e->id = ++nextId_;
    posted.id = e->id;
    add(std::move(e));
    return posted;
}

bool PageDispatcher::mayWaitForCheck(Entry& e, Queue::iterator self, std::vector<Refused>& others,
                                     std::vector<std::unique_ptr<Entry>>& dropped) {
    // Attempts from one address get one check between them: the others need none (the address's delay holds
    // them back once it has begun).
    auto sameAddress = [&e](const Entry& o) { return o.facts.address == e.facts.address; };
    auto needsNone = [&e] {
        e.facts.checkRank = -1;
        e.facts.vouchedBy.clear();
        return true;
    };
    int waiting = 0;
    auto worst = queue_.end();
    for (auto it = queue_.begin(); it != queue_.end(); ++it) {
        if (it == self || !needsCheck(**it))
            continue;
        if (sameAddress(**it))
            return needsNone();
        ++waiting;
        if (worst == queue_.end() || rank(**it) >= rank(**worst))
            worst = it;
    }
    if (std::any_of(checking_.begin(), checking_.end(), [&](const Entry* c) { return sameAddress(*c); }))
        return needsNone();
    if (checkShare_ - int(checking_.size()) - waiting > 0)
        return true;
    // It waits only to go ahead of a check under way, and as many wait as may run: one placed at least as well
    // takes the place of the worst waiting (the latest of those alike), which is told to try again. A check
    // under way counts as a failure of its address until it succeeds, so one placed as well as it was goes
    // ahead of that address's next attempt: it waits.
    if (waiting >= checkShare_) {
        if (rank(e) > rank(**worst))
            return false;
        others.push_back({(*worst)->facts.owner, (*worst)->facts.address, true});
        dropped.push_back(take(worst));
        return true;
    }
    return std::any_of(checking_.begin(), checking_.end(),
                       [&e](const Entry* c) { return rank(e) <= rank(*c); });
}

bool PageDispatcher::makeRoom(const Entry& e, Posted& posted) {
    auto holds = [this](const QString& address) {
        const auto it = addresses_.constFind(address);
        return it == addresses_.cend() ? 0 : it->queued + it->running;
    };
    // A login its browser's cookie vouches for (one of its cookie at a time) is not turned away.
    const bool keep = vouchedLogin(e);
    // The newest work of the address holding the most; of addresses alike, of the one served most lately.
    auto victim = queue_.end();
    std::pair<int, quint64> most{0, 0};
    for (auto it = queue_.end(); it != queue_.begin();) {
        --it;
        const Entry& q = **it;
        if (q.facts.address.isEmpty() || q.alone || vouchedLogin(q))
            continue;
        const std::pair<int, quint64> key(holds(q.facts.address), addresses_.value(q.facts.address).lastServed);
        if (key > most) {
            most = key;
            victim = it;
        }
    }
    if (victim == queue_.end() || (!keep && most.first <= holds(e.facts.address))) {
        served(e.facts.address);
        return false;
    }
    const QString address = (*victim)->facts.address;
    posted.others.push_back({(*victim)->facts.owner, address, false});
    take(victim);
    served(address);
    return true;
}

qint64 PageDispatcher::costOf(size_t kind) const {
    const auto it = costs_.find(kind);
    return it == costs_.end() ? 0 : it->second;
}

void PageDispatcher::served(const QString& address) {
    stateOf(address).lastServed = ++nextServed_;
    noteIfIdle(address);
}

void PageDispatcher::post(std::function<void()> job) {
    postOwn(std::move(job), false);
}

void PageDispatcher::postAlone(std::function<void()> job) {
    postOwn(std::move(job), true);
}

void PageDispatcher::postOwn(std::function<void()> job, bool alone) {
    auto e = std::make_unique<Entry>();
    e->job = [job = std::move(job)](Run&) { job(); };
    e->alone = alone;
    std::lock_guard lock(mutex_);
    if (count_ == 0 || (stopping_ && threads_.empty()))
        return;
    e->id = ++nextId_;
    add(std::move(e));
}

void PageDispatcher::add(std::unique_ptr<Entry> e) {
    e->since = Clock::now();
    forgetIdle();
    if (!e->facts.address.isEmpty())
        ++stateOf(e->facts.address).queued;
    aloneQueued_ = aloneQueued_ || e->alone;
    queue_.push_back(std::move(e));
    queuedById_.emplace(queue_.back()->id, std::prev(queue_.end()));
    cv_.notify_all();
}

void PageDispatcher::noteIfIdle(const QString& address) {
    const auto it = addresses_.find(address);
    if (it != addresses_.end() && it->queued <= 0 && it->running <= 0)
        it->idleSince = Clock::now();
}

void PageDispatcher::forgetIdle() {
    const Clock::time_point now = Clock::now();
    if (now - swept_ < std::chrono::seconds(1))
        return;
    swept_ = now;
    for (auto it = addresses_.begin(); it != addresses_.end();)
        it = it->queued <= 0 && it->running <= 0 && now - it->idleSince > std::chrono::milliseconds(kKeepIdleMs)
                 ? addresses_.erase(it)
                 : std::next(it);
}

std::unique_ptr<PageDispatcher::Entry> PageDispatcher::take(Queue::iterator at) {
    std::unique_ptr<Entry> taken = std::move(*at);
    const Entry& e = *taken;
    if (!e.facts.address.isEmpty()) {
        --stateOf(e.facts.address).queued;
        noteIfIdle(e.facts.address);
    }
    queuedById_.erase(e.id);
    queue_.erase(at);
    if (e.alone)
        aloneQueued_ = std::any_of(queue_.begin(), queue_.end(), [](const auto& q) { return q->alone; });
    return taken;
}

PageDispatcher::Queue::iterator PageDispatcher::next() {
    if (aloneRuns_ || running_ >= count_)
        return queue_.end();
    if (aloneQueued_) {
        if (running_ > 0)
            return queue_.end();
        return std::find_if(queue_.begin(), queue_.end(), [](const auto& q) { return q->alone; });
    }
    // The best placed login waiting for a check is the one that may have it.
    auto bestCheck = queue_.end();
    if (int(checking_.size()) < checkShare_)
        for (auto it = queue_.begin(); it != queue_.end(); ++it)
            if (needsCheck(**it) &&
                (bestCheck == queue_.end() || rank(**it) < rank(**bestCheck)))
                bestCheck = it;
    auto best = queue_.end();
    using Key = std::tuple<int, qint64, quint64, int>;
    Key bestKey;
    for (auto it = queue_.begin(); it != queue_.end(); ++it) {
        const Entry& e = **it;
        if (e.facts.address.isEmpty())
            return it; // the server's own work
        if (!e.facts.browser.isEmpty() && browsersRunning_.contains(e.facts.browser))
            continue; // its browser's other page runs: it keeps its place
        const AddressState& at = addresses_[e.facts.address];
        if (at.running >= addressThreads_)
            continue;
        if (!mayStartHeavy(e))
            continue;
        if (needsCheck(e) && it != bestCheck)
            continue;
        // The address with the fewest running first, then the page that finishes first within its address's
        // share, then the address served least lately (one met anew never was), then the one with the fewest
        // waiting: addresses take turns.
        const Key key(at.running, std::max(at.finish, shareClock_) + costOf(e.facts.kind), at.lastServed,
                      at.queued);
        if (best == queue_.end() || key < bestKey) {
            best = it;
            bestKey = key;
        }
    }
    return best;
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
            if (at == queue_.end()) {
                // Stopping, and the server's own work is done.
                --looping_;
                cv_.notify_all();
                return;
            }
            e = take(at);
            start(*e);
            run.entry_ = e.get();
        }
        try {
            e->job(run);
        } catch (const std::exception&) {
            // The job answers its own failures; what escapes it ends the job, not the server.
        }
        bool answered = false;
        {
            std::lock_guard lock(mutex_);
            end(*e);
            if (e->answer) {
                replies_.push_back(std::move(e->answer));
                answered = true;
            }
            cv_.notify_all();
        }
        if (answered && wake_)
            wake_();
        // What the job holds goes outside the lock.
    }
}

void PageDispatcher::start(Entry& e) {
    runningById_.emplace(e.id, &e);
    ++running_;
    aloneRuns_ = e.alone;
    if (!e.facts.address.isEmpty()) {
        AddressState& state = stateOf(e.facts.address);
        ++state.running;
        state.lastServed = ++nextServed_;
        shareClock_ = std::max(shareClock_, state.finish);
        e.cost = costOf(e.facts.kind);
        state.finish = shareClock_ + e.cost;
    }
    e.started = Clock::now();
    if (!e.facts.browser.isEmpty())
        browsersRunning_.insert(e.facts.browser);
    use(e.facts.kind);
    use(e.facts.family);
    // A kind not known yet takes a heavy place when one is free.
    e.probe = !(traits(e) & kKnown);
    e.heavy = needsHeavy(e) || (e.probe && heavyRunning_ < heavyShare_);
    heavyRunning_ += e.heavy;
    if (e.probe)
        ++probing_[e.facts.kind];
    e.placeless = e.probe && !e.heavy;
    placeless_ += e.placeless;
    e.check = needsCheck(e);
    if (e.check)
        checking_.push_back(&e);
}

void PageDispatcher::end(Entry& e) {
    runningById_.erase(e.id);
    --running_;
    if (e.alone)
        aloneRuns_ = false;
    const qint64 took = (Clock::now() - e.started) / std::chrono::milliseconds(kCostUnitMs);
    if (!e.facts.address.isEmpty()) {
        AddressState& state = stateOf(e.facts.address);
        --state.running;
        state.finish += took - e.cost;
        noteIfIdle(e.facts.address);
    }
    if (e.facts.kind != 0) {
        if (costs_.size() >= kMaxKinds && !costs_.contains(e.facts.kind))
            costs_.clear();
        costs_[e.facts.kind] = took;
    }
    if (!e.facts.browser.isEmpty())
        browsersRunning_.remove(e.facts.browser);
    heavyRunning_ -= e.heavy;
    placeless_ -= e.placeless;
    if (e.probe && --probing_[e.facts.kind] <= 0)
        probing_.erase(e.facts.kind);
    if (e.check)
        checking_.erase(std::find(checking_.begin(), checking_.end(), &e));
    // A kind is known once a page of it has run to its end.
    if (!e.stop)
        learn(e.facts, 0);
}

void PageDispatcher::Run::answer(std::function<void()> done) {
    if (entry_)
        entry_->answer = std::move(done);
    else if (pool_)
        pool_->reply(std::move(done));
}

bool PageDispatcher::Run::ranSaved() {
    if (!pool_ || !entry_)
        return true;
    PageDispatcher& pool = *pool_;
    std::unique_lock lock(pool.mutex_);
    Entry& e = *entry_;
    e.ranSaved = true;
    pool.learn(e.facts, kHeavy);
    if (e.heavy)
        return true;
    if (e.placeless && pool.heavyRunning_ >= pool.heavyShare_) {
        // The first of its kind, started without a place, may have written already: it waits for the next
        // place on its thread (the one page that may), as long as it may run, rather than end and run again.
        ++pool.waitingForHeavy_;
        auto placed = [&] { return pool.heavyRunning_ < pool.heavyShare_ || e.stop || pool.stopping_; };
        if (e.facts.waitMs < 0)
            pool.cv_.wait(lock, placed);
        else
            pool.cv_.wait_for(lock, std::chrono::milliseconds(e.facts.waitMs), placed);
        --pool.waitingForHeavy_;
        pool.cv_.notify_all();
    }
    if (pool.heavyRunning_ >= pool.heavyShare_ || e.stop)
        return false;
    e.heavy = true;
    ++pool.heavyRunning_;
    if (e.placeless) {
        e.placeless = false;
        --pool.placeless_;
    }
    return true;
}

bool PageDispatcher::Run::takeCheck() {
    if (!pool_ || !entry_)
        return true;
    PageDispatcher& pool = *pool_;
    std::vector<std::unique_ptr<Entry>> dropped; // go outside the lock
    bool woke = false;
    bool granted = false;
    {
        std::lock_guard lock(pool.mutex_);
        Entry& e = *entry_;
        if (e.heavy && !e.ranSaved) {
            // Held only because its kind was not known: it is known now.
            e.heavy = false;
            --pool.heavyRunning_;
            pool.cv_.notify_all();
        }
        const bool learned = !(pool.traits(e) & kChecks);
        pool.learn(e.facts, kChecks);
        if (e.check) {
            granted = true;
        } else if (int(pool.checking_.size()) < pool.checkShare_ &&
                   std::none_of(pool.queue_.begin(), pool.queue_.end(),
                                [&pool](const auto& q) { return pool.needsCheck(*q); })) {
            e.check = true;
            // Not placed in line before it started: any waiting one goes ahead of it.
            if (e.facts.checkRank < 0)
                e.facts.checkRank = std::numeric_limits<qint64>::max();
            pool.checking_.push_back(&e);
            granted = true;
        }
        if (learned) {
            // Pages of its kind queued before it was known wait for a check as later ones would, or go.
            std::vector<quint64> alike;
            for (const auto& q : pool.queue_)
                if (q->facts.kind == e.facts.kind && pool.needsCheck(*q))
                    alike.push_back(q->id);
            std::vector<Refused> others;
            for (const quint64 id : alike) {
                const auto at = pool.queuedById_.find(id);
                if (at == pool.queuedById_.end())
                    continue;
                const auto self = at->second;
                if (!pool.mayWaitForCheck(**self, self, others, dropped)) {
                    others.push_back({(*self)->facts.owner, (*self)->facts.address, true});
                    dropped.push_back(pool.take(self));
                }
            }
            for (const Refused& r : others)
                pool.refused_.push_back(r);
            woke = !others.empty();
        }
    }
    if (woke && pool.wake_)
        pool.wake_();
    return granted;
}

std::vector<PageDispatcher::Refused> PageDispatcher::refused() {
    std::vector<Refused> out;
    std::lock_guard lock(mutex_);
    out.swap(refused_);
    return out;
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
        r->second->stop = true;
        cv_.notify_all(); // it may be waiting for a heavy place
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
            const QString address = e.facts.address;
            dropped.push_back(take(it++));
            if (!address.isEmpty())
                served(address);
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
    // A reply that runs short fails alone (those of connections answer their own shortage).
    for (auto& done : ready) {
        try {
            done();
        } catch (const std::bad_alloc&) {
        }
    }
}

bool PageDispatcher::stop() {
    std::vector<std::thread> ending;
    std::vector<std::unique_ptr<Entry>> dropped;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        for (auto& [id, e] : runningById_)
            e->stop = true;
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
    bool ended = true;
    if (!ending.empty()) {
        // A job stopped is told so; one that does not look (a password hash under way) is not waited for
        // beyond the stop's own time.
        std::unique_lock lock(mutex_);
        ended = cv_.wait_for(lock, std::chrono::milliseconds(kStopWaitMs), [this] { return looping_ == 0; });
    } else {
        std::lock_guard lock(mutex_);
        ended = looping_ == 0;
    }
    for (std::thread& t : ending) {
        if (ended)
            t.join();
        else
            t.detach();
    }
    std::deque<std::function<void()>> unrun;
    {
        std::lock_guard lock(mutex_);
        unrun.swap(replies_);
    }
    return ended;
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
