// A file with several names rewritten in place and killed (SIGKILL) at chosen points of the rewrite: whoever
// meets it next finds it wholly old or wholly new, by the bytes of every name.
#include "platform/files/FileDescriptor.h"
#include "platform/files/Files.h"
#include "platform/files/RewriteJournal.h"
#include "platform/files/WorkingNames.h"
#include "tests/support/TestHome.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tn;

namespace {

constexpr qint64 kMB = qint64(1) << 20;

// A generated file of `size` bytes: ten 1 MB blocks of one letter each, every 20 MB from `shift`, the rest
// holes, and `end` as its last bytes. Sparse, so a 200 MB file costs little.
void generate(const QString& path, qint64 size, qint64 shift, char first, const QByteArray& end) {
    files::FileDescriptor fd = files::openFile(path, O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_TRUE(fd.valid());
    for (int i = 0; i < 10; ++i) {
        const QByteArray block(kMB, char(first + i));
        ASSERT_TRUE(files::writeFullAt(fd.get(), block.constData(), size_t(block.size()), shift + i * 20 * kMB));
    }
    ASSERT_TRUE(files::writeFullAt(fd.get(), end.constData(), size_t(end.size()), size - end.size()));
}

// The outside comparison of two files, byte for byte.
bool sameBytes(const QString& a, const QString& b) {
    QProcess cmp;
    cmp.start(QStringLiteral("cmp"), {QStringLiteral("-s"), a, b});
    return cmp.waitForFinished(120000) && cmp.exitStatus() == QProcess::NormalExit && cmp.exitCode() == 0;
}

QStringList journals(const QString& dir) {
    QStringList out;
    for (const QString& name : QDir(dir).entryList(QDir::Files | QDir::Hidden))
        if (files::isJournalName(QFile::encodeName(name)))
            out << name;
    return out;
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
        bool readsNew; // what the file holds once the journal is settled
    } points[] = {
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
            for (const QString& j : journals(dir))
                QFile::remove(dir + u'/' + j);
            ASSERT_EQ(::system(QStringLiteral("cp --sparse=always '%1' '%2'").arg(old, file).toLocal8Bit()), 0);
            ASSERT_EQ(::link(QFile::encodeName(file).constData(), QFile::encodeName(alias).constData()), 0);

            const Probe killed = rewrite(fresh, file, {QLatin1String(p.step), QString::number(p.bytes)});
            ASSERT_EQ(killed.status, QProcess::CrashExit) << killed.out.toStdString();
            if (!byWrite) {
                // What the next write, or a refresh of the folder, does first.
                EXPECT_TRUE(files::settleJournalsOf(file));
                const QString expected = p.readsNew ? fresh : old;
                EXPECT_TRUE(sameBytes(file, expected));
                EXPECT_TRUE(sameBytes(alias, expected));
            } else {
                // The next write itself: it settles the journal, then writes, and every name shows it.
                const Probe next = rewrite(old, file);
                EXPECT_EQ(next.status, QProcess::NormalExit);
                if (!next.out.startsWith("replaced")) {
                    // Undone first: what a caller read before may have been mixed, so it writes again.
                    EXPECT_TRUE(next.out.contains("was undone")) << next.out.toStdString();
                    EXPECT_TRUE(sameBytes(file, old));
                    ASSERT_TRUE(rewrite(old, file).out.startsWith("replaced"));
                }
                EXPECT_TRUE(sameBytes(file, old));
                EXPECT_TRUE(sameBytes(alias, old));
            }
            EXPECT_EQ(journals(dir), QStringList());
            struct stat st {};
            ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0);
            EXPECT_EQ(st.st_nlink, 2u);
        }
    }
    // Left alone: a user's files with names like a journal's, which carry no journal's head.
    for (const QString& name : {QStringLiteral("/.notes.old~"), QStringLiteral("/.notes.abcd1234.old~")}) {
        tn::test::writeFile(dir + name, "a user's own file");
        EXPECT_EQ(files::settleJournal(dir + name), files::Settled::NotAJournal);
        EXPECT_EQ(tn::test::readFile(dir + name), QByteArray("a user's own file"));
    }
}

TEST(RewriteJournal, AJournalAWriterHoldsIsLeftToIt) {
    test::TempHome home;
    const QString file = home.file(QStringLiteral("song.mp3")), alias = home.file(QStringLiteral("alias.mp3"));
    test::writeFile(file, QByteArray(3 * kMB, 'o'));
    ASSERT_EQ(::link(QFile::encodeName(file).constData(), QFile::encodeName(alias).constData()), 0);
    const QString fresh = home.file(QStringLiteral("fresh"));
    test::writeFile(fresh, QByteArray(2 * kMB, 'n'));
    // While the writer copies the old contents, its journal is there and held: nobody settles it.
    int seen = 0;
    files::testing::setRewriteHook([&](files::testing::RewriteStep step, qint64 done) {
        if (step != files::testing::RewriteStep::CopyingOld || done == 0)
            return;
        for (const QString& j : journals(home.path())) {
            ++seen;
            EXPECT_EQ(files::settleJournal(home.path() + u'/' + j), files::Settled::Busy);
        }
        EXPECT_FALSE(files::settleJournalsOf(file));
    });
    EXPECT_TRUE(files::replaceFile(file, test::readFile(fresh)));
    files::testing::setRewriteHook({});
    EXPECT_GT(seen, 0);
    EXPECT_EQ(test::readFile(alias), test::readFile(fresh));
    EXPECT_EQ(journals(home.path()), QStringList());
}

// A journal's head is read from disk: one whose old size no file can have, or one another user made (a
// writer's journal is its own, mode 0600), never writes into the file it names and never blocks its rewrite.
TEST(RewriteJournal, AnImpossibleOrForeignJournalNeverWritesTheFile) {
    struct Case {
        const char* what;
        quint64 oldSize;
        uid_t owner;
    };
    const Case cases[] = {
        {"an old size past any file", (quint64(1) << 63) + 16, ::geteuid()},
        {"another user's", 4, 65534},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.owner != ::geteuid() && ::geteuid() != 0)
            continue; // only root can give a file away
        test::TempHome home;
        const QString file = home.file(QStringLiteral("song.mp3")), alias = home.file(QStringLiteral("alias.mp3"));
        test::writeFile(file, "the user's song");
        ASSERT_EQ(::link(QFile::encodeName(file).constData(), QFile::encodeName(alias).constData()), 0);
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0);
        const QByteArray name("song.mp3");
        QByteArray journal(4096, '\0');
        journal.replace(0, 8, QByteArray("TNJRNL1\0", 8));
        journal[8] = 'R';
        const auto put = [&journal](int at, quint64 v, int bytes) {
            for (int i = 0; i < bytes; ++i)
                journal[at + i] = char((v >> (8 * i)) & 0xFF);
        };
        put(16, c.oldSize, 8);
        put(24, quint64(st.st_dev), 8);
        put(32, quint64(st.st_ino), 8);
        put(40, quint64(name.size()), 2);
        journal.replace(42, name.size(), name);
        journal += "junk";
        const QString path = home.path() + QStringLiteral("/.song.mp3.abcd1234.old~");
        test::writeFile(path, journal);
        ASSERT_EQ(::chown(QFile::encodeName(path).constData(), c.owner, c.owner), 0);

        EXPECT_EQ(files::settleJournal(path), files::Settled::NotAJournal);
        EXPECT_TRUE(files::settleJournalsOf(file));
        EXPECT_EQ(test::readFile(file), QByteArray("the user's song"));
        EXPECT_TRUE(QFile::exists(path));
    }
}
