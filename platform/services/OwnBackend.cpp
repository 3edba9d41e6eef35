// Our own service backend for machines without a user systemd: the registration is a record in the
// local-machine hive, and a service runs while a live process holds its lock file. Start hands the locked
// file to a detached process; stop sends SIGTERM to the processes holding the lock and waits.
#include "platform/services/Names.h"
#include "platform/services/Services.h"

#include "platform/files/FileDescriptor.h"
#include "platform/places/Places.h"
#include "platform/process/Process.h"
#include "platform/registry/Registry.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

extern char** environ;

namespace tn::services {

namespace {

using tn::reg::Hive;
using tn::reg::Status;
using tn::files::FileDescriptor;

const QString servicesKey = QStringLiteral("System\\CurrentControlSet\\Services");
const char* const lockFdVariable = "TUNARO_SERVICE_LOCK_FD";

QString recordKey(const QString& name) {
    return servicesKey + u'\\' + name;
}

QString lockPath(const QString& name) {
    const QString dir = tn::places::configDir() + QStringLiteral("/services");
    QDir().mkpath(dir);
    return dir + u'/' + serviceSlug(name) + QStringLiteral(".lock");
}

bool isInstalled(const QString& name) {
    return isUsableName(name) && tn::reg::keyExists(Hive::LocalMachine, recordKey(name)) == Status::Ok;
}

bool lockHeld(const QString& path) {
    const FileDescriptor fd = tn::files::openFile(path, O_RDONLY);
    if (!fd.valid())
        return false;
    if (::flock(fd.get(), LOCK_SH | LOCK_NB) == 0) {
        ::flock(fd.get(), LOCK_UN);
        return false;
    }
    return errno == EWOULDBLOCK;
}

// Starts the program in its own session, not as our child, with the locked file open on an inherited
// descriptor; the lock then lasts exactly as long as the program (and anything it hands the descriptor to).
// Only async-signal-safe calls run between fork and exec.
qint64 spawnHolding(int lockFd, const QString& program, const QStringList& arguments) {
    const QByteArray path = QFile::encodeName(program);
    std::vector<QByteArray> argBytes;
    argBytes.push_back(path);
    for (const QString& a : arguments)
        argBytes.push_back(a.toUtf8());
    std::vector<char*> argv;
    for (QByteArray& a : argBytes)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // The environment as it is, plus the number of the lock's descriptor (see keepServiceLockFromChildren).
    QByteArray lockVar = QByteArray(lockFdVariable) + '=' + QByteArray::number(lockFd);
    std::vector<char*> envp;
    const QByteArray prefix = QByteArray(lockFdVariable) + '=';
    for (char** e = environ; *e; ++e)
        if (!QByteArray(*e).startsWith(prefix))
            envp.push_back(*e);
    envp.push_back(lockVar.data());
    envp.push_back(nullptr);
    if (lockFd <= 2)
        return -1;

    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return -1;
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(report[0]);
        ::close(report[1]);
        return -1;
    }
    if (child == 0) {
        ::close(report[0]);
        ::setsid();
        const pid_t grandchild = ::fork();
        if (grandchild != 0) {
            const pid_t sent = grandchild;
            (void)!::write(report[1], &sent, sizeof sent);
            ::_exit(grandchild < 0 ? 1 : 0);
        }
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int s : {SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGCHLD, SIGQUIT})
            ::signal(s, SIG_DFL);
        const int devNull = ::open("/dev/null", O_RDWR);
        if (devNull >= 0) {
            ::dup2(devNull, 0);
            ::dup2(devNull, 1);
            ::dup2(devNull, 2);
            if (devNull > 2)
                ::close(devNull);
        }
        // The lock's descriptor survives the exec, so the program keeps the lock.
        (void)::fcntl(lockFd, F_SETFD, 0);
        if (::chdir("/") != 0) {
            // Not fatal: the program does not depend on its working folder.
        }
        ::execve(path.constData(), argv.data(), envp.data());
        const int e = errno;
        (void)!::write(report[1], &e, sizeof e);
        ::_exit(127);
    }
    ::close(report[1]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    pid_t grandchild = -1;
    int execError = 0;
    const bool gotPid = tn::files::readFull(report[0], &grandchild, sizeof grandchild) == sizeof grandchild;
    const bool failed =
        gotPid && tn::files::readFull(report[0], &execError, sizeof execError) == sizeof execError;
    ::close(report[0]);
    if (!gotPid || grandchild <= 0 || failed)
        return -1;
    return grandchild;
}

class OwnBackend final : public Backend {
public:
    QString kind() const override { return QStringLiteral("own"); }

    bool install(const ServiceSpec& spec) override {
        if (!isUsableName(spec.name) || spec.program.isEmpty() || isInstalled(spec.name))
            return false;
        // Two names that share a lock file would share their running state.
        QStringList others;
        tn::reg::subKeys(Hive::LocalMachine, servicesKey, &others);
        for (const QString& other : others)
            if (serviceSlug(other) == serviceSlug(spec.name))
                return false;
        const QString key = recordKey(spec.name);
        if (tn::reg::createKey(Hive::LocalMachine, key, QString()) != Status::Ok)
            return false;
        QByteArray args;
        for (const QString& a : spec.arguments)
            args += a.toUtf8() + '\0';
        args += '\0';
        const bool ok =
            tn::reg::writeValue(Hive::LocalMachine, key, QStringLiteral("DisplayName"),
                                tn::reg::Value::string(spec.name)) == Status::Ok &&
            tn::reg::writeValue(Hive::LocalMachine, key, QStringLiteral("ImagePath"),
                                tn::reg::Value::string(spec.program)) == Status::Ok &&
            tn::reg::writeValue(Hive::LocalMachine, key, QStringLiteral("Arguments"),
                                tn::reg::Value{tn::reg::ValueType::MultiString, args}) == Status::Ok;
        if (!ok)
            tn::reg::deleteKeyTree(Hive::LocalMachine, key);
        return ok;
    }

    bool uninstall(const QString& name) override {
        if (!isInstalled(name))
            return false;
        return tn::reg::deleteKeyTree(Hive::LocalMachine, recordKey(name)) == Status::Ok;
    }

    ServiceState query(const QString& name) override {
        ServiceState s;
        s.installed = isInstalled(name);
        s.running = s.installed && lockHeld(lockPath(name));
        return s;
    }

    bool start(const QString& name) override {
        if (!isInstalled(name))
            return false;
        tn::reg::Value program, args;
        if (tn::reg::readValue(Hive::LocalMachine, recordKey(name), QStringLiteral("ImagePath"), &program) !=
            Status::Ok)
            return false;
        tn::reg::readValue(Hive::LocalMachine, recordKey(name), QStringLiteral("Arguments"), &args);
        QStringList arguments;
        for (const QByteArray& a : args.data.split('\0'))
            if (!a.isEmpty())
                arguments << QString::fromUtf8(a);

        const QString path = lockPath(name);
        const FileDescriptor lock = tn::files::openFile(path, O_RDWR | O_CREAT, 0600);
        if (!lock.valid() || ::flock(lock.get(), LOCK_EX | LOCK_NB) != 0)
            return false; // running already (or the lock file is unusable)
        const qint64 pid = spawnHolding(lock.get(), QString::fromUtf8(program.data), arguments);
        if (pid <= 0) {
            // A process whose exec failed may still be exiting with the shared lock; the lock belongs to the
            // open file, so dropping it here keeps the service from looking as if it ran.
            ::flock(lock.get(), LOCK_UN);
            return false;
        }
        // The id is for people looking at the file; stop finds the holders itself.
        const QByteArray text = QByteArray::number(pid) + '\n';
        if (::ftruncate(lock.get(), 0) == 0)
            (void)tn::files::writeFullAt(lock.get(), text.constData(), static_cast<size_t>(text.size()), 0);
        return true;
    }

    bool stop(const QString& name, int timeoutMs) override {
        const QString path = lockPath(name);
        if (!lockHeld(path))
            return true;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        // Only the processes that share the locked descriptor: one that merely has the file open (a status
        // query looking at the lock) is left alone.
        const QList<qint64> holders = tn::process::lockHoldersOf(path);
        for (qint64 pid : holders)
            tn::process::terminate(pid);
        for (qint64 pid : holders) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            tn::process::waitForExit(pid, static_cast<int>(std::max<qint64>(left, 0)));
        }
        return !lockHeld(path);
    }
};

} // namespace

std::unique_ptr<Backend> ownBackend() {
    return std::make_unique<OwnBackend>();
}

bool keepServiceLockFromChildren() {
    bool ok = false;
    const int fd = qEnvironmentVariableIntValue(lockFdVariable, &ok);
    qunsetenv(lockFdVariable);
    if (!ok || fd <= 2)
        return false;
    const int flags = ::fcntl(fd, F_GETFD);
    return flags >= 0 && ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) == 0;
}

} // namespace tn::services
