/*
 * Stands in for a sound device. It drops the samples but counts them, and treats as played as many
 * frames as the Clock's time since the first write covers, capped at what was written. write()
 * blocks while more than half a second is unplayed, and drain() blocks until all is played. stop()
 * wakes both and freezes the played count. m_ guards every count.
 */
#include "platform/playback/AudioOutput.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>

namespace tn::playback {

namespace {

using namespace std::chrono;

// Half a second of buffer, as a sound device would hold; the writer waits while it is full.
constexpr int kBufferMs = 500;

class NullOutput : public AudioOutput {
public:
    explicit NullOutput(const Clock& clock) : clock_(clock) {}

    // A rate of zero or less is refused, since waitClock divides by the rate; each start also
    // clears the counts and the stopped state.
    bool start(int rate, int, QString* error) override {
        if (rate <= 0) {
            if (error)
                *error = QStringLiteral("no sample rate");
            return false;
        }
        std::lock_guard lock(m_);
        rate_ = rate;
        written_ = 0;
        started_ = false;
        stopped_ = false;
        playedAtStop_ = -1;
        return true;
    }

    void write(const int16_t*, int frames) override {
        std::unique_lock lock(m_);
        if (stopped_)
            return;
        // Played time counts from the first write, not from start().
        if (!started_) {
            started_ = true;
            origin_ = clock_.now();
        }
        written_ += frames;
        // At 44100 Hz the buffer is 22050 frames. The loop checks again after each wait, because a
        // wait ends after at most 50 ms or on a spurious wake.
        const int64_t buffer = int64_t(rate_) * kBufferMs / 1000;
        while (!stopped_ && written_ - played(lock) > buffer)
            waitClock(lock, written_ - buffer - played(lock));
    }

    void drain() override {
        std::unique_lock lock(m_);
        while (!stopped_ && played(lock) < written_)
            waitClock(lock, written_ - played(lock));
    }

    void stop() override {
        std::lock_guard lock(m_);
        if (!stopped_)
            playedAtStop_ = started_ ? std::min(written_, elapsedFrames()) : 0;
        stopped_ = true;
        cv_.notify_all();
    }

    int64_t playedFrames() const override {
        std::unique_lock lock(m_);
        return played(lock);
    }

private:
    int64_t elapsedFrames() const {
        // In floating point: a fast clock reaches nanosecond counts whose product with the rate overflows.
        const double frames = double((clock_.now() - origin_).count()) * rate_ / 1e9;
        // Clamped below the int64 limit so the cast cannot overflow.
        return frames >= 9e18 ? int64_t(9e18) : int64_t(frames);
    }
    int64_t played(std::unique_lock<std::mutex>&) const {
        if (playedAtStop_ >= 0)
            return playedAtStop_;
        return started_ ? std::min(written_, elapsedFrames()) : 0;
    }
    // Waits until `frames` more frames of clock time passed, or stop(); at most 50 ms of real time at once.
    void waitClock(std::unique_lock<std::mutex>& lock, int64_t frames) {
        const auto clockWait = nanoseconds(std::max<int64_t>(frames, 1) * 1000000000 / rate_);
        // Clock time divided by the clock's speed gives real time: 22050 frames at 44100 Hz are
        // 500 ms of clock time, or 10 ms at speed 50. The extra microsecond keeps a wait from
        // being zero.
        const auto real = nanoseconds(int64_t(double(clockWait.count()) / clock_.speed()));
        cv_.wait_for(lock, std::min<nanoseconds>(real, milliseconds(50)) + nanoseconds(1000));
    }

    Clock clock_;
    mutable std::mutex m_;
    std::condition_variable cv_;
    int rate_ = 44100;
    int64_t written_ = 0;
    int64_t playedAtStop_ = -1;
    nanoseconds origin_{};
    bool started_ = false;
    bool stopped_ = false;
};

} // namespace

std::unique_ptr<AudioOutput> makeNullOutput(const Clock& clock) {
    return std::make_unique<NullOutput>(clock);
}

OutputFactory defaultOutputs() {
    return [] {
        if (auto device = makeDeviceOutput())
            return device;
        return makeNullOutput();
    };
}

} // namespace tn::playback
