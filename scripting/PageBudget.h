#pragma once
// What one page may take while it runs: the memory of the copies it makes of what the library's statements
// return and of the answer it builds, and its time. Past either the page ends with an error that says which,
// and no error handler of the page catches it. The page's thread charges it; a copy may be dropped on another
// thread (a value kept in a session), so what is used is counted atomically. The page's time is one deadline,
// which its script engine is given too.
#include <QDeadlineTimer>
#include <QtGlobal>

#include <atomic>

namespace tn::scripting {

class PageBudget {
public:
    // The server's pages: 8 MiB and the page's time.
    static constexpr qint64 kDefaultMemoryBytes = 8 << 20;

    // The page's time starts now; `timeMs` 0: no limit.
    PageBudget(qint64 memoryBytes, qint64 timeMs);

    // Counts `bytes` more; ends the page (nothing counted then) when they would pass the limit, or when its time
    // has run out.
    void charge(qint64 bytes);
    // Ends the page when `bytes` more would pass the limit, counting nothing: before a copy is made.
    void check(qint64 bytes) const;
    void release(qint64 bytes);
    // Ends the page when its time has run out.
    void checkTime() const;
    // The page's time left, at least 1 ms (0 would mean no limit to those who are handed it).
    qint64 msLeft() const;
    bool outOfTime() const;
    // When the page's time runs out, for all that bounds the page.
    const QDeadlineTimer& deadline() const { return deadline_; }
    qint64 used() const { return used_.load(std::memory_order_relaxed); }
    qint64 limit() const { return memoryBytes_; }
    // Whether the process can take `bytes` more of its address space at once, looked at without taking them:
    // a page makes its objects only when there is room for them and for what it may copy.
    static bool roomFor(qint64 bytes);
    // Ends the page: `bytes` more were asked for than it had left.
    [[noreturn]] void overMemory(qint64 bytes) const;
    // Ends the page: its time has run out.
    [[noreturn]] void overTime() const;

private:
    const qint64 memoryBytes_;
    const qint64 timeMs_;
    const QDeadlineTimer deadline_;
    std::atomic<qint64> used_{0};
};

} // namespace tn::scripting
