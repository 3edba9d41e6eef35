#include "platform/db/Database.h"

#include "platform/db/MemoryMeter.h"

#include <QFileInfo>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <utility>

namespace tn::db {

namespace {

Error handleError(sqlite3* db) {
    return Error(sqlite3_extended_errcode(db), QString::fromUtf8(sqlite3_errmsg(db)));
}

// Runs a statement that returns at most one row, to check that the file is a usable database.
Error probe(sqlite3* db, const char* sql) {
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
    if (rc == SQLITE_OK) {
        rc = sqlite3_step(st);
        if (rc == SQLITE_ROW || rc == SQLITE_DONE)
            rc = SQLITE_OK;
    }
    Error e = rc == SQLITE_OK ? Error() : handleError(db);
    sqlite3_finalize(st);
    return e;
}

} // namespace

// SQLite's own busy wait sleeps up to 100 ms at a time, so under load a waiting writer can lose the lock to
// busier ones again and again: short sleeps keep it in the race. Each wait ends by one deadline, however long
// the sleeps took: a statement's begins with its wait (count 0); while the connection opens, every probe and
// every wait between probes share the open's, so an open waits its time-out once however often the file turns
// out to be busy.
int Database::waitWhileBusy(void* data, int count) {
    auto* wait = static_cast<BusyWait*>(data);
    const auto now = std::chrono::steady_clock::now();
    if (count == 0 && !wait->opening)
        wait->deadline = now + wait->timeout;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(wait->deadline - now);
    if (left.count() <= 0)
        return 0;
    sqlite3_sleep(int(std::min<qint64>({qint64(count) + 1, 10, left.count()})));
    return 1;
}

namespace {

// A "file:" name for the path with every byte outside the plain set percent-escaped, so "?", "#" and "%" in
// folder names stay part of the path.
QByteArray fileUri(const QString& absolute) {
    return QByteArrayLiteral("file:") + absolute.toUtf8().toPercentEncoding("/");
}

bool onlySeparatorsLeft(const char* tail) {
    for (; *tail != '\0'; ++tail) {
        const char c = *tail;
        if (c != ';' && c != ' ' && c != '\t' && c != '\r' && c != '\n')
            return false;
    }
    return true;
}

} // namespace

int Database::authorize(void* data, int action, const char* arg1, const char* arg2, const char*, const char*) {
    const auto* guard = static_cast<const StoredGuard*>(data);
    if (!guard->checking)
        return SQLITE_OK;
    switch (action) {
    case SQLITE_SELECT:
    case SQLITE_RECURSIVE: // bounded like any other run: the time is looked at while it recurses
        return SQLITE_OK;
    case SQLITE_FUNCTION:
        // Functions whose purpose is a large value from a small text: no filter needs them, and the value
        // bound would only stop them once the memory is taken.
        for (const char* maker : {"randomblob", "zeroblob", "printf", "format"})
            if (arg2 != nullptr && qstricmp(arg2, maker) == 0)
                return SQLITE_DENY;
        return SQLITE_OK;
    case SQLITE_READ: {
        if (guard->tables.isEmpty())
            return SQLITE_OK;
        if (arg1 == nullptr)
            return SQLITE_DENY;
        const QString table = QString::fromUtf8(arg1);
        if (guard->tables.contains(table, Qt::CaseInsensitive))
            return SQLITE_OK;
        // A table the statement names itself (WITH) is read without a column when it is only counted; any
        // name the file holds, or SQLite's own, stays refused (also when the statement's table shadows it).
        const bool own = arg2 != nullptr && arg2[0] == '\0' && !guard->stored.contains(table, Qt::CaseInsensitive) &&
                         !table.startsWith(QLatin1String("sqlite_"), Qt::CaseInsensitive);
        return own ? SQLITE_OK : SQLITE_DENY;
    }
    default:
        return SQLITE_DENY;
    }
}

Result<Database> Database::open(const QString& path, Mode mode, int busyTimeoutMs) {
    switch (mode) {
    case Mode::ReadOnly:
        return connect(path, SQLITE_OPEN_READONLY, true, busyTimeoutMs);
    case Mode::ReadWriteCreate:
        return connect(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, false, busyTimeoutMs);
    case Mode::ReadOnlyUnshared:
        return connect(path, SQLITE_OPEN_READONLY, true, busyTimeoutMs, true);
    case Mode::ReadWrite:
        break;
    }
    return connect(path, SQLITE_OPEN_READWRITE, false, busyTimeoutMs);
}

Result<Database> Database::create(const QString& path) {
    if (!path.isEmpty()) {
        const QFileInfo fi(path);
        if (fi.exists() || fi.isSymLink())
            return Error(SQLITE_CANTOPEN, QStringLiteral("a file exists at ") + path);
    }
    return connect(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, false, busyTimeoutMs);
}

Result<Database> Database::openInMemory() {
    detail::installMemoryMeter();
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        Error e = db != nullptr ? handleError(db) : Error(rc, QString::fromUtf8(sqlite3_errstr(rc)));
        sqlite3_close_v2(db);
        return e;
    }
    sqlite3_extended_result_codes(db, 1);
    return Database(db, QStringLiteral(":memory:"));
}

Result<Database> Database::connect(const QString& path, int flags, bool readOnly, int busyTimeoutMs,
                                   bool unshared) {
    // An empty name would give a private temporary database; a relative "file:" name could be taken as a URI.
    if (path.isEmpty())
        return Error(SQLITE_CANTOPEN, QStringLiteral("no database path given"));
    const QString absolute = QFileInfo(path).absoluteFilePath();
    if (QFileInfo(absolute).isDir())
        return Error(SQLITE_CANTOPEN, QStringLiteral("a folder is no database: ") + absolute);
    if ((flags & SQLITE_OPEN_CREATE) == 0) {
        // SQLite takes an empty file for an empty database and would write a new one into it.
        const QFileInfo fi(absolute);
        if (fi.isFile() && fi.size() == 0 && QFileInfo(absolute + QStringLiteral("-wal")).size() <= 0)
            return Error(SQLITE_NOTADB, QStringLiteral("empty file is no database: ") + absolute);
    }
    detail::installMemoryMeter();
    sqlite3* db = nullptr;
    const QByteArray name = unshared ? fileUri(absolute) + "?immutable=1" : absolute.toUtf8();
    if (unshared)
        flags |= SQLITE_OPEN_URI;
    const int rc = sqlite3_open_v2(name.constData(), &db, flags | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        Error e = db != nullptr ? handleError(db) : Error(rc, QString::fromUtf8(sqlite3_errstr(rc)));
        sqlite3_close_v2(db);
        return Error(e.code(), e.message() + QStringLiteral(": ") + absolute);
    }
    sqlite3_extended_result_codes(db, 1);
    // WAL lets readers go on while one writer works; the mode sticks to the file once set. While another
    // program creates the file or switches it to WAL, SQLite reports busy here without calling the busy
    // handler, so the wait between probes is ours; SQLite's waits inside a probe and ours share one deadline.
    auto wait = std::make_unique<BusyWait>();
    wait->timeout = std::chrono::milliseconds(std::max(busyTimeoutMs, 0));
    wait->deadline = std::chrono::steady_clock::now() + wait->timeout;
    sqlite3_busy_handler(db, waitWhileBusy, wait.get());
    const char* const first = readOnly ? "SELECT count(*) FROM sqlite_master" : "PRAGMA journal_mode=WAL";
    Error e = probe(db, first);
    for (int count = 0; e.isBusy() && waitWhileBusy(wait.get(), count); ++count)
        e = probe(db, first);
    // From here on each statement waits the time-out of its own.
    wait->opening = false;
    if (e.isError()) {
        sqlite3_close_v2(db);
        return Error(e.code(), e.message() + QStringLiteral(": ") + absolute);
    }
    Database opened(db, absolute);
    opened.busy_ = std::move(wait);
    return opened;
}

Database::~Database() {
    close();
}

Database::Database(Database&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), path_(std::move(other.path_)), link_(std::move(other.link_)),
      guard_(std::move(other.guard_)), busy_(std::move(other.busy_)) {}

Database& Database::operator=(Database&& other) noexcept {
    if (this != &other) {
        close();
        db_ = std::exchange(other.db_, nullptr);
        path_ = std::move(other.path_);
        link_ = std::move(other.link_);
        guard_ = std::move(other.guard_);
        busy_ = std::move(other.busy_);
    }
    return *this;
}

void Database::close() {
    if (link_)
        link_->open = false;
    link_.reset();
    if (db_ != nullptr) {
        // Statements still alive keep the handle (and its locks) until they are finalized: stop them and end
        // any open transaction now, so the locks go with the connection.
        for (sqlite3_stmt* st = sqlite3_next_stmt(db_, nullptr); st != nullptr;
             st = sqlite3_next_stmt(db_, st))
            sqlite3_reset(st);
        if (sqlite3_get_autocommit(db_) == 0)
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        // Statements left over may outlive the wait's record: they wait no more.
        sqlite3_busy_handler(db_, nullptr, nullptr);
        sqlite3_close_v2(db_);
    }
    db_ = nullptr;
    guard_.reset();
    busy_.reset();
    path_.clear();
}

bool Database::isReadOnly() const {
    return db_ != nullptr && sqlite3_db_readonly(db_, "main") == 1;
}

Error Database::lastError() const {
    return handleError(db_);
}

Result<Statement> Database::prepare(const QString& sql) {
    if (db_ == nullptr)
        return Error(SQLITE_MISUSE, QStringLiteral("database not open"));
    const QByteArray text = sql.toUtf8();
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, text.constData(), static_cast<int>(text.size()), &st, nullptr) != SQLITE_OK)
        return lastError();
    if (st == nullptr)
        return Error(SQLITE_MISUSE, QStringLiteral("empty statement"));
    return Statement(db_, st, link_);
}

Result<Statement> Database::prepare(const QString& sql, const RunLimits& limits) {
    Result<Statement> st = prepare(sql);
    if (st.ok())
        st->setLimits(limits);
    return st;
}

Result<Statement> Database::prepareSelect(const QString& sql) {
    return prepareSelect(sql, RunLimits{});
}

Result<Statement> Database::prepareSelect(const QString& sql, const RunLimits& limits) {
    if (db_ == nullptr)
        return Error(SQLITE_MISUSE, QStringLiteral("database not open"));
    // The first word decides; the checks after preparing make sure nothing else hides behind it.
    const QString trimmed = sql.trimmed();
    qsizetype wordEnd = 0;
    while (wordEnd < trimmed.size() && trimmed.at(wordEnd).isLetter())
        ++wordEnd;
    const QString head = trimmed.left(wordEnd);
    if (head.compare(QStringLiteral("select"), Qt::CaseInsensitive) != 0 &&
        head.compare(QStringLiteral("with"), Qt::CaseInsensitive) != 0)
        return Error(SQLITE_AUTH, QStringLiteral("not a SELECT statement"));
    if (sql.contains(QChar(u'\0')))
        return Error(SQLITE_AUTH, QStringLiteral("malformed statement: it holds a NUL character"));
    const QByteArray text = sql.toUtf8();
    sqlite3_stmt* st = nullptr;
    const char* tail = nullptr;
    StoredGuard& guard = storedGuard();
    guard.stored.clear();
    if (!guard.tables.isEmpty()) {
        // Temporary tables only where the connection has made its temporary database: reading its schema would
        // make one, and a bounded run inside a transaction could then no longer keep its temporary storage in
        // memory (SQLite refuses that change while a temporary database is in a transaction).
        const bool temporary = sqlite3_db_filename(db_, "temp") != nullptr;
        auto names = prepare(temporary ? QStringLiteral("SELECT name FROM sqlite_schema UNION ALL "
                                                        "SELECT name FROM sqlite_temp_schema")
                                       : QStringLiteral("SELECT name FROM sqlite_schema"));
        if (!names.ok())
            return names.error();
        while (names->next())
            guard.stored << names->text(0);
        if (names->error().isError())
            return names->error();
    }
    guard.checking = true;
    const int rc = sqlite3_prepare_v2(db_, text.constData(), static_cast<int>(text.size()) + 1, &st, &tail);
    guard.checking = false;
    if (rc != SQLITE_OK)
        return lastError();
    Statement statement(db_, st, link_);
    if (st == nullptr)
        return Error(SQLITE_MISUSE, QStringLiteral("empty statement"));
    if (tail != nullptr && !onlySeparatorsLeft(tail))
        return Error(SQLITE_AUTH, QStringLiteral("more than one statement"));
    if (sqlite3_stmt_readonly(st) == 0 || sqlite3_column_count(st) == 0)
        return Error(SQLITE_AUTH, QStringLiteral("not a read-only SELECT statement"));
    statement.setLimits(limits);
    return statement;
}

void Database::setStopFlag(const std::atomic<bool>* stop) {
    if (link_)
        link_->stop = stop;
}

Database::StoredGuard& Database::storedGuard() {
    if (!guard_) {
        guard_ = std::make_unique<StoredGuard>();
        // Set once: changing a connection's authorizer makes every prepared statement compile again.
        sqlite3_set_authorizer(db_, authorize, guard_.get());
    }
    return *guard_;
}

void Database::setStoredSelectTables(const QStringList& tables) {
    if (db_ == nullptr)
        return;
    storedGuard().tables = tables;
}

Error Database::execScript(const QString& sql) {
    if (db_ == nullptr)
        return Error(SQLITE_MISUSE, QStringLiteral("database not open"));
    const QByteArray text = sql.toUtf8();
    if (sqlite3_exec(db_, text.constData(), nullptr, nullptr, nullptr) != SQLITE_OK)
        return lastError();
    return {};
}

Result<Transaction> Database::begin(Transaction::Kind kind) {
    if (db_ == nullptr)
        return Error(SQLITE_MISUSE, QStringLiteral("database not open"));
    const char* sql = kind == Transaction::Kind::Immediate ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED";
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        return lastError();
    return Transaction(db_, link_);
}

qint64 Database::lastInsertId() const {
    return db_ == nullptr ? 0 : sqlite3_last_insert_rowid(db_);
}

qint64 Database::changes() const {
    return db_ == nullptr ? 0 : sqlite3_changes64(db_);
}

Database::DataStamp Database::dataStamp() {
    DataStamp stamp;
    if (db_ == nullptr)
        return stamp;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, "PRAGMA data_version", -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW) {
        stamp.others = sqlite3_column_int64(st, 0);
        stamp.own = sqlite3_total_changes64(db_);
    }
    sqlite3_finalize(st);
    return stamp;
}

QString escapeLike(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c == u'\\' || c == u'%' || c == u'_')
            out += u'\\';
        out += c;
    }
    return out;
}

} // namespace tn::db
