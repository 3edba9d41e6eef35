/*
 * Waits on a condition while this thread's events run. A QDeadlineTimer bounds the wait, and a
 * QTimer wakes the event loop at least once per check interval; a thread with no event dispatcher
 * sleeps instead. processEventsFor is a waitUntil whose condition never holds. runOnWorker runs
 * work on a std::thread while a local event loop handles what is queued back to this thread.
 */
#include "platform/wait/Wait.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <thread>

namespace tn::wait {

bool waitUntil(const std::function<bool()>& condition, int timeoutMs, int checkEveryMs) {
    if (condition())
        return true;
    if (checkEveryMs < 1)
        checkEveryMs = 1;
    QDeadlineTimer deadline(timeoutMs < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(timeoutMs));
    // A thread without an event dispatcher sleeps between checks instead.
    const bool haveLoop = QAbstractEventDispatcher::instance(QThread::currentThread()) != nullptr;
    QEventLoop loop;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, &loop, &QEventLoop::quit);
    while (!deadline.hasExpired()) {
        const qint64 left = deadline.isForever() ? checkEveryMs : deadline.remainingTime();
        // Each step is at most checkEveryMs, never past the deadline and never under 1 ms: a 10 ms
        // interval with 4 ms left gives 4.
        const int step = static_cast<int>(std::min<qint64>(checkEveryMs, std::max<qint64>(left, 1)));
        if (haveLoop) {
            tick.start(step);
            // The timer's quit bounds the blocking wait, and the second call handles what is still
            // pending before the condition is checked.
            loop.processEvents(QEventLoop::WaitForMoreEvents);
            loop.processEvents(QEventLoop::AllEvents);
        } else {
            QThread::msleep(step);
        }
        if (condition())
            return true;
    }
    // One last check after the deadline lets a condition that turned true during the final step
    // still count.
    return condition();
}

void processEventsFor(int ms) {
    waitUntil([] { return false; }, ms, ms > 0 ? ms : 1);
}

void runOnWorker(const std::function<void(QEventLoop& loop)>& work) {
    QEventLoop loop;
    // The quit is queued: one posted before the loop runs still ends it.
    std::thread worker([&] {
        work(loop);
        // The quit goes into this thread's queue behind the reports the work posted, so those are
        // handled before exec returns.
        QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
    });
    loop.exec();
    worker.join();
}

} // namespace tn::wait
