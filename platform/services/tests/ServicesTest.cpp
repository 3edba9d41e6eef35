/*
 * Runs the Services.h contract on each available backend using a probe program that writes
 * "started <pid>" and "term <pid>" lines into a marker file. Further tests cover only our own
 * backend: its registry record, a missing program, a service that ignores SIGTERM, the lock
 * descriptor handed to a service, and a stop that signals only the lock holder. The remaining
 * tests check the slug rules and the systemd unit text, including a pass through systemd-analyze
 * verify. markerPid reads the marker, and tn::wait::waitUntil polls for the asynchronous effects
 * of start and stop.
 */
#include "platform/services/Services.h"
#include "platform/services/Names.h"

#include "platform/places/Places.h"
#include "platform/registry/Registry.h"
#include "tests/support/TestHome.h"
#include "platform/wait/Wait.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

using namespace tn::services;

namespace {

QString probe() {
    return tn::test::binaryDir() + QStringLiteral("/tests/tn_proc_probe");
}

// The pid a probe wrote for `what` ("started", "term") into its marker file; 0 when absent.
qint64 markerPid(const QString& marker, const QByteArray& what) {
    // Takes the first line that begins with the word and a space: "term 4242" gives 4242; an
    // unreadable number gives 0 as well.
    for (const QByteArray& line : tn::test::readFile(marker).split('\n'))
        if (line.startsWith(QByteArray(what + ' ')))
            return line.mid(what.size() + 1).toLongLong();
    return 0;
}

// Backends to run the contract on: ours always, the user systemd where one is reachable.
std::vector<std::unique_ptr<Backend>> backends() {
    std::vector<std::unique_ptr<Backend>> out;
    // Our own backend is always first; systemd is added only when systemdBackend finds it
    // reachable.
    out.push_back(ownBackend());
    if (auto s = systemdBackend())
        out.push_back(std::move(s));
    return out;
}

} // namespace

TEST(Services, Contract) {
    for (auto& b : backends()) {
        SCOPED_TRACE(b->kind().toStdString());
        tn::test::TempHome home;
        // The random number keeps the name from matching a service left behind by another run.
        const QString name = QStringLiteral("Tunaro Contract %1").arg(QRandomGenerator::global()->generate());
        const QString marker = home.file("marker");

        EXPECT_FALSE(b->query(name).installed);
        EXPECT_FALSE(b->start(name)); // not installed
        // The marker path is the probe's only argument.
        ASSERT_TRUE(b->install({name, probe(), {marker}}));
        EXPECT_FALSE(b->install({name, probe(), {marker}})); // installed already
        ServiceState s = b->query(name.toUpper());           // names compare without case
        EXPECT_TRUE(s.installed);
        EXPECT_FALSE(s.running);

        ASSERT_TRUE(b->start(name));
        // The marker proves the program ran, and query may report running only later, so both are
        // awaited.
        ASSERT_TRUE(tn::wait::waitUntil([&] { return markerPid(marker, "started") > 0; }, 10000));
        ASSERT_TRUE(tn::wait::waitUntil([&] { return b->query(name).running; }, 10000));
        EXPECT_FALSE(b->start(name)); // running already: no second copy
        const qint64 pid = markerPid(marker, "started");

        EXPECT_TRUE(b->stop(name));
        // The pid in the "term" line equals the started pid, so the started process itself
        // received SIGTERM and handled it.
        EXPECT_EQ(markerPid(marker, "term"), pid); // it ended in order, through SIGTERM
        s = b->query(name);
        EXPECT_TRUE(s.installed);
        EXPECT_FALSE(s.running);
        EXPECT_TRUE(b->stop(name)); // stopped already

        EXPECT_TRUE(b->uninstall(name));
        EXPECT_FALSE(b->query(name).installed);
        // Once uninstalled, a second uninstall reports that nothing was installed.
        EXPECT_FALSE(b->uninstall(name));
    }
}

TEST(Services, UnusableNamesAndPrograms) {
    for (auto& b : backends()) {
        SCOPED_TRACE(b->kind().toStdString());
        // Refused: empty, blanks only, a backslash, a slash, a line break, and 201 characters.
        for (const QString& bad : {QString(), QStringLiteral("  "), QStringLiteral("a\\b"),
                                   QStringLiteral("a/b"), QStringLiteral("a\nb"), QString(201, u'x')})
            EXPECT_FALSE(b->install({bad, probe(), {}})) << bad.toStdString();
        EXPECT_FALSE(b->install({QStringLiteral("Tunaro No Program"), QString(), {}}));
    }
}

TEST(OwnServices, RecordLivesInTheLocalMachineHive) {
    auto b = ownBackend();
    // Install records the program as ImagePath and the arguments as one Arguments value.
    ASSERT_TRUE(b->install({"Tunaro Server", "/opt/x/tnserver", {"/a b", "c"}}));
    const QString key = QStringLiteral("System\\CurrentControlSet\\Services\\Tunaro Server");
    tn::reg::Value v;
    ASSERT_EQ(tn::reg::readValue(tn::reg::Hive::LocalMachine, key, "ImagePath", &v), tn::reg::Status::Ok);
    EXPECT_EQ(v.data, "/opt/x/tnserver");
    ASSERT_EQ(tn::reg::readValue(tn::reg::Hive::LocalMachine, key, "Arguments", &v), tn::reg::Status::Ok);
    // Each argument ends in a NUL and a final NUL closes the list: "/a b", "c" gives 8 bytes.
    EXPECT_EQ(v.data, QByteArray("/a b\0c\0\0", 8));
    // Another spelling of the same file name is refused rather than sharing the lock file.
    EXPECT_FALSE(b->install({"tunaro-server", "/opt/x/tnserver", {}}));
}

TEST(OwnServices, MissingProgramDoesNotStart) {
    tn::test::TempHome home;
    auto b = ownBackend();
    // Install does not check that the program exists; only start fails.
    ASSERT_TRUE(b->install({"Tunaro Missing", home.file("nothing-here"), {}}));
    EXPECT_FALSE(b->start("Tunaro Missing"));
    EXPECT_FALSE(b->query("Tunaro Missing").running);
}

TEST(OwnServices, StopIsBoundedWhenTheServiceIgnoresSigterm) {
    tn::test::TempHome home;
    auto b = ownBackend();
    const QString marker = home.file("marker");
    // "ignore-term" makes the probe ignore SIGTERM, so a 300 ms stop returns false and the service
    // is still running.
    ASSERT_TRUE(b->install({"Tunaro Stubborn", probe(), {marker, "ignore-term"}}));
    ASSERT_TRUE(b->start("Tunaro Stubborn"));
    ASSERT_TRUE(tn::wait::waitUntil([&] { return markerPid(marker, "started") > 0; }, 10000));
    EXPECT_FALSE(b->stop("Tunaro Stubborn", 300));
    EXPECT_TRUE(b->query("Tunaro Stubborn").running);
    ::kill(static_cast<pid_t>(markerPid(marker, "started")), SIGKILL);
    EXPECT_TRUE(tn::wait::waitUntil([&] { return !b->query("Tunaro Stubborn").running; }, 10000));
}

TEST(Services, Slugs) {
    const struct {
        const char* name;
        const char* slug;
    } cases[] = {{"Tunaro Server", "tunaro-server"},
                 {"Tunaro Indexing Engine", "tunaro-indexing-engine"},
                 {"  Tunaro__Server--", "tunaro-server"},
                 {"A1 b2", "a1-b2"}};
    for (const auto& c : cases)
        EXPECT_EQ(serviceSlug(c.name), c.slug) << c.name;
    // Other characters get a digest, so the names stay apart.
    const QString a = serviceSlug(QStringLiteral("Dienst Ä")), b = serviceSlug(QStringLiteral("Dienst Ö"));
    EXPECT_NE(a, b);
    EXPECT_TRUE(a.startsWith("dienst-"));
    // The same name always gives the same slug, and one without '/' or '.' cannot point outside
    // its folder.
    EXPECT_EQ(serviceSlug("../.."), serviceSlug("../..")); // stable
    EXPECT_FALSE(serviceSlug("../..").contains(u'/'));
    EXPECT_FALSE(serviceSlug("../..").contains(u'.'));
}

TEST(OwnServices, ProgramKeepsTheLockFromItsChildren) {
    // With TUNARO_SERVICE_LOCK_FD unset the process was not started as a service.
    EXPECT_FALSE(keepServiceLockFromChildren()); // not started as a service
    tn::test::TempHome home;
    tn::test::writeFile(home.file("lock"), "");
    const int fd = ::open(QFile::encodeName(home.file("lock")).constData(), O_RDONLY);
    // A descriptor above 2 keeps the test away from the standard streams.
    ASSERT_GT(fd, 2);
    qputenv("TUNARO_SERVICE_LOCK_FD", QByteArray::number(fd));
    // The call sets close-on-exec on the descriptor and clears the variable, so programs it starts
    // neither hold the lock nor see the variable.
    EXPECT_TRUE(keepServiceLockFromChildren());
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
    EXPECT_FALSE(qEnvironmentVariableIsSet("TUNARO_SERVICE_LOCK_FD"));
    ::close(fd);
}

TEST(OwnServices, TheServiceSeesItsLockDescriptor) {
    tn::test::TempHome home;
    auto b = ownBackend();
    // The shell gets `out` as $0, the first word after its -c script, and writes the variable and
    // the file its descriptor points at there.
    const QString out = home.file("env");
    // A shell reports the variable and whether that descriptor is the lock file, then waits like a service.
    ASSERT_TRUE(
        b->install({"Tunaro Env",
                    "/bin/sh",
                    {"-c",
                     "echo \"$TUNARO_SERVICE_LOCK_FD $(readlink /proc/$$/fd/$TUNARO_SERVICE_LOCK_FD)\" "
                     "> \"$0\"; exec sleep 60",
                     out}}));
    ASSERT_TRUE(b->start("Tunaro Env"));
    ASSERT_TRUE(tn::wait::waitUntil([&] { return !tn::test::readFile(out).isEmpty(); }, 10000));
    const QByteArray line = tn::test::readFile(out).trimmed();
    // The descriptor points at the service's lock file, named after the slug under a services
    // folder.
    EXPECT_TRUE(line.endsWith("/services/tunaro-env.lock")) << line.toStdString();
    EXPECT_TRUE(b->query("Tunaro Env").running);
    EXPECT_TRUE(b->stop("Tunaro Env"));
    EXPECT_FALSE(b->query("Tunaro Env").running);
}

TEST(SystemdUnits, QuotingPassesTheUnitChecker) {
    const QString analyze = QStandardPaths::findExecutable("systemd-analyze");
    if (analyze.isEmpty())
        GTEST_SKIP() << "systemd-analyze is not installed";
    tn::test::TempHome home;
    const ServiceSpec spec{
        "Tunaro 100% Server", "/bin/echo", {"a b", "q\"uote", "$HOME", "back\\slash", "100%"}};
    const QByteArray text = systemdUnitText(spec);
    // Every word is double-quoted, '"' and '\' get a backslash, '$' is doubled and '%' is doubled.
    EXPECT_TRUE(text.contains(
        "\nExecStart=\"/bin/echo\" \"a b\" \"q\\\"uote\" \"$$HOME\" \"back\\\\slash\" \"100%%\"\n"))
        << text.toStdString();
    // The unit's Environment line is expected to carry the TempHome path as TUNARO_HOME.
    const QByteArray environment = "\nEnvironment=\"TUNARO_HOME=" + home.path().toUtf8() + "\"\n";
    EXPECT_TRUE(text.contains(environment));
    const QString unit = home.file("tunaro-100-server.service");
    tn::test::writeFile(unit, text);
    QProcess verify;
    verify.start(analyze, {"verify", unit});
    ASSERT_TRUE(verify.waitForFinished(60000));
    EXPECT_EQ(verify.exitCode(), 0) << verify.readAllStandardError().toStdString();
    // Empty stderr is required too, so warnings also fail the test.
    EXPECT_EQ(verify.readAllStandardError(), "");
}

TEST(OwnServices, StopEndsTheLockHolderOnlyNotAProcessLookingAtTheLock) {
    tn::test::TempHome home;
    auto b = ownBackend();
    const QString marker = home.file("marker");
    ASSERT_TRUE(b->install({"Tunaro Polled", probe(), {marker}}));
    ASSERT_TRUE(b->start("Tunaro Polled"));
    ASSERT_TRUE(tn::wait::waitUntil([&] { return tn::test::readFile(marker).contains("started"); }, 10000));
    // A status poller that has the lock file open while it asks whether the lock is held.
    const QString lock = tn::places::configDir() + "/services/tunaro-polled.lock";
    QProcess poller;
    // The poller opens the lock file, tries a non-blocking shared flock, prints "held" or "free",
    // then blocks on stdin so the file stays open while stop runs.
    poller.start("/usr/bin/python3",
                 {"-c",
                  "import fcntl, sys\nf = open(sys.argv[1])\ntry:\n"
                  "    fcntl.flock(f, fcntl.LOCK_SH | fcntl.LOCK_NB); print('free', flush=True)\n"
                  "except OSError:\n    print('held', flush=True)\nsys.stdin.read()\n",
                  lock});
    // Waits, up to 30 s per wait, until a whole line has arrived.
    while (!poller.canReadLine() && poller.waitForReadyRead(30000)) {
    }
    ASSERT_EQ(poller.readLine(), "held\n");
    EXPECT_TRUE(b->stop("Tunaro Polled"));
    EXPECT_FALSE(b->query("Tunaro Polled").running);
    EXPECT_TRUE(tn::test::readFile(marker).contains("term"));
    // The poller had the lock file open yet was never signalled; stop ended only the lock holder.
    EXPECT_EQ(poller.state(), QProcess::Running); // never signalled
    // Closing stdin ends the poller's read, so it exits normally.
    poller.closeWriteChannel();
    ASSERT_TRUE(poller.waitForFinished(30000));
    EXPECT_EQ(poller.exitStatus(), QProcess::NormalExit);
}
