/*
 * Sorts SQLite result codes into the kinds of failure callers act on and formats an error for
 * reports. Each test looks only at the primary code, so any extended variant falls into the same
 * kind as its base code.
 */
#include "platform/db/Error.h"

#include <sqlite3.h>

namespace tn::db {

namespace {
// The low eight bits of an extended result code are its primary code. For example,
// SQLITE_BUSY_SNAPSHOT (517) & 0xff gives 5, which is SQLITE_BUSY.
int primary(int code) {
    return code & 0xff;
}
} // namespace

QString Error::text() const {
    // A success has no text at all, not even the code.
    if (ok())
        return {};
    return message_ + QStringLiteral(" (code ") + QString::number(code_) + u')';
}

bool Error::isBusy() const {
    return primary(code_) == SQLITE_BUSY || primary(code_) == SQLITE_LOCKED;
}
bool Error::isHeld() const {
    return isBusy() || primary(code_) == SQLITE_PROTOCOL;
}
bool Error::isConstraint() const {
    return primary(code_) == SQLITE_CONSTRAINT;
}
bool Error::isCorrupt() const {
    return primary(code_) == SQLITE_CORRUPT || primary(code_) == SQLITE_NOTADB;
}
bool Error::isCantOpen() const {
    return primary(code_) == SQLITE_CANTOPEN;
}

} // namespace tn::db
