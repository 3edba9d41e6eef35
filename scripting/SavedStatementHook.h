#pragma once
// What runs pages learns here that a page is about to run a saved filter statement, which may take its whole
// time budget: the server's page pool keeps such pages to a share of its threads. Set before pages run.
#include <atomic>

namespace tn::scripting {

using SavedStatementHook = void (*)();
inline std::atomic<SavedStatementHook> beforeSavedStatement{nullptr};

inline void savedStatementStarts() {
    if (const SavedStatementHook hook = beforeSavedStatement.load())
        hook();
}

} // namespace tn::scripting
