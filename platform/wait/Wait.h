#pragma once
// Waiting for a condition while the event loop runs, on a monotonic clock, without spinning.
#include <functional>

class QEventLoop;

namespace tn::wait {

// Runs the event loop until `condition` holds or `timeoutMs` pass (negative: no limit). The condition is checked
// after every batch of events and at least every `checkEveryMs`. Returns the condition's last answer.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs, int checkEveryMs = 10);

// Lets events run for `ms` milliseconds.
void processEventsFor(int ms);

// Runs `work` on a worker thread while this thread's event loop goes on, so the reports the work queues to
// this thread, and its timers, are handled meanwhile; returns once the work has ended. The work gets the
// waiting loop, for events it posts to this thread.
void runOnWorker(const std::function<void(QEventLoop& loop)>& work);

} // namespace tn::wait
