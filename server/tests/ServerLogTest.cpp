#include "server/ServerLog.h"
#include "tests/support/TestHome.h"

#include <QDir>
#include <QRegularExpression>
#include <gtest/gtest.h>

using tn::server::clsLog;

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

    // Clear drops; Reset(true) writes what is held and forgets the file name.
    log.Add(QStringLiteral("dropped"));
    log.Clear();
    log.Add(QStringLiteral("kept"));
    log.Reset(true);
    EXPECT_TRUE(log.LogFile().isEmpty());
    const QByteArray all = tn::test::readFile(dir + u'/' + logFiles(dir)[0]);
    EXPECT_FALSE(all.contains("dropped"));
    EXPECT_TRUE(all.endsWith("] kept\r\n"));
}

// Lines wait at most the commit interval, even when nothing else commits them (a long page), and at most a
// bounded number of bytes.
TEST(ServerLog, HeldLinesAreWrittenWithinTheCommitInterval) {
    tn::test::TempHome home;
    const QString dir = home.file(QStringLiteral("logs"));
    QDir().mkpath(dir);
    qint64 clock = 1000;
    clsLog log;
    log.setOutputFolder(dir);
    log.setClock([&] { return clock; });
    log.Add(QStringLiteral("first"));
    clock += clsLog::kCommitAfterMs - 1;
    log.Add(QStringLiteral("second"));
    EXPECT_TRUE(logFiles(dir).isEmpty());
    log.CommitIfDue();
    EXPECT_TRUE(logFiles(dir).isEmpty());
    clock += 1;
    log.Add(QStringLiteral("third"));
    ASSERT_EQ(logFiles(dir).size(), 1);
    EXPECT_TRUE(tn::test::readFile(dir + u'/' + logFiles(dir)[0]).endsWith("] third\r\n"));
    EXPECT_EQ(log.pendingBytes(), 0);
    // The interval starts again with the next held line.
    clock += 10 * clsLog::kCommitAfterMs;
    log.Add(QStringLiteral("fourth"));
    EXPECT_GT(log.pendingBytes(), 0);
    // The server's second tick commits what has waited long enough, with no new line to carry it.
    clock += clsLog::kCommitAfterMs;
    log.CommitIfDue();
    EXPECT_EQ(log.pendingBytes(), 0);
    EXPECT_TRUE(tn::test::readFile(dir + u'/' + logFiles(dir)[0]).endsWith("] fourth\r\n"));
    log.Add(QStringLiteral("fifth"));
    const QString big(1000, u'x');
    for (int i = 0; i < clsLog::kCommitBytes / 1000 + 1; ++i)
        log.Add(big);
    EXPECT_LT(log.pendingBytes(), clsLog::kCommitBytes);
    EXPECT_TRUE(tn::test::readFile(dir + u'/' + logFiles(dir)[0]).contains("] fifth\r\n"));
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
    EXPECT_EQ(log.pendingBytes(), 0);
    EXPECT_FALSE(QDir(home.file(QStringLiteral("missing"))).exists());
}

TEST(ServerLog, ControlCharactersOfOutsideText) {
    EXPECT_EQ(tn::server::escapeControls(QStringLiteral("a\r\nb\x07\tc")),
              QStringLiteral("a\\x0d\\x0ab\\x07\\x09c"));
    EXPECT_EQ(tn::server::escapeControls(QStringLiteral("plain /path é")), QStringLiteral("plain /path é"));
}
