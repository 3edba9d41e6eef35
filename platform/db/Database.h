#pragma once
// One connection to an SQLite database file, for one thread at a time. Opening never creates a file unless
// asked to; every connection runs in WAL mode and waits for another connection's lock (5 seconds unless the
// opener chooses otherwise) before reporting busy.
#include "platform/db/Error.h"
#include "platform/db/Result.h"
#include "platform/db/Statement.h"
#include "platform/db/Transaction.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>

struct sqlite3;

namespace tn::db {

// How long a statement waits for another connection's lock before it reports busy, unless the connection
// was opened with another time-out.
inline constexpr int busyTimeoutMs = 5000;

class Database {
public:
    // ReadWriteCreate makes an empty database when nothing is at the path (its folder must exist): for files
    // a program owns and builds itself, such as its settings, never for the library.
    // ReadOnlyUnshared reads a file that nobody can be writing because its folder or disk cannot take the
    // write-ahead files (a read-only folder, a full disk): no locks and no shared memory are used, so it only
    // suits a file whose write-ahead log is absent or empty.
    enum class Mode { ReadWrite, ReadOnly, ReadWriteCreate, ReadOnlyUnshared };

    // Opens an existing database file. A missing path, an empty file or a file that is no database fails,
    // and nothing is created or changed on the way (except as ReadWriteCreate allows). `busyTimeoutMs` is how
    // long each statement of this connection waits for another connection's lock.
    static Result<Database> open(const QString& path, Mode mode = Mode::ReadWrite,
                                 int busyTimeoutMs = db::busyTimeoutMs);
    // Creates a new, empty database file; fails when anything exists at the path. For tools that build files.
    static Result<Database> create(const QString& path);
    // A private, empty database in memory, gone when the connection closes.
    static Result<Database> openInMemory();

    Database() = default;
    ~Database();
    Database(Database&& other) noexcept;
    Database& operator=(Database&& other) noexcept;
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    bool isOpen() const { return db_ != nullptr; }
    // Whether the connection can only read (opened so, or SQLite could not open the file for writing).
    bool isReadOnly() const;
    // Closes the connection, rolling back an open transaction; statements and transactions left over from it
    // then report the closed connection.
    void close();
    // The absolute path of the open file.
    const QString& path() const { return path_; }
    // While `stop` is set (not null) and reads true, every statement of this connection ends at its next step,
    // or within a thousand SQLite instructions of a step under way, with SQLITE_INTERRUPT: the work is no
    // longer wanted (the page's client has gone, the server stops). For the thread that uses the connection.
    void setStopFlag(const std::atomic<bool>* stop);

    Result<Statement> prepare(const QString& sql);
    // A statement of the program's own whose every run is bounded by `limits` (see RunLimits), as a page's are.
    Result<Statement> prepare(const QString& sql, const RunLimits& limits);
    // For statements kept in the database (saved filters): exactly one statement that only reads and returns
    // rows (SELECT or WITH ... SELECT, which may name tables of its own) and calls no function made to build
    // large values (randomblob, zeroblob, printf, format); anything else, and a text holding a NUL (SQLite
    // would run only the part before it), is refused before it runs. Each run is bounded by `limits` (see
    // RunLimits).
    Result<Statement> prepareSelect(const QString& sql);
    Result<Statement> prepareSelect(const QString& sql, const RunLimits& limits);
    // The tables a statement prepared by prepareSelect may read (names without regard to case); it may then
    // do nothing but select and call functions. Empty (the default): any table.
    void setStoredSelectTables(const QStringList& tables);

    // Prepares `sql` and binds the arguments to parameters 1, 2, ...
    template <class... Args> Result<Statement> query(const QString& sql, const Args&... args) {
        Result<Statement> st = prepare(sql);
        if (st.ok()) {
            int index = 1;
            (st->bind(index++, args), ...);
        }
        return st;
    }
    // The same, bounded by `limits`.
    template <class... Args>
    Result<Statement> query(const RunLimits& limits, const QString& sql, const Args&... args) {
        Result<Statement> st = prepare(sql, limits);
        if (st.ok()) {
            int index = 1;
            (st->bind(index++, args), ...);
        }
        return st;
    }
    // Runs one statement with arguments to its end.
    template <class... Args> Error run(const QString& sql, const Args&... args) {
        Result<Statement> st = query(sql, args...);
        if (!st.ok())
            return st.error();
        return st->exec();
    }
    // Runs a script of statements separated by ";" (no parameters), e.g. a schema.
    Error execScript(const QString& sql);

    Result<Transaction> begin(Transaction::Kind kind = Transaction::Kind::Immediate);

    // The row id of the last successful INSERT on this connection.
    qint64 lastInsertId() const;
    // Rows changed by the last INSERT, UPDATE or DELETE on this connection.
    qint64 changes() const;

    // Where the file's data stands: equal stamps mean no connection (this one included) changed it in between,
    // so results kept from the earlier one still hold. Invalid when it cannot be read.
    struct DataStamp {
        qint64 others = -1; // PRAGMA data_version: commits of other connections
        qint64 own = -1;    // rows this connection changed
        bool valid() const { return others >= 0; }
        bool operator==(const DataStamp&) const = default;
    };
    DataStamp dataStamp();

private:
    Database(sqlite3* db, QString path)
        : db_(db), path_(std::move(path)), link_(std::make_shared<detail::Link>()) {}
    // What the authorizer checks while a stored statement is prepared; held apart so it survives moves.
    struct StoredGuard {
        QStringList tables; // empty: any table
        QStringList stored; // every table and view the file holds, as the statement is prepared
        bool checking = false;
    };
    static int authorize(void* guard, int action, const char* arg1, const char* arg2, const char*, const char*);
    // How long the connection waits for another's lock, held apart so it survives moves.
    struct BusyWait {
        std::chrono::milliseconds timeout{0};
        std::chrono::steady_clock::time_point deadline;
        bool opening = true;
    };
    static int waitWhileBusy(void* wait, int count);
    StoredGuard& storedGuard();
    static Result<Database> connect(const QString& path, int flags, bool readOnly, int busyTimeoutMs,
                                    bool unshared = false);
    Error lastError() const;

    sqlite3* db_ = nullptr;
    QString path_;
    // Shared with this connection's statements and transactions, which must not touch it once it is closed.
    std::shared_ptr<detail::Link> link_;
    std::unique_ptr<StoredGuard> guard_;
    std::unique_ptr<BusyWait> busy_;
};

// Escapes "%", "_" and the escape character itself, for a LIKE pattern written with ESCAPE '\'.
QString escapeLike(const QString& text);

} // namespace tn::db
