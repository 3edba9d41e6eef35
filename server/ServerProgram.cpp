#include "server/ServerProgram.h"

#include "platform/places/Places.h"
#include "platform/process/Process.h"
#include "platform/services/EventLog.h"
#include "platform/services/Services.h"
#include "server/ControlPeer.h"
#include "server/HttpServer.h"
#include "server/HttpText.h"
#include "shared/programhelpers/ProgramHelpers.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tn::server {

namespace {

QString instanceLockPath() {
    return tn::places::dataDir() + QStringLiteral("/tnserver.lock");
}

// Holds the single-instance lock for the life of the process; false when another instance holds it.
bool takeInstanceLock() {
    static int fd = -1;
    fd = ::open(QFile::encodeName(instanceLockPath()).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return true; // no place for a lock: run rather than refuse
    // The owner's alone, also when an earlier version left it open to all: no other user can hold it.
    struct stat st {};
    if (::fstat(fd, &st) == 0 && (st.st_mode & 077) != 0 && st.st_uid == ::geteuid())
        (void)::fchmod(fd, 0600);
    return flock(fd, LOCK_EX | LOCK_NB) == 0;
}

// Whether a server holds the single-instance lock now.
bool instanceRuns() {
    const int fd = ::open(QFile::encodeName(instanceLockPath()).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool held = flock(fd, LOCK_SH | LOCK_NB) != 0;
    ::close(fd);
    return held;
}

// Ends the server that runs as a program (started by hand or restarted by the utility): "[>quit]" over its
// control link, then a bounded wait for its lock to be released.
bool quitRunningInstance() {
    const int fd = controlSocket();
    if (fd < 0)
        return false;
    const QString path = controlPath();
    static const char quit[] = "[>quit]";
    bool gone = false;
    for (int i = 0; i < 200 && !gone; ++i) {
        if (i % 20 == 0 && connectControl(fd, path) == 0) // asked again now and then: the link may have been full
            ::send(fd, quit, sizeof quit - 1, MSG_DONTWAIT | MSG_NOSIGNAL);
        gone = !instanceRuns();
        if (!gone)
            usleep(50 * 1000);
    }
    ::close(fd);
    return gone;
}

// What the server's threads take of its address space, sized for what pages need, before any thread is made:
// a stack holds a script's own room (2 MiB, see the script engine) and the library's work beside it, not the
// system's 8 MiB. Where the address space is limited (a container, a small machine, `ulimit -v`), every
// thread allocates from one heap: each further heap reserves 64 MiB of it, and a thread refused one would ask
// the system for every block it allocates and frees.
void fitThreadsToAddressSpace() {
    constexpr size_t kThreadStack = 4 << 20;
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) == 0) {
        if (pthread_attr_setstacksize(&attr, kThreadStack) == 0)
            (void)pthread_setattr_default_np(&attr);
        pthread_attr_destroy(&attr);
    }
    rlimit space{};
    if (getrlimit(RLIMIT_AS, &space) == 0 && space.rlim_cur != RLIM_INFINITY)
        mallopt(M_ARENA_MAX, 1);
}

// A start that cannot go on: the reason on standard error and in the log.
int refuseStart(const QString& logsPath, const QString& reason) {
    std::fprintf(stderr, "tnserver: %s\n", qPrintable(reason));
    tn::services::writeEvent(QString::fromLatin1(kServiceName), tn::services::EventType::Error, reason);
    clsLog log;
    log.setOutputFolder(logsPath);
    QDir().mkpath(log.OutputFolder());
    log.Add(reason);
    log.Commit();
    return 1;
}

void writeBanner(HttpServer& server, const QString& commandLine, const ServerOptions& options) {
    const ServerSettings& s = server.settings();
    const QString rule(73, u'#');
    server.LogLine(rule);
    server.LogLine(QStringLiteral("Tunaro Server ") + versionNumber());
    server.LogLine(rule);
    if (!commandLine.isEmpty())
        server.LogLine(QStringLiteral("Running Arguments: ") + commandLine);
    server.LogLine(QStringLiteral("Port:\t") + QString::number(s.port));
    server.LogLine(QStringLiteral("Home:\t") + options.folders.scriptsPath);
    server.LogLine(QStringLiteral("Logs:\t") + options.folders.logsPath);
    server.LogLine(QStringLiteral("Cache:\t") + options.folders.cachePath);
    QString encoding;
    if (s.encodeDynamic)
        encoding += QStringLiteral("dynamic ");
    if (s.encodeImages)
        encoding += QStringLiteral("images ");
    if (s.encodeStatic)
        encoding += QStringLiteral("static ");
    server.LogLine(QStringLiteral("Encoding: ") + (encoding.isEmpty() ? QStringLiteral("none") : encoding));
    server.LogLine(QStringLiteral("Access Control: ") + (s.localAddrControl
                                                             ? QStringLiteral("Local Addresses Only")
                                                             : QStringLiteral("Unrestricted")));
    server.LogLine(QStringLiteral("Resource Mode: ") +
                   (options.noModules ? QStringLiteral("File Reader") : QStringLiteral("TNM")));
    server.LogLine(QString());
}

} // namespace

int ServerMain(const QStringList& arguments, const PageHooksFactory& pages) {
    ServerSettings settings = LoadServerSettings();
    const QString commandLine = arguments.join(u' ').toLower();
    auto has = [&](const char* sw) { return commandLine.contains(QLatin1String(sw)); };
    const QString serviceName = QString::fromLatin1(kServiceName);
    tn::services::Backend& services = tn::services::defaultBackend();
    const tn::services::ServiceState state = services.query(serviceName);

    if (has("/start")) {
        if (state.installed && !state.running)
            return services.start(serviceName) ? 0 : 1;
        return 0;
    }
    if (has("/stop")) {
        bool ended = true;
        if (state.installed && state.running)
            ended = services.stop(serviceName);
        else if (instanceRuns()) // not the service: the server of this data folder that runs as a program
            ended = quitRunningInstance();
        if (!ended)
            std::fprintf(stderr, "tnserver: the server of %s did not end when asked\n",
                         qPrintable(tn::places::dataDir()));
        return ended ? 0 : 1;
    }

    ServerOptions options;
    options.folders = has("/devmode") ? foldersUnder(storedMainPath()) : standardFolders();
    options.noModules = has("/notnm");
    // Judged before anything is made or written there, and again once the log and cache folders are made; a
    // refusal is said in the data folder's log, never in the refused one.
    QString refusal = foldersRefusal(options.folders);
    if (refusal.isEmpty()) {
        makeWrittenFolders(options.folders);
        refusal = foldersRefusal(options.folders);
    }
    if (!refusal.isEmpty())
        return refuseStart(standardFolders().logsPath, refusal + QStringLiteral(" Not started."));
    options.debugMode = has("/debug");
    const bool idle = has("/idle");
    options.logHeaders = has("/logheaders");

    if (has("/install") || has("/uninstall")) {
        if (!tn::shared::IsAdministrator(true))
            return 1;
        if (has("/install")) {
            SaveServerSetting(QStringLiteral("RunAsService"), QStringLiteral("1"));
            tn::services::ServiceSpec spec;
            spec.name = serviceName;
            spec.program = QCoreApplication::applicationFilePath();
            // The service starts on the settings and data in use here, which the service manager's own
            // environment may not name.
            const QStringList places = tn::places::placeVariables();
            if (!places.isEmpty()) {
                spec.arguments = places + QStringList{spec.program};
                spec.program = QStringLiteral("/usr/bin/env");
            }
            return services.install(spec) ? 0 : 1;
        }
        SaveServerSetting(QStringLiteral("RunAsService"), QStringLiteral("0"));
        return services.uninstall(serviceName) ? 0 : 1;
    }

    if (!takeInstanceLock())
        return refuseStart(options.folders.logsPath,
                           tn::process::lockHeldByThisUser(instanceLockPath())
                               ? QStringLiteral("Another tnserver already runs for %1; not started")
                                     .arg(tn::places::dataDir())
                               : QStringLiteral("%1 is locked by a process of another user; not started")
                                     .arg(instanceLockPath()));

    // Started by the service manager: our own backend hands its lock down, systemd names the invocation.
    options.asService =
        settings.runAsService && !options.debugMode &&
        (tn::services::keepServiceLockFromChildren() || qEnvironmentVariableIsSet("INVOCATION_ID"));
    options.controlPath = controlPath();
    options.handleSignals = true;

    // Large blocks (request bodies, the texts pages make of them) go back to the system when freed, rather than
    // staying in the heap of whichever page thread had them: after a burst of large forms the server shrinks.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    fitThreadsToAddressSpace();
    // Every connection is a descriptor: the server takes what the system lets it have, and sizes its caps by it.
    HttpServer::raiseOpenFileLimit();
    HttpServer server(options);
    const std::unique_ptr<PageHooks> hooks = pages ? pages(server, options) : nullptr;
    server.setPageHooks(hooks.get());
    writeBanner(server, commandLine, options);
    server.openControlLink();
    if (options.asService)
        server.LogLine(QStringLiteral("Starting service"));
    if ((options.asService || !idle) && !server.StartServer(false)) {
        // The server stays up without listening, for the utility to change the port and start it; whoever
        // started it learns here why nothing answers.
        std::fprintf(stderr,
                     "tnserver: cannot listen on port %d (another program holds it, or it is not allowed); not "
                     "serving until started again from the server utility tnsrvcfg\n",
                     int(server.settings().port));
        std::fflush(stderr);
    }
    const int status = server.run();
    if (!server.threadsEnded()) {
        // A page thread is still inside work that does not look at its stop (a password hash): what it uses is
        // left standing, and the process ends now rather than waiting for it. Its library connection is among
        // what stays open, so the library is not closed: SQLite settles its write-ahead log at the next open.
        std::fputs("tnserver: work still under way when the stop's wait ended (a password check); the library "
                   "is left for its next open to settle\n",
                   stderr);
        std::fflush(nullptr);
        std::_Exit(status);
    }
    server.setPageHooks(nullptr);
    return status;
}

} // namespace tn::server
