/*
 * Reads an audio CD as a playback source of 16-bit stereo samples at 44100 Hz. Opening a drive
 * reads only its table of contents; the audio reader is made the first time seek, read or audioEnd
 * needs it. Positions are frames counted from sector 0, 588 to a sector. A seek splits a frame
 * into the sector to start at and a count of frames to skip in it, which the next read drops.
 */
#include "platform/playback/Source.h"

#include "platform/cdio/Device.h"
#include "platform/cdio/Error.h"
#include "platform/cdio/Reader.h"

#include <algorithm>
#include <optional>

namespace tn::playback {

namespace {

// A 2352-byte CD audio sector holds 588 frames of two 16-bit samples.
constexpr int kFramesPerSector = 588;

class DiscSource : public CdSource {
public:
    DiscSource(cdio::Device device, cdio::Toc toc) : device_(std::move(device)), toc_(std::move(toc)) {}

    int rate() const override { return 44100; }
    int64_t firstFrame() const override { return 0; }
    int64_t endFrame() const override { return int64_t(toc_.leadoutLsn) * kFramesPerSector; }
    const cdio::Toc& toc() const override { return toc_; }

    // Returns the sector where audio starting at lsn ends. That is the first data track after lsn,
    // or the lead-out, lowered to the end of the last audio track before it as the reader reports
    // that end; if the reader throws, the first bound stands.
    int32_t audioEnd(int32_t lsn) const override {
        int32_t end = toc_.leadoutLsn;
        for (const auto& t : toc_.tracks)
            if (!t.audio && t.lsn > lsn) {
                end = t.lsn;
                break;
            }
        // The audio before a data session ends before the gap in front of it, which the reader knows.
        const cdio::Track* last = nullptr;
        for (const auto& t : toc_.tracks)
            if (t.audio && t.lsn < end)
                last = &t;
        if (last) {
            try {
                end = std::min(end, reader()->trackSectors(last->number).second + 1);
            } catch (const cdio::Error&) {
            }
        }
        return end;
    }

    bool seek(int64_t frame, QString* error) override {
        try {
            if (!reader())
                throw cdio::Error("no audio reader");
            next_ = frame;
            // Example: frame 1000 seeks to sector 1 and leaves 412 frames to skip, so the next
            // read yields 176 frames and next_ reaches 1176, the start of sector 2.
            reader_->seek(int32_t(frame / kFramesPerSector));
            skip_ = int(frame % kFramesPerSector);
            return true;
        } catch (const cdio::Error& e) {
            *error = QString::fromStdString(e.what());
            return false;
        }
    }

    bool read(std::vector<int16_t>& samples, QString* error) override {
        samples.clear();
        if (next_ >= endFrame())
            return true;
        try {
            if (!reader())
                throw cdio::Error("no audio reader");
            const int16_t* sector = reader_->read();
            samples.assign(sector + 2 * skip_, sector + 2 * kFramesPerSector);
            next_ += kFramesPerSector - skip_;
            skip_ = 0;
            return true;
        } catch (const cdio::Error& e) {
            *error = QString::fromStdString(e.what());
            return false;
        }
    }

private:
    // Made on first use, so opening a source reads only the table of contents; const_cast because
    // this getter is const while the reader is given a non-const device.
    cdio::Reader* reader() const {
        if (!reader_)
            reader_.emplace(const_cast<cdio::Device&>(device_));
        return &*reader_;
    }
    cdio::Device device_;
    cdio::Toc toc_;
    mutable std::optional<cdio::Reader> reader_;
    int64_t next_ = 0;
    int skip_ = 0;
};

} // namespace

std::unique_ptr<CdSource> CdSource::open(const QString& source, QString* error) {
    try {
        cdio::Device device = cdio::Device::open(source);
        cdio::Toc toc = device.toc();
        return std::make_unique<DiscSource>(std::move(device), std::move(toc));
    } catch (const cdio::Error& e) {
        *error = QString::fromStdString(e.what());
        return nullptr;
    }
}

} // namespace tn::playback
