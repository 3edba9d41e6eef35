/*
 * Builds a minimal PE image in memory from a PeSpec, and builds the version block that the image's
 * only section holds. buildVersionBlock nests blocks made by node: the fixed part is the root's
 * value, followed by optional StringFileInfo and VarFileInfo children. buildPe wraps that block in
 * a three-level resource directory and pads it to the file alignment. It then writes DOS, COFF,
 * optional and section headers into one 0x200-byte header page placed in front of it. The put
 * helpers write little-endian values into buffers that are already sized, so every offset must lie
 * inside the array.
 */
#include "utility/fileinfo/tests/PeBuilder.h"

#include <QtEndian>

namespace tn::test {

namespace {

void put16(QByteArray& b, int at, uint16_t v) {
    qToLittleEndian<quint16>(v, b.data() + at);
}
void put32(QByteArray& b, int at, uint32_t v) {
    qToLittleEndian<quint32>(v, b.data() + at);
}
void pad4(QByteArray& b) {
    while (b.size() % 4)
        b.append('\0');
}
// Each QChar becomes two bytes, low byte first, and two zero bytes end the string, so "ab" gives
// six bytes.
QByteArray utf16z(const QString& s) {
    QByteArray out;
    for (QChar c : s) {
        out.append(char(c.unicode() & 0xff));
        out.append(char(c.unicode() >> 8));
    }
    out.append(2, '\0');
    return out;
}

// One block: length, value length, type, key, padding, value, padding, children.
QByteArray node(const QString& key, const QByteArray& value, uint16_t valueLength, uint16_t type,
                const QVector<QByteArray>& children) {
    // The six zero bytes hold the header until the end, when the total size is known. For example,
    // the key "Translation" takes 24 bytes with its terminator, 6 + 24 = 30 pads to 32, and a
    // 4-byte value ends the block at 36.
    QByteArray b(6, '\0');
    b += utf16z(key);
    pad4(b);
    b += value;
    // Padding goes before each child and never after the last one, so the stored length excludes
    // trailing padding.
    for (const auto& c : children) {
        pad4(b);
        b += c;
    }
    put16(b, 0, uint16_t(b.size()));
    put16(b, 2, valueLength);
    put16(b, 4, type);
    return b;
}

} // namespace

QByteArray buildVersionBlock(const PeSpec& s) {
    QByteArray fixed(52, '\0');
    // With validFixed off, the first word is some other value, so tests can check that a reader
    // rejects a fixed part with a wrong signature.
    put32(fixed, 0, s.validFixed ? 0xFEEF04BD : 0x12345678);
    put32(fixed, 4, 0x00010000);
    put32(fixed, 8, s.fileMS);
    put32(fixed, 12, s.fileLS);
    put32(fixed, 16, s.productMS);
    put32(fixed, 20, s.productLS);
    // The flags mask is set, while the flags word and the date fields stay zero.
    put32(fixed, 24, 0x3f);
    put32(fixed, 32, s.os);
    put32(fixed, 36, s.type);
    put32(fixed, 40, s.subtype);
    QVector<QByteArray> children;
    if (!s.tables.isEmpty()) {
        QVector<QByteArray> tables;
        for (const auto& t : s.tables) {
            QVector<QByteArray> strings;
            for (const auto& kv : t.second)
                strings << node(kv.first, utf16z(kv.second), uint16_t(kv.second.size() + 1), 1, {});
            tables << node(t.first, {}, 0, 1, strings);
        }
        children << node(QStringLiteral("StringFileInfo"), {}, 0, 1, tables);
    }
    if (!s.translations.isEmpty()) {
        QByteArray v(4 * s.translations.size(), '\0');
        for (int i = 0; i < s.translations.size(); ++i)
            put32(v, 4 * i, s.translations[i]);
        children << node(QStringLiteral("VarFileInfo"), {}, 0, 1,
                         {node(QStringLiteral("Translation"), v, uint16_t(v.size()), 0, {})});
    }
    return node(QStringLiteral("VS_VERSION_INFO"), fixed, 52, 0, children);
}

QByteArray buildPe(const PeSpec& s) {
    constexpr uint32_t kSectionVa = 0x1000, kFileAlign = 0x200;
    // Resource section: three directory levels, one data entry, the block.
    QByteArray rsrc(0x58, '\0');
    put16(rsrc, 0x0e, 1);
    put32(rsrc, 0x10, 16);
    // The high bit marks an offset to a subdirectory; the third level's entry lacks it, so it
    // points to the data entry instead.
    put32(rsrc, 0x14, 0x80000000u | 0x18);
    put16(rsrc, 0x18 + 0x0e, 1);
    put32(rsrc, 0x18 + 0x10, 1);
    put32(rsrc, 0x18 + 0x14, 0x80000000u | 0x30);
    put16(rsrc, 0x30 + 0x0e, 1);
    put32(rsrc, 0x30 + 0x10, 0x409);
    put32(rsrc, 0x30 + 0x14, 0x48);
    const QByteArray block = buildVersionBlock(s);
    // The data entry holds an address relative to the image, so the block's offset in the section
    // is added to the section's address.
    put32(rsrc, 0x48, kSectionVa + 0x58);
    put32(rsrc, 0x4c, uint32_t(block.size()));
    rsrc += block;
    // The virtual size is taken before padding, and the raw size in the section header is taken
    // after it.
    const uint32_t virtualSize = uint32_t(rsrc.size());
    while (rsrc.size() % kFileAlign)
        rsrc.append('\0');

    const int optSize = s.pe32plus ? 240 : 224;
    QByteArray h(kFileAlign, '\0');
    h[0] = 'M';
    h[1] = 'Z';
    put32(h, 0x3c, 0x40);
    h.replace(0x40, 4, QByteArray("PE\0\0", 4));
    const int coff = 0x44;
    put16(h, coff, s.pe32plus ? 0x8664 : 0x14c);
    put16(h, coff + 2, 1);
    put16(h, coff + 16, uint16_t(optSize));
    put16(h, coff + 18, s.pe32plus ? 0x2022 : 0x2102);
    const int opt = coff + 20;
    put16(h, opt, s.pe32plus ? 0x20b : 0x10b);
    put32(h, opt + 32, 0x1000); // section alignment
    put32(h, opt + 36, kFileAlign);
    put16(h, opt + 40, 4);                                              // OS version
    put16(h, opt + 48, 4);                                              // subsystem version
    // Rounded up to the section alignment: a virtualSize of 0x1a0 gives 0x1000 + 0x1000 = 0x2000.
    put32(h, opt + 56, kSectionVa + ((virtualSize + 0xfff) & ~0xfffu)); // image size
    put32(h, opt + 60, kFileAlign);                                     // header size
    put16(h, opt + 68, 2);                                              // GUI subsystem
    // The fixed fields take 96 or 112 bytes and are followed by 16 eight-byte directories, giving
    // 224 or 240 bytes in all; the directory count is the last fixed field, and the resource
    // directory is the third entry.
    const int dirs = s.pe32plus ? opt + 112 : opt + 96;
    put32(h, dirs - 4, 16);
    put32(h, dirs + 16, kSectionVa);
    put32(h, dirs + 20, virtualSize);
    // The section header follows the optional header and ends at 0x170 at most, still inside the
    // header page.
    const int sec = opt + optSize;
    h.replace(sec, 6, QByteArray(".rsrc\0", 6));
    put32(h, sec + 8, virtualSize);
    put32(h, sec + 12, kSectionVa);
    put32(h, sec + 16, uint32_t(rsrc.size()));
    put32(h, sec + 20, kFileAlign);
    put32(h, sec + 36, 0x40000040);
    // In PE32+ the image base is 8 bytes at offset 24; in PE32 it is 4 bytes at offset 28.
    if (s.pe32plus)
        put32(h, opt + 24, 0x00400000), put32(h, opt + 28, 0); // image base (64-bit, low and high)
    else
        put32(h, opt + 28, 0x00400000);
    return h + rsrc;
}

} // namespace tn::test
