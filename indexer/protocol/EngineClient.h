#pragma once
// The client core every client of the indexing engine carries: one connection, identification, one frame at a
// time, and the messages that arrive. The engine's own control client adds its switches' commands.
#include "indexer/protocol/ControlProtocol.h"

#include <QObject>
#include <QTcpSocket>

namespace tn::indexer {

class EngineClient : public QObject {
    Q_OBJECT
public:
    explicit EngineClient(QObject* parent = nullptr);
    // Closes a connected link.
    ~EngineClient() override;

    // Connects to the engine on 127.0.0.1 (the port it published, else the configured one) and identifies;
    // only a listener of this user hears the request word. True when the engine answered within 5 seconds
    // of the request.
    bool Connect();
    // Connected and identified.
    bool Connected() const;
    // Sends ">[cancel]" when connected; true when sent.
    bool Cancel();
    // Closes the link.
    void close();

    // Sends one frame; waits up to 5 seconds for an earlier frame to leave, else drops the text. A frame the
    // engine does not take within the send time (5 seconds) ends the link (linkLost()). False when it was
    // not sent.
    bool SendCommand(const QString& text);
    // The send time, changeable for tests.
    void setSendTimeoutMs(int ms) { sendTimeoutMs_ = ms; }

Q_SIGNALS:
    // Every message that arrives after the identification answer, in order.
    void messageReceived(const QString& message);
    // An identified link was closed by the engine or broke; not raised by close().
    void linkLost();

private:
    bool connectTo(quint16 port);
    void readFrames();

    QTcpSocket ws_;
    FrameSplitter buffer_;
    QString requestWord_, answerWord_;
    bool identified_ = false;
    bool sending_ = false;
    int sendTimeoutMs_ = 5000;
};

// The engine's own client, for its "/stop" and "/refresh" switches.
class ControlClient : public EngineClient {
    Q_OBJECT
public:
    using EngineClient::EngineClient;
    bool Terminate();
    bool ForceRefresh();
};

} // namespace tn::indexer
