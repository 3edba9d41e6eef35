#pragma once
// Numbers stored in the bytes of audio files, read one way for every reader.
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

inline quint32 le16(const void* p) {
    const auto* b = static_cast<const uchar*>(p);
    return quint32(b[0]) | (quint32(b[1]) << 8);
}

inline quint32 le32(const void* p) {
    const auto* b = static_cast<const uchar*>(p);
    return quint32(b[0]) | (quint32(b[1]) << 8) | (quint32(b[2]) << 16) | (quint32(b[3]) << 24);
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
