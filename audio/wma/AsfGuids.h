#pragma once
// The identifiers of the ASF objects that the header reader and the tag writer look at, as they stand in the
// file: the first three fields little-endian, the last eight as written.
#include <QtGlobal>

#include <array>
#include <cstring>

namespace tn::audio::asf {

using Guid = std::array<uchar, 16>;

constexpr Guid guid(quint32 a, quint16 b, quint16 c, quint64 d) {
    Guid g{};
    for (int i = 0; i < 4; ++i)
        g[size_t(i)] = uchar(a >> (8 * i));
    for (int i = 0; i < 2; ++i) {
        g[size_t(4 + i)] = uchar(b >> (8 * i));
        g[size_t(6 + i)] = uchar(c >> (8 * i));
    }
    for (int i = 0; i < 8; ++i)
        g[size_t(8 + i)] = uchar(d >> (8 * (7 - i)));
    return g;
}

inline bool isGuid(const char* at, const Guid& g) {
    return std::memcmp(at, g.data(), g.size()) == 0;
}

constexpr Guid kHeader = guid(0x75B22630, 0x668E, 0x11CF, 0xA6D900AA0062CE6CULL);
constexpr Guid kContentDescription = guid(0x75B22633, 0x668E, 0x11CF, 0xA6D900AA0062CE6CULL);
constexpr Guid kExtendedContent = guid(0xD2D0A440, 0xE307, 0x11D2, 0x97F000A0C95EA850ULL);
constexpr Guid kCodecList = guid(0x86D15240, 0x311D, 0x11D0, 0xA3A400A0C90348F6ULL);
constexpr Guid kFileProperties = guid(0x8CABDCA1, 0xA947, 0x11CF, 0x8EE400C00C205365ULL);
constexpr Guid kStreamProperties = guid(0xB7DC0791, 0xA9B7, 0x11CF, 0x8EE600C00C205365ULL);
constexpr Guid kAudioMedia = guid(0xF8699E40, 0x5B4D, 0x11CF, 0xA8FD00805F5C442BULL);
constexpr Guid kDataObject = guid(0x75B22636, 0x668E, 0x11CF, 0xA6D900AA0062CE6CULL);
constexpr Guid kHeaderExtension = guid(0x5FBF03B5, 0xA92E, 0x11CF, 0x8EE300C00C205365ULL);
constexpr Guid kMetadata = guid(0xC5F8CBEA, 0x5BAF, 0x4877, 0x8467AA8C44FA4CCAULL);
constexpr Guid kMetadataLibrary = guid(0x44231C94, 0x9498, 0x49D1, 0xA1411D134E457054ULL);

// Every object: identifier and 64-bit size.
constexpr qint64 kObjectHeader = 24;
// The header object: its object header, object count and two reserved bytes.
constexpr qint64 kHeaderObjectSize = 30;

} // namespace tn::audio::asf
