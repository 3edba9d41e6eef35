#include "indexer/protocol/EngineClient.h"

#include "platform/wait/Wait.h"
#include "shared/netaddr/LocalSockets.h"

#include <QFile>
#include <QHostAddress>

#include <cerrno>
#include <netinet/in.h>
#include <optional>
#include <unistd.h>

namespace tn::indexer {

namespace {

constexpr int kWaitMs = 5000;

// Whether the end of this connection on 127.0.0.1 belongs to this user. The request word is a secret; a
// program of another user that took the port first must not hear it.
bool peerIsOurs(const QTcpSocket& s) {
    // The engine's side of the connection, asked of the kernel for that one socket: the engine gives a new
    // connection only so long to identify.
    if (const auto engineSide = netaddr::loopbackConnection(s.peerPort(), s.localPort()))
        return engineSide->uid == ::geteuid();
    // A kernel without socket queries: its table of TCP sockets names the owner of the engine's side.
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return false;
    const auto endpoint = [](quint16 port) { return QStringLiteral("0100007F:%1").arg(port, 4, 16, QLatin1Char('0')).toUpper().toLatin1(); };
    const QByteArray engineSide = endpoint(s.peerPort());
    const QByteArray ourSide = endpoint(s.localPort());
    for (const QByteArray& line : table.readAll().split('\n')) {
        // "sl local rem st queues tr retrnsmt uid ..."
        const QList<QByteArray> f = line.simplified().split(' ');
        if (f.size() > 7 && f[1] == engineSide && f[2] == ourSide)
            return f[7].toUInt() == ::geteuid();
    }
    return false;
}

bool settled(const QTcpSocket& s) {
    const auto st = s.state();
    return st == QAbstractSocket::ConnectedState || st == QAbstractSocket::UnconnectedState ||
           st == QAbstractSocket::ClosingState;
}

} // namespace

EngineClient::EngineClient(QObject* parent) : QObject(parent) {
    connect(&ws_, &QTcpSocket::readyRead, this, &EngineClient::readFrames);
    connect(&ws_, &QTcpSocket::disconnected, this, [this] {
        sending_ = false;
        if (identified_) {
            identified_ = false;
            Q_EMIT linkLost();
        }
    });
    connect(&ws_, &QTcpSocket::errorOccurred, this, [this] { sending_ = false; });
}

EngineClient::~EngineClient() {
    close();
}

void EngineClient::close() {
    identified_ = false; // before the abort, so closing on purpose is no lost link
    if (ws_.state() != QAbstractSocket::UnconnectedState)
        ws_.abort();
    buffer_.clear();
    sending_ = false;
}

bool EngineClient::Connect() {
    // Read before connecting: the engine gives a new connection only so long to identify.
    requestWord_ = requestWord();
    answerWord_ = answerWord();
    const int published = publishedPort();
    const quint16 configured = configuredPort();
    // A published port is the running engine's only while an engine holds its lock; one that was killed
    // leaves it behind, and another program may listen there by now.
    if (published > 0 && published != configured && engineLockHeld() && connectTo(quint16(published)))
        return true;
    return connectTo(configured);
}

bool EngineClient::connectTo(quint16 port) {
    close();
    ws_.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    // A local connection settles at once; the bound only guards against a stuck stack.
    wait::waitUntil([this] { return settled(ws_); }, kWaitMs);
    identified_ = false;
    if (ws_.state() != QAbstractSocket::ConnectedState || !peerIsOurs(ws_)) {
        close();
        return false;
    }
    if (!SendCommand(requestWord_))
        return false;
    // A connection that gets no answer stays open until the client closes it, as a full engine leaves it.
    wait::waitUntil([this] { return identified_ || ws_.state() != QAbstractSocket::ConnectedState; }, kWaitMs);
    return identified_;
}

bool EngineClient::Connected() const {
    return ws_.state() == QAbstractSocket::ConnectedState && identified_;
}

bool EngineClient::Cancel() {
    return Connected() && SendCommand(QStringLiteral(">[cancel]"));
}

bool EngineClient::SendCommand(const QString& text) {
    const QByteArray frame = makeFrame(text);
    if (frame.isEmpty() || ws_.state() != QAbstractSocket::ConnectedState)
        return false;
    if (sending_ && !wait::waitUntil([this] { return !sending_; }, kWaitMs))
        return false;
    sending_ = true;
    if (ws_.write(frame) != frame.size()) {
        sending_ = false;
        return false;
    }
    // The send is over when the socket has handed every byte to the system, or the link is gone. An engine
    // that takes nothing for that long is stuck; a frame cut short would put the link out of step, so the
    // link ends, and its user hears of it as of any other lost link.
    const bool sent = wait::waitUntil(
        [this] { return ws_.bytesToWrite() == 0 || ws_.state() != QAbstractSocket::ConnectedState; }, sendTimeoutMs_);
    sending_ = false;
    if (!sent) {
        const bool wasIdentified = identified_;
        close();
        if (wasIdentified)
            Q_EMIT linkLost();
        return false;
    }
    return ws_.state() == QAbstractSocket::ConnectedState;
}

void EngineClient::readFrames() {
    if (ws_.state() != QAbstractSocket::ConnectedState)
        return;
    buffer_.append(ws_.readAll());
    QString message;
    while (buffer_.next(message)) {
        if (message == answerWord_)
            identified_ = true;
        else if (identified_)
            Q_EMIT messageReceived(message);
    }
}

bool ControlClient::Terminate() {
    return Connected() && SendCommand(QStringLiteral(">[terminate]"));
}

bool ControlClient::ForceRefresh() {
    return Connected() && SendCommand(QStringLiteral(">[forced-start]"));
}

} // namespace tn::indexer
