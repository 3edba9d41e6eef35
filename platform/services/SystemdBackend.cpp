// The user systemd backend: a unit file per service under the user's systemd folder, driven by systemctl
// --user.
#include "platform/services/Names.h"
#include "platform/services/Services.h"

#include "platform/files/Files.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

namespace tn::services {

namespace {

// Bounds every systemctl call made through systemctl(); stop uses the caller's timeout instead.
constexpr int systemctlTimeoutMs = 30000;

QString unitName(const QString& name) {
    return serviceSlug(name) + QStringLiteral(".service");
}

QString unitDir() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/systemd/user");
}

QString unitPath(const QString& name) {
    return unitDir() + u'/' + unitName(name);
}

// Returns false without filling `out` when systemctl fails to start or outlives the timeout,
// killing it first; otherwise stdout is kept and success means a normal exit with code 0.
bool systemctl(const QStringList& args, QByteArray* out = nullptr) {
    QProcess p;
    p.start(QStringLiteral("systemctl"), QStringList{QStringLiteral("--user")} + args);
    if (!p.waitForStarted() || !p.waitForFinished(systemctlTimeoutMs)) {
        p.kill();
        p.waitForFinished();
        return false;
    }
    if (out)
        *out = p.readAllStandardOutput();
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

QMap<QString, QString> properties(const QString& name) {
    QByteArray out;
    QMap<QString, QString> props;
    // The call's result is ignored: a failed call leaves an empty map, which query reads as not
    // installed and not running.
    systemctl({QStringLiteral("show"), QStringLiteral("--property=LoadState,ActiveState"), unitName(name)},
              &out);
    for (const QByteArray& line : out.split('\n')) {
        const qsizetype eq = line.indexOf('=');
        // Lines with no '=' or with an empty key are skipped.
        if (eq > 0)
            props.insert(QString::fromUtf8(line.left(eq)), QString::fromUtf8(line.mid(eq + 1)).trimmed());
    }
    return props;
}

class SystemdBackend final : public Backend {
public:
    QString kind() const override { return QStringLiteral("systemd"); }

    bool install(const ServiceSpec& spec) override {
        // A line break in the program or an argument would end the ExecStart line, so such specs
        // are refused; an existing unit file means already installed.
        if (!isUsableName(spec.name) || spec.program.isEmpty() || hasLineBreak(spec.program) ||
            QFile::exists(unitPath(spec.name)))
            return false;
        for (const QString& a : spec.arguments)
            if (hasLineBreak(a))
                return false;
        QDir().mkpath(unitDir());
        if (!tn::files::replaceFile(unitPath(spec.name), systemdUnitText(spec)))
            return false;
        // daemon-reload must come first so systemd sees the new file before enable; if either
        // fails, the file is removed and systemd reloaded again so no unit is left.
        if (systemctl({QStringLiteral("daemon-reload")}) &&
            systemctl({QStringLiteral("enable"), unitName(spec.name)}))
            return true;
        QFile::remove(unitPath(spec.name));
        systemctl({QStringLiteral("daemon-reload")});
        return false;
    }

    bool uninstall(const QString& name) override {
        if (!isUsableName(name) || !QFile::exists(unitPath(name)))
            return false;
        // The result of disable is ignored and a running unit is not stopped; only removing the
        // file decides the result.
        systemctl({QStringLiteral("disable"), unitName(name)});
        const bool removed = QFile::remove(unitPath(name));
        systemctl({QStringLiteral("daemon-reload")});
        return removed;
    }

    ServiceState query(const QString& name) override {
        ServiceState s;
        // With no unit file the service counts as not installed, without asking systemd.
        if (!isUsableName(name) || !QFile::exists(unitPath(name)))
            return s;
        const auto props = properties(name);
        s.installed = props.value(QStringLiteral("LoadState")) == QLatin1String("loaded");
        const QString active = props.value(QStringLiteral("ActiveState"));
        // activating and reloading count as running, so start refuses a unit in those states.
        s.running =
            s.installed && (active == QLatin1String("active") || active == QLatin1String("activating") ||
                            active == QLatin1String("reloading"));
        return s;
    }

    bool start(const QString& name) override {
        const ServiceState s = query(name);
        if (!s.installed || s.running)
            return false;
        return systemctl({QStringLiteral("start"), unitName(name)});
    }

    // An already stopped service returns true; otherwise systemctl stop gets `timeoutMs`, is
    // killed if still running, and a fresh query decides the result.
    bool stop(const QString& name, int timeoutMs) override {
        if (!query(name).running)
            return true;
        QProcess p;
        p.start(QStringLiteral("systemctl"),
                {QStringLiteral("--user"), QStringLiteral("stop"), unitName(name)});
        p.waitForFinished(timeoutMs);
        if (p.state() != QProcess::NotRunning) {
            p.kill();
            p.waitForFinished();
        }
        return !query(name).running;
    }
};

bool reachable() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtime.isEmpty() || !QFile::exists(runtime + QStringLiteral("/systemd/private")))
        return false;
    QByteArray out;
    // The exit status is ignored; only the printed state decides, so "degraded" is accepted too.
    systemctl({QStringLiteral("is-system-running")}, &out);
    const QByteArray state = out.trimmed();
    return state == "running" || state == "degraded" || state == "starting" || state == "initializing";
}

} // namespace

QByteArray systemdUnitText(const ServiceSpec& spec) {
    QString exec = unitQuote(spec.program);
    for (const QString& a : spec.arguments)
        exec += u' ' + unitQuote(a);
    // systemd expands % specifiers in unit values, so each % is doubled: "100%" becomes "100%%".
    QString text = QStringLiteral("[Unit]\nDescription=") +
                   QString(spec.name).replace(u'%', QStringLiteral("%%")) +
                   QStringLiteral("\n\n[Service]\nType=simple\nExecStart=") + exec + u'\n';
    // The service must see the same settings as the program that installed it.
    const QString home = qEnvironmentVariable("TUNARO_HOME");
    // The Environment line is written only when TUNARO_HOME is set.
    if (!home.isEmpty())
        text += QStringLiteral("Environment=") + unitQuote(QStringLiteral("TUNARO_HOME=") + home) + u'\n';
    // TimeoutStopSec=10 matches the default 10000 ms that stop() waits.
    text += QStringLiteral("KillSignal=SIGTERM\nTimeoutStopSec=10\n\n[Install]\nWantedBy=default.target\n");
    return text.toUtf8();
}

std::unique_ptr<Backend> systemdBackend() {
    // Reachability is probed once per process; later calls reuse the answer.
    static const bool canReach = reachable();
    if (!canReach)
        return nullptr;
    return std::make_unique<SystemdBackend>();
}

Backend& defaultBackend() {
    // Chosen once per process; "own" forces our backend, while any other value, "systemd"
    // included, tries systemd and still falls back to ours when it cannot be reached.
    static const std::unique_ptr<Backend> chosen = [] {
        const QString wanted = qEnvironmentVariable("TUNARO_SERVICE_BACKEND");
        if (wanted != QLatin1String("own"))
            if (auto s = systemdBackend())
                return s;
        return ownBackend();
    }();
    return *chosen;
}

} // namespace tn::services
