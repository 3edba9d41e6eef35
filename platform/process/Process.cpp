/*
 * Answers questions about other processes by reading /proc: which processes run a given program
 * file, which hold descriptors on a file, and which carry locks on it. A file is identified by its
 * device and inode, so any name for it matches, and lock lines from /proc/<pid>/fdinfo and
 * /proc/locks are compared with their ordinal removed. A process counts as ended when its /proc
 * stat is unreadable or shows a dead or zombie state. end sends SIGTERM, waits, then SIGKILL and
 * waits again, and waitForExit sleeps on a pidfd when one can be opened. The caller's own id is
 * skipped by holdersOf, lockHoldersOf, terminate and end.
 */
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
#include <sys/sysmacros.h>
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
    // The syscall returns -1 when it fails, for instance when the process is already gone or the
    // kernel lacks the call.
    return tn::files::FileDescriptor(static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0)));
#else
    return tn::files::FileDescriptor();
#endif
}

QList<qint64> pids() {
    QList<qint64> out;
    // Only all-digit directory names parse as ids, so entries such as "self" fail toLongLong and
    // are skipped.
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
    // readlink does not add a terminating zero, and it returns -1 for a process this user may not
    // inspect.
    const ssize_t n = ::readlink(l.constData(), buf.data(), static_cast<size_t>(buf.size()));
    // A result that fills all 4096 bytes may be cut short, so it is rejected as empty rather than
    // returned truncated.
    if (n <= 0 || n >= buf.size())
        return {};
    return QFile::decodeName(buf.left(n));
}

bool isSelf(qint64 pid) {
    return pid == static_cast<qint64>(::getpid());
}

} // namespace

bool hasEnded(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    // A stat file that cannot be opened is taken to mean the process is gone.
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray s = stat.readAll();
    // The command name in parentheses may itself contain ')' or spaces, so the last ')' is used.
    // For "12 (a) b) S 1" the state 'S' sits two characters after it.
    const qsizetype close = s.lastIndexOf(')');
    if (close < 0 || close + 2 >= s.size())
        return true;
    const char state = s[close + 2];
    // 'Z' is a zombie not yet reaped, and 'X' and 'x' are dead.
    return state == 'Z' || state == 'X' || state == 'x';
}


QList<qint64> runningProgram(const QString& programPath) {
    QList<qint64> out;
    // canonicalFilePath resolves symbolic links and is empty for a missing path. Returning early
    // keeps an empty target from matching unreadable links, which also read back empty.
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

namespace {

// Device and inode together identify the file, so hard links and other names for it compare equal.
bool fileIdentity(const QString& path, struct stat* target) {
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return !canonical.isEmpty() && ::stat(QFile::encodeName(canonical).constData(), target) == 0;
}

// The numbers of the process's descriptors open on the file (the same file seen through another name, a hard
// link, counts too), or on the folder (a lock can be held on a folder itself).
QStringList descriptorsOn(qint64 pid, const struct stat& target) {
    QStringList out;
    const QString fdDir = QStringLiteral("/proc/%1/fd").arg(pid);
    const QStringList fds =
        QDir(fdDir).entryList(QDir::System | QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& fd : fds) {
        struct stat st {};
        // stat follows the /proc fd link to the open file. A descriptor closed in the meantime
        // fails stat and is skipped.
        if (::stat(QFile::encodeName(fdDir + u'/' + fd).constData(), &st) == 0 && st.st_dev == target.st_dev &&
            st.st_ino == target.st_ino)
            out << fd;
    }
    return out;
}

// A lock as the kernel lists it, without its ordinal: "FLOCK ADVISORY WRITE 123 fe:00:42 0 EOF".
QString lockBody(const QByteArray& line) {
    QList<QByteArray> words = line.simplified().split(' ');
    // Lines in /proc/locks, and fdinfo lines once "lock:" is removed, begin with an ordinal such
    // as "1:". Dropping it makes the two sources comparable.
    if (!words.isEmpty() && words.first().endsWith(':'))
        words.removeFirst();
    return QString::fromLatin1(words.join(' '));
}

// The locks the kernel shows on the process's descriptors for the file: flock and open-file-description
// locks of each descriptor's open file, and the process's own record locks.
QStringList locksOnDescriptors(qint64 pid, const struct stat& target) {
    QStringList out;
    for (const QString& fd : descriptorsOn(pid, target)) {
        QFile info(QStringLiteral("/proc/%1/fdinfo/%2").arg(pid).arg(fd));
        if (!info.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& line : info.readAll().split('\n'))
            if (line.startsWith("lock:"))
                out << lockBody(line.mid(5));
    }
    return out;
}

} // namespace

QList<qint64> holdersOf(const QString& path) {
    QList<qint64> out;
    struct stat target {};
    if (!fileIdentity(path, &target))
        return out;
    for (qint64 pid : pids())
        if (!isSelf(pid) && !descriptorsOn(pid, target).isEmpty())
            out << pid;
    return out;
}

QList<qint64> lockHoldersOf(const QString& path) {
    QList<qint64> out;
    struct stat target {};
    if (!fileIdentity(path, &target))
        return out;
    for (qint64 pid : pids())
        if (!isSelf(pid) && !locksOnDescriptors(pid, target).isEmpty())
            out << pid;
    return out;
}

bool lockedByOthers(const QString& path) {
    struct stat target {};
    if (!fileIdentity(path, &target))
        return false;
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly))
        return false;
    // /proc/locks writes the device as hexadecimal major:minor, each padded to two digits,
    // followed by the decimal inode. Major 254, minor 0 and inode 42 give "fe:00:42".
    const QByteArray id = QStringLiteral("%1:%2:%3")
                              .arg(major(target.st_dev), 2, 16, QLatin1Char('0'))
                              .arg(minor(target.st_dev), 2, 16, QLatin1Char('0'))
                              .arg(target.st_ino)
                              .toLatin1();
    QStringList own;
    bool ownRead = false;
    for (const QByteArray& line : locks.readAll().split('\n')) {
        const QList<QByteArray> words = line.simplified().split(' ');
        // "N: KIND MODE ACCESS PID DEV:INODE START END"; a waiting request has "->" after the ordinal.
        if (words.size() < 8 || words[1] == "->" || words[5] != id)
            continue;
        // A POSIX record lock lists its owning process, so the caller's own record locks are
        // recognised directly. Other kinds are compared against the locks on the caller's
        // descriptors below.
        if (words[1] == "POSIX" && isSelf(words[4].toLongLong()))
            continue;
        // The caller's own locks are read at most once, and only when some candidate line appears.
        if (!ownRead) {
            own = locksOnDescriptors(::getpid(), target);
            ownRead = true;
        }
        if (!own.contains(lockBody(line)))
            return true;
    }
    return false;
}

bool lockHeldByThisUser(const QString& path) {
    for (const qint64 pid : lockHoldersOf(path)) {
        struct stat st {};
        // The owner of /proc/<pid> is compared with the caller's effective uid.
        if (::stat(QStringLiteral("/proc/%1").arg(pid).toLatin1().constData(), &st) == 0 && st.st_uid == ::geteuid())
            return true;
    }
    return false;
}

bool terminate(qint64 pid) {
    // kill with 0 or a negative id would signal a whole process group, so such ids are refused.
    if (pid < 1 || isSelf(pid))
        return false;
    return ::kill(static_cast<pid_t>(pid), SIGTERM) == 0;
}

bool waitForExit(qint64 pid, int timeoutMs) {
    if (pid < 1)
        return false;
    // A negative timeout is treated as zero: the process is checked once and the result is false
    // if it still runs.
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
            // The pidfd becomes readable when the process exits. A timeout (rc 0) loops back to
            // the final hasEnded check.
            const int rc = ::poll(&p, 1, static_cast<int>(left));
            if (rc > 0)
                return true;
            // On EINTR the loop polls again with the remaining time recomputed. Any other error is
            // settled by one last hasEnded check.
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
    // A process that had already ended gives false, so true means it ended during this call.
    if (hasEnded(pid))
        return false;
    if (::kill(static_cast<pid_t>(pid), SIGTERM) != 0)
        return false;
    if (waitForExit(pid, termWaitMs))
        return true;
    ::kill(static_cast<pid_t>(pid), SIGKILL);
    // SIGKILL cannot be caught or ignored, so only the short killWaitMs wait follows it.
    return waitForExit(pid, killWaitMs);
}

} // namespace tn::process
