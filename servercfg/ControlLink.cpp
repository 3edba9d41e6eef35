#include "servercfg/ControlLink.h"

#include "server/ControlPeer.h"

#include <QHostAddress>
#include <QNetworkDatagram>
#include <QUdpSocket>

#include <cmath>

#include <arpa/inet.h>
#include <unistd.h>

namespace tn::servercfg {

bool splitAnswer(const QByteArray& datagram, QString* command, QString* value) {
    const qsizetype colon = datagram.indexOf(':');
    if (colon < 0)
        return false;
    *command = QString::fromLatin1(datagram.left(colon));
    *value = QString::fromLatin1(datagram.mid(colon + 1));
    return true;
}

int stateOfValue(const QString& value) {
    bool ok = false;
    const double v = value.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(v))
        return 2;
    if (v == 0)
        return 0;
    if (v == 1)
        return 1;
    return 2;
}

quint16 ControlLink::serverPort() {
    return quint16(tn::server::controlPort());
}

ControlLink::ControlLink(quint16 port, QObject* parent)
    : QObject(parent), socket_(new QUdpSocket(this)), port_(port) {
    connect(socket_, &QUdpSocket::readyRead, this, &ControlLink::readAnswers);
}

bool ControlLink::isOpen() const {
    return socket_->state() == QAbstractSocket::BoundState;
}

bool ControlLink::open() {
    if (isOpen())
        return true;
    socket_->abort();
    return socket_->bind(QHostAddress::LocalHost, 0);
}

bool ControlLink::send(const QByteArray& command) {
    if (!isOpen())
        return false;
    return socket_->writeDatagram(command, QHostAddress::LocalHost, port_) == command.size();
}

namespace {

sockaddr_in serverAddress(quint16 port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

} // namespace

bool ControlLink::heldByAnotherUser() const {
    return tn::server::senderOf(serverAddress(port_), ::geteuid()) == tn::server::Sender::Other;
}

void ControlLink::readAnswers() {
    while (socket_->hasPendingDatagrams()) {
        const QNetworkDatagram d = socket_->receiveDatagram(65536);
        if (!d.isValid())
            continue;
        // Only the server's own port on this machine may answer, and only a socket of this user: another
        // local user can bind the port while our server is down.
        if (d.senderAddress() != QHostAddress(QHostAddress::LocalHost) || d.senderPort() != port_ ||
            !tn::server::sentByUser(serverAddress(port_), ::geteuid()))
            continue;
        QString command, value;
        if (splitAnswer(d.data(), &command, &value))
            Q_EMIT answer(command, value);
    }
}

} // namespace tn::servercfg
