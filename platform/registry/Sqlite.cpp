/*
 * Implements the thin SQLite wrappers. check() and Query::step() turn every result they do not
 * expect into a thrown Error carrying the code, which the store turns into a status. Connection
 * owns the handle and a cache of prepared statements keyed by the SQL text's pointer, not its
 * contents, so the same SQL at two addresses is prepared twice. query() lends a cached statement
 * to a Query, whose destructor resets it for the next use. Transaction begins on construction and
 * rolls back on destruction unless commit() ran.
 */
#include "Sqlite.h"

namespace tn::reg::sql {

namespace {

void check(int rc) {
    if (rc != SQLITE_OK)
        throw Error{rc};
}

} // namespace

// Parameter indices start at 1, as in SQLite; a bad index or a busy statement throws through
// check().
Query& Query::bind(int i, qint64 v) {
    check(sqlite3_bind_int64(s_, i, v));
    return *this;
}

Query& Query::bind(int i, const QString& text) {
    return bindText(i, text.toUtf8());
}

// SQLITE_TRANSIENT makes SQLite copy the bytes, so the temporary UTF-8 array made by bind(QString)
// may be gone before step() runs.
Query& Query::bindText(int i, const QByteArray& utf8) {
    check(sqlite3_bind_text(s_, i, utf8.constData(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT));
    return *this;
}

Query& Query::bindBlob(int i, const QByteArray& bytes) {
    // A zero-length blob still binds as a blob, not as NULL.
    check(sqlite3_bind_blob(s_, i, bytes.isEmpty() ? "" : bytes.constData(), static_cast<int>(bytes.size()),
                            SQLITE_TRANSIENT));
    return *this;
}

// Any code other than ROW or DONE throws, including SQLITE_BUSY once the busy time-out has run
// out.
bool Query::step() {
    const int rc = sqlite3_step(s_);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    throw Error{rc};
}

// The text is fetched before the byte count, so the count is for the UTF-8 form; a NULL column
// gives a null pointer with 0 bytes, hence an empty string.
QString Query::text(int col) const {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s_, col));
    return QString::fromUtf8(p, sqlite3_column_bytes(s_, col));
}

// SQLite returns a null pointer both for NULL and for a zero-length blob, so both become an empty
// array.
QByteArray Query::bytes(int col) const {
    const auto* p = static_cast<const char*>(sqlite3_column_blob(s_, col));
    const int n = sqlite3_column_bytes(s_, col);
    return p ? QByteArray(p, n) : QByteArray();
}

// The cached statements are finalized first; closing with statements still open would only defer
// the close.
Connection::~Connection() {
    cache_.clear();
    sqlite3_close_v2(db_);
}

// The source's handle is nulled, so its destructor closes nothing.
Connection::Connection(Connection&& o) noexcept : db_(o.db_), cache_(std::move(o.cache_)) {
    o.db_ = nullptr;
}

Connection& Connection::operator=(Connection&& o) noexcept {
    if (this != &o) {
        cache_.clear();
        sqlite3_close_v2(db_);
        db_ = o.db_;
        cache_ = std::move(o.cache_);
        o.db_ = nullptr;
    }
    return *this;
}

// Without `create` the file opens read-only and must already exist. If opening fails, SQLite may
// still hand back a handle; the throw destroys `c`, whose destructor closes it.
Connection Connection::open(const QString& path, bool create, int busyTimeoutMs) {
    Connection c;
    const int flags = (create ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE : SQLITE_OPEN_READONLY) |
                      SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_PRIVATECACHE;
    const int rc = sqlite3_open_v2(path.toUtf8().constData(), &c.db_, flags, nullptr);
    if (rc != SQLITE_OK)
        throw Error{rc};
    sqlite3_extended_result_codes(c.db_, 1);
    // Waits up to busyTimeoutMs for a lock held by another connection before reporting busy.
    sqlite3_busy_timeout(c.db_, busyTimeoutMs);
    return c;
}

// The error message is freed unread; only the code travels in Error.
void Connection::exec(const char* sqlText) {
    char* message = nullptr;
    const int rc = sqlite3_exec(db_, sqlText, nullptr, nullptr, &message);
    sqlite3_free(message);
    check(rc);
}

Query Connection::query(const char* sqlText) {
    auto it = cache_.find(sqlText);
    if (it == cache_.end()) {
        sqlite3_stmt* s = nullptr;
        check(sqlite3_prepare_v3(db_, sqlText, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr));
        it = cache_.emplace(sqlText, Statement(s)).first;
    }
    return Query(it->second.get());
}

// open_ is set only after BEGIN succeeded, so a failed BEGIN leaves nothing to roll back.
Transaction::Transaction(Connection& c, bool write) : c_(c) {
    // A writer takes the write lock up front, so two writers never deadlock upgrading from a read.
    c_.exec(write ? "BEGIN IMMEDIATE" : "BEGIN");
    open_ = true;
}

// A failing ROLLBACK is swallowed, since a destructor must not throw.
Transaction::~Transaction() {
    if (open_) {
        try {
            c_.exec("ROLLBACK");
        } catch (const Error&) {
        }
    }
}

// open_ is cleared only after COMMIT succeeds, so a failed commit still rolls back in the
// destructor.
void Transaction::commit() {
    c_.exec("COMMIT");
    open_ = false;
}

} // namespace tn::reg::sql
