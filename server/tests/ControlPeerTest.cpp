// The control link's sender check: the owner of the sending socket, read from the kernel's socket tables.
#include "server/ControlPeer.h"

#include <QString>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

using tn::server::sentByUser;

namespace {

sockaddr_in loopback(quint16 port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
}

const QByteArray kHead = "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout "
                         "inode ref pointer drops\n";

QByteArray row4(const char* local, int uid) {
    return QByteArray("  7: ") + local + " 00000000:0000 07 00000000:00000000 00:00000000 00000000  " +
           QByteArray::number(uid) + "        0 4242 2 0000000000000000 0\n";
}

} // namespace

TEST(ControlPeer, OwnerOfTheSendingSocket) {
    struct Case {
        const char* what;
        QByteArray udp4, udp6;
        bool own;
    };
    const QByteArray v6Head = kHead;
    const Case cases[] = {
        {"bound to loopback, ours", kHead + row4("0100007F:1F41", 1000), v6Head, true},
        {"bound to any address, ours", kHead + row4("00000000:1F41", 1000), v6Head, true},
        {"another user's", kHead + row4("0100007F:1F41", 0), v6Head, false},
        {"ours and another user's on the same port", kHead + row4("0100007F:1F41", 1000) + row4("00000000:1F41", 33),
         v6Head, false},
        {"another port only", kHead + row4("0100007F:1F42", 1000), v6Head, false},
        {"another address only", kHead + row4("0200007F:1F41", 1000), v6Head, false},
        {"no tables", {}, {}, false},
        {"dual-stack socket, ours", kHead, v6Head + row4("00000000000000000000000000000000:1F41", 1000), true},
        {"mapped loopback, another user's", kHead,
         v6Head + row4("0000000000000000FFFF00000100007F:1F41", 7), false},
        {"short rows", kHead + "  1: 0100007F:1F41\n", v6Head, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sentByUser(loopback(0x1F41), 1000, c.udp4, c.udp6), c.own) << c.what;
}

// The live tables: a socket of this process is ours, a port nobody holds is nobody's.
TEST(ControlPeer, LiveSocketsOfThisProcess) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in a = loopback(0);
    socklen_t len = sizeof a;
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
    EXPECT_TRUE(sentByUser(a, geteuid()));
    EXPECT_FALSE(sentByUser(a, geteuid() + 1));
    ::close(fd);
    EXPECT_FALSE(sentByUser(a, geteuid()));
}
