// Test helper: replaces a file with `size` bytes of "n" and prints the outcome.
// Usage: tn_edit_probe <path> <size> [no-umask]
// With "no-umask" the process is killed should it touch its umask (other threads would create files with
// whatever mask it set for a moment).
// Usage: tn_edit_probe --refresh <path>... | --clean-up
// Settles the journals of the files as a refresh meets them, printing those that wait; or as Library > Clean
// up does, printing each journal kept ("kept <file>: <why>"). With TN_PROBE_HEAD_READ_FAILS set, every read
// of a journal's head fails with EIO (as on a failing disk). Usage: tn_edit_probe --from <source> <path>
// [<step> <bytes> [<cut>]] Edits the file to hold the contents of another. With a step of a journaled edit
// (copying-old, old-copied, writing-new, new-written) or of the settle of an edit cut short (restoring-old,
// truncating), the process kills itself with SIGKILL once it reaches that step with at least `bytes` done: an
// editor killed at a chosen point. With writing-new and a count `cut` after `bytes`, the next write is first
// cut short: only its first `cut` bytes reach the file (as a full disk or a power loss leaves it).
#include "platform/files/EditedFile.h"
#include "platform/files/FileDescriptor.h"
#include "platform/files/Files.h"
#include "platform/files/JournalFolders.h"
#include "platform/files/JournalSettle.h"
#include "platform/files/Journals.h"

#include <QFile>

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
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

// With TN_PROBE_NO_WAITING_LOCKS set, a flock that would wait fails as on a file system without locks.
bool refuseWaitingLocks() {
    sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_flock, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[1])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, LOCK_EX, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOLCK),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Fails the read a journal's head is read by (its size, at offset 0) with EIO.
bool failHeadReads() {
    constexpr quint32 size = tn::files::journal::kHeadSize;
    sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_pread64, 0, 9),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, size, 0, 7),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2]) + 4),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 0, 5),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[3])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[3]) + 4),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EIO),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

} // namespace

int settleAsMet(int argc, char** argv) {
    if (std::strcmp(argv[1], "--clean-up") == 0) {
        for (const tn::files::KeptJournal& k : tn::files::settleJournals())
            std::printf("kept %s: %s\n", k.file.toLocal8Bit().constData(), k.why.toLocal8Bit().constData());
        return 0;
    }
    tn::files::PendingEdits edits;
    for (int i = 2; i < argc; ++i)
        edits.settle(QString::fromLocal8Bit(argv[i]));
    for (const QString& waiting : edits.waiting())
        std::printf("waiting %s\n", waiting.toLocal8Bit().constData());
    return 0;
}

int copyFrom(int argc, char** argv) {
    if (std::getenv("TN_PROBE_NO_WAITING_LOCKS") && !refuseWaitingLocks())
        return 3;
    using tn::files::testing::EditStep;
    if (argc >= 6) {
        const struct {
            const char* name;
            EditStep step;
        } steps[] = {{"copying-old", EditStep::CopyingOld}, {"old-copied", EditStep::OldCopied},
                     {"writing-new", EditStep::WritingNew}, {"new-written", EditStep::NewWritten}};
        const long long bytes = std::atoll(argv[5]);
        const long long cut = argc >= 7 ? std::atoll(argv[6]) : 0;
        for (const auto& s : steps) {
            if (std::strcmp(argv[4], s.name) != 0)
                continue;
            tn::files::testing::setEditHook([want = s.step, bytes, cut, from = QString::fromLocal8Bit(argv[2]),
                                             to = QString::fromLocal8Bit(argv[3])](EditStep at, qint64 done) {
                if (at != want || done < bytes)
                    return;
                if (cut > 0) {
                    // The new bytes the edit writes next, at the offset it reached.
                    QFile source(from);
                    const tn::files::FileDescriptor file = tn::files::openFile(to, O_WRONLY);
                    if (!source.open(QIODevice::ReadOnly) || !source.seek(done) || !file.valid())
                        std::_Exit(4);
                    const QByteArray next = source.read(cut);
                    if (!tn::files::writeFullAt(file.get(), next.constData(), size_t(next.size()), off_t(done)))
                        std::_Exit(4);
                }
                std::raise(SIGKILL);
            });
        }
        using tn::files::testing::SettleStep;
        const struct {
            const char* name;
            SettleStep step;
        } settleSteps[] = {{"restoring-old", SettleStep::RestoringOld}, {"truncating", SettleStep::Truncating}};
        for (const auto& s : settleSteps) {
            if (std::strcmp(argv[4], s.name) != 0)
                continue;
            tn::files::testing::setSettleHook([want = s.step, bytes](SettleStep at, qint64 done) {
                if (at == want && done >= bytes)
                    std::raise(SIGKILL);
            });
        }
    }
    QFile from(QString::fromLocal8Bit(argv[2]));
    if (!from.open(QIODevice::ReadOnly))
        return 2;
    tn::files::EditedFile out(QString::fromLocal8Bit(argv[3]));
    const bool ok = out.write(from.readAll()) && out.commit();
    std::printf("%s %s\n", ok ? "replaced" : "failed", out.errorString().toLocal8Bit().constData());
    return ok ? 0 : 1;
}

int main(int argc, char** argv) {
    if (std::getenv("TN_PROBE_HEAD_READ_FAILS") && !failHeadReads())
        return 3;
    if (argc >= 2 && (std::strcmp(argv[1], "--refresh") == 0 || std::strcmp(argv[1], "--clean-up") == 0))
        return settleAsMet(argc, argv);
    if (argc >= 4 && std::strcmp(argv[1], "--from") == 0)
        return copyFrom(argc, argv);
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
