#pragma once
// Small RAII wrappers over the SQLite C API for the hive files; private to the registry store.
#include <QByteArray>
#include <QString>

#include <sqlite3.h>

#include <map>
#include <string>

namespace tn::reg::sql {

// Thrown by the wrappers; the store turns it into Status::Failed.
struct Error {
    int code = SQLITE_ERROR;
};

class Statement {
public:
    Statement() = default;
    explicit Statement(sqlite3_stmt* s) : stmt_(s) {}
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(Statement&& o) noexcept : stmt_(o.stmt_) { o.stmt_ = nullptr; }
    Statement& operator=(Statement&& o) noexcept {
        if (this != &o) {
            sqlite3_finalize(stmt_);
            stmt_ = o.stmt_;
            o.stmt_ = nullptr;
        }
        return *this;
    }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    sqlite3_stmt* get() const { return stmt_; }

private:
    sqlite3_stmt* stmt_ = nullptr;
};

// A prepared statement borrowed from the connection's cache for one use: reset and unbound when it goes.
class Query {
public:
    explicit Query(sqlite3_stmt* s) : s_(s) {}
    ~Query() {
        sqlite3_reset(s_);
        sqlite3_clear_bindings(s_);
    }
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;

    Query& bind(int i, qint64 v);
    Query& bind(int i, const QString& text);
    Query& bindText(int i, const QByteArray& utf8);
    Query& bindBlob(int i, const QByteArray& bytes);
    // True while a row is there; throws on errors.
    bool step();
    void run() { step(); }
    qint64 integer(int col) const { return sqlite3_column_int64(s_, col); }
    QString text(int col) const;
    QByteArray bytes(int col) const;

private:
    sqlite3_stmt* s_;
};

class Connection {
public:
    Connection() = default;
    ~Connection();
    Connection(Connection&& o) noexcept;
    Connection& operator=(Connection&& o) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Opens (and with `create`, creates) the file; throws Error.
    static Connection open(const QString& path, bool create, int busyTimeoutMs);

    bool isOpen() const { return db_ != nullptr; }
    void exec(const char* sqlText);
    // A statement prepared once per connection and kept.
    Query query(const char* sqlText);

private:
    sqlite3* db_ = nullptr;
    std::map<const char*, Statement> cache_;
};

// One transaction: rolled back unless commit() ran.
class Transaction {
public:
    Transaction(Connection& c, bool write);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void commit();

private:
    Connection& c_;
    bool open_ = false;
};

} // namespace tn::reg::sql
