#include "server/ServerLog.h"
#include "tests/support/TestHome.h"

#include <QDir>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

using tn::server::clsLog;
using tn::server::LogWriter;

namespace {

QStringList logFiles(const QString& dir) {
    return QDir(dir).entryList({QStringLiteral("*.LOG")}, QDir::Files, QDir::Name);
}

} // namespace

TEST(ServerLog, CommitAppendsToOneFile) {
    tn::test::TempHome home;
    const QString dir = home.file(QStringLiteral("logs"));
    QDir().mkpath(dir);
    clsLog log;
    log.setOutputFolder(dir);
    EXPECT_EQ(log.OutputFolder(), dir + u'/');
    log.Commit(); // nothing held: no file
    EXPECT_TRUE(logFiles(dir).isEmpty());

    log.Add(QStringLiteral("a\r\nb"));
    log.Add(QStringLiteral("second"));
    log.Commit();
    const QStringList files = logFiles(dir);
    ASSERT_EQ(files.size(), 1);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{8}-\\d{6}\\.LOG$")).match(files[0]).hasMatch());
    EXPECT_EQ(log.LogFile(), files[0]);
    const QByteArray first = tn::test::readFile(dir + u'/' + files[0]);
    EXPECT_TRUE(QRegularExpression(
                    QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d\\] a\\|\\|b\r\n\\[\\d\\d:\\d\\d:\\d\\d\\] "
                                   "second\r\n$"))
                    .match(QString::fromUtf8(first))
                    .hasMatch())
        << first.constData();

    log.Commit();
    log.Add(QStringLiteral("third"));
    log.Commit();
    const QByteArray second = tn::test::readFile(dir + u'/' + files[0]);
    EXPECT_TRUE(second.startsWith(first));
    EXPECT_TRUE(second.endsWith("] third\r\n"));

    // A deleted file: the next commit starts another.
    QFile::remove(dir + u'/' + files[0]);
    log.Add(QStringLiteral("fourth"));
    log.Commit();
    ASSERT_EQ(logFiles(dir).size(), 1);
    EXPECT_TRUE(tn::test::readFile(dir + u'/' + logFiles(dir)[0]).endsWith("] fourth\r\n"));
}

// The text of the one log file of `dir` once it holds `text`; what it holds when 30 s pass without.
QByteArray logOnceItHolds(const QString& dir, const QByteArray& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        const QStringList files = logFiles(dir);
        const QByteArray all = files.isEmpty() ? QByteArray() : tn::test::readFile(dir + u'/' + files[0]);
        if (all.contains(text) || std::chrono::steady_clock::now() > deadline)
            return all;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Adding a line only holds it; the writer's thread writes it once it has waited its time, once enough is
// held, when asked, and at the end.
TEST(ServerLog, WriterWritesHeldLinesOnItsOwn) {
    struct Case {
        const char* name;
        std::chrono::milliseconds writeAfter;
        std::function<void(LogWriter&)> then;
    };
    const QString big(1000, u'x');
    const std::vector<Case> cases = {
        {"its time", std::chrono::milliseconds(200), [](LogWriter&) {}},
        {"enough held", std::chrono::milliseconds(LogWriter::kWriteAfterMs),
         [&](LogWriter& w) {
             // Up to the line that makes it enough: none after it is left held.
             do
                 w.add(big);
             while (w.heldBytes() > 0 && w.heldBytes() < LogWriter::kWriteBytes);
         }},
        {"asked", std::chrono::milliseconds(LogWriter::kWriteAfterMs), [](LogWriter& w) { w.writeSoon(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tn::test::TempHome home;
        const QString dir = home.file(QStringLiteral("logs"));
        QDir().mkpath(dir);
        LogWriter writer(dir, c.writeAfter);
        writer.start();
        writer.add(QStringLiteral("first\r\nline"));
        c.then(writer);
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d\\] first\\|\\|line\r\n"))
                        .match(QString::fromUtf8(logOnceItHolds(dir, "first||line\r\n")))
                        .hasMatch());
        EXPECT_EQ(writer.heldBytes(), 0);
    }

    // Held until asked for, and written at the end; with no thread (the system gave none), however many and
    // however long they wait.
    for (const bool started : {true, false}) {
        SCOPED_TRACE(started ? "started" : "no thread");
        tn::test::TempHome home;
        const QString dir = home.file(QStringLiteral("logs"));
        QDir().mkpath(dir);
        {
            LogWriter writer(dir, started ? std::chrono::milliseconds(LogWriter::kWriteAfterMs)
                                          : std::chrono::milliseconds(0));
            if (started)
                writer.start();
            writer.add(QStringLiteral("held"));
            for (int i = 0; !started && i < LogWriter::kWriteBytes / 1000 + 1; ++i)
                writer.add(big);
            // Half a minute from the first line, or no thread: still in memory, no file touched.
            EXPECT_GT(writer.heldBytes(), 0);
            EXPECT_TRUE(logFiles(dir).isEmpty());
            writer.writeSoon();
            EXPECT_TRUE(logOnceItHolds(dir, "] held\r\n").contains("] held\r\n"));
            EXPECT_EQ(writer.heldBytes(), 0);
            writer.add(QStringLiteral("last"));
        }
        const QByteArray all = tn::test::readFile(dir + u'/' + logFiles(dir)[0]);
        EXPECT_TRUE(all.endsWith("] last\r\n") && all.count("] held\r\n") == 1) << all.left(200).constData();
    }
}

// A log file that cannot be written (a pipe no one reads, as a stuck disk): what is held stays within its
// cap, the lines beyond are counted, and once the file takes writes again every line held and the count
// arrive.
TEST(ServerLog, StuckWriterHoldsLinesUpToItsCap) {
    tn::test::TempHome home;
    const QString dir = home.file(QStringLiteral("logs"));
    QDir().mkpath(dir);
    LogWriter writer(dir);
    writer.start();
    writer.add(QStringLiteral("before"));
    writer.writeSoon();
    ASSERT_TRUE(logOnceItHolds(dir, "] before\r\n").contains("] before\r\n"));
    const QString file = dir + u'/' + logFiles(dir)[0];
    ASSERT_TRUE(QFile::remove(file));
    ASSERT_EQ(mkfifo(QFile::encodeName(file).constData(), 0600), 0);
    // Taken by the writer, which now waits for a reader of the pipe.
    writer.add(QStringLiteral("stuck"));
    writer.writeSoon();
    while (writer.heldBytes() > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));

    const QString line(1000, u'z');
    const int lines = int(LogWriter::kMaxHeldBytes / 1000) + 500;
    for (int i = 0; i < lines; ++i) {
        writer.add(line);
        ASSERT_LE(writer.heldBytes(), LogWriter::kMaxHeldBytes);
    }

    // The pipe read at last (opened for writing too, so it never reads as ended between the writer's opens).
    const int reader = ::open(QFile::encodeName(file).constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    static const QRegularExpression droppedLine(QStringLiteral("\\] (\\d+) lines dropped[^\r]*\r\n"));
    QByteArray got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!droppedLine.match(QString::fromUtf8(got)).hasMatch() &&
           std::chrono::steady_clock::now() < deadline) {
        pollfd p{reader, POLLIN, 0};
        if (::poll(&p, 1, 100) > 0) {
            char buf[65536];
            const ssize_t n = ::read(reader, buf, sizeof buf);
            if (n > 0)
                got.append(buf, n);
        }
    }
    ::close(reader);
    const QRegularExpressionMatch dropped = droppedLine.match(QString::fromUtf8(got));
    ASSERT_TRUE(dropped.hasMatch()) << got.right(200).constData();
    EXPECT_EQ(got.count("] stuck\r\n"), 1);
    const qsizetype kept = got.count(line.toUtf8());
    EXPECT_GT(kept, 0);
    EXPECT_EQ(kept + dropped.captured(1).toLongLong(), lines);
    EXPECT_LE(got.size() - dropped.capturedLength(0), LogWriter::kMaxHeldBytes + 100);
}

// The end waits for the disk a bounded time. A disk that takes writes gets every line; with the log file a pipe
// no one reads (a stuck disk), finish returns once its wait is over and says how many lines it leaves
// unwritten, and when the pipe is read at last only the write that was under way arrives, not the lines counted
// nor those added after the finish.
TEST(ServerLog, FinishWaitsForTheDiskABoundedTime) {
    using namespace std::chrono_literals;
    tn::test::TempHome home;
    const QString dir = home.file(QStringLiteral("logs"));
    QDir().mkpath(dir);
    {
        LogWriter writer(dir);
        writer.start();
        writer.add(QStringLiteral("one"));
        writer.add(QStringLiteral("two"));
        testing::internal::CaptureStderr();
        EXPECT_TRUE(writer.finish(5s));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        writer.add(QStringLiteral("later"));
        writer.writeSoon();
    }
    const QByteArray all = tn::test::readFile(dir + u'/' + logFiles(dir)[0]);
    EXPECT_TRUE(all.contains("] one\r\n") && all.endsWith("] two\r\n")) << all.constData();

    const QString stuck = home.file(QStringLiteral("stuck"));
    QDir().mkpath(stuck);
    LogWriter writer(stuck);
    writer.start();
    writer.add(QStringLiteral("before"));
    writer.writeSoon();
    ASSERT_TRUE(logOnceItHolds(stuck, "] before\r\n").contains("] before\r\n"));
    const QString file = stuck + u'/' + logFiles(stuck)[0];
    ASSERT_TRUE(QFile::remove(file));
    ASSERT_EQ(mkfifo(QFile::encodeName(file).constData(), 0600), 0);
    writer.add(QStringLiteral("stuck"));
    writer.writeSoon();
    while (writer.heldBytes() > 0) // taken: the thread waits for a reader of the pipe
        std::this_thread::sleep_for(5ms);
    for (int i = 0; i < 3; ++i)
        writer.add(QStringLiteral("after %1").arg(i));
    testing::internal::CaptureStderr();
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(writer.finish(300ms));
    const auto took = std::chrono::steady_clock::now() - started;
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_GE(took, 300ms);
    EXPECT_LT(took, 10s);
    EXPECT_NE(said.find("3 log lines not written"), std::string::npos) << said;
    EXPECT_NE(said.find("and 1 in a write the disk still holds"), std::string::npos) << said;
    writer.add(QStringLiteral("after finish"));
    writer.writeSoon();

    const int reader = ::open(QFile::encodeName(file).constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    QByteArray got;
    auto deadline = std::chrono::steady_clock::now() + 30s;
    bool seen = false;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{reader, POLLIN, 0};
        if (::poll(&p, 1, 50) > 0) {
            char buf[4096];
            const ssize_t n = ::read(reader, buf, sizeof buf);
            if (n > 0)
                got.append(buf, n);
        }
        if (!seen && got.contains("] stuck\r\n")) {
            seen = true;
            deadline = std::chrono::steady_clock::now() + 1s; // time for anything that would follow it
        }
    }
    ::close(reader);
    EXPECT_EQ(got.count("] stuck\r\n"), 1) << got.constData();
    EXPECT_FALSE(got.contains("after")) << got.constData();
}

// A full file is followed by a new one; only the newest files stay, other files of the folder are left alone.
TEST(ServerLog, FilesRotateAndOnlyTheNewestStay) {
    tn::test::TempHome home;
    const QString dir = home.file(QStringLiteral("logs"));
    QDir().mkpath(dir);
    tn::test::writeFile(dir + QStringLiteral("/notes.LOG"), "mine");
    tn::test::writeFile(dir + QStringLiteral("/19990101-000000.LOG"), "old run");
    clsLog log;
    log.setOutputFolder(dir);
    log.setFileLimits(100, 3);
    QStringList lines;
    for (int i = 0; i < 12; ++i) {
        lines << QStringLiteral("line %1 %2").arg(i).arg(QString(60, u'y'));
        log.Add(lines.last());
        log.Commit();
    }
    QStringList files = logFiles(dir);
    EXPECT_TRUE(files.removeAll(QStringLiteral("notes.LOG")) == 1);
    ASSERT_EQ(files.size(), 3) << files.join(u' ').toStdString();
    EXPECT_FALSE(files.contains(QStringLiteral("19990101-000000.LOG")));
    QByteArray kept;
    for (const QString& f : files) {
        const QByteArray bytes = tn::test::readFile(dir + u'/' + f);
        EXPECT_LE(bytes.size(), 100 + 100) << f.toStdString(); // a file stops growing once past its limit
        kept += bytes;
    }
    // The newest lines, each once.
    for (int i = 6; i < 12; ++i)
        EXPECT_EQ(kept.count(lines[i].toUtf8()), 1) << i;
    EXPECT_EQ(kept.count("] line 0 "), 0);
}

TEST(ServerLog, UnwritableFolderDropsLines) {
    tn::test::TempHome home;
    clsLog log;
    log.setOutputFolder(home.file(QStringLiteral("missing/deeper")));
    log.Add(QStringLiteral("x"));
    log.Commit();
    EXPECT_FALSE(QDir(home.file(QStringLiteral("missing"))).exists());
    // Dropped, not kept for a later commit to a folder that takes them.
    const QString dir = home.file(QStringLiteral("logs"));
    QDir().mkpath(dir);
    log.setOutputFolder(dir);
    log.Add(QStringLiteral("y"));
    log.Commit();
    ASSERT_EQ(logFiles(dir).size(), 1);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d\\] y\r\n$"))
                    .match(QString::fromUtf8(tn::test::readFile(dir + u'/' + logFiles(dir)[0])))
                    .hasMatch());
}

TEST(ServerLog, ControlCharactersOfOutsideText) {
    EXPECT_EQ(tn::server::escapeControls(QStringLiteral("a\r\nb\x07\tc")),
              QStringLiteral("a\\x0d\\x0ab\\x07\\x09c"));
    EXPECT_EQ(tn::server::escapeControls(QStringLiteral("plain /path é")), QStringLiteral("plain /path é"));
}
