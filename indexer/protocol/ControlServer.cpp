#include "indexer/protocol/ControlServer.h"

#include "platform/vbrt/VbRuntime.h"
#include "shared/programhelpers/ProgramHelpers.h"

#include <QHostAddress>
#include <QLoggingCategory>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>

namespace tn::indexer {

Q_LOGGING_CATEGORY(lcControl, "tunaro.engine.control")

namespace {

const QString kProgressPrefix = QStringLiteral(">[progress]=");

} // namespace

struct ControlServer::Client {
    quint64 id = 0;
    QTcpSocket* socket = nullptr; // owned; deleted later, as it may be inside its own signal
    FrameSplitter buffer;
    bool identified = false;
    QTimer identifyTimer;
    qint64 lastHeard = 0;
    // Frames not yet handed to the socket; at most one progress frame among them.
    struct Frame {
        QByteArray bytes;
        bool progress = false;
    };
    std::deque<Frame> waiting;
    qint64 waitingBytes = 0;
};

std::optional<qint32> parseInterval(const QString& text) {
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    const double rounded = vb::roundHalfEven(value);
    if (rounded < double(std::numeric_limits<qint32>::min()) || rounded > double(std::numeric_limits<qint32>::max()))
        return std::nullopt;
    return qint32(rounded);
}

ControlServer::ControlServer(ControlHandler& handler, QObject* parent) : QObject(parent), handler_(handler) {
    clock_.start();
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
    while (!clients_.empty())
        drop(clients_.back()->id);
    server_.close();
    requestWord_ = requestWord();
    answerWord_ = answerWord();
    const quint16 configured = configuredPort();
    bool ok = server_.listen(QHostAddress(QHostAddress::LocalHost), configured);
    if (!ok) {
        qCWarning(lcControl) << "port" << configured << "is not free:" << server_.errorString();
        ok = server_.listen(QHostAddress(QHostAddress::LocalHost), 0);
    }
    // Also on the configured port: a port an engine that was killed left published must not stay.
    publishPort(ok && server_.serverPort() != configured ? server_.serverPort() : -1);
    if (!ok)
        qCWarning(lcControl) << "no control port:" << server_.errorString();
    resetting_ = false;
    return ok;
}

void ControlServer::close() {
    server_.close();
    while (!clients_.empty())
        drop(clients_.back()->id);
    if (published_)
        publishPort(-1);
}

void ControlServer::publishPort(int port) {
    shared::WriteAppSetting(QString::fromLatin1(kRunningPortSetting), port < 0 ? QString() : QString::number(port),
                            true);
    published_ = port >= 0;
}

ControlServer::Client* ControlServer::find(quint64 id) const {
    for (const auto& c : clients_)
        if (c->id == id)
            return c.get();
    return nullptr;
}

int ControlServer::identifiedCount() const {
    return int(std::count_if(clients_.begin(), clients_.end(), [](const auto& c) { return c->identified; }));
}

void ControlServer::accept() {
    while (QTcpSocket* socket = server_.nextPendingConnection())
        attach(socket);
}

quint64 ControlServer::attach(QTcpSocket* socket) {
    // Waiting connections have a bound of their own; the oldest makes room.
    const auto unidentified = [] (const auto& c) { return !c->identified; };
    if (std::count_if(clients_.begin(), clients_.end(), unidentified) >= kMaxUnidentified)
        drop((*std::find_if(clients_.begin(), clients_.end(), unidentified))->id);
    auto client = std::make_unique<Client>();
    const quint64 id = nextId_++;
    client->id = id;
    client->socket = socket;
    client->lastHeard = clock_.elapsed();
    client->identifyTimer.setSingleShot(true);
    connect(&client->identifyTimer, &QTimer::timeout, this, [this, id] { drop(id); });
    client->identifyTimer.start(identifyTimeoutMs_);
    connect(socket, &QTcpSocket::readyRead, this, [this, id] { receive(id); });
    connect(socket, &QTcpSocket::bytesWritten, this, [this, id] { pump(id); });
    connect(socket, &QTcpSocket::disconnected, this, [this, id] { drop(id); });
    connect(socket, &QTcpSocket::errorOccurred, this, [this, id] { drop(id); });
    clients_.push_back(std::move(client));
    return id;
}

void ControlServer::drop(quint64 id) {
    const auto it = std::find_if(clients_.begin(), clients_.end(), [id](const auto& c) { return c->id == id; });
    if (it == clients_.end())
        return;
    std::unique_ptr<Client> client = std::move(*it);
    clients_.erase(it);
    client->identifyTimer.stop();
    QTcpSocket* socket = client->socket;
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}

void ControlServer::receive(quint64 id) {
    Client* client = find(id);
    if (!client)
        return;
    client->buffer.append(client->socket->readAll());
    QString message;
    // A handler may drop this client (one that stopped reading) or every client (terminate).
    while ((client = find(id)) && client->buffer.next(message))
        handle(id, message);
}

void ControlServer::identify(Client& client) {
    if (!client.identified && identifiedCount() >= kMaxClients) {
        // Eleven identified clients: the one silent longest makes room, so idle ones cannot keep a new
        // client out for good.
        Client* idlest = nullptr;
        for (const auto& c : clients_)
            if (c->identified && (!idlest || c->lastHeard < idlest->lastHeard))
                idlest = c.get();
        qCInfo(lcControl) << "eleven clients: the one idle longest makes room";
        drop(idlest->id);
    }
    client.identified = true;
    client.identifyTimer.stop();
}

void ControlServer::handle(quint64 id, const QString& m) {
    Client* client = find(id);
    if (!client)
        return;
    client->lastHeard = clock_.elapsed();
    const QString c = m.toLower();
    const bool identified = client->identified;
    const auto answer = [&](const QString& text) {
        const QByteArray frame = makeFrame(text);
        if (!frame.isEmpty())
            queue(*client, frame, text.startsWith(kProgressPrefix));
    };
    if (c == requestWord_ && !requestWord_.isEmpty()) {
        identify(*client);
        answer(answerWord_);
    } else if (!identified) {
        return; // nothing for a client that has not identified, not even the queries
    } else if (c == u"<[version]") {
        answer(QStringLiteral(">[version]=") + handler_.versionText());
    } else if (c == u"<[state]") {
        answer(QStringLiteral(">[state]=%1").arg(handler_.currentState()));
    } else if (c == u"<[progress]") {
        answer(kProgressPrefix + QString::number(handler_.currentProgress()));
    } else if (c == u">[cancel]" || c == u">[stop]") {
        // The run ends with its usual events; nothing here waits for it.
        if (handler_.active())
            handler_.cancelRun();
    } else if (c == u">[start]" || c == u">[forced-start]") {
        if (!handler_.active())
            handler_.startIndex(c == u">[forced-start]");
    } else if (c == u">[terminate]") {
        handler_.terminate();
    }
    static const QString intervalCommand = QStringLiteral(">[interval]=");
    if (identified && m.startsWith(intervalCommand)) {
        if (const std::optional<qint32> seconds = parseInterval(m.mid(intervalCommand.size())))
            handler_.setScanInterval(*seconds);
    }
}

void ControlServer::send(const QString& text) {
    const QByteArray frame = makeFrame(text);
    if (text.isEmpty() || frame.isEmpty())
        return;
    const bool progress = text.startsWith(kProgressPrefix);
    std::vector<quint64> ids;
    for (const auto& c : clients_)
        if (c->identified)
            ids.push_back(c->id);
    // Queuing may drop a client, so each is looked up again.
    for (const quint64 id : ids)
        if (Client* client = find(id))
            queue(*client, frame, progress);
}

void ControlServer::queue(Client& client, const QByteArray& frame, bool progress) {
    if (client.socket->state() != QAbstractSocket::ConnectedState)
        return;
    if (progress) {
        // Only the latest progress matters: an unsent one gives way, and the new one goes last, after the
        // states and reports queued before it.
        const auto old = std::find_if(client.waiting.begin(), client.waiting.end(),
                                      [](const Client::Frame& f) { return f.progress; });
        if (old != client.waiting.end()) {
            client.waitingBytes -= old->bytes.size();
            client.waiting.erase(old);
        }
    }
    if (client.waitingBytes + frame.size() > maxQueuedBytes_) {
        qCInfo(lcControl) << "a client stopped reading; dropped";
        drop(client.id);
        return;
    }
    client.waiting.push_back({frame, progress});
    client.waitingBytes += frame.size();
    pump(client.id);
}

void ControlServer::pump(quint64 id) {
    // A frame goes to the socket only once the one before has left it for the system, so what waits stays
    // in the queue, where a newer progress frame can still replace it. The socket may report an error (and
    // the client be dropped) inside a write, so the client is looked up each time.
    for (Client* client = find(id); client && !client->waiting.empty(); client = find(id)) {
        QTcpSocket* socket = client->socket;
        if (socket->bytesToWrite() != 0 || socket->state() != QAbstractSocket::ConnectedState)
            return;
        const QByteArray bytes = std::move(client->waiting.front().bytes);
        client->waiting.pop_front();
        client->waitingBytes -= bytes.size();
        socket->write(bytes);
        socket->flush();
    }
}

} // namespace tn::indexer
