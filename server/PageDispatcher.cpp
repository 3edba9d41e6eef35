#include "server/PageDispatcher.h"

#include "server/HttpText.h"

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
    bool heavy = false;     // holds a heavy place
    bool check = false;     // holds a check place
    bool ranSaved = false;  // learned in its run
    bool probe = false;     // the first of its kind, not known yet, to run
    bool placeless = false; // a probe started without a heavy place
    Clock::time_point started;
    qint64 cost = 0;  // what it was taken to cost of its address's share when it came
    qint64 start = 0; // where it starts on the share's clock, as far as its address's share goes
    std::function<void()> answer; // runs on the loop once it has ended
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
    // Each queued page is turned away for a check at most once before the loop hears of it.
    refused_.reserve(size_t(maxQueued_));
    // Each page holds its kind and its family; the table goes one past its bound before it forgets.
    kinds_.reserve(kMaxKinds + 2 * size_t(maxQueued_ + kMaxThreads) + 1);
    bySize_.resize(kMaxKinds + 2 * size_t(maxQueued_ + kMaxThreads) + 2);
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
    const auto it = kinds_.find(hash);
    return it == kinds_.end() ? 0u : it->second.traits;
}

unsigned PageDispatcher::traits(const Entry& e) const {
    if (e.facts.kind == 0)
        return kKnown; // not a page
    const unsigned own = traitsOf(e.facts.kind);
    if ((own & kKnown) || e.facts.family == 0 || e.facts.family == e.facts.kind)
        return own;
    // A family whose pages have all run light is light in every kind of it.
    const unsigned family = traitsOf(e.facts.family);
    return family == kKnown ? family : 0u;
}

void PageDispatcher::pin(size_t hash, const QString& address) {
    auto it = kinds_.find(hash);
    if (it == kinds_.end()) {
        const auto [named, made] = taught_.try_emplace(address);
        Teacher& teacher = named->second;
        try {
            teacher.byUse.push_front(hash);
            try {
                it = kinds_.emplace(hash, Kind{0u, 0, 0, &teacher, teacher.byUse.begin()}).first;
            } catch (...) {
                teacher.byUse.pop_front();
                throw;
            }
        } catch (...) {
            if (made)
                taught_.erase(named);
            throw;
        }
        if (made)
            teacher.address = named->first;
        relist(teacher);
    }
    if (it->second.pins++ == 0) {
        ++it->second.teacher->held;
        relist(*it->second.teacher);
    }
    if (kinds_.size() > kMaxKinds)
        forgetOne();
}

void PageDispatcher::unpin(size_t hash) {
    const auto it = kinds_.find(hash);
    if (it != kinds_.end() && --it->second.pins == 0) {
        --it->second.teacher->held;
        relist(*it->second.teacher);
    }
}

void PageDispatcher::relist(Teacher& t) {
    if (t.listedAt != 0) {
        (t.prev ? t.prev->next : bySize_[t.listedAt]) = t.next;
        if (t.next)
            t.next->prev = t.prev;
        t.prev = t.next = nullptr;
        t.listedAt = 0;
    }
    const size_t named = t.byUse.size();
    if (named <= size_t(t.held) || named >= bySize_.size())
        return;
    t.next = bySize_[named];
    if (t.next)
        t.next->prev = &t;
    bySize_[named] = &t;
    t.listedAt = named;
    top_ = std::max(top_, named);
}

void PageDispatcher::forgetOne() {
    // Pages hold a few kinds at most: an address whose every kind is held is not listed, and the table is over
    // by no more than what they hold.
    while (top_ > 0 && !bySize_[top_])
        --top_;
    if (top_ == 0)
        return;
    Teacher& most = *bySize_[top_];
    for (auto k = most.byUse.end(); k != most.byUse.begin();) {
        --k;
        const auto found = kinds_.find(*k);
        if (found->second.pins > 0)
            continue;
        kinds_.erase(found);
        most.byUse.erase(k);
        relist(most);
        if (most.byUse.empty())
            taught_.erase(QString(most.address));
        return;
    }
}

void PageDispatcher::learn(const Facts& facts, unsigned learned) {
    for (const size_t hash : {facts.family, facts.kind})
        if (const auto it = kinds_.find(hash); it != kinds_.end())
            it->second.traits |= learned | kKnown;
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
        if (std::any_of(working_.begin(), working_.end(),
                        [&e](const auto& r) { return r->probe && r->facts.kind == e.facts.kind; }))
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

int PageDispatcher::checking() const {
    return int(std::count_if(working_.begin(), working_.end(), [](const auto& r) { return r->check; }));
}

PageDispatcher::Posted PageDispatcher::post(Job job, const Facts& facts, std::function<void()> answer) {
    // Everything the page needs of the dispatcher is made first; past that, nothing allocates.
    Posted posted;
    posted.others.reserve(2);
    Queue mine;
    mine.push_back(std::make_unique<Entry>());
    Entry& e = *mine.back();
    e.job = std::move(job);
    e.facts = facts;
    e.answer = std::move(answer);
    Queue gone; // goes outside the lock
    std::lock_guard lock(mutex_);
    if (stopping_ || count_ == 0)
        return posted;
    if (!facts.address.isEmpty())
        stateOf(facts.address);
    if (facts.kind != 0) {
        pin(facts.kind, facts.address);
        if (facts.family != 0 && facts.family != facts.kind) {
            try {
                pin(facts.family, facts.address);
            } catch (...) {
                unpin(facts.kind);
                throw;
            }
        }
    }
    bool taken = true;
    if (needsCheck(e) && !placeForCheck(e, posted.others, gone)) {
        posted.forCheck = true;
        taken = false;
    } else if (!facts.address.isEmpty() && int(queue_.size()) >= maxQueued_ && !makeRoom(e, posted, gone)) {
        taken = false;
    }
    if (!taken) {
        release(e);
        gone.splice(gone.end(), mine);
        return posted;
    }
    e.id = ++nextId_;
    posted.id = e.id;
    add(mine);
    return posted;
}

void PageDispatcher::release(const Entry& e) {
    if (e.facts.kind == 0)
        return;
    unpin(e.facts.kind);
    if (e.facts.family != 0 && e.facts.family != e.facts.kind)
        unpin(e.facts.family);
}

std::tuple<int, qint64, bool, quint64> PageDispatcher::lineOf(const Entry& e) const {
    if (vouchedLogin(e))
        return {0, e.facts.accountChecked, false, 0};
    // One not placed in line before it started goes behind every waiting one.
    const qint64 rank = e.facts.checkRank < 0 ? std::numeric_limits<qint64>::max() : e.facts.checkRank;
    return {1, rank, !e.facts.loadedPage, addresses_.value(e.facts.address).askedSince};
}

bool PageDispatcher::holdsCheck(const Entry& o, const Entry& e) const {
    if (vouchedLogin(e))
        return vouchedLogin(o) && o.facts.vouchedBy == e.facts.vouchedBy;
    return !vouchedLogin(o) && o.facts.address == e.facts.address;
}

PageDispatcher::Placing PageDispatcher::placing(const Entry& e) {
    if (!e.facts.address.isEmpty()) {
        AddressState& state = stateOf(e.facts.address);
        if (state.askedSince == 0)
            state.askedSince = ++nextServed_;
    }
    auto waits = [this](const auto& q) { return needsCheck(*q); };
    // An account's vouched logins hold one place between them, waiting or under way, and strangers share the
    // checks by address: attempts from one address get one place between them. The others run without one (told
    // to come back; the address's delay holds them back once the check has begun).
    const bool held =
        std::any_of(queue_.begin(), queue_.end(), [&](const auto& q) { return waits(q) && holdsCheck(*q, e); }) ||
        std::any_of(working_.begin(), working_.end(), [&](const auto& r) { return r->check && holdsCheck(*r, e); });
    if (held)
        return {Placing::Without, queue_.end()};
    if (vouchedLogin(e))
        return {Placing::Waits, queue_.end()}; // turned away for no one
    // As many strangers wait as may run; one placed better than the worst waiting takes its place.
    int waiting = 0;
    auto worst = queue_.end();
    for (auto it = queue_.begin(); it != queue_.end(); ++it) {
        if (!waits(*it) || vouchedLogin(**it))
            continue;
        ++waiting;
        if (worst == queue_.end() || lineOf(**it) > lineOf(**worst))
            worst = it;
    }
    if (waiting < checkShare_)
        return {Placing::Waits, queue_.end()};
    if (lineOf(e) < lineOf(**worst))
        return {Placing::Waits, worst};
    return {Placing::Away, queue_.end()};
}

bool PageDispatcher::placeForCheck(Entry& e, std::vector<Refused>& others, Queue& gone) {
    const Placing p = placing(e);
    if (p.how == Placing::Away) {
        served(e.facts.address);
        return false;
    }
    if (p.how == Placing::Without)
        e.facts.checkRank = -1;
    if (p.displaces != queue_.end()) {
        const QString address = (*p.displaces)->facts.address;
        others.push_back({(*p.displaces)->facts.owner, true});
        take(p.displaces, gone);
        served(address);
    }
    return true;
}

bool PageDispatcher::makeRoom(const Entry& e, Posted& posted, Queue& gone) {
    auto holds = [this](const QString& address) {
        const auto it = addresses_.constFind(address);
        return it == addresses_.cend() ? 0 : it->queued + it->running;
    };
    // A login its browser's cookie vouches for (one of its account at a time) is not turned away.
    auto kept = [this](const Entry& q) { return vouchedLogin(q) && needsCheck(q); };
    const bool keep = kept(e);
    // The newest work of the address holding the most; of addresses alike, of the one served most lately.
    auto victim = queue_.end();
    std::pair<int, quint64> most{0, 0};
    for (auto it = queue_.end(); it != queue_.begin();) {
        --it;
        const Entry& q = **it;
        if (q.facts.address.isEmpty() || q.alone || kept(q))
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
    posted.others.push_back({(*victim)->facts.owner, false});
    take(victim, gone);
    served(address);
    return true;
}

qint64 PageDispatcher::costOf(size_t kind) const {
    const auto it = kinds_.find(kind);
    return it == kinds_.end() ? 0 : it->second.cost;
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
    Queue mine;
    mine.push_back(std::make_unique<Entry>());
    mine.back()->job = [job = std::move(job)](Run&) { job(); };
    mine.back()->alone = alone;
    std::lock_guard lock(mutex_);
    if (count_ == 0 || (stopping_ && threads_.empty()))
        return;
    mine.back()->id = ++nextId_;
    add(mine);
}

void PageDispatcher::add(Queue& mine) {
    Entry& e = *mine.back();
    e.since = Clock::now();
    forgetIdle();
    if (!e.facts.address.isEmpty()) {
        // Where it starts on the share's clock is fixed as it comes: pages that come later, of whatever
        // address, cannot keep going ahead of it. Each page costs at least one unit, so the clock moves on.
        AddressState& state = stateOf(e.facts.address);
        ++state.queued;
        e.cost = std::max<qint64>(1, costOf(e.facts.kind));
        e.start = std::max(state.finish, shareClock_);
        state.finish = e.start + e.cost;
    }
    aloneQueued_ = aloneQueued_ || e.alone;
    queue_.splice(queue_.end(), mine);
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

void PageDispatcher::take(Queue::iterator at, Queue& to) {
    const Entry& e = **at;
    if (!e.facts.address.isEmpty()) {
        // It never runs: what it was to take of its address's share is given back.
        AddressState& state = stateOf(e.facts.address);
        --state.queued;
        state.finish -= e.cost;
        noteIfIdle(e.facts.address);
    }
    release(e);
    const bool alone = e.alone;
    to.splice(to.end(), queue_, at);
    if (alone)
        aloneQueued_ = std::any_of(queue_.begin(), queue_.end(), [](const auto& q) { return q->alone; });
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
    if (checking() < checkShare_)
        for (auto it = queue_.begin(); it != queue_.end(); ++it)
            if (needsCheck(**it) && (bestCheck == queue_.end() || lineOf(**it) < lineOf(**bestCheck)))
                bestCheck = it;
    auto best = queue_.end();
    using Key = std::tuple<int, qint64, quint64, int>;
    Key bestKey;
    for (auto it = queue_.begin(); it != queue_.end(); ++it) {
        const Entry& e = **it;
        if (e.facts.address.isEmpty())
            return it; // the server's own work
        if (!e.facts.browser.isEmpty() &&
            std::any_of(working_.begin(), working_.end(),
                        [&e](const auto& r) { return r->facts.browser == e.facts.browser; }))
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
        const Key key(at.running, e.start + std::max<qint64>(1, costOf(e.facts.kind)), at.lastServed, at.queued);
        if (best == queue_.end() || key < bestKey) {
            best = it;
            bestKey = key;
        }
    }
    return best;
}

void PageDispatcher::loop() {
    for (;;) {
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
            run.entry_ = at->get();
            working_.splice(working_.end(), queue_, at);
            start(*run.entry_);
        }
        Entry& e = *run.entry_;
        try {
            e.job(run);
        } catch (const std::exception&) {
            // What escapes the job ends it, not the server; its answer says it failed.
        }
        e.job = nullptr; // what the job holds goes here, outside the lock
        Queue ended;
        bool answered = false;
        {
            std::lock_guard lock(mutex_);
            end(e);
            const auto at =
                std::find_if(working_.begin(), working_.end(), [&e](const auto& r) { return r.get() == &e; });
            if (e.answer) {
                replies_.splice(replies_.end(), working_, at);
                answered = true;
            } else {
                ended.splice(ended.end(), working_, at);
            }
            cv_.notify_all();
        }
        if (answered && wake_)
            wake_();
    }
}

void PageDispatcher::start(Entry& e) {
    // Nothing here allocates: the entry's books were made when it was posted.
    ++running_;
    aloneRuns_ = e.alone;
    if (e.alone)
        aloneQueued_ = std::any_of(queue_.begin(), queue_.end(), [](const auto& q) { return q->alone; });
    if (!e.facts.address.isEmpty()) {
        AddressState& state = stateOf(e.facts.address);
        --state.queued;
        ++state.running;
        state.lastServed = ++nextServed_;
        shareClock_ = std::max(shareClock_, e.start);
    }
    e.check = needsCheck(e);
    if (e.check && !e.facts.address.isEmpty())
        stateOf(e.facts.address).askedSince = 0;
    e.started = Clock::now();
    for (const size_t hash : {e.facts.kind, e.facts.family})
        if (const auto it = kinds_.find(hash); it != kinds_.end()) {
            std::list<size_t>& byUse = it->second.teacher->byUse;
            byUse.splice(byUse.begin(), byUse, it->second.place);
        }
    // A kind not known yet takes a heavy place when one is free.
    e.probe = !(traits(e) & kKnown);
    e.heavy = needsHeavy(e) || (e.probe && heavyRunning_ < heavyShare_);
    heavyRunning_ += e.heavy;
    e.placeless = e.probe && !e.heavy;
    placeless_ += e.placeless;
}

void PageDispatcher::end(Entry& e) {
    --running_;
    if (e.alone)
        aloneRuns_ = false;
    const qint64 took = (Clock::now() - e.started) / std::chrono::milliseconds(kCostUnitMs);
    if (!e.facts.address.isEmpty()) {
        AddressState& state = stateOf(e.facts.address);
        --state.running;
        state.finish += std::max<qint64>(1, took) - e.cost; // at least a unit, as it was reckoned
        noteIfIdle(e.facts.address);
    }
    if (const auto it = kinds_.find(e.facts.kind); it != kinds_.end())
        it->second.cost = took;
    heavyRunning_ -= e.heavy;
    placeless_ -= e.placeless;
    e.heavy = e.placeless = e.check = e.probe = false;
    // A kind is known once a page of it has run to its end.
    if (!e.stop)
        learn(e.facts, 0);
    release(e);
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
    if (pool.heavyRunning_ >= pool.heavyShare_) {
        // Started without a place (the first of its kind, or one its kind or family had shown light), it may
        // have written already: it waits for the next place on its thread, as long as it may run, rather than
        // end and be asked again. Its kind is known heavy now, so its later pages wait in the queue.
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
    Queue gone; // goes outside the lock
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
        } else if (pool.placing(e).how == Placing::Waits) {
            // Placed as a login that came now would be; it cannot wait on its thread, so it takes a place only
            // when one is free beside every waiting login placed ahead of it.
            const auto line = pool.lineOf(e);
            const auto ahead = std::count_if(pool.queue_.begin(), pool.queue_.end(), [&](const auto& q) {
                return pool.needsCheck(*q) && pool.lineOf(*q) < line;
            });
            granted = pool.checking() + int(ahead) < pool.checkShare_;
            if (granted) {
                e.check = true;
                if (!e.facts.address.isEmpty())
                    pool.stateOf(e.facts.address).askedSince = 0;
            }
        }
        if (learned) {
            // Pages of its kind queued before it was known wait for a check as later ones would, or go: oldest
            // first, each is placed as though it came now, beside those placed before it (so no more wait than
            // may run). The refusals are noted in room made for them at the start; one that finds none waits on.
            Queue unplaced;
            for (auto it = pool.queue_.begin(); it != pool.queue_.end();) {
                const auto self = it++;
                if ((*self)->facts.kind == e.facts.kind && pool.needsCheck(**self))
                    unplaced.splice(unplaced.end(), pool.queue_, self);
            }
            const size_t before = pool.refused_.size();
            while (!unplaced.empty()) {
                Entry& q = *unplaced.front();
                const bool room = pool.refused_.capacity() - pool.refused_.size() >= 2;
                const bool placed = !room || pool.placeForCheck(q, pool.refused_, gone);
                // Back in its place: work is queued in the order of its ids.
                const auto at = std::find_if(pool.queue_.begin(), pool.queue_.end(),
                                             [&q](const auto& o) { return o->id > q.id; });
                pool.queue_.splice(at, unplaced, unplaced.begin());
                if (!placed) {
                    pool.refused_.push_back({q.facts.owner, true});
                    pool.take(std::prev(at), gone);
                }
            }
            woke = pool.refused_.size() > before;
        }
    }
    if (woke && pool.wake_)
        pool.wake_();
    return granted;
}

std::vector<PageDispatcher::Refused> PageDispatcher::refused() {
    std::lock_guard lock(mutex_);
    std::vector<Refused> out(refused_.begin(), refused_.end());
    refused_.clear(); // its room stays
    return out;
}

void PageDispatcher::Run::belongsTo(const QString& browser) {
    if (!pool_ || !entry_ || browser.isEmpty())
        return;
    std::lock_guard lock(pool_->mutex_);
    if (entry_->facts.browser.isEmpty())
        entry_->facts.browser = browser;
}

void PageDispatcher::cancel(quint64 id) {
    Queue gone;
    std::lock_guard lock(mutex_);
    const auto same = [id](const auto& e) { return e->id == id; };
    if (const auto q = std::find_if(queue_.begin(), queue_.end(), same); q != queue_.end()) {
        take(q, gone);
        cv_.notify_all(); // the work behind it may start now
        return;
    }
    if (const auto r = std::find_if(working_.begin(), working_.end(), same); r != working_.end()) {
        (*r)->stop = true;
        cv_.notify_all(); // it may be waiting for a heavy place
    }
}

std::vector<quint64> PageDispatcher::expire() {
    std::vector<quint64> owners;
    Queue gone;
    std::lock_guard lock(mutex_);
    owners.reserve(queue_.size()); // nothing is taken unless its owner can be named
    const Clock::time_point now = Clock::now();
    for (auto it = queue_.begin(); it != queue_.end();) {
        const Entry& e = **it;
        if (e.facts.waitMs >= 0 && now - e.since > std::chrono::milliseconds(e.facts.waitMs)) {
            owners.push_back(e.facts.owner);
            const QString address = e.facts.address;
            take(it++, gone);
            if (!address.isEmpty())
                served(address);
        } else {
            ++it;
        }
    }
    if (!gone.empty())
        cv_.notify_all();
    return owners;
}

void PageDispatcher::reply(std::function<void()> done) {
    Queue mine;
    mine.push_back(std::make_unique<Entry>());
    mine.back()->answer = std::move(done);
    {
        std::lock_guard lock(mutex_);
        replies_.splice(replies_.end(), mine);
    }
    if (wake_)
        wake_();
}

void PageDispatcher::runReplies() {
    Queue ready;
    {
        std::lock_guard lock(mutex_);
        ready.swap(replies_);
    }
    // A reply that runs short fails alone; the others still run.
    for (auto& e : ready) {
        try {
            e->answer();
        } catch (const std::bad_alloc&) {
            sayShortOfMemory("a reply ran out");
        }
    }
}

bool PageDispatcher::stop() {
    std::vector<std::thread> ending;
    Queue gone;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        for (auto& e : working_)
            e->stop = true;
        for (auto it = queue_.begin(); it != queue_.end();) {
            if ((*it)->facts.address.isEmpty()) {
                ++it;
                continue;
            }
            take(it++, gone);
        }
        ending.swap(threads_);
        cv_.notify_all();
    }
    gone.clear();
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
    Queue unrun;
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

size_t PageDispatcher::kinds() const {
    std::lock_guard lock(mutex_);
    return kinds_.size();
}

} // namespace tn::server
