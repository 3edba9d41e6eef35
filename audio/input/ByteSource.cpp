/*
 * Reads bytes for the audio parsers through ByteSource. readBytes clamps a request to the source
 * size and fills a QByteArray through the subclass's readAt; view hands out a pointer and the byte
 * count available there. MemorySource serves both from a fixed buffer. FileSource opens only
 * regular files and keeps two 4 KiB-aligned windows in one buffer, refilling on a miss the window
 * not used last. That buffer goes to a per-thread spare on destruction for the thread's next
 * source, and a view pointer stays valid only until a later call refills its window.
 */
#include "audio/input/ByteSource.h"

#include "platform/files/EditedFile.h"

#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

namespace tn::audio {

// Out-of-range positions and empty requests give an empty array; a short read shrinks the result
// to what arrived, and a negative count leaves it empty.
QByteArray ByteSource::readBytes(qint64 pos, qint64 n) {
    if (pos < 0 || n <= 0 || pos >= size())
        return {};
    n = std::min(n, size() - pos);
    QByteArray out(n, Qt::Uninitialized);
    const qint64 got = readAt(pos, out.data(), n);
    out.truncate(got < 0 ? 0 : got);
    return out;
}

qint64 MemorySource::readAt(qint64 pos, char* dst, qint64 n) {
    if (pos < 0 || n <= 0 || pos >= size_)
        return 0;
    n = std::min(n, size_ - pos);
    std::memcpy(dst, data_ + pos, static_cast<size_t>(n));
    return n;
}

// Points at pos and returns the bytes left to the end; out of range returns 0 and leaves at
// untouched.
qint64 MemorySource::view(qint64 pos, const char*& at) {
    if (pos < 0 || pos >= size_)
        return 0;
    at = data_ + pos;
    return size_ - pos;
}

namespace {

// The window buffer of the last file source a thread closed, handed to the next one it opens: a scan reads
// file after file, and a fresh 32 KiB block per file costs more than the file's own parse.
struct SpareBuffer {
    char* bytes = nullptr;
    ~SpareBuffer() { delete[] bytes; }
};
thread_local SpareBuffer spare;

// Reuses the thread's spare if there is one; every call here asks for 2 × kWindow, so a spare
// always has that size.
char* takeBuffer(qint64 size) {
    char* b = spare.bytes;
    spare.bytes = nullptr;
    return b ? b : new char[size_t(size)];
}

// The spare holds at most one buffer; a second is freed.
void giveBack(char* b) {
    if (!spare.bytes)
        spare.bytes = b;
    else
        delete[] b;
}

} // namespace

qint64 FileSource::view(qint64 pos, const char*& at) {
    if (!fd_.valid() || pos < 0 || pos >= size_)
        return 0;
    int hit = -1;
    // Both windows are checked, and windows with a negative start count as empty.
    for (int i = 0; i < 2; ++i) {
        const Window& w = windows_[i];
        if (w.start >= 0 && pos >= w.start && pos < w.start + w.length)
            hit = i;
    }
    if (hit < 0) {
        if (!buffer_)
            buffer_ = takeBuffer(2 * kWindow);
        // The window not used last is replaced, so reads alternating between two regions keep both
        // cached.
        hit = 1 - lastUsed_;
        if (!fill(windows_[hit], buffer_ + hit * kWindow, pos))
            return 0;
    }
    lastUsed_ = hit;
    const Window& w = windows_[hit];
    at = buffer_ + hit * kWindow + (pos - w.start);
    // Returns only the bytes up to the window's end; a caller wanting more calls view again at the
    // next position.
    return w.start + w.length - pos;
}

FileSource::~FileSource() {
    if (buffer_)
        giveBack(buffer_);
}

// The moved-from source keeps no buffer and size 0, so its destructor gives nothing back and its
// reads return 0.
FileSource::FileSource(FileSource&& other) noexcept
    : fd_(std::move(other.fd_)), size_(other.size_), lastUsed_(other.lastUsed_), buffer_(other.buffer_) {
    windows_[0] = other.windows_[0];
    windows_[1] = other.windows_[1];
    other.size_ = 0;
    other.buffer_ = nullptr;
}

FileSource& FileSource::operator=(FileSource&& other) noexcept {
    if (this != &other) {
        // The old buffer goes back to the spare before the other's is taken over.
        if (buffer_)
            giveBack(buffer_);
        fd_ = std::move(other.fd_);
        size_ = other.size_;
        lastUsed_ = other.lastUsed_;
        buffer_ = other.buffer_;
        windows_[0] = other.windows_[0];
        windows_[1] = other.windows_[1];
        other.size_ = 0;
        other.buffer_ = nullptr;
    }
    return *this;
}

bool FileSource::open(const QString& path) {
    close();
    if (path.isEmpty())
        return false;
    // Non-blocking, so that a pipe or device named like an audio file is refused instead of waited on.
    files::FileDescriptor fd = files::openFile(path, O_RDONLY | O_NOCTTY | O_NONBLOCK);
    struct stat st;
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0)
        return false;
    return open(std::move(fd), st);
}

// Only regular files are accepted; the size is fixed from st at open.
bool FileSource::open(files::FileDescriptor fd, const struct stat& st) {
    close();
    if (!fd.valid() || !S_ISREG(st.st_mode))
        return false;
    fd_ = std::move(fd);
    size_ = st.st_size;
    return true;
}

bool FileSource::open(const files::EditedFile& file) {
    close();
    struct stat st {};
    if (::fstat(file.fd(), &st) != 0)
        return false;
    // The descriptor is duplicated with close-on-exec, so this source owns and closes its own
    // copy.
    return open(files::FileDescriptor(::fcntl(file.fd(), F_DUPFD_CLOEXEC, 0)), st);
}

// The buffer is kept for the next open; clearing the windows stops the old file's bytes from being
// served.
void FileSource::close() {
    fd_.close();
    size_ = 0;
    windows_[0] = Window{};
    windows_[1] = Window{};
}

qint64 FileSource::rawRead(qint64 pos, char* dst, qint64 n) {
    // A read error counts as zero bytes.
    const ssize_t got = files::readFullAt(fd_.get(), dst, size_t(n), off_t(pos));
    return got < 0 ? 0 : got;
}

bool FileSource::fill(Window& w, char* buf, qint64 pos) {
    // Windows start on a 4 KiB boundary but always cover pos.
    const qint64 start = pos & ~qint64(4095);
    const qint64 want = std::min(kWindow, size_ - start);
    const qint64 got = rawRead(start, buf, want);
    w.start = start;
    w.length = got;
    // Succeeds only if the read reached past pos; a short window still records its start and
    // length.
    return got > pos - start;
}

qint64 FileSource::readAt(qint64 pos, char* dst, qint64 n) {
    if (!fd_.valid() || pos < 0 || n <= 0 || pos >= size_)
        return 0;
    n = std::min(n, size_ - pos);
    // Reads longer than half a window plus 64 bytes go straight to the file, bypassing the cache.
    if (n > kWindow / 2 + 64)
        return rawRead(pos, dst, n);
    // Most reads fall inside the window the last one used.
    if (const Window& w = windows_[lastUsed_]; w.start >= 0 && pos >= w.start && pos + n <= w.start + w.length) {
        std::memcpy(dst, buffer_ + lastUsed_ * kWindow + (pos - w.start), static_cast<size_t>(n));
        return n;
    }
    if (!buffer_)
        buffer_ = takeBuffer(2 * kWindow);
    qint64 done = 0;
    // A read can cross from one window into the next, filling it on the way; a failed fill stops
    // the loop and the partial count is returned.
    while (done < n) {
        const qint64 p = pos + done;
        int hit = -1;
        for (int i = 0; i < 2; ++i) {
            const Window& w = windows_[i];
            if (w.start >= 0 && p >= w.start && p < w.start + w.length)
                hit = i;
        }
        if (hit < 0) {
            hit = 1 - lastUsed_;
            if (!fill(windows_[hit], buffer_ + hit * kWindow, p))
                break;
        }
        lastUsed_ = hit;
        const Window& w = windows_[hit];
        const qint64 take = std::min(n - done, w.start + w.length - p);
        std::memcpy(dst + done, buffer_ + hit * kWindow + (p - w.start), static_cast<size_t>(take));
        done += take;
    }
    return done;
}

} // namespace tn::audio
