/*
 * Checks that current() describes the host as the NT family with "LINUX" and a distribution name,
 * that setOverride swaps in Windows 9x facts until nullopt restores the host, and which os-release
 * lines parseOsRelease keeps.
 */
#include "platform/osinfo/OsInfo.h"

#include <QProcess>
#include <gtest/gtest.h>

using namespace tn::osinfo;

TEST(OsInfo, HostIsNtFamilyWithKernelVersionAndDistribution) {
    const Facts f = current();
    EXPECT_EQ(f.platformId, WindowsNT);
    EXPECT_EQ(f.systemId, "LINUX");
    EXPECT_FALSE(f.systemName.isEmpty());
    QProcess uname;
    uname.start("uname", {"-r"});
    ASSERT_TRUE(uname.waitForFinished());
    const QString release = QString::fromUtf8(uname.readAllStandardOutput()).trimmed();
    // Only major and minor are compared, as a prefix of the kernel release: "6.1.0-18-amd64" with
    // major 6 and minor 1 passes as "6.1".
    EXPECT_TRUE(release.startsWith(QStringLiteral("%1.%2").arg(f.major).arg(f.minor)))
        << release.toStdString();
}

TEST(OsInfo, OverrideReplacesAndRestores) {
    Facts w98;
    w98.platformId = Windows9x;
    w98.major = 4;
    w98.minor = 10;
    w98.build = 2222;
    setOverride(w98);
    EXPECT_EQ(current().platformId, Windows9x);
    EXPECT_EQ(current().minor, 10);
    EXPECT_TRUE(current().systemId.isEmpty());
    // The override holds for the whole process, so later tests would see the 9x facts without this
    // reset.
    setOverride(std::nullopt);
    EXPECT_EQ(current().platformId, WindowsNT);
}

TEST(OsInfo, ParseOsRelease) {
    const auto f = parseOsRelease("# comment\nNAME=\"Debian GNU/Linux\"\nID=debian\nPRETTY_NAME='It''s'\n"
                                  "QUOTED=\"a \\\"b\\\" \\\\c\"\nnoequals\n=novalue\nEMPTY=\n");
    EXPECT_EQ(f.value("NAME"), "Debian GNU/Linux");
    EXPECT_EQ(f.value("ID"), "debian");
    EXPECT_EQ(f.value("QUOTED"), "a \"b\" \\c");
    EXPECT_TRUE(f.contains("EMPTY"));
    EXPECT_FALSE(f.contains(""));
    // A line without '=' and one with an empty key are dropped, while EMPTY= keeps its key.
    EXPECT_FALSE(f.contains("noequals"));
}
