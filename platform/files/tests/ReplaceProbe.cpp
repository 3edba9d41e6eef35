// Test helper: replaces a file with `size` bytes of "n" and prints the outcome.
// Usage: tn_replace_probe <path> <size> [no-umask]
// With "no-umask" the process is killed should it touch its umask (other threads would create files with
// whatever mask it set for a moment).
#include "platform/files/Files.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

namespace {

bool forbidUmask() {
    sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_umask, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3)
        return 2;
    if (argc > 3 && std::strcmp(argv[3], "no-umask") == 0 && !forbidUmask())
        return 3;
    QString error;
    const bool ok = tn::files::replaceFile(QString::fromLocal8Bit(argv[1]), QByteArray(std::atoll(argv[2]), 'n'),
                                           &error);
    std::printf("%s %s\n", ok ? "replaced" : "failed", error.toLocal8Bit().constData());
    return ok ? 0 : 1;
}
