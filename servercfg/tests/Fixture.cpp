/*
 * Test support for the management window. RecordingPrompter logs every message and question and
 * answers questions from a queue. Free helpers press controls from the keyboard, locate the built
 * server, build a development copy that the MainPath setting points at, and query the library
 * through the sqlite3 tool. Window selects the own service backend before any window exists. It
 * builds MainWindow from the parsed arguments with this build's tnserver put in, and on
 * destruction drops the window before closing the library connection.
 */
#include "servercfg/tests/Fixture.h"

#include "medialib/library/LibraryConnection.h"
#include "server/ControlPeer.h"
#include "shared/registry/RegistryModule.h"
#include "tests/support/TestHome.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>


namespace tn::servercfg::test {

void RecordingPrompter::message(QWidget*, int number, const QString& text, const QString&, BoxIcon icon) {
    told.append({number, text, icon, false});
}

bool RecordingPrompter::ask(QWidget*, int number, const QString& text, const QString&) {
    // The question is recorded before any answer is taken, so numbers() lists it even when the
    // queue is empty.
    told.append({number, text, BoxIcon::Question, true});
    if (answers.empty())
        return false;
    const bool a = answers.front();
    answers.pop_front();
    return a;
}

QList<int> RecordingPrompter::numbers() const {
    QList<int> out;
    for (const Told& t : told)
        out << t.number;
    return out;
}

// Space toggles a check box or radio button and clicks a push button, so one call flips a box's
// state.
void press(QWidget* control) {
    control->setFocus();
    QTest::keyClick(control, Qt::Key_Space);
}

QString serverProgram() {
    return tn::test::binaryDir() + QStringLiteral("/bin/tnserver");
}

void developmentCopy(const QString& main) {
    const QString share = tn::test::binaryDir() + QStringLiteral("/share/tunaro/");
    // Only plain files at the top of each folder are copied, not subfolders. A failing ASSERT here
    // returns from this void helper only, not from the calling test.
    for (const char* folder : {"Server/Scripts", "Lang"}) {
        ASSERT_TRUE(QDir().mkpath(main + u'/' + QLatin1String(folder)));
        const QDir from(share + QLatin1String(folder));
        for (const QString& f : from.entryList(QDir::Files))
            ASSERT_TRUE(QFile::copy(from.filePath(f), main + u'/' + QLatin1String(folder) + u'/' + f));
    }
    const QString key = QStringLiteral("Software\\Ovadel\\Tunaro");
    tn::shared::CreateRegKey(tn::shared::HKEY_LOCAL_MACHINE, key);
    tn::shared::SetRegValue(tn::shared::HKEY_LOCAL_MACHINE, key, QStringLiteral("MainPath"), main);
}

QString libraryPath() {
    return tn::medialib::libraryDatabasePath();
}

QByteArray sqlite(const QString& sql) {
    QProcess p;
    p.start(QStringLiteral("/usr/bin/sqlite3"), {libraryPath(), sql});
    // The output is returned even after a timeout or a non-zero exit; those failures are only
    // recorded.
    EXPECT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().constData();
    return p.readAllStandardOutput().trimmed();
}

Window::Window() : controlPath(tn::server::controlPath()) {
    // Set before open() builds the window, so every service query it makes goes to the own
    // backend.
    qputenv("TUNARO_SERVICE_BACKEND", "own");
}

Window::~Window() {
    // The window is destroyed before the shared library connection is closed, and the next Window
    // starts with that connection closed.
    window.reset();
    tn::medialib::LibraryConnection::current().close();
}

bool Window::open(const QStringList& arguments) {
    ManagerState state = LoadManagerSettings(arguments);
    // Whatever the settings name is replaced by the tnserver of this build, so saves run it.
    state.serverProgram = serverProgram();
    window = std::make_unique<MainWindow>(state, prompter);
    // Reaching this with any modal dialog left open would hang the test: answer Cancel.
    window->runDialog = [](UserDialog&) {};
    if (!window->load())
        return false;
    window->show();
    return true;
}

} // namespace tn::servercfg::test
