// New files are unnamed in their folder until whole, then take their name without replacing what appeared
// meanwhile; where a file system makes no unnamed files, a noted working name stands in, which the next start
// or refresh removes after a kill.
#include "platform/filenames/FileNames.h"
#include "platform/files/FileDescriptor.h"
#include "platform/files/Files.h"
#include "platform/files/Journals.h"
#include "platform/files/NewFile.h"
#include "tests/support/TestHome.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tn;

namespace {

// Every name in a folder, hidden ones too, read by the folder's own bytes; none when there is no such folder,
// "?" when it cannot be read.
QStringList namesIn(const QString& dir) {
    DIR* d = ::opendir(filenames::encodeName(dir).constData());
    if (!d)
        return errno == ENOENT ? QStringList() : QStringList{QStringLiteral("?")};
    QStringList names;
    while (const struct dirent* e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            names << filenames::decodeName(e->d_name);
    }
    ::closedir(d);
    names.sort();
    return names;
}

struct stat statOf(const QByteArray& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.constData(), &st), 0) << path.constData();
    return st;
}

// A file of `size` bytes holding a few marked bytes, the rest holes.
QByteArray makeSparse(const QString& path, qint64 size) {
    files::FileDescriptor fd = files::openFile(path, O_RDWR | O_CREAT | O_TRUNC, 0644);
    EXPECT_TRUE(fd.valid());
    EXPECT_TRUE(files::writeFullAt(fd.get(), "start", 5, 0));
    EXPECT_TRUE(files::writeFullAt(fd.get(), "middle", 6, size / 2));
    EXPECT_EQ(::ftruncate(fd.get(), size), 0);
    QByteArray expected(size, '\0');
    expected.replace(0, 5, "start");
    expected.replace(size / 2, 6, "middle");
    return expected;
}

struct ForcedWorkingNames {
    explicit ForcedWorkingNames(bool on) { files::testing::forceWorkingNames(on); }
    ~ForcedWorkingNames() { files::testing::forceWorkingNames(false); }
};

} // namespace

TEST(NewFile, IsUnnamedUntilWholeAndTakesOnlyAFreeNameUnlessToldToReplace) {
    test::TempHome home;
    const qint64 size = 24 << 20;
    const QByteArray sparse = makeSparse(home.file("source"), size);
    const files::FileDescriptor source = files::openFile(home.file("source"), O_RDONLY);
    const QString dir = home.file("music");
    const QString target = dir + "/song.wav";
    const QString notes = home.file("data/working");
    for (const bool unnamed : {true, false}) {
        SCOPED_TRACE(unnamed ? "unnamed" : "under a working name");
        const ForcedWorkingNames forced(!unnamed);
        QDir(dir).removeRecursively();
        QDir().mkpath(dir);
        const mode_t mask = ::umask(022);
        {
            files::NewFile out(target, 0640);
            ASSERT_TRUE(out.isOpen()) << out.errorString().toStdString();
            ASSERT_TRUE(out.write("tag:"));
            ASSERT_TRUE(out.append(source.get(), 0, size));
            ASSERT_TRUE(out.append(source.get(), size - 3, 3)); // the tail of a hole
            // Nothing has a name beside the target while it is written, or only a hidden working name.
            const QStringList during = namesIn(dir);
            if (unnamed) {
                EXPECT_EQ(during, QStringList());
                EXPECT_TRUE(out.path().startsWith("/proc/self/fd/")) << out.path().toStdString();
            } else {
                ASSERT_EQ(during.size(), 1);
                EXPECT_TRUE(during[0].startsWith(".song.wav.") && during[0].endsWith('~')) << during[0].toStdString();
                EXPECT_EQ(namesIn(notes).size(), 1); // noted before it was made
            }
            // A writer that opens its output by name opens this very file.
            QFile byName(out.path());
            ASSERT_TRUE(byName.open(QIODevice::ReadOnly));
            EXPECT_EQ(byName.read(9), QByteArray("tag:start"));
            ASSERT_TRUE(out.commit()) << out.errorString().toStdString();
        }
        ::umask(mask);
        EXPECT_EQ(test::readFile(target), "tag:" + sparse + QByteArray(3, '\0'));
        const struct stat made = statOf(QFile::encodeName(target));
        EXPECT_EQ(made.st_mode & 07777, 0640u);
        EXPECT_EQ(made.st_nlink, 1u);
        EXPECT_LT(made.st_blocks * 512, 4 << 20); // holes were not written out as zeros
        EXPECT_EQ(namesIn(dir), QStringList{"song.wav"});
        EXPECT_EQ(namesIn(notes), QStringList());

        // A name taken meanwhile is kept: the new file goes and says why.
        {
            files::NewFile out(target);
            ASSERT_TRUE(out.write("second"));
            EXPECT_FALSE(out.commit(files::NewFile::Existing::Keep));
            EXPECT_EQ(out.error(), EEXIST);
            EXPECT_TRUE(out.errorString().contains("File exists")) << out.errorString().toStdString();
        }
        EXPECT_EQ(statOf(QFile::encodeName(target)).st_ino, made.st_ino);
        // Told to replace, the whole new file takes the name in one step.
        {
            files::NewFile out(target);
            ASSERT_TRUE(out.write("third"));
            ASSERT_TRUE(out.commit(files::NewFile::Existing::Replace)) << out.errorString().toStdString();
        }
        EXPECT_EQ(test::readFile(target), QByteArray("third"));
        // Dropped, or failed part way, it leaves nothing.
        {
            files::NewFile out(dir + "/other.wav");
            ASSERT_TRUE(out.write("dropped"));
        }
        EXPECT_EQ(namesIn(dir), QStringList{"song.wav"});
        EXPECT_EQ(namesIn(notes), QStringList());
    }
    files::NewFile nowhere(home.file("no/such/folder/x"));
    EXPECT_FALSE(nowhere.isOpen());
    EXPECT_TRUE(nowhere.errorString().contains("No such file")) << nowhere.errorString().toStdString();
    EXPECT_FALSE(nowhere.commit());
}

TEST(NewFile, AKilledWriterLeavesNothingBesideItsTarget) {
    test::TempHome home;
    // Latin-1 names from an old disk are made and removed by their own bytes.
    const QByteArray dir = QByteArray(QFile::encodeName(home.path()) + "/caf\xe9");
    ASSERT_EQ(::mkdir(dir.constData(), 0755), 0);
    const QString target = filenames::decodeName(QByteArray(dir + "/l\xef" "ed.wav"));
    for (const bool unnamed : {true, false}) {
        SCOPED_TRACE(unnamed ? "unnamed" : "under a working name");
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            files::testing::forceWorkingNames(!unnamed);
            files::NewFile out(target);
            if (out.isOpen() && out.write(QByteArray(3 << 20, 'w')))
                ::raise(SIGKILL);
            ::_exit(1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status));
        const QStringList left = namesIn(filenames::decodeName(dir));
        EXPECT_EQ(left.size(), unnamed ? 0 : 1);
        // What the next start or refresh does; a live writer's name stays.
        files::NewFile live(target + "2");
        files::testing::forceWorkingNames(false);
        files::removeLeftWorkingNames();
        EXPECT_EQ(namesIn(filenames::decodeName(dir)), QStringList());
        EXPECT_EQ(namesIn(home.file("data/working")).size(), 0);
        ASSERT_TRUE(live.write("x") && live.commit());
        EXPECT_EQ(namesIn(filenames::decodeName(dir)).size(), 1);
        ASSERT_TRUE(files::removeFile(target + "2"));
    }
    // A working name noted by a writer that lives is left to it.
    {
        const ForcedWorkingNames forced(true);
        files::NewFile live(target);
        ASSERT_TRUE(live.write("x"));
        files::removeLeftWorkingNames();
        EXPECT_EQ(namesIn(filenames::decodeName(dir)).size(), 1);
        ASSERT_TRUE(live.commit());
    }
    char got[4] = {};
    const files::FileDescriptor made = files::openFile(target, O_RDONLY);
    EXPECT_EQ(files::readFull(made.get(), got, sizeof got), 1);
    EXPECT_EQ(got[0], 'x');
    // The temporary home's own clean-up cannot take names that are not UTF-8.
    EXPECT_EQ(std::system(QByteArray("rm -rf '" + dir + "'").constData()), 0);
}

TEST(NewFile, AFolderReachedThroughALinkInAnotherUsersFolderIsRefused) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "links of another user are made as the superuser";
    test::TempHome home;
    const QByteArray root = QFile::encodeName(home.path());
    const auto at = [&root](const char* rel) { return QByteArray(root + rel); };
    ASSERT_EQ(::mkdir(at("/real").constData(), 0755), 0);
    ASSERT_EQ(::mkdir(at("/theirs").constData(), 0755), 0);
    ASSERT_EQ(::chown(at("/theirs").constData(), 65534, 65534), 0);
    ASSERT_EQ(::symlink(at("/real").constData(), at("/mine").constData()), 0);
    ASSERT_EQ(::symlink(at("/real").constData(), at("/foreign").constData()), 0);
    ASSERT_EQ(::lchown(at("/foreign").constData(), 65534, 65534), 0);
    // In a folder of theirs, no link is followed: they may have put it there. In ours, only we and root could.
    ASSERT_EQ(::symlink(at("/real").constData(), at("/theirs/own").constData()), 0);
    ASSERT_EQ(::lchown(at("/theirs/own").constData(), 65534, 65534), 0);
    const struct {
        const char* through;
        bool made;
    } cases[] = {{"mine", true}, {"foreign", true}, {"theirs/own", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.through);
        const QString target = home.path() + "/" + c.through + "/new.wav";
        files::NewFile out(target);
        EXPECT_EQ(out.isOpen(), c.made);
        if (c.made) {
            ASSERT_TRUE(out.write("x") && out.commit());
            EXPECT_TRUE(files::removeFile(home.path() + "/real/new.wav"));
        } else {
            EXPECT_EQ(out.error(), EACCES);
        }
    }
    EXPECT_EQ(namesIn(home.path() + "/real"), QStringList());
}
