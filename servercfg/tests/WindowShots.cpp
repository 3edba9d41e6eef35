// Shows each page of the management window and the users dialog on a real X server and saves what the screen
// shows, one PNG each, into the folder given; run under xvfb-run by the test of the same name. Fails when a
// picture is missing, tiny or one flat colour.
#include "medialib/library/LibraryConnection.h"
#include "servercfg/MainWindow.h"
#include "servercfg/UserDialog.h"
#include "servercfg/UserStore.h"
#include "tests/support/WindowShot.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QImage>
#include <QScreen>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>

namespace {

class Silent : public tn::servercfg::Prompter {
public:
    void message(QWidget*, int, const QString&, const QString&, tn::servercfg::BoxIcon) override {}
    bool ask(QWidget*, int, const QString&, const QString&) override { return false; }
};

int shoot(QWidget& w, const QString& folder, const QString& name) {
    return tn::test::shootWindow(w, folder, name, {150, 80});
}

} // namespace

int main(int argc, char** argv) {
    QTemporaryDir home;
    qputenv("TUNARO_HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/xdg")).toUtf8());
    qputenv("TUNARO_SERVICE_BACKEND", "own");
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: servercfg_window_shots FOLDER\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(folder);
    Silent silent;
    int failures = 0;
    {
        tn::servercfg::MainWindow window(tn::servercfg::LoadManagerSettings({}), silent);
        if (!window.load()) {
            std::fprintf(stderr, "the window did not load\n");
            return 1;
        }
        const char* pages[3] = {"mainForm-status", "mainForm-general", "mainForm-security"};
        const char* nodes[3] = {"status", "general", "security"};
        for (int i = 0; i < 3; ++i) {
            window.nodeClicked(QString::fromLatin1(nodes[i]));
            failures += shoot(window, folder, QString::fromLatin1(pages[i]));
        }
        // The security page without logins: the users' part hidden, the rest where it was.
        window.findChild<QCheckBox*>(QStringLiteral("ckLogin"))->setChecked(false);
        failures += shoot(window, folder, QStringLiteral("mainForm-security-nologin"));
        tn::servercfg::UserStore store(tn::medialib::LibraryConnection::current().database());
        using Mode = tn::servercfg::UserDialog::Mode;
        const std::pair<Mode, const char*> dialogs[] = {{Mode::NewUser, "usrForm-new"},
                                                        {Mode::ChangePassword, "usrForm-change"}};
        for (const auto& [mode, name] : dialogs) {
            tn::servercfg::UserDialog d(window.lang(), store, silent, mode, QStringLiteral("admin"), &window);
            failures += shoot(d, folder, QString::fromLatin1(name));
            d.hide();
        }
        window.hide();
    }
    tn::medialib::LibraryConnection::current().close();
    return failures == 0 ? 0 : 1;
}
