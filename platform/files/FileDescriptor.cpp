/*
 * Owns POSIX descriptors so each is closed once, by whichever object holds it, and supplies the
 * low-level steps an editor builds on. Opens retry while interrupted and always add close-on-exec.
 * openOwnLinks walks a path one name at a time with openat, following a symbolic link only from a
 * folder owned by us or root that its group and others cannot write. Whole-buffer reads and writes
 * share one loop each, differing only in the call made per step. lockWaiting drives retryOnClose
 * with a non-blocking flock, sleeping on inotify events for the file's /proc/self/fd entry between
 * tries.
 */
#include "platform/files/FileDescriptor.h"

#include "platform/filenames/FileNames.h"

#include <QFile>

#include <QList>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <utility>

namespace tn::files {

FileDescriptor::~FileDescriptor() {
    close();
}

// The source is left at -1, so only this object will close the descriptor.
FileDescriptor::FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    // Without this check a self-move would close the descriptor and then take back the closed
    // number.
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

// The caller now owns the number and must close it; this object is left empty.
int FileDescriptor::release() {
    return std::exchange(fd_, -1);
}

bool FileDescriptor::close() {
    if (fd_ < 0)
        return true;
    // Linux frees the descriptor even when close is interrupted, so it is never retried.
    const int rc = ::close(std::exchange(fd_, -1));
    // An interrupted close still counts as success, because the descriptor is gone either way.
    return rc == 0 || errno == EINTR;
}

FileDescriptor openFile(const QString& path, int flags, mode_t mode) {
    // The name is turned into the system's bytes once; `mode` matters only when flags create the
    // file.
    const QByteArray local = filenames::encodeName(path);
    int fd;
    do {
        fd = ::open(local.constData(), flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return FileDescriptor(fd);
}

namespace {

int openAt(int dir, const char* name, int flags) {
    int fd;
    do {
        fd = ::openat(dir, name, flags | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Splits on '/' and drops empty and "." names, so "a//./b/" gives {a, b}. A ".." stays and is
// resolved by openat inside the folder reached so far.
QList<QByteArray> componentsOf(const QByteArray& path) {
    QList<QByteArray> parts;
    for (const QByteArray& p : path.split('/'))
        if (!p.isEmpty() && p != ".")
            parts << p;
    return parts;
}

} // namespace

FileDescriptor openOwnLinks(const QString& path, int flags, bool* linkRefused) {
    if (linkRefused)
        *linkRefused = false;
    const QByteArray local = filenames::encodeName(path);
    if (local.isEmpty()) {
        errno = ENOENT;
        return {};
    }
    // Counts every link met across the whole walk; the 41st fails with ELOOP.
    constexpr int kMaxLinks = 40;
    // The walk starts at the root for an absolute path, else at the current folder, opened O_PATH
    // only to look up names.
    FileDescriptor dir(openAt(AT_FDCWD, local.startsWith('/') ? "/" : ".", O_PATH | O_DIRECTORY));
    QList<QByteArray> rest = componentsOf(local);
    // A trailing slash, or a path of only slashes and dots such as "/" or "./", asks for a folder.
    const bool wantsFolder = local.endsWith('/') || rest.isEmpty();
    if (rest.isEmpty())
        return dir.valid() ? FileDescriptor(openAt(dir.get(), ".", flags)) : FileDescriptor();
    int links = 0;
    while (dir.valid() && !rest.isEmpty()) {
        const QByteArray name = rest.takeFirst();
        const bool last = rest.isEmpty();
        // The last name is opened as asked; a link there shows as ELOOP and is judged below.
        if (last) {
            FileDescriptor fd(openAt(dir.get(), name.constData(),
                                     flags | O_NOFOLLOW | (wantsFolder ? O_DIRECTORY : 0)));
            // O_DIRECTORY on a link fails with ENOTDIR rather than ELOOP.
            if (fd.valid() || (errno != ELOOP && errno != ENOTDIR)) {
                // O_PATH with O_NOFOLLOW opens a link itself: that is followed below too.
                struct stat st {};
                // Success, or a failure that is not a link, is handed back as is. With O_PATH a
                // link opens as itself, so fstat is needed to tell it apart.
                if (!fd.valid() || !(flags & O_PATH) || ::fstat(fd.get(), &st) != 0 || !S_ISLNK(st.st_mode))
                    return fd;
            }
        }
        // Names on the way, and a link at the end, are reopened without following so fstat can say
        // what they are.
        FileDescriptor next(openAt(dir.get(), name.constData(), O_PATH | O_NOFOLLOW));
        struct stat st {}, folder {};
        if (!next.valid() || ::fstat(next.get(), &st) != 0)
            return {};
        if (!S_ISLNK(st.st_mode)) {
            if (last && !S_ISDIR(st.st_mode) && (flags & O_DIRECTORY)) {
                errno = ENOTDIR;
                return {};
            }
            if (last) { // it was a link a moment ago: whatever is there now is judged again
                if (++links > kMaxLinks) {
                    errno = ELOOP;
                    return {};
                }
                rest << name;
                continue;
            }
            if (!S_ISDIR(st.st_mode)) {
                errno = ENOTDIR;
                return {};
            }
            dir = std::move(next);
            continue;
        }
        // A link in a folder anyone else may write could have been put or moved there by them, whoever owns
        // it. The group bits hold an access list's mask, so a grant to another user shows there too.
        if (::fstat(dir.get(), &folder) != 0)
            return {};
        // Example: a link in a folder of ours with mode 0775 is refused, because the group may
        // write there.
        if ((folder.st_uid != ::geteuid() && folder.st_uid != 0) || (folder.st_mode & (S_IWGRP | S_IWOTH))) {
            if (linkRefused)
                *linkRefused = true;
            errno = EACCES;
            return {};
        }
        if (++links > kMaxLinks) {
            errno = ELOOP;
            return {};
        }
        QByteArray target(4096, '\0');
        // An empty name with an O_PATH descriptor reads the link that descriptor holds.
        const ssize_t n = ::readlinkat(next.get(), "", target.data(), size_t(target.size()));
        // A result that fills the buffer may be cut short, so it is treated as too long rather
        // than used.
        if (n <= 0 || n >= target.size()) {
            errno = n < 0 ? errno : ENAMETOOLONG;
            return {};
        }
        target.truncate(n);
        // An absolute target restarts at the root; a relative one resolves in the folder that
        // holds the link.
        if (target.startsWith('/'))
            dir = FileDescriptor(openAt(AT_FDCWD, "/", O_PATH | O_DIRECTORY));
        QList<QByteArray> inner = componentsOf(target);
        // A target such as "/" or "." has no names left, so "." makes the walk open that folder
        // itself.
        if (inner.isEmpty())
            inner << QByteArray(".");
        // The target's names come first; for example, link b pointing to "x/y", with {c} still to
        // go, leaves {x, y, c}.
        rest = inner + rest;
    }
    // Reached only when a folder on the way could not be opened; errno is still set from that
    // openat.
    return {};
}

int unwritableError(int fd) {
    struct statvfs fs {};
    return ::fstatvfs(fd, &fs) == 0 && (fs.f_flag & ST_RDONLY) ? EROFS : EACCES;
}

int renameNoReplaceAt(int fromDir, const char* from, int toDir, const char* to) {
    if (::renameat2(fromDir, from, toDir, to, RENAME_NOREPLACE) == 0)
        return 0;
    // These errors mean RENAME_NOREPLACE is not supported; any other, such as EEXIST, is a real
    // refusal.
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return -1;
    if (::linkat(fromDir, from, toDir, to, 0) != 0)
        return -1;
    if (::unlinkat(fromDir, from, 0) == 0)
        return 0;
    // The old name cannot go: the new one goes again, so the file keeps exactly its old name.
    const int err = errno;
    ::unlinkat(toDir, to, 0);
    errno = err;
    return -1;
}

bool syncFolder(const QByteArray& dir) {
    // A folder's entries are flushed through a descriptor of the folder itself.
    FileDescriptor d(::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return d.valid() && ::fsync(d.get()) == 0;
}

namespace {

// `op` gets the buffer position, the count still wanted and the count done so far. A zero return
// is the end of the file and ends the loop with a short count.
template <typename Op> ssize_t readLoop(void* buffer, size_t size, Op op) {
    auto* p = static_cast<char*>(buffer);
    size_t done = 0;
    while (done < size) {
        const ssize_t r = op(p + done, size - done, done);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return -1;
        if (r == 0)
            break;
        done += static_cast<size_t>(r);
    }
    return static_cast<ssize_t>(done);
}

template <typename Op> bool writeLoop(const void* buffer, size_t size, Op op) {
    const auto* p = static_cast<const char*>(buffer);
    size_t done = 0;
    while (done < size) {
        const ssize_t w = op(p + done, size - done, done);
        if (w < 0 && errno == EINTR)
            continue;
        if (w < 0)
            return false;
        // A write of zero bytes would repeat forever, so it fails as EIO.
        if (w == 0) {
            errno = EIO;
            return false;
        }
        done += static_cast<size_t>(w);
    }
    return true;
}

} // namespace

ssize_t readFull(int fd, void* buffer, size_t size) {
    return readLoop(buffer, size, [fd](char* p, size_t n, size_t) { return ::read(fd, p, n); });
}

ssize_t readFullAt(int fd, void* buffer, size_t size, off_t offset) {
    return readLoop(buffer, size, [fd, offset](char* p, size_t n, size_t done) {
        // Adding `done` resumes each retry where the last stopped; pread leaves the shared file
        // offset alone.
        return ::pread(fd, p, n, offset + static_cast<off_t>(done));
    });
}

bool writeFull(int fd, const void* buffer, size_t size) {
    return writeLoop(buffer, size, [fd](const char* p, size_t n, size_t) { return ::write(fd, p, n); });
}

bool writeFullAt(int fd, const void* buffer, size_t size, off_t offset) {
    return writeLoop(buffer, size, [fd, offset](const char* p, size_t n, size_t done) {
        return ::pwrite(fd, p, n, offset + static_cast<off_t>(done));
    });
}

bool resizeTo(int fd, qint64 size) {
    struct stat st {};
    return (::fstat(fd, &st) == 0 && st.st_size == size) || ::ftruncate(fd, off_t(size)) == 0;
}

bool retryOnClose(const QByteArray& path, int ms, const std::function<bool()>& attempt) {
    // Non-blocking, so the draining read below stops once the queue is empty.
    const FileDescriptor events(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    // Watched before the first attempt, so a close between the two is not missed.
    const bool watched =
        events.valid() && ::inotify_add_watch(events.get(), path.constData(),
                                              IN_CLOSE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ATTRIB) >= 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!attempt()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        // A holder may also let go by unlocking, which no watch tells, and a watch may not be had (no inotify
        // instance left): then a look now and then.
        struct pollfd p {
            events.get(), POLLIN, 0
        };
        // With no watch, poll is given no descriptors and only sleeps. The 250 ms cap lets an
        // unlock, which raises no event, be seen within a quarter second.
        if (::poll(&p, watched ? 1 : 0, int(std::min<qint64>(left.count(), 250))) < 0 && errno != EINTR)
            return false;
        char drained[4096];
        // Pending events are read off so the next poll sleeps instead of waking at once.
        while (watched && ::read(events.get(), drained, sizeof drained) > 0) {
        }
    }
    return true;
}

bool lockWaiting(int fd, int ms) {
    int error = 0;
    // Only EWOULDBLOCK counts as waiting: success or any other error ends the wait. `error` keeps
    // that last result, because poll may change errno.
    const auto attempt = [&] {
        int rc;
        while ((rc = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
        }
        error = rc == 0 ? 0 : errno;
        return error != EWOULDBLOCK;
    };
    if (ms > 0)
        retryOnClose("/proc/self/fd/" + QByteArray::number(fd), ms, attempt);
    else
        attempt();
    errno = error;
    return error == 0;
}

} // namespace tn::files
