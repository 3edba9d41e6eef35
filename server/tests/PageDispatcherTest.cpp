// The dispatcher of the page threads: the order it starts work in, the shares of the threads and of the queue,
// work whose client goes, work that waits too long, and its stop.
#include "server/PageDispatcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

using namespace tn::server;
using Outcome = PageDispatcher::Outcome;
using PageRun = PageDispatcher::Run;

namespace {

// What the jobs of a test tell each other.
struct Board {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false; // the blocked jobs may end
    int heavyNow = 0, heavyMost = 0, heavyDone = 0;
    int lightDone = 0;
    std::vector<int> order; // the jobs in the order they started

    // Some of what is waited for is the pool's, which does not tell the board: looked at every 10 ms too.
    template <class Pred>
    bool waitFor(Pred pred) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        std::unique_lock lock(mutex);
        while (!pred()) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            changed.wait_for(lock, std::chrono::milliseconds(10));
        }
        return true;
    }
    void note(const std::function<void()>& change) {
        {
            std::lock_guard lock(mutex);
            change();
        }
        changed.notify_all();
    }
    // Blocks until the board opens or the job is told to stop.
    void block(const PageRun& run) {
        std::unique_lock lock(mutex);
        while (!open && !run.stop().load())
            changed.wait_for(lock, std::chrono::milliseconds(20));
    }
};

PageDispatcher::Facts facts(const char* address, const char* browser = "", size_t kind = 0) {
    PageDispatcher::Facts f;
    f.address = QString::fromLatin1(address);
    f.browser = QString::fromLatin1(browser);
    f.kind = kind;
    return f;
}

constexpr size_t kSlowFilter = 7; // a page's kind

} // namespace

// More heavy pages than the pool has threads, of one kind and of many kinds (each learning in its run that it
// is heavy): at most the share runs at once, those that learn it with the share full go back to the queue to
// wait there, and light pages run meanwhile. Then every heavy one runs.
TEST(PageDispatcher, HeavyPagesHoldOnlyTheirShare) {
    for (const bool manyKinds : {false, true}) {
        for (int threads : {2, 4, 8}) {
            SCOPED_TRACE(testing::Message() << threads << (manyKinds ? " threads, many kinds" : " threads"));
            Board board;
            PageDispatcher pool(nullptr, threads, 64);
            ASSERT_EQ(pool.threads(), threads);
            ASSERT_EQ(pool.heavyShare(), std::max(1, threads / 2));
            const int heavy = 2 * threads;
            std::atomic<int> sentBack{0};
            for (int i = 0; i < heavy; ++i) {
                const std::string from = "127.0.0." + std::to_string(2 + i);
                ASSERT_NE(pool.post(
                              [&](PageRun& run) {
                                  if (!run.heavy()) {
                                      ++sentBack;
                                      return Outcome::Again;
                                  }
                                  EXPECT_TRUE(run.heavy()); // once is enough
                                  board.note([&] { board.heavyMost = std::max(board.heavyMost, ++board.heavyNow); });
                                  board.block(run);
                                  board.note([&] {
                                      --board.heavyNow;
                                      ++board.heavyDone;
                                  });
                                  return Outcome::Done;
                              },
                              facts(from.c_str(), "", manyKinds ? kSlowFilter + 100 + size_t(i) : kSlowFilter)),
                          0u);
            }
            ASSERT_TRUE(board.waitFor([&] { return board.heavyNow == pool.heavyShare(); }));
            for (int i = 0; i < 3; ++i)
                pool.post(
                    [&](PageRun&) {
                        board.note([&] { ++board.lightDone; });
                        return Outcome::Done;
                    },
                    facts("127.0.0.99"));
            EXPECT_TRUE(board.waitFor([&] { return board.lightDone == 3; }));
            {
                std::lock_guard lock(board.mutex);
                EXPECT_EQ(board.heavyDone, 0);
            }
            if (manyKinds)
                EXPECT_GT(sentBack.load(), 0);
            board.note([&] { board.open = true; });
            EXPECT_TRUE(board.waitFor([&] { return board.heavyDone == heavy; }));
            EXPECT_EQ(board.heavyMost, pool.heavyShare());
            pool.stop();
            EXPECT_EQ(pool.queued(), 0);
        }
    }
}

// A browser's pages run one at a time and in order; another browser's page, and pages without a browser, go
// past those that wait. No thread is held by a page that waits for its browser.
TEST(PageDispatcher, ABrowsersPagesRunOneAtATime) {
    Board board;
    PageDispatcher pool(nullptr, 2, 64);
    auto job = [&](int n, bool blocks) {
        return [&board, n, blocks](PageRun& run) {
            board.note([&] { board.order.push_back(n); });
            if (blocks)
                board.block(run);
            return Outcome::Done;
        };
    };
    pool.post(job(1, true), facts("127.0.0.2", "alice"));
    ASSERT_TRUE(board.waitFor([&] { return board.order.size() == 1; }));
    pool.post(job(2, false), facts("127.0.0.2", "alice"));
    pool.post(job(3, false), facts("127.0.0.2", "alice"));
    pool.post(job(4, false), facts("127.0.0.3", "bob"));
    pool.post(job(5, false), facts("127.0.0.2"));
    ASSERT_TRUE(board.waitFor([&] { return board.order.size() == 3; }));
    EXPECT_EQ(board.order, (std::vector<int>{1, 4, 5}));
    EXPECT_EQ(pool.queued(), 2);
    board.note([&] { board.open = true; });
    ASSERT_TRUE(board.waitFor([&] { return board.order.size() == 5; }));
    EXPECT_EQ(board.order, (std::vector<int>{1, 4, 5, 2, 3}));
}

// A page that came without a browser and gives one its cookie while it runs (a new session's, in a flush) holds
// that browser's next pages back as one of its own would.
TEST(PageDispatcher, APageThatGivesItsCookieHoldsThatBrowser) {
    Board board;
    PageDispatcher pool(nullptr, 2, 64);
    bool first = true, releasing = false;
    pool.post(
        [&](PageRun& run) {
            run.belongsTo(QStringLiteral("dave"));
            board.note([&] { board.order.push_back(1); });
            std::unique_lock lock(board.mutex);
            board.changed.wait(lock, [&] { return releasing; });
            first = false;
            return Outcome::Done;
        },
        facts("127.0.0.2"));
    ASSERT_TRUE(board.waitFor([&] { return board.order.size() == 1; }));
    bool overlapped = true;
    pool.post(
        [&](PageRun&) {
            board.note([&] {
                overlapped = first;
                board.order.push_back(2);
            });
            return Outcome::Done;
        },
        facts("127.0.0.2", "dave"));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(pool.queued(), 1);
    board.note([&] { releasing = true; });
    ASSERT_TRUE(board.waitFor([&] { return board.order.size() == 2; }));
    EXPECT_FALSE(overlapped);
}

// Each address and each browser holds a share of the queue: past it, its work is refused at once while others'
// is still taken; the queue as a whole is bounded too. Work that leaves the queue gives its place back.
TEST(PageDispatcher, EachAddressAndBrowserHoldsAShareOfTheQueue) {
    Board board;
    PageDispatcher pool(nullptr, 1, 16);
    ASSERT_EQ(pool.addressShare(), 4);
    ASSERT_EQ(pool.browserShare(), 2);
    std::atomic<int> ran{0};
    auto blocker = [&](PageRun& run) {
        board.block(run);
        return Outcome::Done;
    };
    auto counted = [&](PageRun&) {
        ++ran;
        return Outcome::Done;
    };
    ASSERT_NE(pool.post(blocker, facts("127.0.0.9")), 0u);
    ASSERT_TRUE(board.waitFor([&] { return pool.running() == 1; }));
    std::vector<quint64> flood;
    for (int i = 0; i < 10; ++i)
        flood.push_back(pool.post(counted, facts("127.0.0.2")));
    EXPECT_EQ(std::count(flood.begin(), flood.end(), 0u), 10 - pool.addressShare());
    // A browser on another address: its share is smaller.
    std::vector<quint64> tabs;
    for (int i = 0; i < 4; ++i)
        tabs.push_back(pool.post(counted, facts("127.0.0.3", "carol")));
    EXPECT_EQ(std::count(tabs.begin(), tabs.end(), 0u), 4 - pool.browserShare());
    // Others still get in, until the queue is full.
    int taken = 0;
    for (int i = 0; i < 40; ++i)
        taken += pool.post(counted, facts(("10.0.0." + std::to_string(i)).c_str())) != 0;
    EXPECT_EQ(taken, 16 - pool.addressShare() - pool.browserShare());
    EXPECT_EQ(pool.post(counted, facts("10.0.1.1")), 0u);
    // The flooding address's client goes: its place is free again.
    pool.cancel(flood.front());
    EXPECT_NE(pool.post(counted, facts("10.0.1.1")), 0u);
    board.note([&] { board.open = true; });
    ASSERT_TRUE(board.waitFor([&] { return pool.queued() == 0 && pool.running() == 0; }));
    EXPECT_EQ(ran.load(), 16);
}

// Work whose client goes: queued, it leaves the queue at once and never runs; running, it is told to stop.
// Work that has waited past its time leaves the queue through expire(), its owner named.
TEST(PageDispatcher, GoneClientsAndLongWaitsLeaveTheQueue) {
    Board board;
    PageDispatcher pool(nullptr, 1, 64);
    std::atomic<bool> stopped{false};
    const quint64 running = pool.post(
        [&](PageRun& run) {
            board.note([&] { board.order.push_back(1); });
            board.block(run);
            stopped = run.stop().load();
            return Outcome::Done;
        },
        facts("127.0.0.2"));
    ASSERT_TRUE(board.waitFor([&] { return board.order.size() == 1; }));
    std::atomic<int> ran{0};
    auto counted = [&](PageRun&) {
        ++ran;
        return Outcome::Done;
    };
    const quint64 queued = pool.post(counted, facts("127.0.0.3"));
    PageDispatcher::Facts brief = facts("127.0.0.4");
    brief.waitMs = 100;
    brief.owner = 77;
    pool.post(counted, brief);
    PageDispatcher::Facts patient = facts("127.0.0.5");
    patient.owner = 78;
    pool.post(counted, patient);
    EXPECT_EQ(pool.queued(), 3);
    pool.cancel(queued);
    EXPECT_EQ(pool.queued(), 2);
    EXPECT_TRUE(pool.expire().empty());
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(pool.expire(), std::vector<quint64>{77});
    EXPECT_EQ(pool.queued(), 1);
    pool.cancel(running);
    ASSERT_TRUE(board.waitFor([&] { return ran.load() == 1; }));
    EXPECT_TRUE(stopped.load());
    pool.stop();
    EXPECT_EQ(ran.load(), 1);
}

// Stop tells every running page to stop and ends within its own wait; the work of clients still queued is
// dropped, the server's own runs; after it, work is refused.
TEST(PageDispatcher, StopInterruptsRunningPages) {
    Board board;
    PageDispatcher pool(nullptr, 2, 64);
    std::atomic<int> started{0}, ran{0}, own{0};
    for (int i = 0; i < 2; ++i)
        pool.post(
            [&](PageRun& run) {
                ++started;
                while (!run.stop().load())
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                return Outcome::Done;
            },
            facts("127.0.0.2"));
    ASSERT_TRUE(board.waitFor([&] { return started.load() == 2; }));
    pool.post(
        [&](PageRun&) {
            ++ran;
            return Outcome::Done;
        },
        facts("127.0.0.3"));
    pool.post([&] { ++own; });
    const auto before = std::chrono::steady_clock::now();
    pool.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(10));
    EXPECT_EQ(ran.load(), 0);
    EXPECT_EQ(own.load(), 1);
    EXPECT_EQ(pool.post([](PageRun&) { return Outcome::Done; }, facts("127.0.0.4")), 0u);
}

// Work posted alone waits for all that runs, and nothing starts beside it.
TEST(PageDispatcher, AloneWorkRunsAlone) {
    Board board;
    PageDispatcher pool(nullptr, 4, 64);
    std::atomic<int> now{0}, most{0};
    auto job = [&] {
        most = std::max(most.load(), ++now);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        --now;
    };
    std::atomic<bool> aloneSawOthers{false};
    for (int i = 0; i < 8; ++i)
        pool.post(job);
    pool.postAlone([&] { aloneSawOthers = now.load() != 0; });
    for (int i = 0; i < 8; ++i)
        pool.post(job);
    pool.stop();
    EXPECT_FALSE(aloneSawOthers.load());
    EXPECT_GT(most.load(), 1);
}
