#include "platform/process/Process.h"

#include "tests/support/TestHome.h"
#include "platform/wait/Wait.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

#include <unistd.h>

using namespace tn::process;

namespace {

QString probe() {
    return tn::test::binaryDir() + QStringLiteral("/tests/tn_proc_probe");
}

// Starts the probe and waits until it has written its start line.
std::unique_ptr<QProcess> startProbe(const QString& marker, const QStringList& extra = {}) {
    auto p = std::make_unique<QProcess>();
    p->start(probe(), QStringList{marker} + extra);
    EXPECT_TRUE(p->waitForStarted());
    const QByteArray want = "started " + QByteArray::number(p->processId());
    EXPECT_TRUE(tn::wait::waitUntil([&] { return tn::test::readFile(marker).contains(want); }, 10000));
    return p;
}

} // namespace

TEST(Process, RunningProgramMatchesTheExactCanonicalPath) {
    tn::test::TempHome home;
    auto p = startProbe(home.file("m"));
    const qint64 pid = p->processId();
    EXPECT_TRUE(runningProgram(probe()).contains(pid));
    // Through a symbolic link the canonical path is the same program.
    ASSERT_TRUE(QFile::link(probe(), home.file("link")));
    EXPECT_TRUE(runningProgram(home.file("link")).contains(pid));
    // A copy at another path, a name alone, a suffix of the path and a missing path are other programs.
    ASSERT_TRUE(QFile::copy(probe(), home.file("tn_proc_probe")));
    for (const QString& other : {home.file("tn_proc_probe"), QStringLiteral("tn_proc_probe"),
                                 QStringLiteral("tests/tn_proc_probe"), QString(), home.file("missing")})
        EXPECT_FALSE(runningProgram(other).contains(pid)) << other.toStdString();
    EXPECT_TRUE(runningProgram(QCoreApplication::applicationFilePath()).contains(qint64(::getpid())));
    p->kill();
    p->waitForFinished();
}

TEST(Process, EndAsksFirstThenForces) {
    tn::test::TempHome home;
    const QString marker = home.file("m");
    auto polite = startProbe(marker);
    const qint64 pid = polite->processId();
    EXPECT_TRUE(end(pid));
    EXPECT_TRUE(tn::test::readFile(marker).contains(
        QByteArray("term " + QByteArray::number(pid)))); // ended through SIGTERM
    polite->waitForFinished();

    auto stubborn = startProbe(marker, {"ignore-term"});
    EXPECT_TRUE(end(stubborn->processId(), 200));
    stubborn->waitForFinished();
    EXPECT_EQ(stubborn->exitStatus(), QProcess::CrashExit);

    EXPECT_FALSE(end(pid)); // already gone
    EXPECT_FALSE(end(0));
    EXPECT_FALSE(end(-1));
    EXPECT_FALSE(end(::getpid()));
    EXPECT_FALSE(terminate(::getpid()));
}

TEST(Process, HoldersOfAFile) {
    tn::test::TempHome home;
    const QString file = home.file("held");
    tn::test::writeFile(file, "x");
    EXPECT_TRUE(holdersOf(file).isEmpty());
    QProcess holder;
    // A shell that keeps the file open on descriptor 3 while it sleeps.
    holder.start("/bin/sh", {"-c", "exec 3<\"$0\"; echo open; exec sleep 60", file});
    ASSERT_TRUE(holder.waitForReadyRead(10000));
    EXPECT_EQ(holdersOf(file), QList<qint64>{holder.processId()});
    QFile mine(file);
    ASSERT_TRUE(mine.open(QIODevice::ReadOnly)); // the caller's own descriptors never count
    EXPECT_EQ(holdersOf(file), QList<qint64>{holder.processId()});
    holder.kill();
    holder.waitForFinished();
    EXPECT_TRUE(holdersOf(file).isEmpty());
    EXPECT_TRUE(holdersOf(home.file("missing")).isEmpty());
}

namespace {

// A Python process that holds a lock of one kind on the file, plus one that only has it open, until stdin
// closes. Prints "held" once the lock is in place.
const char* const lockHolder = R"py(
import fcntl, os, struct, sys
kind, path = sys.argv[1], sys.argv[2]
f = open(path, 'r+b')
if kind == 'flock':
    fcntl.flock(f, fcntl.LOCK_EX)
elif kind == 'posix':
    fcntl.lockf(f, fcntl.LOCK_EX)
elif kind == 'ofd':
    fcntl.fcntl(f, fcntl.F_OFD_SETLK, struct.pack('hhqqi', fcntl.F_WRLCK, 0, 0, 0, 0))
print('held', flush=True)
sys.stdin.read()
)py";

std::unique_ptr<QProcess> holdLock(const QString& kind, const QString& path) {
    auto p = std::make_unique<QProcess>();
    p->start("/usr/bin/python3", {"-c", lockHolder, kind, path});
    while (!p->canReadLine() && p->waitForReadyRead(30000)) {
    }
    EXPECT_EQ(p->readLine(), "held\n") << kind.toStdString();
    return p;
}

} // namespace

TEST(Process, LocksOfOtherProcessesAndWhoHoldsThem) {
    tn::test::TempHome home;
    const QString file = home.file("locked");
    tn::test::writeFile(file, "x");
    const QString link = home.file("other name");
    ASSERT_EQ(::link(QFile::encodeName(file), QFile::encodeName(link)), 0);
    EXPECT_FALSE(lockedByOthers(file));
    EXPECT_TRUE(lockHoldersOf(file).isEmpty());
    for (const QString kind : {"flock", "posix", "ofd", "none"}) {
        auto holder = holdLock(kind, file);
        auto opener = holdLock("none", file); // open only: never a lock holder
        const bool locked = kind != "none";
        EXPECT_EQ(lockedByOthers(file), locked) << kind.toStdString();
        EXPECT_EQ(lockedByOthers(link), locked) << kind.toStdString();
        EXPECT_EQ(lockHoldersOf(link), locked ? QList<qint64>{holder->processId()} : QList<qint64>{})
            << kind.toStdString();
        EXPECT_EQ(holdersOf(file).size(), 2);
        for (auto* p : {holder.get(), opener.get()}) {
            p->closeWriteChannel();
            p->waitForFinished();
        }
        EXPECT_FALSE(lockedByOthers(file)) << kind.toStdString();
    }
}
