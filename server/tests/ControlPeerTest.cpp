// The control link's socket in a server of this process: it answers its own user wherever its file is (a path
// too long for a socket address included), and obeys no other user even where the folder lets them reach it.
#include "server/ControlPeer.h"
#include "server/tests/ServerFixture.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

using namespace tn::server;

namespace {

// The answer of the link at `path` to `command` from a socket of this process; "" when none came.
QByteArray ask(const QString& path, const QByteArray& command) {
    const int fd = controlSocket();
    const sockaddr_un any{AF_UNIX, {}};
    QByteArray answer;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof(sa_family_t)) == 0 &&
        connectControl(fd, path) == 0 && ::send(fd, command.constData(), size_t(command.size()), 0) >= 0) {
        pollfd p{fd, POLLIN, 0};
        ControlDatagram d;
        if (::poll(&p, 1, 60000) == 1 && readControl(fd, &d) == ControlRead::Datagram && d.sender == ::geteuid())
            answer = d.text;
    }
    if (fd >= 0)
        ::close(fd);
    return answer;
}

// A server of this process whose control link's file is at `path`, its loop on a thread.
struct LinkedServer {
    tn::server::test::WebSite site;
    std::unique_ptr<HttpServer> server;
    std::thread loop;
    explicit LinkedServer(const QString& path) {
        ServerOptions options = site.options();
        options.portOverride = 0;
        options.controlPath = path;
        server = std::make_unique<HttpServer>(options);
        EXPECT_TRUE(server->openControlLink());
        EXPECT_TRUE(server->StartServer(false));
        loop = std::thread([this] { server->run(); });
    }
    ~LinkedServer() { stop(); }
    // Ends the loop; its log is written by then.
    void stop() {
        if (loop.joinable()) {
            server->quit();
            loop.join();
        }
    }
};

} // namespace

TEST(ControlPeer, TheLinkAnswersItsOwnUserAtAnyPath) {
    tn::test::TempHome home;
    const QString deep = home.path() + QStringLiteral("/") + QString(120, u'd');
    ASSERT_TRUE(QDir().mkpath(deep));
    for (const QString& path : QStringList{home.file(QStringLiteral("tnserver.control")), deep + QStringLiteral("/tnserver.control")}) {
        SCOPED_TRACE(path.toStdString());
        {
            LinkedServer s(path);
            EXPECT_EQ(s.server->controlPath(), path);
            EXPECT_EQ(ask(path, "[?state]"), "[?state]:1");
            EXPECT_EQ(ask(path, "[>stop]"), "[>stop]:OK");
            EXPECT_EQ(ask(path, "[?state]"), "[?state]:0");
        }
        EXPECT_FALSE(QFile::exists(path)); // the file goes with its server
    }
}

// The folder keeps other users out; were it open to them, what they send is still not obeyed, with their own
// credentials or with forged ones naming the server's user.
TEST(ControlPeer, AnotherUserIsNotObeyedWhereTheSocketIsOpenToThem) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "acting as another user needs root";
    tn::test::TempHome home;
    const QString open = home.file(QStringLiteral("open")), path = open + QStringLiteral("/tnserver.control");
    ASSERT_TRUE(QDir().mkpath(open));
    for (const QString& folder : {home.path(), open})
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0777), 0);
    LinkedServer s(path);
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0777), 0);
    QProcess intruder;
    intruder.start(QStringLiteral("/usr/bin/python3"),
                   {tn::test::sourceDir() + QStringLiteral("/server/tests/control_intruder.py"),
                    QString::number(::getpid()), QStringLiteral("[>stop]"), QStringLiteral("[>restart]"),
                    QStringLiteral("[>quit]")});
    ASSERT_TRUE(intruder.waitForFinished(60000));
    const QByteArray tried = intruder.readAllStandardOutput();
    // Their own credentials reach the socket; forged ones are refused by the kernel.
    const QByteArray name = "unix '" + QFile::encodeName(path) + '\'';
    EXPECT_TRUE(tried.contains(QByteArray(name + ": b'[>quit]' sent"))) << tried.constData();
    EXPECT_FALSE(tried.contains(QByteArray(name + " as uid 0: b'[>quit]' sent"))) << tried.constData();
    // What reached the link was read before our question behind it.
    EXPECT_EQ(ask(path, "[?state]"), "[?state]:1");
    s.stop();
    const QString log = s.site.logLines().join(u'\n');
    EXPECT_EQ(log.count(QStringLiteral("Server Start")), 1) << log.toStdString();
    EXPECT_EQ(log.count(QStringLiteral("Server Stop")), 1) << log.toStdString(); // the end of the test's own loop
}
