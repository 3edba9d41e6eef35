// Binding values, reading rows by index and name, errors as values, stored SELECT statements, LIKE escapes.
#include "platform/db/Database.h"
#include "platform/datetime/DateTime.h"
#include "platform/db/tests/SqliteCli.h"
#include "tests/support/TestHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QVariant>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <thread>

using tn::db::Database;
using tn::test::sqliteOut;

namespace {

Database openFresh(const tn::test::TempHome& home, const QString& script) {
    const QString path = home.file(QStringLiteral("s.db"));
    auto db = Database::create(path);
    EXPECT_TRUE(db.ok()) << qPrintable(db.error().text());
    EXPECT_TRUE(db->execScript(script).ok());
    return std::move(db).value();
}

} // namespace

TEST(Statement, BoundValuesArriveAsTheirSqliteTypes) {
    tn::test::TempHome home;
    Database db = openFresh(home, QStringLiteral("CREATE TABLE v(k INTEGER PRIMARY KEY, x);"));
    const QDateTime when(QDate(2024, 2, 29), QTime(23, 5, 9));
    struct Case {
        const char* label;
        QVariant value;
        const char* type;  // typeof() seen by the stock tool
        const char* shown; // quote() seen by the stock tool
    };
    const Case cases[] = {
        {"null", QVariant(), "null", "NULL"},
        {"true", QVariant(true), "integer", "1"},
        {"int", QVariant(-42), "integer", "-42"},
        {"int64", QVariant(qint64(1) << 40), "integer", "1099511627776"},
        {"real", QVariant(2.5), "real", "2.5"},
        {"text", QVariant(QStringLiteral("Beyoncé's \"x\"")), "text", "'Beyoncé''s \"x\"'"},
        {"empty text", QVariant(QString()), "text", "''"},
        {"blob", QVariant(QByteArray("\x00\x01\xff", 3)), "blob", "X'0001FF'"},
        {"empty blob", QVariant(QByteArray("")), "blob", "X''"},
        {"date", QVariant(when), "text", "'2024-02-29 23:05:09'"},
    };
    auto insert = db.prepare(QStringLiteral("INSERT INTO v(k, x) VALUES (?1, ?2)"));
    ASSERT_TRUE(insert.ok());
    int k = 0;
    for (const Case& c : cases) {
        insert->reset();
        insert->bind(1, ++k);
        if (QByteArray(c.label) == "empty text")
            insert->bind(2, QString()); // a null QString is stored as "", never NULL
        else
            insert->bind(2, c.value);
        ASSERT_TRUE(insert->exec().ok()) << c.label;
    }
    // Overloads taken without a QVariant around the value.
    insert->reset();
    ASSERT_TRUE(insert->bind(1, 100).bind(2, "utf-8 ü").exec().ok());
    insert->reset();
    ASSERT_TRUE(insert->bind(1, 101).bind(2, QDateTime()).exec().ok());
    insert->reset();
    ASSERT_TRUE(insert->bind(1, 102).bind(2, 7u).exec().ok());

    k = 0;
    for (const Case& c : cases) {
        ++k;
        const QString row = sqliteOut(
            db.path(), QStringLiteral("SELECT typeof(x) || '|' || quote(x) FROM v WHERE k = %1;").arg(k));
        EXPECT_EQ(row, QString::fromUtf8(c.type) + u'|' + QString::fromUtf8(c.shown)) << c.label;
    }
    EXPECT_EQ(sqliteOut(db.path(), QStringLiteral("SELECT x FROM v WHERE k = 100;")),
              QStringLiteral("utf-8 ü"));
    EXPECT_EQ(sqliteOut(db.path(), QStringLiteral("SELECT typeof(x) FROM v WHERE k = 101;")),
              QStringLiteral("null"));
    EXPECT_EQ(sqliteOut(db.path(), QStringLiteral("SELECT x FROM v WHERE k = 102;")), QStringLiteral("7"));

    // And back through the reader.
    auto read = db.query(QStringLiteral("SELECT k AS Key, x AS Value FROM v WHERE k <= ? ORDER BY k"), 10);
    ASSERT_TRUE(read.ok());
    k = 0;
    for (const Case& c : cases) {
        ASSERT_TRUE(read->next()) << c.label;
        ++k;
        EXPECT_EQ(read->int64("key"), k);
        const QVariant got = read->value("VALUE");
        if (QByteArray(c.label) == "true")
            EXPECT_EQ(got, QVariant(qint64(1)));
        else if (QByteArray(c.label) == "int")
            EXPECT_EQ(got, QVariant(qint64(-42)));
        else if (QByteArray(c.label) == "empty text")
            EXPECT_EQ(got, QVariant(QString(u""_qs)));
        else if (QByteArray(c.label) == "date") {
            EXPECT_EQ(got, QVariant(QStringLiteral("2024-02-29 23:05:09")));
            EXPECT_EQ(read->dateTime(1), when);
        } else
            EXPECT_EQ(got, c.value) << c.label;
        EXPECT_EQ(read->isNull(1), QByteArray(c.label) == "null") << c.label;
    }
    EXPECT_FALSE(read->next());
    EXPECT_TRUE(read->error().ok());
}

TEST(Statement, BytesBoundAsTextArriveByteForByte) {
    tn::test::TempHome home;
    Database db = openFresh(home, QStringLiteral("CREATE TABLE v(k INTEGER PRIMARY KEY, x);"));
    const struct {
        QByteArray bytes;
        const char* shown; // typeof() and hex() seen by the stock tool
    } cases[] = {
        {QByteArray("a\0\xff", 3), "text|6100FF"}, // a NUL and a byte that is no UTF-8 stay as they are
        {QByteArray("Gr\xc3\xbc\xc3\x9f"), "text|4772C3BCC39F"},
        {QByteArray(), "text|"}, // empty, never NULL
    };
    auto insert = db.prepare(QStringLiteral("INSERT INTO v(k, x) VALUES (?1, ?2)"));
    ASSERT_TRUE(insert.ok());
    int k = 0;
    for (const auto& c : cases) {
        insert->reset();
        ASSERT_TRUE(insert->bind(1, ++k).bindText(2, c.bytes).exec().ok()) << c.shown;
    }
    k = 0;
    for (const auto& c : cases) {
        ++k;
        EXPECT_EQ(sqliteOut(db.path(),
                            QStringLiteral("SELECT typeof(x) || '|' || hex(x) FROM v WHERE k = %1;").arg(k)),
                  QString::fromUtf8(c.shown));
        auto read = db.query(QStringLiteral("SELECT x FROM v WHERE k = ?"), k);
        ASSERT_TRUE(read.ok());
        ASSERT_TRUE(read->next());
        EXPECT_EQ(read->blob(0), c.bytes) << c.shown;
    }
}

TEST(Statement, ColumnsByNameIgnoreCaseAndUnknownNamesReadAsNull) {
    tn::test::TempHome home;
    Database db = openFresh(home, QStringLiteral("CREATE TABLE FILES(ID INTEGER PRIMARY KEY, FULLPATH TEXT, "
                                                 "DATETIME TEXT); INSERT INTO FILES VALUES (5, '/a/b.mp3', "
                                                 "'2001-02-03 04:05:06');"));
    auto st = db.query(QStringLiteral("SELECT * FROM FILES"));
    ASSERT_TRUE(st.ok());
    ASSERT_TRUE(st->next());
    EXPECT_EQ(st->columnCount(), 3);
    EXPECT_EQ(st->columnName(1), QStringLiteral("FULLPATH"));
    EXPECT_EQ(st->columnIndex("fullpath"), 1);
    EXPECT_EQ(st->columnIndex(QStringLiteral("DateTime")), 2);
    EXPECT_EQ(st->columnIndex("nothing"), -1);
    EXPECT_EQ(st->integer("id"), 5);
    EXPECT_EQ(st->text("FullPath"), QStringLiteral("/a/b.mp3"));
    EXPECT_EQ(st->dateTime("datetime"), QDateTime(QDate(2001, 2, 3), QTime(4, 5, 6)));
    EXPECT_TRUE(st->isNull("nothing"));
    EXPECT_EQ(st->int64("nothing"), 0);
    EXPECT_TRUE(st->text("nothing").isEmpty());
    EXPECT_EQ(st->textBytes(1), QByteArrayView("/a/b.mp3"));
    EXPECT_TRUE(st->textBytes(-1).isEmpty());
    EXPECT_TRUE(st->textBytes(3).isEmpty());
    EXPECT_FALSE(st->dateTime("nothing").isValid());
    EXPECT_FALSE(st->value(-1).isValid());
    EXPECT_FALSE(st->value(3).isValid());
    // A text that is no date reads as an invalid date.
    EXPECT_FALSE(st->dateTime("fullpath").isValid());
}

TEST(Statement, ErrorsComeBackAsValues) {
    tn::test::TempHome home;
    Database db = openFresh(home, QStringLiteral("CREATE TABLE u(name TEXT NOT NULL UNIQUE COLLATE NOCASE);"
                                                 "INSERT INTO u VALUES ('Admin');"));
    auto bad = db.prepare(QStringLiteral("SELEC nothing"));
    ASSERT_FALSE(bad.ok());
    EXPECT_TRUE(bad.error().message().contains(QStringLiteral("syntax error")))
        << qPrintable(bad.error().text());

    auto missing = db.prepare(QStringLiteral("SELECT * FROM nowhere"));
    ASSERT_FALSE(missing.ok());
    EXPECT_TRUE(missing.error().message().contains(QStringLiteral("no such table")));

    EXPECT_FALSE(db.prepare(QString()).ok());

    const auto dup = db.run(QStringLiteral("INSERT INTO u VALUES (?)"), QStringLiteral("ADMIN"));
    EXPECT_TRUE(dup.isConstraint()) << qPrintable(dup.text());
    const auto null = db.run(QStringLiteral("INSERT INTO u VALUES (?)"), nullptr);
    EXPECT_TRUE(null.isConstraint());

    // A parameter that does not exist is reported when the statement runs, and it does not run.
    auto st = db.prepare(QStringLiteral("INSERT INTO u VALUES (?)"));
    ASSERT_TRUE(st.ok());
    st->bind(1, QStringLiteral("guest")).bind(2, QStringLiteral("extra"));
    const auto range = st->exec();
    EXPECT_TRUE(range.isError());
    EXPECT_EQ(sqliteOut(db.path(), QStringLiteral("SELECT count(*) FROM u;")), QStringLiteral("1"));
    // After reset the statement is clean and runs again.
    st->reset();
    EXPECT_TRUE(st->bind(1, QStringLiteral("guest")).exec().ok());
    EXPECT_EQ(sqliteOut(db.path(), QStringLiteral("SELECT count(*) FROM u;")), QStringLiteral("2"));

    // Named parameters bind by name, wherever they stand and however often they appear; a name the statement
    // does not hold is an error that names it, and the statement does not run.
    auto named = db.prepare(QStringLiteral("INSERT INTO u SELECT :first || :second || :first"));
    ASSERT_TRUE(named.ok());
    EXPECT_TRUE(named->bind(":second", QStringLiteral("-")).bind(":first", 7).exec().ok());
    EXPECT_EQ(sqliteOut(db.path(), QStringLiteral("SELECT name FROM u WHERE rowid = 3;")), QStringLiteral("7-7"));
    named->reset();
    const auto unnamed = named->bind(":first", 8).bind(":third", 9).exec();
    EXPECT_TRUE(unnamed.isError());
    EXPECT_TRUE(unnamed.message().contains(QStringLiteral(":third"))) << qPrintable(unnamed.text());
    EXPECT_EQ(sqliteOut(db.path(), QStringLiteral("SELECT count(*) FROM u;")), QStringLiteral("3"));

    Database closed;
    EXPECT_FALSE(closed.prepare(QStringLiteral("SELECT 1")).ok());
    EXPECT_TRUE(closed.run(QStringLiteral("SELECT 1")).isError());
    EXPECT_FALSE(closed.begin().ok());
}

TEST(Statement, StoredSelectRunsOnlyAsOneReadOnlySelect) {
    tn::test::TempHome home;
    Database db = openFresh(home, QStringLiteral("CREATE TABLE files(id INTEGER PRIMARY KEY, md_artist TEXT);"
                                                 "INSERT INTO files VALUES (1, 'A'), (2, 'B');"));
    struct Case {
        const char* sql;
        int rows; // -1: refused
    };
    const Case cases[] = {
        {"select * from files", 2},
        {"  SELECT * FROM files where md_artist = 'a' COLLATE NOCASE ;  ", 1},
        {"select*from files", 2},
        {"with x as (select * from files) select * from x where id > 1", 1},
        {"select * from files; delete from files", -1},
        {"select * from files; select 1", -1},
        {"delete from files", -1},
        {"update files set md_artist = ''", -1},
        {"insert into files(md_artist) select md_artist from files", -1},
        {"with x as (select 1) delete from files", -1},
        {"pragma table_info(files)", -1},
        {"explain select * from files", -1},
        {"attach database 'x.db' as x", -1},
        {"drop table files", -1},
        {"", -1},
        {"select * from nowhere", -1},
    };
    for (const Case& c : cases) {
        auto st = db.prepareSelect(QString::fromUtf8(c.sql));
        if (c.rows < 0) {
            EXPECT_FALSE(st.ok()) << c.sql;
            continue;
        }
        ASSERT_TRUE(st.ok()) << c.sql << " " << qPrintable(st.error().text());
        int rows = 0;
        while (st->next())
            ++rows;
        EXPECT_TRUE(st->error().ok());
        EXPECT_EQ(rows, c.rows) << c.sql;
    }
    EXPECT_EQ(sqliteOut(db.path(), QStringLiteral("SELECT count(*) || md_artist FROM files WHERE id = 1;")),
              QStringLiteral("1A"));
    EXPECT_FALSE(QFileInfo::exists(home.file(QStringLiteral("x.db"))));
}

TEST(Statement, StoredSelectReadsOnlyTheTablesItWasGiven) {
    tn::test::TempHome home;
    Database db = openFresh(home, QStringLiteral("CREATE TABLE files(id INTEGER PRIMARY KEY, md_artist TEXT);"
                                                 "CREATE TABLE genres(id INTEGER PRIMARY KEY, name TEXT);"
                                                 "CREATE TABLE users(login TEXT, passw TEXT);"
                                                 "INSERT INTO files VALUES (1, 'A'), (2, 'B');"
                                                 "INSERT INTO genres VALUES (1, 'Rock');"
                                                 "INSERT INTO users VALUES ('admin', 'secret');"));
    db.setStoredSelectTables({QStringLiteral("FILES"), QStringLiteral("Genres")});
    const struct {
        const char* sql;
        int rows; // -1: refused
    } cases[] = {
        {"select * from files", 2},
        {"select * from FILES where md_artist in (select name from genres) or id = 2", 1},
        {"with recursive n(i) as (select 1 union all select i + 1 from n where i < 3) select * from files, n", 6},
        // Tables a statement names itself read as their own rows.
        {"with r(n) as (select 1) select * from files where id in r", 1},
        {"with r(n) as (select id from files) select * from files where id in (select n + 1 from r)", 1},
        {"with users(login) as (select 'A') select * from files where md_artist in users", 1},
        {"with recursive c(x) as (select 1 union all select x + 1 from c where x < 5) select count(*) from c", 1},
        {"with r(n) as (select 1) select count(*), (select count(*) from r) from files", 1},
        {"select count(*) from users", -1},
        {"select count(*) from files, users", -1},
        {"with users(login) as (select 'A') select count(*) from users", -1}, // shadows a table of the file
        {"select count(*) from sqlite_master", -1},
        {"with r(n) as (select login from users) select * from files, r", -1},
        {"with r as (select * from sqlite_master) select * from files, r", -1},
        {"select count(*), upper(md_artist) from files", 1},
        {"select * from users", -1},
        {"select * from files where md_artist in (select passw from users)", -1},
        {"select * from files union select 1, passw from users", -1},
        {"select * from sqlite_master", -1},
        {"select * from pragma_table_info('users')", -1},
    };
    for (const auto& c : cases) {
        auto st = db.prepareSelect(QString::fromUtf8(c.sql));
        if (c.rows < 0) {
            EXPECT_FALSE(st.ok()) << c.sql;
            continue;
        }
        ASSERT_TRUE(st.ok()) << c.sql << " " << qPrintable(st.error().text());
        int rows = 0;
        while (st->next())
            ++rows;
        EXPECT_EQ(rows, c.rows) << c.sql;
    }
    // The connection's own statements read every table, also after a refused stored one.
    auto own = db.prepare(QStringLiteral("SELECT passw FROM users"));
    ASSERT_TRUE(own.ok() && own->next());
    EXPECT_EQ(own->text(0), QStringLiteral("secret"));
    // A moved connection keeps its guard; clearing the list lifts it.
    Database moved = std::move(db);
    EXPECT_FALSE(moved.prepareSelect(QStringLiteral("select * from users")).ok());
    moved.setStoredSelectTables({});
    EXPECT_TRUE(moved.prepareSelect(QStringLiteral("select * from users")).ok());
}

TEST(Statement, StoredSelectEndsWithinItsBounds) {
    tn::test::TempHome home;
    Database db = openFresh(home, QStringLiteral("CREATE TABLE files(id INTEGER PRIMARY KEY, md_artist TEXT);"
                                                 "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                                                 "WHERE i < 20) INSERT INTO files SELECT i, 'a' || i FROM n;"));
    // A cross join of the file table with itself twenty times: read-only, one SELECT, and endless.
    QString endless = QStringLiteral("SELECT count(*) FROM files t0");
    for (int i = 1; i < 20; ++i)
        endless += QStringLiteral(", files t%1").arg(i);
    const struct {
        const char* what;
        tn::db::RunLimits limits;
        const char* says;
    } cases[] = {
        {"time", {200, std::numeric_limits<qint64>::max()}, "ran longer than 200 ms"},
        {"work", {std::numeric_limits<int>::max(), 100000}, "did more than 100000 steps of work"},
    };
    for (const auto& c : cases) {
        auto st = db.prepareSelect(endless, c.limits);
        ASSERT_TRUE(st.ok()) << c.what;
        for (int run = 0; run < 2; ++run) { // a reset gives the next run a fresh budget
            EXPECT_FALSE(st->next()) << c.what;
            EXPECT_EQ(st->error().code(), SQLITE_INTERRUPT) << c.what;
            EXPECT_TRUE(st->error().message().contains(QLatin1String(c.says)))
                << c.what << ": " << st->error().text().toStdString();
            st->reset();
        }
    }
    // Within its bounds a stored statement runs to its end, and ordinary statements are never bounded.
    auto small = db.prepareSelect(QStringLiteral("SELECT count(*) FROM files a, files b, files c"), {60000, 200000000});
    ASSERT_TRUE(small.ok() && small->next());
    EXPECT_EQ(small->int64(0), 8000);
    auto plain = db.prepare(QStringLiteral("SELECT count(*) FROM files a, files b, files c, files d"));
    ASSERT_TRUE(plain.ok() && plain->next()) << plain->error().text().toStdString();
    EXPECT_EQ(plain->int64(0), 160000);

    // The default bounds end the endless statement too.
    auto byDefault = db.prepareSelect(endless);
    ASSERT_TRUE(byDefault.ok());
    EXPECT_FALSE(byDefault->next());
    EXPECT_TRUE(byDefault->error().message().startsWith(QLatin1String("the statement was stopped")));
}

// The owner of a connection stops its statements from another thread (the page's client has gone, the server
// stops): a stored statement and a plain one under way end at once, whatever their own bounds, and none starts
// while the flag reads true.
TEST(Statement, StopFlagEndsTheConnectionsStatements) {
    tn::test::TempHome home;
    Database db = openFresh(home, QStringLiteral("CREATE TABLE files(id INTEGER PRIMARY KEY, md_artist TEXT);"
                                                 "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                                                 "WHERE i < 20) INSERT INTO files SELECT i, 'a' || i FROM n;"));
    std::atomic<bool> stop{false};
    db.setStopFlag(&stop);
    QString endless = QStringLiteral("SELECT count(*) FROM files t0");
    for (int i = 1; i < 20; ++i)
        endless += QStringLiteral(", files t%1").arg(i);
    const QString counting = QStringLiteral(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000000000) SELECT count(*) FROM n");
    auto stopSoon = [&stop] {
        return std::thread([&stop] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            stop = true;
        });
    };
    auto expectStopped = [](tn::db::Statement& st, const char* what) {
        EXPECT_FALSE(st.next()) << what;
        EXPECT_EQ(st.error().code(), SQLITE_INTERRUPT) << what;
        EXPECT_TRUE(st.error().message().contains(QLatin1String("no longer wanted")))
            << what << ": " << qPrintable(st.error().text());
    };
    tn::db::RunLimits patient;
    patient.timeMs = 600000;
    auto stored = db.prepareSelect(endless, patient);
    ASSERT_TRUE(stored.ok());
    std::thread stopper = stopSoon();
    expectStopped(*stored, "stored, under way");
    stopper.join();
    auto plain = db.prepare(counting);
    ASSERT_TRUE(plain.ok());
    expectStopped(*plain, "plain, flag already set");

    stop = false;
    plain->reset();
    stopper = stopSoon();
    expectStopped(*plain, "plain, under way");
    stopper.join();

    // Without the flag the connection's statements run again.
    db.setStopFlag(nullptr);
    auto small = db.prepareSelect(QStringLiteral("SELECT count(*) FROM files"));
    ASSERT_TRUE(small.ok() && small->next()) << qPrintable(small->error().text());
    EXPECT_EQ(small->int64(0), 20);
}

TEST(Statement, StoredSelectMakesNoLargeValuesAndRunsNoTextAfterANul) {
    tn::test::TempHome home;
    Database db = openFresh(home, QStringLiteral("CREATE TABLE files(id INTEGER PRIMARY KEY, md_artist TEXT);"
                                                 "INSERT INTO files VALUES (1, 'A'), (2, 'B');"));
    const struct {
        QString sql;
        const char* says; // what the refusal names; nullptr: it prepares, and its run is stopped
    } cases[] = {
        {QStringLiteral("select * from files where length(randomblob(20000000)) > 0"), "randomblob"},
        {QStringLiteral("select hex(zeroblob(20000000)) from files"), "zeroblob"},
        {QStringLiteral("select printf('%.*c', 30000000, 'x') from files"), "printf"},
        {QStringLiteral("select * from files where length(FORMAT('%.*c', 30000000, 'x')) > 0"), "format"},
        {QStringLiteral("with x(v) as (select Printf('%d', 1)) select * from files, x"), "printf"},
        // A value that doubles with every step of a recursion reaches the bound within a few steps.
        {QStringLiteral("with recursive r(x, n) as (select 'ab', 0 union all select x || x, n + 1 from r "
                        "where n < 30) select * from files, r where n = 30"),
         nullptr},
        {QStringLiteral("select *, replace(hex(x'00'), '0', hex(substr(r.x, 1, 700000))) from files, "
                        "(with recursive r(x, n) as (select 'ab', 0 union all select x || x, n + 1 from r "
                        "where n < 19) select x from r where n = 19) r"),
         nullptr},
        // SQLite would run only the text before the NUL: everything, or a delete slipped past the check.
        {QStringLiteral("select * from files") + QChar(u'\0') + QStringLiteral(" where id = -1"), "NUL"},
        {QStringLiteral("select * from files where id = 2") + QChar(u'\0') + QStringLiteral("; delete from files"),
         "NUL"},
    };
    for (const auto& c : cases) {
        auto st = db.prepareSelect(c.sql);
        if (c.says != nullptr) {
            ASSERT_FALSE(st.ok()) << qPrintable(c.sql);
            EXPECT_TRUE(st.error().message().contains(QLatin1String(c.says), Qt::CaseInsensitive))
                << qPrintable(st.error().text());
            continue;
        }
        ASSERT_TRUE(st.ok()) << qPrintable(c.sql) << " " << qPrintable(st.error().text());
        EXPECT_FALSE(st->next()) << qPrintable(c.sql);
        EXPECT_EQ(st->error().code() & 0xff, SQLITE_TOOBIG) << qPrintable(st->error().text());
        EXPECT_TRUE(st->error().message().contains(QLatin1String("a value grew past 1048576 bytes")))
            << qPrintable(st->error().text());
        // A bound of its memory: those who count its rows tell it ran out, not that it failed.
        EXPECT_EQ(st->stopped(), tn::db::Statement::Stop::Memory) << qPrintable(c.sql);
    }
    // The bound is the stored statement's alone: the connection's own statements still make large values,
    // also while a stored one is open.
    auto stored = db.prepareSelect(QStringLiteral("select * from files"));
    ASSERT_TRUE(stored.ok() && stored->next());
    auto own = db.prepare(QStringLiteral("SELECT length(randomblob(3000000)), length(printf('%.*c', 2000000, 'x'))"));
    ASSERT_TRUE(own.ok() && own->next()) << qPrintable(own.error().text());
    EXPECT_EQ(own->int64(0), 3000000);
    EXPECT_EQ(own->int64(1), 2000000);
    EXPECT_TRUE(stored->next());
    EXPECT_EQ(sqliteOut(db.path(), QStringLiteral("SELECT count(*) FROM files;")), QStringLiteral("2"));
}

namespace {

// The largest total size of the files this process holds open in `folder` (SQLite removes the name of a
// temporary file as it opens it, so its descriptor is all there is to see), sampled every 20 ms
// until the watch ends.
class TempFilesWatch {
public:
    explicit TempFilesWatch(const QString& folder)
        : folder_(QFileInfo(folder).canonicalFilePath().toStdString() + "/"), thread_([this] { watch(); }) {}
    ~TempFilesWatch() { end(); }
    qint64 end() {
        done_ = true;
        if (thread_.joinable())
            thread_.join();
        return peak_;
    }

private:
    void watch() {
        while (!done_) {
            qint64 total = 0;
            const QDir fds(QStringLiteral("/proc/self/fd"));
            for (const QString& fd : fds.entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
                const QString link = fds.filePath(fd);
                const std::string target = QFile::symLinkTarget(link).toStdString();
                struct stat st {};
                if (target.rfind(folder_, 0) == 0 && ::stat(QFile::encodeName(link).constData(), &st) == 0)
                    total += st.st_size;
            }
            peak_ = std::max(peak_.load(), total);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    const std::string folder_;
    std::atomic<bool> done_{false};
    std::atomic<qint64> peak_{0};
    std::thread thread_;
};

// SQLite's folder for temporary files while it lives.
class SqliteTempFolder {
public:
    explicit SqliteTempFolder(const QString& folder) {
        QDir().mkpath(folder);
        old_ = std::exchange(sqlite3_temp_directory, sqlite3_mprintf("%s", QFile::encodeName(folder).constData()));
    }
    ~SqliteTempFolder() { sqlite3_free(std::exchange(sqlite3_temp_directory, old_)); }

private:
    char* old_ = nullptr;
};

} // namespace

// Functions and forms whose memory grows while one statement runs, each as a stored statement with a saved
// filter's bounds: SQLite's own peak of its heap stays under 64 MB whatever the statement builds. Sorting,
// grouping and holding rows take memory too, never temporary files: a statement that needs more than its bound
// for them ends with its bound, one that needs less runs to its end, and no temporary file grows meanwhile.
TEST(Statement, StoredSelectMemoryIsBoundedAsAWhole) {
    tn::test::TempHome home;
    Database db = openFresh(home, QStringLiteral("CREATE TABLE files(id INTEGER PRIMARY KEY, md_artist TEXT);"
                                                 "INSERT INTO files VALUES (1, 'A');"));
    // b: 200 rows, each with a text x of 512 KiB ('a's) and y of the same length in control characters, which
    // JSON writes six bytes each; r: 20,000 rows of 3 KB.
    const QString rows = QStringLiteral(
        "WITH RECURSIVE d(x, n) AS (SELECT 'a', 0 UNION ALL SELECT x || x, n + 1 FROM d WHERE n < 19), "
        "c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 20000), "
        "b AS (SELECT x, replace(x, 'a', char(1)) AS y, i FROM d, c WHERE n = 19 AND i <= 200), "
        "r AS (SELECT substr(x, 1, 3000) || i AS k FROM d, c WHERE n = 12) ");
    auto repeated = [](const QString& item, int times, const QString& separator) {
        QStringList parts;
        for (int k = 1; k <= times; ++k)
            parts << QString(item).replace(QStringLiteral("%k"), QString::number(k));
        return parts.join(separator);
    };
    const struct {
        const char* what;
        QString sql;
        qint64 result; // the first column of the first row; -1: the run is stopped
    } cases[] = {
        {"json_group_array", QStringLiteral("SELECT length(json_group_array(x)) FROM b"), -1},
        {"json_group_object", QStringLiteral("SELECT length(json_group_object(i, x)) FROM b"), -1},
        {"json_group_array over a window", QStringLiteral("SELECT length(json_group_array(x) OVER ()) FROM b"), -1},
        {"group_concat", QStringLiteral("SELECT length(group_concat(x)) FROM b"), -1},
        {"many group_concat at once",
         QStringLiteral("SELECT ") + repeated(QStringLiteral("length(group_concat(substr(x, %k, 300000)))"), 100,
                                              QStringLiteral(" + ")) +
             QStringLiteral(" FROM b WHERE i <= 3"),
         -1},
        {"json_array", QStringLiteral("SELECT length(json_array(") + repeated(QStringLiteral("y"), 40, QStringLiteral(", ")) +
                           QStringLiteral(")) FROM b WHERE i = 1"),
         -1},
        {"json_object", QStringLiteral("SELECT length(json_object(") +
                            repeated(QStringLiteral("'k%k', y"), 30, QStringLiteral(", ")) +
                            QStringLiteral(")) FROM b WHERE i = 1"),
         -1},
        {"json_set", QStringLiteral("SELECT length(json_set('[]', ") +
                         repeated(QStringLiteral("'$[#]', y"), 30, QStringLiteral(", ")) +
                         QStringLiteral(")) FROM b WHERE i = 1"),
         -1},
        {"a row of many large values",
         QStringLiteral("SELECT ") + repeated(QStringLiteral("x || %k"), 150, QStringLiteral(", ")) +
             QStringLiteral(" FROM b WHERE i = 1"),
         -1},
        // 60 MB of rows to sort, group or hold, computed as the statement runs: past the bound.
        {"count distinct", QStringLiteral("SELECT count(DISTINCT k) FROM r"), -1},
        {"group by", QStringLiteral("SELECT count(*) FROM (SELECT k FROM r GROUP BY k)"), -1},
        {"order by", QStringLiteral("SELECT count(*) FROM (SELECT k FROM r ORDER BY k)"), -1},
        {"order by with a limit", QStringLiteral("SELECT count(*) FROM (SELECT k FROM r ORDER BY k LIMIT 19000)"), -1},
        {"window over the whole partition",
         QStringLiteral("SELECT count(*) FROM (SELECT k, count(*) OVER (ORDER BY k ROWS BETWEEN UNBOUNDED PRECEDING "
                        "AND UNBOUNDED FOLLOWING) AS n FROM r)"),
         -1},
        {"materialized", QStringLiteral("SELECT count(*) FROM (SELECT k FROM r UNION SELECT k || 'x' FROM r)"), -1},
        // 6 MB of them: within the bound.
        {"order by, fewer", QStringLiteral("SELECT count(*) FROM (SELECT k FROM (SELECT k FROM r LIMIT 2000) ORDER BY k)"),
         2000},
        {"group by, fewer", QStringLiteral("SELECT count(*) FROM (SELECT k FROM (SELECT k FROM r LIMIT 2000) GROUP BY k)"),
         2000},
    };
    const SqliteTempFolder temp(home.file(QStringLiteral("tmp")));
    for (const auto& c : cases) {
        tn::db::RunLimits limits;
        limits.timeMs = 60000;
        auto st = db.prepareSelect(rows + c.sql, limits);
        ASSERT_TRUE(st.ok()) << c.what << ": " << qPrintable(st.error().text());
        TempFilesWatch tempFiles(home.file(QStringLiteral("tmp")));
        const qint64 before = sqlite3_memory_used();
        sqlite3_memory_highwater(1);
        const bool row = st->next();
        const qint64 peak = sqlite3_memory_highwater(1) - before;
        EXPECT_LT(peak, 64 << 20) << c.what;
        if (c.result < 0) {
            EXPECT_FALSE(row) << c.what;
            EXPECT_TRUE(st->error().message().startsWith(QLatin1String("the statement was stopped")))
                << c.what << ": " << qPrintable(st->error().text());
        } else {
            EXPECT_TRUE(row) << c.what << ": " << qPrintable(st->error().text());
            EXPECT_EQ(st->int64(0), c.result) << c.what;
        }
        st->reset();
        EXPECT_LT(tempFiles.end(), 1 << 20) << c.what << ": bytes held in temporary files";
    }
}

// A statement of the program's own runs within the bounds it is given as a stored one does, memory for its sorts
// included, without the stored statements' bound on values; plain statements of the same connection are not
// bounded.
TEST(Statement, BoundedStatementsOfOurOwn) {
    tn::test::TempHome home;
    Database db = openFresh(home, QStringLiteral("CREATE TABLE files(id INTEGER PRIMARY KEY, md_title TEXT);"));
    // 400 titles of 64 KB each, written by the stock tool.
    sqliteOut(db.path(), QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 400) "
                                        "INSERT INTO files SELECT i, printf('%.*c', 65536, char(65 + i % 26)) FROM n;"));
    const SqliteTempFolder temp(home.file(QStringLiteral("tmp")));
    tn::db::RunLimits limits;
    limits.valueBytes = 0;
    limits.memoryBytes = 8 << 20;
    const struct {
        const char* sql;
        qint64 result; // -1: stopped by its memory
    } cases[] = {
        {"SELECT count(*) FROM (SELECT md_title FROM files ORDER BY md_title)", -1},
        {"SELECT count(*) FROM (SELECT id FROM files ORDER BY substr(md_title, 1, 100), id)", 400},
        {"SELECT length(md_title) FROM files ORDER BY md_title LIMIT 1", 65536},
        {"SELECT sum(length(md_title || md_title)) FROM files", 400 * 131072},
    };
    for (const auto& c : cases) {
        auto st = db.prepare(QString::fromUtf8(c.sql), limits);
        ASSERT_TRUE(st.ok()) << c.sql;
        TempFilesWatch tempFiles(home.file(QStringLiteral("tmp")));
        const bool row = st->next();
        if (c.result < 0) {
            EXPECT_FALSE(row) << c.sql;
            EXPECT_EQ(st->stopped(), tn::db::Statement::Stop::Memory) << c.sql;
            EXPECT_TRUE(st->error().message().contains(QLatin1String("used more than 8388608 bytes of memory")))
                << c.sql << ": " << qPrintable(st->error().text());
        } else {
            ASSERT_TRUE(row) << c.sql << ": " << qPrintable(st->error().text());
            EXPECT_EQ(st->int64(0), c.result) << c.sql;
        }
        st->reset();
        EXPECT_LT(tempFiles.end(), 1 << 20) << c.sql << ": bytes held in temporary files";
    }
    // The plain statement sorts its 26 MB in temporary files as SQLite would, after bounded runs, those that
    // ended and one left part way and dropped, have kept theirs in memory.
    {
        auto partWay = db.prepare(QStringLiteral("SELECT id FROM files ORDER BY substr(md_title, 1, 100), id"), limits);
        ASSERT_TRUE(partWay.ok() && partWay->next()) << qPrintable(partWay->error().text());
    }
    auto plain = db.prepare(QStringLiteral("SELECT count(*) FROM (SELECT md_title FROM files ORDER BY md_title)"));
    const qint64 before = sqlite3_memory_used();
    sqlite3_memory_highwater(1);
    ASSERT_TRUE(plain.ok() && plain->next()) << qPrintable(plain->error().text());
    EXPECT_LT(sqlite3_memory_highwater(1) - before, 16 << 20);
    EXPECT_EQ(plain->int64(0), 400);
}

// Bounded statements run inside a transaction as outside one, the stored ones checked against their tables
// included, and the transaction's own work stays.
TEST(Statement, BoundedStatementsRunInsideATransaction) {
    tn::test::TempHome home;
    Database db = openFresh(home, QStringLiteral("CREATE TABLE t(a); INSERT INTO t VALUES (3), (1), (2);"));
    db.setStoredSelectTables({QStringLiteral("t")});
    const tn::db::RunLimits limits;
    for (const auto kind : {tn::db::Transaction::Kind::Deferred, tn::db::Transaction::Kind::Immediate}) {
        auto tx = db.begin(kind);
        ASSERT_TRUE(tx.ok()) << qPrintable(tx.error().text());
        const bool wrote = kind == tn::db::Transaction::Kind::Immediate;
        const qint64 largest = wrote ? 4 : 3, sum = wrote ? 10 : 6;
        if (wrote) {
            ASSERT_TRUE(db.run(QStringLiteral("INSERT INTO t VALUES (4)")).ok());
        }
        for (int round = 0; round < 2; ++round) {
            auto stored = db.prepareSelect(QStringLiteral("SELECT a FROM t ORDER BY a DESC"), limits);
            ASSERT_TRUE(stored.ok()) << qPrintable(stored.error().text());
            EXPECT_TRUE(stored->next()) << qPrintable(stored->error().text());
            EXPECT_EQ(stored->int64(0), largest);
            auto own = db.prepare(QStringLiteral("SELECT sum(a) FROM (SELECT a FROM t ORDER BY a)"), limits);
            ASSERT_TRUE(own.ok()) << qPrintable(own.error().text());
            EXPECT_TRUE(own->next()) << qPrintable(own->error().text());
            EXPECT_EQ(own->int64(0), sum);
        }
        EXPECT_TRUE(tx->commit().ok());
    }
    EXPECT_EQ(sqliteOut(db.path(), QStringLiteral("SELECT sum(a) FROM t;")), QStringLiteral("10"));
}

TEST(Statement, EscapedLikePatternsMatchTheirTextOnly) {
    tn::test::TempHome home;
    Database db =
        openFresh(home, QStringLiteral("CREATE TABLE w(t TEXT);"
                                       "INSERT INTO w VALUES ('50% off'), ('50x off'), ('a_b'), ('axb'),"
                                       "('c\\d'), ('cxd');"));
    const char* texts[] = {"50% off", "a_b", "c\\d"};
    for (const char* t : texts) {
        auto st = db.query(QStringLiteral("SELECT t FROM w WHERE t LIKE ? ESCAPE '\\'"),
                           tn::db::escapeLike(QString::fromUtf8(t)));
        ASSERT_TRUE(st.ok());
        ASSERT_TRUE(st->next()) << t;
        EXPECT_EQ(st->text(0), QString::fromUtf8(t));
        EXPECT_FALSE(st->next()) << t;
    }
    // As a prefix search.
    auto st = db.query(QStringLiteral("SELECT count(*) FROM w WHERE t LIKE ? ESCAPE '\\'"),
                       tn::db::escapeLike(QStringLiteral("50%")) + u'%');
    ASSERT_TRUE(st.ok() && st->next());
    EXPECT_EQ(st->int64(0), 1);
}
