#pragma once
// What runs pages learns here that a page is about to run a saved filter statement, which may take its whole
// time budget: the server's page pool keeps such pages to a share of its threads, and may turn the page away
// (false): the statement does not run. Set before pages run.
#include <atomic>

namespace tn::scripting {

using SavedStatementHook = bool (*)();
inline std::atomic<SavedStatementHook> beforeSavedStatement{nullptr};

inline bool savedStatementStarts() {
    const SavedStatementHook hook = beforeSavedStatement.load();
    return !hook || hook();
}

} // namespace tn::scripting
