// The dispatcher of the page threads: the order it starts work in, the shares of the threads and of the
// queue, password checks, work whose client goes, work that waits too long, and its stop.
#include "server/PageDispatcher.h"
#include "server/tests/ShortAllocation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace tn::server;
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
    template <class Pred> bool waitFor(Pred pred) {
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

constexpr size_t kSlowFilter = 7; // kinds of page
constexpr size_t kLight = 8;
constexpr size_t kLogin = 9;

// Teaches the pool what pages of `kind` do: one runs and ends.
void teach(PageDispatcher& pool, Board& board, size_t kind, bool saved, bool checks) {
    std::atomic<bool> done{false};
    ASSERT_NE(pool.post(
                      [&](PageRun& run) {
                          if (saved)
                              run.ranSaved();
                          if (checks) {
                              EXPECT_TRUE(run.takeCheck());
                          }
                          done = true;
                      },
                      facts("127.0.0.250", "", kind))
                  .id,
              0u);
    ASSERT_TRUE(board.waitFor([&] { return done.load() && pool.running() == 0; }));
}

// A login that notes when it starts, takes its check place and holds it until the board opens.
std::function<void(PageRun&)> checking(Board& board, int n) {
    return [&board, n](PageRun& run) {
        board.note([&] { board.order.push_back(n); });
        EXPECT_TRUE(run.takeCheck());
        board.block(run);
    };
}

// A login from `address` placed `rank` in line for a check.
PageDispatcher::Facts ranked(const char* address, qint64 rank, quint64 owner) {
    PageDispatcher::Facts f = facts(address, "", kLogin);
    f.checkRank = rank;
    f.owner = owner;
    return f;
}

// Teaches the pool that a page of `kind` takes `ms` of its thread.
void teachTime(PageDispatcher& pool, Board& board, size_t kind, int ms) {
    ASSERT_NE(pool.post([ms](PageRun&) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); },
                        facts("127.0.0.250", "", kind))
                  .id,
              0u);
    ASSERT_TRUE(board.waitFor([&] { return pool.running() == 0 && pool.queued() == 0; }));
}

} // namespace

// More heavy pages than the pool has threads: of a kind known to be heavy, of kinds not seen yet, and of a kind
// known to be light that turns out heavy in its run. Those of the known heavy kind wait in the queue for a place;
// those of new kinds take one when it is free, and one of them at a time starts without one and waits for the
// next on its thread; the light kind turned heavy waits on its thread for the next place too. At most
// the share runs at once, light pages run meanwhile on the threads left (on two threads there may be none while
// a new kind waits), and every page runs once, its saved statement too.
TEST(PageDispatcher, HeavyPagesWaitForTheirPlaceAndRunOnce) {
    for (int threads : {2, 4, 8}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        Board board;
        PageDispatcher pool(nullptr, threads, 64);
        ASSERT_EQ(pool.threads(), threads);
        ASSERT_EQ(pool.heavyShare(), std::max(1, threads / 2));
        teach(pool, board, kSlowFilter, true, false);
        teach(pool, board, kLight, false, false);
        const int heavy = 2 * threads;
        std::vector<std::atomic<int>> runs(size_t(heavy + 1));
        std::atomic<int> refused{0}, knownRefused{0};
        for (int i = 0; i < heavy; ++i) {
            const std::string from = "127.0.0." + std::to_string(2 + i);
            const bool known = i % 2 == 0;
            ASSERT_NE(pool.post(
                          [&, i, known](PageRun& run) {
                              ++runs[size_t(i)];
                              if (!run.ranSaved()) {
                                  ++(known ? knownRefused : refused);
                                  return;
                              }
                              board.note([&] { board.heavyMost = std::max(board.heavyMost, ++board.heavyNow); });
                              board.block(run);
                              board.note([&] {
                                  --board.heavyNow;
                                  ++board.heavyDone;
                              });
                          },
                          facts(from.c_str(), "", known ? kSlowFilter : kSlowFilter + 100 + size_t(i)))
                          .id,
                      0u);
        }
        ASSERT_TRUE(board.waitFor([&] { return board.heavyNow == pool.heavyShare(); }));
        if (threads == 2) {
            runs[size_t(heavy)] = 1;
            board.note([&] { board.open = true; });
        }
        for (int i = 0; i < 3 && threads > 2; ++i)
            pool.post([&](PageRun&) { board.note([&] { ++board.lightDone; }); }, facts("127.0.0.99", "", kLight));
        EXPECT_TRUE(board.waitFor([&] { return board.lightDone == 3 || threads == 2; }));
        // A page of the light kind finds it runs saved statements after all: with no place free, it waits on
        // its thread for the next one, ahead of the heavy pages queued, and runs its statement once.
        std::atomic<int> turned{threads == 2 ? 1 : 0};
        if (threads > 2) {
            std::atomic<bool> started{false};
            pool.post(
                [&](PageRun& run) {
                    ++runs[size_t(heavy)];
                    started = true;
                    turned = run.ranSaved() ? 1 : 2;
                },
                facts("127.0.0.98", "", kLight));
            EXPECT_TRUE(board.waitFor([&] { return started.load(); }));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            std::lock_guard lock(board.mutex);
            EXPECT_EQ(turned.load(), 0);
            EXPECT_EQ(board.heavyDone, 0);
            EXPECT_EQ(board.heavyNow, pool.heavyShare());
        }
        board.note([&] { board.open = true; });
        EXPECT_TRUE(board.waitFor([&] { return turned.load() != 0; }));
        EXPECT_EQ(turned.load(), 1);
        EXPECT_TRUE(board.waitFor([&] { return board.heavyDone == heavy; }));
        EXPECT_EQ(board.heavyMost, pool.heavyShare());
        EXPECT_EQ(knownRefused.load() + refused.load(), 0);
        pool.stop();
        EXPECT_EQ(pool.queued(), 0);
        for (const auto& n : runs)
            EXPECT_EQ(n.load(), 1);
    }
}

// A browser's pages run one at a time and in order; another browser's page, and pages without a browser, go
// past those that wait. No thread is held by a page that waits for its browser.
TEST(PageDispatcher, ABrowsersPagesRunOneAtATime) {
    Board board;
    PageDispatcher pool(nullptr, 3, 64);
    auto job = [&](int n, bool blocks) {
        return [&board, n, blocks](PageRun& run) {
            board.note([&] { board.order.push_back(n); });
            if (blocks)
                board.block(run);
        };
    };
    pool.post(job(1, true), facts("127.0.0.2", "alice"));
    ASSERT_TRUE(board.waitFor([&] { return board.order.size() == 1; }));
    pool.post(job(2, false), facts("127.0.0.2", "alice"));
    pool.post(job(3, false), facts("127.0.0.2", "alice"));
    pool.post(job(4, false), facts("127.0.0.3", "bob"));
    pool.post(job(5, false), facts("127.0.0.2"));
    ASSERT_TRUE(board.waitFor([&] { return board.order.size() == 3; }));
    // 4 and 5 start on two threads at once: which of them notes itself first is the threads' business.
    auto inStartOrder = [&] {
        std::lock_guard lock(board.mutex);
        std::vector<int> order = board.order;
        std::sort(order.begin() + 1, order.begin() + 3);
        return order;
    };
    EXPECT_EQ(inStartOrder(), (std::vector<int>{1, 4, 5}));
    EXPECT_EQ(pool.queued(), 2);
    board.note([&] { board.open = true; });
    ASSERT_TRUE(board.waitFor([&] { return board.order.size() == 5; }));
    EXPECT_EQ(inStartOrder(), (std::vector<int>{1, 4, 5, 2, 3}));
}

// A page that came without a browser and gives one its cookie while it runs (a new session's, in a flush)
// holds that browser's next pages back as one of its own would.
TEST(PageDispatcher, APageThatGivesItsCookieHoldsThatBrowser) {
    Board board;
    PageDispatcher pool(nullptr, 3, 64);
    bool first = true, releasing = false;
    pool.post(
        [&](PageRun& run) {
            run.belongsTo(QStringLiteral("dave"));
            board.note([&] { board.order.push_back(1); });
            std::unique_lock lock(board.mutex);
            board.changed.wait(lock, [&] { return releasing; });
            first = false;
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
        },
        facts("127.0.0.2", "dave"));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(pool.queued(), 1);
    board.note([&] { releasing = true; });
    ASSERT_TRUE(board.waitFor([&] { return board.order.size() == 2; }));
    EXPECT_FALSE(overlapped);
}

// A full queue makes room by turning away the newest work of the address holding the most, until the
// newcomer's address holds as much; a login whose cookie vouches for it is not turned away for room. What waits
// starts by the address with the fewest running, then the one that started least lately, so two addresses
// take turns however many each has queued; one address never runs pages on every thread.
TEST(PageDispatcher, TheQueueIsSharedFairlyBetweenAddresses) {
    Board board;
    PageDispatcher pool(nullptr, 1, 8);
    teach(pool, board, kLogin, false, true);
    auto blocker = [&](PageRun& run) { board.block(run); };
    auto noted = [&](int n) {
        return [&board, n](PageRun&) { board.note([&] { board.order.push_back(n); }); };
    };
    auto from = [](const char* address, quint64 owner, bool vouched = false) {
        PageDispatcher::Facts f = facts(address);
        f.owner = owner;
        if (vouched) {
            f.kind = kLogin;
            f.vouchedBy = QStringLiteral("cookie");
        }
        return f;
    };
    ASSERT_NE(pool.post(blocker, facts("127.0.0.9")).id, 0u);
    ASSERT_TRUE(board.waitFor([&] { return pool.running() == 1; }));
    for (int i = 0; i < 8; ++i)
        ASSERT_NE(pool.post(noted(100 + i), from("127.0.0.2", 100 + i)).id, 0u);
    std::vector<quint64> turnedAway;
    for (int i = 0; i < 5; ++i) {
        const PageDispatcher::Posted posted = pool.post(noted(200 + i), from("127.0.0.3", 200 + i));
        for (const auto& other : posted.others)
            turnedAway.push_back(other.owner);
        EXPECT_EQ(posted.id != 0, i < 4) << i;
    }
    EXPECT_EQ(turnedAway, (std::vector<quint64>{107, 106, 105, 104}));
    // A login whose cookie vouches for it gets in all the same, room made for it, once: its cookie's next login
    // does not.
    const PageDispatcher::Posted vouched = pool.post(noted(300), from("127.0.0.3", 300, true));
    EXPECT_NE(vouched.id, 0u);
    ASSERT_EQ(vouched.others.size(), 1u);
    EXPECT_EQ(vouched.others[0].owner, 203u);
    EXPECT_EQ(pool.queued(), 8);
    EXPECT_EQ(pool.post(noted(301), from("127.0.0.3", 301, true)).id, 0u);
    // Any other page of that browser is the address's like any other.
    EXPECT_EQ(pool.post(noted(302), [&] {
                      PageDispatcher::Facts f = from("127.0.0.3", 302);
                      f.vouchedBy = QStringLiteral("cookie");
                      f.kind = kLight;
                      return f;
                  }()).id,
              0u);
    board.note([&] { board.open = true; });
    ASSERT_TRUE(board.waitFor([&] { return board.order.size() == 8; }));
    EXPECT_EQ(board.order, (std::vector<int>{100, 200, 101, 201, 102, 202, 103, 300}));

    // Two threads: an address with two pages runs one at a time, another's page takes the other thread.
    Board two;
    PageDispatcher pair(nullptr, 2, 8);
    auto blocks = [&two](int n) {
        return [&two, n](PageRun& run) {
            two.note([&] { two.order.push_back(n); });
            two.block(run);
        };
    };
    pair.post(blocks(1), facts("127.0.0.2"));
    pair.post(blocks(2), facts("127.0.0.2"));
    pair.post(blocks(3), facts("127.0.0.3"));
    ASSERT_TRUE(two.waitFor([&] { return two.order.size() == 2; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    {
        std::lock_guard lock(two.mutex);
        EXPECT_EQ(two.order.size(), 2u);
        EXPECT_EQ(two.order[0] + two.order[1], 4) << "one of 127.0.0.2's and 127.0.0.3's";
    }
    two.note([&] { two.open = true; });
    ASSERT_TRUE(two.waitFor([&] { return two.order.size() == 3; }));
}

// Pages of a kind known to check passwords wait in the queue for a check place, never on a thread: one waits
// only to go ahead of a check under way (placed at least as well as it), as many wait as may run, one placed at
// least as well as the worst waiting takes its place, and the best placed starts first. One whose address must
// wait needs no place; a page not known to check finds a place only when one is free and none waits.
TEST(PageDispatcher, PasswordChecksWaitInTheQueue) {
    Board board;
    PageDispatcher pool(nullptr, 4, 64);
    ASSERT_EQ(pool.checkShare(), 2);
    teach(pool, board, kLogin, false, true);
    auto login = [&](int n) { return checking(board, n); };
    ASSERT_NE(pool.post(login(1), ranked("127.0.1.1", 5, 1)).id, 0u);
    ASSERT_NE(pool.post(login(2), ranked("127.0.1.2", 5, 2)).id, 0u);
    ASSERT_TRUE(board.waitFor([&] { return board.order.size() == 2; }));
    // As many wait as may run, however they are placed; one placed better than the worst waiting takes its
    // place, and of logins placed alike the one whose address asked first keeps it; an address that loaded a
    // page goes ahead of one never seen.
    EXPECT_NE(pool.post(login(3), ranked("127.0.1.3", 6, 3)).id, 0u);
    EXPECT_NE(pool.post(login(4), ranked("127.0.1.4", 5, 4)).id, 0u);
    PageDispatcher::Posted posted = pool.post(login(5), ranked("127.0.1.5", 1, 5));
    ASSERT_NE(posted.id, 0u);
    ASSERT_EQ(posted.others.size(), 1u);
    EXPECT_EQ(posted.others[0].owner, 3u);
    EXPECT_TRUE(posted.others[0].forCheck);
    posted = pool.post(login(6), ranked("127.0.1.6", 6, 6));
    EXPECT_EQ(posted.id, 0u);
    EXPECT_TRUE(posted.forCheck);
    EXPECT_EQ(pool.post(login(7), ranked("127.0.1.7", 5, 7)).id, 0u);
    PageDispatcher::Facts seen = ranked("127.0.1.11", 5, 11);
    seen.loadedPage = true;
    posted = pool.post(login(11), seen);
    ASSERT_NE(posted.id, 0u);
    ASSERT_EQ(posted.others.size(), 1u);
    EXPECT_EQ(posted.others[0].owner, 4u);
    posted = pool.post(login(8), ranked("127.0.1.8", 0, 8));
    ASSERT_NE(posted.id, 0u);
    ASSERT_EQ(posted.others.size(), 1u);
    EXPECT_EQ(posted.others[0].owner, 11u);
    // An address that must wait runs beside them, without a place; a page not known to check finds none free.
    std::atomic<int> placeless{0};
    pool.post([&](PageRun&) { ++placeless; }, ranked("127.0.1.10", -1, 10));
    pool.post([&](PageRun& run) { placeless += run.takeCheck() ? 100 : 1; },
              facts("127.0.1.9", "", kLight + 50));
    EXPECT_TRUE(board.waitFor([&] { return placeless.load() == 2; }));
    EXPECT_EQ(pool.queued(), 2);
    board.note([&] { board.open = true; });
    ASSERT_TRUE(board.waitFor([&] { return board.order.size() == 4; }));
    // Which of two threads starts first is theirs to say: what the queue promises is which start.
    std::sort(board.order.begin(), board.order.begin() + 2);
    std::sort(board.order.begin() + 2, board.order.end());
    EXPECT_EQ(board.order, (std::vector<int>{1, 2, 5, 8}));
}

// A page that shows only as it runs that it checks a password is placed then as a login that came then would be:
// given a check place when one is free beside every login waiting for one (a login waiting for its browser's page
// to end keeps no free place from it), and none while a login of its address waits for a check or has one under
// way.
TEST(PageDispatcher, APageThatTurnsOutToCheckIsPlacedAsALoginComingThen) {
    Board board;
    PageDispatcher pool(nullptr, 4, 64);
    ASSERT_EQ(pool.checkShare(), 2);
    teach(pool, board, kLogin, false, true);
    // The browser's page runs; its login waits in the queue for it, placed for a check.
    std::atomic<bool> browsing{false};
    ASSERT_NE(pool.post(
                      [&](PageRun& run) {
                          browsing = true;
                          board.block(run);
                      },
                      facts("127.0.1.1", "b1", kLight))
                  .id,
              0u);
    ASSERT_TRUE(board.waitFor([&] { return browsing.load(); }));
    PageDispatcher::Facts waiting = ranked("127.0.1.1", 1, 1);
    waiting.browser = QStringLiteral("b1");
    ASSERT_NE(pool.post(checking(board, 1), waiting).id, 0u);
    EXPECT_EQ(pool.queued(), 1);
    const struct {
        const char* address;
        int expected; // 1: checked, 2: told to try again
    } cases[] = {{"127.0.1.1", 2}, {"127.0.2.1", 1}};
    size_t kind = kLight + 51;
    for (const auto& c : cases) {
        std::atomic<int> checked{0};
        ASSERT_NE(pool.post([&](PageRun& run) { checked = run.takeCheck() ? 1 : 2; }, facts(c.address, "", ++kind))
                      .id,
                  0u);
        ASSERT_TRUE(board.waitFor([&] { return checked.load() != 0 && pool.running() == 1; }));
        EXPECT_EQ(checked.load(), c.expected) << c.address;
    }
    board.note([&] { board.open = true; });
    ASSERT_TRUE(board.waitFor([&] { return board.order.size() == 1 && pool.running() == 0 && pool.queued() == 0; }));
}

// Vouched logins share the checks by account: one of an account waits or is checked at a time and is turned
// away for no other (the account's next are told to come back meanwhile), and of those waiting the account whose
// vouched login was checked least lately goes first. One account's vouched logins from any number of addresses
// keep no one out.
TEST(PageDispatcher, VouchedLoginsShareTheChecksByAccount) {
    Board board;
    PageDispatcher pool(nullptr, 2, 64);
    ASSERT_EQ(pool.checkShare(), 1);
    teach(pool, board, kLogin, false, true);
    auto login = [&](int n) { return checking(board, n); };
    auto vouched = [](const char* address, const char* account, qint64 checked, quint64 owner) {
        PageDispatcher::Facts f = ranked(address, 1, owner);
        f.vouchedBy = QString::fromLatin1(account);
        f.accountChecked = checked;
        return f;
    };
    // The guest's vouched login is checked: it holds the account's place.
    ASSERT_NE(pool.post(login(1), vouched("127.0.2.1", "guest", 5, 1)).id, 0u);
    ASSERT_TRUE(board.waitFor([&] { return board.order.size() == 1; }));
    std::vector<quint64> turnedAway;
    auto post = [&](int n, PageDispatcher::Facts f) {
        const PageDispatcher::Posted posted = pool.post(login(n), f);
        for (const auto& other : posted.others)
            turnedAway.push_back(other.owner);
        return posted.id != 0;
    };
    // Its next, from any address, run meanwhile without a place and are told to come back.
    std::atomic<int> refusedChecks{0};
    for (int i = 0; i < 6; ++i)
        EXPECT_NE(pool.post([&](PageRun& run) { refusedChecks += run.takeCheck() ? 100 : 1; },
                            vouched(QStringLiteral("127.0.2.%1").arg(10 + i).toLatin1().constData(), "guest", 7,
                                    10 + i))
                      .id,
                  0u);
    EXPECT_TRUE(board.waitFor([&] { return refusedChecks.load() == 6; }));
    // Another account's vouched login waits, and so does a stranger, each in its own place.
    EXPECT_TRUE(post(3, vouched("127.0.3.1", "admin", 2, 3)));
    EXPECT_TRUE(post(20, ranked("127.0.4.1", 1, 20)));
    EXPECT_TRUE(turnedAway.empty());
    // The admin's login, vouched, starts when the check under way ends; then the stranger's.
    board.note([&] { board.open = true; });
    ASSERT_TRUE(board.waitFor([&] { return board.order.size() >= 3; }));
    EXPECT_EQ(std::vector<int>(board.order.begin(), board.order.begin() + 3), (std::vector<int>{1, 3, 20}));

    // Two check places, both held: the account's vouched login waits beside as many strangers as may run, a
    // stranger placed worse than both is turned away, and the account's next login is told to come back.
    Board four;
    PageDispatcher pair(nullptr, 4, 64);
    ASSERT_EQ(pair.checkShare(), 2);
    teach(pair, four, kLogin, false, true);
    auto blocked = [&four](int n) { return checking(four, n); };
    ASSERT_NE(pair.post(blocked(1), ranked("127.0.5.1", 5, 1)).id, 0u);
    ASSERT_TRUE(four.waitFor([&] { return four.order.size() == 1; }));
    ASSERT_NE(pair.post(blocked(2), ranked("127.0.5.2", 5, 2)).id, 0u);
    ASSERT_TRUE(four.waitFor([&] { return four.order.size() == 2; }));
    EXPECT_NE(pair.post(blocked(3), vouched("127.0.6.1", "guest", 5, 3)).id, 0u);
    EXPECT_NE(pair.post(blocked(4), ranked("127.0.6.2", 5, 4)).id, 0u);
    EXPECT_NE(pair.post(blocked(5), ranked("127.0.6.3", 7, 5)).id, 0u);
    EXPECT_EQ(pair.post(blocked(6), ranked("127.0.7.1", 9, 6)).id, 0u);
    std::atomic<int> again{0};
    EXPECT_NE(pair.post([&](PageRun& run) { again = run.takeCheck() ? 2 : 1; }, vouched("127.0.6.4", "guest", 5, 7))
                  .id,
              0u);
    EXPECT_TRUE(four.waitFor([&] { return again.load() != 0; }));
    EXPECT_EQ(again.load(), 1);
    four.note([&] { four.open = true; });
    ASSERT_TRUE(four.waitFor([&] { return four.order.size() >= 5 && pair.running() == 0 && pair.queued() == 0; }));
    std::sort(four.order.begin(), four.order.end());
    EXPECT_EQ(four.order, (std::vector<int>{1, 2, 3, 4, 5}));
}

// Logins that came while their kind was not known yet (its first page runs) are placed, once it shows it checks
// passwords, as they would have been had it been known when they came: oldest first, each beside those placed
// before it, so no more wait than may run (the best placed) and the others are told to try again at once rather
// than wait behind a check for a place they would not get. The first page, placed in line by none, finds one
// waiting and gets no check.
TEST(PageDispatcher, LoginsQueuedBeforeTheirKindWasKnownAreTurnedAwayAsLaterOnes) {
    Board board;
    PageDispatcher pool(nullptr, 2, 64);
    ASSERT_EQ(pool.checkShare(), 1);
    constexpr size_t kNewLogin = 60;
    auto of = [](const char* address, qint64 rank, quint64 owner) {
        PageDispatcher::Facts f = ranked(address, rank, owner);
        f.kind = kNewLogin;
        return f;
    };
    std::atomic<bool> go{false};
    std::atomic<int> first{0};
    ASSERT_NE(pool.post(
                      [&](PageRun& run) {
                          board.waitFor([&] { return go.load(); });
                          first = run.takeCheck() ? 1 : 2;
                      },
                      of("127.0.7.1", 1, 100))
                  .id,
              0u);
    ASSERT_TRUE(board.waitFor([&] { return pool.running() == 1; }));
    const qint64 ranks[] = {3, 2, 4, 1, 5, 6, 7, 8};
    for (quint64 n = 0; n < std::size(ranks); ++n) {
        const std::string address = "127.0.8." + std::to_string(n + 1);
        ASSERT_NE(pool.post(checking(board, int(n)), of(address.c_str(), ranks[n], n)).id, 0u);
    }
    EXPECT_EQ(pool.queued(), 8);
    go = true;
    ASSERT_TRUE(board.waitFor([&] { return first.load() != 0; }));
    EXPECT_EQ(first.load(), 2);
    std::vector<quint64> refused;
    for (const auto& r : pool.refused()) {
        EXPECT_TRUE(r.forCheck);
        refused.push_back(r.owner);
    }
    std::sort(refused.begin(), refused.end());
    EXPECT_EQ(refused, (std::vector<quint64>{0, 1, 2, 4, 5, 6, 7}));
    ASSERT_TRUE(board.waitFor([&] { return board.order.size() == 1; }));
    EXPECT_EQ(board.order, std::vector<int>{3});
    EXPECT_EQ(pool.queued(), 0);
    board.note([&] { board.open = true; });
    ASSERT_TRUE(board.waitFor([&] { return pool.running() == 0; }));
}

// Of logins placed alike (no failures standing), the one whose address asked first keeps its turn, however often
// the others ask again (a login turned away keeps it too), and one from an address that loaded the login page
// goes ahead of addresses never seen, though it asks last.
TEST(PageDispatcher, ALoginKeepsItsTurnAheadOfAddressesThatAskedLaterOrWereNeverSeen) {
    Board board;
    PageDispatcher pool(nullptr, 2, 64);
    ASSERT_EQ(pool.checkShare(), 1);
    teach(pool, board, kLogin, false, true);
    auto login = [&](int n) { return checking(board, n); };
    ASSERT_NE(pool.post(login(1), ranked("127.0.1.1", 1, 1)).id, 0u);
    ASSERT_TRUE(board.waitFor([&] { return board.order.size() == 1; }));
    // Two guessers: the one that asked first keeps the place however often the other asks.
    const quint64 first = pool.post(login(2), ranked("127.0.2.1", 1, 2)).id;
    ASSERT_NE(first, 0u);
    EXPECT_EQ(pool.post(login(3), ranked("127.0.2.2", 1, 3)).id, 0u);
    EXPECT_EQ(pool.post(login(4), ranked("127.0.2.2", 1, 4)).id, 0u);
    // The first one's client goes; the other waits, and a newcomer asking after it does not take its place.
    pool.cancel(first);
    ASSERT_NE(pool.post(login(5), ranked("127.0.2.2", 1, 5)).id, 0u);
    EXPECT_EQ(pool.post(login(7), ranked("127.0.2.3", 1, 7)).id, 0u);
    // The first comes back: it asked before the one waiting, and takes its place.
    PageDispatcher::Posted posted = pool.post(login(8), ranked("127.0.2.1", 1, 8));
    ASSERT_NE(posted.id, 0u);
    ASSERT_EQ(posted.others.size(), 1u);
    EXPECT_EQ(posted.others[0].owner, 5u);
    // The household's browser loaded the login page, then logs in: it goes ahead of both.
    PageDispatcher::Facts household = ranked("127.0.3.1", 1, 6);
    household.loadedPage = true;
    posted = pool.post(login(6), household);
    ASSERT_NE(posted.id, 0u);
    ASSERT_EQ(posted.others.size(), 1u);
    EXPECT_EQ(posted.others[0].owner, 8u);
    board.note([&] { board.open = true; });
    ASSERT_TRUE(board.waitFor([&] { return board.order.size() == 2 && pool.running() == 0; }));
    EXPECT_EQ(board.order, (std::vector<int>{1, 6}));
}

// A job's answer reaches the loop only once the job has ended and given up its places: the client's next login,
// sent on that answer, finds the check place free, however long the job's thread takes to get back to the pool.
TEST(PageDispatcher, AnAnswerComesOnceItsJobHasGivenUpItsPlaces) {
    Board board;
    PageDispatcher pool(nullptr, 2, 64);
    ASSERT_EQ(pool.checkShare(), 1);
    teach(pool, board, kLogin, false, true);
    auto login = [](const char* address, quint64 owner) {
        PageDispatcher::Facts f = facts(address, "", kLogin);
        f.checkRank = 5;
        f.owner = owner;
        return f;
    };
    std::atomic<bool> answered{false};
    ASSERT_NE(pool.post(
                      [&](PageRun& run) {
                          EXPECT_TRUE(run.takeCheck());
                          std::this_thread::sleep_for(std::chrono::milliseconds(300));
                      },
                      login("127.0.1.1", 1), [&] { answered = true; })
                  .id,
              0u);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!answered && std::chrono::steady_clock::now() < deadline) {
        pool.runReplies();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(answered);
    std::atomic<bool> checked{false};
    EXPECT_NE(pool.post([&](PageRun& run) { checked = run.takeCheck(); }, login("127.0.1.2", 2)).id, 0u);
    EXPECT_TRUE(board.waitFor([&] { return checked.load(); }));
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
                                    },
                                    facts("127.0.0.2"))
                                .id;
    ASSERT_TRUE(board.waitFor([&] { return board.order.size() == 1; }));
    std::atomic<int> ran{0};
    auto counted = [&](PageRun&) { ++ran; };
    const quint64 queued = pool.post(counted, facts("127.0.0.3")).id;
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
            },
            facts(i ? "127.0.0.2" : "127.0.0.5"));
    ASSERT_TRUE(board.waitFor([&] { return started.load() == 2; }));
    pool.post([&](PageRun&) { ++ran; }, facts("127.0.0.3"));
    pool.post([&] { ++own; });
    const auto before = std::chrono::steady_clock::now();
    pool.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(10));
    EXPECT_EQ(ran.load(), 0);
    EXPECT_EQ(own.load(), 1);
    EXPECT_EQ(pool.post([](PageRun&) {}, facts("127.0.0.4")).id, 0u);
}

// A job that does not look at its stop (a password hash under way) holds stop back no longer than its own wait:
// stop says so, and leaves that thread to the process's end.
TEST(PageDispatcher, StopEndsWithinItsOwnWait) {
    // Kept for the thread left running, which still uses it once its job ends.
    static PageDispatcher* const pool = new PageDispatcher(nullptr, 2, 64);
    static std::atomic<bool> release{false};
    std::atomic<bool> started{false};
    pool->post(
        [&started](PageRun&) {
            started = true;
            while (!release.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        },
        facts("127.0.0.2"));
    Board board;
    ASSERT_TRUE(board.waitFor([&] { return started.load(); }));
    const auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(pool->stop());
    const auto took = std::chrono::steady_clock::now() - before;
    EXPECT_GE(took, std::chrono::milliseconds(PageDispatcher::kStopWaitMs - 100));
    EXPECT_LT(took, std::chrono::milliseconds(PageDispatcher::kStopWaitMs + 5000));
    release = true;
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

// Many addresses each holding one page, the queue full: a newcomer gets in and is not the one turned away when
// those just served ask again at once, and it starts before them. Room is made from the address served most
// lately, and an address that has just had its answer is remembered as served.
TEST(PageDispatcher, ANewcomerAmongManyAddressesGetsIn) {
    Board board;
    PageDispatcher pool(nullptr, 1, 4);
    auto from = [](const std::string& address, quint64 owner) {
        PageDispatcher::Facts f = facts(address.c_str());
        f.owner = owner;
        return f;
    };
    auto noted = [&](int n) {
        return [&board, n](PageRun&) { board.note([&] { board.order.push_back(n); }); };
    };
    // Each has been served once, and is idle now.
    for (int a = 1; a <= 6; ++a) {
        ASSERT_NE(pool.post(noted(a), from("127.0.1." + std::to_string(a), a)).id, 0u);
        ASSERT_TRUE(board.waitFor([&] { return board.order.size() == size_t(a) && pool.running() == 0; }));
    }
    board.note([&] { board.order.clear(); });
    ASSERT_NE(pool.post([&](PageRun& run) { board.block(run); }, facts("127.0.0.9")).id, 0u);
    ASSERT_TRUE(board.waitFor([&] { return pool.running() == 1; }));
    for (int a = 1; a <= 4; ++a)
        ASSERT_NE(pool.post(noted(a), from("127.0.1." + std::to_string(a), a)).id, 0u);
    std::vector<quint64> turnedAway;
    auto post = [&](int n, const std::string& address) {
        const PageDispatcher::Posted posted = pool.post(noted(n), from(address, n));
        for (const auto& other : posted.others)
            turnedAway.push_back(other.owner);
        return posted.id;
    };
    EXPECT_NE(post(100, "127.0.2.1"), 0u);
    // Those served before ask again: room is made among them, never from the newcomer.
    EXPECT_NE(post(5, "127.0.1.5"), 0u);
    EXPECT_NE(post(6, "127.0.1.6"), 0u);
    EXPECT_EQ(std::count(turnedAway.begin(), turnedAway.end(), 100u), 0) << turnedAway.size();
    EXPECT_EQ(turnedAway.size(), 3u);
    board.note([&] { board.open = true; });
    ASSERT_TRUE(board.waitFor([&] { return board.order.size() == 4; }));
    EXPECT_EQ(board.order.front(), 100);
}

// What a page may hold is learned from its kind, the words its parameters name: a view of a page whose other
// view runs saved statements is light once it has run light, and runs beside a full heavy share; in a family
// whose pages all run light, a new kind is light too. The first page of a kind not known yet runs its saved
// statement whatever the heavy places, once; the pages of its kind waiting for it start as soon as it shows
// what it does. Kinds used lately are kept through a flood of new names.
TEST(PageDispatcher, WhatAPageMayHoldIsLearnedByItsKind) {
    Board board;
    PageDispatcher pool(nullptr, 4, 64);
    ASSERT_EQ(pool.heavyShare(), 2);
    constexpr size_t kIndex = 100, kFilters = 101, kRatings = 102, kSearch = 200, kTerm = 201;
    auto of = [](const char* address, size_t family, size_t kind) {
        PageDispatcher::Facts f = facts(address, "", kind);
        f.family = family;
        return f;
    };
    auto teachOf = [&](size_t family, size_t kind, bool saved) {
        std::atomic<bool> done{false};
        ASSERT_NE(pool.post(
                          [&](PageRun& run) {
                              if (saved) {
                                  EXPECT_TRUE(run.ranSaved());
                              }
                              done = true;
                          },
                          of("127.0.0.250", family, kind))
                      .id,
                  0u);
        ASSERT_TRUE(board.waitFor([&] { return done.load() && pool.running() == 0; }));
    };
    teachOf(kIndex, kFilters, true);
    teachOf(kIndex, kRatings, false);
    teachOf(kSearch, kSearch + 1000, false);
    auto heavy = [&](PageRun& run) {
        board.note([&] { board.heavyMost = std::max(board.heavyMost, ++board.heavyNow); });
        EXPECT_TRUE(run.ranSaved());
        board.block(run);
    };
    // The first of a new kind shows it is heavy and goes on: the next of its kind starts beside it.
    pool.post(heavy, of("127.0.0.7", 0, 300));
    pool.post(heavy, of("127.0.0.8", 0, 300));
    EXPECT_TRUE(board.waitFor([&] { return board.heavyNow == 2; }));
    board.note([&] { board.open = true; });
    ASSERT_TRUE(board.waitFor([&] { return pool.running() == 0; }));
    board.note([&] {
        board.open = false;
        board.heavyNow = 0;
    });
    // A flood of new names, each run once to its end.
    for (int batch = 0; batch < 100; ++batch) {
        std::atomic<int> done{0};
        for (int i = 0; i < 42; ++i)
            ASSERT_NE(pool.post([&](PageRun&) { ++done; },
                                of(("127.0.3." + std::to_string(i)).c_str(), 0, 10000 + batch * 42 + i))
                          .id,
                      0u);
        ASSERT_TRUE(board.waitFor([&] { return done.load() == 42 && pool.running() == 0; }));
    }
    // The heavy share full of filter pages, which run at once as the heavy kind they are.
    pool.post(heavy, of("127.0.0.2", kIndex, kFilters));
    pool.post(heavy, of("127.0.0.3", kIndex, kFilters));
    ASSERT_TRUE(board.waitFor([&] { return board.heavyNow == 2; }));
    std::atomic<int> light{0};
    pool.post([&](PageRun&) { ++light; }, of("127.0.0.4", kIndex, kRatings));
    pool.post([&](PageRun&) { ++light; }, of("127.0.0.5", kSearch, kTerm));
    EXPECT_TRUE(board.waitFor([&] { return light.load() == 2; }));
    // New kinds of a family with a heavy kind: one starts without a heavy place, and its saved statement waits
    // on its thread for one; the other waits in the queue. Each runs its saved statement once.
    std::atomic<int> ranSaved{0};
    auto first = [&](PageRun& run) { ranSaved += run.ranSaved() ? 1 : 100; };
    ASSERT_NE(pool.post(first, of("127.0.0.6", kIndex, 103)).id, 0u);
    ASSERT_NE(pool.post(first, of("127.0.0.9", kIndex, 104)).id, 0u);
    ASSERT_TRUE(board.waitFor([&] { return pool.running() == 3 && pool.queued() == 1; }));
    EXPECT_EQ(ranSaved.load(), 0);
    board.note([&] { board.open = true; });
    ASSERT_TRUE(board.waitFor([&] { return ranSaved.load() == 2 && pool.running() == 0; }));
}

// The table of kinds full of new names from one address, each run once: a new family is learned over one of
// them, so its pages run side by side once its first has run; more new names do not make it forgotten while it
// is used. Filled by one address with kinds in use (each run twice, or running saved statements), it still
// learns what other addresses show: a new kind of a heavy family and a new family, each from its first page,
// never one page at a time after that.
TEST(PageDispatcher, KindsThatCannotBeLearnedRunAsTheirFamily) {
    Board board;
    PageDispatcher pool(nullptr, 4, 64);
    auto of = [](const std::string& address, size_t family, size_t kind) {
        PageDispatcher::Facts f = facts(address.c_str(), "", kind);
        f.family = family;
        return f;
    };
    // Kinds `from`.., `count` of them, each a family of its own, run `pages` times each from one address, to
    // their end; `saved`: each runs a saved statement.
    auto flood = [&](size_t from, size_t count, int pages, bool saved) {
        std::atomic<int> done{0};
        int posted = 0;
        for (size_t kind = from; kind < from + count; ++kind)
            for (int n = 0; n < pages; ++n) {
                ASSERT_NE(pool.post(
                                  [&, saved](PageRun& run) {
                                      if (saved)
                                          run.ranSaved();
                                      ++done;
                                  },
                                  of("127.0.0.2", kind, kind))
                              .id,
                          0u);
                if (++posted % 60 == 0) {
                    ASSERT_TRUE(board.waitFor([&] { return done.load() == posted; }));
                }
            }
        ASSERT_TRUE(board.waitFor([&] { return done.load() == posted && pool.running() == 0; }));
    };
    // Three pages of one kind from three addresses at once, held until `expected` run: the most that ran at once.
    auto together = [&](size_t family, size_t kind, int expected) {
        board.note([&] {
            board.open = false;
            board.heavyNow = board.heavyMost = 0;
        });
        std::atomic<int> done{0};
        for (int n = 0; n < 3; ++n)
            pool.post(
                [&](PageRun& run) {
                    board.note([&] { board.heavyMost = std::max(board.heavyMost, ++board.heavyNow); });
                    board.block(run);
                    board.note([&] { --board.heavyNow; });
                    ++done;
                },
                of("127.0.1." + std::to_string(n), family, kind));
        board.waitFor([&] { return board.heavyNow == expected; });
        board.note([&] { board.open = true; });
        EXPECT_TRUE(board.waitFor([&] { return done.load() == 3 && pool.running() == 0; }));
        return board.heavyMost;
    };
    flood(10000, PageDispatcher::kMaxKinds + 100, 1, false);
    // A new family: its first page finds out what it does.
    constexpr size_t kSearch = 500, kOther = 600;
    std::atomic<int> first{0};
    pool.post([&](PageRun&) { ++first; }, of("127.0.0.3", kSearch, kSearch + 1));
    ASSERT_TRUE(board.waitFor([&] { return first.load() == 1 && pool.running() == 0; }));
    EXPECT_EQ(together(kSearch, kSearch + 2, 3), 3) << "a family learned over the flood's names";
    flood(20000, PageDispatcher::kMaxKinds + 100, 1, false);
    EXPECT_EQ(together(kSearch, kSearch + 3, 3), 3) << "a family in use, after more new names";
    // Every kind in use: new names each run twice, or run a saved statement.
    first = 0;
    pool.post(
        [&](PageRun& run) {
            run.ranSaved();
            ++first;
        },
        of("127.0.0.3", kOther, kOther + 1));
    ASSERT_TRUE(board.waitFor([&] { return first.load() == 1 && pool.running() == 0; }));
    flood(30000, PageDispatcher::kMaxKinds / 2, 2, false);
    flood(40000, PageDispatcher::kMaxKinds / 2, 1, true);
    auto firstOf = [&](size_t family, size_t kind, bool saved) {
        first = 0;
        pool.post(
            [&, saved](PageRun& run) {
                if (saved)
                    run.ranSaved();
                ++first;
            },
            of("127.0.0.4", family, kind));
        ASSERT_TRUE(board.waitFor([&] { return first.load() == 1 && pool.running() == 0; }));
    };
    firstOf(kOther, kOther + 2, true);
    EXPECT_EQ(together(kOther, kOther + 2, pool.heavyShare()), pool.heavyShare()) << "a kind of a heavy family";
    constexpr size_t kNew = 700;
    firstOf(kNew, kNew + 1, false);
    EXPECT_EQ(together(kNew, kNew + 2, 3), 3) << "a new family";
}

// One address holds 60 kinds (a page of each waits behind its running one) while 100 others name 59 kinds each,
// more than the table keeps: the addresses whose kinds no page holds forget theirs, so the table stays within
// its bound and what the held pages hold.
TEST(PageDispatcher, WhatIsRememberedStaysBoundedWhenTheMostNamingAddressHoldsAllItsKinds) {
    Board board;
    PageDispatcher pool(nullptr, 2, 128);
    constexpr int kHeld = 60, kOthers = 100, kEach = 59;
    std::atomic<int> started{0};
    ASSERT_NE(pool.post(
                      [&](PageRun& run) {
                          ++started;
                          board.block(run);
                      },
                      facts("127.0.0.2", "", 1000))
                  .id,
              0u);
    ASSERT_TRUE(board.waitFor([&] { return started.load() == 1; }));
    for (int k = 1; k < kHeld; ++k)
        ASSERT_NE(pool.post([](PageRun&) {}, facts("127.0.0.2", "", size_t(1000 + k))).id, 0u);
    for (int a = 0; a < kOthers; ++a) {
        const std::string address = "127.0.1." + std::to_string(a);
        std::atomic<int> done{0};
        for (int k = 0; k < kEach; ++k)
            ASSERT_NE(pool.post([&](PageRun&) { ++done; }, facts(address.c_str(), "", size_t(100000 + a * 100 + k))).id,
                      0u);
        ASSERT_TRUE(board.waitFor([&] { return done.load() == kEach; }));
    }
    EXPECT_EQ(pool.queued(), kHeld - 1);
    EXPECT_LE(pool.kinds(), PageDispatcher::kMaxKinds + kHeld) << "the table grew past its bound";
    board.note([&] { board.open = true; });
    ASSERT_TRUE(board.waitFor([&] { return pool.running() == 0 && pool.queued() == 0; }));
}

// Work that never runs (its client went, or it waited past its time) leaves nothing on its address's share of
// the threads' time: one thread held, an address queues 20 pages of a kind whose last took 300 ms, and they
// leave the queue; its next quick page then goes among the first beside another address's five quick ones,
// not after them.
TEST(PageDispatcher, WorkThatNeverRunsLeavesNoCostOnItsAddress) {
    constexpr size_t kLong = 11, kQuick = 12, kHold = 13;
    for (const bool expired : {false, true}) {
        SCOPED_TRACE(expired ? "expired" : "cancelled");
        Board board;
        PageDispatcher pool(nullptr, 1, 64);
        teachTime(pool, board, kLong, 300);
        teach(pool, board, kQuick, false, false);
        teach(pool, board, kHold, false, false);
        std::atomic<bool> holding{false};
        pool.post(
            [&](PageRun& run) {
                holding = true;
                board.block(run);
            },
            facts("127.0.0.9", "", kHold));
        ASSERT_TRUE(board.waitFor([&] { return holding.load(); }));
        std::vector<quint64> ids;
        for (int i = 0; i < 20; ++i) {
            PageDispatcher::Facts f = facts("127.0.0.2", "", kLong);
            f.waitMs = expired ? 0 : -1;
            ids.push_back(pool.post([](PageRun&) { ADD_FAILURE() << "work that left the queue ran"; }, f).id);
        }
        if (expired) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            EXPECT_EQ(pool.expire().size(), 20u);
        } else {
            for (const quint64 id : ids)
                pool.cancel(id);
        }
        ASSERT_EQ(pool.queued(), 0);
        auto quick = [&](int who) {
            return [&board, who](PageRun&) { board.note([&] { board.order.push_back(who); }); };
        };
        for (int i = 1; i <= 5; ++i)
            pool.post(quick(i), facts("127.0.0.3", "", kQuick));
        pool.post(quick(100), facts("127.0.0.2", "", kQuick));
        board.note([&] { board.open = true; });
        ASSERT_TRUE(board.waitFor([&] { return board.order.size() == 6; }));
        const auto at = std::find(board.order.begin(), board.order.end(), 100) - board.order.begin();
        EXPECT_LT(at, 2) << "its page went after the other address's five";
    }
}

// One thread, two addresses that keep a quick page waiting each (each asks again as its page starts), and a
// third that asks once for a page of a kind whose last page took 300 ms: its place on the share's clock is
// fixed as it comes, so the quick pages that come after it cannot keep going ahead, and it starts within a
// hundred or so of them. What "so" is follows what the long page really took (a loaded machine sleeps longer):
// each address's quick pages go ahead of it for at most its cost on the share's clock.
TEST(PageDispatcher, ALongPageIsNotPassedForEverByQuickerOnes) {
    Board board;
    PageDispatcher pool(nullptr, 1, 64);
    constexpr size_t kLong = 11, kQuick = 12;
    const auto taught = std::chrono::steady_clock::now();
    teachTime(pool, board, kLong, 300);
    const qint64 units = (std::chrono::steady_clock::now() - taught) /
                         std::chrono::milliseconds(PageDispatcher::kCostUnitMs) + 1;
    const int bound = int(std::max<qint64>(300, 10 * units));
    teach(pool, board, kQuick, false, false);
    // The quick pages go on until the long one has run, or this many more after it came: in a fast build
    // thousands run before this thread looks, so their end is counted from the long page's post, not the start.
    std::atomic<int> quick{0}, longAt{-1}, last{std::numeric_limits<int>::max()};
    // A quick page holds the one thread while the long one comes, so the count it came at is exact however long
    // this thread waits to post it.
    std::atomic<bool> hold{false}, held{false}, go{false};
    std::function<void(const std::string&)> ask = [&](const std::string& address) {
        pool.post(
            [&, address](PageRun&) {
                if (hold.exchange(false)) {
                    held = true;
                    while (!go.load())
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                if (longAt.load() < 0 && ++quick < last.load())
                    ask(address);
            },
            facts(address.c_str(), "", kQuick));
    };
    ask("127.0.0.2");
    ask("127.0.0.3");
    ASSERT_TRUE(board.waitFor([&] { return quick.load() >= 10; }));
    hold = true;
    ASSERT_TRUE(board.waitFor([&] { return held.load(); }));
    const int before = quick.load();
    last = before + 2 * bound + 1000;
    pool.post([&](PageRun&) { longAt = quick.load(); }, facts("127.0.0.4", "", kLong));
    go = true;
    ASSERT_TRUE(board.waitFor([&] { return longAt.load() >= 0; }));
    EXPECT_LT(longAt.load() - before, bound) << "quick pages that came later went ahead of it (" << units
                                              << " units of cost)";
    ASSERT_TRUE(board.waitFor([&] { return pool.running() == 0 && pool.queued() == 0; }));
}

// Short of memory at each allocation in turn, on the thread that posts a page (the loop) or on the page's thread
// once its job is done: posting either takes the page whole or throws with nothing queued, a page taken is
// answered, and the pool goes on serving; the kinds and addresses are new each time, so their books are new.
TEST(PageDispatcher, AShortageFailsOnlyThePageItStrikes) {
    Board board;
    PageDispatcher pool(nullptr, 2, 64);
    int threw = 0, answered = 0;
    for (long nth = 0; nth < 24; ++nth) {
        for (const bool onLoop : {true, false}) {
            SCOPED_TRACE(testing::Message() << "allocation " << nth << (onLoop ? " of the post" : " after the job"));
            const std::string address = "127.0.6." + std::to_string(nth) + (onLoop ? "1" : "2");
            PageDispatcher::Facts f = facts(address.c_str(), address.c_str(), size_t(70000 + 2 * nth + onLoop));
            f.family = size_t(90000 + 2 * nth + onLoop);
            std::atomic<bool> done{false};
            PageDispatcher::Posted posted;
            if (onLoop)
                test::shortOfMemoryAt(nth);
            try {
                posted = pool.post(
                    [onLoop, nth](PageRun&) {
                        // What the pool does for the job once it ends.
                        test::shortOfMemoryAt(onLoop ? -1 : nth);
                    },
                    f, [&] { done = true; });
            } catch (const std::bad_alloc&) {
                test::shortOfMemoryAt(-1);
                ++threw;
                EXPECT_EQ(pool.queued(), 0);
                continue;
            }
            test::shortOfMemoryAt(-1);
            ASSERT_NE(posted.id, 0u);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!done && std::chrono::steady_clock::now() < deadline) {
                pool.runReplies();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            ASSERT_TRUE(done.load()) << "a page taken is answered";
            ++answered;
        }
    }
    EXPECT_GT(threw, 0) << "the seam reached the post's books";
    EXPECT_GT(answered, 24);
    // The server's own work still runs on both threads.
    std::atomic<int> own{0};
    for (int i = 0; i < 2; ++i)
        pool.post([&] {
            test::shortOfMemoryAt(-1);
            ++own;
        });
    // Both have ended, not only run: a job counts as running until its thread is back in the pool.
    EXPECT_TRUE(board.waitFor([&] { return own.load() == 2 && pool.running() == 0; }));
}
