#include "platform/registry/Registry.h"

#include "platform/registry/Testing.h"

#include "platform/db/Database.h"
#include "platform/places/Places.h"

#include <QDir>
#include <QFile>
#include <QtEndian>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <optional>

namespace tn::reg {

namespace {

// Long enough for four programs writing at once, short enough that a stuck peer shows as a failure.
constexpr int busyTimeoutMs = 10000;
constexpr int schemaVersion = 1;
// The root of every hive; its subkeys have it as parent.
constexpr qint64 rootId = 0;

std::atomic<bool> forcedReadOnly{false};

// Any failure of the database below; the store turns it into Status::Failed and keeps the text.
struct Failure {
    QString text;
};

thread_local QString lastFailure;

void check(const db::Error& e) {
    if (e.isError())
        throw Failure{e.text()};
}

// A statement borrowed from the connection's cache for one use: reset and unbound when the borrower is done.
class Query {
public:
    explicit Query(db::Statement& s) : s_(s) {}
    ~Query() { s_.reset(); }
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;

    template <typename T> Query& bind(int i, const T& v) {
        s_.bind(i, v);
        return *this;
    }
    Query& bindText(int i, const QByteArray& utf8) {
        s_.bindText(i, utf8);
        return *this;
    }
    // True while a row is there; throws on errors (including a failed bind).
    bool step() {
        if (s_.next())
            return true;
        check(s_.error());
        return false;
    }
    void run() { step(); }
    qint64 integer(int col) const { return s_.int64(col); }
    QString text(int col) const { return s_.text(col); }
    // Text and blob values alike, byte for byte.
    QByteArray bytes(int col) const { return s_.blob(col); }

private:
    db::Statement& s_;
};

// A hive's connection with the statements it has prepared, each kept for the connection's life.
class Connection {
public:
    explicit Connection(db::Database d) : db_(std::move(d)) {}

    void exec(const char* sqlText) { check(db_.execScript(QString::fromLatin1(sqlText))); }
    Query query(const char* sqlText) {
        auto it = cache_.find(sqlText);
        if (it == cache_.end()) {
            db::Result<db::Statement> st = db_.prepare(QString::fromLatin1(sqlText));
            check(st.error());
            it = cache_.emplace(sqlText, std::move(st).value()).first;
        }
        return Query(it->second);
    }
    // One transaction: a writer takes the write lock up front, so two writers never deadlock upgrading from a
    // read. Rolled back unless committed.
    db::Transaction begin(bool write) {
        db::Result<db::Transaction> t =
            db_.begin(write ? db::Transaction::Kind::Immediate : db::Transaction::Kind::Deferred);
        check(t.error());
        return std::move(t).value();
    }

    // The open WriteBatch transaction of this thread, if any, and how many batches share it.
    std::optional<db::Transaction> batch;
    int batchDepth = 0;

private:
    db::Database db_;
    // Declared after the database, so the statements go first.
    std::map<const char*, db::Statement> cache_;
};

const char* const schemaSql = R"sql(
CREATE TABLE IF NOT EXISTS keys(
  id     INTEGER PRIMARY KEY,
  parent INTEGER NOT NULL,
  name   TEXT NOT NULL,
  fold   TEXT NOT NULL,
  class  TEXT NOT NULL DEFAULT '',
  UNIQUE(parent, fold));
CREATE TABLE IF NOT EXISTS vals(
  key  INTEGER NOT NULL,
  name TEXT NOT NULL,
  fold TEXT NOT NULL,
  type INTEGER NOT NULL,
  data BLOB NOT NULL,
  PRIMARY KEY(key, fold)) WITHOUT ROWID;
)sql";

QString fileName(Hive hive) {
    switch (hive) {
    case Hive::CurrentUser:
        return QStringLiteral("registry-current-user.db");
    case Hive::LocalMachine:
        return QStringLiteral("registry-local-machine.db");
    case Hive::Users:
        return QStringLiteral("registry-users.db");
    case Hive::ClassesRoot:
        return QStringLiteral("registry-classes-root.db");
    }
    return {};
}

QString fold(const QString& name) {
    return name.toCaseFolded();
}

bool isStringType(ValueType t) {
    return t == ValueType::String || t == ValueType::ExpandString || t == ValueType::MultiString;
}

// Splits a key path into its levels; nullopt when a level is too long to be a key name.
std::optional<QStringList> levels(const QString& path) {
    QStringList parts = path.split(u'\\', Qt::SkipEmptyParts);
    for (const QString& p : parts)
        if (p.size() > maxKeyNameLength)
            return std::nullopt;
    return parts;
}

// Connections are kept per thread and per hive file. A hive file replaced under the same name (a new test
// home reusing a path) gets a fresh connection.
struct Cached {
    std::optional<Connection> conn;
    dev_t dev = 0;
    ino_t ino = 0;
    bool readOnly = false; // a write needs a new connection
    bool ready = false;    // the tables are there
};

thread_local std::map<QString, Cached> connections;
// What a reader sees of a hive with no file yet, or of one whose first writer has not laid out its tables.
thread_local std::optional<Connection> emptyHive;

bool hasSchema(Connection& c) {
    // The query is reset on leaving: a read left open would keep a later write transaction from waiting.
    auto q = c.query("PRAGMA user_version");
    q.step();
    return q.integer(0) >= schemaVersion;
}

// Lays out the tables unless another program has; the check is repeated under the write lock.
void initialise(Connection& c) {
    if (hasSchema(c))
        return;
    db::Transaction t = c.begin(true);
    if (!hasSchema(c)) {
        c.exec(schemaSql);
        c.exec("PRAGMA user_version=1");
    }
    check(t.commit());
}

Connection& empty() {
    if (!emptyHive) {
        db::Result<db::Database> opened = db::Database::openInMemory();
        check(opened.error());
        emptyHive.emplace(std::move(opened).value());
        initialise(*emptyHive);
    }
    return *emptyHive;
}

bool statFile(const QByteArray& path, struct stat* st) {
    return ::stat(path.constData(), st) == 0;
}

// A write-ahead log with pages that a reader without shared memory would miss.
bool walHasPages(const QByteArray& path) {
    struct stat st {};
    return statFile(path + "-wal", &st) && st.st_size > 0;
}

// A reader's connection: writable when it can be (so the same connection serves this thread's writes),
// read-only when the file cannot be written, and without shared memory when the folder cannot even take the
// write-ahead files (a read-only folder, a full disk). The first failure is the one reported.
db::Result<db::Database> openForReading(const QString& path, const QByteArray& local, bool forced) {
    db::Result<db::Database> opened =
        db::Database::open(path, forced ? db::Database::Mode::ReadOnly : db::Database::Mode::ReadWrite,
                           busyTimeoutMs);
    if (opened.ok() || opened.error().isBusy())
        return opened;
    if (!forced) {
        db::Result<db::Database> readOnly =
            db::Database::open(path, db::Database::Mode::ReadOnly, busyTimeoutMs);
        if (readOnly.ok() || readOnly.error().isBusy())
            return readOnly;
    }
    if (walHasPages(local))
        return opened;
    db::Result<db::Database> unshared =
        db::Database::open(path, db::Database::Mode::ReadOnlyUnshared, busyTimeoutMs);
    return unshared.ok() ? std::move(unshared) : std::move(opened);
}

// The current user's hive holds secrets (the engine's identification words): it and its write-ahead files are
// the user's alone. A new file is made so before the database sees it; one made by an earlier version is
// narrowed. Other users' files are not ours to change, so failures are ignored.
void keepPrivate(Hive hive, const QByteArray& local, bool present) {
    if (hive != Hive::CurrentUser)
        return;
    if (!present) {
        const int fd = ::open(local.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0)
            ::close(fd);
        return;
    }
    for (const QByteArray& file : {local, QByteArray(local + "-wal"), QByteArray(local + "-shm")}) {
        struct stat st {};
        if (::stat(file.constData(), &st) == 0 && (st.st_mode & 077) != 0)
            ::chmod(file.constData(), st.st_mode & 0700);
    }
}

// The hive's connection, opened on first use. A reader never creates the hive file: a hive without one reads
// as empty.
Connection& connection(Hive hive, bool write) {
    const bool forced = forcedReadOnly.load();
    if (write && forced)
        throw Failure{QStringLiteral("the settings are read-only")};
    const QString path = hiveFile(hive);
    const QByteArray local = QFile::encodeName(path);
    struct stat st {};
    const bool present = statFile(local, &st);
    auto it = connections.find(path);
    if (it != connections.end()) {
        Cached& c = it->second;
        // A batch keeps its connection (and transaction) until it ends.
        if (c.conn && c.conn->batchDepth > 0)
            return *c.conn;
        if (present && c.dev == st.st_dev && c.ino == st.st_ino && (!write || !c.readOnly)) {
            if (write && !c.ready)
                initialise(*c.conn);
            if (!c.ready)
                c.ready = hasSchema(*c.conn);
            return c.ready ? *c.conn : empty();
        }
        connections.erase(it);
    }
    if (!write && (!present || st.st_size == 0))
        return empty();
    keepPrivate(hive, local, present);
    db::Result<db::Database> opened =
        write ? db::Database::open(path, db::Database::Mode::ReadWriteCreate, busyTimeoutMs)
              : openForReading(path, local, forced);
    check(opened.error());
    Cached c;
    c.readOnly = forced || opened.value().isReadOnly();
    c.conn.emplace(std::move(opened).value());
    if (!c.readOnly)
        c.conn->exec("PRAGMA synchronous=FULL"); // every committed setting survives a power cut
    if (write)
        initialise(*c.conn);
    c.ready = hasSchema(*c.conn);
    if (statFile(local, &st)) {
        c.dev = st.st_dev;
        c.ino = st.st_ino;
    }
    Cached& kept = connections.insert_or_assign(path, std::move(c)).first->second;
    return kept.ready ? *kept.conn : empty();
}

// The id of the key at `parts`, inside a transaction; nullopt when a level is missing.
std::optional<qint64> findKey(Connection& c, const QStringList& parts) {
    qint64 id = rootId;
    for (const QString& p : parts) {
        auto q = c.query("SELECT id FROM keys WHERE parent=?1 AND fold=?2");
        q.bind(1, id).bind(2, fold(p));
        if (!q.step())
            return std::nullopt;
        id = q.integer(0);
    }
    return id;
}

// Inside a batch: runs `body` in a savepoint, so a failing call undoes only its own changes.
template <typename Body> Status inSavepoint(Connection& c, Body body) {
    c.query("SAVEPOINT call").run();
    try {
        const Status s = body(c);
        c.query("RELEASE call").run();
        return s;
    } catch (const Failure&) {
        try {
            c.query("ROLLBACK TO call").run();
            c.query("RELEASE call").run();
        } catch (const Failure&) {
        }
        throw;
    }
}

// Runs `body` in one transaction on the hive (a savepoint of this thread's batch when one is open); errors of
// the store become Failed.
template <typename Body> Status run(Hive hive, bool write, Body body) {
    try {
        Connection& c = connection(hive, write);
        if (c.batch)
            return inSavepoint(c, body);
        db::Transaction t = c.begin(write);
        const Status s = body(c);
        check(t.commit());
        return s;
    } catch (const Failure& f) {
        lastFailure = f.text;
        return Status::Failed;
    }
}

// Runs `body` with the id of the key at `path` in one transaction; NotFound when the key is missing.
template <typename Body> Status onKey(Hive hive, const QString& path, bool write, Body body) {
    const auto parts = levels(path);
    if (!parts)
        return Status::NotFound; // no key can have that path
    return run(hive, write, [&](Connection& c) {
        const auto id = findKey(c, *parts);
        return id ? body(c, *id) : Status::NotFound;
    });
}

// Inside a write transaction: the id of the key at `parts`, creating the missing levels with `classText`.
qint64 makeKey(Connection& c, const QStringList& parts, const QString& classText, bool* created) {
    qint64 id = rootId;
    bool made = false;
    for (const QString& p : parts) {
        auto q = c.query("SELECT id FROM keys WHERE parent=?1 AND fold=?2");
        q.bind(1, id).bind(2, fold(p));
        if (q.step()) {
            id = q.integer(0);
            made = false;
            continue;
        }
        auto ins = c.query("INSERT INTO keys(parent, name, fold, class) VALUES(?1, ?2, ?3, ?4) RETURNING id");
        ins.bind(1, id).bind(2, p).bind(3, fold(p)).bind(4, classText);
        ins.step();
        id = ins.integer(0);
        made = true;
    }
    if (created)
        *created = made;
    return id;
}

void storeValue(Connection& c, qint64 id, const QString& name, const Value& value) {
    // Strings are stored as text so the stock sqlite3 tool shows them as they are.
    auto q = c.query("INSERT INTO vals(key, name, fold, type, data) VALUES(?1, ?2, ?3, ?4, ?5) "
                     "ON CONFLICT(key, fold) DO UPDATE SET type=excluded.type, data=excluded.data");
    q.bind(1, id).bind(2, name).bind(3, fold(name)).bind(4, static_cast<qint64>(value.type));
    if (isStringType(value.type))
        q.bindText(5, value.data);
    else
        q.bind(5, value.data);
    q.run();
}

Status listNames(Hive hive, const QString& path, const char* sqlText, QStringList* names) {
    return onKey(hive, path, false, [&](Connection& c, qint64 id) {
        QStringList out;
        auto q = c.query(sqlText);
        q.bind(1, id);
        while (q.step())
            out << q.text(0);
        if (names)
            *names = out;
        return Status::Ok;
    });
}

} // namespace

namespace testing {
void setReadOnly(bool readOnly) {
    forcedReadOnly = readOnly;
}
} // namespace testing

Value Value::string(const QString& text, ValueType type) {
    return Value{type, text.toUtf8()};
}

Value Value::dword(quint32 number) {
    QByteArray b(4, '\0');
    qToLittleEndian(number, b.data());
    return Value{ValueType::Dword, b};
}

Value Value::binary(const QByteArray& bytes) {
    return Value{ValueType::Binary, bytes};
}

QString lastError() {
    return lastFailure;
}

WriteBatch::WriteBatch(Hive hive) {
    try {
        Connection& c = connection(hive, true);
        if (c.batchDepth == 0)
            c.batch.emplace(c.begin(true));
        ++c.batchDepth;
        // The cached connection stays in place while a batch is open (connection() returns it as it is).
        connection_ = &c;
    } catch (const Failure& f) {
        lastFailure = f.text; // the calls will run one by one and report their own failures
    }
}

WriteBatch::~WriteBatch() {
    commit();
}

bool WriteBatch::commit() {
    auto* c = static_cast<Connection*>(connection_);
    if (!c)
        return true;
    connection_ = nullptr;
    if (--c->batchDepth > 0)
        return true;
    db::Transaction t = std::move(*c->batch);
    c->batch.reset();
    const db::Error e = t.commit();
    if (e.isError()) {
        lastFailure = e.text();
        return false;
    }
    return true;
}

QString hiveFile(Hive hive) {
    return QDir(tn::places::configDir()).filePath(fileName(hive));
}

bool writable(Hive hive) {
    if (forcedReadOnly)
        return false;
    const QByteArray file = QFile::encodeName(hiveFile(hive));
    const QByteArray dir = QFile::encodeName(tn::places::configDir());
    return ::access(dir.constData(), W_OK) == 0 &&
           (::access(file.constData(), F_OK) != 0 || ::access(file.constData(), W_OK) == 0);
}

Status keyExists(Hive hive, const QString& path) {
    return onKey(hive, path, false, [](Connection&, qint64) { return Status::Ok; });
}

Status createKey(Hive hive, const QString& path, const QString& classText, bool* created) {
    if (created)
        *created = false;
    const auto parts = levels(path);
    if (!parts)
        return Status::Invalid;
    return run(hive, true, [&](Connection& c) {
        makeKey(c, *parts, classText, created);
        return Status::Ok;
    });
}

Status keyClass(Hive hive, const QString& path, QString* classText) {
    return onKey(hive, path, false, [&](Connection& c, qint64 id) {
        QString cls;
        if (id != rootId) {
            auto q = c.query("SELECT class FROM keys WHERE id=?1");
            q.bind(1, id);
            if (q.step())
                cls = q.text(0);
        }
        if (classText)
            *classText = cls;
        return Status::Ok;
    });
}

Status subKeys(Hive hive, const QString& path, QStringList* names) {
    return listNames(hive, path, "SELECT name FROM keys WHERE parent=?1 ORDER BY fold", names);
}

Status valueNames(Hive hive, const QString& path, QStringList* names) {
    return listNames(hive, path, "SELECT name FROM vals WHERE key=?1 ORDER BY fold", names);
}

Status deleteKeyTree(Hive hive, const QString& path) {
    const auto parts = levels(path);
    if (parts && parts->isEmpty())
        return Status::Invalid;
    return onKey(hive, path, true, [&](Connection& c, qint64 id) {
        c.query("CREATE TEMP TABLE IF NOT EXISTS doomed(id INTEGER PRIMARY KEY)").run();
        c.query("DELETE FROM temp.doomed").run();
        auto collect = c.query("INSERT INTO temp.doomed(id) WITH RECURSIVE t(id) AS (SELECT ?1 UNION ALL "
                               "SELECT k.id FROM keys k JOIN t ON k.parent=t.id) SELECT id FROM t");
        collect.bind(1, id).run();
        c.query("DELETE FROM vals WHERE key IN (SELECT id FROM temp.doomed)").run();
        c.query("DELETE FROM keys WHERE id IN (SELECT id FROM temp.doomed)").run();
        c.query("DELETE FROM temp.doomed").run();
        return Status::Ok;
    });
}

Status readValue(Hive hive, const QString& path, const QString& name, Value* value) {
    if (name.size() > maxValueNameLength)
        return Status::NotFound;
    return onKey(hive, path, false, [&](Connection& c, qint64 id) {
        auto q = c.query("SELECT type, data FROM vals WHERE key=?1 AND fold=?2");
        q.bind(1, id).bind(2, fold(name));
        if (!q.step())
            return Status::NotFound;
        if (value)
            *value = Value{static_cast<ValueType>(q.integer(0)), q.bytes(1)};
        return Status::Ok;
    });
}

Status writeValue(Hive hive, const QString& path, const QString& name, const Value& value) {
    if (!levels(path) || name.size() > maxValueNameLength || value.type == ValueType::None)
        return Status::Invalid;
    return onKey(hive, path, true, [&](Connection& c, qint64 id) {
        storeValue(c, id, name, value);
        return Status::Ok;
    });
}

Status keepOrWriteValue(Hive hive, const QString& path, const QString& name,
                        const std::function<bool(const Value&)>& keep, const Value& value, Value* stored) {
    const auto parts = levels(path);
    if (!parts || name.size() > maxValueNameLength || value.type == ValueType::None)
        return Status::Invalid;
    return run(hive, true, [&](Connection& c) {
        const qint64 id = makeKey(c, *parts, QString(), nullptr);
        auto q = c.query("SELECT type, data FROM vals WHERE key=?1 AND fold=?2");
        q.bind(1, id).bind(2, fold(name));
        if (q.step()) {
            const Value found{static_cast<ValueType>(q.integer(0)), q.bytes(1)};
            if (keep(found)) {
                if (stored)
                    *stored = found;
                return Status::Ok;
            }
        }
        storeValue(c, id, name, value);
        if (stored)
            *stored = value;
        return Status::Ok;
    });
}

Status deleteValue(Hive hive, const QString& path, const QString& name) {
    if (name.size() > maxValueNameLength)
        return Status::NotFound;
    return onKey(hive, path, true, [&](Connection& c, qint64 id) {
        auto q = c.query("DELETE FROM vals WHERE key=?1 AND fold=?2 RETURNING 1");
        q.bind(1, id).bind(2, fold(name));
        const bool removed = q.step();
        while (removed && q.step()) {
        }
        return removed ? Status::Ok : Status::NotFound;
    });
}

} // namespace tn::reg
