#include "util/orderings.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace velkaro {
namespace {

TEST(StartOrdering, Cases) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        std::vector<TimePair> in, out;
    };
    const Case cases[] = {
        {{{2, 9}, {1, 5}, {2, 3}}, {{1, 5}, {2, 9}, {2, 3}}},
        {{}, {}},
        {{{4, 1}}, {{4, 1}}},
        {{{3, 0}, {-1, 1}, {3, -5}, {0, 2}}, {{-1, 1}, {0, 2}, {3, 0}, {3, -5}}},
    };
    for (const auto& c : cases) {
        auto v = c.in;
        sort_by_start(v);
        EXPECT_EQ(v, c.out);
    }
    // Not-a-number firsts: every pair kept, the numbers in order, the NaN pairs after them.
    std::vector<TimePair> v = {{nan, 1}, {2, 2}, {nan, 3}, {1, 4}, {0, 5}};
    for (int i = 0; i < 40; ++i) v.push_back({double((i * 7) % 13), double(10 + i)});
    v.push_back({nan, 99});
    const auto n = v.size();
    sort_by_start(v);
    ASSERT_EQ(v.size(), n);
    std::size_t nans = 0;
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (std::isnan(v[i].first)) {
            ++nans;
            continue;
        }
        EXPECT_EQ(nans, 0u) << "a number after a NaN";
        if (i > 0 && !std::isnan(v[i - 1].first)) {
            EXPECT_LE(v[i - 1].first, v[i].first);
        }
    }
    EXPECT_EQ(nans, 3u);
    EXPECT_EQ(v[n - 3].second, 1);
    EXPECT_EQ(v[n - 1].second, 99);
}

}  // namespace
}  // namespace velkaro
