/*
 * Queries, starts and rearranges the server's service and its start-up entry, both found by the
 * fixed service name. inLine compares the present state with the two flags. apply then removes or
 * installs the service by running the server program with a switch through runServer, and removes
 * or writes the start-up entry, gathering any failure and its detail in one outcome.
 */
#include "servercfg/ServiceSetup.h"

#include "platform/places/Places.h"
#include "platform/services/Services.h"
#include "platform/services/StartupEntries.h"

#include <QCoreApplication>
#include <QProcess>

namespace tn::servercfg {

namespace {

QString serviceName() {
    return QString::fromLatin1(kServerServiceName);
}

// This settings folder's own entry: whole when wanted, and nothing of it when not (a half is never in line).
bool entryAsWanted(bool wanted) {
    const tn::services::StartupState s = tn::services::startupEntry(serviceName());
    return wanted ? s.registry && s.autostart : !s.registry && !s.autostart;
}

} // namespace

ServiceStatus ServerServiceStatus() {
    const tn::services::ServiceState s = tn::services::defaultBackend().query(serviceName());
    return {s.installed, s.running};
}

bool StartServerService() {
    tn::services::Backend& b = tn::services::defaultBackend();
    const tn::services::ServiceState s = b.query(serviceName());
    // Refused when the service is not installed or already runs; otherwise the result is the
    // backend's start.
    if (!s.installed || s.running)
        return false;
    return b.start(serviceName());
}

ServiceSetup::ServiceSetup(QString serverProgram, int waitMs, QStringList startArguments)
    : program_(std::move(serverProgram)), waitMs_(waitMs), startArguments_(std::move(startArguments)) {}

bool ServiceSetup::inLine(bool autoStart, bool runAsService) const {
    const bool wantService = autoStart && runAsService;
    const bool wantEntry = autoStart && !runAsService;
    // For example, autoStart on with runAsService off wants no service installed and a whole
    // start-up entry.
    return ServerServiceStatus().installed == wantService && entryAsWanted(wantEntry);
}

bool ServiceSetup::runServer(const QString& sw, QString* detail) const {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program_, {sw});
    if (!p.waitForStarted(waitMs_)) {
        *detail = program_ + u' ' + sw + QStringLiteral(": ") + p.errorString();
        return false;
    }
    // A program that outlives the wait is killed and waited for once more, so it is not left
    // running.
    if (!p.waitForFinished(waitMs_)) {
        p.kill();
        p.waitForFinished(waitMs_);
        *detail = program_ + u' ' + sw + QStringLiteral(": no answer");
        return false;
    }
    // A crash counts as a failure whatever exit code it reports.
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        *detail = program_ + u' ' + sw + QStringLiteral(": exit status ") + QString::number(p.exitCode());
        return false;
    }
    return true;
}

ServiceOutcome ServiceSetup::apply(bool autoStart, bool runAsService) const {
    ServiceOutcome out;
    // Read once before any change; both lambdas and the install test below use this value.
    const bool installed = ServerServiceStatus().installed;
    const auto uninstall = [&] {
        if (!installed)
            return;
        if (runServer(QStringLiteral("/uninstall"), &out.detail))
            out.serviceRemoved = true;
        else
            out.failed = true;
    };
    const auto dropEntry = [&] {
        if (!tn::services::removeStartupEntry(serviceName())) {
            out.failed = true;
            out.detail = QStringLiteral("the start-up entry could not be removed");
        }
    };
    if (!autoStart) {
        uninstall();
        dropEntry();
    } else if (runAsService) {
        dropEntry();
        // An installed service is kept as it is; only a missing one is installed.
        if (!installed && !runServer(QStringLiteral("/install"), &out.detail))
            out.failed = true;
    } else {
        uninstall();
        tn::services::StartupEntry e;
        e.name = serviceName();
        // Only the program path is quoted; each argument follows unquoted after a single space.
        e.runValue = u'"' + program_ + u'"';
        for (const QString& a : startArguments_)
            e.runValue += u' ' + a;
        e.program = program_;
        e.arguments = startArguments_;
        // The entry starts the server on the settings and data in use here, which the session's own
        // environment may not name.
        const QStringList places = tn::places::placeVariables();
        // When place variables exist, they go to /usr/bin/env ahead of the program and its
        // arguments, so they reach the server through env.
        if (!places.isEmpty()) {
            e.program = QStringLiteral("/usr/bin/env");
            e.arguments = places + QStringList{program_} + startArguments_;
        }
        if (!tn::services::addStartupEntry(e)) {
            out.failed = true;
            out.detail = QStringLiteral("the start-up entry could not be written");
        }
    }
    // In the not-started branch, a failed uninstall and a failed entry removal both set failed,
    // and the entry's detail then replaces the uninstall's.
    return out;
}

} // namespace tn::servercfg
