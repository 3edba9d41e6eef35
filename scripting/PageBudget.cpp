/*
 * Counts a page's memory and time and ends the page with a fatal script error once either runs
 * out. charge() and check() test the deadline first, then the byte count; release() returns bytes,
 * possibly from another thread. msLeft() hands the deadline on, and roomFor() tests address space
 * without using it.
 */
#include "scripting/PageBudget.h"

#include "vbscript/Errors.h"

#include <sys/mman.h>

#include <algorithm>
#include <limits>

namespace tn::scripting {

PageBudget::PageBudget(qint64 memoryBytes, qint64 timeMs)
    : memoryBytes_(memoryBytes), timeMs_(timeMs),
      deadline_(timeMs > 0 ? QDeadlineTimer(timeMs, Qt::PreciseTimer) : QDeadlineTimer(QDeadlineTimer::Forever)) {}

void PageBudget::charge(qint64 bytes) {
    checkTime();
    // Adding before comparing means two threads cannot both pass when their sum is over. For
    // example, with a limit of 100 and 90 used, a charge of 20 sees 110, takes the 20 back and
    // throws.
    const qint64 before = used_.fetch_add(bytes, std::memory_order_relaxed);
    if (before + bytes > memoryBytes_) {
        used_.fetch_sub(bytes, std::memory_order_relaxed);
        overMemory(bytes);
    }
}

void PageBudget::check(qint64 bytes) const {
    checkTime();
    if (used() + bytes > memoryBytes_)
        overMemory(bytes);
}

void PageBudget::release(qint64 bytes) {
    used_.fetch_sub(bytes, std::memory_order_relaxed);
}

bool PageBudget::outOfTime() const {
    return deadline_.hasExpired();
}

void PageBudget::checkTime() const {
    if (outOfTime())
        overTime();
}

qint64 PageBudget::msLeft() const {
    // A remaining time of 0 is raised to 1, since callers read 0 as no limit.
    return deadline_.isForever() ? std::numeric_limits<qint64>::max() : std::max<qint64>(deadline_.remainingTime(), 1);
}

bool PageBudget::roomFor(qint64 bytes) {
    // Address space only: nothing is touched, nor counted against the system's memory.
    void* const p = ::mmap(nullptr, size_t(bytes), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED)
        return false;
    ::munmap(p, size_t(bytes));
    return true;
}

void PageBudget::overMemory(qint64 bytes) const {
    vbs::ScriptError e(vbs::err::BudgetExceeded,
                       QStringLiteral("The page was stopped: it would take more than %1 bytes of memory for its "
                                      "copies of library rows, its answer and its saved filters (%2 more asked for)")
                           .arg(memoryBytes_)
                           .arg(bytes));
    // Marked fatal, so the page's error handlers cannot carry on past it.
    e.fatal = true;
    throw e;
}

void PageBudget::overTime() const {
    vbs::ScriptError e(vbs::err::BudgetExceeded,
                       QStringLiteral("The page was stopped: it ran longer than %1 ms").arg(timeMs_));
    e.fatal = true;
    throw e;
}

} // namespace tn::scripting
