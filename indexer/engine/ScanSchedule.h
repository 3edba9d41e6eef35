#pragma once
// When the next check is due: one scan interval after the end of the last check or run, on a monotonic clock.
#include <QtGlobal>

#include <functional>
#include <optional>

namespace tn::indexer {

class ScanSchedule {
public:
    // Milliseconds of a monotonic clock; tests inject their own.
    using Clock = std::function<qint64()>;
    explicit ScanSchedule(Clock clock = {});

    // Seconds between checks; below 1 counts as 1.
    void setInterval(qint64 seconds);
    qint64 interval() const { return interval_; }

    // A check or run ended `agoMs` milliseconds ago (0: now; a negative value counts as now).
    void markScanned(qint64 agoMs = 0);
    // No scan is known: the next tick finds a check due.
    void forget() { last_.reset(); }

    // True when no scan is known, or more than one interval has passed since the last.
    bool due() const;

private:
    Clock clock_;
    std::optional<qint64> last_;
    qint64 interval_ = 300;
};

} // namespace tn::indexer
