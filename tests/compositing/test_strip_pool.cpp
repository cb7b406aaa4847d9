#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "compositing/strip_pool.h"

namespace velkaro::compositing {
namespace {

TEST(StripPool, RunsEveryStripOnceWhateverTheThreadCount) {
    for (unsigned threads : {0u, 1u, 3u, 8u, 64u}) {
        for (std::size_t count : {1u, 2u, 7u, 40u}) {
            std::vector<std::atomic<int>> hits(count);
            run_strips(count, threads, [&](std::size_t k) { hits[k].fetch_add(1); });
            for (std::size_t k = 0; k < count; ++k) EXPECT_EQ(hits[k].load(), 1) << threads << " " << count << " " << k;
        }
    }
}

// Callers on several threads share the workers; each call returns only when its own
// strips are done, and no strip of one call runs for another.
TEST(StripPool, ConcurrentCallersEachSeeTheirOwnJobFinished) {
    constexpr int kCallers = 6, kRounds = 300;
    std::atomic<int> wrong{0};
    std::vector<std::thread> callers;
    for (int c = 0; c < kCallers; ++c)
        callers.emplace_back([&, c] {
            for (int round = 0; round < kRounds; ++round) {
                const std::size_t count = 1 + (c + round) % 9;
                std::vector<int> seen(count, 0);  // plain ints: the call must publish the writes
                run_strips(count, 4, [&](std::size_t k) { seen[k] += 1 + c; });
                for (std::size_t k = 0; k < count; ++k)
                    if (seen[k] != 1 + c) wrong.fetch_add(1);
            }
        });
    for (auto& t : callers) t.join();
    EXPECT_EQ(wrong.load(), 0);
}

int thread_count() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("Threads:")) return std::stoi(line.substr(8));
    return -1;
}

// Waits (at most `limit`) until `done` holds; whether it did.
template <typename Pred>
bool eventually(Pred done, std::chrono::seconds limit) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Two strips that each wait for the other to start: they finish only on two threads at
// once (false when the second thread never came).
bool two_strips_ran_together() {
    std::atomic<int> started{0};
    std::atomic<bool> together{true};
    run_strips(2, 2, [&](std::size_t) {
        started.fetch_add(1);
        if (!eventually([&] { return started.load() == 2; }, std::chrono::seconds(30))) together = false;
    });
    return together.load();
}

// Workers without work end, so that the threads an export started do not stay; a job
// after that gets workers again.
TEST(StripPool, IdleWorkersEndAndComeBackForTheNextJob) {
    const int before = thread_count();
    run_strips(40, 8, [](std::size_t) { std::this_thread::sleep_for(std::chrono::milliseconds(2)); });
    EXPECT_TRUE(two_strips_ran_together());
    EXPECT_TRUE(eventually([&] { return thread_count() <= before; }, std::chrono::seconds(60)))
        << thread_count() << " threads, " << before << " before the jobs";
    EXPECT_TRUE(two_strips_ran_together());
}

}  // namespace
}  // namespace velkaro::compositing
