#pragma once
// A transaction on one connection: rolled back when it ends without commit().
#include "platform/db/Error.h"
#include "platform/db/Link.h"

#include <memory>

struct sqlite3;

namespace tn::db {

class Transaction {
public:
    // Deferred takes its locks as statements need them (for consistent reads). Immediate takes the write lock
    // at once, waiting out the busy time-out, so a read-modify-write never fails half-way for a lock.
    enum class Kind { Deferred, Immediate };

    Transaction() = default;
    ~Transaction();
    Transaction(Transaction&& other) noexcept;
    Transaction& operator=(Transaction&& other) noexcept;
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    bool isActive() const { return db_ != nullptr; }
    // On failure the transaction stays active (and is rolled back when it ends).
    Error commit();
    Error rollback();

private:
    friend class Database;
    Transaction(sqlite3* db, std::shared_ptr<const detail::Link> link) : db_(db), link_(std::move(link)) {}
    // False once the connection is closed; closing rolled the transaction back already.
    bool connectionOpen() const { return link_ && link_->open; }

    sqlite3* db_ = nullptr;
    std::shared_ptr<const detail::Link> link_;
};

} // namespace tn::db
