/*
 * Tests for the file layer: replaceFile keeping the old contents until the new ones are whole and
 * keeping the file's links, mode, owner and raw name bytes; facts about paths; name-length limits;
 * modified times; random text; FileDescriptor ownership and the full read and write loops; and
 * renameNoReplace. Each test works in its own TempHome. Cases that must fail in a real way (a full
 * disk, a changed umask) run tn_edit_probe in a child process, sometimes in a confined namespace,
 * so the failure stays in that one program and the test reads its printed outcome.
 */
#include "platform/files/FileDescriptor.h"
#include "platform/files/Files.h"
#include "platform/filenames/FileNames.h"
#include "tests/support/TestHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>

using namespace tn;

TEST(Files, ReplaceKeepsOldContentsUntilComplete) {
    test::TempHome home;
    const QString path = home.file("settings.txt");
    test::writeFile(path, "old contents that are longer");
    // The old text is longer than "new", so the exact match below also shows that no tail of the
    // old bytes survives.
    ASSERT_TRUE(files::replaceFile(path, "new"));
    EXPECT_EQ(test::readFile(path), QByteArray("new"));
    // No temporary file is left behind.
    EXPECT_EQ(QDir(home.path()).entryList(QDir::Files), QStringList{"settings.txt"});

    // A folder that cannot be written fails and leaves the target as it was.
    const QString ro = home.file("ro");
    QDir().mkpath(ro);
    test::writeFile(ro + "/f", "keep");
    ::chmod(QFile::encodeName(ro).constData(), 0500);
    QString error;
    if (::geteuid() != 0) { // root writes anyway
        EXPECT_FALSE(files::replaceFile(ro + "/f", "lost", &error));
        EXPECT_FALSE(error.isEmpty());
        EXPECT_EQ(test::readFile(ro + "/f"), QByteArray("keep"));
    }
    ::chmod(QFile::encodeName(ro).constData(), 0700);
    // A missing parent folder fails too; only the result is checked here, with no error text asked
    // for.
    EXPECT_FALSE(files::replaceFile(home.file("missing/dir/f"), "x"));
}

TEST(Files, FactsOfPaths) {
    test::TempHome home;
    const QString f = home.file("a.bin");
    test::writeFile(f, QByteArray(5000, 'x'));
    QDir().mkpath(home.file("dir"));
    QFile::link(home.file("gone"), home.file("dangling"));
    const QString locked = home.file("locked.bin");
    test::writeFile(locked, "x");
    QFile::setPermissions(locked, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);

    // Each row holds the expected answer of each query. size is -1 for anything but a regular
    // file. taken differs from exists only for the dangling link, whose name stands although it
    // points nowhere.
    struct Case { QString path; bool exists, regular, dir; qint64 size; bool taken, readOnly; };
    const Case cases[] = {
        {f, true, true, false, 5000, true, false},
        {locked, true, true, false, 1, true, true}, // read-only whoever asks, the superuser too
        {home.file("dir"), true, false, true, -1, true, false},
        {home.file("missing"), false, false, false, -1, false, false},
        {home.file("dangling"), false, false, false, -1, true, false}, // the link itself has the name
        {QString(), false, false, false, -1, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(files::exists(c.path), c.exists) << c.path.toStdString();
        EXPECT_EQ(files::isRegularFile(c.path), c.regular) << c.path.toStdString();
        EXPECT_EQ(files::isDirectory(c.path), c.dir) << c.path.toStdString();
        EXPECT_EQ(files::fileSize(c.path), c.size) << c.path.toStdString();
        EXPECT_EQ(files::nameTaken(c.path), c.taken) << c.path.toStdString();
        EXPECT_EQ(files::isReadOnlyFile(c.path), c.readOnly) << c.path.toStdString();
    }
}

TEST(Files, NamesTooLongForTheFileSystem) {
    test::TempHome home;
    // The limit is in bytes, taken from the file system the home lives on.
    const long limit = ::pathconf(QFile::encodeName(home.path()).constData(), _PC_NAME_MAX);
    ASSERT_GT(limit, 0);
    struct Case { QString folder, name; bool tooLong; };
    // Worked number: with a limit of 255, 255/2+1 = 128 copies of "é" take 256 UTF-8 bytes, one
    // past the limit, though 128 characters would fit by count.
    const Case cases[] = {
        {home.path(), QString(int(limit), u'x'), false},
        {home.path(), QString(int(limit) + 1, u'x'), true},
        {home.file("not/made/yet"), QString(int(limit) + 1, u'x'), true}, // judged on the nearest folder there is
        {home.file("not/made/yet"), QStringLiteral("short.mp3"), false},
        // Bytes count, not characters: "é" takes two.
        {home.path(), QString(int(limit) / 2 + 1, QChar(0xE9)), true},
        {home.path() + u'/' + QString(4100, u'd'), QStringLiteral("a.mp3"), true}, // the whole path is too long
    };
    for (const auto& c : cases)
        EXPECT_EQ(files::nameTooLong(c.folder, c.name), c.tooLong) << c.name.size();
}

TEST(Files, ModifiedTimeInWholeSeconds) {
    test::TempHome home;
    const QString f = home.file("t");
    test::writeFile(f, "x");
    // 789 ms would round up to :13, so matching :12 below shows the fraction is cut off, not
    // rounded.
    const QDateTime when(QDate(2020, 5, 17), QTime(13, 45, 12, 789));
    ASSERT_TRUE(files::setModifiedTime(f, when));
    EXPECT_EQ(files::modifiedTime(f), QDateTime(QDate(2020, 5, 17), QTime(13, 45, 12)));
    // A missing file gives an invalid time on read and false on write.
    EXPECT_FALSE(files::modifiedTime(home.file("missing")).isValid());
    EXPECT_FALSE(files::setModifiedTime(home.file("missing"), when));
}

TEST(Files, RandomTextUsesTheAlphabet) {
    const QString t = files::randomText("AB", 64);
    EXPECT_EQ(t.size(), 64);
    for (QChar c : t)
        EXPECT_TRUE(c == 'A' || c == 'B');
    // An empty alphabet yields empty text even when 5 characters are asked for.
    EXPECT_TRUE(files::randomText("", 5).isEmpty());
}

TEST(FileDescriptor, OwnsItsDescriptorAndMovesIt) {
    test::TempHome home;
    test::writeFile(home.file("f"), "abc");
    int raw = -1;
    {
        files::FileDescriptor a = files::openFile(home.file("f"), O_RDONLY);
        ASSERT_TRUE(a.valid());
        raw = a.get();
        // openFile sets close-on-exec, so the descriptor does not pass into processes started
        // later.
        EXPECT_NE(::fcntl(raw, F_GETFD) & FD_CLOEXEC, 0);
        files::FileDescriptor b(std::move(a));
        // Moving out leaves the source empty, so only one object ever owns the number.
        EXPECT_FALSE(a.valid());
        EXPECT_EQ(b.get(), raw);
        files::FileDescriptor c;
        c = std::move(b);
        // A move assignment hands the descriptor on without closing it.
        EXPECT_EQ(::fcntl(raw, F_GETFD) >= 0, true);
    }
    EXPECT_EQ(::fcntl(raw, F_GETFD), -1); // closed once, by its last owner
    EXPECT_FALSE(files::openFile(home.file("missing"), O_RDONLY).valid());
    files::FileDescriptor released = files::openFile(home.file("f"), O_RDONLY);
    // release gives up ownership: resetting released must leave kept open, and the test then
    // closes it by hand.
    const int kept = released.release();
    released = files::FileDescriptor();
    EXPECT_GE(::fcntl(kept, F_GETFD), 0);
    ::close(kept);
}

TEST(FileDescriptor, FullReadsAndWritesCrossPartialTransfers) {
    // A pipe takes 64 KiB at a time, so a larger buffer goes across in many partial reads and writes.
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    files::FileDescriptor in(ends[0]), out(ends[1]);
    QByteArray sent(1 << 20, '\0');
    for (qsizetype i = 0; i < sent.size(); ++i)
        sent[i] = char(i * 7 + i / 251);
    // The writer runs on its own thread because a full pipe blocks it until the reader drains it.
    std::thread writer([&] {
        EXPECT_TRUE(files::writeFull(out.get(), sent.constData(), size_t(sent.size())));
        // Closing the write end gives the reader its end of file.
        out.close();
    });
    // The buffer asks for 10 bytes more than are sent, so readFull must return the short count at
    // end of file rather than wait.
    QByteArray got(sent.size() + 10, '\0');
    EXPECT_EQ(files::readFull(in.get(), got.data(), size_t(got.size())), sent.size()); // stops at the end
    writer.join();
    got.truncate(sent.size());
    EXPECT_EQ(got, sent);

    test::TempHome home;
    files::FileDescriptor f = files::openFile(home.file("at"), O_RDWR | O_CREAT, 0600);
    ASSERT_TRUE(files::writeFullAt(f.get(), "hello world", 11, 0));
    // Offset 6 is the "w" of "world", so only that byte changes.
    ASSERT_TRUE(files::writeFullAt(f.get(), "W", 1, 6));
    char buf[16] = {};
    // Asked for 16, readFullAt stops at the file's 11 bytes; the zeroed buffer leaves the text
    // terminated for EXPECT_STREQ.
    EXPECT_EQ(files::readFullAt(f.get(), buf, sizeof buf, 0), 11);
    EXPECT_STREQ(buf, "hello World");
    // An invalid descriptor makes readFull return -1 and writeFull false.
    EXPECT_EQ(files::readFull(-1, buf, 1), -1);
    EXPECT_FALSE(files::writeFull(-1, buf, 1));
}

namespace {
// lstat describes a symbolic link itself, not its target; on failure the test is marked failed and
// a zeroed stat comes back.
struct stat statOf(const QString& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
    return st;
}
} // namespace

TEST(Files, ReplaceKeepsTheFilesIdentity) {
    test::TempHome home;
    const QString dir = home.file("music");
    QDir().mkpath(dir);
    const QString file = dir + "/song.mp3";
    const struct {
        const char* what;
        std::function<void()> setUp;
        QString written;       // the name replaceFile is given
        QStringList sameFile;  // names that must show the new contents as one file
    } cases[] = {
        {"two hard links", [&] { ASSERT_EQ(::link(QFile::encodeName(file), QFile::encodeName(dir + "/alias.mp3")), 0); },
         file, {file, dir + "/alias.mp3"}},
        {"three hard links, written through the second",
         [&] {
             // The third link, c, lies outside dir, so it is checked as the same file but never
             // shows in dir's listing.
             ASSERT_EQ(::link(QFile::encodeName(file), QFile::encodeName(dir + "/b")), 0);
             ASSERT_EQ(::link(QFile::encodeName(file), QFile::encodeName(home.file("c"))), 0);
         },
         dir + "/b", {file, dir + "/b", home.file("c")}},
        {"an unusual mode", [&] { ::chmod(QFile::encodeName(file).constData(), 0640); }, file, {file}},
        {"a symbolic link", [&] { QFile::link(file, dir + "/link.mp3"); }, dir + "/link.mp3", {file}},
        {"another owner",
         [&] {
             // Only root can give the file to uid and gid 65534; for other users this case is a
             // plain file.
             if (::geteuid() == 0) {
                 ASSERT_EQ(::chown(QFile::encodeName(file).constData(), 65534, 65534), 0);
             }
         },
         file, {file}},
    };
    for (const auto& c : cases) {
        // Each case starts from a fresh folder, and c, which lies outside it, is removed by hand.
        QDir(dir).removeRecursively();
        QFile::remove(home.file("c"));
        QDir().mkpath(dir);
        test::writeFile(file, QByteArray(3000, 'o'));
        c.setUp();
        // The names before any write, so a temporary name left beside the file shows as a
        // difference.
        const QStringList before = QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        const struct stat old = statOf(file);
        // 5000 bytes grows the 3000-byte file, then "short" shrinks it, so both directions are
        // checked.
        for (const QByteArray& contents : {QByteArray(5000, 'n'), QByteArray("short")}) {
            QString error;
            ASSERT_TRUE(files::replaceFile(c.written, contents, &error)) << c.what << ": " << error.toStdString();
            for (const QString& name : c.sameFile) {
                EXPECT_EQ(test::readFile(name), contents) << c.what << " " << name.toStdString();
                const struct stat now = statOf(name);
                EXPECT_EQ(now.st_nlink, old.st_nlink) << c.what;
                EXPECT_EQ(now.st_mode, old.st_mode) << c.what;
                EXPECT_EQ(now.st_uid, old.st_uid) << c.what;
                EXPECT_EQ(now.st_gid, old.st_gid) << c.what;
                // The inode is required to stay only when the file has other links; a file with
                // one link may come back as a new inode as long as its mode and owner match.
                if (old.st_nlink > 1) {
                    EXPECT_EQ(now.st_ino, old.st_ino) << c.what;
                }
            }
            EXPECT_EQ(QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), before)
                << c.what; // nothing left beside it
        }
        // The symbolic link must still be a link after the writes, and no other case may have
        // turned its name into one.
        EXPECT_TRUE(QFileInfo(c.written).isSymLink() == QString(c.what).contains("symbolic")) << c.what;
    }
}

namespace {
// The names in a folder as the file system holds them, and whether each is a link.
QStringList rawEntries(const QByteArray& dir) {
    // Each name is hex-dumped through od, so names that are not valid UTF-8 are compared by their
    // exact bytes, not as Qt decodes them.
    QStringList out;
    QProcess ls;
    ls.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("cd \"$1\" && for f in * .*; do "
                                         "[ -L \"$f\" ] && l=link || l=file; printf '%s %s\\n' \"$(printf %s \"$f\" | od -An -tx1 | tr -d ' \\n')\" $l; done"),
                                         QStringLiteral("sh"), QString::fromLatin1(dir)});
    EXPECT_TRUE(ls.waitForFinished(20000));
    // Hex 2e is ".", so these prefixes drop the "." and ".." entries the ".*" glob yields.
    for (const QByteArray& line : ls.readAllStandardOutput().split('\n'))
        if (!line.isEmpty() && !line.startsWith("2e ") && !line.startsWith("2e2e "))
            out << QString::fromLatin1(line);
    return out;
}
} // namespace

TEST(Files, ReplaceKeepsANameThatIsNotUtf8) {
    // Latin-1 names from an old disk: the file and a link to it are written through their own bytes.
    test::TempHome home;
    const QByteArray dir = QFile::encodeName(home.file("music"));
    QDir().mkpath(home.file("music"));
    // \xe9 and \xef stand alone, so neither name is valid UTF-8.
    const QByteArray file = dir + "/caf\xe9.mp3", link = dir + "/l\xefen.mp3";
    for (const QByteArray& written : {file, link}) {
        SCOPED_TRACE(written.toHex().toStdString());
        ::unlink(file.constData());
        ::unlink(link.constData());
        {
            // The file is made under the ASCII name x and renamed by raw bytes, so Qt never has to
            // encode the Latin-1 name.
            QFile f(QString::fromLatin1(dir) + "/x");
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("old");
        }
        ASSERT_EQ(::rename(QByteArray(dir + "/x").constData(), file.constData()), 0);
        // A relative link in the same folder, pointing at the file's raw name.
        ASSERT_EQ(::symlink("caf\xe9.mp3", link.constData()), 0);
        const QStringList before = rawEntries(dir);
        QString error;
        // decodeName turns the bytes into a QString; replaceFile must map it back to the same
        // bytes, or a new name would appear and rawEntries would differ.
        ASSERT_TRUE(files::replaceFile(filenames::decodeName(written), "new contents", &error)) << error.toStdString();
        EXPECT_EQ(rawEntries(dir), before);
        char buf[64] = {};
        const int fd = ::open(file.constData(), O_RDONLY);
        ASSERT_GE(fd, 0);
        // 12 is the length of "new contents".
        EXPECT_EQ(::read(fd, buf, sizeof buf), 12);
        ::close(fd);
        EXPECT_STREQ(buf, "new contents");
    }
}

TEST(Files, ReplaceOnAFullDiskKeepsTheOldContents) {
    test::TempHome home;
    // Without private mount namespaces no full disk can be given to one program, so the test is
    // skipped.
    if (!test::confinementAvailable())
        GTEST_SKIP() << "no private mount namespaces here, so no full disk for one program";
    const QString dir = home.file("full");
    QDir().mkpath(dir);
    test::writeFile(dir + "/a", QByteArray(20000, 'o'));
    // a and b are two names of one file, while single has one link; both kinds are tried.
    ASSERT_EQ(::link(QFile::encodeName(dir + "/a"), QFile::encodeName(dir + "/b")), 0);
    test::writeFile(dir + "/single", QByteArray(20000, 'o'));
    const QString probe = test::binaryDir() + "/tests/tn_edit_probe";
    // After the failed write the same namespace shows what is left: the link count, sizes and every name.
    const QString script = QStringLiteral(
        "cd \"$1\"; \"$2\" \"$1/$3\" 2000000; echo \"exit $?\"; stat -c '%h %s %n' a b single; "
        "tr -d o < \"$3\" | wc -c; ls -A");
    for (const char* name : {"a", "single"}) {
        const test::ProgramRun run = test::runConfined(test::Confinement::FullDisk, dir, "/bin/sh",
                                                       {"-c", script, "sh", dir, probe, name});
        const QByteArray out = run.out;
        EXPECT_TRUE(out.startsWith("failed ")) << name << ": " << out.toStdString();
        // Expected: exit code 1, link counts 2, 2 and 1, every size still 20000, no byte other
        // than "o" left in the file, and no name but .filler and the three files.
        EXPECT_TRUE(out.contains("exit 1\n2 20000 a\n2 20000 b\n1 20000 single\n0\n.filler\na\nb\nsingle\n"))
            << name << ": " << out.toStdString() << run.err.toStdString();
    }
}

namespace {
// The handler does nothing; it exists so SIGUSR1 interrupts the read instead of ending the
// process.
void ignoreSignal(int) {}
} // namespace

TEST(FileDescriptor, InterruptedTransfersCarryOn) {
    // A signal whose handler does not restart calls lands while the reader waits on an empty pipe; the read
    // must go on and still deliver every byte.
    struct sigaction action {}, old {};
    action.sa_handler = ignoreSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; // no SA_RESTART: a blocked read returns EINTR
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &old), 0);
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    files::FileDescriptor in(ends[0]), out(ends[1]);
    // The flag is set just before the read starts; early signals may land before it blocks, which
    // the test allows.
    std::atomic<bool> reading{false};
    QByteArray got(6, '\0');
    ssize_t n = 0;
    std::thread reader([&] {
        reading = true;
        n = files::readFull(in.get(), got.data(), size_t(got.size()));
    });
    while (!reading) {
        std::this_thread::yield();
    }
    // Signals are sent before any data and again after the first 3 bytes, so an interruption can
    // fall both with nothing read and part way through.
    for (int i = 0; i < 20; ++i)
        ::pthread_kill(reader.native_handle(), SIGUSR1);
    ASSERT_TRUE(files::writeFull(out.get(), "abc", 3));
    for (int i = 0; i < 20; ++i)
        ::pthread_kill(reader.native_handle(), SIGUSR1);
    ASSERT_TRUE(files::writeFull(out.get(), "def", 3));
    reader.join();
    ::sigaction(SIGUSR1, &old, nullptr);
    // 6 bytes means readFull went on after each EINTR and after the partial read of 3.
    EXPECT_EQ(n, 6);
    EXPECT_EQ(got, "abcdef");
}

TEST(Files, NewFilesGetTheirModeWithoutTouchingTheUmask) {
    // The probe dies should it change its umask, even for a moment: other threads create files meanwhile.
    test::TempHome home;
    const QString probe = test::binaryDir() + "/tests/tn_edit_probe";
    const QString target = home.file("new.txt");
    QProcess p;
    // The shell sets umask 027, then exec runs the probe with size 10 and no-umask, so any umask
    // call inside the probe kills it.
    p.start("/bin/sh", {"-c", "umask 027; exec \"$0\" \"$1\" 10 no-umask", probe, target});
    ASSERT_TRUE(p.waitForFinished(30000));
    // A seccomp kill would show as a crash exit, not a normal one.
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << p.readAllStandardError().toStdString();
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardOutput().toStdString();
    // Worked number: 0666 with umask 027 removed gives 0640, so the new file's mode honours the
    // mask the probe inherited.
    EXPECT_EQ(statOf(target).st_mode & 07777, 0640u);
    EXPECT_EQ(test::readFile(target), QByteArray(10, 'n'));
}

namespace {
// A file of `size` bytes that holds only a few marked bytes; the rest is holes.
QByteArray makeSparse(const QString& path, qint64 size) {
    // Only the marks at 0 and size/2 are written; ftruncate extends the file, and the gaps read
    // back as zeros, as the expected bytes hold.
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
} // namespace

TEST(Files, RenameNoReplaceNeverTakesAnExistingName) {
    test::TempHome home;
    const QString from = home.file("new.part");
    const struct {
        const char* name;
        std::function<void(const QString& to)> prepare; // what stands at the target's name
        bool renamed;
    } cases[] = {
        {"free name", [](const QString&) {}, true},
        {"existing file", [](const QString& to) { test::writeFile(to, "unrelated"); }, false},
        {"existing folder", [](const QString& to) { QDir().mkpath(to); }, false},
        {"dangling link", [&](const QString& to) { QFile::link(home.file("nowhere"), to); }, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own target name, so nothing an earlier case left stands in its way.
        const QString to = home.file(QStringLiteral("target%1").arg(n++));
        test::writeFile(from, "converted");
        c.prepare(to);
        QString error;
        // Every name that already stands, a dangling link included, must make the rename fail with
        // an error text.
        EXPECT_EQ(files::renameNoReplace(from, to, &error), c.renamed);
        if (c.renamed) {
            EXPECT_FALSE(QFileInfo::exists(from));
            EXPECT_EQ(test::readFile(to), QByteArray("converted"));
        } else {
            EXPECT_FALSE(error.isEmpty());
            EXPECT_EQ(test::readFile(from), QByteArray("converted"));
            // Only the existing file is a regular file here; its contents must be untouched.
            if (QFileInfo(to).isFile()) {
                EXPECT_EQ(test::readFile(to), QByteArray("unrelated"));
            }
            // The source stays on failure, so it is removed here before the next case writes it
            // afresh.
            QFile::remove(from);
        }
    }
}
