#pragma once
// A disc's table of contents in logical sector numbers (LSN 0 is the first sector after the 2-second
// lead-in).
#include <QVector>
#include <cstdint>

namespace tn::cdio {

constexpr int32_t kFramesPerSecond = 75;
constexpr int32_t kLeadInFrames = 150;    // the 2 seconds before LSN 0
constexpr int32_t kBytesPerSector = 2352; // one CD-DA sector: 588 stereo 16-bit samples

struct Track {
    int number = 0;  // as the disc numbers it, 1 to 99
    int32_t lsn = 0; // first sector
    bool audio = false;
};

struct Toc {
    QVector<Track> tracks;  // in disc order
    int32_t leadoutLsn = 0; // first sector after the last track
};

} // namespace tn::cdio
