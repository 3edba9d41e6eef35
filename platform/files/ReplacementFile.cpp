#include "platform/files/ReplacementFile.h"

#include "platform/files/Files.h"
#include "platform/filenames/FileNames.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/falloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace tn::files {

namespace {

constexpr qint64 kBlock = qint64(1) << 20;

// By the name's own bytes: a name that is not UTF-8 (a Latin-1 name from an old disk) names its file.
QByteArray local(const QString& path) {
    return filenames::encodeName(path);
}

// The file a link leads to, by bytes; a dangling link gives the name it holds, taken from the link's folder.
QString linkTarget(const QByteArray& link) {
    if (char* real = ::realpath(link.constData(), nullptr)) {
        const QString target = filenames::decodeName(real);
        ::free(real);
        return target;
    }
    QByteArray held(4096, '\0');
    const ssize_t n = ::readlink(link.constData(), held.data(), size_t(held.size()));
    if (n <= 0)
        return filenames::decodeName(link);
    held.truncate(n);
    if (!held.startsWith('/'))
        held.prepend(link.left(link.lastIndexOf('/') + 1));
    return filenames::decodeName(held);
}

// Makes a rename or removal in the folder last through a power cut.
void syncFolder(const QString& dir) {
    const FileDescriptor d = openFile(dir, O_RDONLY | O_DIRECTORY);
    if (d.valid())
        ::fsync(d.get());
}

// A new file of our own beside `path`, hidden, and with a name the library's searches never match.
QString siblingFile(const QString& path, FileDescriptor* fd, mode_t mode) {
    const QFileInfo fi(path);
    static const QString alphabet = QStringLiteral("0123456789abcdefghijklmnopqrstuvwxyz");
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString name =
            fi.absolutePath() + QStringLiteral("/.") + fi.fileName() + u'.' + randomText(alphabet, 8) + u'~';
        *fd = openFile(name, O_RDWR | O_CREAT | O_EXCL, mode);
        if (fd->valid())
            return name;
        if (errno != EEXIST)
            return {};
    }
    errno = EEXIST;
    return {};
}

// Zeroes a range of a file that already holds data: a hole where the file system makes one, else zero bytes.
bool zeroRange(int fd, qint64 at, qint64 length) {
    if (length <= 0 || ::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, at, length) == 0)
        return true;
    static const QByteArray zeros(kBlock, '\0');
    for (qint64 done = 0; done < length;) {
        const qint64 n = std::min(kBlock, length - done);
        if (!writeFullAt(fd, zeros.constData(), size_t(n), at + done))
            return false;
        done += n;
    }
    return true;
}

// Copies `length` bytes from one file to another a block at a time; only the data regions of the source are
// read, so a sparse file stays sparse. Into a fresh file the holes are skipped; over old contents they are
// zeroed. The destination's size is not set here.
bool copyRange(int from, qint64 fromAt, int to, qint64 toAt, qint64 length, bool freshDestination) {
    QByteArray buffer;
    qint64 done = 0;
    while (done < length) {
        qint64 data = ::lseek(from, fromAt + done, SEEK_DATA);
        if (data < 0) {
            if (errno != ENXIO)
                data = fromAt + done; // no hole support: everything is data
            else
                data = fromAt + length; // only a hole is left
        }
        data = std::min(data, fromAt + length);
        if (data > fromAt + done) {
            if (!freshDestination && !zeroRange(to, toAt + done, data - fromAt - done))
                return false;
            done = data - fromAt;
            continue;
        }
        qint64 hole = ::lseek(from, fromAt + done, SEEK_HOLE);
        if (hole < 0)
            hole = fromAt + length;
        const qint64 run = std::min(hole, fromAt + length) - (fromAt + done);
        if (buffer.isEmpty())
            buffer.resize(kBlock);
        const qint64 want = std::min(kBlock, std::max<qint64>(run, 1));
        const ssize_t n = readFullAt(from, buffer.data(), size_t(want), fromAt + done);
        if (n <= 0 || !writeFullAt(to, buffer.constData(), size_t(n), toAt + done))
            return false;
        done += n;
    }
    return true;
}

QString describe(const QString& what, const QString& path, int err) {
    return what + u' ' + path + QStringLiteral(": ") + QString::fromLocal8Bit(::strerror(err));
}

} // namespace

ReplacementFile::ReplacementFile(const QString& target) {
    if (target.isEmpty()) {
        error_ = QStringLiteral("no path");
        return;
    }
    target_ = target;
    struct stat st {};
    if (::lstat(local(target_).constData(), &st) == 0 && S_ISLNK(st.st_mode))
        target_ = linkTarget(local(target_));
    const bool existing = ::stat(local(target_).constData(), &st) == 0;
    // A new file gets the usual mode through the umask; one that replaces another takes that one's mode at
    // commit, and until then only we can read it.
    temp_ = siblingFile(target_, &fd_, existing ? 0600 : 0666);
    if (temp_.isEmpty())
        fail(QStringLiteral("cannot write beside"), target_, errno);
}

ReplacementFile::~ReplacementFile() {
    discard();
}

bool ReplacementFile::fail(const QString& what, const QString& path, int err) {
    error_ = describe(what, path, err);
    return false;
}

bool ReplacementFile::write(const char* data, qint64 size) {
    if (!fd_.valid() || committed_)
        return false;
    if (size <= 0)
        return true;
    if (!writeFullAt(fd_.get(), data, size_t(size), end_))
        return fail(QStringLiteral("cannot write"), temp_, errno);
    end_ += size;
    return true;
}

bool ReplacementFile::append(int fd, qint64 offset, qint64 length) {
    if (!fd_.valid() || committed_)
        return false;
    if (length <= 0)
        return true;
    if (!copyRange(fd, offset, fd_.get(), end_, length, true))
        return fail(QStringLiteral("cannot copy into"), temp_, errno);
    end_ += length;
    // A trailing hole is not written: the size says where the copy ends.
    if (::ftruncate(fd_.get(), end_) != 0)
        return fail(QStringLiteral("cannot write"), temp_, errno);
    return true;
}

// The new contents go into the target itself, so every hard link, the owner and the mode stay. A complete
// copy of the old contents is on disk first and is written back on failure; the space is claimed before the
// first old byte is overwritten, so a full disk fails cleanly.
bool ReplacementFile::rewriteTargetInPlace() {
    FileDescriptor target = openFile(target_, O_RDWR);
    struct stat st {}, fresh {};
    if (!target.valid() || ::fstat(target.get(), &st) != 0 || ::fstat(fd_.get(), &fresh) != 0)
        return fail(QStringLiteral("cannot open"), target_, errno);
    const qint64 oldSize = st.st_size, newSize = fresh.st_size;
    FileDescriptor saved;
    const QString savedPath = siblingFile(target_, &saved, 0600);
    if (savedPath.isEmpty())
        return fail(QStringLiteral("cannot make a copy beside"), target_, errno);
    if (!copyRange(target.get(), 0, saved.get(), 0, oldSize, true) || ::ftruncate(saved.get(), oldSize) != 0 ||
        ::fsync(saved.get()) != 0) {
        const int err = errno;
        ::unlink(local(savedPath).constData());
        return fail(QStringLiteral("cannot copy"), target_, err);
    }
    // A sparse new version keeps its holes, so only a dense one claims its whole size.
    if (newSize > oldSize && qint64(fresh.st_blocks) * 512 >= newSize) {
        const int rc = ::posix_fallocate(target.get(), 0, newSize);
        if (rc != 0 && rc != EOPNOTSUPP && rc != EINVAL) {
            (void)::ftruncate(target.get(), oldSize);
            ::unlink(local(savedPath).constData());
            return fail(QStringLiteral("no room for"), target_, rc);
        }
    }
    const bool written = copyRange(fd_.get(), 0, target.get(), 0, newSize, false) &&
                         ::ftruncate(target.get(), newSize) == 0 && ::fsync(target.get()) == 0;
    const int err = errno;
    if (!written) {
        // Put the old contents back; the copy stays when even that fails, so nothing is lost.
        if (!copyRange(saved.get(), 0, target.get(), 0, oldSize, false) || ::ftruncate(target.get(), oldSize) != 0 ||
            ::fsync(target.get()) != 0)
            return fail(QStringLiteral("cannot write; the old contents are in ") + savedPath + u',', target_, err);
    }
    saved.close();
    ::unlink(local(savedPath).constData());
    return written || fail(QStringLiteral("cannot write"), target_, err);
}

bool ReplacementFile::commit() {
    if (committed_)
        return true;
    if (!fd_.valid())
        return false;
    const auto give_up = [this](const QString& what, const QString& path) {
        fail(what, path, errno);
        const QString reason = error_;
        discard();
        error_ = reason;
        return false;
    };
    if (::fsync(fd_.get()) != 0)
        return give_up(QStringLiteral("cannot write"), temp_);
    const QByteArray targetLocal = local(target_);
    struct stat st {};
    const bool existing = ::stat(targetLocal.constData(), &st) == 0;
    if (existing && !S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return give_up(QStringLiteral("not a regular file:"), target_);
    }
    // A file this process may not write is not replaced behind its back either.
    if (existing && ::faccessat(AT_FDCWD, targetLocal.constData(), W_OK, AT_EACCESS) != 0)
        return give_up(QStringLiteral("cannot write"), target_);
    bool inPlace = existing && st.st_nlink > 1;
    if (existing && !inPlace) {
        // Another owner's file keeps its owner; where that cannot be given, it is rewritten in place instead.
        if ((st.st_uid != ::geteuid() || st.st_gid != ::getegid()) &&
            ::fchown(fd_.get(), st.st_uid, st.st_gid) != 0)
            inPlace = true;
        else if (::fchmod(fd_.get(), st.st_mode & 07777) != 0)
            return give_up(QStringLiteral("cannot set the mode of"), temp_);
    }
    if (inPlace) {
        const bool ok = rewriteTargetInPlace();
        const QString reason = error_;
        discard();
        error_ = reason;
        committed_ = ok;
        return ok;
    }
    if (!fd_.close())
        return give_up(QStringLiteral("cannot write"), temp_);
    if (::rename(local(temp_).constData(), targetLocal.constData()) != 0)
        return give_up(QStringLiteral("cannot replace"), target_);
    committed_ = true;
    syncFolder(QFileInfo(target_).absolutePath());
    return true;
}

bool ReplacementFile::commitNew(mode_t mode) {
    if (committed_)
        return true;
    if (!fd_.valid())
        return false;
    if (::fchmod(fd_.get(), mode) != 0 || ::fsync(fd_.get()) != 0 || !fd_.close()) {
        fail(QStringLiteral("cannot write"), temp_, errno);
        const QString reason = error_;
        discard();
        error_ = reason;
        return false;
    }
    // A second name for the finished file: link(2) fails rather than replace what is there.
    const bool linked = ::link(local(temp_).constData(), local(target_).constData()) == 0;
    if (!linked)
        fail(QStringLiteral("cannot create"), target_, errno);
    const QString reason = error_;
    discard();
    error_ = reason;
    committed_ = linked;
    if (linked)
        syncFolder(QFileInfo(target_).absolutePath());
    return linked;
}

void ReplacementFile::discard() {
    fd_.close();
    if (!temp_.isEmpty() && !committed_)
        ::unlink(local(temp_).constData());
    if (!committed_)
        temp_.clear();
}

} // namespace tn::files
