#pragma once
// A page learns here that it is about to run a saved filter statement, which may take its whole time budget:
// whatever runs pages keeps such pages to a share of its threads. The gate is the running page's own, given to
// its Data (Data::setSavedStatementGate). A gate that says no has no place for the page: the statement does
// not run, and the page ends at once, with an error no script can catch (its visitor is told to come back).
#include "vbscript/Errors.h"

#include <QString>

#include <functional>

namespace tn::scripting {

using SavedStatementGate = std::function<bool()>;

inline void enterSavedStatement(const SavedStatementGate& gate) {
    if (!gate || gate())
        return;
    vbs::ScriptError e(vbs::err::BudgetExceeded, QStringLiteral("The page waits for a place for saved filters"));
    e.fatal = true;
    throw e;
}

} // namespace tn::scripting
