// What a failed or cut-short edit leaves: a write refused part way by a size limit leaves the file wholly old
// and no journal, with the system's reason; a file whose journaled edit is open or cut short carries a mark
// that an editor of another user (who cannot see our journals) refuses the file by, and that goes once ours is
// settled.
#include "platform/files/EditedFile.h"
#include "platform/files/FileDescriptor.h"
#include "platform/files/JournalFolders.h"
#include "platform/files/JournalSettle.h"
#include "tests/support/TestHome.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace tn;

namespace {

// Bytes no two pages of which are alike.
QByteArray randomBytes(qint64 size) {
    QByteArray out(size, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(out.data()), size / 4);
    return out;
}

QString probe() {
    return test::binaryDir() + QStringLiteral("/tests/tn_edit_probe");
}

QStringList journalsIn(const test::TempHome& home) {
    return QDir(home.file(QStringLiteral("data/journals"))).entryList(QDir::Files | QDir::Hidden | QDir::System);
}

// A song of `size` random bytes and, beside it, the contents of an edit of it: a new head of `head` bytes
// before its old bytes from the second page on.
struct Edited {
    QString song, from;
    QByteArray old;
};
Edited songAndEdit(const test::TempHome& home, qint64 size, qint64 head, char fill) {
    Edited e{home.file(QStringLiteral("music/song.mp3")), home.file(QStringLiteral("new")),
             randomBytes(size)};
    test::writeFile(e.song, e.old);
    test::writeFile(e.from, QByteArray(head, fill) + e.old.mid(4096));
    return e;
}

QByteArray markOf(const QString& path) {
    char value[64] = {};
    const ssize_t n = ::getxattr(QFile::encodeName(path).constData(), "user.tunaro.edit", value, sizeof value);
    return n < 0 ? QByteArray() : QByteArray(value, int(n));
}

} // namespace

// Under a file size limit below the file's size, a tag at the end that grows cannot be written, nor can the
// old bytes be put back where nothing new went: the file is wholly old, so its journal goes, and the reason is
// the system's.
TEST(EditOutcome, AWriteRefusedByASizeLimitLeavesTheFileOldWithoutAJournal) {
    test::TempHome home;
    const QString song = home.file(QStringLiteral("music/song.mp3")), from = home.file(QStringLiteral("new"));
    const QByteArray old = randomBytes(300 * 1024);
    test::writeFile(song, old);
    test::writeFile(from, old.left(old.size() - 200) + QByteArray(400, 'v'));
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("trap '' XFSZ; ulimit -f 200; exec \"$0\" --from \"$1\" \"$2\""),
                                       probe(), from, song});
    ASSERT_TRUE(p.waitForFinished(60000));
    const QByteArray said = p.readAll();
    EXPECT_EQ(p.exitCode(), 1) << said.constData();
    EXPECT_TRUE(said.contains("File too large")) << said.constData();
    EXPECT_TRUE(test::readFile(song) == old);
    EXPECT_EQ(journalsIn(home), QStringList());
    EXPECT_EQ(markOf(song), QByteArray());
}

TEST(EditOutcome, AFileMarkedByAnotherUsersEditIsRefusedAndOursGoesWithItsJournal) {
    test::TempHome home;
    const auto [song, from, old] = songAndEdit(home, 3 << 20, 5000, 't');
    if (::setxattr(QFile::encodeName(song).constData(), "user.tunaro.edit", "4602", 4, 0) != 0)
        GTEST_SKIP() << "no extended attributes here";
    {
        files::EditedFile f(song);
        EXPECT_FALSE(f.isOpen());
        EXPECT_TRUE(f.errorString().contains(QStringLiteral("user 4602"))) << f.errorString().toStdString();
    }
    EXPECT_TRUE(test::readFile(song) == old);
    ASSERT_EQ(::removexattr(QFile::encodeName(song).constData(), "user.tunaro.edit"), 0);

    // Our editor, killed while it writes the new bytes over the old: the file carries our mark meanwhile.
    QProcess p;
    p.start(probe(), {QStringLiteral("--from"), from, song, QStringLiteral("writing-new"), QString::number(1 << 20)});
    ASSERT_TRUE(p.waitForFinished(60000));
    ASSERT_EQ(p.exitStatus(), QProcess::CrashExit);
    const QByteArray mark = markOf(song);
    // It names its editor and its journal.
    ASSERT_EQ(journalsIn(home).size(), 1);
    EXPECT_EQ(mark, QByteArray::number(qint64(::geteuid())) + '/' + journalsIn(home).value(0).toUtf8());
    if (::geteuid() == 0) {
        // Another user copies the torn file with its attributes (cp -a): the copy holds torn audio too, and
        // is refused like the file itself, both left to us.
        const QString theirs = home.file(QStringLiteral("theirs"));
        QDir().mkpath(theirs + QStringLiteral("/data"));
        ASSERT_EQ(::chmod(QFile::encodeName(home.file(QString())).constData(), 0755), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(home.file(QStringLiteral("music"))).constData(), 0755), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(song).constData(), 0666), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(from).constData(), 0644), 0);
        ASSERT_EQ(::chown(QFile::encodeName(theirs).constData(), 4602, 4602), 0);
        ASSERT_EQ(::chown(QFile::encodeName(theirs + QStringLiteral("/data")).constData(), 4602, 4602), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(theirs + QStringLiteral("/data")).constData(), 0700), 0);
        const auto asThem = [&](const QStringList& command) {
            QProcess q;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("TUNARO_HOME"), theirs);
            q.setProcessEnvironment(env);
            q.setProcessChannelMode(QProcess::MergedChannels);
            q.start(QStringLiteral("setpriv"),
                    QStringList{QStringLiteral("--reuid=4602"), QStringLiteral("--regid=4602"),
                                QStringLiteral("--clear-groups")} +
                        command);
            EXPECT_TRUE(q.waitForFinished(60000));
            return std::make_pair(q.exitCode(), q.readAll());
        };
        const QString copy = theirs + QStringLiteral("/copy.mp3");
        ASSERT_EQ(asThem({QStringLiteral("cp"), QStringLiteral("-a"), song, copy}).first, 0);
        ASSERT_EQ(markOf(copy), mark);
        const QByteArray torn = test::readFile(song);
        for (const QString& file : {copy, song}) {
            const auto refused = asThem({probe(), QStringLiteral("--from"), from, file});
            EXPECT_EQ(refused.first, 1) << refused.second.constData();
            EXPECT_TRUE(refused.second.contains("by user 0")) << refused.second.constData();
            EXPECT_EQ(markOf(file), mark);
            EXPECT_TRUE(test::readFile(file) == torn);
        }
    }
    {
        // Our next edit settles the journal and the mark goes with it.
        files::EditedFile next(song);
        EXPECT_TRUE(next.isOpen()) << next.errorString().toStdString();
    }
    EXPECT_EQ(markOf(song), QByteArray());
    EXPECT_EQ(journalsIn(home), QStringList());
    EXPECT_TRUE(test::readFile(song) == old);
}

// A refresh that can only read a torn file's settled state (a read-only descriptor) still takes off the mark,
// so other users' editors take the file again.
TEST(EditOutcome, ASettleThroughAReadOnlyDescriptorTakesTheMarkOff) {
    test::TempHome home;
    const auto [song, from, old] = songAndEdit(home, 3 << 20, 7000, 'r');
    QProcess p;
    p.start(probe(),
            {QStringLiteral("--from"), from, song, QStringLiteral("new-written"), QStringLiteral("0")});
    ASSERT_TRUE(p.waitForFinished(60000));
    ASSERT_EQ(p.exitStatus(), QProcess::CrashExit);
    if (markOf(song).isEmpty())
        GTEST_SKIP() << "no extended attributes here";
    ASSERT_EQ(journalsIn(home).size(), 1);
    const files::FileDescriptor reader(::open(QFile::encodeName(song).constData(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(reader.valid());
    EXPECT_TRUE(files::journal::settleJournalsOf(reader.get()).ok);
    EXPECT_EQ(journalsIn(home), QStringList());
    EXPECT_EQ(markOf(song), QByteArray());
    EXPECT_TRUE(test::readFile(song) == test::readFile(from));
}

// A user who may read but not write another user's file asks for its read-only mark to be cleared: the edit
// is refused at once as the system refuses it, nothing written.
TEST(EditOutcome, ClearingReadOnlyOfAnotherUsersFileIsRefusedAsTheSystemRefusesIt) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "the other user is played by the superuser";
    QTemporaryDir top;
    ASSERT_EQ(::chmod(QFile::encodeName(top.path()).constData(), 0755), 0);
    const QString song = top.path() + QStringLiteral("/song.mp3");
    const QByteArray old = randomBytes(64 * 1024);
    test::writeFile(song, old);
    ASSERT_EQ(::chown(QFile::encodeName(song).constData(), 4611, 4611), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(song).constData(), 0644), 0);
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setresgid(4612, 4612, 4612) != 0 || ::setresuid(4612, 4612, 4612) != 0)
            ::_exit(3);
        files::EditedFile e(song, files::EditedFile::ReadOnly::Clear);
        const bool written =
            e.isOpen() && e.write(QByteArray(100, 'x')) && e.append(100, e.size() - 100) && e.commit();
        const QByteArray said = e.reason().toUtf8();
        (void)!::write(out[1], said.constData(), size_t(said.size()));
        ::_exit(written ? 0 : 1);
    }
    ::close(out[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    char said[512] = {};
    (void)!::read(out[0], said, sizeof said - 1);
    ::close(out[0]);
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_STREQ(said, std::strerror(EACCES));
    EXPECT_TRUE(test::readFile(song) == old);
}

// An editor killed as it takes its mark off, once its new contents are on disk: the mark goes before the
// journal, so the journal is there for our next edit, which finds the file whole by it and writes.
TEST(EditOutcome, TheMarkGoesBeforeItsJournal) {
    test::TempHome home;
    const auto [song, from, old] = songAndEdit(home, 2 << 20, 6000, 'j');
    QProcess p;
    p.start(QStringLiteral("strace"),
            {QStringLiteral("-f"), QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("-e"),
             QStringLiteral("inject=fremovexattr:signal=KILL"), probe(), QStringLiteral("--from"), from,
             song});
    ASSERT_TRUE(p.waitForFinished(60000));
    if (markOf(song).isEmpty())
        GTEST_SKIP() << "no extended attributes here";
    EXPECT_TRUE(test::readFile(song) == test::readFile(from));
    EXPECT_EQ(journalsIn(home).size(), 1);
    test::writeFile(from, old);
    p.start(probe(), {QStringLiteral("--from"), from, song});
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAll().constData();
    EXPECT_TRUE(test::readFile(song) == old);
    EXPECT_EQ(markOf(song), QByteArray());
    EXPECT_EQ(journalsIn(home), QStringList());
}

// A journal goes only once its file's bytes are flushed and its mark is off: an edit whose flushes fail from
// the file's on (the edit's and its put-back's), or whose mark cannot be read or taken off at the end, keeps
// its journal and the mark; the next settle, the disk well again, finds the file whole and drops both.
TEST(EditOutcome, AJournalStaysUntilItsFileIsFlushedAndItsMarkIsOff) {
    test::TempHome home;
    if (QProcess::execute(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("command -v strace >/dev/null")}) != 0)
        GTEST_SKIP() << "strace is not installed";
    const struct {
        const char* what;
        QString inject;
        int status; // the edit's
    } cases[] = {
        {"every flush of the file fails", QStringLiteral("inject=fsync:error=EIO:when=3+"), 1},
        {"the mark cannot be taken off", QStringLiteral("inject=fremovexattr:error=EIO"), 0},
        {"the mark cannot be read as it is taken off", QStringLiteral("inject=fgetxattr:error=EIO:when=3+"), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QDir(home.file(QStringLiteral("data/journals"))).removeRecursively();
        const auto [song, from, old] = songAndEdit(home, 2 << 20, 6000, 'f');
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
        p.setProcessEnvironment(env);
        p.start(QStringLiteral("strace"), {QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-o"),
                                           QStringLiteral("/dev/null"), QStringLiteral("-e"), c.inject, probe(),
                                           QStringLiteral("--from"), from, song});
        ASSERT_TRUE(p.waitForFinished(60000));
        const QByteArray said = p.readAllStandardOutput() + p.readAllStandardError();
        if (said.startsWith("strace:"))
            GTEST_SKIP() << "strace cannot trace here: " << said.constData();
        if (markOf(song).isEmpty() && journalsIn(home).isEmpty() && c.status == 0)
            GTEST_SKIP() << "no extended attributes here";
        EXPECT_EQ(p.exitCode(), c.status) << said.constData();
        EXPECT_EQ(journalsIn(home).size(), 1) << said.constData();
        EXPECT_FALSE(markOf(song).isEmpty());
        const QByteArray now = test::readFile(song);
        EXPECT_TRUE(now == old || now == test::readFile(from));
        p.start(probe(), {QStringLiteral("--refresh"), song});
        ASSERT_TRUE(p.waitForFinished(60000));
        EXPECT_EQ(p.readAllStandardOutput(), QByteArray());
        EXPECT_TRUE(test::readFile(song) == now);
        EXPECT_EQ(markOf(song), QByteArray());
        EXPECT_EQ(journalsIn(home), QStringList());
    }
}
