/*
 * Routes all of SQLite's allocations through wrappers around its own allocator. While a MeterScope
 * has put a meter in place on the current thread, the wrappers add and subtract real block sizes
 * in that meter and refuse requests past its limit. Threads without a meter allocate unmetered.
 */
#include "platform/db/MemoryMeter.h"

#include <sqlite3.h>

#include <mutex>

namespace tn::db::detail {

namespace {

// SQLite's own allocator, read once at install time; every wrapper forwards to it.
sqlite3_mem_methods systemMethods;
// Thread-local, so a meter counts only what SQLite allocates on the thread that set it.
thread_local MemoryMeter* current = nullptr;

// A request past the limit is refused; a block that grows is counted with its old size, which lives on until
// the new one holds its bytes.
bool refuse(MemoryMeter* m, qint64 more) {
    // For example, with limit 1000 and used 900, a request for 100 passes but one for 101 is
    // refused and marks the meter as over.
    if (m->used + more <= m->limit)
        return false;
    m->over = true;
    return true;
}

void* meteredMalloc(int n) {
    MemoryMeter* m = current;
    if (m && refuse(m, n))
        return nullptr;
    void* p = systemMethods.xMalloc(n);
    // Counts the block's real size from xSize, which may exceed n, so later frees subtract exactly
    // what was added.
    if (m && p)
        m->used += systemMethods.xSize(p);
    return p;
}

void meteredFree(void* p) {
    if (MemoryMeter* m = current; m && p)
        m->used -= systemMethods.xSize(p);
    systemMethods.xFree(p);
}

void* meteredRealloc(void* p, int n) {
    MemoryMeter* m = current;
    if (!m)
        return systemMethods.xRealloc(p, n);
    const qint64 old = p ? systemMethods.xSize(p) : 0;
    // Shrinking or keeping the size is never refused; only growth is checked.
    if (n > old && refuse(m, n))
        return nullptr;
    void* q = systemMethods.xRealloc(p, n);
    if (q)
        m->used += systemMethods.xSize(q) - old;
    return q;
}

int size(void* p) {
    return systemMethods.xSize(p);
}

int roundup(int n) {
    return systemMethods.xRoundup(n);
}

int init(void* data) {
    return systemMethods.xInit(data);
}

void shutdown(void* data) {
    systemMethods.xShutdown(data);
}

} // namespace

bool installMemoryMeter() {
    static bool installed = false;
    static std::once_flag once;
    // sqlite3_config works only before SQLite is initialised, so a failure here leaves installed
    // false and the wrappers unused.
    std::call_once(once, [] {
        if (sqlite3_config(SQLITE_CONFIG_GETMALLOC, &systemMethods) != SQLITE_OK)
            return;
        static const sqlite3_mem_methods metered = {meteredMalloc, meteredFree, meteredRealloc, size, roundup,
                                                    init,          shutdown,    nullptr};
        installed = sqlite3_config(SQLITE_CONFIG_MALLOC, &metered) == SQLITE_OK;
    });
    return installed;
}

MeterScope::MeterScope(MemoryMeter* meter) : previous_(current) {
    current = meter;
}

MeterScope::~MeterScope() {
    current = previous_;
}

} // namespace tn::db::detail
