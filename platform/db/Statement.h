#pragma once
// One prepared SQL statement: bound parameters in, rows out by column index or name.
#include "platform/db/Error.h"
#include "platform/db/Link.h"

#include <QAnyStringView>
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QVariant>

#include <concepts>
#include <cstddef>
#include <memory>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace tn::db {

// Bounds on one run of a statement (a saved filter, or a statement a page runs), from its first step to its end
// or reset: the time SQLite spends on it, the work it does (SQLite virtual-machine instructions) and the memory
// SQLite holds for it at once (values, aggregates, sorting, cached pages, temporary tables: whatever it takes
// while the run steps; the connection keeps its temporary storage in memory while the run is under way, so
// none of it escapes to a file).
// A run that passes one ends with an error saying which. The time is looked at between instructions, so no
// single value may grow past `valueBytes` either (one function call making a huge text or blob would otherwise
// run on unchecked): such a run ends with SQLITE_TOOBIG. A `valueBytes` of 0 keeps the connection's own limit,
// for statements of the program's own, which call no such function.
struct RunLimits {
    int timeMs = 10000;
    qint64 work = 5'000'000'000;
    int valueBytes = 1 << 20;
    qint64 memoryBytes = 32 << 20;
};

namespace detail {
struct MemoryMeter;
} // namespace detail

class Statement {
public:
    Statement();
    ~Statement();
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool isValid() const { return stmt_ != nullptr; }

    // Parameters are numbered from 1 ("?" or "?N" in the text). A failed bind is kept and returned by the
    // next next() or exec(). Text binds as UTF-8 (a null QString as ""), a QByteArray as a blob, a QDateTime
    // as "yyyy-MM-dd HH:mm:ss" local time (NULL when invalid).
    Statement& bind(int index, std::nullptr_t);
    Statement& bind(int index, bool value);
    Statement& bind(int index, double value);
    Statement& bind(int index, const QString& value);
    Statement& bind(int index, const char* utf8);
    Statement& bind(int index, const QByteArray& blob);
    // Binds bytes as TEXT exactly as they are (UTF-8 expected, not checked; NULs included).
    Statement& bindText(int index, const QByteArray& utf8);
    Statement& bind(int index, const QDateTime& value);
    // Null, bool, whole numbers, reals, date-times, byte arrays; anything else as its text.
    Statement& bind(int index, const QVariant& value);
    template <std::integral T>
    requires(!std::same_as<T, bool>) Statement& bind(int index, T value) {
        return bindInt64(index, static_cast<qint64>(value));
    }
    // A named parameter (":name" in the text, given with its colon), with any value the above take. A name the
    // statement does not hold fails as a missing number does.
    template <class T> Statement& bind(const char* name, const T& value) {
        return bind(parameterIndex(name), value);
    }

    // Runs one step: true when a row is ready; false at the end or on an error (then see error()).
    bool next();
    // Runs the statement to its end, skipping rows, then resets it keeping its bindings.
    Error exec();
    // Makes the statement ready to run again and clears its bindings and its error.
    void reset();
    // The error of the last step or bind; empty after a clean end.
    const Error& error() const { return error_; }
    // Why the last step was stopped, if it was: a bound of RunLimits, or the connection's stop flag.
    enum class Stop { None, Time, Work, Memory, Asked };
    Stop stopped() const { return stopped_; }
    // What SQLite holds for the current run of a bounded statement (its values, aggregates, sorting...); 0 for
    // others.
    qint64 memoryUsed() const;

    int columnCount() const;
    QString columnName(int column) const;
    // Index of the result column of that name, without regard to case; -1 when there is none.
    int columnIndex(QAnyStringView name) const;

    // Values of the current row. An unknown column reads as NULL: 0, "", an invalid date.
    bool isNull(int column) const;
    qint64 int64(int column) const;
    int integer(int column) const { return static_cast<int>(int64(column)); }
    double real(int column) const;
    QString text(int column) const;
    QByteArray blob(int column) const;
    // The column's text as SQLite holds it (UTF-8, or whatever bytes were stored), without a copy; valid
    // until the next step, reset or read of the same column in another form. Empty for NULL or no column.
    QByteArrayView textBytes(int column) const;
    // Reads "yyyy-MM-dd HH:mm:ss" or "yyyy-MM-dd" text as local time; invalid for anything else.
    QDateTime dateTime(int column) const;
    // INTEGER as qint64, REAL as double, TEXT as QString, BLOB as QByteArray, NULL as a null QVariant.
    QVariant value(int column) const;

    bool isNull(QAnyStringView name) const { return isNull(columnIndex(name)); }
    qint64 int64(QAnyStringView name) const { return int64(columnIndex(name)); }
    int integer(QAnyStringView name) const { return integer(columnIndex(name)); }
    double real(QAnyStringView name) const { return real(columnIndex(name)); }
    QString text(QAnyStringView name) const { return text(columnIndex(name)); }
    QByteArray blob(QAnyStringView name) const { return blob(columnIndex(name)); }
    QDateTime dateTime(QAnyStringView name) const { return dateTime(columnIndex(name)); }
    QVariant value(QAnyStringView name) const { return value(columnIndex(name)); }

private:
    friend class Database;
    Statement(sqlite3* db, sqlite3_stmt* stmt, std::shared_ptr<detail::Link> link);
    void setLimits(const RunLimits& limits);
    // A run starts from nothing used: after a reset or a run to the end.
    void startRun();
    // A bounded run keeps the connection's temporary storage in memory from its first step to its end.
    int beginBoundedRun();
    void endBoundedRun();
    int step();
    static int progress(void* self);
    // False once the connection is closed: the statement can then only be finalized.
    bool connectionOpen() const { return link_ && link_->open; }
    Statement& bindInt64(int index, qint64 value);
    Statement& bindBytes(int index, const QByteArray& bytes, bool asText);
    // Checks that the connection is open and the parameter exists, keeping the first failure.
    bool bindable(int index);
    // The number of a named parameter; 0, with the error kept, when there is none.
    int parameterIndex(const char* name);
    void check(int rc, int index);
    bool hasColumn(int column) const;

    sqlite3* db_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
    std::shared_ptr<detail::Link> link_;
    Error error_;
    // Bound texts and blobs stay alive here until they are rebound or cleared, so SQLite need not copy them.
    std::vector<QByteArray> held_;
    // Result column names as SQLite gives them (UTF-8), read once for lookups by name.
    mutable std::vector<QByteArray> names_;
    // The bounds of a stored statement and what its current run has used of them.
    bool limited_ = false;
    RunLimits limits_;
    qint64 usedNs_ = 0;
    qint64 stepStartNs_ = 0;
    qint64 workDone_ = 0;
    std::unique_ptr<detail::MemoryMeter> meter_;
    Stop stopped_ = Stop::None;
    bool inBoundedRun_ = false;
};

} // namespace tn::db
