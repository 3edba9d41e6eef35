/*
 * Finds RIFF chunks by decoding their 8-byte headers. chunkAt reads one header, cuts its size to
 * the limit and records a form type for RIFF and LIST chunks. findForm steps through the top-level
 * chunks for a RIFF of the wanted form type, and findChunk steps through a parent's sub-chunks for
 * an id. Each step jumps to end(), at least 8 bytes further on, and a walk stops when no header
 * fits or its step cap is reached.
 */
#include "audio/riff/RiffWalker.h"

#include "audio/input/Bytes.h"

#include <cstring>

namespace tn::audio::riff {
namespace {
// Step caps: even a file packed with empty 8-byte chunks ends the walk after this many headers.
constexpr int kMaxTopLevel = 64;
constexpr int kMaxSubChunks = 65536;
} // namespace

bool Chunk::is(const char* fourcc) const {
    return std::memcmp(id, fourcc, 4) == 0;
}

std::optional<Chunk> chunkAt(ByteSource& source, qint64 offset, qint64 limit) {
    limit = std::min(limit, source.size());
    uchar h[12];
    if (offset < 0 || offset + 8 > limit || !source.readExact(offset, reinterpret_cast<char*>(h), 8))
        return std::nullopt;
    Chunk c;
    std::memcpy(c.id, h, 4);
    c.headerOffset = offset;
    c.dataOffset = offset + 8;
    c.declaredSize = endian::le32(h + 4);
    // For example, a chunk that declares 1000 bytes with only 600 left before the limit gets size
    // 600, but end() still uses the declared 1000 to find the next header.
    c.size = std::min<qint64>(c.declaredSize, limit - c.dataOffset);
    // Writers that stream leave the form's size at 0: its chunks then run to the end.
    if (c.is("RIFF") && c.declaredSize == 0)
        c.size = limit - c.dataOffset;
    // The form type is read only when 4 content bytes lie inside the limit; otherwise it stays
    // zero.
    if ((c.is("RIFF") || c.is("LIST")) && c.size >= 4)
        source.readExact(c.dataOffset, c.formType, 4);
    return c;
}

std::optional<Chunk> findForm(ByteSource& source, const char* formType) {
    qint64 offset = 0;
    for (int i = 0; i < kMaxTopLevel; ++i) {
        const auto c = chunkAt(source, offset, source.size());
        if (!c)
            return std::nullopt;
        if (c->is("RIFF") && c->size >= 4 && std::memcmp(c->formType, formType, 4) == 0)
            return c;
        offset = c->end();
    }
    return std::nullopt;
}

std::optional<Chunk> findChunk(ByteSource& source, const Chunk& parent, const char* id, qint64 from) {
    const qint64 limit = parent.dataOffset + parent.size;
    // A form's first 4 content bytes are its form type, so the sub-chunks begin 4 bytes in.
    qint64 offset = std::max(from, parent.dataOffset + 4);
    for (int i = 0; i < kMaxSubChunks; ++i) {
        const auto c = chunkAt(source, offset, limit);
        if (!c)
            return std::nullopt;
        if (c->is(id))
            return c;
        offset = c->end();
    }
    return std::nullopt;
}

} // namespace tn::audio::riff
