#pragma once
// Random-access bytes the audio readers parse: an open file or a block of memory (tests, fuzzing).
#include "platform/files/FileDescriptor.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <sys/stat.h>

namespace tn::files {
class EditedFile;
}

namespace tn::audio {

class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Total length in bytes.
    virtual qint64 size() const = 0;
    // Copies up to n bytes from pos into dst; returns how many were copied (fewer only at the end, 0 on error
    // or outside the data).
    virtual qint64 readAt(qint64 pos, char* dst, qint64 n) = 0;

    // The bytes at pos where the source holds them in memory: points `at` to them and returns how many follow
    // there (0 when it holds none), so a reader stepping through many small fields copies nothing.
    virtual qint64 view(qint64 pos, const char*& at) {
        (void)pos;
        (void)at;
        return 0;
    }
    // Exactly n bytes at pos, or false.
    bool readExact(qint64 pos, char* dst, qint64 n) { return n >= 0 && readAt(pos, dst, n) == n; }
    // Up to n bytes at pos as an array (shorter at the end of the data).
    QByteArray readBytes(qint64 pos, qint64 n);
};

class MemorySource final : public ByteSource {
public:
    MemorySource(const char* data, qint64 size) : data_(data), size_(size < 0 ? 0 : size) {}
    explicit MemorySource(const QByteArray& bytes) : data_(bytes.constData()), size_(bytes.size()) {}
    qint64 size() const override { return size_; }
    qint64 readAt(qint64 pos, char* dst, qint64 n) override;
    qint64 view(qint64 pos, const char*& at) override;

private:
    const char* data_;
    qint64 size_;
};

// A file opened read-only. Small reads are served from two cached windows, so the few places a reader looks
// at (start, first frame, end) cost one system call each.
class FileSource final : public ByteSource {
public:
    FileSource() = default;
    explicit FileSource(const QString& path) { open(path); }
    ~FileSource() override;
    FileSource(FileSource&& other) noexcept;
    FileSource& operator=(FileSource&& other) noexcept;
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    // Opens a regular file; false when it cannot be opened or is not a regular file.
    bool open(const QString& path);
    // Takes a descriptor the caller opened read-only, with what fstat() said of it (`st`): a caller that
    // needs the file's size and date as well opens and looks at it once. False when it is no regular file.
    bool open(files::FileDescriptor fd, const struct stat& st);
    // Reads the file an edit holds open and locked, through a copy of its descriptor: what a writer reads
    // is the file it writes. False (errno says why) when that copy cannot be had.
    bool open(const files::EditedFile& file);
    void close();
    bool isOpen() const { return fd_.valid(); }
    // The open file, for a writer that copies from it what it does not change.
    int descriptor() const { return fd_.get(); }
    qint64 size() const override { return size_; }
    qint64 readAt(qint64 pos, char* dst, qint64 n) override;
    // The cached window that holds pos, filled first when none does.
    qint64 view(qint64 pos, const char*& at) override;

private:
    static constexpr qint64 kWindow = 16 * 1024;
    struct Window {
        qint64 start = -1;
        qint64 length = 0;
    };
    qint64 rawRead(qint64 pos, char* dst, qint64 n);
    bool fill(Window& w, char* buf, qint64 pos);

    files::FileDescriptor fd_;
    qint64 size_ = 0;
    Window windows_[2];
    int lastUsed_ = 0;
    char* buffer_ = nullptr; // 2 * kWindow bytes, allocated on first cached read
};

} // namespace tn::audio
