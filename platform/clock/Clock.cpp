/*
 * Reads CLOCK_MONOTONIC as whole milliseconds, dropping leftover nanoseconds; seconds divide that
 * reading.
 */
#include "platform/clock/Clock.h"

#include <ctime>

namespace tn::clock {

qint64 monotonicMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

qint64 monotonicSeconds() {
    return monotonicMs() / 1000;
}

} // namespace tn::clock
