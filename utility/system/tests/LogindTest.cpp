// The logind power control against a stand-in logind on a private message bus: the real requests are sent
// and seen, and nothing reaches this machine's own session or system bus.
#include "utility/system/PowerControl.h"

#include "tests/support/TestHome.h"

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QMutex>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// Answers logind's Manager calls on the private bus by recording a line for each call. The mutex
// guards the list because slots run on the service thread.
class FakeManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
public:
    QMutex mutex;
    QStringList calls;
    bool refuse = false;
    void note(const QString& s) {
        QMutexLocker l(&mutex);
        calls << s;
    }

public Q_SLOTS:
    // The bool is formatted as 0 or 1; the expected list shows PowerOff 0 even for powerOff(true).
    void Reboot(bool interactive) { note(QStringLiteral("Reboot %1").arg(interactive)); }
    void PowerOff(bool interactive) { note(QStringLiteral("PowerOff %1").arg(interactive)); }
    // "self" replaces this process's pid so the expected list does not depend on it. The fixed
    // path returned is where FakeSession is registered, so logOff's Terminate lands there.
    QDBusObjectPath GetSessionByPID(uint pid) {
        note(QStringLiteral("GetSessionByPID %1")
                 .arg(pid == uint(::getpid()) ? QStringLiteral("self") : QString::number(pid)));
        return QDBusObjectPath(QStringLiteral("/org/freedesktop/login1/session/_37"));
    }
};

// The session object whose Terminate ends the session; it records into the manager's list so one
// list holds the order of every call.
class FakeSession : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Session")
public:
    explicit FakeSession(FakeManager* m) : m_(m) {}
public Q_SLOTS:
    void Terminate() { m_->note(QStringLiteral("Terminate")); }

private:
    FakeManager* m_;
};

} // namespace

TEST(LogindPowerControl, SendsTheRequestsLogindKnows) {
    tn::test::TempHome home;
    // A private daemon with the session configuration prints its address on stdout and listens in
    // a directory under the temporary home.
    QProcess bus;
    bus.start(QStringLiteral("dbus-daemon"),
              {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1"),
               QStringLiteral("--address=unix:dir=") + home.path()});
    ASSERT_TRUE(bus.waitForStarted(10000));
    QByteArray address;
    // Reads until the first full line, which is the address.
    while (!address.contains('\n') && bus.waitForReadyRead(10000))
        address += bus.readAllStandardOutput();
    address = address.trimmed();
    ASSERT_FALSE(address.isEmpty());

    {
        // The fake objects live on their own thread, so they answer while the client's calls wait
        // on the main thread.
        QThread serviceThread;
        serviceThread.start();
        FakeManager manager;
        FakeSession session(&manager);
        manager.moveToThread(&serviceThread);
        session.moveToThread(&serviceThread);
        QDBusConnection service =
            QDBusConnection::connectToBus(QString::fromUtf8(address), QStringLiteral("tn-fake-logind"));
        ASSERT_TRUE(service.isConnected());
        ASSERT_TRUE(service.registerObject(QStringLiteral("/org/freedesktop/login1"), &manager,
                                           QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(service.registerObject(QStringLiteral("/org/freedesktop/login1/session/_37"), &session,
                                           QDBusConnection::ExportAllSlots));
        // Claiming logind's well-known name lets the client address it as it would the real
        // logind.
        ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.login1")));

        QDBusConnection client =
            QDBusConnection::connectToBus(QString::fromUtf8(address), QStringLiteral("tn-logind-client"));
        ASSERT_TRUE(client.isConnected());
        // Bound to the client connection by name, so no request reaches the system bus.
        auto power = tn::utility::makeLogindPowerControl(QStringLiteral("tn-logind-client"));
        EXPECT_TRUE(power->reboot(false));
        EXPECT_TRUE(power->powerOff(true));
        EXPECT_TRUE(power->logOff(false));
        // A logOff is two calls: the session lookup for this process, then Terminate on the
        // returned path.
        EXPECT_EQ(manager.calls,
                  (QStringList{QStringLiteral("Reboot 0"), QStringLiteral("PowerOff 0"),
                               QStringLiteral("GetSessionByPID self"), QStringLiteral("Terminate")}));

        // Without logind on the bus every request is refused.
        service.unregisterService(QStringLiteral("org.freedesktop.login1"));
        EXPECT_FALSE(power->reboot(false));
        EXPECT_FALSE(power->logOff(true));
        // Nor on a connection that does not exist.
        EXPECT_FALSE(
            tn::utility::makeLogindPowerControl(QStringLiteral("no-such-connection"))->powerOff(false));

        // Both connections are closed before the service thread stops and the objects on it are
        // destroyed.
        QDBusConnection::disconnectFromBus(QStringLiteral("tn-logind-client"));
        QDBusConnection::disconnectFromBus(QStringLiteral("tn-fake-logind"));
        serviceThread.quit();
        serviceThread.wait();
    }
    bus.terminate();
    bus.waitForFinished(10000);
}

#include "LogindTest.moc"
