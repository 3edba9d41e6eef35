// Frame-header scan and VBR header reading over arbitrary bytes.
#include "audio/info/HeaderInfo.h"
#include "audio/info/MpegHeader.h"

#include <cstdint>

// Arbitrary bytes go to ReadMpegHeader from memory; only an accepted record reaches the view's
// number and text getters, so they run on every record the scan can produce.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tn::audio::MemorySource source(reinterpret_cast<const char*>(data), qint64(size));
    tn::audio::MP3_HEADER_INFO record;
    if (tn::audio::ReadMpegHeader(source, record)) {
        const tn::audio::ovIHeaderInfo info(record);
        (void)info.Bitrate();
        (void)info.FrequencyDesc();
        (void)info.Layer();
        (void)info.VersionText();
    }
    return 0;
}
