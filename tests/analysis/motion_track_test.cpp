#include "analysis/motion_track.h"

#include <vector>

#include <gtest/gtest.h>

namespace velkaro::analysis {
namespace {

using V = std::vector<double>;

struct Case {
    const char* name;
    V times, xs, ys, ss, ks;
    double t;
    std::optional<TrackSample> want;
};

TEST(MotionTrack, SamplesBetweenAndBeyondKeys) {
    const std::vector<Case> cases = {
        {"no keys", {}, {}, {}, {}, {}, 0.5, std::nullopt},
        {"times without positions", {0, 1}, {}, {0.5, 0.5}, {}, {}, 0.5, std::nullopt},
        {"linear between two keys, factors default to 1", {0, 1}, {0.2, 0.4}, {0.5, 0.5}, {}, {}, 0.25,
         TrackSample{0.25, 0.5, 1, 1}},
        {"before the first key holds it", {1, 2}, {0.2, 0.4}, {0.1, 0.3}, {2, 3}, {1.5, 1}, 0.0,
         TrackSample{0.2, 0.1, 2, 1.5}},
        {"after the last key holds it", {1, 2}, {0.2, 0.4}, {0.1, 0.3}, {2, 3}, {1.5, 1}, 9.0,
         TrackSample{0.4, 0.3, 3, 1}},
        {"exact hit on an inner key", {0, 1, 2}, {0.1, 0.7, 0.3}, {0, 0, 0}, {}, {}, 1.0, TrackSample{0.7, 0, 1, 1}},
        {"short size list moves toward 1", {0, 1, 2}, {0, 0, 0}, {0, 0, 0}, {3}, {}, 0.5, TrackSample{0, 0, 2, 1}},
        {"usable length is the shortest list", {0, 1, 2}, {0.1, 0.3}, {0.2, 0.4, 0.9}, {}, {}, 5.0,
         TrackSample{0.3, 0.4, 1, 1}},
        {"keys with the same time do not divide by zero", {0, 1, 1, 2}, {0, 1, 5, 6}, {0, 0, 0, 0}, {}, {}, 1.5,
         TrackSample{5.5, 0, 1, 1}},
    };
    for (const auto& c : cases) {
        auto got = sample_motion_track(c.times, c.xs, c.ys, c.ss, c.ks, c.t);
        ASSERT_EQ(got.has_value(), c.want.has_value()) << c.name;
        if (!got) continue;
        EXPECT_NEAR(got->x, c.want->x, 1e-12) << c.name;
        EXPECT_NEAR(got->y, c.want->y, 1e-12) << c.name;
        EXPECT_NEAR(got->s, c.want->s, 1e-12) << c.name;
        EXPECT_NEAR(got->k, c.want->k, 1e-12) << c.name;
    }
}

}  // namespace
}  // namespace velkaro::analysis
