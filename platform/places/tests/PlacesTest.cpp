#include "platform/places/Places.h"
#include "tests/support/TestHome.h"

#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>

using namespace tn;

TEST(Places, TunaroHomeHoldsConfigAndData) {
    test::TempHome home;
    EXPECT_EQ(places::configDir(), home.path() + "/config");
    EXPECT_EQ(places::dataDir(), home.path() + "/data");
    EXPECT_TRUE(QFileInfo(places::configDir()).isDir());
    EXPECT_TRUE(QFileInfo(places::dataDir()).isDir());
}

TEST(Places, XdgFoldersWithoutTunaroHome) {
    test::TempHome scratch;
    const QByteArray saved = qgetenv("TUNARO_HOME");
    qunsetenv("TUNARO_HOME");
    qputenv("XDG_CONFIG_HOME", (scratch.path() + "/cfg").toUtf8());
    qputenv("XDG_DATA_HOME", (scratch.path() + "/share").toUtf8());
    EXPECT_EQ(places::configDir(), scratch.path() + "/cfg/tunaro");
    EXPECT_EQ(places::dataDir(), scratch.path() + "/share/tunaro");
    // A relative XDG value is ignored for the home default.
    qputenv("XDG_CONFIG_HOME", "relative/path");
    qputenv("HOME", (scratch.path() + "/home").toUtf8());
    EXPECT_EQ(places::configDir(), QDir::homePath() + "/.config/tunaro");
    qputenv("TUNARO_HOME", saved);
}

TEST(Places, ResourcesLieBesideTheProgram) {
    EXPECT_EQ(places::resourceDir(), QDir::cleanPath(places::programDir() + "/../share/tunaro"));
}
