/*
 * Wraps zlib's one-shot deflate and a growing inflate into buffer functions, and builds
 * clsZipString's checksum, text and file members on top of them. deflateBytes and inflateBytes
 * each own one z_stream through ZStream, which ends the stream on every return path. The byte
 * members replace their argument only when the zlib call succeeds. The text members first turn the
 * text into bytes, one per character, and refuse any character above U+00FF. Loading and saving
 * pass the bytes through apply, which picks leave, compress or expand from the operation number.
 */
#include "shared/zip/ZipString.h"

#include "platform/files/Files.h"

#include <QFile>
#include <algorithm>
#include <climits>
#include <zlib.h>

namespace tn::zip {

namespace {

// A null pointer means the caller does not want the flag.
void setOk(bool* ok, bool value) {
    if (ok)
        *ok = value;
}

// One z_stream set up for deflate or for inflate; ended exactly once.
enum class Direction { Deflate, Inflate };

template <Direction D> class ZStream {
public:
    // Memory level 8 and the default strategy are zlib's usual settings. A window-bits value that
    // zlib refuses leaves ok_ false.
    explicit ZStream(int windowBits) {
        if constexpr (D == Direction::Deflate)
            ok_ = deflateInit2(&zs_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) ==
                  Z_OK;
        else
            ok_ = inflateInit2(&zs_, windowBits) == Z_OK;
    }
    // Only a stream whose init succeeded is ended, so a failed init is never followed by an End
    // call.
    ~ZStream() {
        if (!ok_)
            return;
        if constexpr (D == Direction::Deflate)
            deflateEnd(&zs_);
        else
            inflateEnd(&zs_);
    }
    // Copying is forbidden because two objects would then end the same zlib state.
    ZStream(const ZStream&) = delete;
    ZStream& operator=(const ZStream&) = delete;
    bool ok() const { return ok_; }
    z_stream* get() { return &zs_; }

private:
    // Zero-initialised, so zalloc, zfree and opaque are null and zlib uses its default allocator.
    z_stream zs_{};
    bool ok_ = false;
};

// zlib's gzip wrapper is asked for by adding 16 to the window size (24..31); 40..47 detects either form.
bool mayBeGzip(int windowBits) {
    // 15 gives false; 31 (kGzipForm) and 47 give true.
    return (windowBits >= 24 && windowBits <= 31) || windowBits >= 40;
}

// Deflate expands by at most about 1032:1, so a size announced beyond that is a lie and is not believed.
constexpr qint64 kMaxRatio = 1032;

} // namespace

// The whole input goes into one call, so its length must fit avail_in, an unsigned int. An empty
// input is refused before zlib is touched.
QByteArray deflateBytes(const QByteArray& input, int windowBits, bool* ok) {
    setOk(ok, false);
    const qint64 n = input.size();
    if (n == 0 || n >= qint64(UINT_MAX) - 1)
        return {};
    ZStream<Direction::Deflate> d(windowBits);
    if (!d.ok())
        return {};
    z_stream* zs = d.get();
    // deflateBound counts the stream's own wrapper (18 bytes for gzip, which compressBound leaves out), so
    // data too small or too random to shrink still fits.
    const uLong bound = deflateBound(zs, uLong(n));
    // The output buffer must fit avail_out, also an unsigned int.
    if (bound >= uLong(UINT_MAX))
        return {};
    QByteArray out(qsizetype(bound), Qt::Uninitialized);
    zs->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.constData()));
    zs->avail_in = uInt(n);
    zs->next_out = reinterpret_cast<Bytef*>(out.data());
    zs->avail_out = uInt(bound);
    // With the output sized by deflateBound, one Z_FINISH call is expected to end the stream; any
    // other result counts as failure.
    if (deflate(zs, Z_FINISH) != Z_STREAM_END)
        return {};
    // The buffer was sized for the worst case; total_out is what the stream actually used.
    out.truncate(qsizetype(zs->total_out));
    setOk(ok, true);
    return out;
}

QByteArray inflateBytes(const QByteArray& input, int windowBits, qint64 maxSize, bool* ok, qint64* used) {
    setOk(ok, false);
    const qint64 n = input.size();
    if (n == 0 || maxSize < 0)
        return {};
    ZStream<Direction::Inflate> inf(windowBits);
    if (!inf.ok())
        return {};

    // First size: what the gzip trailer says (its low 32 bits), else three times the input.
    qint64 guess = n * 3;
    // The gzip trailer ends with the input size modulo 2^32, stored little-endian; for example,
    // trailer bytes 00 00 10 00 announce 1048576.
    if (mayBeGzip(windowBits) && n >= 4) {
        const auto* t = reinterpret_cast<const uchar*>(input.constData() + n - 4);
        guess = qint64(t[0]) | qint64(t[1]) << 8 | qint64(t[2]) << 16 | qint64(t[3]) << 24;
    }
    // One byte beyond the cap lets a stream that ends exactly at the cap finish, and shows one that does not.
    const qint64 limit = maxSize + 1;
    // The guess is clamped between 64 and the most the input could honestly expand to. For 100
    // input bytes whose trailer claims 4 GiB, at most 100*1032+1024 = 104224 bytes are allocated,
    // and the buffer grows later if needed.
    guess = std::clamp<qint64>(guess, 64, std::max<qint64>(64, n * kMaxRatio + 1024));
    QByteArray out(qsizetype(std::min(guess, limit)), Qt::Uninitialized);

    z_stream* zs = inf.get();
    const auto* in = reinterpret_cast<const Bytef*>(input.constData());
    qint64 consumed = 0;
    qint64 produced = 0;
    for (;;) {
        // Input goes in chunks of at most UINT_MAX because avail_in is an unsigned int. consumed
        // counts what has been handed to zlib, not what zlib has read.
        if (zs->avail_in == 0 && consumed < n) {
            const qint64 chunk = std::min<qint64>(n - consumed, UINT_MAX);
            zs->next_in = const_cast<Bytef*>(in + consumed);
            zs->avail_in = uInt(chunk);
            consumed += chunk;
        }
        // When the buffer is full and already holds limit bytes, the stream has passed maxSize and
        // fails. Otherwise the buffer doubles, for example from 300 to 600, but never past limit.
        if (produced == out.size()) {
            if (out.size() >= limit)
                return {};
            out.resize(qsizetype(std::min(limit, std::max<qint64>(out.size() * 2, 64))));
        }
        const qint64 room = std::min<qint64>(out.size() - produced, UINT_MAX);
        zs->next_out = reinterpret_cast<Bytef*>(out.data() + produced);
        zs->avail_out = uInt(room);
        // Z_NO_FLUSH lets inflate stop whenever input or output runs out; the loop refills the one
        // that ran out and calls again.
        const int rc = inflate(zs, Z_NO_FLUSH);
        produced += room - zs->avail_out;
        if (rc == Z_STREAM_END) {
            // A gzip file may hold several members one after the other; each one counts.
            const auto* next = zs->next_in;
            // Input left after a member ends that starts with the gzip magic bytes 1f 8b begins
            // another member. inflateReset keeps out and produced, so the members' outputs join.
            if (mayBeGzip(windowBits) && zs->avail_in >= 2 && next[0] == 0x1f && next[1] == 0x8b) {
                if (inflateReset(zs) != Z_OK)
                    return {};
                continue;
            }
            break;
        }
        // Z_BUF_ERROR only means no progress was made in this call; the checks below tell a full
        // output apart from input that has run dry.
        if (rc != Z_OK && rc != Z_BUF_ERROR)
            return {};
        const bool outputFull = zs->avail_out == 0;
        const bool inputDone = zs->avail_in == 0 && consumed == n;
        if (!outputFull && inputDone)
            return {}; // truncated
        if (!outputFull && zs->avail_in != 0)
            return {}; // no progress possible
    }
    // A stream that ends exactly at limit has produced one byte more than maxSize.
    if (produced > maxSize)
        return {};
    out.truncate(qsizetype(produced));
    // Bytes still in avail_in were not part of the stream, so they are left out of used.
    if (used)
        *used = consumed - zs->avail_in;
    setOk(ok, true);
    return out;
}

// Latin-1 maps each byte 0 to 255 to the character of the same code, so no byte is lost.
QString bytesToText(const QByteArray& bytes) {
    return QString::fromLatin1(bytes);
}

// The check comes first because toLatin1 cannot keep characters above U+00FF. On refusal, *bytes
// is left untouched.
bool textToBytes(const QString& text, QByteArray* bytes) {
    for (const QChar c : text)
        if (c.unicode() > 0xff)
            return false;
    *bytes = text.toLatin1();
    return true;
}

// zlib's unsigned sum is cast to int32_t, so sums above 0x7FFFFFFF come out negative. The empty
// text gives the start value 1.
int32_t clsZipString::GetAdler32(const QString& text) {
    const QByteArray b = text.toUtf8();
    return static_cast<int32_t>(
        adler32_z(1, reinterpret_cast<const Bytef*>(b.constData()), size_t(b.size())));
}

// The empty text gives the start value 0; the test value 0xCBF43926 comes back negative.
int32_t clsZipString::GetCRC32(const QString& text) {
    const QByteArray b = text.toUtf8();
    return static_cast<int32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(b.constData()), size_t(b.size())));
}

// The result replaces bytes only on success, so a failed call leaves the argument exactly as it
// was.
bool clsZipString::CompressStringB(QByteArray& bytes, int windowBits) const {
    bool ok = false;
    QByteArray out = deflateBytes(bytes, windowBits, &ok);
    if (ok)
        bytes = std::move(out);
    return ok;
}

// Uses this instance's cap, which setMaxExpandedSize can change.
bool clsZipString::UncompressStringB(QByteArray& bytes, int windowBits) const {
    bool ok = false;
    QByteArray out = inflateBytes(bytes, windowBits, maxExpanded_, &ok);
    if (ok)
        bytes = std::move(out);
    return ok;
}

// A text with a character above U+00FF fails before any compression, and text stays as it was.
bool clsZipString::CompressString(QString& text, int windowBits) const {
    QByteArray b;
    if (!textToBytes(text, &b) || !CompressStringB(b, windowBits))
        return false;
    text = bytesToText(b);
    return true;
}

bool clsZipString::UncompressString(QString& text, int windowBits) const {
    QByteArray b;
    if (!textToBytes(text, &b) || !UncompressStringB(b, windowBits))
        return false;
    text = bytesToText(b);
    return true;
}

// Any operation other than kLeave or kCompress expands, so 7 behaves like kExpand.
bool clsZipString::apply(QByteArray& bytes, int operation, int windowBits) const {
    if (operation == kLeave)
        return true;
    if (operation == kCompress)
        return CompressStringB(bytes, windowBits);
    return UncompressStringB(bytes, windowBits);
}

// A read error after open gives an empty array and ok false. A failed operation returns the bytes
// as read with ok false, since apply changes them only on success.
QByteArray clsZipString::LoadFileB(const QString& path, int operation, int windowBits, bool* ok) const {
    setOk(ok, false);
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QByteArray bytes = f.readAll();
    if (f.error() != QFileDevice::NoError)
        return {};
    f.close();
    setOk(ok, apply(bytes, operation, windowBits));
    return bytes;
}

QString clsZipString::LoadFile(const QString& path, int operation, int windowBits, bool* ok) const {
    return bytesToText(LoadFileB(path, operation, windowBits, ok));
}

// Works on a copy, so the caller's bytes stay unchanged. Nothing reaches the file when apply
// fails.
bool clsZipString::SaveFileB(const QString& path, const QByteArray& bytes, int operation,
                             int windowBits) const {
    QByteArray out = bytes;
    if (!apply(out, operation, windowBits))
        return false;
    return files::replaceFile(path, out);
}

bool clsZipString::SaveFile(const QString& path, const QString& text, int operation, int windowBits) const {
    QByteArray b;
    if (!textToBytes(text, &b))
        return false;
    return SaveFileB(path, b, operation, windowBits);
}

} // namespace tn::zip
