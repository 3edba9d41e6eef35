// The page pool's share of heavy pages, and the places of pages that wait inside their run.
#include "server/PageWorker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

using namespace tn::server;

namespace {

// What the jobs of a test tell each other.
struct Board {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false; // the blocked jobs may end
    int heavyNow = 0, heavyMost = 0, heavyDone = 0;
    int lightDone = 0;

    template <class Pred>
    bool waitFor(Pred pred) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(60), [&] { return pred(); });
    }
    void note(const std::function<void()>& change) {
        {
            std::lock_guard lock(mutex);
            change();
        }
        changed.notify_all();
    }
    void block() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return open; });
    }
    // A heavy page's run once it has its place: it holds the place until the board opens.
    void holdHeavyPlace() {
        note([&] { heavyMost = std::max(heavyMost, ++heavyNow); });
        block();
        note([&] {
            --heavyNow;
            ++heavyDone;
        });
    }
};

constexpr size_t kSlowFilter = 7; // a page's kind
constexpr size_t kOtherPage = 8;

} // namespace

// More heavy pages than the pool has threads, all at once: at most the share runs, the rest wait without
// holding a thread, and light pages, of no kind or of another kind, run meanwhile. Then every heavy one runs.
TEST(PageWorker, HeavyPagesHoldOnlyTheirShare) {
    for (int threads : {2, 4, 8}) {
        SCOPED_TRACE(threads);
        Board board;
        PageWorker pool(nullptr, threads);
        ASSERT_EQ(pool.heavyShare(), std::max(1, threads / 2));
        const int heavy = 2 * threads;
        for (int i = 0; i < heavy; ++i)
            pool.post(
                [&] {
                    PageWorker::heavy();
                    PageWorker::heavy(); // once is enough
                    board.holdHeavyPlace();
                },
                kSlowFilter);
        ASSERT_TRUE(board.waitFor([&] { return board.heavyNow == pool.heavyShare(); }));
        for (size_t kind : {size_t(0), kOtherPage, size_t(0)})
            pool.post([&] { board.note([&] { ++board.lightDone; }); }, kind);
        EXPECT_TRUE(board.waitFor([&] { return board.lightDone == 3; }));
        {
            std::lock_guard lock(board.mutex);
            EXPECT_EQ(board.heavyDone, 0);
        }
        board.note([&] { board.open = true; });
        EXPECT_TRUE(board.waitFor([&] { return board.heavyDone == heavy; }));
        pool.stop();
        EXPECT_EQ(board.heavyMost, pool.heavyShare());
        EXPECT_EQ(pool.pending(), 0);
    }
}

// A job that waits on another inside its run (a page for its browser's session) lends its thread's place: with
// every thread taken by a slow job or such a wait, the next job still runs. heavy() and Waiting do nothing off
// the pool's threads.
TEST(PageWorker, AWaitingPageLendsItsPlace) {
    PageWorker::heavy();
    { PageWorker::Waiting nothing; }
    Board board;
    PageWorker pool(nullptr, 2);
    int waiting = 0;
    pool.post([&] { board.block(); });
    pool.post([&] {
        PageWorker::Waiting aside;
        board.note([&] { ++waiting; });
        board.block();
    });
    ASSERT_TRUE(board.waitFor([&] { return waiting == 1; }));
    pool.post([&] { board.note([&] { ++board.lightDone; }); });
    EXPECT_TRUE(board.waitFor([&] { return board.lightDone == 1; }));
    board.note([&] { board.open = true; });
    pool.stop();
    EXPECT_EQ(pool.pending(), 0);
    EXPECT_LE(pool.maxThreads(), PageWorker::kMostThreads);
}

// A page whose client has gone gives up its wait for a heavy place, in its run or in the queue, while the heavy
// page holding the place still runs; neither counts as queued any more, and the place is not lost.
TEST(PageWorker, AGoneClientsPageGivesUpItsWaitForAHeavyPlace) {
    Board board;
    PageWorker pool(nullptr, 2);
    ASSERT_EQ(pool.heavyShare(), 1);
    const auto slow = [&] {
        PageWorker::heavy();
        board.holdHeavyPlace();
    };
    pool.post(slow, kSlowFilter);
    ASSERT_TRUE(board.waitFor([&] { return board.heavyNow == 1; }));

    auto gone = std::make_shared<std::atomic<bool>>(false);
    bool inRun = false, waitedInRun = false, waitedQueued = false;
    // Another page turns heavy in its run; one of the heavy kind waits in the queue.
    pool.post(
        [&] {
            board.note([&] { inRun = true; });
            PageWorker::heavy();
            board.note([&] { waitedInRun = true; });
        },
        kOtherPage, gone);
    ASSERT_TRUE(board.waitFor([&] { return inRun; }));
    pool.post([&] { board.note([&] { waitedQueued = true; }); }, kSlowFilter, gone);
    EXPECT_EQ(pool.waiting(), 1);
    gone->store(true);
    EXPECT_EQ(pool.waiting(), 0);
    EXPECT_TRUE(board.waitFor([&] { return waitedInRun && waitedQueued; }));
    {
        std::lock_guard lock(board.mutex);
        EXPECT_EQ(board.heavyDone, 0);
    }
    board.note([&] { board.open = true; });
    ASSERT_TRUE(board.waitFor([&] { return board.heavyDone == 1; }));
    // The place is free again for the next heavy page.
    pool.post(slow, kSlowFilter);
    EXPECT_TRUE(board.waitFor([&] { return board.heavyDone == 2; }));
    pool.stop();
    EXPECT_EQ(board.heavyMost, 1);
    EXPECT_EQ(pool.pending(), 0);
}

// Heavy pages of as many kinds as there are threads and more, each learning it is heavy in its run while the
// share is taken: those whose waiting no thread could stand in for are turned away, so the light pages still
// find a thread. Every place taken is given back.
TEST(PageWorker, HeavyPagesOfManyKindsLeaveTheLightPagesAThread) {
    for (int threads : {2, 4, 8}) {
        SCOPED_TRACE(threads);
        Board board;
        PageWorker pool(nullptr, threads);
        const int kinds = 2 * threads;
        int turnedAway = 0;
        for (int i = 0; i < kinds; ++i)
            pool.post(
                [&] {
                    const bool may = PageWorker::heavy();
                    EXPECT_EQ(PageWorker::turnedAway(), !may);
                    if (!may) {
                        board.note([&] { ++turnedAway; });
                        return;
                    }
                    board.holdHeavyPlace();
                },
                kSlowFilter + 100 + size_t(i));
        ASSERT_TRUE(board.waitFor([&] { return board.heavyNow == pool.heavyShare(); }));
        for (int i = 0; i < 3; ++i)
            pool.post([&] { board.note([&] { ++board.lightDone; }); });
        EXPECT_TRUE(board.waitFor([&] { return board.lightDone == 3; }));
        {
            std::lock_guard lock(board.mutex);
            EXPECT_EQ(board.heavyDone, 0);
            EXPECT_GT(turnedAway, 0);
        }
        board.note([&] { board.open = true; });
        EXPECT_TRUE(board.waitFor([&] { return board.heavyDone + turnedAway == kinds; }));
        pool.stop();
        EXPECT_EQ(board.heavyMost, pool.heavyShare());
        EXPECT_EQ(pool.pending(), 0);
    }
}
