/*
 * Builds ASF header bytes for the reader's tests: GUIDs, objects with their 24-byte prefix, the
 * header around them, and the bodies of the content description, extended content description,
 * codec list, file properties and stream properties, with every integer written little-endian by
 * le.
 */
#pragma once
// Builds ASF headers for the reader's tests and the fuzz corpus.
#include "audio/input/Bytes.h"

#include <QByteArray>
#include <QString>
#include <QtEndian>

namespace tn::audio::asfbytes {

using endian::le;

inline QByteArray guid(quint32 a, quint16 b, quint16 c, quint64 d) {
    // The first three parts are little-endian and the last eight bytes go most significant first:
    // d = 0x0102030405060708 gives the bytes 01 to 08 in that order.
    QByteArray g = le(a, 4) + le(b, 2) + le(c, 2);
    for (int i = 7; i >= 0; --i)
        g.append(char((d >> (8 * i)) & 255));
    return g;
}

inline const QByteArray kHeader = guid(0x75B22630, 0x668E, 0x11CF, 0xA6D900AA0062CE6CULL);
inline const QByteArray kContent = guid(0x75B22633, 0x668E, 0x11CF, 0xA6D900AA0062CE6CULL);
inline const QByteArray kExtended = guid(0xD2D0A440, 0xE307, 0x11D2, 0x97F000A0C95EA850ULL);
inline const QByteArray kCodecList = guid(0x86D15240, 0x311D, 0x11D0, 0xA3A400A0C90348F6ULL);
inline const QByteArray kFileProps = guid(0x8CABDCA1, 0xA947, 0x11CF, 0x8EE400C00C205365ULL);
inline const QByteArray kStreamProps = guid(0xB7DC0791, 0xA9B7, 0x11CF, 0x8EE600C00C205365ULL);
inline const QByteArray kAudioMedia = guid(0xF8699E40, 0x5B4D, 0x11CF, 0xA8FD00805F5C442BULL);
inline const QByteArray kData = guid(0x75B22636, 0x668E, 0x11CF, 0xA6D900AA0062CE6CULL);

// UTF-16LE with a closing NUL.
inline QByteArray utf16z(const QString& s) {
    // The size counts UTF-16 code units, so "Ab" gives 4 bytes plus the two NUL bytes, 6 in all; a
    // NUL inside the string is kept as it is.
    QByteArray b(reinterpret_cast<const char*>(s.utf16()), s.size() * 2);
    return b + QByteArray(2, '\0');
}

inline QByteArray object(const QByteArray& id, const QByteArray& body) {
    // The size field covers the whole object: the 16-byte GUID, the 8-byte size and the body.
    return id + le(24 + body.size(), 8) + body;
}

inline QByteArray header(const QByteArray& objects, int count = 0) {
    // The header takes 30 bytes before its objects: the GUID, the 8-byte size, the 4-byte count
    // and two single bytes, the last of which the reader needs to be 2 (a 1 there fails the read).
    // The count defaults to 0, and the tests still expect the objects of such headers to be read.
    return kHeader + le(30 + objects.size(), 8) + le(count, 4) + QByteArray(1, '\1') + QByteArray(1, '\2') +
           objects;
}

inline QByteArray content(const QString& title, const QString& author) {
    // An empty string gets length 0 and no bytes at all, not a lone NUL; "T" gets length 4.
    const QByteArray t = title.isEmpty() ? QByteArray() : utf16z(title);
    const QByteArray a = author.isEmpty() ? QByteArray() : utf16z(author);
    return object(kContent, le(t.size(), 2) + le(a.size(), 2) + le(0, 2) + le(0, 2) + le(0, 2) + t + a);
}

struct Descriptor {
    QString name;
    int type;
    QByteArray value;
};
inline Descriptor text(const QString& name, const QString& v) {
    return {name, 0, utf16z(v)};
}
inline Descriptor dword(const QString& name, quint32 v) {
    return {name, 3, le(v, 4)};
}

inline QByteArray extended(const std::vector<Descriptor>& ds) {
    QByteArray body = le(ds.size(), 2);
    for (const Descriptor& d : ds) {
        const QByteArray n = utf16z(d.name);
        // Name and value lengths here are byte counts, with the name's closing NUL included.
        body += le(n.size(), 2) + n + le(d.type, 2) + le(d.value.size(), 2) + d.value;
    }
    return object(kExtended, body);
}

// Codec entries: (type, description).
inline QByteArray codecList(const std::vector<std::pair<int, QString>>& entries) {
    QByteArray body = QByteArray(16, '\0') + le(entries.size(), 4);
    for (const auto& [type, desc] : entries) {
        const QString name = QStringLiteral("Codec");
        // Unlike the descriptors, the name and description lengths here count characters plus one
        // for the NUL, not bytes; each entry ends with a 2-byte length of 2 and two filler bytes.
        body += le(type, 2) + le(name.size() + 1, 2) + utf16z(name) + le(desc.size() + 1, 2) + utf16z(desc) +
                le(2, 2) + QByteArray(2, '\x61');
    }
    return object(kCodecList, body);
}

inline QByteArray fileProps(quint64 play, quint64 prerollMs = 0) {
    // play fills two 8-byte fields in a row and is in 100-ns units; the preroll is in
    // milliseconds, as DurationsAndTheirTexts traces.
    return object(kFileProps, QByteArray(16, '\0') + le(0, 8) + le(0, 8) + le(0, 8) + le(play, 8) +
                                  le(play, 8) + le(prerollMs, 8) + le(2, 4) + le(3200, 4) + le(3200, 4) +
                                  le(128000, 4));
}

inline QByteArray streamProps(int channels, quint32 rate, quint32 bytesPerSecond) {
    const QByteArray wfx = le(0x161, 2) + le(channels, 2) + le(rate, 4) + le(bytesPerSecond, 4) +
                           le(2973, 2) + le(16, 2) + le(0, 2);
    // The 4-byte length before the reserved fields is wfx's 18 bytes. The tests expect
    // bytesPerSecond to read as bits per second times 8, so 16002 reads as 128016.
    return object(kStreamProps, kAudioMedia + QByteArray(16, '\0') + le(0, 8) + le(wfx.size(), 4) + le(0, 4) +
                                    le(1, 2) + le(0, 4) + wfx);
}

} // namespace tn::audio::asfbytes
