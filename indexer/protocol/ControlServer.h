#pragma once
// The engine's side of the control link: one listener on 127.0.0.1, up to eleven clients, commands handed to
// the engine, answers and broadcasts to identified clients only. Nothing here waits: every client has its own
// bounded send queue, and one that stops reading is dropped, so no client can hold up the others or the engine.
#include "indexer/protocol/ControlProtocol.h"

#include <QObject>
#include <QTcpServer>
#include <QTimer>

#include <array>
#include <memory>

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

class ControlServer : public QObject {
    Q_OBJECT
public:
    explicit ControlServer(ControlHandler& handler, QObject* parent = nullptr);
    ~ControlServer() override;

    // (Re)opens the listener: every client is closed; the configured port, else one the system chooses. A
    // port other than the configured one is published for clients (not stored over the user's setting).
    // True when listening.
    bool open();
    // Closes the listener and every client, and withdraws a published port.
    void close();
    bool listening() const { return server_.isListening(); }
    quint16 port() const { return server_.isListening() ? server_.serverPort() : 0; }

    // One frame to the identified client in `slot`, or to all of them with -1.
    void send(const QString& text, int slot = -1);

    int connectedCount() const;
    int identifiedCount() const;

    // Bounds, changeable for tests: how long a client may stay unidentified, and how many bytes may wait to
    // be sent to one client before it counts as no longer reading.
    void setIdentifyTimeoutMs(int ms) { identifyTimeoutMs_ = ms; }
    void setMaxQueuedBytes(qint64 bytes) { maxQueuedBytes_ = bytes; }

private:
    struct Slot;
    void accept();
    void receive(int slot);
    void handle(int slot, const QString& message);
    void freeSlot(int slot);
    void publishPort(int port);

    ControlHandler& handler_;
    QTcpServer server_;
    std::array<std::unique_ptr<Slot>, kMaxClients> slots_;
    int identifyTimeoutMs_ = 5000;
    qint64 maxQueuedBytes_ = 64 * kFrameSize;
    QString requestWord_, answerWord_; // read at each open
    bool resetting_ = false;
    bool published_ = false;
};

} // namespace tn::indexer
