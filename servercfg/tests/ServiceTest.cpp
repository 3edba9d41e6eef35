// The service and start-up step of a save, against our own service backend and the real tnserver, which
// installs and removes the service itself.
#include "platform/registry/Testing.h"
#include "platform/services/Services.h"
#include "platform/services/StartupEntries.h"
#include "server/Settings.h"
#include "servercfg/ServiceSetup.h"
#include "servercfg/tests/Fixture.h"
#include "shared/registry/RegistryModule.h"
#include "tests/support/TestHome.h"

#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <gtest/gtest.h>

#include <sys/socket.h>

using namespace tn::servercfg;
using namespace tn::servercfg::test;
using tn::server::SaveServerSetting;

namespace {

// One name serves as the service name, the start-up entry name and the Run value name.
const QString kName = QStringLiteral("Tunaro Server");

bool installed() {
    return tn::services::ownBackend()->query(kName).installed;
}

// A start-up entry has a registry half and an autostart half; each check expects them to agree and
// reports the registry half.
bool entry() {
    const tn::services::StartupState s = tn::services::startupEntry(kName);
    EXPECT_EQ(s.registry, s.autostart); // the two halves go together
    return s.registry;
}

// Rows and tests that expect an entry compare this with the quoted server path, plus " /devmode"
// in development mode.
QString runValue() {
    return tn::shared::GetRegValue(tn::shared::HKEY_LOCAL_MACHINE,
                                   QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Run"),
                                   kName);
}

// The command line the session runs for the entry, as a shell splits its autostart file's Exec line.
QStringList autostartCommand() {
    // Prints each shell word of the Exec= line on its own line, so "Exec=/usr/bin/env
    // TUNARO_HOME=/h /x/tnserver" yields three lines.
    const QByteArray argv = tn::test::python(QStringLiteral(R"(import shlex, sys
for line in open(sys.argv[1], encoding="utf-8"):
    if line.startswith("Exec="):
        print("\n".join(shlex.split(line[5:].strip())))
)"),
                                             {tn::services::autostartFile(kName)});
    // trimmed() drops the final newline; output with no Exec= line yields a list holding one empty
    // string.
    return QString::fromUtf8(argv).trimmed().split(u'\n');
}

// The script is made executable by its owner so it can stand in as the server program.
QString script(const QString& name, const QByteArray& body) {
    const QString path = QString::fromUtf8(qgetenv("TUNARO_HOME")) + "/" + name;
    tn::test::writeFile(path, "#!/bin/sh\n" + body + "\n");
    QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ExeOwner);
    return path;
}

} // namespace

// Each row gives the stored AutoStart and RunAsService, whether the service was installed and an
// entry present, the choices made on the page, and the expected service, entry and prompt numbers.
// Number 213 is told only in the two rows where an installed service is removed.
TEST(ServiceStep, TheRunModeTable) {
    struct Case {
        const char* what;
        const char* storedAuto; // nullptr: not stored
        const char* storedService;
        bool wasInstalled, hadEntry;
        bool boot, asService;
        bool wantInstalled, wantEntry;
        QList<int> told;
    };
    const Case cases[] = {
        {"off to service", "0", "0", false, false, true, true, true, false, {}},
        {"service to program", "1", "1", true, false, true, false, false, true, {213}},
        {"service off", "1", "1", true, true, false, true, false, false, {213}},
        {"program off", "1", "0", false, true, false, false, false, false, {}},
        {"service, already installed", "0", "1", true, true, true, true, true, false, {}},
        {"unchanged but out of line", "1", "1", true, true, true, true, true, false, {}},
        {"fresh install", nullptr, nullptr, false, false, true, false, false, true, {}},
        {"unchanged and in line", "0", "0", false, false, false, false, false, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh home per row, with XDG_CONFIG_HOME under it, so autostart files and the service
        // of one row never carry into the next.
        tn::test::TempHome home;
        qputenv("XDG_CONFIG_HOME", (home.path() + "/xdg").toUtf8());
        qputenv("TUNARO_SERVICE_BACKEND", "own");
        // A null storedAuto leaves both settings unstored, as on a fresh install.
        if (c.storedAuto) {
            SaveServerSetting(QStringLiteral("AutoStart"), QString::fromLatin1(c.storedAuto));
            SaveServerSetting(QStringLiteral("RunAsService"), QString::fromLatin1(c.storedService));
        }
        if (c.wasInstalled)
            ASSERT_TRUE(tn::services::ownBackend()->install({kName, serverProgram(), {}}));
        if (c.hadEntry)
            ASSERT_TRUE(tn::services::addStartupEntry({kName, "\"x\"", "/bin/true", {}}));
        Window w;
        ASSERT_TRUE(w.open());
        w.child<QCheckBox>("ckBoot")->setChecked(c.boot);
        w.child<QRadioButton>(c.asService ? "runas(0)" : "runas(1)")->setChecked(true);
        w.child<QCheckBox>("ckLog")->toggle(); // marks the page changed whatever the run mode did
        // Cleared so only what the save itself tells is compared.
        w.prompter.told.clear();
        QTest::mouseClick(w.child<QPushButton>("saveBUT(0)"), Qt::LeftButton);
        EXPECT_EQ(installed(), c.wantInstalled);
        EXPECT_EQ(entry(), c.wantEntry);
        if (c.wantEntry)
            EXPECT_EQ(runValue(), '"' + serverProgram() + '"');
        EXPECT_EQ(w.prompter.numbers(), c.told);
        // Both settings are written as "1" or "0" from the page, whatever was stored before.
        EXPECT_EQ(tn::server::GetServerSetting("RunAsService", {}), c.asService ? "1" : "0");
        EXPECT_EQ(tn::server::GetServerSetting("AutoStart", {}), c.boot ? "1" : "0");
    }
}

// Two settings folders of one session: each window adds and removes only its own start-up entry, and one's
// entry does not count as the other's.
TEST(ServiceStep, EachSettingsFolderKeepsItsOwnStartupEntry) {
    // Both homes below share this XDG_CONFIG_HOME, so their autostart files sit in one folder and
    // differ by the TUNARO_HOME they carry.
    tn::test::TempHome session;
    qputenv("XDG_CONFIG_HOME", (session.path() + "/xdg").toUtf8());
    // ckBoot is pressed only when its state differs, since each press toggles it. Turning it on
    // also picks the program run mode, and a save with no prompt is expected.
    const auto startWithTheSession = [](bool on) {
        Window w;
        EXPECT_TRUE(w.open());
        auto* boot = w.child<QCheckBox>("ckBoot");
        if (boot->isChecked() != on)
            press(boot);
        if (on)
            press(w.child<QRadioButton>("runas(1)"));
        QTest::mouseClick(w.child<QPushButton>("saveBUT(0)"), Qt::LeftButton);
        EXPECT_TRUE(w.prompter.told.isEmpty()) << w.prompter.told.value(0).text.toStdString();
    };
    // While the nested home lives its settings are in use; after its scope this one's are again,
    // which the final checks rely on.
    tn::test::TempHome first;
    SaveServerSetting(QStringLiteral("AutoStart"), QStringLiteral("0"));
    startWithTheSession(true);
    const QString firstFile = tn::services::autostartFile(kName);
    ASSERT_TRUE(QFile::exists(firstFile));
    {
        tn::test::TempHome second;
        SaveServerSetting(QStringLiteral("AutoStart"), QStringLiteral("0"));
        // With the first folder's entry present, the second folder is still not in line for the
        // same choices.
        EXPECT_FALSE(ServiceSetup(serverProgram()).inLine(true, false));
        startWithTheSession(true);
        const QString secondFile = tn::services::autostartFile(kName);
        // Each settings folder gets its own autostart file name.
        EXPECT_NE(secondFile, firstFile);
        EXPECT_TRUE(entry());
        EXPECT_TRUE(tn::test::readFile(secondFile).contains(QByteArray(QByteArray("TUNARO_HOME=") + second.path().toUtf8())));
        // Turning it off in the second folder removes only the second file; the first is checked
        // after the scope.
        startWithTheSession(false);
        EXPECT_FALSE(QFile::exists(secondFile));
        EXPECT_FALSE(entry());
    }
    EXPECT_TRUE(QFile::exists(firstFile));
    EXPECT_TRUE(tn::test::readFile(firstFile).contains(QByteArray(QByteArray("TUNARO_HOME=") + first.path().toUtf8())));
    EXPECT_TRUE(entry());
    EXPECT_TRUE(ServiceSetup(serverProgram()).inLine(true, false));
}

TEST(ServiceStep, AFailingServerProgramIsReportedInsteadOfSuccess) {
    struct Case {
        const char* what;
        QByteArray body;
        bool asService;
        bool wasInstalled;
    };
    // Install is tried when the service is chosen and absent, uninstall when the program mode is
    // chosen and it is installed. Each failure (exit 3, exit 1, death by signal) must give 240.
    const Case cases[] = {
        {"install fails", "exit 3", true, false},
        {"uninstall fails", "exit 1", false, true},
        {"killed", "kill -9 $$", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tn::test::TempHome home;
        qputenv("XDG_CONFIG_HOME", (home.path() + "/xdg").toUtf8());
        SaveServerSetting(QStringLiteral("AutoStart"), QStringLiteral("0"));
        SaveServerSetting(QStringLiteral("RunAsService"), QStringLiteral("0"));
        if (c.wasInstalled)
            ASSERT_TRUE(tn::services::ownBackend()->install({kName, serverProgram(), {}}));
        Window w;
        ASSERT_TRUE(w.open());
        // Replaced after open(), so the save's service step runs the script.
        w.window->state().serverProgram = script("fake-server", c.body);
        w.child<QCheckBox>("ckBoot")->setChecked(true);
        w.child<QRadioButton>(c.asService ? "runas(0)" : "runas(1)")->setChecked(true);
        w.prompter.told.clear();
        QTest::mouseClick(w.child<QPushButton>("saveBUT(0)"), Qt::LeftButton);
        EXPECT_EQ(w.prompter.numbers(), QList<int>{240});
        // A failed install leaves nothing installed and a failed uninstall leaves the service in
        // place.
        EXPECT_EQ(installed(), c.wasInstalled);
    }
}

TEST(ServiceStep, AProgramThatNeverEndsIsStoppedAtTheBound) {
    qputenv("TUNARO_SERVICE_BACKEND", "own");
    // The script sleeps far past the bound of 300 given to ServiceSetup, so apply must stop it and
    // report no answer.
    const ServiceSetup setup(script("stuck-server", "exec sleep 600"), 300);
    const ServiceOutcome out = setup.apply(true, true);
    EXPECT_TRUE(out.failed);
    EXPECT_TRUE(out.detail.contains("no answer")) << out.detail.toStdString();
    EXPECT_FALSE(installed());
}

TEST(ServiceStep, AMissingServerProgramIsReported) {
    qputenv("TUNARO_SERVICE_BACKEND", "own");
    const ServiceSetup setup(QStringLiteral("/nonexistent/tnserver"));
    // The program cannot be started, so the outcome is failed and no service is reported removed.
    const ServiceOutcome out = setup.apply(true, true);
    EXPECT_TRUE(out.failed);
    EXPECT_FALSE(out.serviceRemoved);
}

// The start-up entry starts the same server: the settings and data folders in use (and with the settings the
// control link) travel with it.
TEST(ServiceStep, TheStartupEntryCarriesTheFoldersInUse) {
    tn::test::TempHome home;
    qputenv("XDG_CONFIG_HOME", (home.path() + "/xdg").toUtf8());
    qputenv("TUNARO_SERVICE_BACKEND", "own");
    Window w;
    ASSERT_TRUE(w.open());
    w.child<QCheckBox>("ckBoot")->setChecked(true);
    w.child<QRadioButton>("runas(1)")->setChecked(true);
    w.child<QCheckBox>("ckLog")->toggle();
    QTest::mouseClick(w.child<QPushButton>("saveBUT(0)"), Qt::LeftButton);
    ASSERT_TRUE(entry());
    EXPECT_EQ(runValue(), '"' + serverProgram() + '"');
    const QByteArray desktop = tn::test::readFile(tn::services::autostartFile(kName));
    // The expected line is env, then each of the three variables that is set and non-empty in this
    // process, then the server.
    QStringList expected{QStringLiteral("/usr/bin/env")};
    for (const char* name : {"TUNARO_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"})
        if (!qgetenv(name).isEmpty())
            expected << QString::fromLatin1(name) + u'=' + QString::fromUtf8(qgetenv(name));
    expected << serverProgram();
    EXPECT_EQ(autostartCommand(), expected) << desktop.constData();
    // TempHome's path is the TUNARO_HOME in use, so the entry points the started server at this
    // home.
    EXPECT_TRUE(expected.contains(QStringLiteral("TUNARO_HOME=") + home.path()));
}

// The service installed through the page answers the utility's control link, which its settings place.
TEST(ServiceStep, TheServiceAnswersOnTheControlLinkInUse) {
    tn::test::TempHome home;
    qputenv("XDG_CONFIG_HOME", (home.path() + "/xdg").toUtf8());
    qputenv("TUNARO_SERVICE_BACKEND", "own");
    // A free loopback port keeps this service from colliding with another listener.
    SaveServerSetting(QStringLiteral("Port"), QString::number(tn::test::freeLoopbackPort(SOCK_STREAM)));
    SaveServerSetting(QStringLiteral("AutoStart"), QStringLiteral("0"));
    SaveServerSetting(QStringLiteral("RunAsService"), QStringLiteral("0"));
    Window w;
    ASSERT_TRUE(w.open());
    w.child<QCheckBox>("ckBoot")->setChecked(true);
    w.child<QRadioButton>("runas(0)")->setChecked(true);
    QTest::mouseClick(w.child<QPushButton>("saveBUT(0)"), Qt::LeftButton);
    ASSERT_TRUE(installed());

    // Captured after the settings above, so /start and /stop run with this test's TUNARO_HOME and
    // XDG_CONFIG_HOME.
    const QProcessEnvironment boot = QProcessEnvironment::systemEnvironment();
    const auto run = [&](const QString& sw) {
        QProcess p;
        p.setProcessEnvironment(boot);
        p.start(serverProgram(), {sw});
        EXPECT_TRUE(p.waitForFinished(60000));
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().constData();
    };
    run(QStringLiteral("/start"));
    ASSERT_TRUE(tn::services::ownBackend()->query(kName).running);
    // The label text expected once the service answers, built from language texts 226 and 225.
    const QString marked = w.window->lang().Text(226) + " (" + w.window->lang().Text(225) + ")";
    const auto status = [&] { return w.child<QLabel>("ss(1)")->text(); };
    // Up to 60 rounds, each refreshing and waiting up to a second, give the started service about
    // a minute to answer on the control link.
    for (int i = 0; i < 60 && status() != marked; ++i) {
        w.window->RefreshStatus();
        (void)QTest::qWaitFor([&] { return status() == marked; }, 1000);
    }
    EXPECT_EQ(status(), marked);
    run(QStringLiteral("/stop"));
    EXPECT_FALSE(tn::services::ownBackend()->query(kName).running);
}

// A settings store that cannot be written: the page says so and stays unsaved.
TEST(ServiceStep, SettingsThatCannotBeStoredAreNotShownAsSaved) {
    tn::test::TempHome home;
    qputenv("XDG_CONFIG_HOME", (home.path() + "/xdg").toUtf8());
    qputenv("TUNARO_SERVICE_BACKEND", "own");
    SaveServerSetting(QStringLiteral("AutoStart"), QStringLiteral("0"));
    SaveServerSetting(QStringLiteral("RunAsService"), QStringLiteral("0"));
    Window w;
    ASSERT_TRUE(w.open());
    w.child<QLineEdit>("sPort")->setText(QStringLiteral("8123"));
    w.prompter.told.clear();
    // Reset right after the click so the second save, and later tests, can write.
    tn::reg::testing::setReadOnly(true);
    QTest::mouseClick(w.child<QPushButton>("saveBUT(0)"), Qt::LeftButton);
    tn::reg::testing::setReadOnly(false);
    EXPECT_EQ(w.prompter.numbers(), QList<int>{243});
    // An enabled save button means the page still counts as unsaved.
    EXPECT_TRUE(w.child<QPushButton>("saveBUT(0)")->isEnabled());
    EXPECT_NE(tn::server::GetServerSetting("Port", {}), "8123");
    // Once the store can be written, the same page saves.
    QTest::mouseClick(w.child<QPushButton>("saveBUT(0)"), Qt::LeftButton);
    EXPECT_EQ(tn::server::GetServerSetting("Port", {}), "8123");
    // A successful save disables the button.
    EXPECT_FALSE(w.child<QPushButton>("saveBUT(0)")->isEnabled());
}

// "/devmode": the start-up entry starts the server beside the utility with "/devmode", so what it starts at
// the next log-in serves the development copy. Its command line is run as the session would run it.
TEST(ServiceStep, TheDevelopmentStartupEntryStartsTheDevelopmentServer) {
    tn::test::TempHome home;
    qputenv("XDG_CONFIG_HOME", (home.path() + "/xdg").toUtf8());
    const QString main = home.path() + "/shared";
    developmentCopy(main);
    // Only the development copy's web root holds this file, so fetching it proves which copy is
    // served.
    tn::test::writeFile(main + "/Server/Scripts/where.txt", "the development copy");
    const quint16 port = tn::test::freeLoopbackPort(SOCK_STREAM);
    SaveServerSetting(QStringLiteral("Port"), QString::number(port));
    SaveServerSetting(QStringLiteral("AutoStart"), QStringLiteral("0"));
    Window w;
    ASSERT_TRUE(w.open({"/devmode"}));
    // One press each toggles the boot box on and selects the program run mode.
    press(w.child<QCheckBox>("ckBoot"));
    press(w.child<QRadioButton>("runas(1)"));
    QTest::mouseClick(w.child<QPushButton>("saveBUT(0)"), Qt::LeftButton);
    ASSERT_TRUE(entry());
    // In development mode the Run value appends /devmode after the quoted path.
    EXPECT_EQ(runValue(), '"' + serverProgram() + "\" /devmode");
    const QStringList command = autostartCommand();
    ASSERT_GE(command.size(), 2);
    EXPECT_EQ(command.last(), "/devmode");
    QProcess server;
    // Started exactly as the session would, with env as the program and the rest as its arguments.
    server.start(command.first(), command.mid(1));
    ASSERT_TRUE(server.waitForStarted(30000));
    // Polls up to 600 times, 0.1 s apart, printing the body of the first answer.
    const QByteArray page = tn::test::python(QStringLiteral(R"(
import sys, time, urllib.request
for _ in range(600):
    try:
        print(urllib.request.urlopen("http://127.0.0.1:%s/where.txt" % sys.argv[1], timeout=20).read().decode())
        break
    except OSError:
        time.sleep(0.1)
)"),
                                             {QString::number(port)});
    EXPECT_EQ(page.trimmed(), "the development copy");
    // The started server is stopped so it does not outlive the test.
    server.terminate();
    EXPECT_TRUE(server.waitForFinished(60000));
}
