// tndesk: the desktop program, the library browser and player.
#include "desktop/listactions/MainListActions.h"
#include "desktop/main/EngineWiring.h"
#include "desktop/main/MainForm.h"
#include "medialib/root/NFMediaLibrary.h"
#include "platform/files/Journals.h"
#include "platform/places/Places.h"
#include "shared/bootops/BootOperations.h"
#include "shared/programhelp/ProgramHelp.h"

#include <QApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace {
int signalPipe[2] = {-1, -1};
void onSignal(int) {
    const char c = 1;
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &c, 1);
}
} // namespace

int main(int argc, char** argv) {
    if (tn::shared::PrintHelpIfAsked("tndesk", argc, argv))
        return 0;
    QApplication app(argc, argv);
    tn::desktop::ShowFolderRefusalsInABox();
    // Nothing is written, not even a setting, before the folders are judged.
    tn::places::judgeOwnFolders();
    // File operations asked for "on next boot" run in the first program of the suite that starts after it.
    tn::shared::RunPendingBootOperations();
    // Working names of new files whose writers died are removed as the next program starts.
    tn::files::removeLeftWorkingNames();
    tn::desktop::mainForm window(app.arguments().mid(1), new tn::desktop::WiredDeskEngine);
    tn::desktop::AttachListActions(window);

    // SIGTERM and SIGINT end the program in order, as closing the window after its question does.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) == 0) {
        std::signal(SIGTERM, onSignal);
        std::signal(SIGINT, onSignal);
    }
    QSocketNotifier notifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &app, [&] {
        char c;
        [[maybe_unused]] const ssize_t n = ::read(signalPipe[0], &c, 1);
        window.Shutdown();
        app.quit();
    });

    int code = -1;
    QObject::connect(&window, &tn::desktop::mainForm::startedUp, &app, [&](bool ok) {
        if (!ok) {
            code = window.isDebugRun() ? 0 : 1;
            app.quit();
            return;
        }
        std::printf("tndesk: showing the library %s\n", qPrintable(window.MediaLib()->Database()));
        std::fflush(stdout);
    });
    window.StartUp();
    const int loop = app.exec();
    return code >= 0 ? code : loop;
}
