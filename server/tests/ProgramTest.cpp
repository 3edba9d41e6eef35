// The tnserver program as a process: its switches, its control link driven by a Python client, service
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

// Sends each command, then a "[?version]" probe from the same socket; the replies that come before the probe's
// own belong to the command (datagrams on the socket keep their order). Waits for the link to answer first.
const char* kClient = R"(
import json, socket, sys, time
path = sys.argv[1]
probe = b"[?version]"
def client(timeout):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    s.bind("")  # a name of its own, for the answers
    s.settimeout(timeout)
    return s
waiting = client(0.2)
for attempt in range(300):
    try:
        waiting.sendto(probe, path)
        waiting.recv(1000)
        break
    except socket.timeout:
        pass
    except (FileNotFoundError, ConnectionRefusedError):
        time.sleep(0.2)
else:
    sys.exit("no control link")
s = client(30)
out = []
for command in sys.argv[2:]:
    data = command.encode("latin-1").decode("unicode_escape").encode("latin-1")
    s.sendto(data, path)
    if data == b"[>quit]":
        out.append([s.recv(1000).decode("latin-1")])  # nothing answers after it
        continue
    s.sendto(probe, path)
    replies = []
    probes = 2 if data == probe else 1
    while probes:
        reply = s.recv(1000).decode("latin-1")
        if reply.startswith("[?version]:"):
            probes -= 1
            if probes == 0:
                break
        replies.append(reply)
    out.append(replies)
print(json.dumps(out))
)";

struct Program {
    tn::test::TempHome home;
    QString main = home.file(QStringLiteral("main"));
    quint16 httpPort = tn::test::freeLoopbackPort(SOCK_STREAM);
    QString controlPath = tn::server::controlPath();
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
        env.insert(QStringLiteral("TUNARO_SERVICE_BACKEND"), QStringLiteral("own"));
        process.setProcessEnvironment(env);
        return env;
    }
    void start(const QStringList& args) {
        environment();
        process.start(program(), args);
        ASSERT_TRUE(process.waitForStarted(30000));
    }
    // Replies to each command.
    QList<QStringList> control(const QStringList& commands) {
        const QByteArray out = tn::test::python(QString::fromLatin1(kClient), QStringList{controlPath} + commands);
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

// Another local user sends "[>stop]", "[>restart]" and "[>quit]" to every socket the server holds, by every means
// an unprivileged user has (a source address chosen with IP_PKTINFO, forged credentials): the server runs on
// unchanged, started once and never stopped.
TEST(ServerProgram, AnotherUserCanNeitherStopNorRestartNorQuitIt) {
    if (geteuid() != 0)
        GTEST_SKIP() << "acting as another user needs root";
    Program p;
    p.start({QStringLiteral("/devmode")});
    ASSERT_EQ(p.control({"[?state]"}).value(0), QStringList{"[?state]:1"});
    QProcess intruder;
    intruder.start(QStringLiteral("/usr/bin/python3"),
                   {tn::test::sourceDir() + QStringLiteral("/server/tests/control_intruder.py"),
                    QString::number(p.process.processId()), QStringLiteral("[>stop]"), QStringLiteral("[>restart]"),
                    QStringLiteral("[>quit]")});
    ASSERT_TRUE(intruder.waitForFinished(60000));
    const QByteArray tried = intruder.readAllStandardOutput();
    ASSERT_EQ(intruder.exitCode(), 0) << intruder.readAllStandardError().constData();
    EXPECT_TRUE(tried.contains(QByteArray("unix '" + QFile::encodeName(p.controlPath) + '\''))) << tried.constData();
    // Whatever reached the link was read before our question behind it.
    EXPECT_EQ(p.control({"[?state]"}).value(0), QStringList{"[?state]:1"}) << tried.constData();
    EXPECT_EQ(p.process.state(), QProcess::Running);
    EXPECT_EQ(p.fetch("/a.txt"), "from the web root");
    const QString log = p.log(p.main + QStringLiteral("/Server/Logs"));
    EXPECT_EQ(log.count(QStringLiteral("Server Start")), 1) << log.toStdString();
    EXPECT_EQ(log.count(QStringLiteral("Server Stop")), 0) << log.toStdString();
}

// The control link's socket file belongs to the server of these settings that runs: one left by a server that
// died is taken over, a live server's is never taken by another, which takes it once it is let go; the file
// goes with its server.
TEST(ServerProgram, AStaleControlSocketIsTakenOverAndALiveOneIsNot) {
    Program p;
    tn::test::python(QStringLiteral("import socket, sys\n"
                                    "socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM).bind(sys.argv[1])\n"),
                     {p.controlPath});
    ASSERT_TRUE(QFileInfo(p.controlPath).exists());
    p.start({QStringLiteral("/devmode")});
    EXPECT_EQ(p.control({"[?state]"}).value(0), QStringList{"[?state]:1"});

    // A second server of the same settings with a data folder of its own: it runs without the link, says why,
    // and takes the link once the first ends.
    const QString xdg = p.home.file(QStringLiteral("xdg"));
    ASSERT_TRUE(QDir().mkpath(xdg + QStringLiteral("/config")));
    ASSERT_TRUE(QFile::link(p.home.file(QStringLiteral("config")), xdg + QStringLiteral("/config/tunaro")));
    QProcessEnvironment env = p.environment();
    env.remove(QStringLiteral("TUNARO_HOME"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), xdg + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), xdg + QStringLiteral("/data"));
    QProcess second;
    second.setProcessEnvironment(env);
    second.setReadChannel(QProcess::StandardError);
    second.start(program(), {QStringLiteral("/devmode")});
    ASSERT_TRUE(second.waitForStarted(30000));
    const QString secondPath = xdg + QStringLiteral("/config/tunaro/tnserver.control");
    QByteArray err;
    const auto said = [&](const QString& text) {
        while (!err.contains(text.toUtf8()) && second.waitForReadyRead(60000))
            err += second.readAllStandardError();
        return err.contains(text.toUtf8());
    };
    EXPECT_TRUE(said(QStringLiteral("CONTROL LINK: unable to bind %1 (another tnserver of these settings holds it)")
                         .arg(secondPath)));
    EXPECT_EQ(p.control({"[?state]"}).value(0), QStringList{"[?state]:1"});
    EXPECT_EQ(p.control({"[>quit]"}).value(0), QStringList{"[>quit]:OK"});
    ASSERT_TRUE(p.process.waitForFinished(60000));
    EXPECT_TRUE(said(QStringLiteral("Control link bound to %1").arg(secondPath)));
    // The second could not listen on the port the first held at its start: it runs stopped.
    EXPECT_EQ(p.control({"[?state]"}).value(0), QStringList{"[?state]:0"});
    EXPECT_EQ(p.control({"[>quit]"}).value(0), QStringList{"[>quit]:OK"});
    ASSERT_TRUE(second.waitForFinished(60000));
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_FALSE(QFileInfo::exists(p.controlPath)); // the file goes with its server
}

// Datagrams as fast as the link takes them, from three processes of the server's own user, for six seconds:
// files are answered and the link answers meanwhile.
TEST(ServerProgram, PagesAreAnsweredDuringAControlFlood) {
    Program p;
    p.start({QStringLiteral("/devmode")});
    ASSERT_EQ(p.control({"[?state]"}).value(0), QStringList{"[?state]:1"});
    QProcess flood;
    flood.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QStringLiteral(R"(
import os, socket, sys, time
path, until = sys.argv[1], time.monotonic() + 6
junk = [b"x", b"[?state]x", b"[>quit] ", b"[>QUIT]", b"j" * 1500, b""]
for child in range(3):
    if os.fork() == 0:
        s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        s.bind("")
        n = 0
        while time.monotonic() < until:
            s.sendto(junk[n % len(junk)], path)
            n += 1
        os._exit(0)
print("flooding", flush=True)
for child in range(3):
    os.wait()
)"), p.controlPath});
    ASSERT_TRUE(flood.waitForReadyRead(30000));
    for (int i = 0; i < 5 && flood.state() == QProcess::Running; ++i) {
        EXPECT_EQ(p.fetch("/a.txt"), "from the web root") << i;
        EXPECT_EQ(p.control({"[?state]"}).value(0), QStringList{"[?state]:1"}) << i;
    }
    EXPECT_TRUE(flood.waitForFinished(60000));
    EXPECT_EQ(p.process.state(), QProcess::Running);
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
