#include "desktop/services/FileCopy.h"

#include "desktop/services/CopyTesting.h"
#include "platform/files/Files.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace tn::desktop {

namespace {

constexpr qint64 kBlock = 1 << 20;
constexpr int kNameBytes = 255; // the longest name of a folder entry

std::function<void(qint64)>& chunkHook() {
    static std::function<void(qint64)> hook;
    return hook;
}

CopyOutcome failure(int error) {
    CopyOutcome o;
    o.kind = CopyOutcome::Failed;
    o.errorNumber = error;
    o.errorText = QString::fromLocal8Bit(std::strerror(error));
    return o;
}

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0)
            ::close(fd);
    }
};

} // namespace

namespace testing {
void setCopyChunkHook(std::function<void(qint64)> hook) {
    chunkHook() = std::move(hook);
}
} // namespace testing

CopyOutcome copyFileSafely(const QString& source, const QString& target, const std::atomic<bool>& cancel,
                           const std::function<void(qint64, qint64)>& progress, ExistingTarget existing) {
    const QByteArray src = QFile::encodeName(source), dst = QFile::encodeName(target);
    Fd in;
    in.fd = ::open(src.constData(), O_RDONLY | O_CLOEXEC);
    if (in.fd < 0)
        return failure(errno);
    struct stat from;
    if (::fstat(in.fd, &from) != 0)
        return failure(errno);
    if (S_ISDIR(from.st_mode))
        return failure(EISDIR);
    struct stat to;
    if (::stat(dst.constData(), &to) == 0 && to.st_dev == from.st_dev && to.st_ino == from.st_ino) {
        CopyOutcome same;
        same.kind = CopyOutcome::SameFile;
        return same;
    }

    // The temporary file beside the target, made exclusively. It carries as much of the target's name as
    // leaves room for its own marks, so it fits wherever the target's name fits.
    const QFileInfo t(target);
    const QString folder = t.absolutePath() + u'/';
    QString shown = t.fileName();
    while (QFile::encodeName(shown).size() > kNameBytes - 13)
        shown.chop(shown.size() >= 2 && shown.at(shown.size() - 1).isLowSurrogate() ? 2 : 1);
    QByteArray part;
    Fd out;
    for (int attempt = 0; attempt < 100 && out.fd < 0; ++attempt) {
        part = QFile::encodeName(folder + u'.' + shown + u'.' +
                                 tn::files::randomText(QStringLiteral("abcdefghijklmnopqrstuvwxyz0123456789"), 6) +
                                 QStringLiteral(".part"));
        out.fd = ::open(part.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (out.fd < 0 && errno != EEXIST)
            return failure(errno);
    }
    if (out.fd < 0)
        return failure(EEXIST);

    auto abandon = [&](CopyOutcome o) {
        ::close(out.fd);
        out.fd = -1;
        ::unlink(part.constData());
        return o;
    };
    const qint64 total = from.st_size;
    qint64 done = 0;
    std::vector<char> buffer(kBlock);
    for (;;) {
        if (cancel.load()) {
            CopyOutcome c;
            c.kind = CopyOutcome::Cancelled;
            return abandon(c);
        }
        const ssize_t n = ::read(in.fd, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return abandon(failure(errno));
        }
        if (n == 0)
            break;
        for (ssize_t written = 0; written < n;) {
            const ssize_t w = ::write(out.fd, buffer.data() + written, size_t(n - written));
            if (w < 0) {
                if (errno == EINTR)
                    continue;
                return abandon(failure(errno));
            }
            written += w;
        }
        done += n;
        if (progress)
            progress(done, total);
        if (chunkHook())
            chunkHook()(done);
    }
    if (::fchmod(out.fd, from.st_mode & 07777) != 0 || ::fsync(out.fd) != 0)
        return abandon(failure(errno));
    if (::close(out.fd) != 0) {
        out.fd = -1;
        const int error = errno;
        ::unlink(part.constData());
        return failure(error);
    }
    out.fd = -1;
    if (existing == ExistingTarget::Keep) {
        // The finished copy takes the name only while nothing has it; this works also where the file system
        // has no hard links (FAT and exFAT sticks).
        if (!tn::files::renameNoReplace(QFile::decodeName(part), target)) {
            const int error = errno;
            struct stat there;
            const bool taken = ::lstat(dst.constData(), &there) == 0;
            ::unlink(part.constData());
            return failure(taken ? EEXIST : error != 0 ? error : EIO);
        }
    } else if (::rename(part.constData(), dst.constData()) != 0) {
        const int error = errno;
        ::unlink(part.constData());
        return failure(error);
    }
    CopyOutcome ok;
    ok.kind = CopyOutcome::Copied;
    return ok;
}

} // namespace tn::desktop
