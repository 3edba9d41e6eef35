#include "platform/files/FileDescriptor.h"

#include "platform/filenames/FileNames.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <utility>

namespace tn::files {

FileDescriptor::~FileDescriptor() {
    close();
}

FileDescriptor::FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

int FileDescriptor::release() {
    return std::exchange(fd_, -1);
}

bool FileDescriptor::close() {
    if (fd_ < 0)
        return true;
    // Linux frees the descriptor even when close is interrupted, so it is never retried.
    const int rc = ::close(std::exchange(fd_, -1));
    return rc == 0 || errno == EINTR;
}

FileDescriptor openFile(const QString& path, int flags, mode_t mode) {
    const QByteArray local = filenames::encodeName(path);
    int fd;
    do {
        fd = ::open(local.constData(), flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return FileDescriptor(fd);
}

bool syncFolder(const QByteArray& dir) {
    FileDescriptor d(::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return d.valid() && ::fsync(d.get()) == 0;
}

namespace {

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

} // namespace tn::files
