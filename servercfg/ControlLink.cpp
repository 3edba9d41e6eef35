#include "servercfg/ControlLink.h"

#include "server/ControlPeer.h"

#include <QSocketNotifier>

#include <cmath>

#include <sys/socket.h>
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

ControlLink::ControlLink(const QString& path, QObject* parent) : QObject(parent), path_(path) {}

ControlLink::~ControlLink() {
    delete notifier_;
    if (fd_ >= 0)
        ::close(fd_);
}

bool ControlLink::open() {
    if (isOpen())
        return true;
    const int fd = tn::server::controlSocket();
    // A name of its own (the kernel picks one), so that answers can come back.
    const sockaddr_un any{AF_UNIX, {}};
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof(sa_family_t)) != 0) {
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    fd_ = fd;
    // Connected to the server's socket before it is asked anything: no other socket can send to it then.
    (void)tn::server::connectControl(fd_, path_);
    notifier_ = new QSocketNotifier(qintptr(fd_), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &ControlLink::readAnswers);
    return true;
}

bool ControlLink::send(const QByteArray& command) {
    // Connected afresh each time: the server may have been started again since.
    if (!isOpen() || tn::server::connectControl(fd_, path_) != 0)
        return false;
    return ::send(fd_, command.constData(), size_t(command.size()), MSG_DONTWAIT | MSG_NOSIGNAL) == command.size();
}

void ControlLink::readAnswers() {
    // A bounded turn: the window stays live whatever arrives.
    for (int turn = 0; turn < 16; ++turn) {
        tn::server::ControlDatagram d;
        const tn::server::ControlRead read = tn::server::readControl(fd_, &d);
        if (read != tn::server::ControlRead::Datagram)
            return;
        if (d.sender != ::geteuid())
            continue;
        QString command, value;
        if (splitAnswer(d.text, &command, &value))
            Q_EMIT answer(command, value);
    }
}

} // namespace tn::servercfg
