#pragma once
// Plays a range of a source to an output on a thread of its own, so decoding never runs on the caller's
// thread. The caller starts, stops and asks where it is.
#include "platform/playback/AudioOutput.h"
#include "platform/playback/Source.h"

#include <atomic>
#include <mutex>
#include <thread>

namespace tn::playback {

class Playback {
public:
    Playback(std::unique_ptr<Source> source, OutputFactory outputs);
    ~Playback();
    Playback(const Playback&) = delete;
    Playback& operator=(const Playback&) = delete;

    Source& source() { return *source_; }
    // Plays [from, to) in frames of the source, after stopping what played; false with a reason when the
    // output cannot start.
    bool play(int64_t from, int64_t to, QString* error);
    // Stops; the position stays where the sound stopped.
    void stop();
    bool playing() const;
    // The frame now heard (or where playing stopped or ended).
    int64_t position() const;
    // Why the last play ended early; empty when it ran to its end or was stopped.
    QString failure() const;

private:
    void run(int64_t from, int64_t to);

    std::unique_ptr<Source> source_;
    OutputFactory outputs_;
    std::unique_ptr<AudioOutput> output_;
    std::thread thread_;
    std::atomic<bool> stopRequested_{false};
    std::atomic<bool> running_{false};
    mutable std::mutex m_;
    int64_t start_ = 0;
    int64_t position_ = 0;
    QString failure_;
};

// This program's own output volume: the left channel's level (0 to 65535) in the low 16 bits, the right
// channel's in the high 16 bits. Every playback applies it to its samples; it is 0xFFFFFFFF at start.
void setOutputVolume(uint32_t levels);
uint32_t outputVolume();

} // namespace tn::playback
