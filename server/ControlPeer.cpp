/*
 * Makes and uses the control link's Unix datagram socket. controlSocket opens it with SO_PASSCRED
 * set, so each datagram it receives carries the sender's credentials. bindControl and
 * connectControl share one address builder that attaches it to the socket file. readControl takes
 * one datagram at a time and records its sender's uid and reply address.
 */
#include "server/ControlPeer.h"

#include "platform/places/Places.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace tn::server {

QString controlPath() {
    return tn::places::configDir() + QStringLiteral("/tnserver.control");
}

int controlSocket() {
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int one = 1;
    // If SO_PASSCRED cannot be set, the socket is closed, so a caller never gets one whose
    // datagrams lack the sender's user.
    if (fd >= 0 && ::setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &one, sizeof one) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

namespace {

// Calls `use` (bind or connect) with the address of the socket file at `path`.
template <class Use> int atPath(const QString& path, Use use) {
    QByteArray name = QFile::encodeName(path);
    int folder = -1;
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    if (size_t(name.size()) >= sizeof a.sun_path) {
        folder = ::open(QFile::encodeName(QFileInfo(path).path()).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (folder < 0)
            return errno;
        name = "/proc/self/fd/" + QByteArray::number(folder) + '/' + QFile::encodeName(QFileInfo(path).fileName());
        if (size_t(name.size()) >= sizeof a.sun_path) {
            ::close(folder);
            return ENAMETOOLONG;
        }
    }
    std::memcpy(a.sun_path, name.constData(), size_t(name.size()));
    const int error = use(reinterpret_cast<const sockaddr*>(&a), socklen_t(sizeof a)) == 0 ? 0 : errno;
    if (folder >= 0)
        ::close(folder);
    return error;
}

} // namespace

int bindControl(int fd, const QString& path) {
    return atPath(path, [fd](const sockaddr* a, socklen_t n) { return ::bind(fd, a, n); });
}

int connectControl(int fd, const QString& path) {
    return atPath(path, [fd](const sockaddr* a, socklen_t n) { return ::connect(fd, a, n); });
}

ControlRead readControl(int fd, ControlDatagram* d) {
    // Every command and answer is short: what does not fit is none.
    char buf[1024];
    // Aligned so the CMSG macros can walk headers in this buffer; it has room for exactly one
    // ucred.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
    iovec io{buf, sizeof buf};
    msghdr m{};
    m.msg_name = &d->from;
    m.msg_namelen = sizeof d->from;
    m.msg_iov = &io;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(fd, &m, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    if (n < 0)
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? ControlRead::Empty : ControlRead::Failed;
    // A sender with an unnamed socket gives a length of just the family field; fromLength 0 then
    // marks that no answer can be sent back.
    d->fromLength = m.msg_namelen > sizeof(sa_family_t) ? m.msg_namelen : 0;
    d->sender = uid_t(-1);
    for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS &&
            c->cmsg_len >= CMSG_LEN(sizeof(ucred))) {
            ucred who;
            std::memcpy(&who, CMSG_DATA(c), sizeof who);
            d->sender = who.uid;
        } else if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
            // Descriptors sent along are not ours to keep.
            const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            // The count is the bytes after the header divided by sizeof(int).
            for (size_t i = 0; i < count; ++i) {
                int passed;
                std::memcpy(&passed, CMSG_DATA(c) + i * sizeof(int), sizeof passed);
                ::close(passed);
            }
        }
    }
    // MSG_TRUNC means the datagram was longer than the 1024-byte buffer. Its text is emptied so a
    // cut command is never acted on, while its sender is still recorded.
    d->text = (m.msg_flags & MSG_TRUNC) ? QByteArray() : QByteArray(buf, qsizetype(n));
    return ControlRead::Datagram;
}

} // namespace tn::server
