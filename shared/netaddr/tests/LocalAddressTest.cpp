/*
 * Pins both address rules on lists of texts that must pass and texts that must fail, with the odd
 * written forms (blanks, leading zeros, zones, brackets, host names) on the failing side.
 */
#include "shared/netaddr/LocalAddress.h"

#include <gtest/gtest.h>

using tn::netaddr::isLocalAddress;

TEST(LocalAddress, LoopbackAndTwoPrivateRangesOnly) {
    const char* local[] = {"127.0.0.1", "192.168.0.7", "192.168.255.255", "172.16.0.1", "172.31.255.255",
                           "::1", "0:0:0:0:0:0:0:1", "::ffff:192.168.1.2", "::ffff:127.0.0.1"};
    const char* remote[] = {"127.0.0.2", "127.1.2.3", "10.0.0.1", "10.255.255.255", "172.15.0.1", "172.32.0.1",
                            "172.16.1", "192.169.0.1", "8.8.8.8", "localhost", "", " 127.0.0.1", "127.0.0.1 ",
                            "127.000.0.1", "127.0.0.256", "1.2.3.4.5", "-1.0.0.0", "192.168.0.7x", "172.x.0.1",
                            "::ffff:10.1.2.3", "::ffff:8.8.8.8", "::", "::2", "fc00::1", "fe80::1",
                            "fe80::1%eth0", "[::1]", "2001:db8::1"};
    for (const char* a : local)
        EXPECT_TRUE(isLocalAddress(QString::fromLatin1(a))) << a;
    for (const char* a : remote)
        EXPECT_FALSE(isLocalAddress(QString::fromLatin1(a))) << a;
}

// This machine itself: any loopback address, in every written form a socket reports it.
TEST(LocalAddress, ThisMachineIsTheLoopbackOnly) {
    const char* here[] = {"127.0.0.1", "127.0.0.2", "127.255.0.9", "::1", "0:0:0:0:0:0:0:1", "::ffff:127.0.0.1"};
    // The private ranges that isLocalAddress accepts are elsewhere for this rule.
    const char* elsewhere[] = {"192.168.0.7", "172.16.0.1", "10.0.0.1", "128.0.0.1", "::ffff:192.168.1.2",
                               "::", "fe80::1", "fe80::1%lo", "localhost", "", "127.000.0.1", " 127.0.0.1"};
    for (const char* a : here)
        EXPECT_TRUE(tn::netaddr::isThisMachine(QString::fromLatin1(a))) << a;
    for (const char* a : elsewhere)
        EXPECT_FALSE(tn::netaddr::isThisMachine(QString::fromLatin1(a))) << a;
}
