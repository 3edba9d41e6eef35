/*
 * Provides log off, reboot and power off through systemd-logind over D-Bus. Log off asks the
 * logind manager which session the current process belongs to, then terminates that session.
 * Reboot and power off call the manager's methods of the same names, asking for no interactive
 * authentication. The bool argument of each override is ignored. A single process-wide
 * PowerControl is kept behind a mutex: it is made on first use unless setPowerControl() installed
 * one earlier, and setPowerControl() can replace it at any time.
 */
#include "utility/system/PowerControl.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QMutex>

#include <unistd.h>

namespace tn::utility {

namespace {

const QString kService = QStringLiteral("org.freedesktop.login1");
const QString kManagerPath = QStringLiteral("/org/freedesktop/login1");
const QString kManager = QStringLiteral("org.freedesktop.login1.Manager");
const QString kSession = QStringLiteral("org.freedesktop.login1.Session");

class LogindPowerControl : public PowerControl {
public:
    explicit LogindPowerControl(const QString& name) : name_(name) {}

    bool logOff(bool) override {
        // The session this process belongs to.
        QDBusMessage find = QDBusMessage::createMethodCall(kService, kManagerPath, kManager,
                                                           QStringLiteral("GetSessionByPID"));
        find << static_cast<uint>(::getpid());
        // If the session lookup fails, log off gives up before sending Terminate.
        const QDBusReply<QDBusObjectPath> session = bus().call(find);
        if (!session.isValid())
            return false;
        return call(QDBusMessage::createMethodCall(kService, session.value().path(), kSession,
                                                   QStringLiteral("Terminate")));
    }
    bool reboot(bool) override { return manager(QStringLiteral("Reboot")); }
    bool powerOff(bool) override { return manager(QStringLiteral("PowerOff")); }

private:
    QDBusConnection bus() const {
        // An empty name means the system bus; otherwise the connection with that name is used.
        return name_.isEmpty() ? QDBusConnection::systemBus() : QDBusConnection(name_);
    }
    bool manager(const QString& method) {
        QDBusMessage m = QDBusMessage::createMethodCall(kService, kManagerPath, kManager, method);
        m << false; // not interactive: no authentication prompt
        return call(m);
    }
    bool call(const QDBusMessage& m) {
        if (!bus().isConnected())
            return false;
        // Only a normal reply counts as success. An error reply, or no bus connection, gives
        // false.
        return bus().call(m).type() == QDBusMessage::ReplyMessage;
    }
    QString name_;
};

QMutex controlMutex;
std::shared_ptr<PowerControl> current;

} // namespace

std::unique_ptr<PowerControl> makeLogindPowerControl(const QString& connectionName) {
    return std::make_unique<LogindPowerControl>(connectionName);
}

// The lock covers only the lazy creation and the lookup; the returned reference is used after the
// lock is released.
PowerControl& powerControl() {
    QMutexLocker lock(&controlMutex);
    if (!current)
        current = makeLogindPowerControl();
    return *current;
}

void setPowerControl(std::shared_ptr<PowerControl> control) {
    QMutexLocker lock(&controlMutex);
    // Passing an empty pointer makes the next powerControl() call build a fresh logind instance.
    current = std::move(control);
}

} // namespace tn::utility
