// The MP3 facts and tag fields of a file, loaded by path as the library loads them, and every text made from
// them.
#include "audio/info/MP3Info.h"
#include "audio/testbytes/FuzzFile.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static tn::audio::testbytes::FuzzFile scratch("facts.mp3");
    tn::audio::ovMP3Info info;
    info.setMp3File(scratch.write(reinterpret_cast<const char*>(data), qint64(size)));
    if (!info.Loaded())
        std::abort(); // any regular .mp3 file loads
    const auto h = info.HeaderInfo();
    (void)h->BitRateDesc();
    (void)h->FrequencyDesc();
    (void)h->ChannelModeText();
    (void)h->VersionText();
    (void)h->LayerText();
    if (h->Bitrate() < 0 || h->Seconds() < 0 || h->Frequency() < 0)
        std::abort();
    const auto t = info.ID3Info();
    (void)info.GenreDesc(t->Genre());
    return 0;
}
