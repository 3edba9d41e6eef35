#pragma once
// Where played samples go: 16-bit interleaved PCM at the stream's rate. A writer thread feeds the output;
// the thread that controls playback may stop it at any moment, which releases a blocked writer.
#include "platform/playback/Clock.h"

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

namespace tn::playback {

class AudioOutput {
public:
    virtual ~AudioOutput() = default;
    // Prepares for a stream; false with a reason when the output cannot take it.
    virtual bool start(int rate, int channels, QString* error) = 0;
    // Queues frames, waiting while the output's buffer is full; returns early once stop() was called.
    virtual void write(const int16_t* samples, int frames) = 0;
    // Waits until every queued frame was played, or stop() was called.
    virtual void drain() = 0;
    // Stops at once; from any thread.
    virtual void stop() = 0;
    // Frames played since start(); from any thread.
    virtual int64_t playedFrames() const = 0;
};

using OutputFactory = std::function<std::unique_ptr<AudioOutput>()>;

// Plays nothing, at the pace of the clock.
std::unique_ptr<AudioOutput> makeNullOutput(const Clock& clock = Clock());
// The user's audio device through Qt Multimedia; nullptr when the machine lists no audio output.
std::unique_ptr<AudioOutput> makeDeviceOutput();
// The device output where there is one, else the null output.
OutputFactory defaultOutputs();

} // namespace tn::playback
