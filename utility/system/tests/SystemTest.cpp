/*
 * Checks ovkSystem against what system tools report: hostname, id, /proc/meminfo and df. OS
 * records are checked through an osinfo override. Power requests run against a recording
 * PowerControl set for each fixture test, so nothing can end the session or stop the machine. Boot
 * operations are run by RunPendingBootOperations under a chosen boot id. WininitRenameText is
 * checked on fixed texts.
 */
#include "utility/system/System.h"
#include "shared/bootops/BootOperations.h"
#include "utility/system/PowerControl.h"

#include "platform/osinfo/OsInfo.h"
#include "shared/sysfolders/SysFolders.h"
#include "tests/support/TestHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

// Declared in Qt's namespace so gtest finds it by argument lookup and prints QStrings as quoted
// text in failures.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}
QT_END_NAMESPACE

using namespace tn::utility;

namespace {

// Runs a tool, expects it to finish within 30 seconds with exit code 0, and gives its trimmed
// standard output.
QString run(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    EXPECT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitCode(), 0) << program.toStdString();
    return QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
}

// Records what would have ended the session or stopped the machine.
class RecordingPower : public PowerControl {
public:
    // Each call is recorded as "logoff", "reboot" or "poweroff", with " forced" appended when
    // force is set.
    QStringList calls;
    // What every call returns; set false to check that a refusal comes back as false.
    bool answer = true;
    bool logOff(bool force) override { return note(QStringLiteral("logoff"), force); }
    bool reboot(bool force) override { return note(QStringLiteral("reboot"), force); }
    bool powerOff(bool force) override { return note(QStringLiteral("poweroff"), force); }

private:
    bool note(const QString& what, bool force) {
        calls << what + (force ? QStringLiteral(" forced") : QString());
        return answer;
    }
};

struct PowerFixture : ::testing::Test {
    tn::test::TempHome home;
    std::shared_ptr<RecordingPower> power = std::make_shared<RecordingPower>();
    // Set before each test so every boot call in the fixture reaches this recorder.
    void SetUp() override { setPowerControl(power); }
    void TearDown() override {
        // Never the real one, even after the test.
        setPowerControl(std::make_shared<RecordingPower>());
        tn::osinfo::setOverride(std::nullopt);
    }
};

} // namespace

// The user is compared with id -un, the effective user, as sysWorkstation looks it up.
TEST(System, WorkstationNames) {
    const NTINFO_TYPE w = ovkSystem().sysWorkstation();
    EXPECT_EQ(w.ntComputerName, run(QStringLiteral("hostname"), {}));
    EXPECT_EQ(w.ntCurrentUser, run(QStringLiteral("id"), {QStringLiteral("-un")}));
}

TEST(System, MemoryFiguresFromProcMeminfo) {
    const OSMEM_TYPE m = ovkSystem().sysMemInfo();
    QMap<QString, qint64> ref;
    // "MemTotal:" loses its colon through chopped(1). Every value is multiplied by 1024 here, but
    // only kB fields are compared.
    for (const QString& line : run(QStringLiteral("cat"), {QStringLiteral("/proc/meminfo")}).split(u'\n')) {
        const QStringList parts = line.simplified().split(u' ');
        ref.insert(parts.value(0).chopped(1), parts.value(1).toLongLong() * 1024);
    }
    EXPECT_EQ(m.osTotalPhysical, ref.value(QStringLiteral("MemTotal")));
    EXPECT_EQ(m.osTotalPageFile, ref.value(QStringLiteral("SwapTotal")));
    EXPECT_GT(m.osTotalPhysical, 0);
    // Figures that move while the test runs: the same scale, within 256 MB.
    constexpr qint64 slack = 256LL << 20;
    EXPECT_NEAR(double(m.osAvailablePhysical), double(ref.value(QStringLiteral("MemAvailable"))),
                double(slack));
    EXPECT_NEAR(double(m.osAvailablePageFile), double(ref.value(QStringLiteral("SwapFree"))), double(slack));
    EXPECT_LE(m.osAvailablePhysical, m.osTotalPhysical);
    EXPECT_GT(m.osTotalVirtual, qint64(1) << 32); // beyond what 32 bits could say
    EXPECT_GT(m.osAvailableVirtual, 0);
    EXPECT_LT(m.osAvailableVirtual, m.osTotalVirtual);
}

// Each case pairs the drive text given with the path df is asked about; letters map to the root.
TEST(System, DiskFiguresAgreeWithDf) {
    tn::test::TempHome home;
    ovkSystem sys;
    const struct {
        QString given, dfPath;
    } cases[] = {
        {QStringLiteral("/"), QStringLiteral("/")},
        {QStringLiteral("c"), QStringLiteral("/")},
        {QStringLiteral("C:"), QStringLiteral("/")},
        {QStringLiteral("C:\\Windows"), QStringLiteral("/")},
        {home.path(), home.path()},
        {QStringLiteral("/proc/self"), QStringLiteral("/proc/self")},
        {QStringLiteral("/dev/shm"), QStringLiteral("/dev/shm")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given.toStdString());
        const DSKINFO_TYPE d = sys.sysDiskInfo(c.given);
        // -B1 makes df report bytes; its second line holds the figures, under the header.
        const QStringList df = run(QStringLiteral("df"),
                                   {QStringLiteral("-B1"), QStringLiteral("--output=size,avail"), c.dfPath})
                                   .split(u'\n')
                                   .value(1)
                                   .simplified()
                                   .split(u' ');
        ASSERT_EQ(df.size(), 2);
        EXPECT_EQ(d.dskSize, df[0].toLongLong());
        // Others write to the same disk while the test runs.
        EXPECT_NEAR(double(d.dskFreeSpace), double(df[1].toLongLong()), double(1LL << 30));
        EXPECT_EQ(d.dskUsedSpace + d.dskFreeSpace, d.dskSize);
        // These products hold exactly because bytes per sector times sectors per cluster equals
        // the block size.
        EXPECT_EQ(d.dskSectorsPerCluster * d.dskBytesPerSector * d.dskTotalClusters, d.dskSize);
        EXPECT_EQ(d.dskSectorsPerCluster * d.dskBytesPerSector * d.dskFreeClusters, d.dskFreeSpace);
    }
    // A digit, a relative path, a missing place and a two-letter drive all name no file system and
    // must give an all-zero record.
    for (const QString& none : {QString(), QStringLiteral("1"), QStringLiteral("relative/path"),
                                QStringLiteral("/no/such/place"), QStringLiteral("CD:")}) {
        const DSKINFO_TYPE d = sys.sysDiskInfo(none);
        EXPECT_EQ(d.dskSize + d.dskFreeSpace + d.dskUsedSpace + d.dskTotalClusters + d.dskFreeClusters +
                      d.dskBytesPerSector + d.dskSectorsPerCluster,
                  0)
            << none.toStdString();
    }
}

TEST(System, FoldersAndOsRecord) {
    tn::test::TempHome home;
    ovkSystem sys;
    EXPECT_EQ(sys.sysFolder(SF_PRINTERS), QStringLiteral("{Unknown}"));
    // A number GetSpecialFolder does not know falls back to the same "{Unknown}" text.
    EXPECT_EQ(sys.sysFolder(99), QStringLiteral("{Unknown}"));
    EXPECT_EQ(sys.sysFolder(tn::shared::SF_TEMP), tn::shared::GetTempDir());
    EXPECT_EQ(sys.sysOSInfo().osID, QStringLiteral("LINUX"));
    EXPECT_EQ(sys.sysOSInfo().osPlatform, QStringLiteral("WinNT"));

    const struct {
        int platform, major, minor;
        const char* id;
        const char* name;
    } cases[] = {
        {tn::osinfo::WindowsNT, 4, 0, "WINNT", "Windows NT"},
        {tn::osinfo::WindowsNT, 5, 0, "WIN2000", "Windows 2000"},
        {tn::osinfo::WindowsNT, 5, 1, "WINXP", "Windows XP"},
        {tn::osinfo::WindowsNT, 5, 2, "WIN2003", "Windows 2003"},
        {tn::osinfo::WindowsNT, 5, 3, "???", "???"},
        {tn::osinfo::WindowsNT, 6, 0, "WINVISTA", "Windows Vista"},
        {tn::osinfo::WindowsNT, 6, 1, "???", "???"},
        {tn::osinfo::WindowsNT, 10, 0, "", ""},
        {tn::osinfo::Windows9x, 4, 10, "WIN98", "Windows 98"},
    };
    // The override replaces the facts sysOSInfo reads. 10.0 gives empty strings because no branch
    // names it, and the Windows 9x case comes from GetOSInfo alone.
    for (const auto& c : cases) {
        tn::osinfo::Facts f;
        f.platformId = c.platform, f.major = c.major, f.minor = c.minor, f.build = 2222;
        tn::osinfo::setOverride(f);
        const OSINFO_TYPE info = sys.sysOSInfo();
        EXPECT_EQ(info.osID, QString::fromLatin1(c.id)) << c.major << "." << c.minor;
        EXPECT_EQ(info.osName, QString::fromLatin1(c.name)) << c.major << "." << c.minor;
    }
    tn::osinfo::setOverride(std::nullopt);
}

TEST_F(PowerFixture, LocalRequestsReachThePowerControl) {
    const struct {
        qint32 type;
        const char* call; // "" for none
    } cases[] = {
        {STD_LOGOFF, "logoff"},
        {STD_FORCELOGOFF, "logoff forced"},
        {STD_SHUTDOWN, "poweroff"},
        {STD_FORCESHUTDOWN, "poweroff forced"},
        {STD_REBOOT, "reboot"},
        {STD_FORCEREBOOT, "reboot forced"},
        {STD_POWEROFF, "poweroff"},
        {STD_POWEROFF | 4, "poweroff forced"},
        {STD_FORCEIFHUNG, "poweroff forced"},
        {3, ""},
        {7, ""},
        {99, ""},
        {-1, ""},
    };
    ovkSystem sys;
    for (const auto& c : cases) {
        power->calls.clear();
        // An empty call text marks a code that must be refused with no call made; 3, 7, 99 and -1
        // are such codes.
        const bool expected = *c.call != '\0';
        EXPECT_EQ(sys.bootLocalMachine(c.type), expected) << c.type;
        EXPECT_EQ(power->calls, expected ? QStringList{QString::fromLatin1(c.call)} : QStringList())
            << c.type;
    }
    // A refused request is reported as refused.
    power->answer = false;
    power->calls.clear();
    EXPECT_FALSE(sys.bootLocalMachine(STD_REBOOT));
    EXPECT_EQ(power->calls, QStringList{QStringLiteral("reboot")});
}

// The name may differ in case, carry leading slashes or backslashes, or be padded with spaces; any
// other name, or one left empty after cleaning, is refused.
TEST_F(PowerFixture, OnlyThisMachineIsReachedByName) {
    ovkSystem sys;
    const QString host = run(QStringLiteral("hostname"), {});
    const struct {
        QString name;
        bool reboot, force;
        const char* call;
    } cases[] = {
        {host.toUpper(), true, false, "reboot"},
        {QStringLiteral("\\\\") + host, true, true, "reboot forced"},
        {QStringLiteral("//") + host.toLower(), false, true, "poweroff forced"},
        {QStringLiteral("  ") + host.toLower() + QStringLiteral("  "), false, false, "poweroff"},
        {QStringLiteral("other-machine-") + host, true, false, ""},
        {QStringLiteral("\\\\//"), true, false, ""},
        {QString(), false, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        power->calls.clear();
        const bool expected = *c.call != '\0';
        // The timeout of 30 and the message do not change the outcome.
        EXPECT_EQ(sys.bootRemoteMachine(c.name, c.reboot, c.force, 30, QStringLiteral("bye")), expected);
        EXPECT_EQ(power->calls, expected ? QStringList{QString::fromLatin1(c.call)} : QStringList());
        EXPECT_FALSE(sys.bootAbortRemoteShutdown(c.name));
    }
}

TEST(System, BootOperationsWaitForALaterBoot) {
    tn::test::TempHome home;
    ovkSystem sys;
    const QString a = home.file(QStringLiteral("a.txt")), b = home.file(QStringLiteral("b.txt")),
                  c = home.file(QStringLiteral("c.txt")), dir = home.file(QStringLiteral("emptydir"));
    tn::test::writeFile(a, "A");
    tn::test::writeFile(b, "B");
    tn::test::writeFile(c, "C");
    QDir().mkpath(dir);

    // Failed requests must record nothing, which the run under another boot id confirms by
    // returning 0.
    EXPECT_FALSE(sys.fileDeleteOnBoot(home.file(QStringLiteral("missing"))));
    EXPECT_FALSE(sys.fileDeleteOnBoot(QString()));
    EXPECT_FALSE(sys.fileReplaceOnBoot(a, home.file(QStringLiteral("missing"))));
    EXPECT_FALSE(sys.fileReplaceOnBoot(home.file(QStringLiteral("missing")), b));
    EXPECT_EQ(tn::shared::RunPendingBootOperations(QStringLiteral("another-boot")), 0); // nothing was recorded

    // Deleted, then replaced: the order asked is the order carried out.
    ASSERT_TRUE(sys.fileDeleteOnBoot(a));
    ASSERT_TRUE(sys.fileReplaceOnBoot(a, b));
    ASSERT_TRUE(sys.fileDeleteOnBoot(dir));
    // A path written with "/./" replaced by the same file: after the run, c.txt still holds "C".
    ASSERT_TRUE(sys.fileReplaceOnBoot(home.path() + QStringLiteral("/./c.txt"), c)); // replaced by itself

    // With no argument the current boot id is used, and operations recorded in a boot never run in
    // it.
    EXPECT_EQ(tn::shared::RunPendingBootOperations(), 0); // this boot: nothing happens yet
    EXPECT_EQ(tn::test::readFile(a), QByteArray("A"));
    EXPECT_TRUE(QFile::exists(b));

    // Four operations run in order: a is deleted, then replaced by b, which moves it so b is gone.
    EXPECT_EQ(tn::shared::RunPendingBootOperations(QStringLiteral("later-boot")), 4);
    EXPECT_EQ(tn::test::readFile(a), QByteArray("B"));
    EXPECT_FALSE(QFile::exists(b));
    EXPECT_FALSE(QFileInfo::exists(dir));
    EXPECT_EQ(tn::test::readFile(c), QByteArray("C"));
    EXPECT_EQ(tn::shared::RunPendingBootOperations(QStringLiteral("later-boot")), 0); // done once only

    // The current boot's id is the kernel's.
    EXPECT_EQ(tn::shared::currentBootId(),
              run(QStringLiteral("cat"), {QStringLiteral("/proc/sys/kernel/random/boot_id")}));
}

// Each case gives the old text (nullopt for no file) and the expected whole new text for target t.
TEST(System, WininitText) {
    const QString t = QStringLiteral("C:\\APP\\OLD.DLL"), r = QStringLiteral("C:\\APP\\NEW.DLL");
    const struct {
        const char* name;
        std::optional<QString> existing;
        QString replacement;
        QString expected;
    } cases[] = {
        {"no file, delete", std::nullopt, QString(), QStringLiteral("[rename]\r\nNUL=C:\\APP\\OLD.DLL\r\n")},
        {"no file, replace", std::nullopt, r,
         QStringLiteral("[rename]\r\nNUL=C:\\APP\\OLD.DLL\r\nC:\\APP\\OLD.DLL=C:\\APP\\NEW.DLL\r\n")},
        {"section present", QStringLiteral("[Rename]\r\nNUL=C:\\X\r\n"), r,
         QStringLiteral(
             "[Rename]\r\nNUL=C:\\X\r\nNUL=C:\\APP\\OLD.DLL\r\nC:\\APP\\OLD.DLL=C:\\APP\\NEW.DLL\r\n")},
        {"other section", QStringLiteral("[misc]\r\nA=1"), QString(),
         QStringLiteral("[misc]\r\nA=1\r\n[rename]\r\nNUL=C:\\APP\\OLD.DLL\r\n")},
        {"three line ends keep two", QStringLiteral("[rename]\r\n\r\n\r\n"), QString(),
         QStringLiteral("[rename]\r\n\r\nNUL=C:\\APP\\OLD.DLL\r\n")},
        {"empty file", QString(), QString(), QStringLiteral("\r\n[rename]\r\nNUL=C:\\APP\\OLD.DLL\r\n")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WininitRenameText(c.existing, t, c.replacement), c.expected) << c.name;
}
