// "/install" and "/uninstall" on Windows 9x, reached through the OS override: the start-up entry.
#include "indexer/engine/EngineProgram.h"
#include "indexer/protocol/ControlProtocol.h"

#include "platform/osinfo/OsInfo.h"
#include "platform/registry/Registry.h"
#include "platform/services/StartupEntries.h"
#include "shared/textpath/TextPath.h"
#include "tests/support/TestHome.h"

#include <QCoreApplication>
#include <QFile>
#include <QScopeGuard>

#include <gtest/gtest.h>

namespace tn::indexer {
namespace {

// Runs the program inside this process with stdout captured; trimming drops the newline that say()
// prints after its text.
QString ranSpeaking(const QStringList& args, int* exitCode) {
    ::testing::internal::CaptureStdout();
    *exitCode = EngineMain(args);
    return QString::fromStdString(::testing::internal::GetCapturedStdout()).trimmed();
}

} // namespace

TEST(EngineInstall, Windows9xStoresAndRemovesTheStartupEntry) {
    test::TempHome home;
    // The autostart file goes to this test's own settings folder.
    const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.file(QStringLiteral("config"))));
    const auto restoreConfig = qScopeGuard([&] { qputenv("XDG_CONFIG_HOME", oldConfig); });
    osinfo::Facts win98;
    win98.platformId = osinfo::Windows9x;
    win98.major = 4;
    win98.minor = 10;
    // A platform other than WindowsNT sends install and removal to the start-up entry path, which
    // has no administrator check.
    osinfo::setOverride(win98);
    // Restored on every exit from the test, failed assertions included, so later tests see the
    // real system.
    const auto restore = qScopeGuard([] { osinfo::setOverride(std::nullopt); });
    const QString name = QString::fromLatin1(kEngineServiceName);
    const QString runKey = QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Run");

    // Starts at -1, so a run that never sets it cannot pass as 0.
    int code = -1;
    EXPECT_EQ(ranSpeaking({QStringLiteral("/install"), QStringLiteral("/speak")}, &code),
              QStringLiteral("TNRINDEX: Tunaro Indexing Engine was successfully installed."));
    EXPECT_EQ(code, 0);
    const services::StartupState state = services::startupEntry(name);
    EXPECT_TRUE(state.registry);
    EXPECT_TRUE(state.autostart);
    reg::Value value;
    // The Run value is read from the machine hive and must hold the program's short path.
    ASSERT_EQ(reg::readValue(reg::Hive::LocalMachine, runKey, name, &value), reg::Status::Ok);
    // Removing NUL characters leaves only the path text for the comparison.
    EXPECT_EQ(QString::fromUtf8(value.data).remove(QChar(0)),
              textpath::ShortPath(QCoreApplication::applicationFilePath()));

    // "/install" wins over "/uninstall"; quiet without "/speak".
    EXPECT_EQ(ranSpeaking({QStringLiteral("/uninstall"), QStringLiteral("/install")}, &code), QString());
    // The entry is still there after the combined switches.
    EXPECT_TRUE(services::startupEntry(name).registry);

    // Upper case works because EngineMain lowers the whole command line before it looks for
    // switches.
    EXPECT_EQ(ranSpeaking({QStringLiteral("/UNINSTALL"), QStringLiteral("/speak")}, &code),
              QStringLiteral("TNRINDEX: Tunaro Indexing Engine was successfully removed."));
    EXPECT_EQ(code, 0);
    // Removal clears both the registry value and the autostart entry.
    EXPECT_FALSE(services::startupEntry(name).registry);
    EXPECT_FALSE(services::startupEntry(name).autostart);
}

} // namespace tn::indexer
