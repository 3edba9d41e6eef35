#pragma once
// What a connection shares with its statements and transactions, which outlive neither its close nor its owner's
// wish to stop.
#include <atomic>

namespace tn::db::detail {

struct Link {
    bool open = true;
    // Set by the connection's owner: once it reads true, every statement of the connection stops.
    const std::atomic<bool>* stop = nullptr;
};

} // namespace tn::db::detail
