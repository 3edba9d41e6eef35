/*
 * Decides when a check is due from the last scan time, a millisecond clock and an interval in
 * seconds.
 */
#include "indexer/engine/ScanSchedule.h"

#include <chrono>

namespace tn::indexer {

ScanSchedule::ScanSchedule(Clock clock) : clock_(std::move(clock)) {
    if (!clock_) {
        clock_ = [] {
            return qint64(std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now().time_since_epoch())
                              .count());
        };
    }
}

void ScanSchedule::setInterval(qint64 seconds) {
    interval_ = std::max<qint64>(1, seconds);
}

void ScanSchedule::markScanned(qint64 agoMs) {
    last_ = clock_() - std::max<qint64>(0, agoMs);
}

// Strictly later: with a 300 s interval and a scan at 1000 ms, the clock must pass 301000.
bool ScanSchedule::due() const {
    if (!last_)
        return true;
    // Whole intervals of a 32-bit count of seconds fit easily in 64-bit milliseconds.
    return clock_() - *last_ > interval_ * 1000;
}

} // namespace tn::indexer
