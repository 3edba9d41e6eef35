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
