// Journals of edits cut short: a settle that is itself cut short is settled again, a file whose journal cannot
// be settled is not edited, a journal stays until its file is settled or the user removes it, and what is
// made in the private folders is made whole or not at all.
#include "platform/filenames/FileNames.h"
#include "platform/files/EditedFile.h"
#include "platform/files/FileDescriptor.h"
#include "platform/files/Files.h"
#include "platform/files/JournalFile.h"
#include "platform/files/Journals.h"
#include "platform/files/NewFile.h"
#include "tests/support/TestHome.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tn;

namespace {

constexpr qint64 kMB = qint64(1) << 20;

QStringList namesIn(const QString& dir) {
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

QStringList journalsOf(const test::TempHome& home) {
    return namesIn(home.file("data/journals"));
}

// Bytes no two offsets of which (a page apart) look alike.
QByteArray pattern(qint64 size, char salt) {
    QByteArray out(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        out[i] = char((i * 7 + i / 4093 + salt) & 0xff);
    return out;
}

struct Probe {
    int status; // -1: killed
    QByteArray out;
};

// The probe that edits `path` to hold the bytes of `from`, killed at `step` (none: not killed).
Probe runProbe(const QString& from, const QString& path, const QString& step = {}, qint64 bytes = 0,
               const QStringList& env = {}) {
    QProcess p;
    QStringList args{"--from", from, path};
    if (!step.isEmpty())
        args << step << QString::number(bytes);
    if (!env.isEmpty()) {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        for (const QString& v : env)
            e.insert(v.section(u'=', 0, 0), v.section(u'=', 1));
        p.setProcessEnvironment(e);
    }
    p.start(test::binaryDir() + "/tests/tn_edit_probe", args);
    EXPECT_TRUE(p.waitForFinished(120000));
    return {p.exitStatus() == QProcess::CrashExit ? -1 : p.exitCode(), p.readAllStandardOutput()};
}

ino_t inodeOf(const QString& path) {
    struct stat st {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    return st.st_ino;
}

// A tag edit as the tag writers make it: a new head, then the file's own audio from `audioAt`.
bool retag(const QString& path, const QByteArray& head, qint64 audioAt, QString* error) {
    files::EditedFile e(path);
    const bool ok = e.isOpen() && e.write(head) && e.append(audioAt, e.size() - audioAt) && e.commit();
    *error = e.errorString();
    return ok;
}

} // namespace

// A hard-linked file whose tag grew (moving its audio) was killed past its old end; the next edit's settle is
// killed before its second write of old bytes, or before it cuts the file back. One more tag edit then finds
// the audio as it was, by both names, and a refresh has nothing left to settle.
TEST(Journals, ASettleCutShortIsSettledAgain) {
    test::TempHome home;
    const QString dir = home.file("music");
    QDir().mkpath(dir);
    const QString song = dir + "/song.mp3", alias = dir + "/alias.mp3";
    // The old end lies inside a block of the edit, so a kill after that block leaves the file past it.
    const qint64 tagA = 9000, tagB = 20000;
    const QByteArray audio = pattern(5 * kMB - 3000 - tagA, 5);
    // The tags' first bytes alike, as an ID3v2 header: the first changed offset lies inside a page.
    const QByteArray header("ID3\x04\0\0\0\0\0\0", 10);
    const QByteArray old = header + QByteArray(tagA - 10, 'a') + audio;
    const QByteArray grown = header + QByteArray(tagB - 10, 'b') + audio;
    ASSERT_LT(old.size(), 5 * kMB);
    ASSERT_GT(grown.size(), 5 * kMB);
    const QString grownFile = home.file("grown");
    test::writeFile(grownFile, grown);
    const struct {
        const char* step;
        qint64 bytes;
    } settleKills[] = {{"restoring-old", 1}, {"truncating", 0}};
    for (const auto& k : settleKills) {
        SCOPED_TRACE(k.step);
        QFile::remove(song);
        QFile::remove(alias);
        test::writeFile(song, old);
        ASSERT_EQ(::link(QFile::encodeName(song).constData(), QFile::encodeName(alias).constData()), 0);
        ASSERT_EQ(runProbe(grownFile, song, "writing-new", old.size() + 1).status, -1);
        ASSERT_GT(QFileInfo(song).size(), old.size());
        ASSERT_EQ(journalsOf(home).size(), 1);
        // The next edit of the same tag, killed inside its settle.
        ASSERT_EQ(runProbe(grownFile, alias, k.step, k.bytes).status, -1);
        ASSERT_EQ(journalsOf(home).size(), 1);

        const QByteArray tagC(3000, 'c');
        QString error;
        ASSERT_TRUE(retag(song, tagC, tagA, &error)) << error.toStdString();
        {
            files::PendingEdits edits;
            edits.settle(song);
            edits.settle(alias);
            EXPECT_EQ(edits.waiting(), QStringList());
        }
        EXPECT_TRUE(test::readFile(song) == tagC + audio);
        EXPECT_EQ(inodeOf(song), inodeOf(alias));
        EXPECT_EQ(journalsOf(home), QStringList());
    }
}

// A file that may be the one a journal kept is not edited while the journal is kept: the edit names it. The
// user's clean-up removes the journals no file needs (changed since, gone from its disk, unreadable) and
// keeps one whose file is away; a file of another owner on the journal's inode is never written.
TEST(Journals, AFileWithAJournalKeptIsNotEditedUntilTheUserRemovesIt) {
    test::TempHome home;
    const QString dir = home.file("music");
    QDir().mkpath(dir + "/sub");
    const QString song = dir + "/sub/song.mp3";
    const QByteArray old = pattern(3 * kMB, 3);
    const QByteArray fresh = QByteArray(10000, 'n') + old.mid(6000);
    const QByteArray other = pattern(3 * kMB + 2000, 9);
    const QString freshFile = home.file("fresh");
    test::writeFile(freshFile, fresh);
    const auto killed = [&] {
        QDir(home.file("data/journals")).removeRecursively();
        test::writeFile(song, old);
        ASSERT_EQ(runProbe(freshFile, song, "writing-new", 2 * kMB).status, -1);
        ASSERT_EQ(journalsOf(home).size(), 1);
    };

    // Changed since by another program: refused, naming the journal, until the clean-up.
    killed();
    test::writeFile(song, other);
    {
        files::EditedFile e(song);
        EXPECT_FALSE(e.isOpen());
        EXPECT_TRUE(e.errorString().contains(journalsOf(home).value(0))) << e.errorString().toStdString();
    }
    EXPECT_TRUE(test::readFile(song) == other);
    EXPECT_EQ(files::removeUnneededJournals(), 1);
    EXPECT_EQ(journalsOf(home), QStringList());
    EXPECT_EQ(runProbe(freshFile, song).status, 0);

    // Torn where the clean-up meets it: settled.
    killed();
    EXPECT_EQ(files::removeUnneededJournals(), 1);
    EXPECT_TRUE(test::readFile(song) == old);

    // Its folder away (a disk unmounted, a link to it missing): kept, and settled once it is back.
    killed();
    ASSERT_TRUE(QDir().rename(dir + "/sub", home.file("elsewhere")));
    EXPECT_EQ(files::removeUnneededJournals(), 0);
    EXPECT_EQ(journalsOf(home).size(), 1);
    ASSERT_TRUE(QDir().rename(home.file("elsewhere"), dir + "/sub"));
    {
        files::PendingEdits edits;
        edits.settle(song);
    }
    EXPECT_TRUE(test::readFile(song) == old);
    EXPECT_EQ(journalsOf(home), QStringList());

    // Deleted from a disk that is there: removed.
    killed();
    ASSERT_TRUE(QFile::remove(song));
    EXPECT_EQ(files::removeUnneededJournals(), 1);
    EXPECT_EQ(journalsOf(home), QStringList());

    // One of an earlier version's for this inode: the edit refuses, naming it; the clean-up removes it.
    test::writeFile(song, old);
    const QString earlier = home.file("data/journals/") +
                            QString::fromLatin1(files::journal::prefixOf(inodeOf(song))) + "earlier";
    QDir().mkpath(home.file("data/journals"));
    test::writeFile(earlier, QByteArray("TNEDIT1\n") + QByteArray(8000, 'x'));
    {
        files::EditedFile e(song);
        EXPECT_FALSE(e.isOpen());
        EXPECT_TRUE(e.errorString().contains(earlier)) << e.errorString().toStdString();
    }
    EXPECT_EQ(files::removeUnneededJournals(), 1);
    EXPECT_EQ(runProbe(freshFile, song).status, 0);

    // Another user's file on the journal's inode: nothing settles into it.
    if (::geteuid() == 0) {
        killed();
        const QByteArray torn = test::readFile(song);
        ASSERT_EQ(::chown(QFile::encodeName(song).constData(), 4321, 4321), 0);
        {
            files::PendingEdits edits;
            edits.settle(song);
        }
        EXPECT_TRUE(test::readFile(song) == torn);
        EXPECT_EQ(journalsOf(home).size(), 1);
    }
}

// Where the journals' folder takes no locks (some network homes), an edit fails naming the system's reason
// and leaves nothing there.
TEST(Journals, AJournalThatCannotBeLockedIsNotLeftBehind) {
    test::TempHome home;
    const QString song = home.file("song.mp3");
    const QByteArray old = pattern(2 * kMB, 1);
    test::writeFile(song, old);
    const QString from = home.file("new");
    test::writeFile(from, QByteArray(9000, 'n') + old);
    const Probe p = runProbe(from, song, {}, 0, {"TN_PROBE_NO_WAITING_LOCKS=1"});
    EXPECT_EQ(p.status, 1);
    EXPECT_TRUE(p.out.contains(QByteArray(std::strerror(ENOLCK)))) << p.out.toStdString();
    EXPECT_EQ(journalsOf(home), QStringList());
    EXPECT_TRUE(test::readFile(song) == old);
}

// A working name whose folder cannot be reached now keeps its note, and goes once the folder is back.
TEST(Journals, AWorkingNameInAFolderAwayIsRemovedOnceItIsBack) {
    test::TempHome home;
    const QString dir = home.file("disk");
    QDir().mkpath(dir);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        files::testing::forceWorkingNames(true);
        files::NewFile out(dir + "/rip.wav");
        if (out.isOpen() && out.write(QByteArray(4096, 'w')))
            ::raise(SIGKILL);
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    ASSERT_EQ(namesIn(dir).size(), 1);
    ASSERT_TRUE(QDir().rename(dir, home.file("unplugged")));
    files::removeLeftWorkingNames();
    EXPECT_EQ(namesIn(home.file("data/working")).size(), 1);
    ASSERT_TRUE(QDir().rename(home.file("unplugged"), dir));
    files::removeLeftWorkingNames();
    EXPECT_EQ(namesIn(dir), QStringList());
    EXPECT_EQ(namesIn(home.file("data/working")), QStringList());
}
