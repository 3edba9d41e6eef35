/*
 * Tests waitUntil and runOnWorker: an early return on a timer event, a full timeout, a flag set by
 * another thread, a thread with no event dispatcher, and reports queued from a worker being
 * handled in order on the waiting thread.
 */
#include "platform/wait/Wait.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>
#include <atomic>
#include <thread>
#include <vector>

using namespace tn;

TEST(Wait, ReturnsWhenAnEventMakesTheConditionTrue) {
    bool fired = false;
    QTimer::singleShot(30, [&] { fired = true; });
    QElapsedTimer t;
    t.start();
    EXPECT_TRUE(wait::waitUntil([&] { return fired; }, 5000));
    // The elapsed bound shows that the wait ended on the timer's event, not at the 5000 ms limit.
    EXPECT_LT(t.elapsed(), 4000);
}

TEST(Wait, TimesOutWithTheConditionFalse) {
    QElapsedTimer t;
    t.start();
    EXPECT_FALSE(wait::waitUntil([] { return false; }, 80));
    EXPECT_GE(t.elapsed(), 79);
}

TEST(Wait, SeesWorkOfAnotherThread) {
    std::atomic<bool> done{false};
    QThread* worker = QThread::create([&] {
        QThread::msleep(20);
        done = true;
    });
    worker->start();
    EXPECT_TRUE(wait::waitUntil([&] { return done.load(); }, 5000));
    worker->wait();
    delete worker;
}

TEST(Wait, WorksOnAThreadWithoutEventLoop) {
    std::atomic<bool> ok{false};
    std::thread t([&] {
        int n = 0;
        // With no dispatcher on this std::thread the wait sleeps 5 ms between checks; the first
        // check happens before any sleep, and n reaches 3 on the third.
        ok = wait::waitUntil([&] { return ++n >= 3; }, 5000, 5);
    });
    t.join();
    EXPECT_TRUE(ok);
}

TEST(Wait, RunOnWorkerHandlesTheWorkersReportsWhileItWaits) {
    QObject receiver;
    const Qt::HANDLE waiting = QThread::currentThreadId();
    // Zero reports checks that work ending at once returns at once, and fifty reports check
    // ordering.
    for (const int reports : {0, 1, 50}) {
        std::vector<int> seen;
        bool allOnThisThread = true;
        wait::runOnWorker([&](QEventLoop&) {
            EXPECT_NE(QThread::currentThreadId(), waiting);
            for (int i = 0; i < reports; ++i)
                QMetaObject::invokeMethod(
                    &receiver,
                    [&, i] {
                        allOnThisThread = allOnThisThread && QThread::currentThreadId() == waiting;
                        seen.push_back(i);
                    },
                    Qt::QueuedConnection);
        });
        // Queued before the work ended, so handled (in order) before the wait returned; work that ends at once
        // does not leave the caller waiting.
        ASSERT_EQ(int(seen.size()), reports);
        for (int i = 0; i < reports; ++i)
            EXPECT_EQ(seen[size_t(i)], i);
        EXPECT_TRUE(allOnThisThread);
    }
}
