#include <gtest/gtest.h>

#include <atomic>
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

}  // namespace
}  // namespace velkaro::compositing
