#pragma once
// Named background services: install, uninstall, query, start and stop. Two backends chosen at run time: a
// user systemd (one unit per service) when one is reachable, else our own (a registration record in the
// local-machine hive; running means a live process holds the service's lock file).
#include <QString>
#include <QStringList>

#include <memory>

namespace tn::services {

struct ServiceSpec {
    QString name; // "Tunaro Server", "Tunaro Indexing Engine"; compared without regard to case
    QString program;
    QStringList arguments;
};

struct ServiceState {
    bool installed = false;
    bool running = false;
};

class Backend {
public:
    virtual ~Backend() = default;
    virtual QString kind() const = 0; // "own" or "systemd"
    // False when the name is unusable, the service is already installed or the record cannot be written.
    virtual bool install(const ServiceSpec& spec) = 0;
    // False when it was not installed. A running service goes on running.
    virtual bool uninstall(const QString& name) = 0;
    virtual ServiceState query(const QString& name) = 0;
    // Starts an installed service that is not running; true once its program has been started.
    virtual bool start(const QString& name) = 0;
    // Asks the service to end (SIGTERM) and waits up to `timeoutMs`; true when it is not running afterwards.
    virtual bool stop(const QString& name, int timeoutMs = 10000) = 0;
};

std::unique_ptr<Backend> ownBackend();
// nullptr when no user systemd can be reached.
std::unique_ptr<Backend> systemdBackend();
// The user systemd when reachable, else our own. TUNARO_SERVICE_BACKEND=own (or systemd) fixes the choice.
Backend& defaultBackend();

// For a program started by our own backend: keeps the inherited lock descriptor away from the programs it
// starts itself, so the service counts as stopped once this process ends. False when it was not started that
// way.
bool keepServiceLockFromChildren();

// The file-name form of a service name: "Tunaro Server" gives "tunaro-server". Also the systemd unit's name.
QString serviceSlug(const QString& name);

} // namespace tn::services
