// RIFF chunk walking over arbitrary bytes, as the WAV readers do it: the WAVE form, its fmt and data chunks.
#include "audio/riff/RiffWalker.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tn::audio;
    MemorySource source(reinterpret_cast<const char*>(data), qint64(size));
    const auto form = riff::findForm(source, "WAVE");
    if (!form)
        return 0;
    const auto fmt = riff::findChunk(source, *form, "fmt ");
    if (fmt) {
        char f[50];
        source.readAt(fmt->dataOffset, f, std::min<qint64>(fmt->size, 50));
        riff::findChunk(source, *form, "data", fmt->end());
    }
    riff::findChunk(source, *form, "LIST");
    return 0;
}
