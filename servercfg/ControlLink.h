#pragma once
// The client side of the server's control link: one text command per UDP datagram to the server's control
// port on 127.0.0.1, answered by "command:value". Answers from anywhere else, or from a socket of another
// user, are dropped.
#include <QObject>
#include <QString>

class QUdpSocket;

namespace tn::servercfg {

// An answer datagram split at its first ":"; false when there is none.
bool splitAnswer(const QByteArray& datagram, QString* command, QString* value);
// The server state a "[?state]" value gives: 0 stopped, 1 running, 2 undetermined (anything else).
int stateOfValue(const QString& value);

class ControlLink : public QObject {
    Q_OBJECT
public:
    // The server's control port: TUNARO_SERVER_CONTROL_PORT when set (as the server reads it), else 7008.
    static quint16 serverPort();

    explicit ControlLink(quint16 port = serverPort(), QObject* parent = nullptr);

    bool isOpen() const;
    // Binds to a free loopback port when not bound yet; true when bound.
    bool open();
    bool send(const QByteArray& command);
    // True when a socket of another local user can answer from the server's control port: answers from there
    // are dropped, so the server cannot be reached until that user lets the port go.
    bool heldByAnotherUser() const;

Q_SIGNALS:
    void answer(const QString& command, const QString& value);

private:
    void readAnswers();

    QUdpSocket* socket_;
    quint16 port_;
};

} // namespace tn::servercfg
