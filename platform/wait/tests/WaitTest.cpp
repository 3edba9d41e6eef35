#include "platform/wait/Wait.h"

#include <QElapsedTimer>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>
#include <atomic>
#include <thread>

using namespace tn;

TEST(Wait, ReturnsWhenAnEventMakesTheConditionTrue) {
    bool fired = false;
    QTimer::singleShot(30, [&] { fired = true; });
    QElapsedTimer t;
    t.start();
    EXPECT_TRUE(wait::waitUntil([&] { return fired; }, 5000));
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
        ok = wait::waitUntil([&] { return ++n >= 3; }, 5000, 5);
    });
    t.join();
    EXPECT_TRUE(ok);
}
