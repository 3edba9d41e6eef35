/*
 * Checks the system-folder lookups against a throwaway home, the user-dirs parser on awkward
 * lines, the NT-family test with and without an OS override, the service helpers through the "own"
 * backend, and TrimNull. The folder expectations assume the HOME, XDG_CONFIG_HOME and TMPDIR
 * values that FakeHome sets while it lives. In the service test each step builds on the install
 * and the start before it, so the order of calls matters.
 */
#include "shared/sysfolders/SysFolders.h"
#include "shared/sysfolders/UserDirs.h"

#include "platform/osinfo/OsInfo.h"
#include "platform/services/Services.h"
#include "tests/support/TestHome.h"
#include "platform/wait/Wait.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <gtest/gtest.h>

using namespace tn::shared;

namespace {

QString probe() {
    return tn::test::binaryDir() + QStringLiteral("/tests/tn_proc_probe");
}

// A home folder with its own user-dirs.dirs; HOME, XDG_CONFIG_HOME and TMPDIR point into it while it lives.
class FakeHome {
public:
    FakeHome() {
        for (const char* v : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "TMPDIR"})
            saved_.append({v, qgetenv(v)});
        // Canonical, so the expected paths match lookups that resolve symbolic links, such as the
        // short form of the temporary folder.
        root_ = QDir(dir_.path()).canonicalPath();
        qputenv("HOME", root_.toUtf8());
        qputenv("XDG_CONFIG_HOME", (root_ + "/cfg").toUtf8());
        // With the data and cache variables unset, SF_APPDATA and SF_INTERNETCACHE fall back to
        // ".local/share" and ".cache" under the fake home, as the cases expect.
        qunsetenv("XDG_DATA_HOME");
        qunsetenv("XDG_CACHE_HOME");
        QDir().mkpath(root_ + "/real-tmp");
        // TMPDIR points at a link to real-tmp, so SF_TEMP gives the link path while its short form
        // gives real-tmp.
        QFile::link(root_ + "/real-tmp", root_ + "/tmp-link");
        qputenv("TMPDIR", (root_ + "/tmp-link").toUtf8());
        // Desktop and documents get non-default names and public share an absolute path outside
        // home. Templates get "$HOME/", which cleans to the home folder and so switches templates
        // off.
        tn::test::writeFile(root_ + "/cfg/user-dirs.dirs", "# written by xdg-user-dirs-update\n"
                                                           "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
                                                           "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n"
                                                           "XDG_PUBLICSHARE_DIR=\"/srv/öffentlich\"\n"
                                                           "XDG_TEMPLATES_DIR=\"$HOME/\"\n");
    }
    ~FakeHome() {
        for (const auto& [name, value] : saved_)
            qputenv(name, value);
    }
    QString root() const { return root_; }

private:
    // Declared before root_, so the folder exists when the constructor body reads its path. It is
    // removed only after the destructor body has restored the environment.
    QTemporaryDir dir_;
    QString root_;
    QList<std::pair<const char*, QByteArray>> saved_;
};

// Facts that IsWinNT treats as outside the NT family, used to drive the non-NT branches.
tn::osinfo::Facts windows98() {
    tn::osinfo::Facts f;
    f.platformId = tn::osinfo::Windows9x;
    f.major = 4;
    f.minor = 10;
    return f;
}

} // namespace

TEST(SysFolders, SpecialFolders) {
    FakeHome h;
    const QString r = h.root();
    const struct {
        qint32 folder;
        bool allUsers, shortName;
        QString expected;
    } cases[] = {
        {SF_DESKTOP, false, false, r + "/Schreibtisch"},
        {SF_DESKTOP, true, false, "{Unknown}"},
        {SF_MYDOCUMENTS, false, false, r + "/Dokumente"},
        {SF_MYDOCUMENTS, true, false, QStringLiteral("/srv/öffentlich")}, // the shared documents folder
        {SF_PICTURES, false, false, r + "/Pictures"},                     // not in the file: the default name
        {SF_TEMPLATES, false, false, "{Unknown}"},                        // switched off in the file
        {SF_TEMP, false, false, r + "/tmp-link/"},
        {SF_TEMP, true, true, r + "/real-tmp/"},
        {SF_STARTUP, false, false, r + "/cfg/autostart"},
        {SF_STARTUP, true, false, "/etc/xdg/autostart"},
        {SF_APPDATA, false, false, r + "/.local/share"},
        {SF_INTERNETCACHE, false, false, r + "/.cache"},
        {SF_PROFILE, false, true, r},
        {SF_SYSTEM, false, false, "/usr/bin"},
        {SF_WINDOWS, false, false, "/usr"},
        {SF_FAVORITES, false, false, "{Unknown}"},
        {SF_NETHOOD, true, false, "{Unknown}"},
        {25, false, false, "{Unknown}"},
        {-1, false, false, "{Unknown}"},
        {SF_MYDOCUMENTS, false, true, "{Unknown}"}, // no such folder on disk: no short form
    };
    // "{Unknown}" as the default marks each case where no folder was found; the streamed text
    // names the failing case.
    for (const auto& c : cases)
        EXPECT_EQ(GetSpecialFolder(c.folder, c.allUsers, c.shortName, "{Unknown}").toStdString(),
                  c.expected.toStdString())
            << c.folder << " all=" << c.allUsers << " short=" << c.shortName;
    // MYDOCUMENTS in short form gave the default while Dokumente was missing; once the folder
    // exists, its canonical path comes back.
    QDir().mkpath(r + "/Dokumente");
    EXPECT_EQ(GetSpecialFolder(SF_MYDOCUMENTS, false, true, "{Unknown}"), r + "/Dokumente");
    EXPECT_EQ(GetTempDir(), r + "/tmp-link/");
}

TEST(SysFolders, UserDirsFile) {
    // Only three of the seven lines are kept: X is relative, Y has "$HOME" not followed by "/",
    // XDG_DIR has no key, and Z is unquoted.
    const auto d = parseUserDirs("XDG_DESKTOP_DIR=\"$HOME/Desk top\"\n"
                                 "XDG_MUSIC_DIR=\"/data/mu\\\"sic\"\n"
                                 "XDG_VIDEOS_DIR=\"$HOME\"\n"
                                 "XDG_X_DIR=\"relative\"\n"
                                 "XDG_Y_DIR=\"$HOMEBOY/x\"\n"
                                 "XDG_DIR=\"/short\"\n"
                                 "XDG_Z_DIR=/unquoted\n",
                                 "/home/u");
    EXPECT_EQ(d.value("DESKTOP"), "/home/u/Desk top");
    EXPECT_EQ(d.value("MUSIC"), "/data/mu\"sic");
    EXPECT_TRUE(d.contains("VIDEOS"));
    EXPECT_EQ(d.value("VIDEOS"), ""); // switched off
    EXPECT_EQ(d.size(), 3);
}

TEST(SysFolders, NtFamilyAndOverride) {
    EXPECT_TRUE(IsWinNT());
    // setOverride replaces the OS facts that IsWinNT sees until it is cleared with nullopt.
    tn::osinfo::setOverride(windows98());
    EXPECT_FALSE(IsWinNT());
    tn::osinfo::setOverride(std::nullopt);
    EXPECT_TRUE(IsWinNT());
}

TEST(SysFolders, ServiceStatusAndStart) {
    // Selects the "own" service backend; the assertion below stops the test if another backend is
    // in use.
    qputenv("TUNARO_SERVICE_BACKEND", "own");
    tn::test::TempHome home;
    auto& services = tn::services::defaultBackend();
    ASSERT_EQ(services.kind(), "own");
    const QString name = QStringLiteral("Tunaro Indexing Engine");
    const QString marker = home.file("marker");
    // Both flags start as True so the first call shows that ServiceStatus clears them.
    bool installed = true, running = true;

    ServiceStatus(name, installed, running);
    EXPECT_FALSE(installed);
    EXPECT_FALSE(running);
    EXPECT_FALSE(StartServiceAndWait(name)); // not installed

    ASSERT_TRUE(services.install({name, probe(), {marker}}));
    ServiceStatus(name, installed, running);
    EXPECT_TRUE(installed);
    EXPECT_FALSE(running);

    // Off the NT family, StartServiceAndWait gives False and ServiceStatus reports nothing
    // installed, even though the service is installed.
    tn::osinfo::setOverride(windows98());
    EXPECT_FALSE(StartServiceAndWait(name));
    ServiceStatus(name, installed, running);
    EXPECT_FALSE(installed);
    EXPECT_FALSE(running);
    tn::osinfo::setOverride(std::nullopt);
    EXPECT_FALSE(services.query(name).running); // the 9x branch started nothing

    EXPECT_TRUE(StartServiceAndWait(name));
    ServiceStatus("TUNARO INDEXING engine", installed, running);
    EXPECT_TRUE(installed);
    EXPECT_TRUE(running);
    // Running already: False, and no second copy starts.
    EXPECT_FALSE(StartServiceAndWait(name));
    EXPECT_TRUE(services.stop(name));
    // The marker counts launches of the probe, and there is one across three start attempts.
    EXPECT_EQ(tn::test::readFile(marker).count("started"), 1);
}

TEST(SysFolders, StartOfAServiceThatNeverComesUp) {
    qputenv("TUNARO_SERVICE_BACKEND", "own");
    tn::test::TempHome home;
    // The program path does not exist, so the service is never seen running and the call returns
    // False once its wait ends.
    ASSERT_TRUE(tn::services::defaultBackend().install({"Tunaro Broken", home.file("no-such-program"), {}}));
    EXPECT_FALSE(StartServiceAndWait("Tunaro Broken"));
}

TEST(SysFolders, TrimNull) {
    const struct {
        QString in, out;
    } cases[] = {{"abc", ""},
                 {"", ""},
                 {QString::fromUtf16(u"ab\0cd", 5), "ab"},
                 {QString::fromUtf16(u"\0ab", 3), ""},
                 {QString::fromUtf16(u"abc\0\0", 5), "abc"}};
    // Unlike CutAtNul, TrimNull gives "" for a text with no NUL, as the "abc" case shows.
    for (const auto& c : cases)
        EXPECT_EQ(TrimNull(c.in), c.out);
}
