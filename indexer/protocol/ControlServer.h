#pragma once
// The engine's side of the control link: one listener on 127.0.0.1, up to eleven identified clients, commands
// handed to the engine, answers and broadcasts to identified clients only. Nothing here waits: every client
// has its own bounded send queue in which a newer progress frame replaces an unsent one, so a client that
// pauses keeps its link and only one that stops reading altogether is dropped. Connections that have not
// identified yet wait apart from the eleven, so silent connections cannot lock real clients out.
#include "indexer/protocol/ControlProtocol.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTcpServer>

#include <memory>
#include <optional>
#include <vector>

class QTcpSocket;

namespace tn::indexer {

// What the link asks of the engine.
class ControlHandler {
public:
    virtual ~ControlHandler() = default;
    virtual QString versionText() const = 0;
    virtual int currentState() const = 0;
    virtual int currentProgress() const = 0;
    virtual bool active() const = 0;
    // The handler sets its active flag itself; the link calls these only when their condition holds.
    virtual void startIndex(bool forced) = 0;
    virtual void cancelRun() = 0;
    virtual void terminate() = 0;
    virtual void setScanInterval(qint32 seconds) = 0;
};

// The interval of an ">[interval]=" command's text: a number rounded half to even that fits 32 bits.
std::optional<qint32> parseInterval(const QString& text);

class ControlServer : public QObject {
    Q_OBJECT
public:
    // Connections that may wait to identify at once; a newer one pushes out the oldest.
    static constexpr int kMaxUnidentified = 32;

    explicit ControlServer(ControlHandler& handler, QObject* parent = nullptr);
    ~ControlServer() override;

    // (Re)opens the listener: every client is closed; the configured port, else one the system chooses. A
    // port other than the configured one is published for clients (not stored over the user's setting), and
    // one left by an earlier engine is withdrawn. True when listening.
    bool open();
    // Closes the listener and every client, and withdraws a published port.
    void close();
    bool listening() const { return server_.isListening(); }
    quint16 port() const { return server_.isListening() ? server_.serverPort() : 0; }

    // One frame to every identified client.
    void send(const QString& text);

    // Every connection, identified or not.
    int connectedCount() const { return int(clients_.size()); }
    int identifiedCount() const;

    // Bounds, changeable for tests: how long a client may stay unidentified, and how many bytes may wait in
    // one client's queue before it counts as no longer reading.
    void setIdentifyTimeoutMs(int ms) { identifyTimeoutMs_ = ms; }
    void setMaxQueuedBytes(qint64 bytes) { maxQueuedBytes_ = bytes; }
    // The identification words; open() reads them from the settings.
    void setWords(const QString& request, const QString& answer) {
        requestWord_ = request.toLower();
        answerWord_ = answer;
    }

    // Takes a connection as a new, unidentified client; its id. The listener hands every connection here.
    quint64 attach(QTcpSocket* socket);
    // One received message of a client (the fuzz target drives this on clients without a peer).
    void handle(quint64 client, const QString& message);

private:
    struct Client;
    Client* find(quint64 id) const;
    void accept();
    void receive(quint64 id);
    void identify(Client& client);
    void queue(Client& client, const QByteArray& frame, bool progress);
    void pump(quint64 id);
    void drop(quint64 id);
    void publishPort(int port);

    ControlHandler& handler_;
    QTcpServer server_;
    std::vector<std::unique_ptr<Client>> clients_; // in order of arrival
    quint64 nextId_ = 1;
    QElapsedTimer clock_; // when clients were last heard from
    int identifyTimeoutMs_ = 5000;
    qint64 maxQueuedBytes_ = 64 * kFrameSize;
    QString requestWord_, answerWord_; // read at each open
    bool resetting_ = false;
    bool published_ = false; // this server published its port
};

} // namespace tn::indexer
