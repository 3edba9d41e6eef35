// Test helper: "wait" runs until SIGTERM; "kill" ends every other process of its own program file and prints
// whether it ended any, then "alive" to show it is still running.
#include "indexer/helpers/KillProcesses.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "wait") == 0) {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGTERM);
        sigprocmask(SIG_BLOCK, &set, nullptr);
        std::printf("waiting\n");
        std::fflush(stdout);
        int sig = 0;
        sigwait(&set, &sig);
        return 0;
    }
    QCoreApplication app(argc, argv);
    const bool ended = tn::indexer::KillProcessesByPath(QCoreApplication::applicationFilePath());
    std::printf("result %d\nalive\n", ended ? 1 : 0);
    return 0;
}
