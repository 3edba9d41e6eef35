/*
 * Checks the shared program helpers against the test registry store and an OS fact record that
 * tests can override. The file checks use real processes and locks, and the OS record is matched
 * against a table of version facts. The administrator answer is checked through whether the
 * local-machine hive can be written, and the app-setting rules are checked for default, empty and
 * read-only cases. Each test that turns on the read-only switch or an OS override turns it off
 * again before it ends, so later tests see the real host and a writable store.
 */
#include "shared/programhelpers/ProgramHelpers.h"

#include "platform/osinfo/OsInfo.h"
#include "platform/registry/Registry.h"
#include "shared/registry/RegistryModule.h"
#include "tests/support/TestHome.h"
#include "platform/registry/Testing.h"
#include "platform/wait/Wait.h"

#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

using namespace tn::shared;

namespace {

// A helper program built with the tests; the in-use test runs a copy of it so that the running
// program file lies in the temporary home.
QString probe() {
    return tn::test::binaryDir() + QStringLiteral("/tests/tn_proc_probe");
}

// Builds an OS fact record from platform id, major, minor, build and service-pack text, for
// GetOSInfo and IsAdministrator to read through setOverride.
tn::osinfo::Facts windows(int platform, int major, int minor, int build, const QString& sp = {}) {
    tn::osinfo::Facts f;
    f.platformId = platform;
    f.major = major;
    f.minor = minor;
    f.build = build;
    f.servicePack = sp;
    return f;
}

// Clears the OS override when the scope ends, even when an ASSERT leaves the test early, so later
// tests read this host's own facts.
struct OverrideGuard {
    ~OverrideGuard() { tn::osinfo::setOverride(std::nullopt); }
};

} // namespace

// A dangling symlink counts as missing because its target is absent, and "f/x" is missing because
// it passes through a plain file.
TEST(ProgramHelpers, FileExists) {
    tn::test::TempHome home;
    tn::test::writeFile(home.file("f"), "x");
    QFile::link(home.file("nowhere"), home.file("dangling"));
    const struct {
        QString path;
        bool exists;
    } cases[] = {{home.file("f"), true},
                 {home.path(), true},
                 {QString(), false},
                 {home.file("missing"), false},
                 {home.file("dangling"), false},
                 {home.file("f/x"), false}};
    for (const auto& c : cases)
        EXPECT_EQ(FileExists(c.path), c.exists) << c.path.toStdString();
}

TEST(ProgramHelpers, IsFileInUse) {
    tn::test::TempHome home;
    const QString free = home.file("free");
    tn::test::writeFile(free, "x");
    EXPECT_FALSE(IsFileInUse(free));
    QFile mine(free);
    ASSERT_TRUE(mine.open(QIODevice::ReadWrite)); // the caller's own use does not count
    EXPECT_FALSE(IsFileInUse(free));
    EXPECT_FALSE(IsFileInUse(home.file("missing")));
    EXPECT_FALSE(IsFileInUse(home.path()));

    // The program file of a running program.
    const QString copy = home.file("engine");
    // The copy is checked while nothing runs it, then while it runs, then after kill and
    // waitForFinished have ended the process.
    ASSERT_TRUE(QFile::copy(probe(), copy));
    EXPECT_FALSE(IsFileInUse(copy));
    QProcess running;
    running.start(copy, {home.file("marker")});
    ASSERT_TRUE(running.waitForStarted());
    EXPECT_TRUE(IsFileInUse(copy));
    running.kill();
    running.waitForFinished();
    EXPECT_FALSE(IsFileInUse(copy));

    // A file another process holds open or locked.
    QProcess holder;
    // flock takes the lock and only then prints "locked", so waiting up to ten seconds for output
    // makes the check run while the lock is held. `mine` is still open here, which shows that the
    // caller's own descriptor does not hide another process's lock.
    holder.start("/usr/bin/flock", {free, "-c", "echo locked; exec sleep 60"});
    ASSERT_TRUE(holder.waitForReadyRead(10000));
    EXPECT_TRUE(IsFileInUse(free));
    // Killing the holder ends its sleep and releases its lock on the file.
    holder.kill();
    holder.waitForFinished();
}

TEST(ProgramHelpers, OsRecordFromTheVersionTable) {
    OverrideGuard guard;
    const struct {
        tn::osinfo::Facts facts;
        const char *id, *name, *platform, *version, *sp;
    } cases[] = {
        {windows(2, 5, 1, 2600, QStringLiteral("Service Pack 2") + QChar(0) + "junk"), "WINXP", "Windows XP",
         "WinNT", "5.1.2600", "Service Pack 2"},
        {windows(2, 6, 0, 6000), "WINVISTA", "Windows Vista", "WinNT", "6.0.6000", ""},
        {windows(2, 10, 0, 19045), "???", "???", "WinNT", "10.0.19045", ""},
        {windows(2, 5, 0, 2195), "WIN2000", "Windows 2000", "WinNT", "5.0.2195", ""},
        {windows(2, 5, 2, 3790), "WIN2003", "Windows 2003", "WinNT", "5.2.3790", ""},
        {windows(2, 5, 3, 1), "", "", "WinNT", "5.3.1", ""},
        {windows(2, 4, 0, 1381, "Service Pack 6"), "WINNT", "Windows NT", "WinNT", "4.0.1381",
         "Service Pack 6"},
        {windows(1, 4, 0, 950), "WIN95", "Windows 95", "Win9xME", "4.0.950", ""},
        {windows(1, 4, 10, 2222, " A "), "WIN98", "Windows 98", "Win9xME", "4.10.2222", " A "},
        {windows(1, 4, 10, 1961), "WIN98_BETA", "Windows 98 Beta", "Win9xME", "4.10.1961", ""},
        {windows(1, 4, 90, 3000), "WINME", "Windows Millenium Edition", "Win9xME", "4.90.3000", ""},
        {windows(1, 4, 5, 1), "", "", "Win9xME", "4.5.1", ""},
        {windows(0, 3, 11, 0, "x"), "WIN32", "Windows 32", "Win32", "3.11.0", ""},
        {windows(3, 1, 2, 3, "x"), "", "", "", "1.2.3", ""},
    };
    for (const auto& c : cases) {
        // Each row replaces the previous override; the guard clears the last one.
        tn::osinfo::setOverride(c.facts);
        OSINFO_TYPE info;
        GetOSInfo(info);
        EXPECT_EQ(info.osID, c.id) << c.version;
        EXPECT_EQ(info.osName, c.name) << c.version;
        EXPECT_EQ(info.osPlatform, c.platform) << c.version;
        EXPECT_EQ(info.osVersion, c.version);
        EXPECT_EQ(info.osServicePack, c.sp) << c.version;
    }
}

// With no override the record describes this host: id "LINUX", platform still "WinNT" so callers
// take their NT branches, name and major version from the OS facts.
TEST(ProgramHelpers, OsRecordOfThisHost) {
    OSINFO_TYPE info;
    GetOSInfo(info);
    EXPECT_EQ(info.osID, "LINUX");
    EXPECT_EQ(info.osPlatform, "WinNT");
    EXPECT_EQ(info.osName, tn::osinfo::current().systemName);
    EXPECT_TRUE(info.osVersion.startsWith(QString::number(tn::osinfo::current().major) + "."));
}

// With no override, a writable local-machine hive answers true whatever the default is, and a
// read-only one answers false even when the default is true. Under a 9x record the default comes
// back unchanged.
TEST(ProgramHelpers, IsAdministrator) {
    OverrideGuard guard;
    EXPECT_TRUE(IsAdministrator(false)); // the local-machine hive can be written
    tn::reg::testing::setReadOnly(true);
    EXPECT_FALSE(IsAdministrator(true));
    tn::reg::testing::setReadOnly(false);
    tn::osinfo::setOverride(windows(1, 4, 10, 2222));
    EXPECT_FALSE(IsAdministrator(false));
    EXPECT_TRUE(IsAdministrator(true));
}

// The default goes only into the local-machine hive; the current user's section is not created.
TEST(ProgramHelpers, ReadAppSettingStoresTheDefaultOnce) {
    using namespace tn::shared;
    const QString section = QStringLiteral("Software\\Ovadel\\Tunaro\\IndexingEngine");
    EXPECT_EQ(ReadAppSetting("IndexingEngine\\ServicePort", "7009", true), "7009");
    EXPECT_EQ(GetRegValue(HKEY_LOCAL_MACHINE, section, "ServicePort"), "7009");
    EXPECT_EQ(tn::reg::keyExists(tn::reg::Hive::CurrentUser, section), tn::reg::Status::NotFound);

    ASSERT_TRUE(SetRegValue(HKEY_LOCAL_MACHINE, section, "ServicePort", "8000"));
    // A stored non-empty value wins over the default and stays as it is.
    EXPECT_EQ(ReadAppSetting("IndexingEngine\\ServicePort", "7009", true), "8000");
    EXPECT_EQ(GetRegValue(HKEY_LOCAL_MACHINE, section, "ServicePort"), "8000");

    // A stored empty text gives way to a non-empty default.
    ASSERT_TRUE(SetRegValue(HKEY_LOCAL_MACHINE, section, "ServicePort", ""));
    EXPECT_EQ(ReadAppSetting("IndexingEngine\\ServicePort", "7009", true), "7009");
    EXPECT_EQ(GetRegValue(HKEY_LOCAL_MACHINE, section, "ServicePort"), "7009");
}

// An empty default stores nothing, and the current user's Misc section is not created.
TEST(ProgramHelpers, ReadAppSettingWithoutDefaultCreatesNothingBelowTheProduct) {
    EXPECT_EQ(ReadAppSetting("Misc\\LCID", "", false), "");
    EXPECT_EQ(tn::reg::keyExists(tn::reg::Hive::CurrentUser, "Software\\Ovadel\\Tunaro\\Misc"),
              tn::reg::Status::NotFound);
    // A setting without a section still creates the product key itself.
    EXPECT_EQ(ReadAppSetting("MainPath", "", true), "");
    EXPECT_EQ(tn::reg::keyExists(tn::reg::Hive::LocalMachine, "Software\\Ovadel\\Tunaro"),
              tn::reg::Status::Ok);
    // The product key exists but has no subkeys, so the empty read created no section below it.
    QStringList subKeys;
    tn::reg::subKeys(tn::reg::Hive::LocalMachine, "Software\\Ovadel\\Tunaro", &subKeys);
    EXPECT_TRUE(subKeys.isEmpty());
}

// While the hive is read-only the default is still returned even though it cannot be stored. The
// write reports false, and after writing is allowed again the value is absent.
TEST(ProgramHelpers, ReadAppSettingInAHiveThatCannotBeWritten) {
    tn::reg::testing::setReadOnly(true);
    EXPECT_EQ(ReadAppSetting("Server\\Port", "7007", true), "7007");
    EXPECT_FALSE(WriteAppSetting("Server\\Port", "1", true));
    tn::reg::testing::setReadOnly(false);
    EXPECT_EQ(
        tn::shared::GetRegValue(tn::shared::HKEY_LOCAL_MACHINE, "Software\\Ovadel\\Tunaro\\Server", "Port"),
        "");
}

// The write creates the missing levels WMsg and WMsg\Deep in the current user's hive.
TEST(ProgramHelpers, WriteAppSettingCreatesTheKeyPath) {
    EXPECT_TRUE(WriteAppSetting("WMsg\\Deep\\LibRefreshResults", "1", false));
    EXPECT_EQ(tn::shared::GetRegValue(tn::shared::HKEY_CURRENT_USER, "Software\\Ovadel\\Tunaro\\WMsg\\Deep",
                                      "LibRefreshResults"),
              "1");
    // The stored "1" wins over the default "0".
    EXPECT_EQ(ReadAppSetting("WMsg\\Deep\\LibRefreshResults", "0", false), "1");
}

TEST(ProgramHelpers, ProbingKeepsTheCallersOwnLocks) {
    // Closing any descriptor of a file drops every record lock the process holds on it (SQLite's among them),
    // so the probe must not open the file. Another process then still finds each lock in place.
    tn::test::TempHome home;
    const QString file = home.file("data.tnd");
    tn::test::writeFile(file, "x");
    const int fd = ::open(QFile::encodeName(file).constData(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const struct {
        const char* what;
        int command;
        short type;
    } locks[] = {{"record lock", F_SETLK, F_WRLCK}, {"open-file-description lock", F_OFD_SETLK, F_WRLCK}};
    for (const auto& l : locks) {
        // Zero-filled, so l_start and l_len are 0 and the lock covers the whole file.
        struct flock lock {};
        lock.l_type = l.type;
        lock.l_whence = SEEK_SET;
        ASSERT_EQ(::fcntl(fd, l.command, &lock), 0) << l.what;
        EXPECT_FALSE(IsFileInUse(file)) << l.what; // the caller's own lock does not count
        // A separate Python process asks for a non-blocking exclusive lockf lock, which conflicts
        // with both lock kinds. It prints "taken" only if the lock above is no longer held.
        const QByteArray taken = tn::test::python(
            "import fcntl, sys\n"
            "f = open(sys.argv[1], 'r+b')\n"
            "try:\n    fcntl.lockf(f, fcntl.LOCK_EX | fcntl.LOCK_NB); print('taken')\n"
            "except OSError:\n    print('still held')\n",
            {file});
        EXPECT_EQ(taken, "still held\n") << l.what;
        // Unlocks before the next kind is tried, so each row starts from an unlocked file.
        lock.l_type = F_UNLCK;
        ::fcntl(fd, l.command, &lock);
    }
    ::close(fd);
}
