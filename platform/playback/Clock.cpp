/*
 * Scales steady-clock time by the speed: at speed 4, now() advances four seconds each real second,
 * and sleepFor of one clock second sleeps 250 ms. A speed of zero or below becomes 1.
 */
#include "platform/playback/Clock.h"

#include <thread>

namespace tn::playback {

Clock::Clock(double speed) : speed_(speed > 0 ? speed : 1.0), origin_(std::chrono::steady_clock::now()) {}

std::chrono::nanoseconds Clock::now() const {
    const auto real = std::chrono::steady_clock::now() - origin_;
    return std::chrono::nanoseconds(int64_t(double(real.count()) * speed_));
}

void Clock::sleepFor(std::chrono::nanoseconds clockTime) const {
    if (clockTime.count() > 0)
        std::this_thread::sleep_for(std::chrono::nanoseconds(int64_t(double(clockTime.count()) / speed_)));
}

} // namespace tn::playback
