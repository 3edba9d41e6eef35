#pragma once
// Walks the chunks of a RIFF file (WAV): the form chunk at the top, the chunks inside it. Bounded on any
// bytes: sizes are cut to the data there is, every step moves forward, and the number of steps is capped.
#include "audio/input/ByteSource.h"

#include <optional>

namespace tn::audio::riff {

struct Chunk {
    char id[4] = {};
    qint64 headerOffset = 0; // where its 8-byte header starts
    qint64 dataOffset = 0;   // first byte of its contents
    quint32 declaredSize = 0;
    qint64 size = 0;       // contents that lie inside the file (and inside its parent)
    char formType[4] = {}; // RIFF and LIST chunks only
    // Where the chunk after this one starts (contents are padded to an even length).
    qint64 end() const { return dataOffset + qint64(declaredSize) + (declaredSize & 1); }
    bool is(const char* fourcc) const;
};

// The top-level "RIFF" chunk of the given form type ("WAVE"), searched from the start of the data.
std::optional<Chunk> findForm(ByteSource& source, const char* formType);
// The first chunk called `id` inside `parent` (a form chunk), starting at `from` (its first sub-chunk when
// `from` is before it). Sub-chunks run from the parent's form type to the parent's end or the data's end.
std::optional<Chunk> findChunk(ByteSource& source, const Chunk& parent, const char* id, qint64 from = 0);
// The chunk whose header starts at `offset`, bounded by `limit`; nullopt when no header fits.
std::optional<Chunk> chunkAt(ByteSource& source, qint64 offset, qint64 limit);

} // namespace tn::audio::riff
