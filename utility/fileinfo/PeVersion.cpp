/*
 * Reads the version resource out of a PE image held in memory and fills a VersionResource, or
 * gives nullopt. parseVersionResource checks the DOS and PE headers, reads the section table and
 * uses mapRva to turn the resource directory's relative address into file bytes. It then walks the
 * resource tree with resourceEntry to a data entry and maps the version block it names. parseBlock
 * reads that block as nested nodes through readNode and forChildren, taking the fixed record from
 * the root's value and string tables and translations from its children. Every read goes through
 * Bytes, which checks bounds and decodes little-endian.
 */
#include "utility/fileinfo/PeVersion.h"

#include <algorithm>
#include <cstring>

namespace tn::utility {

namespace {

constexpr uint32_t kVersionResourceType = 16;
constexpr uint32_t kFixedSignature = 0xFEEF04BD;
constexpr size_t kFixedSize = 52;
// Caps how many section headers are read, so a huge count in the header cannot drive a long loop.
constexpr uint16_t kMaxSections = 96;
// The tree walk below takes at most kMaxNesting - 1 = 3 levels.
constexpr int kMaxNesting = 4;

class Bytes {
public:
    Bytes(const uchar* p, size_t n) : p_(p), n_(n) {}
    size_t size() const { return n_; }
    // Checks off first and then compares len with n_ - off, so off + len cannot wrap; for example
    // has(n_, 0) is true and has(n_, 1) is false.
    bool has(size_t off, size_t len) const { return off <= n_ && len <= n_ - off; }
    bool u16(size_t off, uint16_t& v) const {
        if (!has(off, 2))
            return false;
        v = static_cast<uint16_t>(p_[off] | p_[off + 1] << 8);
        return true;
    }
    bool u32(size_t off, uint32_t& v) const {
        if (!has(off, 4))
            return false;
        v = static_cast<uint32_t>(p_[off]) | static_cast<uint32_t>(p_[off + 1]) << 8 |
            static_cast<uint32_t>(p_[off + 2]) << 16 | static_cast<uint32_t>(p_[off + 3]) << 24;
        return true;
    }
    // Out of range gives a zero-length view, which callers detect with size() == 0.
    Bytes slice(size_t off, size_t len) const { return has(off, len) ? Bytes(p_ + off, len) : Bytes(p_, 0); }
    // UTF-16LE text from `off` up to a NUL or `end`; `next` gets the offset after the NUL.
    QString text(size_t off, size_t end, size_t* next) const {
        QString out;
        end = std::min(end, n_);
        size_t i = off;
        // i + 1 < end means both bytes of a unit are present, so an odd last byte is dropped;
        // without a NUL, next ends at the last even step before end.
        for (; i + 1 < end; i += 2) {
            const char16_t c = static_cast<char16_t>(p_[i] | p_[i + 1] << 8);
            if (c == 0) {
                i += 2;
                break;
            }
            out += QChar(c);
        }
        if (next)
            *next = i;
        return out;
    }

private:
    const uchar* p_;
    size_t n_;
};

// Rounds up to a multiple of 4, e.g. 6 -> 8 and 8 -> 8.
size_t align4(size_t v) {
    return (v + 3) & ~size_t(3);
}

struct Section {
    uint32_t va = 0, virtualSize = 0, rawSize = 0, rawOffset = 0;
};

// The file bytes of `len` bytes at a relative virtual address; an empty view when they are not in the file.
// With `clip`, as many of them as the section holds in the file.
Bytes mapRva(const Bytes& file, const QVector<Section>& sections, uint32_t rva, uint32_t len,
             bool clip = false) {
    for (const auto& s : sections) {
        // The larger of the two sizes is used so that an address is matched even when raw data is
        // longer than the virtual size.
        const uint32_t extent = std::max(s.virtualSize, s.rawSize);
        if (rva < s.va || rva - s.va >= extent)
            continue;
        const uint32_t inSection = rva - s.va;
        // The address lies in the part of the section with no file data, so there are no bytes to
        // return.
        if (inSection >= s.rawSize)
            return Bytes(nullptr, 0);
        if (len > s.rawSize - inSection) {
            if (!clip)
                return Bytes(nullptr, 0);
            len = s.rawSize - inSection;
        }
        const size_t start = size_t(s.rawOffset) + inSection;
        // Clipping also stops at the end of the file: rawSize 0x400, inSection 0x100 and len 0x500
        // give 0x300, fewer if the file ends sooner.
        if (clip && start < file.size())
            len = static_cast<uint32_t>(std::min<size_t>(len, file.size() - start));
        return file.slice(start, len);
    }
    return Bytes(nullptr, 0);
}

// Follows one level of the resource tree: the entry with `id`, or the first entry when id is 0.
// Gives the offset (within the resource section) the entry points at and whether it is a subdirectory.
bool resourceEntry(const Bytes& res, uint32_t dirOffset, uint32_t id, uint32_t& target, bool& isDir) {
    // The named-entry and id-entry counts sit at +12 and +14 of a directory; 8-byte entries follow
    // from +16.
    uint16_t named = 0, ids = 0;
    if (!res.u16(size_t(dirOffset) + 12, named) || !res.u16(size_t(dirOffset) + 14, ids))
        return false;
    const size_t count = size_t(named) + ids;
    for (size_t i = 0; i < count; ++i) {
        const size_t at = size_t(dirOffset) + 16 + i * 8;
        uint32_t name = 0, offset = 0;
        if (!res.u32(at, name) || !res.u32(at + 4, offset))
            return false;
        // With an id, entries whose name has the high bit set (names, not numbers) are skipped; id
        // 0 takes the very first entry.
        if (id != 0 && ((name & 0x80000000u) || name != id))
            continue;
        // The high bit of the offset marks a subdirectory; the rest is an offset within the
        // resource section.
        target = offset & 0x7fffffffu;
        isDir = (offset & 0x80000000u) != 0;
        return true;
    }
    return false;
}

struct Node {
    QString key;
    size_t valueOffset = 0, valueLength = 0; // bytes
    uint16_t type = 0;
    size_t childrenOffset = 0, end = 0;
};

// One block of the version tree at `off`, inside [off, limit).
bool readNode(const Bytes& b, size_t off, size_t limit, Node& n) {
    uint16_t length = 0, valueLength = 0, type = 0;
    if (!b.u16(off, length) || !b.u16(off + 2, valueLength) || !b.u16(off + 4, type))
        return false;
    // Refusing lengths under 6 keeps forChildren moving forward, and the limit keeps each child
    // inside its parent.
    if (length < 6 || off + length > limit)
        return false;
    n.end = off + length;
    size_t after = 0;
    n.key = b.text(off + 6, n.end, &after);
    n.type = type;
    // The value starts at the 4-aligned offset after the key's NUL, clamped to the node's end.
    n.valueOffset = std::min(align4(after), n.end);
    // Text values count characters; some writers count bytes, so text is read up to its NUL below.
    const size_t bytes = type == 1 ? size_t(valueLength) * 2 : valueLength;
    n.valueLength = std::min(bytes, n.end - n.valueOffset);
    // Children follow the value, again 4-aligned and clamped to the node's end.
    n.childrenOffset = std::min(align4(n.valueOffset + n.valueLength), n.end);
    return true;
}

template <typename F> void forChildren(const Bytes& b, const Node& parent, F&& f) {
    size_t off = parent.childrenOffset;
    while (off < parent.end) {
        Node child;
        if (!readNode(b, off, parent.end, child))
            return;
        f(child);
        off = align4(child.end); // a node is at least 6 bytes, so this always advances
    }
}

void readStrings(const Bytes& b, const Node& stringFileInfo, VersionResource& v) {
    forChildren(b, stringFileInfo, [&](const Node& table) {
        // Table keys are stored upper case, so "040704e4" becomes "040704E4".
        auto& entries = v.strings[table.key.toUpper()];
        forChildren(b, table, [&](const Node& s) {
            // The text is read up to its NUL or the node's end, whatever valueLength says.
            const QString value = s.valueLength ? b.text(s.valueOffset, s.end, nullptr) : QString();
            entries.insert(s.key, value);
        });
    });
}

void readTranslations(const Bytes& b, const Node& varFileInfo, VersionResource& v) {
    forChildren(b, varFileInfo, [&](const Node& var) {
        if (var.key.compare(QLatin1String("Translation"), Qt::CaseInsensitive) != 0)
            return;
        // Each translation takes 4 bytes; valueLength 8 gives two entries and a 3-byte tail is
        // ignored.
        for (size_t i = 0; i + 4 <= var.valueLength; i += 4) {
            uint32_t t = 0;
            if (b.u32(var.valueOffset + i, t))
                v.translations << t;
        }
    });
}

std::optional<VersionResource> parseBlock(const Bytes& b) {
    Node root;
    if (!readNode(b, 0, b.size(), root))
        return std::nullopt;
    VersionResource v;
    uint32_t sig = 0;
    // hasFixed is set only when the signature matches and all seven fields at offsets 8 to 40 can
    // be read.
    if (root.valueLength >= kFixedSize && b.u32(root.valueOffset, sig) && sig == kFixedSignature) {
        const size_t f = root.valueOffset;
        v.hasFixed = b.u32(f + 8, v.fileVersionMS) && b.u32(f + 12, v.fileVersionLS) &&
                     b.u32(f + 16, v.productVersionMS) && b.u32(f + 20, v.productVersionLS) &&
                     b.u32(f + 32, v.fileOS) && b.u32(f + 36, v.fileType) && b.u32(f + 40, v.fileSubtype);
    }
    forChildren(b, root, [&](const Node& child) {
        if (child.key.compare(QLatin1String("StringFileInfo"), Qt::CaseInsensitive) == 0)
            readStrings(b, child, v);
        else if (child.key.compare(QLatin1String("VarFileInfo"), Qt::CaseInsensitive) == 0)
            readTranslations(b, child, v);
    });
    return v;
}

} // namespace

// Walks every table because QMap lookups would match case exactly.
QString VersionResource::string(const QString& tableKey, const QString& name) const {
    for (auto t = strings.cbegin(); t != strings.cend(); ++t) {
        if (t.key().compare(tableKey, Qt::CaseInsensitive) != 0)
            continue;
        for (auto s = t->cbegin(); s != t->cend(); ++s)
            if (s.key().compare(name, Qt::CaseInsensitive) == 0)
                return s.value();
    }
    return QString();
}

std::optional<VersionResource> parseVersionResource(const uchar* data, size_t size) {
    const Bytes file(data, size);
    // 0x40 bytes covers the DOS header, including the PE header offset stored at 0x3c.
    if (!data || size < 0x40 || data[0] != 'M' || data[1] != 'Z')
        return std::nullopt;
    uint32_t pe = 0;
    // 24 bytes is the signature plus the 20-byte COFF header.
    if (!file.u32(0x3c, pe) || !file.has(pe, 24) || std::memcmp(data + pe, "PE\0\0", 4) != 0)
        return std::nullopt;
    const size_t coff = size_t(pe) + 4;
    uint16_t sectionCount = 0, optionalSize = 0, magic = 0;
    // Failed reads leave zeros: no sections makes mapRva find nothing, and optionalSize 0 fails
    // the bounds check below.
    file.u16(coff + 2, sectionCount);
    file.u16(coff + 16, optionalSize);
    const size_t opt = coff + 20;
    if (!file.u16(opt, magic))
        return std::nullopt;
    size_t dirCountAt = 0;
    // 0x10b is PE32 and 0x20b is PE32+; their data-directory counts sit at different offsets.
    if (magic == 0x10b)
        dirCountAt = opt + 92;
    else if (magic == 0x20b)
        dirCountAt = opt + 108;
    else
        return std::nullopt;
    uint32_t dirCount = 0, resRva = 0, resSize = 0;
    // The resource directory is data directory index 2, after two 8-byte entries; it must lie
    // inside the optional header.
    const size_t resDir = dirCountAt + 4 + 2 * 8;
    if (!file.u32(dirCountAt, dirCount) || dirCount < 3 || resDir + 8 > opt + optionalSize ||
        !file.u32(resDir, resRva) || !file.u32(resDir + 4, resSize) || resRva == 0 || resSize == 0)
        return std::nullopt;

    QVector<Section> sections;
    const size_t table = opt + optionalSize;
    for (uint16_t i = 0; i < std::min(sectionCount, kMaxSections); ++i) {
        Section s;
        // Section headers are 40 bytes each, starting right after the optional header.
        const size_t at = table + size_t(i) * 40;
        if (!file.u32(at + 8, s.virtualSize) || !file.u32(at + 12, s.va) || !file.u32(at + 16, s.rawSize) ||
            !file.u32(at + 20, s.rawOffset))
            break;
        sections << s;
    }

    // The resource section as far as the file holds it.
    const Bytes res = mapRva(file, sections, resRva, resSize, true);
    if (res.size() == 0)
        return std::nullopt;

    // Type (version), then name, then language: the first entry at each of the last two levels.
    uint32_t offset = 0;
    bool isDir = true;
    // The type must be the version type; the name and language levels take whatever entry comes
    // first.
    const uint32_t wanted[] = {kVersionResourceType, 0, 0};
    int level = 0;
    // If the third level still names a directory, for instance a subdirectory pointing back at the
    // root, the walk stops and nullopt follows.
    for (; level < kMaxNesting - 1 && isDir; ++level)
        if (!resourceEntry(res, offset, wanted[level], offset, isDir))
            return std::nullopt;
    if (isDir)
        return std::nullopt;
    uint32_t dataRva = 0, dataSize = 0;
    // A data entry holds the block's relative address and size.
    if (!res.u32(offset, dataRva) || !res.u32(size_t(offset) + 4, dataSize) || dataSize == 0)
        return std::nullopt;
    // Without clip, the whole block must be in the file or nothing is parsed.
    const Bytes block = mapRva(file, sections, dataRva, dataSize);
    if (block.size() == 0)
        return std::nullopt;
    return parseBlock(block);
}

std::optional<VersionResource> parseVersionResource(const QByteArray& bytes) {
    return parseVersionResource(reinterpret_cast<const uchar*>(bytes.constData()), size_t(bytes.size()));
}

} // namespace tn::utility
