#include "platform/process/Process.h"

#include "platform/files/FileDescriptor.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <csignal>
#include <ctime>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>

namespace tn::process {

namespace {

// Once the process is gone after SIGKILL; the kernel needs only a moment.
constexpr int killWaitMs = 2000;

// A descriptor that becomes readable when the process ends.
tn::files::FileDescriptor pidFd(qint64 pid) {
#ifdef SYS_pidfd_open
    return tn::files::FileDescriptor(static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0)));
#else
    return tn::files::FileDescriptor();
#endif
}

QList<qint64> pids() {
    QList<qint64> out;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& e : entries) {
        bool ok = false;
        const qint64 pid = e.toLongLong(&ok);
        if (ok && pid > 0)
            out << pid;
    }
    return out;
}

QString linkTarget(const QString& link) {
    const QByteArray l = QFile::encodeName(link);
    QByteArray buf(4096, '\0');
    const ssize_t n = ::readlink(l.constData(), buf.data(), static_cast<size_t>(buf.size()));
    if (n <= 0 || n >= buf.size())
        return {};
    return QFile::decodeName(buf.left(n));
}

// Gone, or a zombie waiting for its parent.
bool hasEnded(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray s = stat.readAll();
    const qsizetype close = s.lastIndexOf(')');
    if (close < 0 || close + 2 >= s.size())
        return true;
    const char state = s[close + 2];
    return state == 'Z' || state == 'X' || state == 'x';
}

bool isSelf(qint64 pid) {
    return pid == static_cast<qint64>(::getpid());
}

} // namespace

QList<qint64> runningProgram(const QString& programPath) {
    QList<qint64> out;
    const QString canonical = QFileInfo(programPath).canonicalFilePath();
    if (canonical.isEmpty())
        return out;
    for (qint64 pid : pids()) {
        // A deleted program file reads back with " (deleted)" appended, so it never matches.
        if (linkTarget(QStringLiteral("/proc/%1/exe").arg(pid)) == canonical && !hasEnded(pid))
            out << pid;
    }
    return out;
}

QList<qint64> holdersOf(const QString& path) {
    QList<qint64> out;
    const QString canonical = QFileInfo(path).canonicalFilePath();
    if (canonical.isEmpty())
        return out;
    struct stat target {};
    if (::stat(QFile::encodeName(canonical).constData(), &target) != 0)
        return out;
    for (qint64 pid : pids()) {
        if (isSelf(pid))
            continue;
        const QString fdDir = QStringLiteral("/proc/%1/fd").arg(pid);
        const QStringList fds = QDir(fdDir).entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot);
        for (const QString& fd : fds) {
            // The same file seen through another name (a hard link) counts too.
            struct stat st {};
            if (::stat(QFile::encodeName(fdDir + u'/' + fd).constData(), &st) == 0 &&
                st.st_dev == target.st_dev && st.st_ino == target.st_ino) {
                out << pid;
                break;
            }
        }
    }
    return out;
}

bool terminate(qint64 pid) {
    if (pid < 1 || isSelf(pid))
        return false;
    return ::kill(static_cast<pid_t>(pid), SIGTERM) == 0;
}

bool waitForExit(qint64 pid, int timeoutMs) {
    if (pid < 1)
        return false;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    const tn::files::FileDescriptor fd = pidFd(pid);
    for (;;) {
        if (hasEnded(pid))
            return true;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                .count();
        if (left <= 0)
            return false;
        if (fd.get() >= 0) {
            pollfd p{fd.get(), POLLIN, 0};
            const int rc = ::poll(&p, 1, static_cast<int>(left));
            if (rc > 0)
                return true;
            if (rc < 0 && errno != EINTR)
                return hasEnded(pid);
        } else {
            // Without process descriptors: look again after a short sleep.
            const timespec nap{0, 20 * 1000 * 1000};
            ::nanosleep(&nap, nullptr);
        }
    }
}

bool end(qint64 pid, int termWaitMs) {
    if (pid < 1 || isSelf(pid))
        return false;
    if (hasEnded(pid))
        return false;
    if (::kill(static_cast<pid_t>(pid), SIGTERM) != 0)
        return false;
    if (waitForExit(pid, termWaitMs))
        return true;
    ::kill(static_cast<pid_t>(pid), SIGKILL);
    return waitForExit(pid, killWaitMs);
}

} // namespace tn::process
