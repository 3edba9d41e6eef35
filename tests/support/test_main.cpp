// Test main: a Qt application object for the whole run and a private TUNARO_HOME, so no test touches the
// user's settings or library.
#include <QTemporaryDir>
#include <gtest/gtest.h>

#ifdef TN_TEST_WIDGETS
#include <QApplication>
using App = QApplication;
#else
#include <QCoreApplication>
using App = QCoreApplication;
#endif

int main(int argc, char** argv) {
#ifdef TN_TEST_WIDGETS
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
    QTemporaryDir home;
    qputenv("TUNARO_HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/xdg-config")).toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/xdg-data")).toUtf8());
    App app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
