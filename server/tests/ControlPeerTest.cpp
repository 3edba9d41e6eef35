// The control link's sender check: which local sockets can send from an address, and whose they are, as the
// kernel's socket diagnostics list them.
#include "server/ControlPeer.h"
#include "server/tests/ServerFixture.h"

#include <QString>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

using tn::server::Sender;
using tn::server::senderOf;
using tn::server::sentByUser;
using tn::server::UdpSocket;

namespace {

sockaddr_in loopback(quint16 port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
}

UdpSocket v4(const char* address, quint16 port, uid_t uid) {
    in_addr a{};
    inet_pton(AF_INET, address, &a);
    return {AF_INET, QByteArray(reinterpret_cast<const char*>(&a), 4), port, 0, uid, -1};
}

UdpSocket v6(const char* address, quint16 port, uid_t uid, int v6only) {
    in6_addr a{};
    inet_pton(AF_INET6, address, &a);
    return {AF_INET6, QByteArray(reinterpret_cast<const char*>(&a), 16), port, 0, uid, v6only};
}

} // namespace

TEST(ControlPeer, WhoseSocketsCanSendFromTheAddress) {
    struct Case {
        const char* what;
        QList<UdpSocket> sockets;
        Sender sender;
    };
    const Case cases[] = {
        {"bound to loopback, ours", {v4("127.0.0.1", 8001, 1000)}, Sender::Owner},
        {"bound to any address, ours", {v4("0.0.0.0", 8001, 1000)}, Sender::Owner},
        {"another user's", {v4("127.0.0.1", 8001, 0)}, Sender::Other},
        {"ours and another user's on any address", {v4("127.0.0.1", 8001, 1000), v4("0.0.0.0", 8001, 33)},
         Sender::Other},
        {"another port only", {v4("127.0.0.1", 8002, 1000)}, Sender::Nobody},
        {"another address only", {v4("127.0.0.2", 8001, 1000)}, Sender::Nobody},
        {"no sockets", {}, Sender::Nobody},
        {"dual-stack socket, ours", {v6("::", 8001, 1000, 0)}, Sender::Owner},
        {"dual-stack socket, another user's", {v4("127.0.0.1", 8001, 1000), v6("::", 8001, 7, 0)}, Sender::Other},
        {"IPv6-only socket of another user beside ours", {v4("127.0.0.1", 8001, 1000), v6("::", 8001, 7, 1)},
         Sender::Owner},
        {"IPv6-only socket of another user alone", {v6("::", 8001, 7, 1)}, Sender::Nobody},
        {"a socket not said to be IPv6-only counts", {v4("127.0.0.1", 8001, 1000), v6("::", 8001, 7, -1)},
         Sender::Other},
        {"mapped loopback, another user's", {v6("::ffff:127.0.0.1", 8001, 7, 0)}, Sender::Other},
        {"mapped any address, another user's", {v6("::ffff:0.0.0.0", 8001, 7, 0)}, Sender::Other},
        {"IPv6 loopback, another user's", {v4("127.0.0.1", 8001, 1000), v6("::1", 8001, 7, 0)}, Sender::Owner},
        {"short address", {{AF_INET, QByteArray(2, '\0'), 8001, 0, 7, -1}}, Sender::Nobody},
    };
    for (const Case& c : cases)
        EXPECT_EQ(senderOf(loopback(8001), 1000, c.sockets), c.sender) << c.what;
}

// The live list: a socket of this process is ours, a port nobody holds is nobody's; another user's IPv6-only
// socket on the port does not count, a dual-stack one does.
TEST(ControlPeer, LiveSocketsOfThisProcessAndAnotherUser) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    const int one = 1;
    ASSERT_EQ(setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one), 0);
    sockaddr_in a = loopback(0);
    socklen_t len = sizeof a;
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
    EXPECT_TRUE(sentByUser(a, geteuid()));
    EXPECT_FALSE(sentByUser(a, geteuid() + 1));
    if (geteuid() == 0) {
        const QString port = QString::number(ntohs(a.sin_port));
        {
            tn::server::test::OtherUsersSockets theirs({QStringLiteral("v6only:") + port});
            ASSERT_EQ(theirs.ports.size(), 1) << theirs.process.readAllStandardError().toStdString();
            EXPECT_EQ(senderOf(a, geteuid()), Sender::Owner);
        }
        {
            tn::server::test::OtherUsersSockets theirs({QStringLiteral("v6:") + port});
            ASSERT_EQ(theirs.ports.size(), 1) << theirs.process.readAllStandardError().toStdString();
            EXPECT_EQ(senderOf(a, geteuid()), Sender::Other);
        }
    }
    ::close(fd);
    EXPECT_EQ(senderOf(a, geteuid()), Sender::Nobody);
}
