#pragma once
// Compression of whole buffers, texts and files through zlib, and the two zlib checksums.
//
// The last argument of every member is zlib's window-bits value and so picks the wrapper: 15 (kZlibForm)
// writes and reads the zlib form (RFC 1950), 31 (kGzipForm) the gzip form (RFC 1952). Language files and
// compressed HTTP bodies are gzip, module archives the zlib form.
//
// The text members carry bytes, one character per byte (Latin-1), so that a compressed result can travel
// as a text and be written back out byte for byte. A text holding a character above U+00FF is no byte text:
// the members refuse it.
#include <QByteArray>
#include <QString>
#include <cstdint>

namespace tn::zip {

constexpr int kZlibForm = 15;
constexpr int kGzipForm = 31;

// Operations of the file members.
constexpr int kLeave = 0;
constexpr int kCompress = 1;
constexpr int kExpand = 2; // any other non-zero value expands as well

// Expansion stops with a failure once the output would pass this many bytes, unless the caller sets another
// cap.
constexpr qint64 kDefaultMaxExpandedSize = qint64(256) * 1024 * 1024;

// One-shot deflate at the default level. Fails (empty result, ok = false) only for empty input or a
// window-bits value zlib refuses; data that does not shrink still compresses (to a little more than its own
// size), and the caller decides whether the result is worth sending.
QByteArray deflateBytes(const QByteArray& input, int windowBits, bool* ok);
// Inflates the first stream of `input` (for gzip every member that follows as well). The output grows
// geometrically from the size the gzip trailer announces (or three times the input), never beyond
// `maxSize`; a stream that would expand further, a damaged stream and a truncated one fail.
// `used` gets how many input bytes the stream took, so a caller can refuse bytes after it.
QByteArray inflateBytes(const QByteArray& input, int windowBits, qint64 maxSize, bool* ok, qint64* used = nullptr);

class clsZipString {
public:
    // Adler-32 (starting value 1) and CRC-32 (starting value 0) of the text's UTF-8 bytes, as signed numbers.
    static int32_t GetAdler32(const QString& text);
    static int32_t GetCRC32(const QString& text);

    // On success the argument is replaced by the result and true comes back; on failure it stays as it was.
    bool CompressStringB(QByteArray& bytes, int windowBits) const;
    bool CompressString(QString& text, int windowBits) const;
    bool UncompressStringB(QByteArray& bytes, int windowBits) const;
    bool UncompressString(QString& text, int windowBits) const;

    // The whole file, with the operation applied. A file that cannot be read gives an empty array and
    // ok = false; a failed operation gives the bytes as read and ok = false.
    QByteArray LoadFileB(const QString& path, int operation, int windowBits, bool* ok = nullptr) const;
    QString LoadFile(const QString& path, int operation, int windowBits, bool* ok = nullptr) const;
    // Applies the operation and replaces the file with the result (written under a temporary name and
    // renamed, so the old file survives any failure). False when the operation or the write fails; nothing is
    // written then.
    bool SaveFileB(const QString& path, const QByteArray& bytes, int operation, int windowBits) const;
    bool SaveFile(const QString& path, const QString& text, int operation, int windowBits) const;

    // The cap on expanded sizes for this instance.
    qint64 maxExpandedSize() const { return maxExpanded_; }
    void setMaxExpandedSize(qint64 bytes) { maxExpanded_ = bytes; }

private:
    bool apply(QByteArray& bytes, int operation, int windowBits) const;

    qint64 maxExpanded_ = kDefaultMaxExpandedSize;
};

// Byte texts: one character per byte.
QString bytesToText(const QByteArray& bytes);
// False when the text holds a character above U+00FF.
bool textToBytes(const QString& text, QByteArray* bytes);

} // namespace tn::zip
