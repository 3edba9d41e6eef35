/*
 * Runs one play at a time on a thread of its own. run() seeks the source, reads blocks, cuts them
 * to the range, scales them by the shared volume and writes them to an output the factory makes
 * fresh for each play; the output's pacing blocks the thread. m_ guards the output, start, stored
 * position and failure, and run() writes those last as it ends.
 */
#include "platform/playback/Playback.h"

#include <algorithm>

namespace tn::playback {

namespace {

std::atomic<uint32_t> volumeLevels{0xFFFFFFFFu};

void applyVolume(std::vector<int16_t>& samples, uint32_t levels) {
    if (levels == 0xFFFFFFFFu)
        return;
    const int32_t left = int32_t(levels & 0xFFFF), right = int32_t(levels >> 16);
    // Works on pairs of left and right samples. The product of a sample and 65535 fits in 32 bits,
    // and a level of 65535 leaves the sample unchanged.
    for (size_t i = 0; i + 1 < samples.size(); i += 2) {
        samples[i] = int16_t(int32_t(samples[i]) * left / 65535);
        samples[i + 1] = int16_t(int32_t(samples[i + 1]) * right / 65535);
    }
}

} // namespace

void setOutputVolume(uint32_t levels) {
    volumeLevels = levels;
}
uint32_t outputVolume() {
    return volumeLevels;
}

Playback::Playback(std::unique_ptr<Source> source, OutputFactory outputs)
    : source_(std::move(source)), outputs_(std::move(outputs)) {}

Playback::~Playback() {
    stop();
}

bool Playback::play(int64_t from, int64_t to, QString* error) {
    stop();
    auto output = outputs_();
    if (!output || !output->start(source_->rate(), 2, error)) {
        // When the factory gives no output, the reason is set here; otherwise start() has already
        // given its own.
        if (!output && error)
            *error = QStringLiteral("no audio output");
        return false;
    }
    {
        std::lock_guard lock(m_);
        output_ = std::move(output);
        start_ = position_ = from;
        failure_.clear();
    }
    stopRequested_ = false;
    running_ = true;
    thread_ = std::thread([this, from, to] { run(from, to); });
    return true;
}

void Playback::run(int64_t from, int64_t to) {
    QString error;
    std::vector<int16_t> samples;
    int64_t at = from;
    bool ok = source_->seek(from, &error);
    while (ok && !stopRequested_ && at < to) {
        if (!source_->read(samples, &error)) {
            ok = false;
            break;
        }
        if (samples.empty())
            break;
        // The last block is cut at the end of the range: at frame 44000 with to at 44100 and 1152
        // frames read, only 100 are written.
        const int64_t frames = std::min<int64_t>(int64_t(samples.size() / 2), to - at);
        samples.resize(size_t(frames) * 2);
        applyVolume(samples, volumeLevels);
        output_->write(samples.data(), int(frames));
        at += frames;
    }
    // Drains only when not stopped, so a play that ended by itself reports its last frame as
    // heard.
    if (!stopRequested_)
        output_->drain();
    std::lock_guard lock(m_);
    if (!ok)
        failure_ = error;
    position_ = start_ + std::min(output_->playedFrames(), at - start_);
    running_ = false;
}

void Playback::stop() {
    if (thread_.joinable()) {
        stopRequested_ = true;
        // Wakes a write() or drain() waiting on the output, so the join does not wait out the
        // buffer.
        output_->stop();
        thread_.join();
    }
    std::lock_guard lock(m_);
    output_.reset();
}

bool Playback::playing() const {
    return running_;
}

int64_t Playback::position() const {
    std::lock_guard lock(m_);
    if (running_ && output_)
        return start_ + output_->playedFrames();
    return position_;
}

QString Playback::failure() const {
    std::lock_guard lock(m_);
    return failure_;
}

} // namespace tn::playback
