#include "platform/places/Places.h"
#include "tests/support/TestHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <gtest/gtest.h>

using namespace tn;

namespace {
// Folders at and below this path behave as on a file system that keeps no modes (FAT, some network shares):
// a new folder is 0755 whatever was asked, and chmod says yes and changes nothing.
QByteArray modelessRoot;

bool modeless(const char* path) {
    const QByteArray p(path);
    return !modelessRoot.isEmpty() && (p == modelessRoot || p.startsWith(QByteArray(modelessRoot + '/')));
}
} // namespace

// What the programs call, in front of the C library's.
extern "C" int chmod(const char* path, mode_t mode) {
    static const auto real = reinterpret_cast<int (*)(const char*, mode_t)>(::dlsym(RTLD_NEXT, "chmod"));
    return modeless(path) ? 0 : real(path, mode);
}
extern "C" int mkdir(const char* path, mode_t mode) {
    static const auto real = reinterpret_cast<int (*)(const char*, mode_t)>(::dlsym(RTLD_NEXT, "mkdir"));
    if (!modeless(path))
        return real(path, mode);
    const int made = real(path, 0755);
    if (made == 0) {
        static const auto realChmod = reinterpret_cast<int (*)(const char*, mode_t)>(::dlsym(RTLD_NEXT, "chmod"));
        realChmod(path, 0755);
    }
    return made;
}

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

TEST(Places, TemporaryFolderIsPrivateToTheUser) {
    test::TempHome home;
    auto mode = [](const QString& path) {
        struct stat st;
        return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
    };
    EXPECT_EQ(places::tempDir(), home.path() + "/tmp");
    EXPECT_EQ(mode(places::tempDir()), 0700);
    // Opened up by someone: narrowed again.
    ::chmod(QFile::encodeName(home.path() + "/tmp").constData(), 0777);
    EXPECT_EQ(mode(places::tempDir()), 0700);

    // Without TUNARO_HOME: below the system's temporary folder; a link planted at the usual name is not used.
    const QByteArray saved = qgetenv("TUNARO_HOME"), savedTmp = qgetenv("TMPDIR");
    qunsetenv("TUNARO_HOME");
    qputenv("TMPDIR", home.path().toUtf8());
    const QString usual = home.path() + "/tunaro-" + QString::number(::geteuid());
    ASSERT_TRUE(QDir().mkpath(home.path() + "/elsewhere"));
    ASSERT_TRUE(QFile::link(home.path() + "/elsewhere", usual));
    const QString chosen = places::tempDir();
    EXPECT_NE(chosen, usual);
    EXPECT_TRUE(chosen.startsWith(usual + "-")) << chosen.toStdString();
    EXPECT_EQ(mode(chosen), 0700);
    QFile::remove(usual);
    EXPECT_EQ(places::tempDir(), usual);
    EXPECT_EQ(mode(usual), 0700);
    qputenv("TUNARO_HOME", saved);
    if (savedTmp.isEmpty())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", savedTmp);
}

TEST(Places, SettingsAndDataFoldersAreTheUsersOwn) {
    test::TempHome home;
    auto mode = [](const QString& path) {
        struct stat st;
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
    };
    const QByteArray saved = qgetenv("TUNARO_HOME"), savedConfig = qgetenv("XDG_CONFIG_HOME"),
                     savedData = qgetenv("XDG_DATA_HOME");
    qunsetenv("TUNARO_HOME");
    const mode_t umaskBefore = ::umask(022);
    struct Case {
        const char* name;
        QString (*folder)();
        QString path;
    };
    qputenv("XDG_CONFIG_HOME", (home.path() + "/cfg").toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + "/share").toUtf8());
    const Case cases[] = {{"settings", places::configDir, home.path() + "/cfg/tunaro"},
                          {"data", places::dataDir, home.path() + "/share/tunaro"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Made: the user's alone; the folders above it as the umask says.
        EXPECT_EQ(c.folder(), c.path);
        EXPECT_EQ(mode(c.path), 0700);
        EXPECT_EQ(mode(QFileInfo(c.path).path()), 0755);
        // Found open (an earlier version made it so, or someone opened it): narrowed again.
        for (const int open : {0755, 0777, 0711, 0750}) {
            ASSERT_EQ(::chmod(QFile::encodeName(c.path).constData(), mode_t(open)), 0);
            EXPECT_EQ(c.folder(), c.path);
            EXPECT_EQ(mode(c.path), 0700) << std::oct << open;
        }
    }
    // A link to a folder of the user's (the data kept on another disk) stays a link, its target narrowed.
    ASSERT_TRUE(QDir().mkpath(home.path() + "/disk/tunaro"));
    ::chmod(QFile::encodeName(home.path() + "/disk/tunaro").constData(), 0755);
    ASSERT_TRUE(QDir().mkpath(home.path() + "/linked"));
    ASSERT_TRUE(QFile::link(home.path() + "/disk/tunaro", home.path() + "/linked/tunaro"));
    qputenv("XDG_DATA_HOME", (home.path() + "/linked").toUtf8());
    EXPECT_EQ(places::dataDir(), home.path() + "/linked/tunaro");
    EXPECT_TRUE(QFileInfo(home.path() + "/linked/tunaro").isSymLink());
    EXPECT_EQ(mode(home.path() + "/disk/tunaro"), 0700);

    ::umask(umaskBefore);
    qputenv("XDG_CONFIG_HOME", savedConfig);
    qputenv("XDG_DATA_HOME", savedData);
    qputenv("TUNARO_HOME", saved);
}

namespace {
// Gives a folder to another user, open to everyone, as someone else might have left it. Only root can.
bool giveAway(const QString& path) {
    return ::geteuid() == 0 && ::chown(QFile::encodeName(path).constData(), 65534, 65534) == 0 &&
           ::chmod(QFile::encodeName(path).constData(), 0777) == 0;
}
} // namespace

// One rule for the settings folder, the data folder and TUNARO_HOME: one that is not this user's own, or not a
// folder, ends the program with a message before anything is written in it.
TEST(Places, FoldersOfAnotherUserAreRefused) {
    test::TempHome home;
    const QString root = home.path();
    struct Case {
        const char* name;
        QString (*folder)();
        std::function<void()> setUp;
        const char* says;
    } cases[] = {
        {"another user's data folder", places::dataDir, [&] { QDir().mkpath(root + "/data"); giveAway(root + "/data") || QFile::link("/", root + "/data"); },
         "the data folder"},
        {"another user's settings folder", places::configDir,
         [&] { QDir().mkpath(root + "/config"); giveAway(root + "/config") || QFile::link("/", root + "/config"); },
         "the settings folder"},
        {"a settings folder that is a file", places::configDir, [&] { test::writeFile(root + "/config", "x"); },
         "it is not a folder"},
        {"another user's TUNARO_HOME", places::dataDir,
         [&] {
             QDir().mkpath(root + "/home");
             if (!giveAway(root + "/home")) {
                 QDir().rmdir(root + "/home");
                 QFile::link("/", root + "/home");
             }
             qputenv("TUNARO_HOME", (root + "/home").toUtf8());
         },
         "the TUNARO_HOME folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(root + "/data").removeRecursively();
        QFile::remove(root + "/data");
        QFile::remove(root + "/config");
        QDir(root + "/config").removeRecursively();
        c.setUp();
        EXPECT_EXIT(c.folder(), ::testing::ExitedWithCode(1), c.says);
        qputenv("TUNARO_HOME", root.toUtf8());
    }
    // Left as they were: not narrowed, not given back.
    if (::geteuid() == 0) {
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(root + "/home").constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0777u);
        EXPECT_EQ(st.st_uid, 65534u);
        EXPECT_EQ(QDir(root + "/home").entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    }
}

// The same rule for the temporary folder, and for a file system that keeps no modes: chmod says yes there, but
// the folder stays open, so it is refused; one the program made for it is removed again.
TEST(Places, FoldersThatDoNotBecomeTheUsersAloneAreRefused) {
    test::TempHome home;
    const QString root = home.path();
    const QByteArray savedConfig = qgetenv("XDG_CONFIG_HOME");
    const auto madeOpen = [](const QString& path) {
        QDir().mkpath(path);
        ::chmod(QFile::encodeName(path).constData(), 0755);
        modelessRoot = QFile::encodeName(path);
    };
    struct Case {
        const char* name;
        QString (*folder)();
        std::function<void()> setUp;
        const char* says;
        QString leftEmpty; // a folder in which nothing may stay
    } cases[] = {
        {"an open data folder", places::dataDir, [&] { madeOpen(root + "/data"); },
         "the data folder .* keeps mode 0755", root + "/data"},
        {"an open temporary folder", places::tempDir, [&] { madeOpen(root + "/tmp"); },
         "the temporary folder .* keeps mode 0755", root + "/tmp"},
        {"another user's temporary folder", places::tempDir,
         [&] {
             QDir().mkpath(root + "/tmp");
             if (!giveAway(root + "/tmp")) {
                 QDir().rmdir(root + "/tmp");
                 QFile::link(root + "/data", root + "/tmp");
             }
         },
         "the temporary folder", {}},
        {"a settings folder still to be made", places::configDir,
         [&] {
             madeOpen(root + "/usb");
             qunsetenv("TUNARO_HOME");
             qputenv("XDG_CONFIG_HOME", QFile::encodeName(root + "/usb/config"));
         },
         "the settings folder .*/usb/config/tunaro is refused", root + "/usb"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* name : {"/data", "/tmp", "/usb"}) {
            QFile::remove(root + name);
            QDir(root + name).removeRecursively();
        }
        c.setUp();
        EXPECT_EXIT(c.folder(), ::testing::ExitedWithCode(1), c.says);
        modelessRoot.clear();
        qputenv("TUNARO_HOME", root.toUtf8());
        qputenv("XDG_CONFIG_HOME", savedConfig);
        if (!c.leftEmpty.isEmpty()) {
            EXPECT_EQ(QDir(c.leftEmpty).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                      QStringList());
        }
    }
}

// The one folder rule's links: the data folder may be a link (the data kept on another disk), but only one no
// other user could have put or moved there; and a folder a program runs from, writes to or deletes in may be
// root's or ours, never writable by anyone else.
TEST(Places, ALinkIsFollowedOnlyWhereNoOtherUserCouldHavePutIt) {
    test::TempHome home;
    const QString root = home.path();
    const QByteArray saved = qgetenv("TUNARO_HOME"), savedData = qgetenv("XDG_DATA_HOME");
    qunsetenv("TUNARO_HOME");
    const auto mode = [](const QString& path, mode_t m) { ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), m), 0); };
    ASSERT_TRUE(QDir().mkpath(root + "/disk/tunaro"));
    ASSERT_TRUE(QDir().mkpath(root + "/open"));
    ASSERT_TRUE(QFile::link(root + "/disk/tunaro", root + "/open/tunaro"));
    qputenv("XDG_DATA_HOME", (root + "/open").toUtf8());
    mode(root + "/open", 0777);
    EXPECT_EXIT(places::dataDir(), ::testing::ExitedWithCode(1),
                "the data folder .*/open/tunaro is refused: it is a symbolic link in a folder other users can write "
                "\\(mode 0777\\)");
    // Sticky, as the system's temporary folder is: no one else may move or replace our link there.
    mode(root + "/open", 01777);
    EXPECT_EQ(places::dataDir(), root + "/open/tunaro");

    struct Case {
        const char* what;
        QString path;
        mode_t mode;
        const char* says; // "" when it may be used
    } cases[] = {
        {"ours, 0755", root + "/disk", 0755, ""},
        {"ours, writable by the group", root + "/disk", 0775, "other users can write it (mode 0775)"},
        {"ours, writable by all", root + "/disk", 0777, "other users can write it (mode 0777)"},
        {"root's, 0755", "/usr", 0, ""},
        {"a link in a sticky folder", root + "/open/tunaro", 0, ""},
        {"a file", root + "/file", 0, "it is not a folder"},
    };
    test::writeFile(root + "/file", "x");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.mode)
            mode(c.path, c.mode);
        EXPECT_EQ(places::folderRefusal(c.path), QString::fromLatin1(c.says));
    }
    EXPECT_EQ(places::folderRefusal(root + "/open/tunaro", false), "it is a symbolic link");
    qputenv("XDG_DATA_HOME", savedData);
    qputenv("TUNARO_HOME", saved);
}

// A folder another program keeps (the session's runtime folder) is taken as private only when it already is:
// this user's, no access for others, not a link; it is never changed.
TEST(Places, AFolderFoundIsPrivateOnlyWhenItIsTheUsersAlone) {
    test::TempHome home;
    const QString dir = home.path() + "/run";
    ASSERT_TRUE(QDir().mkpath(dir));
    ASSERT_TRUE(QFile::link(dir, home.path() + "/linked"));
    const std::pair<mode_t, bool> modes[] = {{0700, true}, {0750, false}, {0701, false}, {0777, false}};
    for (const auto& [m, alone] : modes) {
        ASSERT_EQ(::chmod(QFile::encodeName(dir).constData(), m), 0);
        EXPECT_EQ(places::isOwnPrivateFolder(dir), alone) << std::oct << m;
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(dir).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, m); // left as it was
    }
    ASSERT_EQ(::chmod(QFile::encodeName(dir).constData(), 0700), 0);
    EXPECT_FALSE(places::isOwnPrivateFolder(home.path() + "/linked"));
    EXPECT_FALSE(places::isOwnPrivateFolder(home.path() + "/missing"));
    EXPECT_FALSE(places::isOwnPrivateFolder(QString()));
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(QFile::encodeName(dir).constData(), 65534, 65534), 0);
        EXPECT_FALSE(places::isOwnPrivateFolder(dir));
    }
}
