#include "indexer/engine/EngineProgram.h"

#include "indexer/engine/Engine.h"
#include "indexer/helpers/KillProcesses.h"
#include "indexer/protocol/EngineClient.h"
#include "platform/osinfo/OsInfo.h"
#include "platform/process/Process.h"
#include "platform/services/EventLog.h"
#include "platform/services/Services.h"
#include "platform/services/StartupEntries.h"
#include "shared/programhelpers/ProgramHelpers.h"
#include "shared/textpath/TextPath.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace tn::indexer {

namespace {

const QString kName = QString::fromLatin1(kEngineServiceName);

void say(bool speak, const QString& text) {
    if (speak)
        std::printf("TNRINDEX: %s\n", qPrintable(text));
}

void logEvent(services::EventType type, const QString& text) {
    services::writeEvent(kName, type, text);
}

// Says why the engine cannot run, where a user (stderr) and an administrator (the system log) look.
int refuse(const QString& text) {
    std::fprintf(stderr, "tnrindex: %s\n", qPrintable(text));
    logEvent(services::EventType::Error, text);
    return 1;
}

int signalPipe[2] = {-1, -1};

void onSignal(int) {
    const char c = 1;
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &c, 1);
}

void stopRunningEngine() {
    if (!engineRunning())
        return;
    ControlClient client;
    if (client.Connect() && client.Terminate())
        return;
    // Unreachable over the link: end the processes that hold this data folder's engine lock.
    for (const qint64 pid : process::lockHoldersOf(engineLockPath()))
        KillProcess(pid);
}

// Windows 9x has no services: the engine starts at log-on through its start-up entry, whose Run value is the
// program's short path.
int installOrRemoveStartupEntry(bool install, bool speak) {
    const QString program = QCoreApplication::applicationFilePath();
    if (install) {
        // A program file that cannot be found stores nothing and says nothing.
        if (!QFileInfo(program).isFile())
            return 1;
        const bool ok = services::addStartupEntry({kName, textpath::ShortPath(program), program, {}});
        say(speak, ok ? QStringLiteral("Tunaro Indexing Engine was successfully installed.")
                      : QStringLiteral("Error installing Tunaro Indexing Engine."));
        return ok ? 0 : 1;
    }
    const bool ok = services::removeStartupEntry(kName);
    say(speak, ok ? QStringLiteral("Tunaro Indexing Engine was successfully removed.")
                  : QStringLiteral("Error removing Tunaro Indexing Engine."));
    return ok ? 0 : 1;
}

int installOrRemove(bool install, bool speak) {
    if (osinfo::current().platformId != osinfo::WindowsNT)
        return installOrRemoveStartupEntry(install, speak);
    if (!shared::IsAdministrator(true)) {
        say(speak, QStringLiteral("Administration previleges required."));
        return 1;
    }
    services::Backend& backend = services::defaultBackend();
    bool ok;
    if (install) {
        ok = backend.install({kName, QCoreApplication::applicationFilePath(), {}});
    } else {
        ok = backend.uninstall(kName);
    }
    const QString text = install ? (ok ? QStringLiteral("Tunaro Indexing Engine was successfully installed.")
                                       : QStringLiteral("Error installing Tunaro Indexing Engine."))
                                 : (ok ? QStringLiteral("Tunaro Indexing Engine was successfully removed.")
                                       : QStringLiteral("Error removing Tunaro Indexing Engine."));
    logEvent(ok ? services::EventType::Information : services::EventType::Error, text);
    say(speak, text);
    return ok ? 0 : 1;
}

} // namespace

bool engineRunning() {
    // Looked at without taking the lock, so an engine starting this moment is not turned away.
    return process::lockedByOthers(engineLockPath());
}

int EngineMain(const QStringList& arguments) {
    // "/?" and "/h" as the whole command line are answered by the program's manual before it gets here.
    const QString line = arguments.join(u' ').trimmed().toLower();
    const bool install = line.contains(u"/install");
    const bool uninstall = line.contains(u"/uninstall");
    const bool stop = line.contains(u"/stop");
    const bool speak = line.contains(u"/speak");
    const bool refresh = line.contains(u"/refresh");
    if (line.contains(u"/wait"))
        QThread::sleep(1);

    if (stop) {
        stopRunningEngine();
        if (!install && !uninstall)
            return 0;
    }
    if (install || uninstall)
        return installOrRemove(install, speak);

    bool busy = false;
    QString why;
    int lock = takeEngineLock(&busy, &why);
    if (lock < 0 && busy) {
        // An engine that answers to this user's words is this user's: it gets the forced run, if asked.
        if (refresh) {
            ControlClient client;
            if (client.Connect() && client.ForceRefresh())
                return 0;
        }
        // Held, but by no engine of this user (the holder may just have ended: one more try): another local
        // user keeps the engine from starting, which must not pass for an engine that runs.
        if (!process::lockHeldByThisUser(engineLockPath()))
            lock = takeEngineLock(&busy, &why);
        if (lock < 0 && busy) {
            if (!process::lockHeldByThisUser(engineLockPath()))
                return refuse(
                    QStringLiteral("the data folder %1 is locked by a process of another user; not started")
                        .arg(engineLockPath()));
            return 0; // an engine of this user runs on this data folder
        }
    }
    if (lock < 0)
        return refuse(QStringLiteral("the data folder %1 cannot be locked (%2)").arg(engineLockPath(), why));
    // The library and its journal live there: an engine that cannot write them would only seem to run.
    if (::access(QFile::encodeName(engineLockPath()).constData(), W_OK) != 0) {
        why = QString::fromLocal8Bit(std::strerror(errno));
        ::close(lock);
        return refuse(QStringLiteral("the data folder %1 cannot be written (%2)").arg(engineLockPath(), why));
    }
    services::keepServiceLockFromChildren();

    // SIGTERM (the service's stop) and SIGINT end the engine in order.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) {
        ::close(lock);
        return 1;
    }
    struct sigaction action{};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);

    logEvent(services::EventType::Information, QStringLiteral("Tunaro Indexing Engine started."));
    int status = 0;
    {
        Engine engine;
        QSocketNotifier notifier(signalPipe[0], QSocketNotifier::Read);
        QObject::connect(&notifier, &QSocketNotifier::activated, &engine, [&engine] {
            char c;
            [[maybe_unused]] const ssize_t n = ::read(signalPipe[0], &c, 1);
            engine.requestShutdown();
        });
        QObject::connect(&engine, &Engine::finished, QCoreApplication::instance(), &QCoreApplication::quit,
                         Qt::QueuedConnection);
        engine.start(refresh);
        if (!engine.server().listening())
            std::fprintf(stderr, "tnrindex: no control port; the engine goes on without clients\n");
        else
            std::printf("tnrindex: listening on 127.0.0.1:%u\n", unsigned(engine.server().port()));
        std::fflush(stdout);
        status = QCoreApplication::exec();
    }
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGINT, SIG_DFL);
    logEvent(services::EventType::Information, QStringLiteral("Tunaro Indexing Engine stopped."));
    ::close(lock);
    return status;
}

} // namespace tn::indexer
