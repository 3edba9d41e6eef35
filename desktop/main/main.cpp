// tndesk: the desktop program, the library browser and player.
#include "desktop/main/MainForm.h"
#include "utility/system/System.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // File operations asked for "on next boot" run in the first program of the suite that starts after it.
    tn::utility::RunPendingBootOperations();
    tn::desktop::mainForm window(app.arguments().mid(1));
    int code = 0;
    QObject::connect(&window, &tn::desktop::mainForm::startedUp, &app, [&](bool ok) {
        if (!ok) {
            code = 1;
            app.quit();
        }
    });
    window.StartUp();
    const int loop = app.exec();
    return code ? code : loop;
}
