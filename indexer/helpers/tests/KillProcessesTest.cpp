/*
 * Tests the process-ending helpers on probe programs copied into a temporary home. Each test
 * starts its copies, waits for them to report in a shared marker file, and then ends processes by
 * path. The marker lines, exit states and printed output then show which processes were ended and
 * which were left running.
 */
#include "indexer/helpers/KillProcesses.h"

#include "tests/support/TestHome.h"
#include "platform/wait/Wait.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

#include <unistd.h>

using namespace tn::indexer;

namespace {

QString probe() {
    return tn::test::binaryDir() + QStringLiteral("/tests/tn_proc_probe");
}

// Waits up to 10 seconds for this probe's own "started <pid>" line, so the probe is known to be
// running before anything tries to end it.
std::unique_ptr<QProcess> startProbe(const QString& program, const QString& marker,
                                     const QStringList& extra = {}) {
    auto p = std::make_unique<QProcess>();
    p->start(program, QStringList{marker} + extra);
    EXPECT_TRUE(p->waitForStarted());
    const QByteArray want = "started " + QByteArray::number(p->processId());
    EXPECT_TRUE(tn::wait::waitUntil([&] { return tn::test::readFile(marker).contains(want); }, 10000));
    return p;
}

} // namespace

TEST(KillProcesses, EndsEveryMatchThroughSigtermButNeverOthers) {
    tn::test::TempHome home;
    const QString engine = home.file("tnrindex");
    const QString other = home.file("other");
    ASSERT_TRUE(QFile::copy(probe(), engine));
    ASSERT_TRUE(QFile::copy(probe(), other));
    const QString marker = home.file("marker");
    auto a = startProbe(engine, marker);
    auto b = startProbe(engine, marker);
    auto c = startProbe(other, marker);

    // A path that no process runs gives false.
    EXPECT_FALSE(KillProcessesByPath(home.file("tnrindex-missing")));
    EXPECT_FALSE(KillProcessesByPath("tnrindex")); // a bare name never matches a full path
    // Both copies started from the engine path are ended. The other copy runs the same bytes from
    // a different path, so it must get no term line and must keep running.
    EXPECT_TRUE(KillProcessesByPath(engine));
    const QByteArray lines = tn::test::readFile(marker);
    EXPECT_TRUE(lines.contains(QByteArray("term " + QByteArray::number(a->processId()))));
    EXPECT_TRUE(lines.contains(QByteArray("term " + QByteArray::number(b->processId()))));
    EXPECT_FALSE(lines.contains(QByteArray("term " + QByteArray::number(c->processId()))));
    EXPECT_TRUE(a->waitForFinished());
    EXPECT_TRUE(b->waitForFinished());
    EXPECT_EQ(c->state(), QProcess::Running);
    EXPECT_FALSE(KillProcessesByPath(engine)); // nothing left to end
    c->kill();
    c->waitForFinished();
}

TEST(KillProcesses, ThroughALinkAndForcedWhenSigtermIsIgnored) {
    tn::test::TempHome home;
    const QString marker = home.file("marker");
    // A private copy, so probes of other tests running at the same time are never matched.
    const QString program = home.file("stubborn");
    ASSERT_TRUE(QFile::copy(probe(), program));
    // The extra argument makes this probe ignore SIGTERM. CrashExit below shows that it was then
    // ended by a signal rather than exiting on its own.
    auto p = startProbe(program, marker, {"ignore-term"});
    ASSERT_TRUE(QFile::link(program, home.file("link")));
    // The link leads to the stubborn copy, so the match still succeeds.
    EXPECT_TRUE(KillProcessesByPath(home.file("link")));
    EXPECT_TRUE(p->waitForFinished());
    EXPECT_EQ(p->exitStatus(), QProcess::CrashExit);
}

TEST(KillProcesses, NeverTheCaller) {
    // A program that ends the other processes of its own program file goes on running itself.
    tn::test::TempHome home;
    const QString program = home.file("tnrindex");
    ASSERT_TRUE(QFile::copy(tn::test::binaryDir() + "/tests/tn_stop_probe", program));
    QProcess other;
    other.start(program, {"wait"});
    // The stop probe prints "waiting" only after blocking SIGTERM for sigwait, so once it has
    // printed, SIGTERM ends it with a normal exit.
    ASSERT_TRUE(other.waitForReadyRead(10000));
    QProcess caller;
    caller.start(program, {"kill"});
    ASSERT_TRUE(caller.waitForFinished(30000));
    EXPECT_EQ(caller.exitStatus(), QProcess::NormalExit);
    // "result 1" means the caller ended the waiting copy, and "alive" shows the caller survived
    // its own call.
    EXPECT_EQ(caller.readAllStandardOutput(), "result 1\nalive\n");
    EXPECT_TRUE(other.waitForFinished(10000));
    EXPECT_EQ(other.exitStatus(), QProcess::NormalExit); // ended through SIGTERM

    QProcess alone;
    alone.start(program, {"kill"});
    ASSERT_TRUE(alone.waitForFinished(30000));
    // With no other copy running, nothing is ended and the caller still runs.
    EXPECT_EQ(alone.readAllStandardOutput(), "result 0\nalive\n");

    EXPECT_FALSE(KillProcess(::getpid()));
    EXPECT_FALSE(KillProcess(0));
}
