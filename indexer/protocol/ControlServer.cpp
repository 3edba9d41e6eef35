#include "indexer/protocol/ControlServer.h"

#include "platform/vbrt/VbRuntime.h"
#include "shared/programhelpers/ProgramHelpers.h"

#include <QHostAddress>
#include <QLoggingCategory>
#include <QTcpSocket>

#include <cmath>
#include <limits>

namespace tn::indexer {

Q_LOGGING_CATEGORY(lcControl, "tunaro.engine.control")

struct ControlServer::Slot {
    QTcpSocket* socket = nullptr; // owned; deleted later, as it may be inside its own signal
    FrameSplitter buffer;
    bool identified = false;
    QTimer identifyTimer;
};

ControlServer::ControlServer(ControlHandler& handler, QObject* parent) : QObject(parent), handler_(handler) {
    connect(&server_, &QTcpServer::newConnection, this, &ControlServer::accept);
    connect(&server_, &QTcpServer::acceptError, this, [this] {
        if (!resetting_)
            open();
    });
}

ControlServer::~ControlServer() {
    close();
}

bool ControlServer::open() {
    resetting_ = true;
    for (int i = kMaxClients - 1; i >= 0; --i)
        freeSlot(i);
    server_.close();
    requestWord_ = requestWord();
    answerWord_ = answerWord();
    const quint16 configured = configuredPort();
    bool ok = server_.listen(QHostAddress(QHostAddress::LocalHost), configured);
    if (!ok) {
        qCWarning(lcControl) << "port" << configured << "is not free:" << server_.errorString();
        ok = server_.listen(QHostAddress(QHostAddress::LocalHost), 0);
    }
    if (ok)
        publishPort(server_.serverPort() == configured ? -1 : server_.serverPort());
    else
        qCWarning(lcControl) << "no control port:" << server_.errorString();
    resetting_ = false;
    return ok;
}

void ControlServer::close() {
    server_.close();
    for (int i = kMaxClients - 1; i >= 0; --i)
        freeSlot(i);
    publishPort(-1);
}

void ControlServer::publishPort(int port) {
    if (port < 0 && !published_)
        return;
    shared::WriteAppSetting(QString::fromLatin1(kRunningPortSetting), port < 0 ? QString() : QString::number(port),
                            true);
    published_ = port >= 0;
}

void ControlServer::accept() {
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
        int index = -1;
        for (int i = 0; i < kMaxClients && index < 0; ++i) {
            if (!slots_[size_t(i)])
                index = i;
        }
        if (index < 0) {
            // All slots taken: the client learns it at once instead of waiting for an answer.
            socket->abort();
            socket->deleteLater();
            continue;
        }
        auto slot = std::make_unique<Slot>();
        slot->socket = socket;
        slot->identifyTimer.setSingleShot(true);
        connect(&slot->identifyTimer, &QTimer::timeout, this, [this, index] { freeSlot(index); });
        slot->identifyTimer.start(identifyTimeoutMs_);
        connect(socket, &QTcpSocket::readyRead, this, [this, index] { receive(index); });
        connect(socket, &QTcpSocket::disconnected, this, [this, index, socket] {
            if (slots_[size_t(index)] && slots_[size_t(index)]->socket == socket)
                freeSlot(index);
        });
        connect(socket, &QTcpSocket::errorOccurred, this, [this, index, socket] {
            if (slots_[size_t(index)] && slots_[size_t(index)]->socket == socket)
                freeSlot(index);
        });
        slots_[size_t(index)] = std::move(slot);
    }
}

void ControlServer::freeSlot(int index) {
    std::unique_ptr<Slot> slot = std::move(slots_[size_t(index)]);
    if (!slot)
        return;
    slot->identifyTimer.stop();
    QTcpSocket* socket = slot->socket;
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}

void ControlServer::receive(int index) {
    Slot* slot = slots_[size_t(index)].get();
    if (!slot)
        return;
    QTcpSocket* socket = slot->socket;
    slot->buffer.append(socket->readAll());
    QString message;
    // A handler may free this slot (a dropped client) or close every slot (terminate).
    while (slots_[size_t(index)] && slots_[size_t(index)]->socket == socket &&
           slots_[size_t(index)]->buffer.next(message))
        handle(index, message);
}

void ControlServer::handle(int index, const QString& m) {
    Slot* slot = slots_[size_t(index)].get();
    const QString c = m.toLower();
    const bool identified = slot->identified;
    if (c == requestWord_) {
        slot->identified = true;
        slot->identifyTimer.stop();
        send(answerWord_, index);
    } else if (c == u"<[version]") {
        send(QStringLiteral(">[version]=") + handler_.versionText(), index);
    } else if (c == u"<[state]") {
        send(QStringLiteral(">[state]=%1").arg(handler_.currentState()), index);
    } else if (c == u"<[progress]") {
        send(QStringLiteral(">[progress]=%1").arg(handler_.currentProgress()), index);
    } else if (c == u">[cancel]" || c == u">[stop]") {
        // The run ends with its usual events; nothing here waits for it.
        if (identified && handler_.active())
            handler_.cancelRun();
    } else if (c == u">[start]" || c == u">[forced-start]") {
        if (identified && !handler_.active())
            handler_.startIndex(c == u">[forced-start]");
    } else if (c == u">[terminate]") {
        if (identified)
            handler_.terminate();
    }
    static const QString intervalCommand = QStringLiteral(">[interval]=");
    if (identified && m.startsWith(intervalCommand)) {
        bool ok = false;
        const double value = m.mid(intervalCommand.size()).trimmed().toDouble(&ok);
        if (ok && std::isfinite(value)) {
            const double rounded = vb::roundHalfEven(value);
            if (rounded >= double(std::numeric_limits<qint32>::min()) &&
                rounded <= double(std::numeric_limits<qint32>::max()))
                handler_.setScanInterval(qint32(rounded));
        }
    }
}

void ControlServer::send(const QString& text, int target) {
    const QByteArray frame = makeFrame(text);
    if (text.isEmpty() || frame.isEmpty())
        return;
    for (int i = 0; i < kMaxClients; ++i) {
        if (target >= 0 && i != target)
            continue;
        Slot* slot = slots_[size_t(i)].get();
        if (!slot || !slot->identified || slot->socket->state() != QAbstractSocket::ConnectedState)
            continue;
        if (slot->socket->bytesToWrite() + frame.size() > maxQueuedBytes_) {
            qCInfo(lcControl) << "client" << i << "stopped reading; dropped";
            freeSlot(i);
            continue;
        }
        // Handed to the system at once, so what stays queued is what the client has not taken, not a burst
        // of broadcasts made before the event loop came round.
        slot->socket->write(frame);
        slot->socket->flush();
    }
}

int ControlServer::connectedCount() const {
    int n = 0;
    for (const auto& slot : slots_)
        n += slot ? 1 : 0;
    return n;
}

int ControlServer::identifiedCount() const {
    int n = 0;
    for (const auto& slot : slots_)
        n += slot && slot->identified ? 1 : 0;
    return n;
}

} // namespace tn::indexer
