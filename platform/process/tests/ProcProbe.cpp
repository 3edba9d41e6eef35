// Test helper: a program that runs until it is asked to end.
// Usage: tn_proc_probe <marker file> [ignore-term]
// Appends "started <pid>" to the marker file, then waits; on SIGTERM it appends "term <pid>" and exits 0.
// With "ignore-term" it ignores SIGTERM and only SIGKILL ends it.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

static void note(const char* path, const char* what) {
    char line[64];
    const int n = std::snprintf(line, sizeof line, "%s %d\n", what, static_cast<int>(::getpid()));
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd >= 0) {
        (void)!::write(fd, line, static_cast<size_t>(n));
        ::close(fd);
    }
}

int main(int argc, char** argv) {
    if (argc < 2)
        return 2;
    const bool ignoreTerm = argc > 2 && std::strcmp(argv[2], "ignore-term") == 0;
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    if (ignoreTerm)
        std::signal(SIGTERM, SIG_IGN);
    else
        sigprocmask(SIG_BLOCK, &set, nullptr);
    note(argv[1], "started");
    if (ignoreTerm) {
        for (;;)
            ::pause();
    }
    int sig = 0;
    sigwait(&set, &sig);
    note(argv[1], "term");
    return 0;
}
