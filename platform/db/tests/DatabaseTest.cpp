// Opening, creating, transactions and several processes writing one file at once.
#include "platform/db/Database.h"
#include "platform/db/tests/SqliteCli.h"
#include "tests/support/TestHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

using tn::db::Database;
using tn::test::sqliteOut;

namespace {

// A database made by the stock tool in its default (rollback journal) mode.
QString makeDatabase(const tn::test::TempHome& home, const QString& name = QStringLiteral("t.db")) {
    // The tool makes the file on its first statement and leaves rows 1 and 2 in t: sum 3, count 2.
    // Those are the figures the later checks start from.
    const QString path = home.file(name);
    sqliteOut(path, QStringLiteral("CREATE TABLE t(a); INSERT INTO t VALUES (1), (2);"));
    return path;
}

// Hidden and system entries are listed too, so a stray journal, write-ahead or shared-memory file
// left by an open shows up when two listings are compared.
QStringList entries(const QString& dir) {
    return QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
}

// Another connection, on a thread of its own, inserts 10 into t in an immediate transaction and holds it for
// `holdMs` before committing. The constructor returns once the write lock is held; the destructor waits for
// the commit.
class WriteLockHolder {
public:
    WriteLockHolder(const QString& path, int holdMs) {
        // path is captured by copy because the thread outlives the constructor's reference
        // argument.
        thread_ = std::thread([this, path, holdMs] {
            auto other = Database::open(path);
            // A failed open is carried into a failed transaction result, so the single test on
            // held covers both steps.
            auto tx = other.ok() ? other->begin() : tn::db::Result<tn::db::Transaction>(other.error());
            const bool held = tx.ok() && other->run(QStringLiteral("INSERT INTO t VALUES (10)")).ok();
            // The promise is set before the assertion, whether or not the lock was taken, so the
            // constructor never waits forever. A failed ASSERT_TRUE only returns from the lambda
            // and skips the sleep and the commit.
            locked_.set_value();
            ASSERT_TRUE(held);
            std::this_thread::sleep_for(std::chrono::milliseconds(holdMs));
            EXPECT_TRUE(tx->commit().ok());
        });
        locked_.get_future().wait();
    }
    // Joining waits for the commit, so reads made after the holder goes out of scope see the
    // inserted 10.
    ~WriteLockHolder() { thread_.join(); }
    WriteLockHolder(const WriteLockHolder&) = delete;
    WriteLockHolder& operator=(const WriteLockHolder&) = delete;

private:
    std::promise<void> locked_;
    std::thread thread_;
};

} // namespace

TEST(Database, OpeningWhatIsNoDatabaseFailsAndCreatesOrChangesNothing) {
    tn::test::TempHome home;
    tn::test::writeFile(home.file(QStringLiteral("empty.tnd")), QByteArray());
    const QByteArray garbage = QByteArray("not a database at all ").repeated(200);
    tn::test::writeFile(home.file(QStringLiteral("garbage.tnd")), garbage);
    QDir(home.path()).mkdir(QStringLiteral("folder"));
    const QStringList before = entries(home.path());

    // cantOpen is expected for paths with no database file behind them, and corrupt for files that
    // exist but hold no database.
    struct Case {
        QString path;
        bool cantOpen;
        bool corrupt;
    };
    const Case cases[] = {
        {home.file(QStringLiteral("missing.tnd")), true, false},
        {home.file(QStringLiteral("nofolder/missing.tnd")), true, false},
        {QString(), true, false},
        {home.file(QStringLiteral("folder")), true, false},
        {home.file(QStringLiteral("empty.tnd")), false, true},
        {home.file(QStringLiteral("garbage.tnd")), false, true},
    };
    for (const Case& c : cases) {
        // Both modes per case: neither may create a missing file, and neither may write into the
        // empty or garbage one.
        for (auto mode : {Database::Mode::ReadWrite, Database::Mode::ReadOnly}) {
            auto db = Database::open(c.path, mode);
            ASSERT_FALSE(db.ok()) << qPrintable(c.path);
            EXPECT_EQ(db.error().isCantOpen(), c.cantOpen)
                << qPrintable(c.path) << qPrintable(db.error().text());
            EXPECT_EQ(db.error().isCorrupt(), c.corrupt)
                << qPrintable(c.path) << qPrintable(db.error().text());
            EXPECT_FALSE(db.error().message().isEmpty());
        }
    }
    // Comparing with the listing taken before the opens shows that no file or journal was left
    // behind.
    EXPECT_EQ(entries(home.path()), before);
    // The empty file must stay at zero bytes, so a failed open wrote no header into it.
    EXPECT_EQ(QFileInfo(home.file(QStringLiteral("empty.tnd"))).size(), 0);
    EXPECT_EQ(tn::test::readFile(home.file(QStringLiteral("garbage.tnd"))), garbage);
    EXPECT_TRUE(entries(home.file(QStringLiteral("folder"))).isEmpty());
}

TEST(Database, OpenTurnsOnWal) {
    tn::test::TempHome home;
    const QString path = makeDatabase(home);
    // "delete" is the tool's default rollback-journal mode, so the "wal" seen afterwards can only
    // come from Database::open.
    EXPECT_EQ(sqliteOut(path, QStringLiteral("PRAGMA journal_mode;")), QStringLiteral("delete"));
    {
        auto db = Database::open(path);
        ASSERT_TRUE(db.ok()) << qPrintable(db.error().text());
        EXPECT_EQ(db->path(), QFileInfo(path).absoluteFilePath());
    }
    // The journal mode is kept in the file, so the separate tool reads it after the connection has
    // closed.
    EXPECT_EQ(sqliteOut(path, QStringLiteral("PRAGMA journal_mode;")), QStringLiteral("wal"));
    EXPECT_EQ(sqliteOut(path, QStringLiteral("SELECT sum(a) FROM t;")), QStringLiteral("3"));
}

TEST(Database, AWriterWaitsForAnotherWritersLock) {
    tn::test::TempHome home;
    const QString path = makeDatabase(home);
    auto db = Database::open(path);
    ASSERT_TRUE(db.ok());
    {
        // The holder inserts 10 and keeps the write lock for 400 ms; the begin and run below must
        // wait it out instead of failing busy.
        WriteLockHolder holder(path, 400);
        // Both an immediate transaction and a plain statement wait for the lock instead of failing.
        auto tx = db->begin();
        EXPECT_TRUE(tx.ok()) << qPrintable(tx.error().text());
        EXPECT_TRUE(db->run(QStringLiteral("INSERT INTO t VALUES (100)")).ok());
        EXPECT_TRUE(tx->commit().ok());
    }
    // 1 + 2 from makeDatabase, 10 from the holder and 100 from here make 113, so neither writer's
    // insert was lost.
    EXPECT_EQ(sqliteOut(path, QStringLiteral("SELECT sum(a) FROM t;")), QStringLiteral("113"));
}

TEST(Database, EachConnectionWaitsItsOwnBusyTimeOut) {
    tn::test::TempHome home;
    const QString path = makeDatabase(home);
    // The third argument is the busy time-out in milliseconds; with 0 this connection gives up at
    // once while the holder has the lock.
    auto impatient = Database::open(path, Database::Mode::ReadWrite, 0);
    ASSERT_TRUE(impatient.ok());
    auto patient = Database::open(path, Database::Mode::ReadWrite, tn::db::busyTimeoutMs * 2);
    ASSERT_TRUE(patient.ok());
    {
        // Longer than the default time-out, well within the patient connection's.
        WriteLockHolder holder(path, tn::db::busyTimeoutMs + 500);
        auto failed = impatient->begin();
        ASSERT_FALSE(failed.ok());
        EXPECT_TRUE(failed.error().isBusy()) << qPrintable(failed.error().text());
        // This insert fails busy as well, so its 20 never lands: the final sum stays 113 (1 + 2 +
        // 10 + 100).
        EXPECT_TRUE(impatient->run(QStringLiteral("INSERT INTO t VALUES (20)")).isBusy());

        auto tx = patient->begin();
        EXPECT_TRUE(tx.ok()) << qPrintable(tx.error().text());
        EXPECT_TRUE(patient->run(QStringLiteral("INSERT INTO t VALUES (100)")).ok());
        EXPECT_TRUE(tx->commit().ok());
    }
    EXPECT_EQ(sqliteOut(path, QStringLiteral("SELECT sum(a) FROM t;")), QStringLiteral("113"));
}

TEST(Database, OpeningAFileHeldExclusivelyWaitsItsTimeOutOnce) {
    // Another connection holds the file in exclusive locking mode for several times the opener's time-out:
    // every probe of the open finds it busy. One wait of the time-out in all ends the open busy while the lock
    // is still held; a wait per probe would outlast the holder and open.
    constexpr int kTimeOutMs = 300;
    // 3000 ms of holding against a 300 ms time-out. As the test's comment explains, ten probes
    // each waiting 300 ms would add up to the whole hold and could open.
    constexpr int kHoldMs = 10 * kTimeOutMs;
    for (const auto mode : {Database::Mode::ReadWrite, Database::Mode::ReadOnly}) {
        tn::test::TempHome home;
        const QString path = makeDatabase(home);
        // Opening once and letting the result go converts the file to WAL before the holder takes
        // its lock.
        ASSERT_TRUE(Database::open(path).ok()); // in WAL from now on
        std::promise<void> locked;
        std::thread holder([&] {
            auto other = Database::open(path);
            ASSERT_TRUE(other.ok());
            // In exclusive locking mode the connection keeps its lock after COMMIT. The file
            // therefore stays held through the sleep below, until the thread ends and other is
            // closed.
            const bool held = other
                                  ->execScript(QStringLiteral("PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE; "
                                                              "INSERT INTO t VALUES (10); COMMIT;"))
                                  .ok();
            // Set before the assertion so the main thread's wait ends even when the script failed.
            locked.set_value();
            ASSERT_TRUE(held);
            std::this_thread::sleep_for(std::chrono::milliseconds(kHoldMs));
        });
        locked.get_future().wait();
        auto opened = Database::open(path, mode, kTimeOutMs);
        // Joining before any assertion matters: a failed ASSERT_FALSE returns from the test. A
        // still-joinable std::thread destroyed then would terminate the program. Joining also
        // frees the file for the reopen below.
        holder.join();
        ASSERT_FALSE(opened.ok()) << "opened while another held the file";
        EXPECT_TRUE(opened.error().isBusy()) << qPrintable(opened.error().text());
        // The holder has gone: the file opens again.
        EXPECT_TRUE(Database::open(path, mode, kTimeOutMs).ok());
    }
}

TEST(Database, ReadWriteCreateMakesAMissingFileAndKeepsAnExistingOne) {
    tn::test::TempHome home;
    const QString existing = makeDatabase(home);
    const QString fresh = home.file(QStringLiteral("new.db"));
    // The first round creates the file and the second must open it rather than replace it, so x
    // ends with 2 rows.
    for (int round = 0; round < 2; ++round) {
        auto db = Database::open(fresh, Database::Mode::ReadWriteCreate);
        ASSERT_TRUE(db.ok()) << qPrintable(db.error().text());
        ASSERT_TRUE(
            db->execScript(QStringLiteral("CREATE TABLE IF NOT EXISTS x(a); INSERT INTO x VALUES (1);"))
                .ok());
    }
    EXPECT_EQ(sqliteOut(fresh, QStringLiteral("SELECT count(*) FROM x;")), QStringLiteral("2"));
    // A file made by ReadWriteCreate is in WAL mode as well.
    EXPECT_EQ(sqliteOut(fresh, QStringLiteral("PRAGMA journal_mode;")), QStringLiteral("wal"));
    {
        auto db = Database::open(existing, Database::Mode::ReadWriteCreate);
        ASSERT_TRUE(db.ok()) << qPrintable(db.error().text());
    }
    // Opening an existing file with ReadWriteCreate leaves its rows alone: the sum is still 3.
    EXPECT_EQ(sqliteOut(existing, QStringLiteral("SELECT sum(a) FROM t;")), QStringLiteral("3"));

    // What cannot become a database still fails, and nothing is made on the way.
    const QByteArray garbage = QByteArray("not a database at all ").repeated(200);
    tn::test::writeFile(home.file(QStringLiteral("garbage.db")), garbage);
    QDir(home.path()).mkdir(QStringLiteral("folder"));
    const QStringList before = entries(home.path());
    EXPECT_TRUE(Database::open(home.file(QStringLiteral("garbage.db")), Database::Mode::ReadWriteCreate)
                    .error()
                    .isCorrupt());
    EXPECT_TRUE(Database::open(home.file(QStringLiteral("folder")), Database::Mode::ReadWriteCreate)
                    .error()
                    .isCantOpen());
    EXPECT_TRUE(Database::open(home.file(QStringLiteral("nofolder/new.db")), Database::Mode::ReadWriteCreate)
                    .error()
                    .isCantOpen());
    EXPECT_TRUE(Database::open(QString(), Database::Mode::ReadWriteCreate).error().isCantOpen());
    // None of the four failing opens created a file or folder, including the missing nofolder
    // path.
    EXPECT_EQ(entries(home.path()), before);
    EXPECT_EQ(tn::test::readFile(home.file(QStringLiteral("garbage.db"))), garbage);
}

TEST(Database, ReadOnlyConnectionRefusesWrites) {
    tn::test::TempHome home;
    const QString path = makeDatabase(home);
    auto db = Database::open(path, Database::Mode::ReadOnly);
    ASSERT_TRUE(db.ok()) << qPrintable(db.error().text());
    const auto e = db->run(QStringLiteral("INSERT INTO t VALUES (3)"));
    EXPECT_TRUE(e.isError());
    // A count of 2 shows the refused insert left no row.
    EXPECT_EQ(sqliteOut(path, QStringLiteral("SELECT count(*) FROM t;")), QStringLiteral("2"));
}

TEST(Database, CreateMakesANewFileButNeverReplacesOne) {
    tn::test::TempHome home;
    const QString existing = makeDatabase(home);
    // create on a file that exists must fail; the count of 2 that follows shows the file was
    // untouched.
    auto again = Database::create(existing);
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(sqliteOut(existing, QStringLiteral("SELECT count(*) FROM t;")), QStringLiteral("2"));

    const QString fresh = home.file(QStringLiteral("new.db"));
    {
        auto db = Database::create(fresh);
        ASSERT_TRUE(db.ok()) << qPrintable(db.error().text());
        ASSERT_TRUE(db->execScript(QStringLiteral("CREATE TABLE x(a); INSERT INTO x VALUES ('y');")).ok());
    }
    EXPECT_EQ(sqliteOut(fresh, QStringLiteral("SELECT a FROM x;")), QStringLiteral("y"));
    EXPECT_EQ(sqliteOut(fresh, QStringLiteral("PRAGMA journal_mode;")), QStringLiteral("wal"));
}

TEST(Database, TransactionsCommitOrRollBack) {
    tn::test::TempHome home;
    const QString path = makeDatabase(home);
    auto db = Database::open(path);
    ASSERT_TRUE(db.ok());
    // For each kind, one transaction is rolled back by leaving scope and one is committed. The
    // DELETE at the end takes the 10 back out, so the next kind starts again from rows 1 and 2.
    for (auto kind : {tn::db::Transaction::Kind::Immediate, tn::db::Transaction::Kind::Deferred}) {
        {
            auto tx = db->begin(kind);
            ASSERT_TRUE(tx.ok()) << qPrintable(tx.error().text());
            ASSERT_TRUE(db->run(QStringLiteral("INSERT INTO t VALUES (100)")).ok());
            // Ends without commit: rolled back.
        }
        EXPECT_EQ(sqliteOut(path, QStringLiteral("SELECT count(*) FROM t;")), QStringLiteral("2"));
        {
            auto tx = db->begin(kind);
            ASSERT_TRUE(tx.ok());
            // 10 is bound as parameter 1; after the commit the sum is 1 + 2 + 10 = 13.
            ASSERT_TRUE(db->run(QStringLiteral("INSERT INTO t VALUES (?)"), 10).ok());
            EXPECT_TRUE(tx->commit().ok());
            EXPECT_FALSE(tx->isActive());
        }
        EXPECT_EQ(sqliteOut(path, QStringLiteral("SELECT sum(a) FROM t;")), QStringLiteral("13"));
        ASSERT_TRUE(db->run(QStringLiteral("DELETE FROM t WHERE a = 10")).ok());
    }
    // A transaction inside another is refused and leaves the outer one working.
    auto outer = db->begin();
    ASSERT_TRUE(outer.ok());
    // SQLite refuses a BEGIN inside an open transaction; the commit after it checks that the
    // refusal left outer usable.
    auto inner = db->begin();
    EXPECT_FALSE(inner.ok());
    EXPECT_TRUE(outer->commit().ok());
}

TEST(Database, LastInsertIdAndChanges) {
    tn::test::TempHome home;
    const QString path = makeDatabase(home);
    auto db = Database::open(path);
    ASSERT_TRUE(db.ok());
    ASSERT_TRUE(db->run(QStringLiteral("INSERT INTO t VALUES (7)")).ok());
    // The two rows made by the tool have rowids 1 and 2, so the next insert gets 3.
    EXPECT_EQ(db->lastInsertId(), 3);
    ASSERT_TRUE(db->run(QStringLiteral("UPDATE t SET a = a + 1")).ok());
    // The UPDATE has no WHERE, so it touches all three rows.
    EXPECT_EQ(db->changes(), 3);
}

TEST(Database, SeveralProcessesWriteAtOnceWithoutBusyErrors) {
    tn::test::TempHome home;
    const QString path = home.file(QStringLiteral("shared.db"));
    // WAL is set before the writers start, and the single counter row starts at 0, so its final
    // value equals the number of increments.
    sqliteOut(path, QStringLiteral("PRAGMA journal_mode=WAL; CREATE TABLE log(writer TEXT, n INTEGER);"
                                   "CREATE TABLE counter(id INTEGER PRIMARY KEY, value INTEGER);"
                                   "INSERT INTO counter VALUES (1, 0);"));
    const QString program = tn::test::binaryDir() + QStringLiteral("/tests/tn_db_writer");
    constexpr int writers = 4;
    constexpr int rounds = 150;
    std::vector<std::unique_ptr<QProcess>> procs;
    for (int i = 0; i < writers; ++i) {
        auto p = std::make_unique<QProcess>();
        // Each writer is given the file, a name of its own and the number of rounds. The checks
        // below expect one log row and one counter increment per round.
        p->start(program, {path, QStringLiteral("w%1").arg(i), QString::number(rounds)});
        ASSERT_TRUE(p->waitForStarted());
        procs.push_back(std::move(p));
    }
    for (auto& p : procs) {
        // Each process gets up to 110 seconds to finish before the test fails.
        ASSERT_TRUE(p->waitForFinished(110000));
        EXPECT_EQ(p->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p->exitCode(), 0) << p->readAllStandardError().constData();
    }
    // 4 writers × 150 rounds: 600 log rows and a counter of 600.
    EXPECT_EQ(sqliteOut(path, QStringLiteral("SELECT count(*) FROM log;")),
              QString::number(writers * rounds));
    // Every read-modify-write counted: none was lost to another writer.
    EXPECT_EQ(sqliteOut(path, QStringLiteral("SELECT value FROM counter;")),
              QString::number(writers * rounds));
    EXPECT_EQ(sqliteOut(path, QStringLiteral("PRAGMA integrity_check;")), QStringLiteral("ok"));
}

TEST(Database, ClosingUnderLiveStatementsAndTransactionsIsSafe) {
    tn::test::TempHome home;
    const QString path = makeDatabase(home);
    auto db = Database::open(path);
    ASSERT_TRUE(db.ok());
    auto tx = db->begin();
    ASSERT_TRUE(tx.ok());
    ASSERT_TRUE(db->run(QStringLiteral("INSERT INTO t VALUES (50)")).ok());
    auto reading = db->query(QStringLiteral("SELECT a FROM t"));
    ASSERT_TRUE(reading.ok());
    ASSERT_TRUE(reading->next());
    auto unused = db->query(QStringLiteral("INSERT INTO t VALUES (?)"));
    ASSERT_TRUE(unused.ok());
    // Closed while a transaction, a stepped statement and a prepared but unused statement are all
    // still alive.
    db->close();
    EXPECT_FALSE(db->isOpen());
    // Everything left over reports the closed connection instead of touching it.
    EXPECT_FALSE(reading->next());
    EXPECT_TRUE(reading->error().isError());
    EXPECT_EQ(reading->columnCount(), 0);
    // After close there are no columns, so column 0 reads as NULL, the same as an unknown column.
    EXPECT_TRUE(reading->isNull(0));
    // The bind on the closed connection fails, and exec returns that kept failure.
    EXPECT_TRUE(unused->bind(1, 60).exec().isError());
    unused->reset();
    // Transaction::commit sees the closed link, clears db_ and returns a misuse error. That is why
    // isActive turns false.
    EXPECT_TRUE(tx->commit().isError());
    EXPECT_FALSE(tx->isActive());
    // Closing rolled the open transaction back.
    EXPECT_EQ(sqliteOut(path, QStringLiteral("SELECT count(*) FROM t;")), QStringLiteral("2"));
    // With no statement left SQLite frees the handle at once; the transaction must not touch it afterwards.
    auto again = Database::open(path);
    ASSERT_TRUE(again.ok());
    {
        auto lone = again->begin();
        ASSERT_TRUE(lone.ok());
        again->close();
        // rollback sees the closed link and returns OK without calling SQLite on the freed handle.
        EXPECT_TRUE(lone->rollback().ok());
    }
}

TEST(Database, UnsharedReadingSeesTheFileWithoutTouchingItsFolder) {
    tn::test::TempHome home;
    const QString path = makeDatabase(home);
    // Adds a third row and leaves the file in WAL mode, the case where a shared reader would need
    // write-ahead and shared-memory files beside it.
    sqliteOut(path, QStringLiteral("PRAGMA journal_mode=WAL; INSERT INTO t VALUES (3);"));
    // ?, # and % have meaning in a file URI, so the path must reach the file unchanged for the
    // read to find rows 1, 2 and 3.
    const QString folder = home.file("q?a#b%c");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString moved = folder + "/t.db";
    ASSERT_TRUE(QFile::rename(path, moved));
    const QStringList before = entries(folder);

    auto db = Database::open(moved, Database::Mode::ReadOnlyUnshared);
    ASSERT_TRUE(db.ok()) << db.error().text().toStdString();
    EXPECT_TRUE(db->isReadOnly());
    auto st = db->prepare(QStringLiteral("SELECT group_concat(a) FROM t"));
    ASSERT_TRUE(st.ok() && st->next());
    // group_concat over the three rows gives "1,2,3", which proves the row committed in WAL mode
    // is visible.
    EXPECT_EQ(st->text(0), "1,2,3");
    EXPECT_TRUE(db->run(QStringLiteral("INSERT INTO t VALUES (4)")).isError());
    db->close();
    // The folder listing is unchanged: no write-ahead or shared-memory files were made beside the
    // file.
    EXPECT_EQ(entries(folder), before); // no write-ahead or shared-memory files were made
    EXPECT_EQ(sqliteOut(moved, QStringLiteral("SELECT count(*) FROM t")), "3");

    auto writable = Database::open(moved);
    ASSERT_TRUE(writable.ok());
    // The same file opened in the default mode is writable, so read-only comes from the unshared
    // mode and not from the file.
    EXPECT_FALSE(writable->isReadOnly());

    auto memory = Database::openInMemory();
    ASSERT_TRUE(memory.ok());
    EXPECT_FALSE(memory->isReadOnly());
    EXPECT_TRUE(memory->run(QStringLiteral("CREATE TABLE m(x)")).ok());
    // Only the folder remains in home: t.db was moved into it, and the in-memory connection made
    // no file.
    EXPECT_EQ(entries(home.path()), QStringList{"q?a#b%c"});
}
