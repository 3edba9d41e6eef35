#include "platform/files/ReplacementFile.h"

#include "platform/files/CopyRange.h"
#include "platform/files/Files.h"
#include "platform/files/RewriteJournal.h"
#include "platform/files/WorkingNames.h"
#include "platform/filenames/FileNames.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace tn::files {

namespace {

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

QString describe(const QString& what, const QString& path, int err) {
    return what + u' ' + path + QStringLiteral(": ") + QString::fromLocal8Bit(::strerror(err));
}

} // namespace

ReplacementFile::ReplacementFile(const QString& target, OldContents old) {
    if (target.isEmpty()) {
        error_ = QStringLiteral("no path");
        return;
    }
    target_ = target;
    struct stat st {};
    if (::lstat(local(target_).constData(), &st) == 0 && S_ISLNK(st.st_mode))
        target_ = linkTarget(local(target_));
    const bool existing = ::stat(local(target_).constData(), &st) == 0;
    // A write cut short is settled first. Had it to be undone, whatever the caller read of the file before
    // may be a mix of two versions: nothing is written from it.
    Settled settled = Settled::Nothing;
    if (existing && !entry_.open(target_, &settled) && (settled == Settled::Busy || settled == Settled::Failed)) {
        error_ = QStringLiteral("an interrupted rewrite of %1 is not settled; nothing written").arg(target_);
        return;
    }
    if (settled == Settled::Restored && old == OldContents::Read) {
        error_ = QStringLiteral("an interrupted rewrite of %1 was undone; nothing written").arg(target_);
        entry_.close();
        return;
    }
    // A new file gets the usual mode through the umask; one that replaces another takes that one's mode at
    // commit, and until then only we can read it.
    temp_ = createWorkingFile(target_, &fd_, existing ? 0600 : 0666);
    if (temp_.isEmpty())
        fail(QStringLiteral("cannot write beside"), target_, errno);
    else if (entry_.isOpen())
        entry_.setWorkingCopy(temp_, fd_.get());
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

// The new contents go into the target itself, so every hard link, the owner and the mode stay; its journal
// makes the rewrite recoverable at any point.
bool ReplacementFile::rewriteTargetInPlace() {
    FileDescriptor target = openFile(target_, O_RDWR);
    struct stat fresh {};
    if (!target.valid() || ::fstat(fd_.get(), &fresh) != 0)
        return fail(QStringLiteral("cannot open"), target_, errno);
    return rewriteInPlace(target_, target.get(), fd_.get(), fresh.st_size, entry_, &error_);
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
    testing::step(testing::RewriteStep::CopyFilled, end_);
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
    syncFolder(local(QFileInfo(target_).absolutePath()));
    entry_.close();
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
        syncFolder(local(QFileInfo(target_).absolutePath()));
    return linked;
}

void ReplacementFile::discard() {
    fd_.close();
    if (!temp_.isEmpty() && !committed_)
        ::unlink(local(temp_).constData());
    entry_.close();
    if (!committed_)
        temp_.clear();
}

} // namespace tn::files
