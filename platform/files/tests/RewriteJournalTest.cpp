// A file with several names rewritten in place and killed (SIGKILL) at chosen points of the rewrite: whoever
// meets it next finds it wholly old or wholly new, by the bytes of every name.
#include "platform/files/FileDescriptor.h"
#include "platform/files/Files.h"
#include "platform/files/RewriteJournal.h"
#include "platform/files/WorkingNames.h"
#include "tests/support/TestHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>

#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tn;

namespace {

constexpr qint64 kMB = qint64(1) << 20;

// A generated file of `size` bytes: ten 1 MB blocks of one letter each, a tenth of the size apart from
// `shift`, the rest holes, and `end` as its last bytes. Sparse, so a 200 MB file costs little.
void generate(const QString& path, qint64 size, qint64 shift, char first, const QByteArray& end) {
    files::FileDescriptor fd = files::openFile(path, O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_TRUE(fd.valid());
    for (int i = 0; i < 10; ++i) {
        const QByteArray block(kMB, char(first + i));
        ASSERT_TRUE(files::writeFullAt(fd.get(), block.constData(), size_t(block.size()), shift + i * (size / 10)));
    }
    ASSERT_TRUE(files::writeFullAt(fd.get(), end.constData(), size_t(end.size()), size - end.size()));
}

// The outside comparison of two files, byte for byte.
bool sameBytes(const QString& a, const QString& b) {
    QProcess cmp;
    cmp.start(QStringLiteral("cmp"), {QStringLiteral("-s"), a, b});
    return cmp.waitForFinished(120000) && cmp.exitStatus() == QProcess::NormalExit && cmp.exitCode() == 0;
}

// What writers leave while they write: working copies and journals.
QStringList leftovers(const QString& dir) {
    QStringList out;
    for (const QString& name : QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System))
        if (files::isWorkingName(QFile::encodeName(name)))
            out << name;
    return out;
}

// The register's entries (under the temporary home's data folder).
QStringList entries(const test::TempHome& home) {
    return QDir(home.file(QStringLiteral("data/rewrites"))).entryList(QDir::Files | QDir::Hidden | QDir::System);
}

QString journalIn(const QString& dir) {
    for (const QString& name : leftovers(dir))
        if (name.endsWith(QLatin1String(".old~")))
            return dir + u'/' + name;
    return {};
}

void link(const QString& from, const QString& to) {
    ASSERT_EQ(::link(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()), 0);
}

void copySparse(const QString& from, const QString& to) {
    ASSERT_EQ(::system(QStringLiteral("cp --sparse=always '%1' '%2'").arg(from, to).toLocal8Bit()), 0);
}

ino_t inodeOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

// A journal as another user could forge it: its head names the file, and its "old contents" are theirs.
QByteArray forgedJournal(const QString& file, const QByteArray& theirs) {
    struct stat st {};
    EXPECT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0);
    QByteArray journal(4096, '\0');
    journal.replace(0, 8, QByteArray("TNJRNL1\0", 8));
    journal[8] = 'R';
    const auto put = [&journal](int at, quint64 v) {
        for (int i = 0; i < 8; ++i)
            journal[at + i] = char((v >> (8 * i)) & 0xFF);
    };
    put(16, quint64(theirs.size()));
    put(24, quint64(st.st_dev));
    put(32, quint64(st.st_ino));
    return journal + theirs;
}

struct Probe {
    QProcess::ExitStatus status;
    QByteArray out;
};

Probe rewrite(const QString& source, const QString& target, const QStringList& killAt = {}) {
    QProcess p;
    p.start(test::binaryDir() + QStringLiteral("/tests/tn_replace_probe"),
            QStringList{QStringLiteral("--from"), source, target} + killAt);
    EXPECT_TRUE(p.waitForFinished(120000));
    return {p.exitStatus(), p.readAllStandardOutput()};
}

// The next write of a file after a kill: one that finds a rewrite undone writes again, as its caller would.
void writeAfterKill(const QString& source, const QString& target) {
    Probe next = rewrite(source, target);
    if (!next.out.startsWith("replaced")) {
        EXPECT_TRUE(next.out.contains("was undone")) << next.out.toStdString();
        next = rewrite(source, target);
    }
    EXPECT_TRUE(next.out.startsWith("replaced")) << next.out.toStdString();
}

// A file with two names in two folders, and a writer killed at `step` while it rewrites it.
struct Killed {
    QString dir, file, alias, old, fresh, other;
};

// `writerUmask`, where not -1, is the killed writer's umask.
Killed killedRewrite(const test::TempHome& home, const char* step, qint64 bytes, int writerUmask = -1) {
    Killed k{home.file(QStringLiteral("music")), home.file(QStringLiteral("music/song.mp3")),
             home.file(QStringLiteral("alias.mp3")), home.file(QStringLiteral("old")), home.file(QStringLiteral("new")),
             home.file(QStringLiteral("other"))};
    QDir().mkpath(k.dir);
    generate(k.old, 40 * kMB, 0, 'a', "old end");
    generate(k.fresh, 42 * kMB + 3, kMB, 'A', "new end");
    generate(k.other, 30 * kMB + 1, 2 * kMB, 'k', "another song");
    copySparse(k.old, k.file);
    link(k.file, k.alias);
    const mode_t was = writerUmask >= 0 ? ::umask(mode_t(writerUmask)) : 0;
    const Probe killed = rewrite(k.fresh, k.file, {QLatin1String(step), QString::number(bytes)});
    if (writerUmask >= 0)
        ::umask(was);
    EXPECT_EQ(killed.status, QProcess::CrashExit) << killed.out.toStdString();
    return k;
}

} // namespace


TEST(RewriteJournal, AKilledRewriteOfALinkedFileReadsWhollyOldOrWhollyNew) {
    test::TempHome home;
    const QString dir = home.file(QStringLiteral("music")), old = home.file(QStringLiteral("old")),
                  fresh = home.file(QStringLiteral("new"));
    const QString file = dir + QStringLiteral("/song.mp3"), alias = home.file(QStringLiteral("alias.mp3"));
    QDir().mkpath(dir);
    generate(old, 200 * kMB, 0, 'a', "old end");
    generate(fresh, 210 * kMB + 3, 5 * kMB, 'A', "new end");
    struct Point {
        const char* step;
        qint64 bytes;
        bool readsNew; // what the file holds once the rewrite is settled
    } points[] = {
        {"copy-filled", 0, false},          // the working copy full, the file untouched
        {"copying-old", 0, false},          // before anything
        {"copying-old", 90 * kMB, false},   // halfway through the copy
        {"old-copied", 0, false},           // the copy complete, the file untouched
        {"writing-new", 1, false},          // the first block written
        {"writing-new", 120 * kMB, false},  // more than half written
        {"new-written", 0, false},          // all written, not yet marked
        {"finished", 0, true},              // marked finished, journal not yet removed
    };
    for (const Point& p : points) {
        for (const bool byWrite : {false, true}) {
            SCOPED_TRACE(std::string(p.step) + " " + std::to_string(p.bytes) + (byWrite ? " next write" : " settled"));
            QFile::remove(file);
            QFile::remove(alias);
            for (const QString& j : leftovers(dir))
                QFile::remove(dir + u'/' + j);
            copySparse(old, file);
            link(file, alias);

            const Probe killed = rewrite(fresh, file, {QLatin1String(p.step), QString::number(p.bytes)});
            ASSERT_EQ(killed.status, QProcess::CrashExit) << killed.out.toStdString();
            if (!byWrite) {
                // What the next write, or a refresh, does first.
                EXPECT_NE(files::settleRewriteOf(file), files::Settled::Nothing);
                const QString expected = p.readsNew ? fresh : old;
                EXPECT_TRUE(sameBytes(file, expected));
                EXPECT_TRUE(sameBytes(alias, expected));
            } else {
                // The next write itself: it settles the rewrite, then writes, and every name shows it.
                writeAfterKill(old, file);
                EXPECT_TRUE(sameBytes(file, old));
                EXPECT_TRUE(sameBytes(alias, old));
            }
            // Neither the working copy nor the journal stays, nor the register's entry.
            EXPECT_EQ(leftovers(dir), QStringList());
            EXPECT_EQ(entries(home), QStringList());
            struct stat st {};
            ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0);
            EXPECT_EQ(st.st_nlink, 2u);
        }
    }
}

// A rewrite cut short is found by the file's device and inode, whichever of its names (or a new one) reaches
// it first, and whatever became of its other names: it is undone before the file is read or written.
TEST(RewriteJournal, AKilledRewriteIsSettledByWhicheverNameReachesTheFileFirst) {
    struct Case {
        const char* what;
        std::function<void(const Killed&)> after; // what the user did after the kill; then the file is reached
        QString (*reached)(const Killed&);         // the name the next refresh or write reaches it by
        bool write;                               // a write through that name (else a refresh)
    };
    const QString renamed = QStringLiteral("/renamed.mp3");
    const Case cases[] = {
        {"a write through the other name, in another folder", [](const Killed&) {},
         [](const Killed& k) { return k.alias; }, true},
        {"a refresh after a rename",
         [&](const Killed& k) { ASSERT_TRUE(QFile::rename(k.file, k.dir + renamed)); },
         [](const Killed& k) { return QString(k.dir + QStringLiteral("/renamed.mp3")); }, false},
        {"a refresh after the other name was removed", [](const Killed& k) { ASSERT_TRUE(QFile::remove(k.alias)); },
         [](const Killed& k) { return k.file; }, false},
        {"a write after the other name was removed", [](const Killed& k) { ASSERT_TRUE(QFile::remove(k.alias)); },
         [](const Killed& k) { return k.file; }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempHome home;
        const Killed k = killedRewrite(home, "writing-new", 20 * kMB);
        c.after(k);
        const QString name = c.reached(k);
        if (c.write) {
            writeAfterKill(k.other, name);
            // A later refresh (or write) by the first name brings nothing old back over the edit.
            files::PendingRewrites refresh;
            refresh.settle(k.file);
            EXPECT_TRUE(sameBytes(name, k.other));
            EXPECT_TRUE(sameBytes(k.file, k.other));
        } else {
            // Settled through the name the writer had, where it still leads to the file; else by the one found.
            files::PendingRewrites refresh;
            refresh.settle(name);
            EXPECT_TRUE(refresh.empty());
            EXPECT_TRUE(sameBytes(name, k.old));
        }
        if (QFile::exists(k.alias))
            EXPECT_TRUE(sameBytes(k.alias, c.write ? k.other : k.old));
        EXPECT_EQ(leftovers(k.dir), QStringList());
        EXPECT_EQ(leftovers(home.path()), QStringList());
        EXPECT_EQ(entries(home), QStringList());
    }
}

// Another user who shares the folder can put anything under a journal's name: a file of theirs with a head
// naming ours, a second name of another file of ours, a link. Only the very journal the writer made and
// entered in the register (one name, mode 0600, ours) is ever restored from; a journal the register does not
// name never is.
TEST(RewriteJournal, AJournalNotTheOneTheWriterMadeNeverWritesTheFile) {
    struct Case {
        const char* what;
        void (*plant)(const QString& journal, const QString& forged); // over the killed writer's journal
    };
    const Case cases[] = {
        {"another name of a file of ours",
         [](const QString& journal, const QString& forged) {
             QFile::remove(journal);
             link(forged, journal);
         }},
        {"a symbolic link",
         [](const QString& journal, const QString& forged) {
             QFile::remove(journal);
             ASSERT_EQ(::symlink(QFile::encodeName(forged).constData(), QFile::encodeName(journal).constData()), 0);
         }},
        {"a file others may read",
         [](const QString& journal, const QString& forged) {
             QFile::remove(journal);
             ASSERT_TRUE(QFile::copy(forged, journal));
             ASSERT_EQ(::chmod(QFile::encodeName(journal).constData(), 0644), 0);
         }},
        {"one the register does not name, beside a file no rewrite was cut short of",
         [](const QString& journal, const QString& forged) {
             const QString stray = journal.left(journal.size() - 13) + QStringLiteral("zzzz9999.old~");
             ASSERT_TRUE(QFile::copy(forged, stray));
             ASSERT_EQ(::chmod(QFile::encodeName(stray).constData(), 0600), 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempHome home;
        // Killed with the old contents copied and the file untouched: whatever is written into it shows.
        const Killed k = killedRewrite(home, "old-copied", 0);
        const QString journal = journalIn(k.dir), forged = home.file(QStringLiteral("forged"));
        ASSERT_FALSE(journal.isEmpty());
        const QByteArray theirs = forgedJournal(k.file, "their bytes");
        test::writeFile(forged, theirs);
        link(forged, home.file(QStringLiteral("forged-second-name")));
        c.plant(journal, forged);
        if (QString(c.what).startsWith(QLatin1String("one the register"))) {
            // The writer's own journal is restored from (the file was untouched); the stray one is never read.
            EXPECT_EQ(files::settleRewriteOf(k.alias), files::Settled::Restored);
        }
        files::settleRewriteOf(k.alias);
        EXPECT_TRUE(sameBytes(k.file, k.old));
        EXPECT_EQ(test::readFile(forged), theirs);
        EXPECT_EQ(entries(home), QStringList());
    }
}

// After a kill the user removes both names and copies another song in under the same name; the file system
// gives it the freed inode. Nothing old is restored onto it: it is not the file the journal was made for.
TEST(RewriteJournal, AFileThatGotAFreedInodeIsNotTheOneTheJournalWasMadeFor) {
    test::TempHome home;
    const Killed k = killedRewrite(home, "writing-new", 20 * kMB);
    const ino_t was = inodeOf(k.file);
    ASSERT_TRUE(QFile::remove(k.file));
    ASSERT_TRUE(QFile::remove(k.alias));
    copySparse(k.other, k.file);
    const ino_t now = inodeOf(k.file);
    const QStringList entered = entries(home);
    ASSERT_EQ(entered.size(), 1);
    if (now != was) {
        // The inode went elsewhere this time: the entry is moved to the new one, as reuse would have found it.
        const QString dir = home.file(QStringLiteral("data/rewrites"));
        QByteArray text = test::readFile(dir + u'/' + entered[0]);
        const QByteArray from = ' ' + QByteArray::number(quint64(was)) + ' ', to = ' ' + QByteArray::number(quint64(now)) + ' ';
        const qsizetype at = text.indexOf(from);
        ASSERT_GE(at, 0);
        text.replace(at, from.size(), to);
        const QString moved = entered[0].section(u'-', 0, 0) + u'-' + QString::number(quint64(now), 16);
        test::writeFile(dir + u'/' + moved, text);
        ASSERT_EQ(::chmod(QFile::encodeName(dir + u'/' + moved).constData(), 0600), 0);
        ASSERT_TRUE(QFile::remove(dir + u'/' + entered[0]));
    }
    EXPECT_EQ(files::settleRewriteOf(k.file), files::Settled::Removed);
    EXPECT_TRUE(sameBytes(k.file, k.other));
    EXPECT_EQ(leftovers(k.dir), QStringList());
    EXPECT_EQ(entries(home), QStringList());
}

// A journal that cannot be removed (its folder made read-only after the kill) is restored once: an edit
// made later through another name stays.
TEST(RewriteJournal, AJournalThatCannotBeRemovedIsRestoredOnce) {
    test::TempHome home;
    const Killed k = killedRewrite(home, "writing-new", 20 * kMB);
    const QByteArray dir = QFile::encodeName(k.dir);
    // Root removes files from a read-only folder; an immutable one keeps them.
    const bool root = ::geteuid() == 0;
    const bool fixed = root ? ::system(QByteArray("chattr +i '" + dir + "' 2>/dev/null").constData()) == 0
                            : ::chmod(dir.constData(), 0555) == 0;
    if (!fixed)
        GTEST_SKIP() << "the folder cannot be made to keep its files";
    // Undone however the test ends, so the temporary home can go.
    const std::shared_ptr<void> undo(nullptr, [&](void*) {
        if (root)
            (void)::system(QByteArray("chattr -i '" + dir + "'").constData());
        else
            ::chmod(dir.constData(), 0755);
    });
    EXPECT_EQ(files::settleRewriteOf(k.file), files::Settled::Restored);
    EXPECT_TRUE(sameBytes(k.file, k.old));
    EXPECT_FALSE(journalIn(k.dir).isEmpty());
    writeAfterKill(k.other, k.alias);
    for (int refresh = 0; refresh < 2; ++refresh) {
        files::PendingRewrites pending;
        pending.settle(k.file);
        EXPECT_EQ(files::settleRewriteOf(k.file), files::Settled::Nothing);
    }
    EXPECT_TRUE(sameBytes(k.file, k.other));
    EXPECT_TRUE(sameBytes(k.alias, k.other));
}

TEST(RewriteJournal, ARewriteAWriterHoldsIsLeftToIt) {
    test::TempHome home;
    const QString file = home.file(QStringLiteral("song.mp3")), alias = home.file(QStringLiteral("alias.mp3"));
    test::writeFile(file, QByteArray(3 * kMB, 'o'));
    link(file, alias);
    const QString fresh = home.file(QStringLiteral("fresh"));
    test::writeFile(fresh, QByteArray(2 * kMB, 'n'));
    // While the writer copies the old contents, its entry is held: nobody settles it, by either name. Before
    // that, while it only fills its working copy, the file is whole, and that copy stays too.
    int seen = 0;
    files::testing::setRewriteHook([&](files::testing::RewriteStep step, qint64 done) {
        if (step == files::testing::RewriteStep::CopyFilled) {
            EXPECT_EQ(files::settleRewriteOf(alias), files::Settled::Writing);
            EXPECT_EQ(leftovers(home.path()).size(), 1);
        }
        if (step != files::testing::RewriteStep::CopyingOld || done == 0)
            return;
        ++seen;
        EXPECT_EQ(files::settleRewriteOf(file), files::Settled::Busy);
        EXPECT_EQ(files::settleRewriteOf(alias), files::Settled::Busy);
        files::PendingRewrites refresh;
        EXPECT_FALSE(refresh.empty());
        EXPECT_FALSE(leftovers(home.path()).isEmpty());
    });
    EXPECT_TRUE(files::replaceFile(file, test::readFile(fresh)));
    files::testing::setRewriteHook({});
    EXPECT_GT(seen, 0);
    EXPECT_EQ(test::readFile(alias), test::readFile(fresh));
    EXPECT_EQ(leftovers(home.path()), QStringList());
    EXPECT_EQ(entries(home), QStringList());
}

// The register names what the writer made, and only that very journal (one name, mode 0600, opened without
// following a link) is restored from, however the user's or another program's doings changed it since; the
// journal's umask does not make it untrusted either.
TEST(RewriteJournal, OnlyTheVeryJournalAsTheWriterMadeItIsRestoredFrom) {
    struct Case {
        const char* what;
        void (*change)(const QString& journal, const QString& aside); // after the kill
        bool restored;
    };
    const Case cases[] = {
        {"made readable by others", [](const QString& journal, const QString&) {
             ASSERT_EQ(::chmod(QFile::encodeName(journal).constData(), 0644), 0);
         }, false},
        {"given a second name", [](const QString& journal, const QString& aside) { link(journal, aside); }, false},
        {"moved aside, a link to it left at its name",
         [](const QString& journal, const QString& aside) {
             ASSERT_TRUE(QFile::rename(journal, aside));
             ASSERT_EQ(::symlink(QFile::encodeName(aside).constData(), QFile::encodeName(journal).constData()), 0);
         }, false},
        {"made under a umask that takes the owner's write", nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempHome home;
        if (!c.change) {
            // The register is there from an earlier write; this writer's umask takes the owner's write.
            const QString first = home.file(QStringLiteral("first.mp3"));
            test::writeFile(first, "x");
            link(first, home.file(QStringLiteral("first-alias.mp3")));
            ASSERT_TRUE(files::replaceFile(first, "y"));
        }
        const Killed k = killedRewrite(home, "writing-new", 20 * kMB, c.change ? -1 : 0277);
        const QString journal = journalIn(k.dir), half = home.file(QStringLiteral("half"));
        ASSERT_FALSE(journal.isEmpty());
        copySparse(k.file, half);
        ASSERT_FALSE(sameBytes(half, k.old));
        if (c.change)
            c.change(journal, home.file(QStringLiteral("aside")));
        const files::Settled s = files::settleRewriteOf(k.alias);
        if (c.restored) {
            EXPECT_EQ(s, files::Settled::Restored);
            EXPECT_TRUE(sameBytes(k.file, k.old));
        } else {
            EXPECT_NE(s, files::Settled::Restored);
            EXPECT_TRUE(sameBytes(k.file, half));
        }
    }
}

// The register's entries are trusted only as the writer made them: a file of ours with one name, mode 0600,
// not a link, in a folder that is ours alone. An entry changed otherwise undoes nothing.
TEST(RewriteJournal, AnEntryNotAsTheWriterMadeItUndoesNothing) {
    struct Case {
        const char* what;
        void (*change)(const QString& entry, const QString& aside);
    };
    const Case cases[] = {
        {"made readable by others",
         [](const QString& entry, const QString&) { ASSERT_EQ(::chmod(QFile::encodeName(entry).constData(), 0644), 0); }},
        {"given a second name", [](const QString& entry, const QString& aside) { link(entry, aside); }},
        {"moved aside, a link to it left at its name",
         [](const QString& entry, const QString& aside) {
             ASSERT_TRUE(QFile::rename(entry, aside));
             ASSERT_EQ(::symlink(QFile::encodeName(aside).constData(), QFile::encodeName(entry).constData()), 0);
         }},
        {"in a folder others may enter",
         [](const QString& entry, const QString&) {
             ASSERT_EQ(::chmod(QFile::encodeName(QFileInfo(entry).absolutePath()).constData(), 0755), 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempHome home;
        const Killed k = killedRewrite(home, "writing-new", 20 * kMB);
        const QStringList entered = entries(home);
        ASSERT_EQ(entered.size(), 1);
        const QString half = home.file(QStringLiteral("half"));
        copySparse(k.file, half);
        c.change(home.file(QStringLiteral("data/rewrites/") + entered[0]), home.file(QStringLiteral("data/aside")));
        EXPECT_NE(files::settleRewriteOf(k.alias), files::Settled::Restored);
        {
            files::PendingRewrites refresh;
            refresh.settle(k.file);
        }
        EXPECT_TRUE(sameBytes(k.file, half));
    }
}

// A writer of a file with one name killed while it fills its working copy: the next write or refresh leaves
// no copy behind, though no rewrite in place ever made the register.
TEST(RewriteJournal, AKilledWriterOfAFileWithOneNameLeavesNoWorkingCopy) {
    for (const bool byWrite : {false, true}) {
        SCOPED_TRACE(byWrite ? "next write" : "refresh");
        test::TempHome home;
        // The data folder, as every program makes it when it starts.
        ASSERT_TRUE(QDir().mkpath(home.file(QStringLiteral("data"))));
        ASSERT_EQ(::chmod(QFile::encodeName(home.file(QStringLiteral("data"))).constData(), 0700), 0);
        const QString dir = home.file(QStringLiteral("music")), file = dir + QStringLiteral("/song.mp3"),
                      old = home.file(QStringLiteral("old")), fresh = home.file(QStringLiteral("new"));
        QDir().mkpath(dir);
        generate(old, 20 * kMB, 0, 'a', "old end");
        generate(fresh, 21 * kMB, kMB, 'A', "new end");
        copySparse(old, file);
        const Probe killed = rewrite(fresh, file, {QStringLiteral("copy-filled"), QStringLiteral("0")});
        ASSERT_EQ(killed.status, QProcess::CrashExit) << killed.out.toStdString();
        ASSERT_EQ(leftovers(dir).size(), 1);
        if (byWrite) {
            writeAfterKill(fresh, file);
            EXPECT_TRUE(sameBytes(file, fresh));
        } else {
            files::PendingRewrites refresh;
            refresh.settle(file);
            EXPECT_TRUE(sameBytes(file, old));
        }
        EXPECT_EQ(leftovers(dir), QStringList());
        EXPECT_EQ(entries(home), QStringList());
    }
}
