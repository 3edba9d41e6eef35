#pragma once
// Numbers stored in the bytes of audio files, read and written one way by every reader, writer and test.
#include <QByteArray>
#include <QtGlobal>

namespace tn::audio::endian {

inline quint32 be16(const void* p) {
    const auto* b = static_cast<const uchar*>(p);
    return (quint32(b[0]) << 8) | b[1];
}

inline quint32 be24(const void* p) {
    const auto* b = static_cast<const uchar*>(p);
    return (quint32(b[0]) << 16) | (quint32(b[1]) << 8) | b[2];
}

inline quint32 be32(const void* p) {
    const auto* b = static_cast<const uchar*>(p);
    return (quint32(b[0]) << 24) | (quint32(b[1]) << 16) | (quint32(b[2]) << 8) | b[3];
}

// The n bytes (at most 8) at p, least significant first.
inline quint64 leNumber(const void* p, int n) {
    const auto* b = static_cast<const uchar*>(p);
    quint64 v = 0;
    for (int i = n - 1; i >= 0; --i)
        v = (v << 8) | b[i];
    return v;
}

inline quint32 le16(const void* p) {
    return quint32(leNumber(p, 2));
}

inline quint32 le32(const void* p) {
    return quint32(leNumber(p, 4));
}

inline quint64 le64(const void* p) {
    return leNumber(p, 8);
}

// The low n bytes of v, least significant first: how the writers and the tests' byte builders store numbers.
inline QByteArray le(quint64 v, int n) {
    QByteArray b(n, '\0');
    for (int i = 0; i < n; ++i)
        b[i] = char((v >> (8 * i)) & 255);
    return b;
}

// A 28-bit ID3v2 number (seven bits per byte); false when a byte has its top bit set.
inline bool synchsafe28(const void* p, quint32& value) {
    const auto* b = static_cast<const uchar*>(p);
    if ((b[0] | b[1] | b[2] | b[3]) & 0x80)
        return false;
    value = (quint32(b[0]) << 21) | (quint32(b[1]) << 14) | (quint32(b[2]) << 7) | b[3];
    return true;
}

} // namespace tn::audio::endian
