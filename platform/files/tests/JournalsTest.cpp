// Journals of edits cut short: a settle that is itself cut short is settled again, a file whose journal cannot
// be settled is not edited, a journal stays until its file is settled or the user removes it, and what is
// made in the private folders is made whole or not at all.
#include "platform/filenames/FileNames.h"
#include "platform/files/EditedFile.h"
#include "platform/files/FileDescriptor.h"
#include "platform/files/Files.h"
#include "platform/files/JournalFolders.h"
#include "platform/files/JournalSettle.h"
#include "platform/files/Journals.h"
#include "platform/files/NewFile.h"
#include "tests/support/TestHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QtEndian>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>
#include <cstddef>
#include <fcntl.h>
#include <functional>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/resource.h>
#include <sys/xattr.h>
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

// The probe with `args`, in the environment with `env` added.
Probe runTool(const QStringList& args, const QStringList& env = {}) {
    QProcess p;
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

// The probe that edits `path` to hold the bytes of `from`, killed at `step` (none: not killed).
Probe runProbe(const QString& from, const QString& path, const QString& step = {}, qint64 bytes = 0,
               const QStringList& env = {}) {
    QStringList args{"--from", from, path};
    if (!step.isEmpty())
        args << step << QString::number(bytes);
    return runTool(args, env);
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

// A song of a 7000-byte head and its audio whose tag edit (to a 15000-byte head) was killed part way.
struct TornSong {
    QString path;
    qint64 audioAt = 7000;
    QByteArray audio;
};
// The same song, and in the file `fresh` its audio under a 15000-byte head: what the edit writes.
struct SongToGrow {
    QString path, freshFile;
    QByteArray old, fresh;
};
SongToGrow songToGrow(const test::TempHome& home, char salt, const QString& at = {}) {
    const QByteArray audio = pattern(3 * kMB, salt);
    SongToGrow s{at.isEmpty() ? home.file("song.mp3") : at, home.file("fresh"), QByteArray(7000, 'o') + audio,
                 QByteArray(15000, 'n') + audio};
    test::writeFile(s.freshFile, s.fresh);
    test::writeFile(s.path, s.old);
    return s;
}
TornSong tornSong(const test::TempHome& home, char salt, const QString& at = {}) {
    const SongToGrow s = songToGrow(home, salt, at);
    EXPECT_EQ(runProbe(s.freshFile, s.path, "writing-new", 2 * kMB).status, -1);
    return TornSong{s.path, 7000, s.old.mid(7000)};
}

int shell(const QString& script, const QStringList& args) {
    return QProcess::execute("/bin/sh", QStringList{"-c", script, "sh"} + args);
}

quint64 fileSystemOf(const QString& path) {
    const files::FileDescriptor f(::open(QFile::encodeName(path).constData(), O_RDONLY));
    return files::journal::fileSystemOf(f.get());
}

dev_t deviceOf(const QString& path) {
    struct stat st {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    return st.st_dev;
}

// Fresh ext4 disk images mounted through loop devices; unmounted (and so detached) at the end. Only the
// superuser mounts them.
struct Ext4Disks {
    QStringList mounted;
    ~Ext4Disks() {
        for (auto at = mounted.crbegin(); at != mounted.crend(); ++at)
            QProcess::execute("umount", {*at});
    }
    bool make(const QString& image) {
        return ::geteuid() == 0 && shell("truncate -s 24M \"$1\" && mkfs.ext4 -q -F \"$1\"", {image}) == 0;
    }
    bool mount(const QString& image, const QString& at) {
        QDir().mkpath(at);
        if (QProcess::execute("mount", {"-o", "loop", image, at}) != 0)
            return false;
        mounted << at;
        return true;
    }
    void unmount(const QString& at) {
        if (mounted.removeOne(at))
            QProcess::execute("umount", {at});
    }
};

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
// clean-up settles what it meets at the edited name; every other journal, one this version cannot read too,
// stays, told with its file, until the user removes it; a file of another owner on the journal's inode is
// never written.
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

    // Changed since by another program: refused, naming the journal, without a system error tacked on; the
    // clean-up keeps it, telling the file, until the user removes it.
    killed();
    test::writeFile(song, other);
    {
        files::EditedFile e(song);
        EXPECT_FALSE(e.isOpen());
        EXPECT_TRUE(e.errorString().contains(journalsOf(home).value(0))) << e.errorString().toStdString();
        EXPECT_FALSE(e.reason().contains(QStringLiteral(" it: "))) << e.reason().toStdString();
    }
    EXPECT_TRUE(test::readFile(song) == other);
    QList<files::KeptJournal> kept = files::settleJournals();
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(kept[0].file, song);
    EXPECT_EQ(kept[0].oldSize, old.size());
    EXPECT_TRUE(kept[0].made.isValid());
    EXPECT_TRUE(files::removeJournal(kept[0].journal));
    EXPECT_EQ(journalsOf(home), QStringList());
    EXPECT_EQ(runProbe(freshFile, song).status, 0);

    // Torn where the clean-up meets it: settled.
    killed();
    EXPECT_EQ(files::settleJournals().size(), 0);
    EXPECT_TRUE(test::readFile(song) == old);
    EXPECT_EQ(journalsOf(home), QStringList());

    // Its folder away (a disk unmounted, a link to it missing), or its names deleted: kept, and settled once
    // it is back.
    killed();
    ASSERT_TRUE(QDir().rename(dir + "/sub", home.file("elsewhere")));
    EXPECT_EQ(files::settleJournals().size(), 1);
    EXPECT_EQ(journalsOf(home).size(), 1);
    ASSERT_TRUE(QDir().rename(home.file("elsewhere"), dir + "/sub"));
    {
        files::PendingEdits edits;
        edits.settle(song);
    }
    EXPECT_TRUE(test::readFile(song) == old);
    EXPECT_EQ(journalsOf(home), QStringList());

    // One of an earlier version's for this inode: the edit refuses, naming it; the clean-up names the file it
    // may guard, and removes it on the user's word.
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
    kept = files::settleJournals();
    ASSERT_EQ(kept.size(), 1);
    EXPECT_TRUE(kept[0].file.contains(QString::number(inodeOf(song)))) << kept[0].file.toStdString();
    EXPECT_TRUE(QFile::exists(earlier));
    EXPECT_TRUE(files::removeJournal(kept[0].journal));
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

// A torn file no longer at the name it was edited by (renamed in its folder, its album folder renamed, or
// kept only under a second hard link) keeps its journal through the clean-up; the next refresh that meets it
// by its new name puts it back, and the journal still waits for the file at its name: Clean up tells where it
// was put back, and it goes on the user's word.
TEST(Journals, ACleanUpKeepsTheJournalOfAFileNotAtItsName) {
    test::TempHome home;
    const QString dir = home.file("music/album");
    QDir().mkpath(dir);
    const QString song = dir + "/song.mp3";
    const qint64 audioAt = 6000;
    const QByteArray audio = pattern(3 * kMB, 4);
    const QByteArray old = QByteArray(audioAt, 'o') + audio;
    const QByteArray fresh = QByteArray(20000, 'n') + audio;
    const QString freshFile = home.file("fresh");
    test::writeFile(freshFile, fresh);
    const struct {
        const char* what;
        const char* now; // where the file is met after the clean-up
        std::function<void()> move;
    } cases[] = {
        {"renamed", "music/album/other.mp3", [&] { ASSERT_TRUE(QFile::rename(song, dir + "/other.mp3")); }},
        {"album renamed", "music/renamed/song.mp3",
         [&] { ASSERT_TRUE(QDir().rename(dir, home.file("music/renamed"))); }},
        {"second link", "music/album/b.mp3",
         [&] {
             ASSERT_EQ(
                 ::link(QFile::encodeName(song).constData(), QFile::encodeName(dir + "/b.mp3").constData()),
                 0);
             ASSERT_TRUE(QFile::remove(song));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QDir(home.file("music")).removeRecursively();
        QDir().mkpath(dir);
        test::writeFile(song, old);
        ASSERT_EQ(runProbe(freshFile, song, "writing-new", 2 * kMB).status, -1);
        c.move();
        const QString now = home.file(c.now);
        const QByteArray torn = test::readFile(now);
        ASSERT_FALSE(torn == old || torn == fresh);
        const QList<files::KeptJournal> kept = files::settleJournals();
        ASSERT_EQ(kept.size(), 1);
        EXPECT_EQ(kept[0].file, song);
        {
            files::PendingEdits edits;
            edits.settle(now);
            ASSERT_EQ(edits.waiting().size(), 1);
            EXPECT_TRUE(edits.waiting()[0].contains(now)) << edits.waiting()[0].toStdString();
        }
        const QByteArray after = test::readFile(now);
        EXPECT_TRUE(after == old || after == fresh);
        EXPECT_EQ(journalsOf(home).size(), 1);
        // and the next tag edit is written over whole audio
        QString error;
        ASSERT_TRUE(retag(now, QByteArray(9000, 't'), audioAt, &error)) << error.toStdString();
        EXPECT_TRUE(test::readFile(now) == QByteArray(9000, 't') + audio);
        const QList<files::KeptJournal> left = files::settleJournals();
        ASSERT_EQ(left.size(), 1);
        EXPECT_TRUE(left[0].why.contains("put back: " + now)) << left[0].why.toStdString();
        EXPECT_TRUE(files::removeJournal(left[0].journal));
        EXPECT_EQ(journalsOf(home), QStringList());
        EXPECT_EQ(namesIn(home.file("data/met")), QStringList());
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

// Two file systems holding the same song at the same inode number (a backup image, a snapshot): the copy met
// first, by a refresh or by an edit, neither settles nor drops the journal of the torn original, which the
// next refresh then puts back.
TEST(Journals, ACopyOnAnotherFileSystemIsNotTheTornFile) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "the file systems are mounted by the superuser";
    test::TempHome home;
    const QString first = home.file("first"), second = home.file("second");
    QDir().mkpath(first);
    QDir().mkpath(second);
    for (const QString& at : {first, second})
        if (QProcess::execute("mount", {"-t", "tmpfs", "-o", "size=32m", "tmpfs", at}) != 0)
            GTEST_SKIP() << "cannot mount here";
    struct Unmount {
        QStringList at;
        ~Unmount() {
            for (const QString& a : at)
                QProcess::execute("umount", {a});
        }
    } unmount{{first, second}};
    const QByteArray old = pattern(3 * kMB, 6);
    const QString freshFile = home.file("fresh");
    test::writeFile(freshFile, QByteArray(12000, 'n') + old.mid(5000));
    const QString song = first + "/song.mp3", copy = second + "/song.mp3";
    for (const bool byEdit : {false, true}) {
        SCOPED_TRACE(byEdit ? "the copy edited" : "the copy refreshed");
        QFile::remove(song);
        QFile::remove(copy);
        test::writeFile(song, old);
        test::writeFile(copy, old);
        ASSERT_EQ(inodeOf(song), inodeOf(copy));
        ASSERT_EQ(runProbe(freshFile, song, "writing-new", 2 * kMB).status, -1);
        ASSERT_EQ(journalsOf(home).size(), 1);
        if (byEdit) {
            EXPECT_EQ(runProbe(freshFile, copy).status, 0);
        } else {
            files::PendingEdits edits;
            edits.settle(copy);
        }
        EXPECT_EQ(journalsOf(home).size(), 1);
        {
            files::PendingEdits edits;
            edits.settle(song);
        }
        EXPECT_TRUE(test::readFile(song) == old);
        EXPECT_EQ(journalsOf(home), QStringList());
    }
}

// A shrink of 4 MiB to 1 MiB whose last flush fails, and whose putting back is then cut by a kill or a full
// disk, leaves a size between the two: the next refresh puts the old contents back and the next edit is
// written.
TEST(Journals, APutBackOfAShrinkCutShortIsSettledAgain) {
    test::TempHome home;
    const QString song = home.file("song.mp3");
    const QByteArray old = pattern(4 * kMB, 2);
    const QByteArray shrunk = QByteArray(9000, 's') + old.mid(5000, kMB - 9000);
    const QString shrunkFile = home.file("shrunk");
    test::writeFile(shrunkFile, shrunk);
    const struct {
        const char* what;
        QStringList inject;
        QString step;
        qint64 bytes;
    } cases[] = {
        {"killed", {"-e", "inject=fsync:error=EIO:when=3"}, "restoring-old", 2 * kMB},
        {"full disk",
         {"-e", "inject=fsync:error=EIO:when=3", "-e", "inject=pwrite64:error=ENOSPC:when=13"},
         {},
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QDir(home.file("data/journals")).removeRecursively();
        test::writeFile(song, old);
        QStringList args =
            QStringList{"-f", "-o", "/dev/null"} + c.inject +
            QStringList{test::binaryDir() + "/tests/tn_edit_probe", "--from", shrunkFile, song};
        if (!c.step.isEmpty())
            args << c.step << QString::number(c.bytes);
        QProcess p;
        p.start("strace", args);
        ASSERT_TRUE(p.waitForFinished(120000));
        const qint64 size = QFileInfo(song).size();
        ASSERT_GT(size, shrunk.size());
        ASSERT_LT(size, old.size());
        ASSERT_EQ(journalsOf(home).size(), 1);
        {
            files::PendingEdits edits;
            edits.settle(song);
            EXPECT_EQ(edits.waiting(), QStringList());
        }
        EXPECT_TRUE(test::readFile(song) == old);
        EXPECT_EQ(journalsOf(home), QStringList());
        const Probe next = runProbe(shrunkFile, song);
        EXPECT_EQ(next.status, 0) << next.out.constData();
        EXPECT_TRUE(test::readFile(song) == shrunk);
    }
}

// The data folder opened to others while a torn file waits (a chmod -R of the home): the next edit still
// finds the journal and settles it before it reads the file.
TEST(Journals, AJournalIsFoundWhateverTheDataFoldersMode) {
    test::TempHome home;
    for (const char* folder : {"data", "data/journals"}) {
        SCOPED_TRACE(folder);
        const auto [song, audioAt, audio] = tornSong(home, 8);
        ASSERT_EQ(::chmod(QFile::encodeName(home.file(folder)).constData(), 0755), 0);
        QString error;
        ASSERT_TRUE(retag(song, QByteArray(9000, 't'), audioAt, &error)) << error.toStdString();
        EXPECT_TRUE(test::readFile(song) == QByteArray(9000, 't') + audio);
        EXPECT_EQ(journalsOf(home), QStringList());
    }
}

// The data folder or its journals' folder closed to the user too while a torn file waits (0600, 0000): the next
// refresh and the next edit still find the journal and settle the file first, and the folder is the user's
// alone again. One given to another user is not looked in, and the refresh says so.
TEST(Journals, AJournalIsFoundWhateverModeItsFolderWasGiven) {
    test::TempHome home;
    const bool root = ::geteuid() == 0;
    // The superuser, whom modes do not bind, runs the probe as "nobody".
    const auto probe = [&](const QStringList& args) {
        QProcess p;
        const QString tool = test::binaryDir() + "/tests/tn_edit_probe";
        if (root)
            p.start("setpriv", QStringList{"--reuid=65534", "--regid=65534", "--clear-groups", tool} + args);
        else
            p.start(tool, args);
        EXPECT_TRUE(p.waitForFinished(120000));
        return Probe{p.exitStatus() == QProcess::CrashExit ? -1 : p.exitCode(), p.readAllStandardOutput()};
    };
    if (root) {
        ASSERT_EQ(shell("chown -R 65534:65534 \"$1\"", {home.path()}), 0);
    }
    const auto [song, freshFile, old, fresh] = songToGrow(home, 20);
    const struct {
        const char* folder;
        const char* change;
        bool byEdit;
        bool found;
    } cases[] = {
        {"data", "chmod 600", false, true},       {"data", "chmod 000", false, true},
        {"data/journals", "chmod 600", false, true}, {"data/journals", "chmod 000", false, true},
        {"data", "chmod 000", true, true},        {"data/journals", "chmod 000", true, true},
        {"data/journals", "chown 4321", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.folder) + " " + c.change + (c.byEdit ? ", an edit" : ", a refresh"));
        if (!c.found && !root)
            continue;
        const QString folder = home.file(c.folder);
        shell("chmod 700 \"$1\" \"$2\" 2>/dev/null; rm -rf \"$2\"", {home.file("data"), home.file("data/journals")});
        test::writeFile(song, old);
        if (root) {
            ASSERT_EQ(shell("chown 65534:65534 \"$1\"", {song}), 0);
        }
        ASSERT_EQ(probe({"--from", freshFile, song, "writing-new", QString::number(2 * kMB)}).status, -1);
        ASSERT_EQ(journalsOf(home).size(), 1);
        const QByteArray torn = test::readFile(song);
        ASSERT_EQ(shell(QString::fromLatin1(c.change) + " \"$1\"", {folder}), 0);
        const Probe met = probe(c.byEdit ? QStringList{"--from", freshFile, song} : QStringList{"--refresh", song});
        if (!c.found) {
            EXPECT_TRUE(met.out.contains(QByteArray("waiting the private folder " + QFile::encodeName(folder))))
                << met.out.constData();
            EXPECT_TRUE(test::readFile(song) == torn);
            continue;
        }
        EXPECT_EQ(met.status, 0) << met.out.constData();
        EXPECT_FALSE(met.out.contains("waiting")) << met.out.constData();
        EXPECT_TRUE(test::readFile(song) == (c.byEdit ? fresh : old));
        EXPECT_EQ(journalsOf(home), QStringList());
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
}

// Another program that takes no lock (mutagen) saves a tag into the file while our edit of it runs: ours
// writes nothing and says so, and the other program's save is what the file holds.
TEST(Journals, AnEditNoticesAChangeItDidNotMake) {
    test::TempHome home;
    const QString song = home.file("song.mp3");
    const QByteArray old = pattern(3 * kMB, 5);
    enum When { BeforeCommit, WhileJournaling };
    for (const When when : {BeforeCommit, WhileJournaling}) {
        SCOPED_TRACE(int(when));
        test::writeFile(song, old);
        const auto otherProgram = [&] {
            QProcess p;
            p.start("/usr/bin/python3", {"-c",
                                         "import sys\n"
                                         "from mutagen.id3 import ID3, TIT2\n"
                                         "t = ID3()\n"
                                         "t.add(TIT2(encoding=3, text=['Theirs']))\n"
                                         "t.save(sys.argv[1])\n",
                                         song});
            ASSERT_TRUE(p.waitForFinished(60000));
            ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().constData();
        };
        bool saved = false;
        files::testing::setEditHook([&](files::testing::EditStep step, qint64) {
            if (when == WhileJournaling && step == files::testing::EditStep::CopyingOld && !saved) {
                saved = true;
                otherProgram();
            }
        });
        {
            files::EditedFile e(song);
            ASSERT_TRUE(e.isOpen());
            ASSERT_TRUE(e.write(QByteArray(9000, 'o')));
            ASSERT_TRUE(e.append(4000, e.size() - 4000));
            if (when == BeforeCommit)
                otherProgram();
            EXPECT_FALSE(e.commit());
            EXPECT_TRUE(e.reason().contains(QStringLiteral("another program"))) << e.reason().toStdString();
        }
        files::testing::setEditHook({});
        QProcess read;
        read.start("/usr/bin/python3", {"-c",
                                        "import sys\n"
                                        "from mutagen.id3 import ID3\n"
                                        "print(ID3(sys.argv[1])['TIT2'].text[0])\n",
                                        song});
        ASSERT_TRUE(read.waitForFinished(60000));
        EXPECT_EQ(read.readAllStandardOutput().trimmed(), QByteArray("Theirs"));
        EXPECT_TRUE(test::readFile(song).endsWith(old));
        EXPECT_EQ(journalsOf(home), QStringList());
    }
}

// A refresh or clean-up of another process holds a torn file's journal while our edit of the file starts: the
// edit does not take the journal for another file's and write over the torn audio; it waits a while, and
// refuses naming the journal while it stays held.
TEST(Journals, AnEditDoesNotGoPastAHeldJournalOfItsFile) {
    test::TempHome home;
    const auto [song, audioAt, audio] = tornSong(home, 11);
    ASSERT_EQ(journalsOf(home).size(), 1);
    const QByteArray torn = test::readFile(song);
    {
        const files::FileDescriptor held(
            ::open(QFile::encodeName(home.file("data/journals/") + journalsOf(home).value(0)).constData(),
                   O_RDONLY));
        ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);
        QString error;
        EXPECT_FALSE(retag(song, QByteArray(9000, 't'), audioAt, &error));
        EXPECT_TRUE(error.contains(journalsOf(home).value(0))) << error.toStdString();
        EXPECT_TRUE(test::readFile(song) == torn);
    }
    // A holder that lets go meanwhile is waited for: the edit then settles the song and writes.
    files::FileDescriptor held(
        ::open(QFile::encodeName(home.file("data/journals/") + journalsOf(home).value(0)).constData(), O_RDONLY));
    ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);
    std::thread holder([&held] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        held.close();
    });
    QString error;
    const bool written = retag(song, QByteArray(9000, 't'), audioAt, &error);
    holder.join();
    ASSERT_TRUE(written) << error.toStdString();
    EXPECT_TRUE(test::readFile(song) == QByteArray(9000, 't') + audio);
    EXPECT_EQ(journalsOf(home), QStringList());
}

// The wait for a journal another holds sleeps until a descriptor of it is closed, or a while: it opens the
// journal once, so no try of its own wakes it, and tries the lock a few times a second at most, not in a
// loop (traced here while the test holds the journal through the edit's whole wait).
TEST(Journals, TheWaitForAHeldJournalDoesNotSpin) {
    test::TempHome home;
    if (QProcess::execute("/bin/sh", {"-c", "command -v strace >/dev/null"}) != 0)
        GTEST_SKIP() << "strace is not installed";
    const auto [song, audioAt, audio] = tornSong(home, 12);
    ASSERT_EQ(journalsOf(home).size(), 1);
    const QString journal = home.file("data/journals/") + journalsOf(home).value(0);
    const files::FileDescriptor held(::open(QFile::encodeName(journal).constData(), O_RDONLY));
    ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);
    const QString log = home.file("trace");
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("ASAN_OPTIONS", "detect_leaks=0");
    p.setProcessEnvironment(env);
    p.start("strace", {"-f", "-qq", "-o", log, "-P", journal, "-e", "trace=openat,flock",
                       test::binaryDir() + "/tests/tn_edit_probe", "--from", home.file("fresh"), song});
    ASSERT_TRUE(p.waitForFinished(120000));
    const QByteArray out = p.readAllStandardOutput() + p.readAllStandardError();
    if (out.startsWith("strace:"))
        GTEST_SKIP() << "strace cannot trace here: " << out.constData();
    EXPECT_EQ(p.exitCode(), 1) << out.constData();
    EXPECT_TRUE(out.contains("holds the journal")) << out.constData();
    const QByteArray trace = test::readFile(log);
    // About 5 s of waiting: a try at each close of another's descriptor, and four a second besides.
    EXPECT_LE(trace.count("openat("), 6) << trace.constData();
    EXPECT_LE(trace.count("flock("), 60) << trace.count("flock(");
}

// A read of a torn file's journal that fails (a failing disk, a network home gone stale) is no reading: the
// refresh, the next edit and the clean-up that meet it each keep the journal and say so, and the next refresh
// that reads it settles the file. A journal whose head is damaged stays through the clean-up, which names the
// file it guards, and that file is not edited until the user removes it.
TEST(Journals, AJournalGoesOnlyForWhatWasRead) {
    test::TempHome home;
    {
        const auto [song, audioAt, audio] = tornSong(home, 12);
        const QString journal = journalsOf(home).value(0);
        const QByteArray torn = test::readFile(song);
        const struct {
            const char* what;
            QStringList args;
            int status;
        } meetings[] = {
            {"a refresh", {"--refresh", song}, 0},
            {"an edit", {"--from", home.file("fresh"), song}, 1},
            {"a clean-up", {"--clean-up"}, 0},
        };
        for (const auto& m : meetings) {
            SCOPED_TRACE(m.what);
            const Probe p = runTool(m.args, {"TN_PROBE_HEAD_READ_FAILS=1"});
            EXPECT_EQ(p.status, m.status) << p.out.constData();
            EXPECT_TRUE(p.out.contains(journal.toUtf8()) && p.out.contains(std::strerror(EIO)))
                << p.out.constData();
            EXPECT_EQ(journalsOf(home), QStringList{journal});
            EXPECT_TRUE(test::readFile(song) == torn);
        }
        {
            files::PendingEdits edits;
            edits.settle(song);
            EXPECT_EQ(edits.waiting(), QStringList());
        }
        const QByteArray after = test::readFile(song);
        EXPECT_TRUE(after == QByteArray(audioAt, 'o') + audio || after == QByteArray(15000, 'n') + audio);
        EXPECT_EQ(journalsOf(home), QStringList());
    }

    // Damaged heads: one byte of the old contents' digest changed, its first bytes (all the magic) zeroed, or
    // its count of digests (and where the old bytes start, to match) far past what the journal holds.
    using Head = QByteArray;
    const struct {
        const char* what;
        std::function<void(Head&)> damage;
        bool namesItsFile; // else its inode, all the head still tells
    } damages[] = {
        {"a digest's byte changed", [](Head& h) { h[130] = char(h[130] ^ 0x20); }, true},
        {"its first 8 bytes zeroed", [](Head& h) { std::fill(h.begin(), h.begin() + 8, '\0'); }, false},
        {"its lists claimed past its end",
         [](Head& h) {
             const qint64 pieces = qint64(1) << 36;
             const qint64 lists = qFromLittleEndian<qint64>(h.constData() + 104) * 24 + pieces * 8 +
                                  qFromLittleEndian<qint64>(h.constData() + 112);
             qToLittleEndian<qint64>((4096 + lists + 4095) / 4096 * 4096, h.data() + 88);
             qToLittleEndian<qint64>(pieces, h.data() + 96);
         },
         false},
    };
    for (const auto& d : damages) {
        SCOPED_TRACE(d.what);
        // A song of its own: the last case's still carries the mark of its kept journal.
        QDir(home.file("data/journals")).removeRecursively();
        QFile::remove(home.file("song.mp3"));
        const auto [song, audioAt, audio] = tornSong(home, 13);
        const QString journal = home.file("data/journals/") + journalsOf(home).value(0);
        const QByteArray torn = test::readFile(song);
        {
            QFile f(journal);
            ASSERT_TRUE(f.open(QIODevice::ReadWrite));
            Head head = f.read(files::journal::kHeadSize);
            d.damage(head);
            ASSERT_TRUE(f.seek(0));
            ASSERT_EQ(f.write(head), head.size());
        }
        {
            files::PendingEdits edits;
            edits.settle(song);
            ASSERT_EQ(edits.waiting().size(), 1);
            EXPECT_TRUE(edits.waiting()[0].contains(journal)) << edits.waiting()[0].toStdString();
        }
        EXPECT_TRUE(test::readFile(song) == torn);
        const QList<files::KeptJournal> kept = files::settleJournals();
        ASSERT_EQ(kept.size(), 1);
        EXPECT_EQ(kept[0].journal, QFile::encodeName(journal));
        if (d.namesItsFile)
            EXPECT_EQ(kept[0].file, song);
        else
            EXPECT_TRUE(kept[0].file.contains(QString::number(inodeOf(song)))) << kept[0].file.toStdString();
        EXPECT_TRUE(kept[0].why.contains(journal)) << kept[0].why.toStdString();
        EXPECT_TRUE(QFile::exists(journal));
        QString error;
        EXPECT_FALSE(retag(song, QByteArray(9000, 't'), audioAt, &error));
        EXPECT_TRUE(error.contains(journal)) << error.toStdString();
        EXPECT_TRUE(test::readFile(song) == torn);
        // The user's word.
        EXPECT_TRUE(files::removeJournal(kept[0].journal));
        EXPECT_EQ(journalsOf(home), QStringList());
    }
}

// A block-level copy of the disk (dd of an ext4 image, whose file system id comes from its UUID) mounted
// beside the original holds the song at the same file system id, inode and owner. One taken before the tear
// holds the old song; one taken after it the torn song and its mark. Refreshed first, either is made whole
// and keeps the journal, which is not at its name; the original, refreshed next, is put back and drops it.
TEST(Journals, ACloneOfTheDiskNeverLetsTheTornOriginalBeWrittenOver) {
    test::TempHome home;
    const QString image = home.file("disk.img"), cloneImage = home.file("clone.img");
    const QString disk = home.file("disk"), clone = home.file("clone");
    Ext4Disks disks;
    if (!disks.make(image) || !disks.mount(image, disk))
        GTEST_SKIP() << "no ext4 disk image can be made and mounted here (as the superuser, with mkfs.ext4)";
    const QByteArray old = pattern(3 * kMB, 7), fresh = QByteArray(12000, 'n') + old.mid(5000);
    const QString freshFile = home.file("fresh");
    test::writeFile(freshFile, fresh);
    const QString song = disk + "/song.mp3", copy = clone + "/song.mp3";
    // The disk's blocks, copied while it is frozen, mounted beside it.
    const auto cloneDisk = [&] {
        ASSERT_EQ(shell("fsfreeze -f \"$1\" && dd if=\"$2\" of=\"$3\" bs=1M status=none; fsfreeze -u \"$1\"",
                        {disk, image, cloneImage}),
                  0);
        ASSERT_TRUE(disks.mount(cloneImage, clone));
    };
    for (const bool tornFirst : {false, true}) {
        SCOPED_TRACE(tornFirst ? "cloned after the tear" : "cloned before the tear");
        QFile::remove(song);
        test::writeFile(song, old);
        if (!tornFirst)
            cloneDisk();
        ASSERT_EQ(runProbe(freshFile, song, "writing-new", 2 * kMB).status, -1);
        if (tornFirst)
            cloneDisk();
        ASSERT_EQ(inodeOf(copy), inodeOf(song));
        ASSERT_EQ(fileSystemOf(copy), fileSystemOf(song));
        ASSERT_NE(deviceOf(copy), deviceOf(song));
        ASSERT_EQ(journalsOf(home).size(), 1);
        {
            files::PendingEdits edits;
            edits.settle(copy);
        }
        const QByteArray copied = test::readFile(copy);
        EXPECT_TRUE(copied == old || copied == fresh);
        EXPECT_EQ(journalsOf(home).size(), 1);
        // Whole now, the copy is edited; the journal still waits for the original.
        const Probe edited = runProbe(freshFile, copy);
        EXPECT_EQ(edited.status, 0) << edited.out.constData();
        EXPECT_EQ(journalsOf(home).size(), 1);
        {
            files::PendingEdits edits;
            edits.settle(song);
            EXPECT_EQ(edits.waiting(), QStringList());
        }
        const QByteArray after = test::readFile(song);
        EXPECT_TRUE(after == old || after == fresh);
        const Probe p = runProbe(freshFile, song);
        EXPECT_EQ(p.status, 0) << p.out.constData();
        EXPECT_TRUE(test::readFile(song) == fresh);
        EXPECT_EQ(journalsOf(home), QStringList());
        disks.unmount(clone);
    }
}

// A torn file deleted, and its inode taken by a new song: the new song holds neither the old nor the new
// contents and carries no mark, so it is another file, neither settled nor kept from being edited; the
// journal waits for its own file, and the clean-up says it is not at its name.
TEST(Journals, ANewSongOnATornFilesInodeIsNeitherSettledNorBlocked) {
    test::TempHome home;
    // A fresh disk gives a freed inode to the next file; a busy one may too.
    Ext4Disks disks;
    const QString disk = home.file("disk");
    const bool ownDisk = disks.make(home.file("disk.img")) && disks.mount(home.file("disk.img"), disk);
    const auto [song, audioAt, audio] = tornSong(home, 14, ownDisk ? disk + "/song.mp3" : QString());
    const QString journal = journalsOf(home).value(0);
    const ino_t inode = inodeOf(song);
    ASSERT_TRUE(QFile::remove(song));
    const QString newSong = QFileInfo(song).path() + "/new.mp3";
    const QByteArray bytes = pattern(kMB, 15);
    test::writeFile(newSong, bytes);
    if (inodeOf(newSong) != inode)
        GTEST_SKIP() << "this file system gave the new song another inode";
    {
        files::PendingEdits edits;
        edits.settle(newSong);
        EXPECT_EQ(edits.waiting().size(), 1);
    }
    EXPECT_TRUE(test::readFile(newSong) == bytes);
    QString error;
    EXPECT_TRUE(retag(newSong, QByteArray(9000, 't'), 4000, &error)) << error.toStdString();
    EXPECT_TRUE(test::readFile(newSong) == QByteArray(9000, 't') + bytes.mid(4000));
    const QList<files::KeptJournal> kept = files::settleJournals();
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(kept[0].file, song);
    EXPECT_TRUE(kept[0].why.contains("not at the name")) << kept[0].why.toStdString();
    EXPECT_EQ(journalsOf(home), QStringList{journal});
}

// The clean-up says why the file at the name a journal's file was edited by does not settle it: given to
// another user, or made unreadable (mode 000, which binds every user but the superuser), it is still there.
TEST(Journals, ACleanUpSaysWhyTheFileAtItsNameIsNotSettled) {
    test::TempHome home;
    const bool root = ::geteuid() == 0;
    // The superuser edits as "nobody", whom modes bind.
    const auto asUser = [&](const QStringList& args) {
        return root ? QStringList{"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                  test::binaryDir() + "/tests/tn_edit_probe"} +
                          args
                    : QStringList{test::binaryDir() + "/tests/tn_edit_probe"} + args;
    };
    const QString song = home.file("song.mp3"), freshFile = home.file("fresh");
    const QByteArray old = pattern(3 * kMB, 16);
    const struct {
        const char* what;
        bool needsRoot;
        const char* change;
        QString says;
    } cases[] = {
        {"given to another user", true, "chown 4321 \"$1\"", "4321"},
        {"made unreadable", false, "chmod 000 \"$1\"", QString::fromLocal8Bit(std::strerror(EACCES))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && !root)
            continue;
        QDir(home.file("data")).removeRecursively();
        QFile::remove(song);
        test::writeFile(song, old);
        test::writeFile(freshFile, QByteArray(9000, 'n') + old.mid(4000));
        const bool user = !c.needsRoot;
        if (user && root) {
            ASSERT_EQ(shell("chown -R 65534:65534 \"$1\"", {home.path()}), 0);
        }
        QStringList edit = {"--from", freshFile, song, "writing-new", QString::number(2 * kMB)};
        if (user)
            edit = asUser(edit);
        QProcess p;
        p.start(user ? edit.takeFirst() : test::binaryDir() + "/tests/tn_edit_probe", edit);
        ASSERT_TRUE(p.waitForFinished(120000));
        ASSERT_EQ(p.exitStatus(), QProcess::CrashExit);
        ASSERT_EQ(shell(c.change, {song}), 0);
        QStringList cleanUp = {"--clean-up"};
        if (user)
            cleanUp = asUser(cleanUp);
        p.start(user ? cleanUp.takeFirst() : test::binaryDir() + "/tests/tn_edit_probe", cleanUp);
        ASSERT_TRUE(p.waitForFinished(120000));
        const QString out = QString::fromLocal8Bit(p.readAllStandardOutput());
        EXPECT_TRUE(out.startsWith("kept " + song + ": ")) << out.toStdString();
        EXPECT_TRUE(out.contains(c.says)) << out.toStdString();
        EXPECT_FALSE(out.contains("not at the name")) << out.toStdString();
        EXPECT_EQ(journalsOf(home).size(), 1);
        shell("chown -R 0:0 \"$1\"; chmod 600 \"$2\"", {home.path(), song});
    }
}

// A private data folder without room for the journal: the edit says that folder is what is full, and the
// file stays as it was.
TEST(Journals, AFullPrivateDataFolderIsNamedAsFull) {
    if (!test::confinementAvailable())
        GTEST_SKIP() << "no private mounts here";
    test::TempHome home;
    const QString song = home.file("song.mp3"), freshFile = home.file("fresh");
    const QByteArray old = pattern(3 * kMB, 17);
    test::writeFile(song, old);
    test::writeFile(freshFile, QByteArray(9000, 'n') + old.mid(4000));
    QDir().mkpath(home.file("data/journals"));
    const test::ProgramRun run =
        test::runConfined(test::Confinement::FullDisk, home.file("data"),
                          test::binaryDir() + "/tests/tn_edit_probe", {"--from", freshFile, song});
    EXPECT_EQ(run.exitCode, 1) << run.out.constData() << run.err.constData();
    EXPECT_TRUE(run.out.contains(
        QByteArray("the private data folder " + QFile::encodeName(home.file("data")) + " is full")))
        << run.out.constData();
    EXPECT_TRUE(test::readFile(song) == old);
    EXPECT_EQ(journalsOf(home), QStringList());
}

// A song's tag grown (its audio moved) by an edit whose write was cut short at a sector's end: the next refresh
// finds the song wholly old. Cut within a sector (within the old size or past it), its put-back cut so, or a
// byte changed by another program: a piece holds neither its old nor its new bytes, and the refresh leaves the
// file as it is, keeps the journal and names it; Clean up puts the old bytes back on the user's word.
TEST(Journals, AWriteCutWithinASectorIsPutBackOnlyOnTheUsersWord) {
    test::TempHome home;
    const auto [song, freshFile, old, fresh] = songToGrow(home, 18);
    const struct {
        const char* what;
        qint64 reached; // where the edit's last whole write ended
        qint64 cut;     // how much of its next write reached the file
        qint64 putBack; // where a put-back of the old bytes from the start then stopped (0: none)
        qint64 changed; // a byte another program changed then (-1: none)
        bool settled;
    } cases[] = {
        {"cut at byte 1 of a write", 2 * kMB, 1, 0, -1, false},
        {"cut at byte 5000 of a write", 2 * kMB, 5000, 0, -1, false},
        {"cut at a sector's end", 2 * kMB, 1536, 0, -1, true},
        {"cut past the old end", 3 * kMB, 10000, 0, -1, false},
        {"its put-back cut at byte 5000 of a write", 2 * kMB, 0, kMB + 5000, -1, false},
        {"cut at a sector's end, and a byte changed elsewhere", 2 * kMB, 1536, 0, kMB + 100, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QDir(home.file("data/journals")).removeRecursively();
        test::writeFile(song, old);
        const Probe p = runTool({"--from", freshFile, song, "writing-new", QString::number(c.reached),
                                 QString::number(c.cut)});
        ASSERT_EQ(p.status, -1) << p.out.constData();
        ASSERT_EQ(journalsOf(home).size(), 1);
        {
            const files::FileDescriptor f = files::openFile(song, O_RDWR);
            if (c.putBack > 0) {
                ASSERT_TRUE(files::writeFullAt(f.get(), old.constData(), size_t(c.putBack), 0));
            }
            if (c.changed >= 0) {
                const char byte = char(test::readFile(song)[c.changed] ^ 0x5a);
                ASSERT_TRUE(files::writeFullAt(f.get(), &byte, 1, c.changed));
            }
        }
        const QByteArray torn = test::readFile(song);
        ASSERT_EQ(torn.size(), std::max<qint64>(old.size(), c.reached + c.cut));
        ASSERT_FALSE(torn == old || torn == fresh);
        QStringList waiting;
        {
            files::PendingEdits edits;
            edits.settle(song);
            waiting = edits.waiting();
        }
        if (c.settled) {
            EXPECT_TRUE(test::readFile(song) == old);
            EXPECT_EQ(waiting, QStringList());
            EXPECT_EQ(journalsOf(home), QStringList());
        } else {
            EXPECT_TRUE(test::readFile(song) == torn);
            ASSERT_EQ(waiting.size(), 1);
            EXPECT_TRUE(waiting[0].contains("neither")) << waiting[0].toStdString();
            EXPECT_EQ(journalsOf(home).size(), 1);
            const QList<files::KeptJournal> kept = files::settleJournals();
            ASSERT_EQ(kept.size(), 1);
            EXPECT_TRUE(test::readFile(song) == torn);
            ASSERT_TRUE(kept[0].canPutBack);
            EXPECT_TRUE(bool(files::putBack(kept[0])));
            EXPECT_TRUE(test::readFile(song) == old);
            EXPECT_EQ(journalsOf(home), QStringList());
        }
    }
}

// A journal written by an earlier version, whose pieces are cut at pages alone, still settles its file torn at
// a page's end; torn within a page, it keeps it for the user's word.
TEST(Journals, AJournalOfTheEarlierShapeIsSettled) {
    test::TempHome home;
    const auto [song, freshFile, old, fresh] = songToGrow(home, 19);
    for (const qint64 cut : {0, 5000}) {
        SCOPED_TRACE(cut);
        QDir(home.file("data/journals")).removeRecursively();
        test::writeFile(song, old);
        ASSERT_EQ(runTool({"--from", freshFile, song, "writing-new", QString::number(2 * kMB), QString::number(cut)})
                      .status,
                  -1);
        ASSERT_EQ(journalsOf(home).size(), 1);
        // The journal as the earlier version wrote it: a digest for each piece of a page, the old bytes on the
        // page after the lists (the ranges, the digests and the name, from the second page on).
        {
            using namespace files::journal;
            const files::FileDescriptor j =
                files::openFile(home.file("data/journals/") + journalsOf(home).value(0), O_RDWR);
            Head h;
            ASSERT_EQ(readHead(j.get(), &h), HeadState::Whole);
            ASSERT_EQ(h.piece, kSector);
            QByteArray kept(h.oldLength(), Qt::Uninitialized);
            ASSERT_EQ(files::readFullAt(j.get(), kept.data(), size_t(kept.size()), h.dataAt), kept.size());
            h.piece = kPage;
            h.pieceDigests.clear();
            for (const Range& r : h.ranges)
                h.pieceDigests += pieceDigests(r, r.from, fresh.constData() + r.from, r.newTo - r.from, kPage);
            h.dataAt = (kPage + h.ranges.size() * 24 + h.pieces() * kPieceDigest + h.path.size() + kPage - 1) /
                       kPage * kPage;
            ASSERT_EQ(::ftruncate(j.get(), 0), 0);
            ASSERT_TRUE(writeHead(j.get(), h));
            ASSERT_TRUE(files::writeFullAt(j.get(), kept.constData(), size_t(kept.size()), h.dataAt));
            Head earlier;
            ASSERT_EQ(readHead(j.get(), &earlier), HeadState::Whole);
            EXPECT_EQ(earlier.piece, kPage);
        }
        const QByteArray torn = test::readFile(song);
        {
            files::PendingEdits edits;
            edits.settle(song);
            EXPECT_EQ(edits.waiting().size(), cut == 0 ? 0 : 1);
        }
        // Cut within a page, a piece holds neither: put back only on the user's word.
        EXPECT_TRUE(test::readFile(song) == (cut == 0 ? old : torn));
        EXPECT_EQ(journalsOf(home).size(), cut == 0 ? 0 : 1);
    }
}

// A torn song on a disk mounted read-only now, met by a refresh, and a song of another user's there, met by an
// edit: each is named as on a read-only file system, which no permission would change, and left as it is.
TEST(Journals, AReadOnlyFileSystemIsNamedAsSuch) {
    if (!test::confinementAvailable())
        GTEST_SKIP() << "no private mounts here";
    // There every other user is seen as the superuser, so the journal's owner and its file's would differ.
    if (::geteuid() != 0)
        GTEST_SKIP() << "inside the private mount only the superuser keeps its own user id";
    test::TempHome home;
    const QString dir = home.file("music");
    QDir().mkpath(dir);
    const QString readOnly = QString::fromLocal8Bit(std::strerror(EROFS));
    const QString denied = QString::fromLocal8Bit(std::strerror(EACCES));
    const auto [song, audioAt, audio] = tornSong(home, 21, dir + "/song.mp3");
    const QByteArray torn = test::readFile(song);
    {
        const test::ProgramRun run = test::runConfined(test::Confinement::ReadOnlyFolder, dir,
                                                       test::binaryDir() + "/tests/tn_edit_probe",
                                                       {"--refresh", song});
        const QString out = QString::fromLocal8Bit(run.out);
        EXPECT_TRUE(out.startsWith("waiting ") && out.contains(readOnly)) << out.toStdString();
        EXPECT_FALSE(out.contains(denied)) << out.toStdString();
        EXPECT_TRUE(test::readFile(song) == torn);
        EXPECT_EQ(journalsOf(home).size(), 1);
    }
    // Another user's song, which this user could not write either: inside the private mount only the
    // superuser's files are this user's own.
    {
        const QString theirs = dir + "/theirs.mp3";
        test::writeFile(theirs, QByteArray(9000, 'o'));
        ASSERT_EQ(::chown(QFile::encodeName(theirs).constData(), 4321, 4321), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(theirs).constData(), 0644), 0);
        const test::ProgramRun run =
            test::runConfined(test::Confinement::ReadOnlyFolder, dir, test::binaryDir() + "/tests/tn_edit_probe",
                              {"--from", home.file("fresh"), theirs});
        EXPECT_EQ(run.exitCode, 1) << run.out.constData() << run.err.constData();
        EXPECT_TRUE(run.out.contains(readOnly.toLocal8Bit())) << run.out.constData();
        EXPECT_TRUE(test::readFile(theirs) == QByteArray(9000, 'o'));
    }
}

namespace {
std::atomic<bool> workerMayEnd{false};
std::thread* lateWorker = nullptr;
void endLateWorker() {
    workerMayEnd = true;
    lateWorker->join();
}
} // namespace

// An edit's worker may still run while the program exits. Its digests' state goes with it: in a sanitizer
// build a leak there fails this program at exit.
TEST(Journals, AWorkerThatEndsAfterExitTakesItsDigestStateWithIt) {
    std::atexit(endLateWorker); // registered first, so it runs after every exit step the digests add
    std::atomic<bool> digested{false};
    lateWorker = new std::thread([&digested] {
        files::journal::Sha256 sha;
        sha.add("abc", 3);
        EXPECT_EQ(sha.result().toHex(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
        digested = true;
        while (!workerMayEnd)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    while (!digested)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// A journals' folder that cannot be read is no folder read: a torn file on a disk that keeps no marks (its
// journal known only there) is not edited meanwhile, and is put back once the folder reads again.
TEST(Journals, AnEditThatCannotReadTheJournalsDoesNotGoOn) {
    test::TempHome home;
    const TornSong s = tornSong(home, 'r');
    const QByteArray name = QFile::encodeName(s.path);
    ASSERT_EQ(journalsOf(home).size(), 1);
    const files::FileDescriptor f(::open(name.constData(), O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(f.valid());
    struct rlimit was {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &was), 0);
    const int next = ::dup(0);
    ::close(next);
    // Out of descriptors: the folder cannot be opened.
    struct rlimit none = was;
    none.rlim_cur = rlim_t(next);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none), 0);
    const files::journal::Settled unread = files::journal::settleJournalsOf(f.get());
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &was), 0);
    EXPECT_FALSE(unread.ok);
    EXPECT_TRUE(unread.reason.contains("cannot be read")) << unread.reason.toStdString();
    ASSERT_EQ(journalsOf(home).size(), 1);

    const files::journal::Settled settled = files::journal::settleJournalsOf(f.get());
    EXPECT_TRUE(settled.ok) << settled.reason.toStdString();
    EXPECT_EQ(test::readFile(s.path), QByteArray(7000, 'o') + s.audio);
}

namespace {

constexpr char kMarkName[] = "user.tunaro.edit";

QByteArray markOf(const QString& path) {
    char value[512] = {};
    const ssize_t n = ::getxattr(QFile::encodeName(path).constData(), kMarkName, value, sizeof value);
    return n < 0 ? QByteArray() : QByteArray(value, int(n));
}

bool setMarkOf(const QString& path, const QByteArray& value) {
    return ::setxattr(QFile::encodeName(path).constData(), kMarkName, value.constData(), size_t(value.size()),
                      0) == 0;
}

} // namespace

// A copy of a torn song that carries its mark (cp -a to a backup folder, as rsync -X and backup tools make
// it; or a neighbour who can write another file of ours copying the torn bytes and the mark into it) met
// first, by a refresh or by an edit, is made whole and leaves the journal: the original, met next at its
// name, is put back.
TEST(Journals, ACopyOfATornSongMetFirstLeavesTheJournalForTheOriginal) {
    test::TempHome home;
    const QString backup = home.file("backup/song.mp3"), other = home.file("music/other.mp3");
    QDir().mkpath(home.file("backup"));
    QDir().mkpath(home.file("music"));
    const struct {
        const char* what;
        QString copy;
        bool edited; // else refreshed
    } cases[] = {
        {"cp -a to a backup folder, refreshed first", backup, false},
        {"cp -a to a backup folder, edited first", backup, true},
        {"a neighbour's copy into another file of ours, refreshed first", other, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QDir(home.file("data/journals")).removeRecursively();
        QFile::remove(c.copy);
        const SongToGrow s = songToGrow(home, 21, home.file("music/song.mp3"));
        ASSERT_EQ(runProbe(s.freshFile, s.path, "writing-new", 2 * kMB).status, -1);
        const QByteArray mark = markOf(s.path);
        if (mark.isEmpty())
            GTEST_SKIP() << "this file system keeps no extended attributes";
        if (c.copy == backup) {
            ASSERT_EQ(shell("cp -a \"$1\" \"$2\"", {s.path, c.copy}), 0);
        } else {
            test::writeFile(c.copy, pattern(kMB, 22));
            test::writeFile(c.copy, test::readFile(s.path));
            ASSERT_TRUE(setMarkOf(c.copy, mark));
        }
        ASSERT_EQ(markOf(c.copy), mark);
        if (c.edited) {
            const Probe p = runProbe(s.freshFile, c.copy);
            EXPECT_EQ(p.status, 0) << p.out.constData();
            EXPECT_TRUE(test::readFile(c.copy) == s.fresh);
        } else {
            files::PendingEdits edits;
            edits.settle(c.copy);
            ASSERT_EQ(edits.waiting().size(), 1);
            EXPECT_TRUE(edits.waiting()[0].contains("put back: " + c.copy))
                << edits.waiting()[0].toStdString();
            EXPECT_TRUE(test::readFile(c.copy) == s.old);
        }
        EXPECT_EQ(markOf(c.copy), QByteArray());
        ASSERT_EQ(journalsOf(home).size(), 1);
        // The original at its name, met next (here by the clean-up), is put back and drops the journal.
        EXPECT_EQ(files::settleJournals().size(), 0);
        EXPECT_TRUE(test::readFile(s.path) == s.old);
        EXPECT_EQ(markOf(s.path), QByteArray());
        EXPECT_EQ(journalsOf(home), QStringList());
        const Probe p = runProbe(s.freshFile, s.path);
        EXPECT_EQ(p.status, 0) << p.out.constData();
    }
}

// An editor killed after it took the mark off its whole file and before it removed the journal (here: killed
// with the new contents written, its mark then taken off) leaves a journal that the file at its name, met
// whole by a refresh, an edit or the clean-up, drops.
TEST(Journals, AJournalLeftBehindItsMarkGoesWithTheWholeFileAtItsName) {
    test::TempHome home;
    for (const char* meeting : {"refresh", "edit", "clean-up"}) {
        SCOPED_TRACE(meeting);
        const SongToGrow s = songToGrow(home, 23);
        ASSERT_EQ(runProbe(s.freshFile, s.path, "new-written", 0).status, -1);
        ASSERT_EQ(journalsOf(home).size(), 1);
        if (markOf(s.path).isEmpty())
            GTEST_SKIP() << "this file system keeps no extended attributes";
        ASSERT_EQ(::removexattr(QFile::encodeName(s.path).constData(), kMarkName), 0);
        if (std::string(meeting) == "refresh") {
            files::PendingEdits edits;
            edits.settle(s.path);
            EXPECT_EQ(edits.waiting(), QStringList());
        } else if (std::string(meeting) == "edit") {
            const Probe p = runProbe(home.file("fresh"), s.path);
            EXPECT_EQ(p.status, 0) << p.out.constData();
        } else {
            EXPECT_EQ(files::settleJournals().size(), 0);
        }
        EXPECT_TRUE(test::readFile(s.path) == s.fresh);
        EXPECT_EQ(journalsOf(home), QStringList());
    }
}

// A mark that cannot be read (an I/O error) is no absent mark: a torn song moved with cp -a, edited while
// every read of a mark fails, is put back and not written over; the next edit, its mark read, writes it.
TEST(Journals, AMarkThatCannotBeReadIsNotTakenForNone) {
    test::TempHome home;
    if (QProcess::execute("/bin/sh", {"-c", "command -v strace >/dev/null"}) != 0)
        GTEST_SKIP() << "strace is not installed";
    QDir().mkpath(home.file("moved"));
    const SongToGrow s = songToGrow(home, 24, home.file("music/song.mp3"));
    ASSERT_EQ(runProbe(s.freshFile, s.path, "writing-new", 2 * kMB).status, -1);
    if (markOf(s.path).isEmpty())
        GTEST_SKIP() << "this file system keeps no extended attributes";
    const QString moved = home.file("moved/song.mp3");
    ASSERT_EQ(shell("cp -a \"$1\" \"$2\" && rm \"$1\"", {s.path, moved}), 0);
    const QByteArray torn = test::readFile(moved);
    QProcess p;
    // The leak checker of a sanitizer build does not work under a tracer.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("ASAN_OPTIONS", "detect_leaks=0");
    p.setProcessEnvironment(env);
    p.start("strace",
            {"-f", "-qq", "-o", "/dev/null", "-e", "trace=fgetxattr", "-e", "inject=fgetxattr:error=EIO",
             test::binaryDir() + "/tests/tn_edit_probe", "--from", s.freshFile, moved});
    ASSERT_TRUE(p.waitForFinished(120000));
    const QByteArray out = p.readAllStandardOutput() + p.readAllStandardError();
    if (out.startsWith("strace:"))
        GTEST_SKIP() << "strace cannot trace here: " << out.constData();
    EXPECT_EQ(p.exitCode(), 1) << out.constData();
    EXPECT_TRUE(out.contains(std::strerror(EIO)) && out.contains("mark")) << out.constData();
    // Without its mark nothing tells it the journal's own: nothing of it is written unasked.
    EXPECT_TRUE(test::readFile(moved) == torn);
    const Probe next = runProbe(s.freshFile, moved);
    EXPECT_EQ(next.status, 0) << next.out.constData();
    EXPECT_TRUE(test::readFile(moved) == s.fresh);
    EXPECT_EQ(markOf(moved), QByteArray());
}

// A mark no journal here takes off (another user's, one longer than ours are, one naming a journal that is
// gone, one of an earlier form) refuses every edit, naming the journal with its folder even where that folder
// is gone; Clean up lists one of ours once, and the user's word takes it off, so the file is edited as it is.
// Another user's mark is theirs: never listed, never taken off, and every edit of ours keeps refusing the file
// and names its owner.
TEST(Journals, AnyMarkNoJournalTakesOffIsListedAndGoesOnTheUsersWord) {
    test::TempHome home;
    const QString song = home.file("music/song.mp3"), fresh = home.file("fresh");
    test::writeFile(fresh, pattern(kMB, 25));
    const QByteArray me = QByteArray::number(::geteuid());
    const struct {
        const char* what;
        QByteArray mark;
        QString named; // in the reason
    } cases[] = {
        // First, while no journals' folder is there.
        {"its journal gone", me + "/12-gone", home.file("data/journals/12-gone")},
        {"another user's", "4321/1a-abc", "4321"},
        {"longer than ours", me + '/' + QByteArray(300, 'a'), {}},
        {"of an earlier form", me + ":5:6", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::writeFile(song, pattern(2 * kMB, 26));
        ASSERT_TRUE(c.named != home.file("data/journals/12-gone") ||
                    !QFileInfo::exists(home.file("data/journals")));
        if (!setMarkOf(song, c.mark))
            GTEST_SKIP() << "this file system keeps no extended attributes";
        const Probe refused = runProbe(fresh, song);
        EXPECT_EQ(refused.status, 1) << refused.out.constData();
        EXPECT_TRUE(refused.out.contains(c.named.toUtf8())) << refused.out.constData();
        EXPECT_TRUE(test::readFile(song) == pattern(2 * kMB, 26));
        if (c.mark.startsWith("4321/")) {
            for (const files::KeptJournal& k : files::settleJournals()) {
                ADD_FAILURE() << "listed: " << k.why.toStdString();
                files::removeJournal(k.journal);
            }
            EXPECT_EQ(markOf(song), c.mark);
            const Probe again = runProbe(fresh, song);
            EXPECT_EQ(again.status, 1) << again.out.constData();
            EXPECT_TRUE(again.out.contains("user 4321")) << again.out.constData();
            EXPECT_TRUE(test::readFile(song) == pattern(2 * kMB, 26));
            ::removexattr(QFile::encodeName(song).constData(), kMarkName);
            continue;
        }
        const QList<files::KeptJournal> kept = files::settleJournals();
        ASSERT_EQ(kept.size(), 1);
        EXPECT_TRUE(kept[0].repairGone);
        EXPECT_EQ(kept[0].file, song);
        EXPECT_TRUE(files::removeJournal(kept[0].journal));
        EXPECT_EQ(markOf(song), QByteArray());
        EXPECT_EQ(files::settleJournals().size(), 0);
        const Probe edited = runProbe(fresh, song);
        EXPECT_EQ(edited.status, 0) << edited.out.constData();
    }
}

// A song torn by an earlier version, whose mark names no journal, is put back by the journal of its inode and
// then edited: its mark goes with the tear, and Clean up lists nothing.
TEST(Journals, ASongTornByAnEarlierVersionIsPutBackAndThenEdited) {
    test::TempHome home;
    const TornSong s = tornSong(home, 27);
    const QByteArray fresh = QByteArray(15000, 'n') + s.audio;
    if (markOf(s.path).isEmpty())
        GTEST_SKIP() << "this file system keeps no extended attributes";
    ASSERT_TRUE(setMarkOf(s.path, QByteArray::number(::geteuid()) +
                                      ":1:" + QByteArray::number(quint64(inodeOf(s.path)))));
    const Probe p = runProbe(home.file("fresh"), s.path);
    EXPECT_EQ(p.status, 0) << p.out.constData();
    EXPECT_TRUE(test::readFile(s.path) == fresh);
    EXPECT_EQ(markOf(s.path), QByteArray());
    EXPECT_EQ(journalsOf(home), QStringList());
    EXPECT_EQ(files::settleJournals().size(), 0);
}

// The journal of the open journal file `j` rewritten in the earlier format: no digest of the bytes outside the
// changed ranges, under the earlier magic.
namespace {

void toEarlierFormat(int j) {
    QByteArray head(files::journal::kHeadSize, '\0');
    ASSERT_EQ(files::readFullAt(j, head.data(), size_t(head.size()), 0), head.size());
    const qint64 pieces = qFromLittleEndian<qint64>(head.constData() + 96),
                 count = qFromLittleEndian<qint64>(head.constData() + 104),
                 pathLength = qFromLittleEndian<qint64>(head.constData() + 112);
    QByteArray lists(count * 24 + pieces * 8 + pathLength, '\0');
    ASSERT_EQ(files::readFullAt(j, lists.data(), size_t(lists.size()), 4096), lists.size());
    QByteArray earlier = head.left(184);
    earlier[6] = '3';
    files::journal::Sha256 sum;
    sum.add(earlier.constData(), earlier.size());
    sum.add(lists.constData(), lists.size());
    earlier += sum.result();
    earlier += QByteArray(head.size() - earlier.size(), '\0');
    ASSERT_TRUE(files::writeFullAt(j, earlier.constData(), size_t(earlier.size()), 0));
}

} // namespace

// A journal left by an earlier version, which kept no digest of the bytes outside its ranges, is still read:
// it puts back the torn song that carries its mark, and writes nothing into a torn copy without it, which may
// as well be another file: it names the copy and stays for it until the user's word.
TEST(Journals, AJournalOfTheEarlierFormatPutsBackOnlyItsMarkedFile) {
    test::TempHome home;
    const auto [song, audioAt, audio] = tornSong(home, 31);
    const QByteArray old = QByteArray(7000, 'o') + audio;
    if (markOf(song).isEmpty())
        GTEST_SKIP() << "this file system keeps no extended attributes";
    const QString journal = home.file("data/journals/") + journalsOf(home).value(0);
    {
        const files::FileDescriptor j = files::openFile(journal, O_RDWR);
        toEarlierFormat(j.get());
        files::journal::Head h;
        ASSERT_EQ(files::journal::readHead(j.get(), &h), files::journal::HeadState::Whole);
        EXPECT_TRUE(h.restDigest.isEmpty());
    }
    const QString copy = home.file("copy.mp3");
    test::writeFile(copy, test::readFile(song));
    const QByteArray torn = test::readFile(copy);
    {
        files::PendingEdits edits;
        edits.settle(copy);
        ASSERT_EQ(edits.waiting().size(), 1);
        EXPECT_TRUE(edits.waiting()[0].contains(copy + " may be a torn copy")) << edits.waiting()[0].toStdString();
    }
    EXPECT_TRUE(test::readFile(copy) == torn);
    EXPECT_EQ(journalsOf(home).size(), 1);
    {
        files::PendingEdits edits;
        edits.settle(song);
        ASSERT_EQ(edits.waiting().size(), 1);
        EXPECT_TRUE(edits.waiting()[0].contains(copy)) << edits.waiting()[0].toStdString();
    }
    EXPECT_TRUE(test::readFile(song) == old);
    EXPECT_TRUE(test::readFile(copy) == torn);
    const QList<files::KeptJournal> kept = files::settleJournals();
    ASSERT_EQ(kept.size(), 2);
    EXPECT_EQ(kept[0].file, copy);
    EXPECT_TRUE(kept[0].canPutBack);
    EXPECT_TRUE(files::removeJournal(kept[1].journal));
    EXPECT_EQ(journalsOf(home), QStringList());
    EXPECT_TRUE(test::readFile(copy) == torn);
}

// Our torn song in a folder anyone may write (1777), renamed by us; a neighbour then puts a link at its old
// name to a whole backup of ours. The backup met by a refresh is no file at the name the song was edited by:
// the journal stays, and puts the renamed song back.
TEST(Journals, ALinkAtTheEditedNameInAFolderOthersWriteIsNotTheFile) {
    test::TempHome home;
    const QString shared = home.file("shared"), backup = home.file("backup/x.mp3");
    QDir().mkpath(shared);
    QDir().mkpath(home.file("backup"));
    ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 01777), 0);
    const TornSong s = tornSong(home, 33, shared + "/x.mp3");
    const QByteArray old = QByteArray(7000, 'o') + s.audio;
    test::writeFile(backup, old);
    const QString renamed = shared + "/x-renamed.mp3";
    ASSERT_TRUE(QFile::rename(s.path, renamed));
    ASSERT_EQ(::symlink(QFile::encodeName(backup).constData(), QFile::encodeName(s.path).constData()), 0);
    {
        files::PendingEdits edits;
        edits.settle(backup);
        EXPECT_EQ(edits.waiting().size(), 1);
    }
    ASSERT_EQ(journalsOf(home).size(), 1) << "the journal went with a file at a neighbour's link";
    // Clean up names the link for what it is.
    const QList<files::KeptJournal> kept = files::settleJournals();
    ASSERT_EQ(kept.size(), 1);
    EXPECT_TRUE(kept[0].why.contains("symbolic link")) << kept[0].why.toStdString();
    {
        files::PendingEdits edits;
        edits.settle(renamed);
    }
    EXPECT_TRUE(test::readFile(renamed) == old);
    EXPECT_TRUE(test::readFile(backup) == old);
}

// A journal that cannot be opened (here every open of it fails, as for a journal at mode 000 or on a failing
// disk) is not one whose editor lives: the refresh names it with the error, the edit refuses the song at once
// saying so rather than waiting for a holder, and Clean up lists it; the song is left as it is.
TEST(Journals, AJournalThatCannotBeOpenedIsNamedNotTakenForHeld) {
    test::TempHome home;
    if (QProcess::execute("/bin/sh", {"-c", "command -v strace >/dev/null"}) != 0)
        GTEST_SKIP() << "strace is not installed";
    const auto [song, audioAt, audio] = tornSong(home, 34);
    const QByteArray torn = test::readFile(song);
    const QString journal = home.file("data/journals/") + journalsOf(home).value(0);
    const auto traced = [&](const QStringList& args) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("ASAN_OPTIONS", "detect_leaks=0");
        p.setProcessEnvironment(env);
        p.start("strace", QStringList{"-f", "-qq", "-o", "/dev/null", "-P", journal, "-e", "trace=openat", "-e",
                                      "inject=openat:error=EIO", test::binaryDir() + "/tests/tn_edit_probe"} +
                              args);
        EXPECT_TRUE(p.waitForFinished(120000));
        return QString::fromLocal8Bit(p.readAllStandardOutput() + p.readAllStandardError());
    };
    const QString opened = QStringLiteral("cannot be opened (%1)").arg(QString::fromLocal8Bit(std::strerror(EIO)));
    const QString refreshed = traced({"--refresh", song});
    if (refreshed.startsWith("strace:"))
        GTEST_SKIP() << "strace cannot trace here: " << refreshed.toStdString();
    EXPECT_TRUE(refreshed.contains("waiting") && refreshed.contains(opened)) << refreshed.toStdString();
    const QString edited = traced({"--from", home.file("fresh"), song});
    EXPECT_TRUE(edited.contains(opened) && !edited.contains("holds")) << edited.toStdString();
    const QString cleaned = traced({"--clean-up"});
    EXPECT_TRUE(cleaned.contains("kept") && cleaned.contains(opened)) << cleaned.toStdString();
    EXPECT_TRUE(test::readFile(song) == torn);
    EXPECT_EQ(journalsOf(home).size(), 1);
}

// What stays is named for what it is: a torn song marked read-only is refused as torn too; a journal whose old
// bytes were damaged is said to be damaged; a torn song held by another program is said to be held.
TEST(Journals, WhatKeepsAJournalIsNamedForWhatItIs) {
    test::TempHome home;
    {
        SCOPED_TRACE("marked read-only");
        const auto [song, audioAt, audio] = tornSong(home, 35, home.file("read-only.mp3"));
        // Torn past settling (a byte changed by another program), so no settle puts it back first.
        {
            const files::FileDescriptor f = files::openFile(song, O_RDWR);
            ASSERT_TRUE(files::writeFullAt(f.get(), "x", 1, kMB));
        }
        ASSERT_EQ(::chmod(QFile::encodeName(song).constData(), 0444), 0);
        const QByteArray torn = test::readFile(song);
        QString error;
        EXPECT_FALSE(retag(song, QByteArray(9000, 't'), audioAt, &error));
        EXPECT_TRUE(error.contains("read-only") && error.contains("cut short")) << error.toStdString();
        EXPECT_TRUE(test::readFile(song) == torn);
        ASSERT_EQ(::chmod(QFile::encodeName(song).constData(), 0644), 0);
    }
    {
        SCOPED_TRACE("damaged");
        QDir(home.file("data/journals")).removeRecursively();
        const auto [song, audioAt, audio] = tornSong(home, 36, home.file("damaged.mp3"));
        const QByteArray torn = test::readFile(song);
        files::journal::Head h;
        const QString journal = home.file("data/journals/") + journalsOf(home).value(0);
        {
            const files::FileDescriptor j = files::openFile(journal, O_RDWR);
            ASSERT_EQ(files::journal::readHead(j.get(), &h), files::journal::HeadState::Whole);
            const char byte = 0x55;
            ASSERT_TRUE(files::writeFullAt(j.get(), &byte, 1, h.dataAt + kMB));
        }
        files::PendingEdits edits;
        edits.settle(song);
        ASSERT_EQ(edits.waiting().size(), 1);
        EXPECT_TRUE(edits.waiting()[0].contains("damaged") && !edits.waiting()[0].contains("neither"))
            << edits.waiting()[0].toStdString();
        EXPECT_TRUE(test::readFile(song) == torn);
    }
    {
        SCOPED_TRACE("held");
        QDir(home.file("data/journals")).removeRecursively();
        const auto [song, audioAt, audio] = tornSong(home, 37, home.file("held.mp3"));
        const files::FileDescriptor held = files::openFile(song, O_RDONLY);
        ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);
        const Probe p = runTool({"--refresh", song});
        EXPECT_TRUE(p.out.contains("holds") && p.out.contains(song.toLocal8Bit())) << p.out.constData();
    }
}

// A torn copy on a disk mounted read-only now cannot be put back; the journal then goes with its song, settled
// at its name. Every later refresh and Clean up still names the copy, until the user dismisses it.
TEST(Journals, ACopyThatCouldNotBePutBackIsNamedUntilDismissed) {
    if (!test::confinementAvailable())
        GTEST_SKIP() << "no private mounts here";
    if (::geteuid() != 0)
        GTEST_SKIP() << "inside the private mount only the superuser keeps its own user id";
    test::TempHome home;
    const QString dir = home.file("backup"), copy = home.file("backup/song.mp3");
    QDir().mkpath(dir);
    const auto [song, audioAt, audio] = tornSong(home, 38, home.file("music/song.mp3"));
    if (markOf(song).isEmpty())
        GTEST_SKIP() << "this file system keeps no extended attributes";
    ASSERT_EQ(shell("cp -a \"$1\" \"$2\"", {song, copy}), 0);
    const QByteArray torn = test::readFile(copy);
    const test::ProgramRun run = test::runConfined(test::Confinement::ReadOnlyFolder, dir,
                                                   test::binaryDir() + "/tests/tn_edit_probe", {"--refresh", copy});
    EXPECT_TRUE(run.out.contains("waiting")) << run.out.constData();
    EXPECT_TRUE(test::readFile(copy) == torn);
    {
        files::PendingEdits edits;
        edits.settle(song);
    }
    EXPECT_EQ(journalsOf(home), QStringList());
    for (int refresh = 0; refresh < 2; ++refresh) {
        files::PendingEdits edits;
        edits.settle(home.file("music/song.mp3"));
        EXPECT_TRUE(edits.waiting().join(u'\n').contains(copy)) << edits.waiting().join(u'\n').toStdString();
    }
    const QList<files::KeptJournal> kept = files::settleJournals();
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(kept[0].file, copy);
    EXPECT_TRUE(files::removeJournal(kept[0].journal));
    EXPECT_EQ(files::settleJournals().size(), 0);
    files::PendingEdits edits;
    EXPECT_EQ(edits.waiting(), QStringList());
}

// A journal held by another program's live edit of a file on another disk, at the same inode number and of
// sizes this file could have, is no journal of this file: the edit does not wait for it, nor refuse.
TEST(Journals, AHeldJournalOfAFileOnAnotherDiskDoesNotHoldAnEdit) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "the file systems are mounted by the superuser";
    test::TempHome home;
    if (const QString why = test::privateMounts(); !why.isEmpty())
        GTEST_SKIP() << "no mount namespace of the test's own: " << why.toStdString();
    const QString first = home.file("first"), second = home.file("second");
    for (const QString& at : {first, second}) {
        QDir().mkpath(at);
        if (QProcess::execute("mount", {"-t", "tmpfs", "-o", "size=32m", "tmpfs", at}) != 0)
            GTEST_SKIP() << "cannot mount here";
    }
    const SongToGrow s = songToGrow(home, 28, first + "/song.mp3");
    const QString other = second + "/song.mp3";
    test::writeFile(other, pattern(s.old.size() + 10, 29));
    ASSERT_EQ(inodeOf(other), inodeOf(s.path));
    ASSERT_EQ(runProbe(s.freshFile, s.path, "writing-new", 2 * kMB).status, -1);
    ASSERT_EQ(journalsOf(home).size(), 1);
    const files::FileDescriptor held(::open(
        QFile::encodeName(home.file("data/journals/") + journalsOf(home).value(0)).constData(), O_RDONLY));
    ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);
    const Probe p = runProbe(s.freshFile, other);
    EXPECT_EQ(p.status, 0) << p.out.constData();
    EXPECT_TRUE(test::readFile(other) == s.fresh);
    for (const QString& at : {first, second})
        QProcess::execute("umount", {at});
}

// The user's word on a journal whose file is at its name: the mark goes before the journal, so a kill between
// (here: as the mark is taken off) leaves both, never a mark whose journal is gone; the word given again takes
// both.
TEST(Journals, ARemovalKilledAsItUnmarksLeavesTheJournal) {
    test::TempHome home;
    const TornSong s = tornSong(home, 30);
    if (markOf(s.path).isEmpty())
        GTEST_SKIP() << "this file system keeps no extended attributes";
    const QByteArray journal = QFile::encodeName(home.file("data/journals/") + journalsOf(home).value(0));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        sock_filter code[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_fremovexattr, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        sock_fprog program{static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
        if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
            ::_exit(3);
        files::removeJournal(journal);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(journalsOf(home).size(), 1);
    EXPECT_FALSE(markOf(s.path).isEmpty());
    EXPECT_TRUE(files::removeJournal(journal));
    EXPECT_EQ(journalsOf(home), QStringList());
    EXPECT_EQ(markOf(s.path), QByteArray());
}
