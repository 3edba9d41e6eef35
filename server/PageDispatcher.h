#pragma once
// The threads that run pages, and the work pages cause (download links, picture resizing, compression), so the
// loop that accepts connections and serves files never waits for them. Its rules:
// - Threads are made once, at the start: one the system refuses leaves a smaller pool; with none, work for the
//   pool is refused.
// - Work waits in the queue, never on a thread, and runs once. post() makes the page's books (its place, its
//   kind's record, its answer) or throws with nothing changed; every page taken is answered.
// - A page's family is its file, method and parameter names; its kind adds the words those parameters name.
//   What a kind does is learned from its pages as they run (a saved statement: heavy; a password check), and
//   known once one shows it or ends; until then one page of it runs at a time. A family whose pages all ran
//   light is light in every kind.
// - Heavy pages hold at most heavyShare() threads. One that turns out heavy without a place waits on its
//   thread for the next (as long as it may run), so what it wrote is written once.
// - Password checks hold at most checkShare() threads, the best placed login first: one its browser's cookie
//   vouches for (the account checked least lately first), then addresses with fewer failures, then one that
//   loaded a page before one never seen, then the address that asked first. An account's vouched logins hold
//   one place between them (waiting or checked), and so do an address's other logins; their others are told
//   to come back. A login that asks while it runs is placed by the same rule.
// - Of the work that may start: the address with the fewest running, then the page that finishes first within
//   its address's share of the threads' time (its place fixed as it comes; each page at least kCostUnitMs),
//   then the address served least lately, then the one with the fewest waiting, then the oldest. A browser's
//   pages run one at a time; one address never runs pages on every thread.
// - A full queue turns away the newest work of the address holding the most (of those alike, the one served
//   most lately), never for the newcomer's own address, never a vouched login.
// - Queued work whose client goes leaves at once (cancel()); work that waited past its time leaves through
//   expire(). Work that never runs leaves no cost on its address.
// - At most kMaxKinds kinds are remembered, and those queued and running pages hold. Past that, of the
//   addresses that named a kind no page holds, the one that named the most forgets the one it used least
//   lately: new names from one address never make the others forget.
#include <QHash>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <vector>

namespace tn::server {

class PageDispatcher {
    struct Entry;

public:
    // What the dispatcher knows of a piece of work before it runs it.
    struct Facts {
        QString address;    // the client's address; empty: the server's own work (never refused)
        QString browser;    // the session cookie's value; empty: the request is a browser of its own
        size_t kind = 0;    // a page's kind (a hash; 0: not a page)
        size_t family = 0;  // the family of its kind (0: the kind alone)
        qint64 waitMs = -1; // how long it may wait in the queue; below 0: as long as it takes
        quint64 owner = 0;  // named when the work is turned away or expires
        // Where a page of a kind that checks passwords stands in line for a check, lower first; below 0: it
        // needs none (its address must wait before it is checked again, or it brings no form).
        qint64 checkRank = 0;
        // Its address loaded a page lately (the login page, say): of logins placed alike, it goes ahead of
        // those of addresses never seen.
        bool loadedPage = false;
        // The account whose logins the request's login cookie vouches for (a confirmed login gave it): such a
        // login, one of its account waiting or checked at a time, goes ahead of every other, the account whose
        // vouched login was checked least lately first; the others of its account meanwhile are told to come
        // back.
        QString vouchedBy;
        qint64 accountChecked = 0; // when that account's vouched login was last checked, in the order of checks
    };

    // What a job sees while it runs.
    class Run {
    public:
        // Set once the job is to end: its client has gone, or the server stops.
        const std::atomic<bool>& stop() const;
        // Before the job's saved statement: its kind is heavy from now on. True when the job holds a heavy place
        // (or took one free now, or, started without one, waited on its thread for the next); false: it may not
        // run the statement (its client went, or none came free while it may wait), and ends (it never runs
        // again).
        bool ranSaved();
        // Before a password check: true when the job holds a check place, the one it waited for in the queue
        // or one free now; false: the check is not to run now (the visitor tries again).
        bool takeCheck();
        // A job that had no browser has given one its cookie (a page's new session, sent while it runs): that
        // browser's pages wait for it as for one of their own.
        void belongsTo(const QString& browser);

    private:
        friend class PageDispatcher;
        PageDispatcher* pool_ = nullptr;
        Entry* entry_ = nullptr;
    };
    using Job = std::function<void(Run&)>;

    // Work turned away, by its owner, and whether for want of a password check (else for room).
    struct Refused {
        quint64 owner = 0;
        bool forCheck = false;
    };
    struct Posted {
        quint64 id = 0;              // 0: refused (the caller answers busy)
        bool forCheck = false;       // refused for want of a password check
        std::vector<Refused> others; // queued work turned away to make room for it
    };

    // `wake` is called (on a pool thread) whenever a reply is queued. `threads` below 1 means as many as the
    // cores the process may run on, at least two and at most kMaxThreads. `queue` is the most work that
    // waits.
    PageDispatcher(std::function<void()> wake, int threads, int queue);
    ~PageDispatcher();
    PageDispatcher(const PageDispatcher&) = delete;
    PageDispatcher& operator=(const PageDispatcher&) = delete;

    static constexpr int kMaxThreads = 8;
    // Kinds of page remembered (and as many more as queued and running pages hold).
    static constexpr size_t kMaxKinds = 4096;
    // How long an address that has no work is remembered, with when it last started a page.
    static constexpr qint64 kKeepIdleMs = 30 * 1000;
    // The unit the threads' time is shared in: a page costs at least one of an address's share.
    static constexpr qint64 kCostUnitMs = 10;
    // How long stop() waits for running work to end.
    static constexpr int kStopWaitMs = 5000;

    // `answer` runs on the loop once the job has ended (or failed) and given up what it held, so its client's
    // next request finds the places free (a login's check place, its browser's turn). Throws std::bad_alloc
    // with nothing changed when there is no room for the page's books.
    Posted post(Job job, const Facts& facts, std::function<void()> answer = {});
    // The server's own work, never refused (dropped when the pool has no thread or has stopped).
    void post(std::function<void()> job);
    // Runs `job` alone: once every job under way has ended, and before any other starts.
    void postAlone(std::function<void()> job);
    // The client of work `id` has gone: queued, it leaves the queue (and never runs); running, it is told to
    // stop.
    void cancel(quint64 id);
    // The owners of the queued work that has waited past its time; it leaves the queue.
    std::vector<quint64> expire();
    // Queued work turned away since the last call, for want of a password check: work queued before its kind
    // was known to check passwords that may not wait for one (`wake` is called when there is some).
    std::vector<Refused> refused();
    // From a job: `done` runs on the loop at its next runReplies().
    void reply(std::function<void()> done);
    // On the loop: runs the replies queued so far, in order.
    void runReplies();
    // Tells every running job to stop, drops the work of clients still queued, lets the server's own work
    // run, then ends the threads; replies not yet run are dropped. For good: later work is dropped. Waits at
    // most kStopWaitMs for running work: false when some is still running then (its thread is left to the
    // process's end, which is to follow at once).
    bool stop();

    int threads() const { return count_; }
    // Heavy pages that may run at once: half the threads, at least one.
    int heavyShare() const { return heavyShare_; }
    // Password checks that may run at once: fewer than the threads, one to two.
    int checkShare() const { return checkShare_; }
    // Work queued, and running.
    int queued() const;
    int running() const;
    // Kinds and families remembered.
    size_t kinds() const;

private:
    enum Trait : unsigned { kKnown = 1, kHeavy = 2, kChecks = 4 };
    struct AddressState {
        int queued = 0;
        int running = 0;
        quint64 lastServed = 0; // when its work last started or was turned away, in the order of those events
        quint64 askedSince = 0; // when its logins first asked for a check since its last check began (0: not)
        // The threads' time its pages have taken and are to take, on the share's clock (kCostUnitMs): a page
        // that comes finishes, as far as its share goes, at max(finish, shareClock_) + what it is to take.
        qint64 finish = 0;
        std::chrono::steady_clock::time_point idleSince;
    };
    // The kinds an address named first, the most lately used first, and how many of them pages hold. While it
    // has one no page holds, it is listed among the addresses that named as many (bySize_).
    struct Teacher {
        std::list<size_t> byUse;
        int held = 0;
        QString address;
        Teacher* prev = nullptr;
        Teacher* next = nullptr;
        size_t listedAt = 0; // 0: not listed
    };
    using Teachers = std::unordered_map<QString, Teacher>;
    // What pages of a kind (or of a family) do, and what its last page took.
    struct Kind {
        unsigned traits = 0;
        qint64 cost = 0; // in kCostUnitMs
        int pins = 0;    // queued and running pages of it: it is not forgotten while they are
        Teacher* teacher;                  // the address whose page named it first (its record never moves)
        std::list<size_t>::iterator place; // in its teacher's byUse
    };
    // Work is moved between these lists, never copied, so it needs no room once posted.
    using Queue = std::list<std::unique_ptr<Entry>>;

    void postOwn(std::function<void()> job, bool alone);
    // Under mutex_: `mine` (one entry) joins the queue.
    void add(Queue& mine);
    void loop();
    // Under mutex_: the queued entry to start now, or queue_.end().
    Queue::iterator next();
    // Under mutex_: the entry leaves the queue for `to` (destroyed outside the lock).
    void take(Queue::iterator at, Queue& to);
    // Under mutex_: a record of the kind, charged to `address` when new; throws with nothing changed.
    void pin(size_t hash, const QString& address);
    void unpin(size_t hash);
    // Under mutex_: the table over kMaxKinds forgets a kind no page holds, of the address that named the most.
    void forgetOne();
    // Under mutex_: the teacher is listed where its count and holds put it (nothing is allocated).
    void relist(Teacher& t);
    // Under mutex_: the records the entry's kind and family hold, let go.
    void release(const Entry& e);
    // Under mutex_: what pages of the entry's kind are known to do (kKnown clear: not known yet).
    unsigned traitsOf(size_t hash) const;
    unsigned traits(const Entry& e) const;
    // Under mutex_: what a page of `facts` showed; work waiting for it may start now.
    void learn(const Facts& facts, unsigned traits);
    // A page of a kind known heavy.
    bool needsHeavy(const Entry& e) const;
    // Under mutex_: whether what the page may hold lets it start now.
    bool mayStartHeavy(const Entry& e) const;
    bool needsCheck(const Entry& e) const;
    bool vouchedLogin(const Entry& e) const;
    // Under mutex_: work of other addresses' to turn away so that `e` may wait; false: `e` is turned away.
    bool makeRoom(const Entry& e, Posted& posted, Queue& gone);
    // Where a login that needs a check stands as things are: it waits for a place (taking the place of the
    // worst waiting stranger when as many wait as may run), runs without one (its account's vouched logins or
    // its address hold one: the address's delay holds the others back once the check has begun), or is
    // turned away.
    struct Placing {
        enum How { Waits, Without, Away } how;
        Queue::iterator displaces; // the waiting login whose place it takes, or queue_.end()
    };
    // Under mutex_: the one rule a login is placed by, as it comes and when it asks for a check while it runs.
    Placing placing(const Entry& e);
    // Under mutex_: a login that needs a check (`e`, about to join the queue) placed, the login it displaces
    // turned away (named in `others`, which has room for it, and moved to `gone`). False: `e` is turned away.
    bool placeForCheck(Entry& e, std::vector<Refused>& others, Queue& gone);
    // Under mutex_: whether `o`, waiting for a check or holding one, holds the place `e` would hold: its
    // account's vouched login, or its address's stranger's.
    bool holdsCheck(const Entry& o, const Entry& e) const;
    // Under mutex_: where a login waiting for a check stands in line, lower first: vouched logins, the account
    // checked least lately first, then strangers by their address's place (failures standing; then one that
    // loaded a page before one never seen), then by when their address first asked since its last check began
    // (asking again and again gains nothing; a login once turned away keeps its turn).
    std::tuple<int, qint64, bool, quint64> lineOf(const Entry& e) const;
    // Under mutex_: the running work holding check places.
    int checking() const;
    // Under mutex_: what the entry holds while it runs, taken and given up.
    void start(Entry& e);
    void end(Entry& e);
    AddressState& stateOf(const QString& address) { return addresses_[address]; }
    // Under mutex_: an address with no work left notes when; those idle past kKeepIdleMs are forgotten.
    void noteIfIdle(const QString& address);
    // Under mutex_: the address was answered now (its work started, or was turned away).
    void served(const QString& address);
    void forgetIdle();
    // Under mutex_: what the last page of `kind` took of its thread, in kCostUnitMs (0 for other work).
    qint64 costOf(size_t kind) const;

    std::function<void()> wake_;
    int count_ = 0;
    int maxQueued_ = 1;
    int heavyShare_ = 1;
    int checkShare_ = 1;
    int addressThreads_ = 1; // threads one address may run pages on
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    Queue queue_;   // oldest first
    Queue working_; // running
    Queue replies_; // ended work whose answers wait for the loop, and replies of jobs
    QHash<QString, AddressState> addresses_; // of the addresses with work, or idle for less than kKeepIdleMs
    std::chrono::steady_clock::time_point swept_;
    std::unordered_map<size_t, Kind> kinds_;
    Teachers taught_; // by the address that named them
    // By how many kinds they named, the addresses that named one no page holds (the first of a list of them):
    // room for as many as the table may hold, made at the start. bySize_[top_] or below is the most.
    std::vector<Teacher*> bySize_;
    size_t top_ = 0;
    std::vector<Refused> refused_; // its room is made at the start: turning work away needs none
    std::vector<std::thread> threads_;
    quint64 nextId_ = 0;
    quint64 nextServed_ = 0;
    qint64 shareClock_ = 0; // where the page started latest began on the share's clock
    int running_ = 0;
    int looping_ = 0; // threads still in their loop
    int heavyRunning_ = 0;
    int placeless_ = 0;       // probes running without a heavy place
    int waitingForHeavy_ = 0; // pages waiting on their thread for a heavy place
    bool aloneQueued_ = false;
    bool aloneRuns_ = false;
    bool stopping_ = false;
};

} // namespace tn::server
