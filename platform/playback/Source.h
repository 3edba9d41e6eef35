#pragma once
// Decoded sound for one open medium: 16-bit stereo frames at a fixed rate, addressed by frame number.
#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

namespace tn::cdio {
struct Toc;
}

namespace tn::playback {

class Source {
public:
    virtual ~Source() = default;
    virtual int rate() const = 0;
    // The frames this medium spans: [firstFrame, endFrame).
    virtual int64_t firstFrame() const = 0;
    virtual int64_t endFrame() const = 0;
    // The next read starts at this frame.
    virtual bool seek(int64_t frame, QString* error) = 0;
    // The next block of interleaved stereo samples; an empty block at the end. False with a reason when the
    // medium cannot be read on.
    virtual bool read(std::vector<int16_t>& samples, QString* error) = 0;
};

// A media file decoded by FFmpeg; nullptr with a reason when it is no playable sound file.
std::unique_ptr<Source> openFileSource(const QString& path, QString* error);

// An audio CD (a drive or a BIN/CUE image) read through libcdio. Frames count from the disc's first sector
// (588 frames a sector, 44.1 kHz).
class CdSource : public Source {
public:
    // nullptr with a reason when the source holds no readable disc.
    static std::unique_ptr<CdSource> open(const QString& source, QString* error);
    virtual const cdio::Toc& toc() const = 0;
    // The last sector of the audio that follows `lsn` without a gap of data (the end of the playable run).
    virtual int32_t audioEnd(int32_t lsn) const = 0;
};

} // namespace tn::playback
