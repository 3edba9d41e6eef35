#pragma once
// The client side of the server's control link: one text command per datagram to the server's socket in the
// settings folder, answered by "command:value". The socket is connected to the server's, so the kernel lets no
// other socket answer it, and an answer is taken only when the kernel names this user as its sender.
#include <QObject>
#include <QString>

class QSocketNotifier;

namespace tn::servercfg {

// An answer datagram split at its first ":"; false when there is none.
bool splitAnswer(const QByteArray& datagram, QString* command, QString* value);
// The server state a "[?state]" value gives: 0 stopped, 1 running, 2 undetermined (anything else).
int stateOfValue(const QString& value);

class ControlLink : public QObject {
    Q_OBJECT
public:
    // `path`: the server's socket file (tn::server::controlPath()).
    explicit ControlLink(const QString& path, QObject* parent = nullptr);
    ~ControlLink() override;

    bool isOpen() const { return fd_ >= 0; }
    // Makes the socket when there is none yet; true when there is one.
    bool open();
    // Sends to the server that holds the socket file now; false when none does.
    bool send(const QByteArray& command);

Q_SIGNALS:
    void answer(const QString& command, const QString& value);

private:
    void readAnswers();

    QString path_;
    int fd_ = -1;
    QSocketNotifier* notifier_ = nullptr;
};

} // namespace tn::servercfg
