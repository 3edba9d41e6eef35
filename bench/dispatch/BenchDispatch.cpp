// Benchmark: PageDispatcher::post() of pages of new kinds as the table of kinds fills past its bound, while one
// address holds 60 kinds (a page of each waiting behind its running one) and each other address names 59 (goal:
// the last thousand posts take about what the first thousand do, and the table stays within kMaxKinds and what
// the held pages hold).
// Usage: tn_bench_dispatch [other addresses (3000)]
// Prints the median and 99th percentile of a post at the start and at the end, and the kinds remembered. Build
// without sanitizers.
#include "server/PageDispatcher.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using tn::server::PageDispatcher;
using Clock = std::chrono::steady_clock;

namespace {

PageDispatcher::Facts facts(const std::string& address, size_t kind) {
    PageDispatcher::Facts f;
    f.address = QString::fromStdString(address);
    f.kind = kind;
    return f;
}

void print(const char* what, std::vector<double> us) {
    std::sort(us.begin(), us.end());
    std::printf("%-6s posts: median %.1f us, p99 %.1f us\n", what, us[us.size() / 2], us[us.size() * 99 / 100]);
}

} // namespace

int main(int argc, char** argv) {
    const int others = argc > 1 ? std::atoi(argv[1]) : 3000;
    constexpr int kHeld = 60, kEach = 59;
    PageDispatcher pool(nullptr, 2, 128);
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
    pool.post(
        [&](PageDispatcher::Run&) {
            std::unique_lock lock(mutex);
            opened.wait(lock, [&] { return open; });
        },
        facts("10.0.0.1", 1));
    for (int k = 1; k < kHeld; ++k)
        pool.post([](PageDispatcher::Run&) {}, facts("10.0.0.1", size_t(1 + k)));
    std::vector<double> us;
    std::atomic<int> done{0};
    int posted = 0;
    for (int a = 0; a < others; ++a) {
        const std::string address = "10.1." + std::to_string(a / 250) + "." + std::to_string(a % 250);
        for (int k = 0; k < kEach; ++k) {
            const auto started = Clock::now();
            pool.post([&](PageDispatcher::Run&) { ++done; }, facts(address, size_t(1000 + a * 100 + k)));
            us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - started).count());
            ++posted;
        }
        while (done.load() < posted)
            std::this_thread::yield();
    }
    print("first", std::vector<double>(us.begin(), us.begin() + std::min<size_t>(1000, us.size())));
    print("last", std::vector<double>(us.end() - std::min<size_t>(1000, us.size()), us.end()));
    std::printf("kinds remembered: %zu (bound %zu and what %d held pages hold)\n", pool.kinds(),
                PageDispatcher::kMaxKinds, kHeld);
    {
        std::lock_guard lock(mutex);
        open = true;
    }
    opened.notify_all();
    pool.stop();
    return 0;
}
