/*
 * Tests ScanSchedule on a clock that the test moves by hand, counting in milliseconds. A check is
 * due when no last scan is known, or when strictly more than the interval, in seconds, has passed
 * since it. An interval below 1 is taken as 1 second.
 */
#include "indexer/engine/ScanSchedule.h"

#include <gtest/gtest.h>

#include <limits>

namespace tn::indexer {
namespace {

TEST(ScanSchedule, DueOneIntervalAfterTheLastScanOnTheInjectedClock) {
    struct Case {
        const char* name;
        qint64 interval;
        bool scanned;   // a last scan is known
        // markScanned takes this offset to date the scan before the clock's current value.
        qint64 agoMs;   // how long before the clock's start it ended
        qint64 laterMs; // the clock then moves on this far
        bool due;
    };
    constexpr qint64 maxInterval = std::numeric_limits<qint32>::max();
    const Case cases[] = {
        {"no last scan: at once", 300, false, 0, 0, true},
        {"just scanned", 300, true, 0, 0, false},
        {"exactly one interval later: not yet", 300, true, 0, 300000, false},
        {"the first tick after the interval", 300, true, 0, 301000, true},
        {"a scan that ended before start-up counts", 300, true, 299000, 1000, false},
        {"and one that ended long before is due", 300, true, 3600000, 0, true},
        {"an end in the future counts as now", 300, true, -50000, 299000, false},
        {"interval 0 is one second", 0, true, 0, 1000, false},
        {"interval 0 is one second, then due", 0, true, 0, 1001, true},
        {"a negative interval is one second", -40, true, 0, 1500, true},
        {"the largest interval does not overflow", maxInterval, true, 0, qint64(10) * 365 * 86400 * 1000, false},
        {"the largest interval ends", maxInterval, true, 0, maxInterval * 1000 + 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A start far from zero shows that nothing assumes the clock starts at 0.
        qint64 now = 5'000'000'000; // a monotonic clock starts anywhere
        ScanSchedule s([&now] { return now; });
        s.setInterval(c.interval);
        if (c.scanned)
            s.markScanned(c.agoMs);
        now += c.laterMs;
        EXPECT_EQ(s.due(), c.due);
    }
}

TEST(ScanSchedule, ForgettingMakesACheckDueAndIntervalChangesApplyToTheLastScan) {
    qint64 now = 0;
    ScanSchedule s([&now] { return now; });
    s.markScanned();
    // 61 s is not due under the default interval; after setInterval(60) it is, because the stored
    // scan time is measured again against the new interval.
    now = 61000;
    EXPECT_FALSE(s.due());
    s.setInterval(60);
    EXPECT_TRUE(s.due());
    s.markScanned();
    EXPECT_FALSE(s.due());
    // forget clears only the last scan; the interval stays 60.
    s.forget();
    EXPECT_TRUE(s.due());
    EXPECT_EQ(s.interval(), 60);
}

} // namespace
} // namespace tn::indexer
