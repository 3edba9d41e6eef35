// The mount table: its mount points from mountinfo text as the kernel writes it, and this process's own.
#include "platform/files/MountTable.h"

#include <gtest/gtest.h>

using tn::files::mountPointsIn;

TEST(MountTable, MountPointsOfMountinfoTextWithTheirEscapesUndone) {
    // Optional fields of any number before "-", blanks, tabs, newlines and backslashes written in octal, a
    // line without its end, and lines too short to name a mount point.
    const QByteArray text =
        "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
        "31 22 8:1 /srv/music /home/ann/My\\040Music/disk\\0402 rw,relatime shared:1 master:3 - ext4 /dev/sda1 rw\n"
        "32 22 0:40 / /mnt/tab\\011and\\012line rw - tmpfs tmpfs rw\n"
        "33 22 0:41 / /mnt/back\\134slash\\134 rw - tmpfs tmpfs rw\n"
        "34 22 0:42 / /mnt/not\\08escape\\04 rw - tmpfs tmpfs rw\n"
        "35 22 0:43\n"
        "\n"
        "36 22 0:44 / /mnt/last rw - tmpfs tmpfs rw";
    const QList<QByteArray> expected{"/",
                                     "/home/ann/My Music/disk 2",
                                     "/mnt/tab\tand\nline",
                                     "/mnt/back\\slash\\",
                                     "/mnt/not\\08escape\\04",
                                     "/mnt/last"};
    EXPECT_EQ(mountPointsIn(text), expected);
    EXPECT_TRUE(mountPointsIn("").isEmpty());
    EXPECT_TRUE(mountPointsIn("1 2 3 4").isEmpty());
}

TEST(MountTable, ThisProcessSeesItsRootAndProc) {
    const auto points = tn::files::currentMountPoints();
    ASSERT_TRUE(points.has_value());
    EXPECT_TRUE(points->contains("/"));
    EXPECT_TRUE(points->contains("/proc"));
}
