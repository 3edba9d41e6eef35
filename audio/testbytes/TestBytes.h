#pragma once
// Byte builders for the audio readers' tests: literal bytes, ID3 numbers, RIFF chunks.
#include "audio/input/ByteSource.h"
#include "audio/input/Bytes.h"

#include <QByteArray>
#include <QFile>
#include <algorithm>
#include <initializer_list>

namespace tn::audio::testbytes {

inline QByteArray bytes(std::initializer_list<int> list) {
    QByteArray out;
    for (int b : list)
        out.append(char(b));
    return out;
}

// A 28-bit synchsafe number as ID3v2 sizes are written.
inline QByteArray synchsafe(quint32 n) {
    return bytes({int((n >> 21) & 127), int((n >> 14) & 127), int((n >> 7) & 127), int(n & 127)});
}

inline QByteArray be32(quint32 n) {
    return bytes({int(n >> 24), int((n >> 16) & 255), int((n >> 8) & 255), int(n & 255)});
}

using endian::le;

// A RIFF chunk, its body padded to an even length.
inline QByteArray chunk(const char* id, const QByteArray& body) {
    QByteArray c = QByteArray(id, 4) + le(quint64(body.size()), 4) + body;
    if (body.size() & 1)
        c.append('\0');
    return c;
}

// A file of `size` bytes that starts with `head`; the rest is a hole that reads as zeros and takes no disk.
inline bool writeSparseFile(const QString& path, const QByteArray& head, qint64 size) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(head) == head.size() && f.resize(size);
}

// Counts the bytes a reader asks its source for.
class CountingSource final : public ByteSource {
public:
    explicit CountingSource(ByteSource& inner) : inner_(inner) {}
    qint64 size() const override { return inner_.size(); }
    qint64 readAt(qint64 pos, char* dst, qint64 n) override {
        const qint64 got = inner_.readAt(pos, dst, n);
        read += std::max<qint64>(got, 0);
        return got;
    }
    qint64 read = 0;

private:
    ByteSource& inner_;
};

} // namespace tn::audio::testbytes
