// The page pool's share of heavy pages, and the places of pages that wait inside their run.
#include "server/PageWorker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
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
                    board.note([&] {
                        board.heavyMost = std::max(board.heavyMost, ++board.heavyNow);
                    });
                    board.block();
                    board.note([&] {
                        --board.heavyNow;
                        ++board.heavyDone;
                    });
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
