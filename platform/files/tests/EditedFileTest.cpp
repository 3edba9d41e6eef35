// An edit goes through the one descriptor it read the file by: it writes only what changed, keeps the file's
// names, owner and mode, takes turns with other editors, and a kill at any point is settled by what the file holds.
#include "platform/filenames/FileNames.h"
#include "platform/files/EditedFile.h"
#include "platform/files/FileDescriptor.h"
#include "platform/files/Files.h"
#include "platform/files/JournalFolders.h"
#include "platform/files/JournalSettle.h"
#include "platform/files/Journals.h"
#include "tests/support/TestHome.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tn;

namespace {

constexpr qint64 kMB = qint64(1) << 20;

QStringList namesIn(const QString& dir) {
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

struct stat statOf(const QString& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
    return st;
}

// Bytes no two offsets of which (a page apart) look alike.
QByteArray pattern(qint64 size, char salt) {
    QByteArray out(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        out[i] = char((i * 7 + i / 4093 + salt) & 0xff);
    return out;
}

QString probe() {
    return test::binaryDir() + "/tests/tn_edit_probe";
}

// Runs the probe that edits `path` to hold the bytes of `from`, killed at `step` (none: not killed).
int runProbe(const QString& from, const QString& path, const QString& step = {}, qint64 bytes = 0) {
    QProcess p;
    QStringList args{"--from", from, path};
    if (!step.isEmpty())
        args << step << QString::number(bytes);
    p.start(probe(), args);
    EXPECT_TRUE(p.waitForFinished(120000));
    return p.exitStatus() == QProcess::CrashExit ? -1 : p.exitCode();
}

QStringList journalsOf(const test::TempHome& home) {
    return namesIn(home.file("data/journals"));
}

} // namespace

TEST(EditedFile, WritesOnlyWhatChangedThroughTheFileItRead) {
    test::TempHome home;
    const QString dir = home.file("music");
    const QString song = dir + "/song.mp3", alias = dir + "/alias.mp3";
    const qint64 size = 64 * 1024;
    const QByteArray old = pattern(size, 1);
    using Build = std::function<bool(files::EditedFile&)>;
    const struct {
        const char* what;
        Build build;
        QByteArray expected;
        bool journaled;
    } cases[] = {
        {"a change within one page", [&](files::EditedFile& f) { return f.append(0, 10) && f.write(QByteArray(100, 'x')) && f.append(110, size - 110); },
         old.left(10) + QByteArray(100, 'x') + old.mid(110), false},
        {"a change across pages", [&](files::EditedFile& f) { return f.append(0, 4000) && f.write(QByteArray(200, 'x')) && f.append(4200, size - 4200); },
         old.left(4000) + QByteArray(200, 'x') + old.mid(4200), true},
        {"a tag that outgrows its padding", [&](files::EditedFile& f) { return f.write(QByteArray(5000, 't')) && f.append(4096, size - 4096); },
         QByteArray(5000, 't') + old.mid(4096), true},
        {"a tag that shrinks", [&](files::EditedFile& f) { return f.append(0, 100) && f.append(200, size - 200); },
         old.left(100) + old.mid(200), true},
        // A write that grows the file may stop part way (a full disk, a size limit): journaled too.
        {"a tag appended", [&](files::EditedFile& f) { return f.append(0, size) && f.write(QByteArray(128, 'v')); },
         old + QByteArray(128, 'v'), true},
        {"a tag cut off the end", [&](files::EditedFile& f) { return f.append(0, size - 128); }, old.left(size - 128), false},
        {"nothing changed", [&](files::EditedFile& f) { return f.append(0, 50) && f.write(old.mid(50, 10)) && f.append(60, size - 60); },
         old, false},
    };
    bool journaled = false;
    files::testing::setEditHook([&journaled](files::testing::EditStep s, qint64) {
        journaled = journaled || s == files::testing::EditStep::OldCopied;
    });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QDir(dir).removeRecursively();
        QDir().mkpath(dir);
        test::writeFile(song, old);
        ASSERT_EQ(::link(QFile::encodeName(song).constData(), QFile::encodeName(alias).constData()), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(song).constData(), 0640), 0);
        if (::geteuid() == 0) {
            ASSERT_EQ(::chown(QFile::encodeName(song).constData(), 65534, 65534), 0);
        }
        const struct timespec past[2] = {{1600000000, 0}, {1600000000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(song).constData(), past, 0), 0);
        const struct stat before = statOf(song);
        journaled = false;
        {
            files::EditedFile f(alias);
            ASSERT_TRUE(f.isOpen()) << f.errorString().toStdString();
            EXPECT_EQ(f.size(), size);
            ASSERT_TRUE(c.build(f)) << f.errorString().toStdString();
            ASSERT_TRUE(f.commit()) << f.errorString().toStdString();
        }
        EXPECT_EQ(journaled, c.journaled);
        for (const QString& name : {song, alias}) {
            EXPECT_EQ(test::readFile(name), c.expected);
            const struct stat now = statOf(name);
            EXPECT_EQ(now.st_ino, before.st_ino);
            EXPECT_EQ(now.st_nlink, 2u);
            EXPECT_EQ(now.st_mode, before.st_mode);
            EXPECT_EQ(now.st_uid, before.st_uid);
            EXPECT_EQ(now.st_gid, before.st_gid);
        }
        // Nothing was written where nothing changed.
        EXPECT_EQ(statOf(song).st_mtim.tv_sec == 1600000000, c.expected == old);
        EXPECT_EQ(namesIn(dir), (QStringList{"alias.mp3", "song.mp3"}));
        EXPECT_EQ(journalsOf(home), QStringList());
    }
    files::testing::setEditHook({});

    files::EditedFile missing(home.file("music/none.mp3"));
    EXPECT_FALSE(missing.isOpen());
    EXPECT_TRUE(missing.errorString().endsWith("none.mp3: No such file or directory")) << missing.errorString().toStdString();
    files::EditedFile folder(dir);
    EXPECT_FALSE(folder.isOpen());
    files::EditedFile f(song);
    EXPECT_FALSE(f.append(size - 10, 11)); // no such old bytes
}

TEST(EditedFile, TwoEditorsTakeTurnsAndNeitherLosesTheOthersChange) {
    test::TempHome home;
    const QString file = home.file("one-name.txt");
    test::writeFile(file, "a=0\nb=0\n");
    constexpr int kRounds = 15;
    // Each reads the file, counts its own line up by one and writes the file back, at the same time.
    const auto editor = [&](char field) {
        for (int i = 0; i < kRounds; ++i) {
            files::EditedFile f(file);
            ASSERT_TRUE(f.isOpen()) << f.errorString().toStdString();
            QByteArray text(f.size(), '\0');
            ASSERT_EQ(files::readFullAt(f.fd(), text.data(), size_t(text.size()), 0), text.size());
            QList<QByteArray> lines = text.split('\n');
            for (QByteArray& line : lines)
                if (line.startsWith(field))
                    line = field + QByteArray("=") + QByteArray::number(line.mid(2).toInt() + 1);
            // Longer and shorter by turns, so some edits move the other's line.
            ASSERT_TRUE(f.write(lines.join('\n') + QByteArray(i % 2 ? 5000 : 0, '\n'))) << f.errorString().toStdString();
            ASSERT_TRUE(f.commit()) << f.errorString().toStdString();
        }
    };
    std::thread a(editor, 'a'), b(editor, 'b');
    a.join();
    b.join();
    const QByteArray text = test::readFile(file);
    EXPECT_TRUE(text.startsWith("a=15\nb=15\n")) << text.left(20).constData();
    QStringList names = namesIn(home.path());
    names.removeAll("data");
    names.removeAll("config");
    EXPECT_EQ(names, QStringList{"one-name.txt"});
    EXPECT_EQ(journalsOf(home), QStringList());
}

// A hard-linked file edited to grow (its head grows, the rest moves) or to shrink, killed at each step: the
// next edit reads it wholly old or wholly new, by every name; the journal goes once the file at the name it
// was edited by is met whole.
TEST(EditedFile, AKilledEditIsSettledByTheNextEditWhateverItsName) {
    test::TempHome home;
    const QString dir = home.file("music");
    QDir().mkpath(dir);
    const QString song = dir + "/song.mp3", alias = dir + "/alias.mp3";
    const QByteArray small = pattern(3 * kMB + 123, 1);
    const QByteArray large = QByteArray(9000, 't') + small.mid(4000);
    const QString grown = home.file("grown"), shrunk = home.file("shrunk");
    test::writeFile(grown, large);
    test::writeFile(shrunk, small);
    const struct {
        const char* step;
        qint64 bytes;
        bool leavesNew;
    } steps[] = {{"copying-old", kMB, false}, {"old-copied", 0, false}, {"writing-new", 4096, false},
                 {"writing-new", 2 * kMB, false}, {"new-written", 0, true}};
    for (const bool grow : {true, false}) {
        for (const auto& s : steps) {
            SCOPED_TRACE(std::string(grow ? "grows, " : "shrinks, ") + s.step + " " + std::to_string(s.bytes));
            QFile::remove(song);
            QFile::remove(alias);
            test::writeFile(song, grow ? small : large);
            ASSERT_EQ(::link(QFile::encodeName(song).constData(), QFile::encodeName(alias).constData()), 0);
            ASSERT_EQ(runProbe(grow ? grown : shrunk, song, s.step, s.bytes), -1);
            // The user renames it before anything meets it again.
            ASSERT_TRUE(QFile::rename(song, dir + "/renamed.mp3"));
            {
                files::EditedFile next(alias);
                ASSERT_TRUE(next.isOpen()) << next.errorString().toStdString();
            }
            const QByteArray expected = s.leavesNew == grow ? large : small;
            EXPECT_TRUE(test::readFile(alias) == expected);
            EXPECT_TRUE(test::readFile(dir + "/renamed.mp3") == expected);
            // A journal never finished goes; one finished waits for the file at its name.
            EXPECT_EQ(journalsOf(home).size(), std::string(s.step) == "copying-old" ? 0 : 1);
            ASSERT_TRUE(QFile::rename(dir + "/renamed.mp3", song));
            {
                files::EditedFile atItsName(song);
                ASSERT_TRUE(atItsName.isOpen()) << atItsName.errorString().toStdString();
            }
            EXPECT_TRUE(test::readFile(alias) == expected);
            EXPECT_EQ(journalsOf(home), QStringList());
        }
    }
    // And an edit that is not killed, after all that.
    ASSERT_EQ(runProbe(grown, alias), 0);
    EXPECT_TRUE(test::readFile(song) == large);
}

namespace {

// A journal left by an editor killed while writing the new bytes of `path` (grown to hold `to`).
void killedWhileWriting(const QString& path, const QString& to) {
    ASSERT_EQ(runProbe(to, path, "writing-new", 2 * kMB), -1);
}

} // namespace

// What the file holds when a refresh meets it decides, whatever befell its name, folder, mode or device
// number: new bytes up to a point and old ones after it get the old back; wholly old or wholly new drops the
// journal; anything else keeps it and names it.
TEST(EditedFile, AJournalIsSettledByWhatItsFileHolds) {
    test::TempHome home;
    const QString dir = home.file("music");
    QDir().mkpath(dir);
    const QString song = dir + "/song.mp3";
    const QByteArray old = pattern(4 * kMB, 3);
    const QByteArray fresh = QByteArray(10000, 'n') + old.mid(6000);
    const QString freshFile = home.file("fresh");
    test::writeFile(freshFile, fresh);
    const QByteArray other = pattern(4 * kMB + 4000, 9);
    const struct {
        const char* what;
        std::function<void()> after; // what happens to the file after the kill
        QByteArray expected;
        bool kept;
    } cases[] = {
        {"left torn", [] {}, old, false},
        {"written anew by another program", [&] { test::writeFile(song, fresh); }, fresh, false},
        {"put back by another program", [&] { test::writeFile(song, old); }, old, false},
        {"rewritten with something else", [&] { test::writeFile(song, other); }, other, true},
        {"its journal made on another device number",
         [&] {
             // The journal's head as a remount would leave it: another file system id, its digests whole.
             const QString path = home.file("data/journals/") + journalsOf(home).value(0);
             files::FileDescriptor j = files::openFile(path, O_RDWR);
             files::journal::Head h;
             ASSERT_EQ(files::journal::readHead(j.get(), &h), files::journal::HeadState::Whole);
             h.fileSystem ^= 0x1234;
             ASSERT_TRUE(files::journal::writeHead(j.get(), h));
         },
         old, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh file: the last one may carry the mark of a journal removed here.
        QDir(home.file("data/journals")).removeRecursively();
        QFile::remove(song);
        test::writeFile(song, old);
        killedWhileWriting(song, freshFile);
        ASSERT_EQ(journalsOf(home).size(), 1);
        c.after();
        files::PendingEdits edits;
        EXPECT_FALSE(edits.empty());
        edits.settle(dir + "/unrelated.mp3");
        edits.settle(song);
        EXPECT_TRUE(test::readFile(song) == c.expected);
        EXPECT_EQ(journalsOf(home).size(), c.kept ? 1 : 0);
        EXPECT_EQ(edits.waiting().size(), c.kept ? 1 : 0);
    }
    // A journal whose file no refresh meets waits for it, and says so: the file may be on a disk away.
    QDir(home.file("data/journals")).removeRecursively();
    test::writeFile(song, old);
    killedWhileWriting(song, freshFile);
    const QString away = home.file("away.mp3");
    ASSERT_TRUE(QFile::rename(song, away));
    {
        files::PendingEdits edits;
        edits.settle(dir + "/unrelated.mp3");
        EXPECT_EQ(edits.waiting().size(), 1);
    }
    EXPECT_EQ(journalsOf(home).size(), 1);
    ASSERT_TRUE(QFile::rename(away, song));
    {
        files::PendingEdits edits;
        edits.settle(song);
        EXPECT_EQ(edits.waiting(), QStringList());
    }
    EXPECT_TRUE(test::readFile(song) == old);
    EXPECT_EQ(journalsOf(home), QStringList());
}

// A file another program keeps locked is waited for once, briefly: one that lets go within the wait (as it
// ends, or by an unlock while it keeps the file open) is edited; one that keeps it is refused as held while
// it still holds it, the file as it was.
TEST(EditedFile, AFileAnotherProgramHoldsIsWaitedForBrieflyAndNamedAsHeld) {
    test::TempHome home;
    const QString file = home.file("held.txt");
    const struct {
        const char* what;
        const char* then; // what the holder does once it holds the file
        bool letsGo;
    } cases[] = {
        {"lets go after a second, as it ends", "time.sleep(1)", true},
        {"unlocks after a second and keeps the file open",
         "time.sleep(1)\nfcntl.flock(f, fcntl.LOCK_UN)\n"
         "sys.stdin.read()",
         true},
        {"keeps it", "sys.stdin.read()", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const bool letsGo = c.letsGo;
        test::writeFile(file, "old");
        QProcess holder;
        holder.start("python3", {"-c",
                                 QStringLiteral("import fcntl, sys, time\n"
                                                "f = open(sys.argv[1], 'rb')\n"
                                                "fcntl.flock(f, fcntl.LOCK_EX)\n"
                                                "print('held', flush=True)\n") +
                                     c.then + "\n",
                                 file});
        ASSERT_TRUE(holder.waitForReadyRead(30000));
        ASSERT_EQ(holder.readLine().trimmed(), QByteArray("held"));
        files::EditedFile f(file);
        if (letsGo) {
            ASSERT_TRUE(f.isOpen()) << f.errorString().toStdString();
            ASSERT_TRUE(f.write(QByteArray("new")) && f.commit());
            EXPECT_EQ(test::readFile(file), QByteArray("new"));
        } else {
            // The refusal came while the other program still held the file: it did not wait for it.
            EXPECT_EQ(holder.state(), QProcess::Running);
            EXPECT_FALSE(f.isOpen());
            EXPECT_EQ(f.reason(), files::heldReason());
            EXPECT_EQ(test::readFile(file), QByteArray("old"));
        }
        holder.closeWriteChannel();
        ASSERT_TRUE(holder.waitForFinished(30000));
    }
}

// Another edit of this same program is waited for as briefly as another program: one that lets go within the
// wait is read after; one that keeps the file is named as this program's own edit while it still holds it.
TEST(EditedFile, AFileAnotherEditHereHoldsIsWaitedForBrieflyAndNamedSo) {
    test::TempHome home;
    const QString file = home.file("held.txt");
    for (const bool letsGo : {true, false}) {
        SCOPED_TRACE(letsGo ? "lets go after a second" : "keeps it");
        test::writeFile(file, "old");
        auto first = std::make_unique<files::EditedFile>(file);
        ASSERT_TRUE(first->isOpen()) << first->errorString().toStdString();
        std::thread other;
        if (letsGo)
            other = std::thread([&] {
                std::this_thread::sleep_for(std::chrono::seconds(1));
                EXPECT_TRUE(first->write(QByteArray("first")) && first->commit());
                first.reset();
            });
        {
            files::EditedFile second(file);
            if (letsGo) {
                ASSERT_TRUE(second.isOpen()) << second.errorString().toStdString();
                QByteArray text(second.size(), '\0');
                EXPECT_EQ(files::readFullAt(second.fd(), text.data(), size_t(text.size()), 0), text.size());
                EXPECT_EQ(text, QByteArray("first"));
            } else {
                EXPECT_TRUE(first->isOpen());
                EXPECT_FALSE(second.isOpen());
                EXPECT_EQ(second.reason(), files::heldHereReason()) << second.reason().toStdString();
            }
        }
        if (other.joinable())
            other.join();
        first.reset();
    }
}

// A read-only file of ours, edited with its read-only mark to be cleared, keeps its mode where nothing is
// written: the value is there already, or the write is refused (a size limit the grown file would pass).
TEST(EditedFile, ClearingReadOnlyPutsTheModeBackWhenNothingIsWritten) {
    test::TempHome home;
    const QString file = home.file("song.mp3");
    const QByteArray old = pattern(64 * 1024, 'm');
    const struct {
        const char* name;
        QByteArray contents;
        bool written;
    } cases[] = {{"the same contents", old, true}, {"grown past the size limit", pattern(512 * 1024, 'n'), false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::writeFile(file, old);
        ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0444), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::signal(SIGXFSZ, SIG_IGN);
            const struct rlimit limit {256 * 1024, 256 * 1024};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            files::EditedFile e(file, files::EditedFile::ReadOnly::Clear);
            ::_exit(e.isOpen() && e.write(c.contents) && e.commit() ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_EQ(WEXITSTATUS(status), c.written ? 0 : 1);
        EXPECT_EQ(statOf(file).st_mode & 07777, 0444u);
        EXPECT_TRUE(test::readFile(file) == old);
        EXPECT_EQ(journalsOf(home), QStringList());
    }
}
