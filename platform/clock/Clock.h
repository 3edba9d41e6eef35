#pragma once
// The one monotonic clock for timeouts, throttles and ages: it never steps with the wall clock.
#include <QtGlobal>

namespace tn::clock {

// Milliseconds since an arbitrary fixed point (CLOCK_MONOTONIC).
qint64 monotonicMs();
// Whole seconds of the same clock.
qint64 monotonicSeconds();

} // namespace tn::clock
