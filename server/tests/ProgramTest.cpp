// The tnserver program as a process: its switches, its control link driven by a Python UDP client, service
// install and control through our own service backend, single instance and an orderly end.
#include "platform/registry/Registry.h"
#include "server/ControlPeer.h"
#include "server/Settings.h"
#include "server/tests/ServerFixture.h"
#include "shared/registry/RegistryModule.h"
#include "tests/support/TestHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <memory>
#include <utility>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tn::server;

namespace {

QString program() {
    return tn::test::binaryDir() + QStringLiteral("/bin/tnserver");
}

// Sends each command from `source`, then a "[?version]" probe from the same socket; the replies that come
// before the probe's own belong to the command (datagrams on loopback keep their order). Waits for the link
// to answer first.
const char* kClient = R"(
import json, socket, sys
port, source = int(sys.argv[1]), sys.argv[2]
probe = b"[?version]"
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind((source, 0))
probe_sender = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
probe_sender.bind(("127.0.0.1", 0))
probe_sender.settimeout(0.2)
for attempt in range(300):
    probe_sender.sendto(probe, ("127.0.0.1", port))
    try:
        probe_sender.recvfrom(1000)
        break
    except socket.timeout:
        pass
else:
    sys.exit("no control link")
probe_sender.settimeout(30)
s.settimeout(30)
out = []
for command in sys.argv[3:]:
    data = command.encode("latin-1").decode("unicode_escape").encode("latin-1")
    s.sendto(data, ("127.0.0.1", port))
    if data == b"[>quit]":
        replies = [s.recvfrom(1000)[0].decode("latin-1")]  # nothing answers after it
    elif source == "127.0.0.1":
        s.sendto(probe, ("127.0.0.1", port))
        replies = []
        probes = 2 if data == probe else 1
        while probes:
            reply = s.recvfrom(1000)[0].decode("latin-1")
            if reply.startswith("[?version]:"):
                probes -= 1
                if probes == 0:
                    break
            replies.append(reply)
    else:
        # Another source: prove the server has passed the command by a probe from loopback.
        probe_sender.sendto(probe, ("127.0.0.1", port))
        probe_sender.recvfrom(1000)
        s.settimeout(0)
        replies = []
        try:
            replies.append(s.recvfrom(1000)[0].decode("latin-1"))
        except (BlockingIOError, socket.timeout):
            pass
        s.settimeout(30)
    out.append(replies)
print(json.dumps(out))
)";

struct Program {
    tn::test::TempHome home;
    QString main = home.file(QStringLiteral("main"));
    quint16 httpPort = tn::test::freeLoopbackPort(SOCK_STREAM);
    quint16 controlPort = tn::test::freeLoopbackPort(SOCK_DGRAM);
    QProcess process;

    Program() {
        SaveServerSetting(QStringLiteral("Port"), QString::number(httpPort));
        tn::shared::CreateRegKey(tn::shared::HKEY_LOCAL_MACHINE, QStringLiteral("Software\\Ovadel\\Tunaro"));
        tn::shared::SetRegValue(tn::shared::HKEY_LOCAL_MACHINE, QStringLiteral("Software\\Ovadel\\Tunaro"),
                                QStringLiteral("MainPath"), main);
        tn::test::writeFile(main + QStringLiteral("/Server/Scripts/a.txt"), "from the web root");
        environment().insert(QStringLiteral("TUNARO_SERVICE_BACKEND"), QStringLiteral("own"));
    }
    ~Program() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(30000);
        }
    }
    QProcessEnvironment& environment() {
        static QProcessEnvironment env;
        env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TUNARO_SERVER_CONTROL_PORT"), QString::number(controlPort));
        env.insert(QStringLiteral("TUNARO_SERVICE_BACKEND"), QStringLiteral("own"));
        process.setProcessEnvironment(env);
        return env;
    }
    void start(const QStringList& args) {
        environment();
        process.start(program(), args);
        ASSERT_TRUE(process.waitForStarted(30000));
    }
    // Replies to each command, from the given source address.
    QList<QStringList> control(const QStringList& commands,
                               const QString& source = QStringLiteral("127.0.0.1")) {
        const QByteArray out = tn::test::python(QString::fromLatin1(kClient),
                                                QStringList{QString::number(controlPort), source} + commands);
        QList<QStringList> replies;
        for (const QJsonValue& v : QJsonDocument::fromJson(out).array()) {
            QStringList r;
            for (const QJsonValue& x : v.toArray())
                r << x.toString();
            replies << r;
        }
        return replies;
    }
    int run(const QStringList& args) {
        QProcess p;
        p.setProcessEnvironment(environment());
        p.start(program(), args);
        EXPECT_TRUE(p.waitForFinished(60000));
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }
    QByteArray fetch(const char* path) {
        QProcess curl;
        curl.start(QStringLiteral("curl"),
                   {QStringLiteral("-s"),
                    QStringLiteral("http://127.0.0.1:%1%2").arg(httpPort).arg(QLatin1String(path))});
        curl.waitForFinished(60000);
        return curl.readAllStandardOutput();
    }
    QString log(const QString& folder) const {
        QString all;
        const QDir dir(folder);
        for (const QString& f : dir.entryList({QStringLiteral("*.LOG")}, QDir::Files, QDir::Name))
            all += QString::fromUtf8(tn::test::readFile(dir.filePath(f)));
        return all;
    }
};

} // namespace

TEST(ServerProgram, ControlLink) {
    Program p;
    p.start({QStringLiteral("/DevMode"), QStringLiteral("/idle")});
    const QList<QStringList> replies = p.control({
        "[?state]",
        "[>START]",
        "[>start]\\n",
        "[?uptime]",
        "[?state]",
        "[>start]",
        "[?state]",
        "[?version]",
        "[?uptime]",
        "[>stop]",
        "[?state]",
        "[>restart]",
        "[?state]",
        "[>start]",
    });
    const QList<QStringList> expected = {
        {"[?state]:0"},
        {},
        {},
        {},
        {"[?state]:0"},
        {"[>start]:OK"},
        {"[?state]:1"},
        {"[?version]:0.1.70 (Beta)"},
        {"uptime"},
        {"[>stop]:OK"},
        {"[?state]:0"},
        {"[>restart]:OK"},
        {"[?state]:1"},
        {"[>start]:OK"},
    };
    ASSERT_EQ(replies.size(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i) {
        if (expected[i] == QStringList{"uptime"}) {
            ASSERT_EQ(replies[i].size(), 1);
            EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\[\\?uptime\\]:\\d\\d:\\d\\d:\\d\\d$"))
                            .match(replies[i][0])
                            .hasMatch())
                << replies[i][0].toStdString();
        } else {
            EXPECT_EQ(replies[i], expected[i]) << i;
        }
    }
    EXPECT_EQ(p.fetch("/a.txt"), "from the web root");

    // Another source address is not heard.
    EXPECT_EQ(p.control({"[>stop]", "[?state]"}, QStringLiteral("127.0.0.2")), (QList<QStringList>{{}, {}}));
    EXPECT_EQ(p.control({"[?state]"}), (QList<QStringList>{{"[?state]:1"}}));

    // "[>quit]" is answered, then the program ends.
    EXPECT_EQ(p.control({"[>quit]"}).value(0), QStringList{"[>quit]:OK"});
    ASSERT_TRUE(p.process.waitForFinished(60000));
    EXPECT_EQ(p.process.exitCode(), 0);
    const QString log = p.log(p.main + QStringLiteral("/Server/Logs"));
    for (const char* line : {"Running Arguments: /devmode /idle", "Resource Mode: TNM", "Server Start",
                             "Server Stop", "Server Closing", "127.0.0.1 > GET /a.txt"})
        EXPECT_TRUE(log.contains(QLatin1String(line))) << line;
    EXPECT_TRUE(log.contains(QStringLiteral("Port:\t%1").arg(p.httpPort)));
}

TEST(ServerProgram, EndsInOrderOnSigterm) {
    Program p;
    p.start({QStringLiteral("/devmode"), QStringLiteral("/notnm")});
    EXPECT_EQ(p.control({"[?state]"}).value(0), QStringList{"[?state]:1"});
    // A second instance ends at once, says why on standard error and in the log, and fails.
    QProcess second;
    second.setProcessEnvironment(p.environment());
    second.start(program(), {QStringLiteral("/devmode")});
    ASSERT_TRUE(second.waitForFinished(60000));
    EXPECT_EQ(second.exitCode(), 1);
    EXPECT_TRUE(second.readAllStandardError().contains("Another tnserver already runs for "));
    EXPECT_EQ(p.control({"[?state]"}).value(0), QStringList{"[?state]:1"});
    ::kill(pid_t(p.process.processId()), SIGTERM);
    ASSERT_TRUE(p.process.waitForFinished(60000));
    EXPECT_EQ(p.process.exitStatus(), QProcess::NormalExit);
    const QString log = p.log(p.main + QStringLiteral("/Server/Logs"));
    EXPECT_EQ(log.count(QStringLiteral("Tunaro Server 0.1.70")), 1);
    EXPECT_EQ(log.count(QStringLiteral("Another tnserver already runs for ")), 1);
    EXPECT_TRUE(log.contains(QStringLiteral("Resource Mode: File Reader")));
    // The running server's own file ends in order; the refused one wrote a file of its own.
    const QDir logs(p.main + QStringLiteral("/Server/Logs"));
    int ended = 0;
    for (const QString& f : logs.entryList({QStringLiteral("*.LOG")}, QDir::Files)) {
        const QString text = QString::fromUtf8(tn::test::readFile(logs.filePath(f)));
        if (text.contains(QStringLiteral("Tunaro Server 0.1.70")))
            ended += text.trimmed().endsWith(QStringLiteral("Server Closing"));
    }
    EXPECT_EQ(ended, 1);
}

// "/stop" ends the server of the data folder also when it runs as a program, not as the service (started by
// hand or restarted by the server utility); with none running it does nothing.
TEST(ServerProgram, StopEndsAServerRunningAsAProgram) {
    Program p;
    EXPECT_EQ(p.run({QStringLiteral("/stop")}), 0);
    p.start({QStringLiteral("/devmode")});
    EXPECT_EQ(p.control({"[?state]"}).value(0), QStringList{"[?state]:1"});
    EXPECT_EQ(p.run({QStringLiteral("/stop")}), 0);
    ASSERT_TRUE(p.process.waitForFinished(60000));
    EXPECT_EQ(p.process.exitCode(), 0);
    EXPECT_TRUE(p.log(p.main + QStringLiteral("/Server/Logs")).trimmed().endsWith(QStringLiteral("Server Closing")));
}

// The control link hears only its own user: a datagram from another user's socket on loopback gets no answer
// and changes nothing, in the datagram format the link has always had.
TEST(ServerProgram, ControlLinkHearsOnlyItsOwnUser) {
    if (geteuid() != 0)
        GTEST_SKIP() << "another user's socket needs root to make";
    Program p;
    p.start({QStringLiteral("/devmode")});
    EXPECT_EQ(p.control({"[?state]"}).value(0), QStringList{"[?state]:1"});
    const QByteArray out = tn::test::python(QStringLiteral(R"(
import os, socket, sys
port = int(sys.argv[1])
os.setgid(65534)
os.setuid(65534)
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", 0))
for command in (b"[>stop]", b"[?state]"):
    s.sendto(command, ("127.0.0.1", port))
print(s.getsockname()[1])
)"),
                                            {QString::number(p.controlPort)});
    EXPECT_FALSE(out.trimmed().isEmpty());
    // Datagrams on loopback keep their order: once ours is answered, theirs have been passed over.
    EXPECT_EQ(p.control({"[?state]"}).value(0), QStringList{"[?state]:1"});
    EXPECT_EQ(p.fetch("/a.txt"), "from the web root");
}

// Another user who holds the control port when the server starts takes the link only for a while: the server
// says so on standard error and in its log, binds the port as soon as it is let go, and "/stop" then ends it.
TEST(ServerProgram, AControlPortHeldByAnotherUserIsTakenOnceLetGo) {
    if (geteuid() != 0)
        GTEST_SKIP() << "another user's socket needs root to make";
    Program p;
    auto theirs = std::make_unique<tn::server::test::OtherUsersSockets>(
        QStringList{QStringLiteral("v4:%1").arg(p.controlPort)});
    ASSERT_EQ(theirs->ports.size(), 1) << theirs->process.readAllStandardError().toStdString();
    p.start({QStringLiteral("/devmode")});
    const QByteArray refused = QStringLiteral("CONTROL LINK: unable to bind to port %1 on 127.0.0.1 (another user "
                                              "holds it)")
                                   .arg(p.controlPort)
                                   .toUtf8();
    QByteArray err;
    p.process.setReadChannel(QProcess::StandardError);
    while (!err.contains(refused) && p.process.waitForReadyRead(60000))
        err += p.process.readAllStandardError();
    EXPECT_TRUE(err.contains(refused)) << err.constData();
    theirs.reset();
    EXPECT_EQ(p.control({"[?state]"}).value(0), QStringList{"[?state]:1"});
    EXPECT_EQ(p.run({QStringLiteral("/stop")}), 0);
    ASSERT_TRUE(p.process.waitForFinished(60000));
    err += p.process.readAllStandardError();
    const QString bound = QStringLiteral("Control link bound to port %1 on 127.0.0.1").arg(p.controlPort);
    EXPECT_TRUE(err.contains(bound.toUtf8())) << err.constData();
    const QString log = p.log(p.main + QStringLiteral("/Server/Logs"));
    EXPECT_TRUE(log.contains(QString::fromUtf8(refused))) << log.toStdString();
    EXPECT_TRUE(log.contains(bound));
    EXPECT_TRUE(log.trimmed().endsWith(QStringLiteral("Server Closing")));
}

// Another user's IPv6-only sockets cannot send from 127.0.0.1: on the port a command comes from they leave it
// heard, and on the server's own port they leave its answers ours.
TEST(ServerProgram, AnotherUsersIpv6OnlySocketsLeaveTheLinkHeard) {
    if (geteuid() != 0)
        GTEST_SKIP() << "another user's socket needs root to make";
    Program p;
    tn::server::test::OtherUsersSockets theirs(
        {QStringLiteral("v6only:%1").arg(p.controlPort), QStringLiteral("v6only:0")});
    ASSERT_EQ(theirs.ports.size(), 2) << theirs.process.readAllStandardError().toStdString();
    p.start({QStringLiteral("/devmode")});
    const QByteArray out = tn::test::python(QStringLiteral(R"(
import socket, sys
port, source = int(sys.argv[1]), int(sys.argv[2])
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", source))
s.settimeout(0.2)
for attempt in range(300):
    s.sendto(b"[?state]", ("127.0.0.1", port))
    try:
        print(s.recvfrom(1000)[0].decode("latin-1"))
        break
    except socket.timeout:
        pass
)"),
                                            {QString::number(p.controlPort), QString::number(theirs.ports[1])});
    EXPECT_EQ(out.trimmed(), "[?state]:1");
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(p.controlPort);
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_TRUE(sentByUser(server, geteuid()));
}

TEST(ServerProgram, ALockHeldByAnotherUserIsARefusalThatSaysWhy) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "acting as another user needs root";
    Program p;
    // As an earlier version left them, open to every user; "nobody" holds the server's lock.
    const QString data = p.home.file(QStringLiteral("data")), lock = data + QStringLiteral("/tnserver.lock");
    tn::test::writeFile(lock, {});
    const auto modeOf = [](const QString& path) {
        struct stat st {};
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
    };
    const std::pair<QString, int> opened[] = {{p.home.path(), 0755}, {data, 0755}, {lock, 0644}};
    for (const auto& [path, mode] : opened)
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode_t(mode)), 0);
    QProcess holder;
    holder.start(QStringLiteral("setpriv"), tn::test::flockAsNobody(lock, {QStringLiteral("sh"), QStringLiteral("-c"),
                                                                  QStringLiteral("echo held; exec sleep 600")}));
    ASSERT_TRUE(holder.waitForStarted(30000));
    if (!holder.waitForReadyRead(30000))
        GTEST_SKIP() << "cannot act as another user here: " << holder.readAllStandardError().toStdString();

    QProcess refused;
    refused.setProcessEnvironment(p.environment());
    refused.start(program(), {QStringLiteral("/devmode")});
    ASSERT_TRUE(refused.waitForFinished(60000));
    EXPECT_EQ(refused.exitCode(), 1);
    EXPECT_TRUE(refused.readAllStandardError().contains("tnserver.lock is locked by a process of another user"));
    // The lock file and its folder are the owner's alone now: that user cannot take the lock again.
    EXPECT_EQ(modeOf(lock), 0600);
    EXPECT_EQ(modeOf(data), 0700);
    holder.kill();
    ASSERT_TRUE(holder.waitForFinished(30000));
    QProcess again;
    again.start(QStringLiteral("setpriv"), tn::test::flockAsNobody(lock, {QStringLiteral("true")}));
    ASSERT_TRUE(again.waitForFinished(30000));
    EXPECT_NE(again.exitCode(), 0);
}

TEST(ServerProgram, DevModeWithoutMainPathRefuses) {
    Program p;
    tn::shared::DeleteRegValue(tn::shared::HKEY_LOCAL_MACHINE, QStringLiteral("Software\\Ovadel\\Tunaro"),
                               QStringLiteral("MainPath"));
    EXPECT_EQ(p.run({QStringLiteral("/devmode")}), 1);
    EXPECT_TRUE(p.log(standardFolders().logsPath).contains(QStringLiteral("MainPath")));
}

TEST(ServerProgram, PortErrorKeepsTheControlLink) {
    Program p;
    const int blocker = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(p.httpPort);
    ASSERT_EQ(bind(blocker, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(blocker, 1), 0);
    p.start({QStringLiteral("/devmode")});
    EXPECT_EQ(p.control({"[?state]"}).value(0), QStringList{"[?state]:0"});
    ::close(blocker);
    EXPECT_EQ(p.control({"[>start]", "[?state]"}), (QList<QStringList>{{"[>start]:OK"}, {"[?state]:1"}}));
    EXPECT_EQ(p.control({"[>quit]"}).value(0), QStringList{"[>quit]:OK"});
    ASSERT_TRUE(p.process.waitForFinished(60000));
    EXPECT_TRUE(
        p.log(p.main + QStringLiteral("/Server/Logs"))
            .contains(QStringLiteral("******* PORT ERROR: Unable to bind to port %1").arg(p.httpPort)));
}

TEST(ServerProgram, ServiceInstallStartStopAndRemove) {
    Program p;
    auto runAsService = [] { return GetServerSetting(QStringLiteral("RunAsService"), QString()); };
    EXPECT_EQ(p.run({QStringLiteral("/install")}), 0);
    EXPECT_EQ(runAsService(), QStringLiteral("1"));
    // The service runs the server on the data folder in use here, whoever starts it.
    const QString record = QStringLiteral("System\\CurrentControlSet\\Services\\Tunaro Server");
    EXPECT_EQ(tn::shared::GetRegValue(tn::shared::HKEY_LOCAL_MACHINE, record, QStringLiteral("ImagePath")),
              QStringLiteral("/usr/bin/env"));
    tn::reg::Value stored;
    ASSERT_EQ(tn::reg::readValue(tn::reg::Hive::LocalMachine, record, QStringLiteral("Arguments"), &stored),
              tn::reg::Status::Ok);
    const QList<QByteArray> arguments = stored.data.split('\0');
    EXPECT_TRUE(arguments.contains(QStringLiteral("TUNARO_HOME=%1").arg(p.home.path()).toUtf8()))
        << stored.data.constData();
    EXPECT_TRUE(arguments.contains(QFileInfo(program()).canonicalFilePath().toUtf8())) << stored.data.constData();
    EXPECT_EQ(p.run({QStringLiteral("/install")}), 1); // already there: the outcome says so

    // "/start" runs the installed service (our program, started by the backend), "/stop" ends it.
    EXPECT_EQ(p.run({QStringLiteral("/start")}), 0);
    EXPECT_EQ(p.control({"[?state]"}).value(0), QStringList{"[?state]:1"});
    EXPECT_EQ(p.run({QStringLiteral("/stop"), QStringLiteral("/start")}), 0); // only "/start" counts: it runs
    EXPECT_EQ(p.control({"[?state]"}).value(0), QStringList{"[?state]:1"});
    EXPECT_EQ(p.run({QStringLiteral("/stop")}), 0);
    const QString log = p.log(standardFolders().logsPath);
    EXPECT_TRUE(log.contains(QStringLiteral("Starting service"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("Stopping service")));
    EXPECT_TRUE(log.trimmed().endsWith(QStringLiteral("Server Closing")));

    EXPECT_EQ(p.run({QStringLiteral("/uninstall")}), 0);
    EXPECT_EQ(runAsService(), QStringLiteral("0"));
    EXPECT_EQ(p.run({QStringLiteral("/uninstall")}), 1);
}
