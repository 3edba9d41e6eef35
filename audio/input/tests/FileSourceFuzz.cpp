// The file-backed byte source that real files go through: its cached reads must give exactly what the bytes
// in memory give, for any pattern of reads, and every reader must run on it as it runs on memory.
#include "audio/id3/Id3Tags.h"
#include "audio/info/MpegHeader.h"
#include "audio/riff/RiffWalker.h"
#include "audio/testbytes/FuzzFile.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace tn::audio;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static testbytes::FuzzFile scratch("source.bin");
    const char* bytes = reinterpret_cast<const char*>(data);
    FileSource file(scratch.write(bytes, qint64(size)));
    MemorySource memory(bytes, qint64(size));
    if (!file.isOpen() || file.size() != memory.size())
        std::abort();

    // Reads whose places and lengths come from the input itself, near and far, inside and past the end.
    quint32 state = 2166136261u;
    for (size_t i = 0; i < std::min<size_t>(size, 64); ++i)
        state = (state ^ data[i]) * 16777619u;
    std::vector<char> a(70000), b(70000);
    for (int i = 0; i < 48; ++i) {
        state = state * 1664525u + 1013904223u;
        const qint64 span = qint64(size) + 64;
        const qint64 pos = qint64(state >> 8) % span - 16;
        state = state * 1664525u + 1013904223u;
        const int kind = int(state >> 30);
        const qint64 n = kind == 0 ? 1 + qint64(state % 8) : kind == 1 ? qint64(state % 9000) : qint64(state % 70000);
        const qint64 got = file.readAt(pos, a.data(), n);
        const qint64 want = memory.readAt(pos, b.data(), n);
        if (got != want || (got > 0 && std::memcmp(a.data(), b.data(), size_t(got)) != 0))
            std::abort();
    }

    MP3_HEADER_INFO header;
    ReadMpegHeader(file, header);
    ID3_TAG_INFO tag;
    ReadID3v2Tags(file, tag);
    ReadID3v1Tag(file, tag);
    if (const auto form = riff::findForm(file, "WAVE"))
        riff::findChunk(file, *form, "fmt ");
    return 0;
}
