#pragma once
// The time base of the null output. A clock may run faster than real time, so a long play can be followed
// to its end in a fraction of its length; speed 1 is the monotonic clock itself.
#include <chrono>

namespace tn::playback {

class Clock {
public:
    explicit Clock(double speed = 1.0);
    double speed() const { return speed_; }
    // Clock time since the clock was made.
    std::chrono::nanoseconds now() const;
    // Waits this much clock time.
    void sleepFor(std::chrono::nanoseconds clockTime) const;

private:
    double speed_;
    std::chrono::steady_clock::time_point origin_;
};

} // namespace tn::playback
