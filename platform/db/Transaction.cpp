/*
 * Ends a SQLite transaction by running COMMIT or ROLLBACK text, turning a failure into an Error
 * with SQLite's extended code and message. A Transaction counts as live while db_ is set. Once the
 * shared link reports the connection closed, neither method touches the handle.
 */
#include "platform/db/Transaction.h"

#include <sqlite3.h>

#include <utility>

namespace tn::db {

namespace {
Error execText(sqlite3* db, const char* sql) {
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK)
        return {};
    return Error(sqlite3_extended_errcode(db), QString::fromUtf8(sqlite3_errmsg(db)));
}
} // namespace

Transaction::~Transaction() {
    (void)rollback();
}

Transaction::Transaction(Transaction&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), link_(std::move(other.link_)) {}

Transaction& Transaction::operator=(Transaction&& other) noexcept {
    if (this != &other) {
        (void)rollback();
        db_ = std::exchange(other.db_, nullptr);
        link_ = std::move(other.link_);
    }
    return *this;
}

Error Transaction::commit() {
    if (db_ == nullptr)
        return Error(SQLITE_MISUSE, QStringLiteral("no transaction"));
    if (!connectionOpen()) {
        db_ = nullptr;
        return Error(SQLITE_MISUSE, QStringLiteral("database closed before commit"));
    }
    Error e = execText(db_, "COMMIT");
    // A failed COMMIT, such as a busy one, leaves autocommit off, so the transaction stays active
    // for a retry or for the destructor's rollback. db_ is dropped only when SQLite has ended the
    // transaction anyway.
    if (e.ok() || sqlite3_get_autocommit(db_) != 0)
        db_ = nullptr;
    return e;
}

Error Transaction::rollback() {
    if (db_ == nullptr)
        return {};
    // db_ is cleared before anything can fail, so even a failed ROLLBACK leaves the transaction
    // inactive and the destructor never tries a second time.
    sqlite3* db = std::exchange(db_, nullptr);
    if (!connectionOpen())
        return {};
    // SQLite may have rolled back already (after a full disk or an I/O error).
    if (sqlite3_get_autocommit(db) != 0)
        return {};
    return execText(db, "ROLLBACK");
}

} // namespace tn::db
