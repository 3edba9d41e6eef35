#include "servercfg/InstanceGuard.h"

#include "platform/places/Places.h"

#include <QCryptographicHash>
#include <QLocalServer>
#include <QLocalSocket>

#include <unistd.h>

namespace tn::servercfg {

QString instanceName() {
    const QByteArray home = tn::places::configDir().toUtf8();
    return QStringLiteral("tnsrvcfg-%1-%2")
        .arg(getuid())
        .arg(QString::fromLatin1(QCryptographicHash::hash(home, QCryptographicHash::Sha1).toHex().left(16)));
}

InstanceGuard::InstanceGuard(const QString& name, QObject* parent) : QObject(parent), name_(name) {}

bool InstanceGuard::claim() {
    QLocalSocket probe;
    probe.connectToServer(name_);
    if (probe.waitForConnected(2000)) {
        probe.write("raise\n");
        probe.waitForBytesWritten(2000);
        probe.disconnectFromServer();
        return false;
    }
    // Nobody answers: a socket file left by a crashed instance is stale.
    QLocalServer::removeServer(name_);
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(name_))
        return true; // no guard possible: run rather than refuse
    connect(server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* s = server_->nextPendingConnection()) {
            connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
            connect(s, &QLocalSocket::readyRead, this, [this, s] {
                if (s->readAll().contains("raise"))
                    Q_EMIT raiseRequested();
            });
        }
    });
    return true;
}

} // namespace tn::servercfg
