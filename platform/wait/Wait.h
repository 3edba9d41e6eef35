#pragma once
// Waiting for a condition while the event loop runs, on a monotonic clock, without spinning.
#include <functional>

namespace tn::wait {

// Runs the event loop until `condition` holds or `timeoutMs` pass (negative: no limit). The condition is checked
// after every batch of events and at least every `checkEveryMs`. Returns the condition's last answer.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs, int checkEveryMs = 10);

// Lets events run for `ms` milliseconds.
void processEventsFor(int ms);

} // namespace tn::wait
