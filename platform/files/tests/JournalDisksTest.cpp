// Torn files on disks that come back under other numbers, are backed up, cloned, or left for another disk: a
// file met is judged by what it holds against every journal whose sizes it has, and put back wherever it is
// torn; a journal goes only with the file at the name it was edited by whole; a file that carries our mark is
// never written over until a journal has judged it whole.
#include "platform/files/EditedFile.h"
#include "platform/files/FileDescriptor.h"
#include "platform/files/JournalFolders.h"
#include "platform/files/JournalSettle.h"
#include "platform/files/Journals.h"
#include "tests/support/TestHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace tn;

namespace {

constexpr qint64 kMB = qint64(1) << 20;

// Bytes no two offsets of which (a page apart) look alike.
QByteArray pattern(qint64 size, char salt) {
    QByteArray out(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        out[i] = char((i * 7 + i / 4093 + salt) & 0xff);
    return out;
}

QStringList journalsOf(const test::TempHome& home) {
    return QDir(home.file("data/journals")).entryList(QDir::Files | QDir::Hidden | QDir::System);
}

QByteArray markOf(const QString& path) {
    char value[256] = {};
    const ssize_t n = ::getxattr(QFile::encodeName(path).constData(), "user.tunaro.edit", value, sizeof value);
    return n < 0 ? QByteArray() : QByteArray(value, int(n));
}

struct Outcome {
    int status; // -1: killed
    QByteArray out;
};

Outcome run(const QString& program, const QStringList& args) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForFinished(120000))
        return {-2, "did not finish"};
    return {p.exitStatus() == QProcess::CrashExit ? -1 : p.exitCode(), p.readAll()};
}

// The probe editing `path` to hold the bytes of `from`, killed once it wrote `killedAt` new bytes (0: not).
Outcome edit(const QString& from, const QString& path, qint64 killedAt = 0) {
    QStringList args{"--from", from, path};
    if (killedAt > 0)
        args << "writing-new" << QString::number(killedAt);
    return run(test::binaryDir() + "/tests/tn_edit_probe", args);
}

Outcome shell(const QString& script, const QStringList& args = {}) {
    return run("/bin/sh", QStringList{"-c", script, "sh"} + args);
}

dev_t deviceOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_dev : 0;
}

quint64 fileSystemOf(const QString& path) {
    const files::FileDescriptor f(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC));
    return files::journal::fileSystemOf(f.get());
}

// Disk images on loop devices (and file systems in memory), mounted by the superuser. Whatever a test did,
// every mount goes and every loop device it attached is detached at the end.
class LoopDisks {
public:
    // The mounts in a namespace of the test's own, before the first: else a namespace another test makes
    // while a disk is mounted keeps it in use after its unmount, and XFS refuses a block copy of it (the
    // same UUID) until that test ends.
    LoopDisks() {
        if (::geteuid() == 0)
            if (const QString why = test::privateMounts(); !why.isEmpty())
                ownMounts_ = "no mount namespace of the test's own: " + why;
    }
    ~LoopDisks() {
        for (auto at = mounted_.crbegin(); at != mounted_.crend(); ++at)
            run("umount", {at->second});
        for (const QString& device : std::as_const(attached_))
            run("losetup", {"-d", device});
    }
    // Why no disk can be had here, or "".
    QString unavailable(const QString& type) {
        if (::geteuid() != 0)
            return "loop devices are mounted by the superuser only";
        if (!ownMounts_.isEmpty())
            return ownMounts_;
        if (run("/bin/sh", {"-c", "command -v mkfs." + type}).status != 0)
            return "mkfs." + type + " is not installed";
        if (!test::readFile("/proc/filesystems").contains(QByteArray("\t" + type.toUtf8() + "\n")))
            return "this kernel has no " + type;
        return {};
    }
    // A fresh file system of `type` ("ext4", "xfs") in `image`.
    bool make(const QString& image, const QString& type) {
        const Outcome made = shell(type == "xfs" ? "truncate -s 320M \"$1\" && mkfs.xfs -q -f \"$1\""
                                                 : "truncate -s 48M \"$1\" && mkfs.ext4 -q -F \"$1\"",
                                   {image});
        return made.status == 0;
    }
    // The image on a free loop device, mounted at `at`.
    bool mount(const QString& image, const QString& at) {
        const QString device = attach(image);
        QDir().mkpath(at);
        if (device.isEmpty() || run("mount", {device, at}).status != 0)
            return false;
        mounted_ << std::make_pair(device, at);
        return true;
    }
    // Why no FAT disk can be had here (through fusefat, as where the kernel has no vfat), or "".
    QString fatUnavailable() {
        if (::geteuid() != 0)
            return "disks are mounted by the superuser only";
        if (!ownMounts_.isEmpty())
            return ownMounts_;
        if (run("/bin/sh", {"-c", "command -v fusefat && command -v mkfs.fat"}).status != 0)
            return "fusefat or mkfs.fat (dosfstools) is not installed";
        if (::access("/dev/fuse", R_OK | W_OK) != 0)
            return "there is no /dev/fuse here";
        return {};
    }
    // A fresh FAT file system in `image`.
    bool makeFat(const QString& image) {
        return shell("rm -f \"$1\" && truncate -s 64M \"$1\" && mkfs.fat \"$1\" >/dev/null", {image})
                   .status == 0;
    }
    // The FAT image mounted at `at` through fusefat, as a stick plugged in (read-only where asked): its inode
    // numbers are given afresh in the order its files are looked up.
    bool mountFat(const QString& image, const QString& at, bool readOnly = false) {
        QDir().mkpath(at);
        if (run("fusefat", {"-o", readOnly ? "ro" : "rw+", image, at}).status != 0)
            return false;
        mounted_ << std::make_pair(QString(), at);
        return true;
    }
    // A file system in memory (tmpfs, ramfs) mounted at `at`: "", or why it cannot be.
    QString mountMemory(const QString& type, const QString& at) {
        if (::geteuid() != 0)
            return "file systems are mounted by the superuser only";
        if (!ownMounts_.isEmpty())
            return ownMounts_;
        QDir().mkpath(at);
        if (run("mount", {"-t", type, type, at}).status != 0)
            return "no " + type + " can be mounted here";
        mounted_ << std::make_pair(QString(), at);
        return {};
    }
    // Unmounted and detached, as a disk unplugged.
    void unmount(const QString& at) {
        for (qsizetype i = 0; i < mounted_.size(); ++i) {
            if (mounted_[i].second != at)
                continue;
            run("umount", {at});
            run("losetup", {"-d", mounted_[i].first});
            attached_.removeOne(mounted_[i].first);
            mounted_.removeAt(i);
            return;
        }
    }
    // Unplugged and plugged in again under another loop device (the one it had is held meanwhile, so the
    // number differs whatever else attaches or detaches): back at the same folder under another device
    // number.
    bool renumber(const QString& image, const QString& at) {
        for (qsizetype i = 0; i < mounted_.size(); ++i) {
            if (mounted_[i].second != at)
                continue;
            const QString was = mounted_[i].first;
            run("umount", {at});
            mounted_.removeAt(i);
            const bool back = mount(image, at);
            run("losetup", {"-d", was});
            attached_.removeOne(was);
            return back;
        }
        return false;
    }

private:
    QString ownMounts_;
    QString attach(const QString& image) {
        const Outcome r = run("losetup", {"--find", "--show", image});
        if (r.status != 0)
            return {};
        attached_ << QString::fromLocal8Bit(r.out.trimmed());
        return attached_.last();
    }
    QList<std::pair<QString, QString>> mounted_; // device, folder
    QStringList attached_;
};

// A song whose tag grew from 7000 bytes to 15000 (moving its audio), its edit killed part way.
struct Song {
    QByteArray old, fresh;
    QString freshFile;
};
Song tear(const test::TempHome& home, const QString& path, char salt) {
    Song s{QByteArray(7000, 'o') + pattern(3 * kMB, salt), QByteArray(15000, 'n') + pattern(3 * kMB, salt),
           home.file("fresh")};
    test::writeFile(s.freshFile, s.fresh);
    QFile::remove(path);
    test::writeFile(path, s.old);
    EXPECT_EQ(edit(s.freshFile, path, 2 * kMB).status, -1);
    const QByteArray torn = test::readFile(path);
    EXPECT_FALSE(torn == s.old || torn == s.fresh);
    return s;
}

// The file systems that keep marks.
const char* const kTypes[] = {"ext4", "xfs"};

} // namespace

enum Meeting { Refresh, Edit, CleanUp };

// Meets the song as a refresh, an edit (to `freshFile`) or the clean-up does.
void meet(Meeting meeting, const QString& song, const Song& s) {
    switch (meeting) {
    case Refresh: {
        files::PendingEdits edits;
        edits.settle(song);
        EXPECT_EQ(edits.waiting(), QStringList());
        break;
    }
    case Edit: {
        const Outcome r = edit(s.freshFile, song);
        EXPECT_EQ(r.status, 0) << r.out.constData();
        EXPECT_TRUE(test::readFile(song) == s.fresh);
        break;
    }
    case CleanUp:
        EXPECT_EQ(files::settleJournals().size(), 0);
        break;
    }
}

// A song torn on an ext4 or XFS disk that then comes back under another device number at the same folder
// (XFS takes its file system id from that number): the first refresh, edit or clean-up to meet it settles it
// by what it holds, its journal and its mark go, and the edit is written over whole audio.
TEST(JournalDisks, ATornFileOnADiskBackUnderAnotherNumberIsSettled) {
    test::TempHome home;
    LoopDisks disks;
    const QString disk = home.file("disk"), song = disk + "/song.mp3";
    for (const char* type : kTypes) {
        SCOPED_TRACE(type);
        if (const QString why = disks.unavailable(type); !why.isEmpty())
            GTEST_SKIP() << why.toStdString();
        const QString image = home.file(QStringLiteral("%1.img").arg(type));
        ASSERT_TRUE(disks.make(image, type));
        ASSERT_TRUE(disks.mount(image, disk));
        for (const Meeting meeting : {Refresh, Edit, CleanUp}) {
            SCOPED_TRACE(int(meeting));
            const Song s = tear(home, song, char(meeting + 1));
            ASSERT_EQ(journalsOf(home).size(), 1);
            ASSERT_FALSE(markOf(song).isEmpty());
            const dev_t device = deviceOf(song);
            const quint64 fileSystem = fileSystemOf(song);
            ASSERT_TRUE(disks.renumber(image, disk));
            ASSERT_NE(deviceOf(song), device);
            if (QByteArray(type) == "xfs")
                ASSERT_NE(fileSystemOf(song), fileSystem);
            meet(meeting, song, s);
            const QByteArray after = test::readFile(song);
            EXPECT_TRUE(after == s.old || after == s.fresh);
            EXPECT_EQ(journalsOf(home), QStringList());
            EXPECT_EQ(markOf(song), QByteArray());
        }
        disks.unmount(disk);
    }
}

// The song of the report: an MP3 whose tag edit (mutagen's, which moves the audio) was killed part way on an
// XFS disk that comes back under another device number. The next tag edit settles it before it reads the
// audio, and what it writes is read whole by ffprobe, ffmpeg and mutagen.
TEST(JournalDisks, ATornMp3OnARenumberedXfsDiskReadsWholeAfterTheNextEdit) {
    test::TempHome home;
    LoopDisks disks;
    if (const QString why = disks.unavailable("xfs"); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    const QString image = home.file("xfs.img"), disk = home.file("disk"), song = disk + "/song.mp3";
    const QString retagged = home.file("retagged.mp3");
    ASSERT_TRUE(disks.make(image, "xfs"));
    ASSERT_TRUE(disks.mount(image, disk));
    // Two minutes of sound with a small tag, and the same song as mutagen writes a long title into it.
    ASSERT_EQ(shell("ffmpeg -v error -f lavfi -i sine=frequency=300:duration=120 -b:a 192k -metadata title=Old "
                    "\"$1\" && cp \"$1\" \"$2\"",
                    {song, retagged})
                  .status,
              0);
    test::python("import sys\nfrom mutagen.easyid3 import EasyID3\nt = EasyID3(sys.argv[1])\n"
                 "t['title'] = 'New ' + 'x' * 20000\nt.save()\n",
                 {retagged});
    const QByteArray old = test::readFile(song);
    ASSERT_EQ(edit(retagged, song, 200000).status, -1);
    ASSERT_EQ(journalsOf(home).size(), 1);
    ASSERT_TRUE(disks.renumber(image, disk));
    const auto title = [](const QString& path) {
        return test::python("import sys, subprocess\n"
                            "from mutagen.easyid3 import EasyID3\n"
                            "subprocess.check_call(['ffprobe', '-v', 'error', sys.argv[1]])\n"
                            "r = subprocess.run(['ffmpeg', '-v', 'error', '-i', sys.argv[1], '-f', 'null', '-'],"
                            " capture_output=True)\n"
                            "ok = r.returncode == 0 and not r.stderr.strip()\n"
                            "print(EasyID3(sys.argv[1])['title'][0][:3] if ok else '?')\n",
                            {path})
            .trimmed();
    };
    const QByteArray torn = test::readFile(song);
    ASSERT_FALSE(torn == old || torn == test::readFile(retagged));
    // The next tag edit, as the tag writer makes it: the new tag, then the audio the file holds past its tag.
    const auto tagEnd = [](const char* header) {
        return 10 + ((header[6] & 0x7f) << 21 | (header[7] & 0x7f) << 14 | (header[8] & 0x7f) << 7 | (header[9] & 0x7f));
    };
    const QByteArray wanted = test::readFile(retagged);
    {
        files::EditedFile e(song);
        ASSERT_TRUE(e.isOpen()) << e.errorString().toStdString();
        char header[10] = {};
        ASSERT_EQ(::pread(e.fd(), header, sizeof header, 0), 10);
        const qint64 audioAt = tagEnd(header);
        EXPECT_TRUE(e.write(wanted.left(tagEnd(wanted.constData()))) && e.append(audioAt, e.size() - audioAt) &&
                    e.commit())
            << e.errorString().toStdString();
    }
    EXPECT_TRUE(test::readFile(song) == wanted);
    EXPECT_EQ(title(song), QByteArray("New"));
    EXPECT_EQ(journalsOf(home), QStringList());
    EXPECT_EQ(markOf(song), QByteArray());
}

// On a FAT disk (through fusefat), which keeps no marks and numbers its files afresh at each mount, a torn
// song at the name it was edited by, mounted again, is settled by whoever meets it first.
TEST(JournalDisks, ATornFileWithoutAMarkIsFoundAtItsName) {
    test::TempHome home;
    LoopDisks disks;
    if (const QString why = disks.fatUnavailable(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    const QString image = home.file("fat.img"), disk = home.file("disk"), song = disk + "/song.mp3";
    for (const Meeting meeting : {Refresh, Edit, CleanUp}) {
        SCOPED_TRACE(int(meeting));
        ASSERT_TRUE(disks.makeFat(image));
        ASSERT_TRUE(disks.mountFat(image, disk));
        const Song s = tear(home, song, char(meeting + 4));
        // Looked up first after the next mount, another file takes the number the song has now.
        test::writeFile(disk + "/first.mp3", "x");
        ASSERT_EQ(journalsOf(home).size(), 1);
        ASSERT_EQ(markOf(song), QByteArray());
        struct stat before {};
        ASSERT_EQ(::stat(QFile::encodeName(song).constData(), &before), 0);
        disks.unmount(disk);
        ASSERT_TRUE(disks.mountFat(image, disk));
        ASSERT_TRUE(QFileInfo::exists(disk + "/first.mp3"));
        struct stat back {};
        ASSERT_EQ(::stat(QFile::encodeName(song).constData(), &back), 0);
        ASSERT_NE(back.st_ino, before.st_ino);
        meet(meeting, song, s);
        const QByteArray after = test::readFile(song);
        EXPECT_TRUE(after == s.old || after == s.fresh);
        EXPECT_EQ(journalsOf(home), QStringList());
        disks.unmount(disk);
    }
}

namespace {

// A tag edit as the tag writers make it: a new 9000-byte head, then the audio the file holds past its old
// 7000-byte one. True when it was written; what the file then holds is the caller's to judge.
bool retag(const QString& path, QString* error) {
    files::EditedFile e(path);
    const bool ok =
        e.isOpen() && e.write(QByteArray(9000, 't')) && e.append(7000, e.size() - 7000) && e.commit();
    *error = e.errorString();
    return ok;
}

} // namespace

// A torn song is known by what it holds wherever it went and whatever it lost on the way: a plain copy made
// before the edit that takes the torn song's number after a FAT disk is mounted again, the torn song moved to
// another disk with cp -p (no marks kept), moved onto a FAT disk with mv, or renamed on FAT and mounted
// again. Every next tag edit is written over whole audio, never over torn; the journal goes only with the
// song at its name whole, and otherwise waits, telling where the song was put back.
TEST(JournalDisks, ATornSongIsKnownByWhatItHolds) {
    test::TempHome home;
    LoopDisks disks;
    if (const QString why = disks.fatUnavailable(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    const QString image = home.file("fat.img"), fat = home.file("fat"), other = home.file("other");
    if (const QString why = disks.mountMemory("tmpfs", other); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    const struct {
        const char* what;
        QString torn;   // where the song is torn
        QString edited; // where it is edited next
        std::function<void()> then;
        bool atItsName; // the song edited is the one at the name it was edited by
    } cases[] = {
        {"a copy made before takes its number on FAT", fat + "/song.mp3", fat + "/song.mp3",
         [&] {
             disks.unmount(fat);
             ASSERT_TRUE(disks.mountFat(image, fat));
             // The backup is looked up first, and refreshed first.
             files::PendingEdits edits;
             edits.settle(fat + "/backup.mp3");
             EXPECT_EQ(edits.waiting().size(), 1);
         },
         true},
        {"moved to another disk with cp -p", fat + "/song.mp3", other + "/moved.mp3",
         [&] {
             ASSERT_EQ(
                 shell("cp -p \"$1\" \"$2\" && rm \"$1\"", {fat + "/song.mp3", other + "/moved.mp3"}).status,
                 0);
         },
         false},
        {"moved onto FAT with mv", other + "/song.mp3", fat + "/song.mp3",
         [&] {
             ASSERT_EQ(shell("mv \"$1\" \"$2\"", {other + "/song.mp3", fat + "/song.mp3"}).status, 0);
         },
         false},
        {"renamed on FAT and mounted again", fat + "/song.mp3", fat + "/renamed.mp3",
         [&] {
             ASSERT_TRUE(QFile::rename(fat + "/song.mp3", fat + "/renamed.mp3"));
             disks.unmount(fat);
             ASSERT_TRUE(disks.mountFat(image, fat));
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QDir(home.file("data/journals")).removeRecursively();
        QDir(other).removeRecursively();
        QDir().mkpath(other);
        // A fresh stick, whose files are numbered in the order they are looked up.
        disks.unmount(fat);
        ASSERT_TRUE(disks.makeFat(image));
        ASSERT_TRUE(disks.mountFat(image, fat));
        const QByteArray audio = pattern(3 * kMB, 31);
        test::writeFile(c.torn, QByteArray(7000, 'o') + audio);
        if (c.atItsName)
            ASSERT_EQ(shell("cp \"$1\" \"$2\"", {c.torn, fat + "/backup.mp3"}).status, 0);
        test::writeFile(home.file("fresh"), QByteArray(15000, 'n') + audio);
        ASSERT_EQ(edit(home.file("fresh"), c.torn, 2 * kMB).status, -1);
        ASSERT_EQ(journalsOf(home).size(), 1);
        c.then();
        QString error;
        if (c.atItsName) {
            EXPECT_TRUE(retag(c.edited, &error)) << error.toStdString();
            EXPECT_TRUE(test::readFile(c.edited) == QByteArray(9000, 't') + audio);
            EXPECT_EQ(journalsOf(home), QStringList());
            EXPECT_TRUE(test::readFile(fat + "/backup.mp3") == QByteArray(7000, 'o') + audio);
            continue;
        }
        // Away from its name and without a mark nothing tells it from another program's work: the edit is
        // refused and names it, nothing of it is written, and Clean up puts it back on the user's word.
        const QByteArray torn = test::readFile(c.edited);
        EXPECT_FALSE(retag(c.edited, &error));
        EXPECT_TRUE(error.contains(c.edited + " may be a torn copy of " + c.torn)) << error.toStdString();
        EXPECT_TRUE(test::readFile(c.edited) == torn);
        QList<files::KeptJournal> kept = files::settleJournals();
        ASSERT_EQ(kept.size(), 2);
        EXPECT_EQ(kept[0].file, c.edited);
        EXPECT_EQ(kept[0].copyOf, c.torn);
        ASSERT_TRUE(kept[0].canPutBack);
        EXPECT_EQ(kept[1].file, c.torn);
        EXPECT_TRUE(test::readFile(c.edited) == torn);
        const files::EditResult put = files::putBack(kept[0]);
        EXPECT_TRUE(put.written) << put.reason.toStdString();
        EXPECT_TRUE(test::readFile(c.edited) == QByteArray(7000, 'o') + audio);
        EXPECT_TRUE(retag(c.edited, &error)) << error.toStdString();
        EXPECT_TRUE(test::readFile(c.edited) == QByteArray(9000, 't') + audio);
        kept = files::settleJournals();
        ASSERT_EQ(kept.size(), 1);
        EXPECT_EQ(kept[0].file, c.torn);
        EXPECT_TRUE(kept[0].why.contains("put back: " + c.edited)) << kept[0].why.toStdString();
        EXPECT_TRUE(files::removeJournal(kept[0].journal));
    }
}

// A backup disk holding the old song at the same inode (a block-level copy made before the edit, ext4's
// keeping even its file system id) mounted at the torn disk's folder while that is away holds whole contents
// at the name the song was edited by: the first refresh drops the journal, and an edit of the backup is
// written. The torn original, back, still carries the mark: every edit refuses it, naming it, and Clean up
// lists it until the user lets it be edited as it is; it is never written over meanwhile.
TEST(JournalDisks, ABackupAtTheSameFolderIsTheFileAtItsName) {
    test::TempHome home;
    LoopDisks disks;
    const QString disk = home.file("disk"), song = disk + "/song.mp3";
    for (const char* type : kTypes) {
        SCOPED_TRACE(type);
        if (const QString why = disks.unavailable(type); !why.isEmpty())
            GTEST_SKIP() << why.toStdString();
        const QString image = home.file(QStringLiteral("%1.img").arg(type));
        const QString backup = home.file(QStringLiteral("%1-backup.img").arg(type));
        ASSERT_TRUE(disks.make(image, type));
        ASSERT_TRUE(disks.mount(image, disk));
        const QByteArray old = QByteArray(7000, 'o') + pattern(3 * kMB, 9);
        test::writeFile(song, old);
        disks.unmount(disk);
        ASSERT_TRUE(QFile::copy(image, backup));
        ASSERT_TRUE(disks.mount(image, disk));
        const Song s = tear(home, song, 9);
        ASSERT_EQ(journalsOf(home).size(), 1);
        const QByteArray torn = test::readFile(song);
        disks.unmount(disk);

        ASSERT_TRUE(disks.mount(backup, disk));
        ASSERT_TRUE(test::readFile(song) == old);
        {
            files::PendingEdits edits;
            edits.settle(song);
            EXPECT_EQ(edits.waiting(), QStringList());
        }
        EXPECT_EQ(journalsOf(home), QStringList());
        const Outcome r = edit(s.freshFile, song);
        EXPECT_EQ(r.status, 0) << r.out.constData();
        disks.unmount(disk);

        ASSERT_TRUE(disks.mount(image, disk));
        ASSERT_TRUE(test::readFile(song) == torn);
        {
            files::PendingEdits edits;
            edits.settle(song);
        }
        const Outcome refused = edit(s.freshFile, song);
        EXPECT_EQ(refused.status, 1) << refused.out.constData();
        EXPECT_TRUE(refused.out.contains(QFile::encodeName(song)) && refused.out.contains("no longer here"))
            << refused.out.constData();
        EXPECT_TRUE(test::readFile(song) == torn);
        const QList<files::KeptJournal> kept = files::settleJournals();
        ASSERT_EQ(kept.size(), 1);
        EXPECT_TRUE(kept[0].repairGone);
        EXPECT_EQ(kept[0].file, song);
        EXPECT_TRUE(files::removeJournal(kept[0].journal));
        EXPECT_EQ(markOf(song), QByteArray());
        disks.unmount(disk);
    }
}

// A torn file that left for another disk with its mark (moved to a tmpfs, or copied with cp -a and the
// original removed) is put back by the journal its mark names at its next edit, which then writes whole
// audio; the journal waits for the file at its name, and Clean up tells where it was put back. Where that
// journal is gone, every edit refuses it, naming the file and the journal, and writes nothing, and Clean up
// lists it until the user lets it be edited as it is.
TEST(JournalDisks, AMarkedTornFileElsewhereIsSettledOrRefused) {
    test::TempHome home;
    LoopDisks disks;
    const QString other = home.file("other");
    if (const QString why = disks.mountMemory("tmpfs", other); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    const QString song = home.file("music/song.mp3"), there = other + "/song.mp3";
    const struct {
        const char* what;
        const char* move;
        bool journalGone;
    } cases[] = {
        {"moved", "mv \"$1\" \"$2\"", false},
        {"copied with cp -a, the original removed", "cp -a \"$1\" \"$2\" && rm \"$1\"", false},
        {"moved, its journal gone", "mv \"$1\" \"$2\"", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QDir(home.file("data/journals")).removeRecursively();
        QFile::remove(there);
        const Song s = tear(home, song, 3);
        const QByteArray torn = test::readFile(song);
        ASSERT_EQ(journalsOf(home).size(), 1);
        const QString journal = home.file("data/journals/") + journalsOf(home).value(0);
        if (markOf(song).isEmpty())
            GTEST_SKIP() << "this file system keeps no extended attributes";
        ASSERT_EQ(shell(c.move, {song, there}).status, 0);
        ASSERT_FALSE(markOf(there).isEmpty());
        if (c.journalGone) {
            ASSERT_TRUE(QFile::remove(journal));
            for (int tries = 0; tries < 2; ++tries) {
                const Outcome r = edit(s.freshFile, there);
                EXPECT_EQ(r.status, 1) << r.out.constData();
                EXPECT_TRUE(r.out.contains(QFile::encodeName(there)) && r.out.contains(QFile::encodeName(journal)))
                    << r.out.constData();
            }
            EXPECT_TRUE(test::readFile(there) == torn);
            // Clean up names it; on the user's word the mark goes, and the file is edited as it is.
            const QList<files::KeptJournal> kept = files::settleJournals();
            ASSERT_EQ(kept.size(), 1);
            EXPECT_TRUE(kept[0].repairGone);
            EXPECT_EQ(kept[0].file, there);
            EXPECT_TRUE(kept[0].why.contains(journal)) << kept[0].why.toStdString();
            EXPECT_EQ(files::settleJournals().size(), 1);
            EXPECT_TRUE(files::removeJournal(kept[0].journal));
            EXPECT_EQ(markOf(there), QByteArray());
            EXPECT_EQ(files::settleJournals().size(), 0);
            EXPECT_EQ(edit(s.freshFile, there).status, 0);
            continue;
        }
        const Outcome r = edit(s.freshFile, there);
        EXPECT_EQ(r.status, 0) << r.out.constData();
        EXPECT_TRUE(test::readFile(there) == s.fresh);
        EXPECT_EQ(markOf(there), QByteArray());
        const QList<files::KeptJournal> kept = files::settleJournals();
        ASSERT_EQ(kept.size(), 1);
        EXPECT_EQ(kept[0].file, song);
        EXPECT_TRUE(kept[0].why.contains("put back: " + there)) << kept[0].why.toStdString();
    }
}

// A torn song copied with its mark (cp -a) to a backup disk, ext4 or XFS, which a refresh meets first: the
// copy is put back and the journal stays; the original, met next at its name, is put back and drops it.
TEST(JournalDisks, ATornCopyOnABackupDiskIsPutBackAndTheOriginalToo) {
    test::TempHome home;
    LoopDisks disks;
    const QString song = home.file("music/song.mp3"), backup = home.file("backup"),
                  copy = backup + "/song.mp3";
    QDir().mkpath(home.file("music"));
    for (const char* type : kTypes) {
        SCOPED_TRACE(type);
        if (const QString why = disks.unavailable(type); !why.isEmpty())
            GTEST_SKIP() << why.toStdString();
        const QString image = home.file(QStringLiteral("%1.img").arg(type));
        ASSERT_TRUE(disks.make(image, type));
        ASSERT_TRUE(disks.mount(image, backup));
        const Song s = tear(home, song, 41);
        if (markOf(song).isEmpty())
            GTEST_SKIP() << "the music's file system keeps no extended attributes";
        ASSERT_EQ(shell("cp -a \"$1\" \"$2\"", {song, copy}).status, 0);
        ASSERT_EQ(markOf(copy), markOf(song));
        {
            files::PendingEdits edits;
            edits.settle(copy);
            edits.settle(song);
            EXPECT_EQ(edits.waiting(), QStringList());
        }
        EXPECT_TRUE(test::readFile(copy) == s.old);
        EXPECT_TRUE(test::readFile(song) == s.old);
        EXPECT_EQ(markOf(copy), QByteArray());
        EXPECT_EQ(markOf(song), QByteArray());
        EXPECT_EQ(journalsOf(home), QStringList());
        disks.unmount(backup);
    }
}

// A torn song copied onto a FAT stick (which keeps no marks) may be a tear as well as another program's
// work: every refresh names it, nothing writes it, and the journal stays for it after the song itself is put
// back at its name. On the user's word, the stick being read-only, the put-back fails and says the system's
// reason, and nothing changes; the stick writable again, it is put back, and the journal then goes.
TEST(JournalDisks, ATornCopyOnAFatDiskIsPutBackOnlyOnTheUsersWord) {
    test::TempHome home;
    LoopDisks disks;
    if (const QString why = disks.fatUnavailable(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    const QString image = home.file("fat.img"), fat = home.file("fat"), song = home.file("music/song.mp3"),
                  copy = fat + "/song.mp3";
    QDir().mkpath(home.file("music"));
    const Song s = tear(home, song, 43);
    ASSERT_TRUE(disks.makeFat(image));
    ASSERT_TRUE(disks.mountFat(image, fat));
    ASSERT_EQ(shell("cp \"$1\" \"$2\"", {song, copy}).status, 0);
    const QByteArray torn = test::readFile(copy);
    disks.unmount(fat);
    ASSERT_TRUE(disks.mountFat(image, fat, true));
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        files::PendingEdits edits;
        edits.settle(copy);
        edits.settle(song);
        const QString said = edits.waiting().join(u'\n');
        EXPECT_TRUE(said.contains(copy + " may be a torn copy of " + song)) << said.toStdString();
        EXPECT_TRUE(test::readFile(copy) == torn);
    }
    EXPECT_TRUE(test::readFile(song) == s.old);
    EXPECT_EQ(journalsOf(home).size(), 1);
    QList<files::KeptJournal> kept = files::settleJournals();
    ASSERT_EQ(kept.size(), 2);
    EXPECT_EQ(kept[0].file, copy);
    ASSERT_TRUE(kept[0].canPutBack);
    const files::EditResult refused = files::putBack(kept[0]);
    EXPECT_FALSE(refused.written);
    EXPECT_TRUE(refused.reason.contains(QString::fromLocal8Bit(std::strerror(EROFS)))) << refused.reason.toStdString();
    EXPECT_TRUE(test::readFile(copy) == torn);
    EXPECT_EQ(journalsOf(home).size(), 1);

    disks.unmount(fat);
    ASSERT_TRUE(disks.mountFat(image, fat));
    kept = files::settleJournals();
    ASSERT_EQ(kept.size(), 2);
    const files::EditResult put = files::putBack(kept[0]);
    EXPECT_TRUE(put.written) << put.reason.toStdString();
    EXPECT_TRUE(test::readFile(copy) == s.old);
    EXPECT_EQ(files::settleJournals().size(), 0);
    EXPECT_EQ(journalsOf(home), QStringList());
    files::PendingEdits edits;
    EXPECT_EQ(edits.waiting(), QStringList());
}

// On a FAT stick, which keeps no marks, only the file at the name the journal's file was edited by is its
// own: torn there and changed in one place by another program, it is named and refused, and left as it is; a
// copy of the song made before the edit and changed in one place too is another file, left alone unnamed and
// edited as any other.
TEST(JournalDisks, OnFatOnlyTheFileAtItsNameIsNamedForPiecesThatHoldNeither) {
    test::TempHome home;
    LoopDisks disks;
    if (const QString why = disks.fatUnavailable(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    const QString image = home.file("fat.img"), fat = home.file("fat"), song = fat + "/song.mp3",
                  copy = fat + "/copy.mp3";
    ASSERT_TRUE(disks.makeFat(image));
    ASSERT_TRUE(disks.mountFat(image, fat));
    const Song s = tear(home, song, 44);
    test::writeFile(copy, s.old);
    for (const QString& file : {song, copy}) {
        const files::FileDescriptor f = files::openFile(file, O_RDWR);
        const char byte = char(test::readFile(file)[kMB + 100] ^ 0x5a);
        ASSERT_TRUE(files::writeFullAt(f.get(), &byte, 1, kMB + 100));
    }
    const QByteArray torn = test::readFile(song), changed = test::readFile(copy);
    {
        files::PendingEdits edits;
        edits.settle(copy);
        edits.settle(song);
        const QString said = edits.waiting().join(u'\n');
        EXPECT_TRUE(said.contains("neither") && !said.contains(copy)) << said.toStdString();
    }
    EXPECT_TRUE(test::readFile(song) == torn);
    EXPECT_TRUE(test::readFile(copy) == changed);
    QString error;
    EXPECT_FALSE(retag(song, &error));
    EXPECT_TRUE(error.contains("neither")) << error.toStdString();
    EXPECT_TRUE(test::readFile(song) == torn);
    EXPECT_TRUE(retag(copy, &error)) << error.toStdString();
    EXPECT_TRUE(test::readFile(copy) == QByteArray(9000, 't') + changed.mid(7000));
    EXPECT_EQ(journalsOf(home).size(), 1);
}

// On a FAT stick, which keeps no marks, another song of the same size moved to a torn song's name after the
// kill is at the name the journal's file was edited by, but less than half of what the edit changed holds the
// song's old or new bytes: another file, never written and never offered a put-back, named as such.
TEST(JournalDisks, OnFatAnotherSongMovedToTheNameIsNeverOfferedAPutBack) {
    test::TempHome home;
    LoopDisks disks;
    if (const QString why = disks.fatUnavailable(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    const QString image = home.file("fat.img"), fat = home.file("fat"), song = fat + "/song.mp3";
    ASSERT_TRUE(disks.makeFat(image));
    ASSERT_TRUE(disks.mountFat(image, fat));
    const Song s = tear(home, song, 45);
    const QByteArray other = QByteArray(7000, 'o') + pattern(3 * kMB, 46);
    ASSERT_EQ(other.size(), s.old.size());
    test::writeFile(fat + "/other.mp3", other);
    ASSERT_TRUE(QFile::remove(song));
    ASSERT_TRUE(QFile::rename(fat + "/other.mp3", song));
    {
        files::PendingEdits edits;
        edits.settle(song);
        EXPECT_TRUE(edits.waiting().join(u'\n').contains("another file is at its name"))
            << edits.waiting().join(u'\n').toStdString();
    }
    const QList<files::KeptJournal> kept = files::settleJournals();
    ASSERT_EQ(kept.size(), 1);
    EXPECT_FALSE(kept[0].canPutBack) << kept[0].why.toStdString();
    EXPECT_TRUE(kept[0].why.contains("another file is at its name")) << kept[0].why.toStdString();
    EXPECT_TRUE(test::readFile(song) == other);
    EXPECT_EQ(journalsOf(home).size(), 1);
}
