// tnsrvcfg: the media web server's management window.
#include "servercfg/InstanceGuard.h"
#include "servercfg/MainWindow.h"
#include "servercfg/PasswordTool.h"
#include "servercfg/Prompter.h"
#include "shared/bootops/BootOperations.h"
#include "shared/programhelp/ProgramHelp.h"

#include <QApplication>

int main(int argc, char** argv) {
    // Help is printed and the program ends before any Qt application exists.
    if (tn::shared::PrintHelpIfAsked("tnsrvcfg", argc, argv))
        return 0;
    for (int i = 1; i < argc; ++i) {
        // A password switch anywhere in the arguments runs the tool on a windowless
        // QCoreApplication, reading stdin and reporting on stderr; no result becomes exit code 2.
        if (tn::servercfg::IsPasswordSwitch(argv[i])) {
            QCoreApplication tool(argc, argv);
            return tn::servercfg::RunPasswordSwitch(tool.arguments().mid(1), stdin, stderr).value_or(2);
        }
    }
    QApplication app(argc, argv);
    tn::shared::RunPendingBootOperations();
    tn::servercfg::InstanceGuard guard(tn::servercfg::instanceName());
    // Raised means a running instance was asked to come forward, so this one ends with 0; NoAnswer
    // ends with 1.
    switch (guard.claim()) {
    case tn::servercfg::InstanceGuard::Claim::First:
        break;
    case tn::servercfg::InstanceGuard::Claim::Raised:
        return 0;
    case tn::servercfg::InstanceGuard::Claim::NoAnswer:
        return 1;
    }
    tn::servercfg::BoxPrompter prompter;
    tn::servercfg::MainWindow window(tn::servercfg::LoadManagerSettings(app.arguments().mid(1)), prompter);
    // On raiseRequested the window is restored, raised and activated.
    QObject::connect(&guard, &tn::servercfg::InstanceGuard::raiseRequested, &window, [&window] {
        window.showNormal();
        window.raise();
        window.activateWindow();
    });
    if (!window.load())
        return 1;
    window.show();
    return app.exec();
}
