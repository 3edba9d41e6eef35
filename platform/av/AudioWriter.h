#pragma once
// Encodes planar float samples with an FFmpeg encoder into a file of a chosen container.
#include "platform/av/Error.h"

#include <QString>
#include <memory>

namespace tn::av {

struct WriterSettings {
    QString container; // FFmpeg's muxer name ("asf")
    QString encoder;   // FFmpeg's encoder name ("wmav2")
    int bitrate = 128000;
    int sampleRate = 44100;
    int channels = 2;
};

class AudioWriter {
public:
    AudioWriter();
    ~AudioWriter();
    AudioWriter(AudioWriter&&) noexcept;
    AudioWriter& operator=(AudioWriter&&) noexcept;
    AudioWriter(const AudioWriter&) = delete;
    AudioWriter& operator=(const AudioWriter&) = delete;

    // Creates the file and writes the container's header.
    Error open(const QString& path, const WriterSettings& settings);
    bool isOpen() const;
    // Takes `frames` samples of each channel (one pointer per channel).
    Error write(const float* const* planes, int frames);
    // Encodes what is buffered, flushes the encoder and writes the container's trailer; then closes.
    Error finish();
    // Seconds of audio encoded so far, and bytes written to the file so far.
    double encodedSeconds() const;
    qint64 bytesWritten() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

} // namespace tn::av
