#include "platform/files/Files.h"

#include "platform/filenames/FileNames.h"

#include "platform/files/FileDescriptor.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace tn::files {

namespace {

bool fail(QString* error, const QString& what, const QString& path, int err = errno) {
    if (error)
        *error = what + QStringLiteral(" ") + path + QStringLiteral(": ") + QString::fromLocal8Bit(::strerror(err));
    return false;
}

// Makes a rename or removal in the folder last through a power cut.
void syncFolder(const QString& dir) {
    const FileDescriptor d = openFile(dir, O_RDONLY | O_DIRECTORY);
    if (d.valid())
        ::fsync(d.get());
}

// A new file of our own beside the target, for a complete copy; "" when none could be made.
QString siblingFile(const QString& path, FileDescriptor* fd) {
    const QFileInfo fi(path);
    static const QString alphabet = QStringLiteral("0123456789abcdefghijklmnopqrstuvwxyz");
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString name =
            fi.absolutePath() + QStringLiteral("/.") + fi.fileName() + u'.' + randomText(alphabet, 8) + u'~';
        *fd = openFile(name, O_RDWR | O_CREAT | O_EXCL, 0600);
        if (fd->valid())
            return name;
        if (errno != EEXIST)
            return {};
    }
    return {};
}

bool copyAll(int from, int to, qint64 size) {
    QByteArray buffer(std::clamp<qint64>(size, 1, qint64(1) << 20), Qt::Uninitialized);
    for (qint64 at = 0; at < size;) {
        const ssize_t n = readFullAt(from, buffer.data(), size_t(std::min<qint64>(buffer.size(), size - at)), at);
        if (n <= 0 || !writeFullAt(to, buffer.constData(), size_t(n), at))
            return false;
        at += n;
    }
    return true;
}

// Writes the new contents into the file itself, so every hard link, the owner and the mode stay. A complete
// copy of the old contents is kept beside it until the new ones are on disk, and written back on failure;
// the space is claimed before the first old byte is overwritten, so a full disk fails cleanly.
bool rewriteInPlace(const QString& path, const QByteArray& contents, QString* error) {
    FileDescriptor target = openFile(path, O_RDWR);
    struct stat st {};
    if (!target.valid() || ::fstat(target.get(), &st) != 0)
        return fail(error, QStringLiteral("cannot open"), path);
    const qint64 oldSize = st.st_size;
    FileDescriptor saved;
    const QString savedPath = siblingFile(path, &saved);
    if (savedPath.isEmpty())
        return fail(error, QStringLiteral("cannot make a copy beside"), path);
    if (!copyAll(target.get(), saved.get(), oldSize) || ::fsync(saved.get()) != 0) {
        const int err = errno;
        ::unlink(QFile::encodeName(savedPath).constData());
        return fail(error, QStringLiteral("cannot copy"), path, err);
    }
    if (contents.size() > oldSize) {
        const int rc = ::posix_fallocate(target.get(), 0, contents.size());
        if (rc != 0 && rc != EOPNOTSUPP && rc != EINVAL) {
            (void)::ftruncate(target.get(), oldSize);
            ::unlink(QFile::encodeName(savedPath).constData());
            return fail(error, QStringLiteral("no room for"), path, rc);
        }
    }
    const bool written = writeFullAt(target.get(), contents.constData(), size_t(contents.size()), 0) &&
                         ::ftruncate(target.get(), contents.size()) == 0 && ::fsync(target.get()) == 0;
    const int err = errno;
    if (!written) {
        // Put the old contents back; the copy stays when even that fails, so nothing is lost.
        if (!copyAll(saved.get(), target.get(), oldSize) || ::ftruncate(target.get(), oldSize) != 0 ||
            ::fsync(target.get()) != 0)
            return fail(error, QStringLiteral("cannot write; the old contents are in ") + savedPath + u',', path,
                        err);
    }
    saved.close();
    ::unlink(QFile::encodeName(savedPath).constData());
    return written || fail(error, QStringLiteral("cannot write"), path, err);
}

} // namespace

bool replaceFile(const QString& path, const QByteArray& contents, QString* error) {
    if (path.isEmpty())
        return fail(error, QStringLiteral("no path"), path, ENOENT);
    // A link stays a link: its target is what gets replaced.
    QString target = path;
    const QFileInfo fi(path);
    if (fi.isSymLink() && fi.exists())
        target = fi.canonicalFilePath();
    const QByteArray local = QFile::encodeName(target);
    struct stat st {};
    const bool existing = ::stat(local.constData(), &st) == 0;
    if (existing && !S_ISREG(st.st_mode))
        return fail(error, QStringLiteral("not a regular file:"), target, EINVAL);
    // A second name would keep the old contents after a rename: the file is rewritten where it is.
    if (existing && st.st_nlink > 1)
        return rewriteInPlace(target, contents, error);

    FileDescriptor fd;
    const QString temp = siblingFile(target, &fd);
    if (temp.isEmpty())
        return fail(error, QStringLiteral("cannot write beside"), target);
    const QByteArray tempLocal = QFile::encodeName(temp);
    const auto discard = [&](const QString& what) {
        const int err = errno;
        fd.close();
        ::unlink(tempLocal.constData());
        return fail(error, what, target, err);
    };
    if (existing) {
        // Another owner's file keeps its owner; where that cannot be set, it is rewritten in place instead.
        if ((st.st_uid != ::geteuid() || st.st_gid != ::getegid()) &&
            ::fchown(fd.get(), st.st_uid, st.st_gid) != 0) {
            fd.close();
            ::unlink(tempLocal.constData());
            return rewriteInPlace(target, contents, error);
        }
        if (::fchmod(fd.get(), st.st_mode & 07777) != 0)
            return discard(QStringLiteral("cannot set the mode of"));
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        if (::fchmod(fd.get(), 0666 & ~mask) != 0)
            return discard(QStringLiteral("cannot set the mode of"));
    }
    if (!writeFull(fd.get(), contents.constData(), size_t(contents.size())))
        return discard(QStringLiteral("cannot write"));
    if (::fsync(fd.get()) != 0 || !fd.close())
        return discard(QStringLiteral("cannot write"));
    if (::rename(tempLocal.constData(), local.constData()) != 0)
        return discard(QStringLiteral("cannot replace"));
    syncFolder(QFileInfo(target).absolutePath());
    return true;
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

QString createUniqueFile(const QString& dir, const QString& prefix, const QString& suffix, int randomChars) {
    static const QString alphabet = QStringLiteral("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ");
    if (randomChars < 4)
        randomChars = 4;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString path = QDir(dir).filePath(prefix + randomText(alphabet, randomChars) + suffix);
        QFile f(path);
        if (f.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return path;
        if (f.error() != QFileDevice::OpenError || QFile::exists(path) == false)
            return {}; // not a name clash: the folder is unusable
    }
    return {};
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

bool isRegularFile(const QString& path) {
    struct stat st;
    return statPath(path, &st) && S_ISREG(st.st_mode);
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
    return QDateTime::fromSecsSinceEpoch(static_cast<qint64>(st.st_mtim.tv_sec));
}

bool setModifiedTime(const QString& path, const QDateTime& when) {
    QFile f(path);
    if (!f.open(QIODevice::ReadWrite | QIODevice::ExistingOnly))
        return false;
    return f.setFileTime(when, QFileDevice::FileModificationTime);
}

} // namespace tn::files
