// Output under a temporary name: the target changes only on commit, and nothing is left behind otherwise.
#include "audio/outfile/TempOutput.h"
#include "tests/support/TestHome.h"

#include <QDir>
#include <gtest/gtest.h>

using namespace tn;
using namespace tn::audio;

TEST(TempOutput, TargetChangesOnlyOnCommit) {
    test::TempHome home;
    const QString target = home.file(QStringLiteral("song.mp3"));
    test::writeFile(target, "old");
    // Runs once without a commit and once with one. Each run has its own scope, so the destructor
    // decides what is left.
    for (bool commit : {false, true}) {
        SCOPED_TRACE(commit);
        {
            TempOutput out(target);
            ASSERT_FALSE(out.path().isEmpty());
            EXPECT_EQ(QFileInfo(out.path()).absolutePath(), QFileInfo(target).absolutePath());
            test::writeFile(out.path(), "new");
            // Before the commit the target keeps its old bytes, even though the temporary file
            // already holds the new ones.
            EXPECT_EQ(test::readFile(target), QByteArray("old"));
            if (commit)
                EXPECT_TRUE(out.commit());
        }
        EXPECT_EQ(test::readFile(target), QByteArray(commit ? "new" : "old"));
        // Either way only the target remains: the hidden temporary file was removed or renamed.
        EXPECT_EQ(QDir(home.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
    }
}

TEST(TempOutput, MissingFolderGivesNoFile) {
    test::TempHome home;
    // No temporary file can be made in a missing folder, so the path is empty and commit returns
    // false.
    TempOutput out(home.file(QStringLiteral("no/such/folder/x.wav")));
    EXPECT_TRUE(out.path().isEmpty());
    EXPECT_FALSE(out.commit());
    // An empty target makes no temporary file at all.
    TempOutput none{QString()};
    EXPECT_TRUE(none.path().isEmpty());
}
