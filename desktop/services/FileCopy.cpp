/*
 * Copies one file in 1 MiB blocks into an unnamed new file, then names it. copyFileSafely first
 * rules out a target that is the source itself, then creates the NewFile beside the target.
 * copyInto fills it and gives it the source's permission bits, and only then is it committed under
 * the target's name. Every failure is reported as the system error number with its strerror text;
 * a hook set through setCopyChunkHook sees the byte count after each block.
 */
#include "desktop/services/FileCopy.h"

#include "desktop/services/CopyTesting.h"
#include "platform/filenames/FileNames.h"
#include "platform/files/FileDescriptor.h"
#include "platform/files/Files.h"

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

} // namespace

namespace testing {
void setCopyChunkHook(std::function<void(qint64)> hook) {
    chunkHook() = std::move(hook);
}
} // namespace testing

CopyOutcome copyInto(const QString& source, tn::files::NewFile& out, const std::atomic<bool>& cancel,
                     const std::function<void(qint64, qint64)>& progress) {
    tn::files::FileDescriptor in = tn::files::openFile(source, O_RDONLY | O_NONBLOCK);
    struct stat from;
    if (!in.valid() || ::fstat(in.get(), &from) != 0)
        return failure(errno);
    if (S_ISDIR(from.st_mode))
        return failure(EISDIR);
    // A new file that failed to open without recording an error number is reported as EIO.
    if (!out.isOpen())
        return failure(out.error() ? out.error() : EIO);
    const qint64 total = from.st_size;
    qint64 done = 0;
    std::vector<char> buffer(kBlock);
    for (;;) {
        // Cancel is checked before each block, so it takes effect within one block. A cancel set
        // after the last block has been read still ends in Copied.
        if (cancel.load()) {
            CopyOutcome c;
            c.kind = CopyOutcome::Cancelled;
            return c;
        }
        const ssize_t n = tn::files::readFull(in.get(), buffer.data(), buffer.size());
        if (n < 0)
            return failure(errno);
        if (n == 0)
            break;
        if (!out.write(buffer.data(), n))
            return failure(out.error());
        done += n;
        if (progress)
            progress(done, total);
        if (chunkHook())
            chunkHook()(done);
        // A short block is taken as the end. A 2.5 MiB source reads 1, 1 and 0.5 MiB and stops
        // with no further read; an exact 2 MiB source needs a third read that returns 0.
        if (size_t(n) < buffer.size())
            break;
    }
    // The copy was created with mode 0600 and gets the source's permission bits only now,
    // including the set-id and sticky bits.
    if (::fchmod(out.fd(), from.st_mode & 07777) != 0)
        return failure(errno);
    CopyOutcome ok;
    ok.kind = CopyOutcome::Copied;
    return ok;
}

CopyOutcome copyFileSafely(const QString& source, const QString& target, const std::atomic<bool>& cancel,
                           const std::function<void(qint64, qint64)>& progress, ExistingTarget existing) {
    struct stat from, to;
    if (::stat(tn::filenames::encodeName(source).constData(), &from) != 0)
        return failure(errno);
    // stat follows links, so a link to the source, or another hard link with the same device and
    // inode, counts as the same file and nothing is written.
    if (::stat(tn::filenames::encodeName(target).constData(), &to) == 0 && to.st_dev == from.st_dev &&
        to.st_ino == from.st_ino) {
        CopyOutcome same;
        same.kind = CopyOutcome::SameFile;
        return same;
    }
    // The copy is made unnamed in the target's folder: a kill or a cancel leaves nothing there.
    tn::files::NewFile out(target, 0600);
    CopyOutcome copied = copyInto(source, out, cancel, progress);
    if (copied.kind != CopyOutcome::Copied)
        return copied;
    // With Keep the finished copy takes the name only while nothing has it.
    if (!out.commit(existing == ExistingTarget::Keep ? tn::files::NewFile::Existing::Keep
                                                     : tn::files::NewFile::Existing::Replace))
        return failure(out.error());
    return copied;
}

} // namespace tn::desktop
