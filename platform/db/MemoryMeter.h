#pragma once
// SQLite's memory as one thread's stored statement uses it: SQLite allocates through us, and while a meter is
// in place on a thread, what SQLite takes there counts against it; past its limit SQLite gets no more (and ends
// the statement with SQLITE_NOMEM). Private to the database layer.
#include <QtGlobal>

namespace tn::db::detail {

struct MemoryMeter {
    qint64 limit = 0;
    qint64 used = 0;   // bytes taken since the meter started, less those given back meanwhile
    bool over = false; // an allocation was refused
};

// Puts SQLite's allocations under the meters; before SQLite's first use. False when SQLite was set up before
// (the meters then count nothing).
bool installMemoryMeter();

// In place on this thread for its lifetime; meters do not nest.
class MeterScope {
public:
    explicit MeterScope(MemoryMeter* meter);
    ~MeterScope();
    MeterScope(const MeterScope&) = delete;
    MeterScope& operator=(const MeterScope&) = delete;

private:
    MemoryMeter* previous_;
};

} // namespace tn::db::detail
