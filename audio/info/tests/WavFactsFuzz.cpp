// The WAV facts of a file, loaded by path as the library's file row writer loads them, and every text made
// from them.
#include "audio/info/WAVInfo.h"
#include "audio/testbytes/FuzzFile.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static tn::audio::testbytes::FuzzFile scratch("facts.wav");
    tn::audio::ovWAVInfo info;
    info.setWAVFile(scratch.write(reinterpret_cast<const char*>(data), qint64(size)));
    (void)info.BitRateDesc();
    (void)info.ChannelMode();
    (void)info.SampleRateDesc();
    (void)info.SampleSizeDesc();
    // A file that loads is a WAVE file of that size with a length that is a number.
    if (info.Loaded() && (!info.IsWAV() || info.FileSize() != qint64(size) || !(info.AudioLength() >= 0)))
        std::abort();
    return 0;
}
