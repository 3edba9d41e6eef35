#pragma once
// Reads the first audio stream of a media file, decoded and converted to a chosen sample layout.
#include "platform/av/Error.h"

#include <QString>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace tn::av {

enum class SampleKind {
    Int16Interleaved, // samples in `interleaved`
    FloatPlanar,      // one vector per channel in `planes`
};

struct AudioChunk {
    int frames = 0;
    std::vector<int16_t> interleaved;
    std::vector<std::vector<float>> planes;
};

class AudioReader {
public:
    AudioReader();
    ~AudioReader();
    AudioReader(AudioReader&&) noexcept;
    AudioReader& operator=(AudioReader&&) noexcept;
    AudioReader(const AudioReader&) = delete;
    AudioReader& operator=(const AudioReader&) = delete;

    // A flag another thread may set to interrupt the opening, probing and reading of the file (they then
    // fail with AVERROR_EXIT); it must outlive the reader's use of the file. Takes effect at the next open.
    void setCancelFlag(const std::atomic<bool>* cancel) { cancel_ = cancel; }

    // Opens the file (only a file: the path is never taken as a URL) of one of the suite's formats (MP3, ASF,
    // WAV) and its decoder; output at `outRate` Hz (0: the source's rate) with `outChannels`
    // channels (a mono source is copied to both sides of stereo).
    Error open(const QString& path, SampleKind kind, int outChannels, int outRate = 0);
    void close();
    bool isOpen() const;

    int sourceRate() const;
    int sourceChannels() const;
    int outputRate() const;
    // The stream's length in seconds as the container states it; 0 when unknown.
    double duration() const;
    // Seconds of output delivered so far.
    double position() const;
    // FFmpeg's name of the container format ("mp3", "asf", "wav").
    QString formatName() const;

    // The next block of converted samples; `*end` true (and no samples) once everything was delivered.
    Error read(AudioChunk& chunk, bool* end);

    // Moves to a time in seconds (clamped at 0): the next read starts with the sample at that time, as near
    // as the stream's timestamps allow, and position() reads that time. A time past the end makes the next
    // read report the end.
    Error seek(double seconds);

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
    const std::atomic<bool>* cancel_ = nullptr;
};

} // namespace tn::av
