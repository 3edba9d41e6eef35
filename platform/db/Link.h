#pragma once
// What a connection shares with its statements and transactions, which outlive neither its close nor its owner's
// wish to stop.
#include <atomic>

namespace tn::db::detail {

struct Link {
    bool open = true;
    // Set by the connection's owner: once it reads true, every statement of the connection stops.
    const std::atomic<bool>* stop = nullptr;
    // Runs of bounded statements under way: while there is one, the connection keeps its temporary storage in
    // memory, where their meters count it; other statements' sorts and tables may use files again after.
    int boundedRuns = 0;
};

} // namespace tn::db::detail
