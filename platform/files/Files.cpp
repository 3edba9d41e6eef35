/*
 * Answers questions about files with stat or lstat on the encoded name, and writes files safely.
 * replaceFile decides how to write by looking at what the path's links lead to: a file with
 * several names or another owner is edited in place, and anything else is replaced by a complete
 * new file. Every name is encoded with filenames::encodeName before it reaches a system call.
 */
#include "platform/files/Files.h"

#include "platform/filenames/FileNames.h"

#include "platform/files/EditedFile.h"
#include "platform/files/FileDescriptor.h"
#include "platform/files/NewFile.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

namespace tn::files {

bool replaceFile(const QString& path, const QByteArray& contents, QString* error) {
    // The file a link of ours names is the one written; the link stays.
    struct stat st {};
    const FileDescriptor existing = openOwnLinks(path, O_PATH);
    const bool found = existing.valid() && ::fstat(existing.get(), &st) == 0;
    // When nothing was found, errno comes from the failed open or fstat; only ENOENT means a new
    // file is to be made, and any other error ends the write.
    if (!found && errno != ENOENT) {
        if (error)
            *error = path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    // A folder, device or pipe at the path is refused with EINVAL rather than being replaced by a
    // regular file.
    if (found && !S_ISREG(st.st_mode)) {
        if (error)
            *error = path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(EINVAL));
        return false;
    }
    // One of several names, or another owner's file, is edited in place: every name and the owner stay.
    if (found && (st.st_nlink > 1 || st.st_uid != ::geteuid() || st.st_gid != ::getegid())) {
        EditedFile file(path);
        const bool ok = file.write(contents) && file.commit();
        if (!ok && error)
            *error = file.errorString();
        return ok;
    }
    QString target = path;
    if (found) {
        // The real path, read through /proc/self/fd, makes the new file take the link's target's
        // name, so the link itself survives. A failed read, or a path filling all 4096 bytes,
        // leaves the path as given.
        QByteArray real(4096, '\0');
        const QByteArray proc = "/proc/self/fd/" + QByteArray::number(existing.get());
        const ssize_t n = ::readlink(proc.constData(), real.data(), size_t(real.size()));
        if (n > 0 && n < real.size())
            target = filenames::decodeName(real.left(n));
    }
    // Any other is replaced by a new file of the same mode, whole before it takes the name.
    NewFile file(target, found ? 0600 : 0666);
    const bool ok = file.write(contents) && (!found || ::fchmod(file.fd(), st.st_mode & 07777) == 0) &&
                    file.commit(NewFile::Existing::Replace);
    if (!ok && error)
        *error = file.errorString().isEmpty() ? target + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno))
                                              : file.errorString();
    return ok;
}

bool removeFile(const QString& path) {
    return ::unlink(filenames::encodeName(path).constData()) == 0;
}

QString randomText(const QString& alphabet, int count) {
    QString out;
    if (alphabet.isEmpty() || count <= 0)
        return out;
    out.reserve(count);
    auto* gen = QRandomGenerator::system();
    for (int i = 0; i < count; ++i)
        out += alphabet[gen->bounded(static_cast<int>(alphabet.size()))];
    return out;
}

bool renameNoReplace(const QString& from, const QString& to, QString* error) {
    if (renameNoReplaceAt(AT_FDCWD, filenames::encodeName(from).constData(), AT_FDCWD,
                          filenames::encodeName(to).constData()) == 0)
        return true;
    if (error)
        *error = QStringLiteral("cannot rename %1 to %2: %3").arg(from, to, QString::fromLocal8Bit(std::strerror(errno)));
    return false;
}

namespace {
bool statPath(const QString& path, struct stat* st) {
    if (path.isEmpty())
        return false;
    return ::stat(filenames::encodeName(path).constData(), st) == 0;
}
} // namespace

bool exists(const QString& path) {
    struct stat st;
    return statPath(path, &st);
}

bool nameTaken(const QString& path) {
    struct stat st;
    return ::lstat(filenames::encodeName(path).constData(), &st) == 0;
}

bool nameTooLong(const QString& folder, const QString& name) {
    const QByteArray n = filenames::encodeName(name);
    const QByteArray full = filenames::encodeName(QDir(folder).filePath(name));
    if (full.size() >= PATH_MAX)
        return true;
    // The limit is the file system's; a folder still to be made lies on its nearest existing parent's.
    QString at = QDir::cleanPath(folder);
    // Climbs until it reaches a folder, or the root, where adding "/.." no longer changes the
    // path. For example, "/home/a/new/sub" with only /home/a existing stops at /home/a.
    while (!isDirectory(at) && at != QDir::cleanPath(at + QStringLiteral("/..")))
        at = QDir::cleanPath(at + QStringLiteral("/.."));
    errno = 0;
    // pathconf returns -1 both for no limit and for an error, and either falls back to NAME_MAX.
    long limit = ::pathconf(filenames::encodeName(at).constData(), _PC_NAME_MAX);
    if (limit <= 0)
        limit = NAME_MAX;
    return n.size() > limit;
}

bool isRegularFile(const QString& path) {
    struct stat st;
    return statPath(path, &st) && S_ISREG(st.st_mode);
}

bool isReadOnlyFile(const QString& path) {
    struct stat st;
    if (!statPath(path, &st) || !S_ISREG(st.st_mode))
        return false;
    if (isMarkedReadOnly(st.st_mode))
        return true;
    // access checks the real user, not the effective one.
    return ::access(filenames::encodeName(path).constData(), W_OK) != 0;
}

bool isMarkedReadOnly(unsigned mode) {
    return (mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

bool isDirectory(const QString& path) {
    struct stat st;
    return statPath(path, &st) && S_ISDIR(st.st_mode);
}

qint64 fileSize(const QString& path) {
    struct stat st;
    if (!statPath(path, &st) || !S_ISREG(st.st_mode))
        return -1;
    return static_cast<qint64>(st.st_size);
}

QDateTime modifiedTime(const QString& path) {
    struct stat st;
    if (!statPath(path, &st))
        return {};
    // The nanoseconds are dropped.
    return QDateTime::fromSecsSinceEpoch(static_cast<qint64>(st.st_mtim.tv_sec));
}

bool setModifiedTime(const QString& path, const QDateTime& when) {
    if (path.isEmpty() || !when.isValid())
        return false;
    const qint64 ms = when.toMSecsSinceEpoch();
    // Rounds toward minus infinity so the nanosecond part stays non-negative. For example, ms
    // -1500 gives secs -2 and nanoseconds 500000000.
    const qint64 secs = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
    // UTIME_OMIT leaves the access time as it was, and flag 0 follows a final link.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {time_t(secs), long(ms - secs * 1000) * 1000000}};
    return ::utimensat(AT_FDCWD, filenames::encodeName(path).constData(), times, 0) == 0;
}

} // namespace tn::files
