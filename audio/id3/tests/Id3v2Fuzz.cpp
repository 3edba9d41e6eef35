// ID3v2 tag reading over arbitrary bytes: the start tag, SEEK chains, appended tags, and the ID3v1 tag.
#include "audio/id3/Id3Tags.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tn::audio::MemorySource source(reinterpret_cast<const char*>(data), qint64(size));
    tn::audio::ID3_TAG_INFO tag;
    tn::audio::ReadID3v2Tags(source, tag);
    tn::audio::ReadID3v1Tag(source, tag);
    tn::audio::HasID3v2Tag(source);
    return 0;
}
