#include "desktop/services/FileCopy.h"

#include "desktop/services/CopyTesting.h"
#include "platform/filenames/FileNames.h"
#include "platform/files/Files.h"
#include "platform/files/WorkingNames.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace tn::desktop {

namespace {

constexpr qint64 kBlock = 1 << 20;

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
    const QByteArray src = tn::filenames::encodeName(source), dst = tn::filenames::encodeName(target);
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

    // The copy is made under a working name beside the target, exclusively.
    tn::files::FileDescriptor made;
    const QString partPath = tn::files::createWorkingFile(target, &made, 0600);
    if (partPath.isEmpty())
        return failure(errno);
    const QByteArray part = tn::filenames::encodeName(partPath);
    Fd out;
    out.fd = made.release();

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
        if (!tn::files::renameNoReplace(partPath, target)) {
            const int error = errno;
            const bool taken = tn::files::nameTaken(target);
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
