#include "analysis/behavior_metrics.h"

#include <cmath>
#include <filesystem>
#include <numbers>

#include <gtest/gtest.h>

#include "analysis/metrics_oracle.h"
#include "support/files.h"

namespace fs = std::filesystem;

namespace velkaro::analysis {
namespace {

struct Ev {
    std::uint64_t t;
    int x, y;
    const char* type;
};

std::string log_text(const std::vector<Ev>& events) {
    Json a = Json::array();
    for (const auto& e : events) a.push_back(Json{{"t", e.t}, {"x", e.x}, {"y", e.y}, {"type", e.type}, {"extra", 1}});
    return a.dump();
}

Result<BehaviorMetrics> metrics(const std::vector<Ev>& events) {
    auto samples = read_pointer_samples(log_text(events));
    if (!samples) return std::unexpected(samples.error());
    return metrics_of_samples(*samples);
}

std::vector<Ev> line(int n, int dx, std::uint64_t dt, const char* type = "move") {
    std::vector<Ev> v;
    for (int i = 0; i < n; ++i) v.push_back({static_cast<std::uint64_t>(i) * dt, i * dx, 0, type});
    return v;
}

TEST(BehaviorMetrics, Refusals) {
    auto nine = line(9, 5, 10);
    for (int i = 0; i < 5; ++i) nine.push_back({100, 0, 0, "keydown"});
    EXPECT_EQ(metrics(nine).error().message, "Not enough coordinate samples for analysis (minimum 10 required)");
    EXPECT_EQ(metrics(line(10, 5, 0)).error().message, "Session duration is zero");
    auto backwards = line(10, 5, 10);
    backwards.back().t = 0;
    EXPECT_EQ(metrics(backwards).error().message, "Session duration is zero");
    EXPECT_EQ(metrics(line(10, 5, 10, "Move")).error().message,
              "Not enough coordinate samples for analysis (minimum 10 required)");
    EXPECT_FALSE(read_pointer_samples(R"([{"t":12.5,"x":1,"y":1,"type":"move"}])"));
    EXPECT_FALSE(read_pointer_samples(R"([{"t":-1,"x":1,"y":1,"type":"move"}])"));
    EXPECT_FALSE(read_pointer_samples(R"([{"t":1,"x":2147483648,"y":1,"type":"move"}])"));
    EXPECT_FALSE(read_pointer_samples(R"([{"t":1,"x":1,"type":"move"}])"));
    EXPECT_FALSE(read_pointer_samples(R"([{"t":1,"x":1,"y":1,"type":"move"}] x)"));
    EXPECT_TRUE(read_pointer_samples(R"([[1,2,3,"click"]] )"));
}

TEST(BehaviorMetrics, StillAndStraightMotion) {
    auto still = line(10, 0, 100);
    auto m = metrics(still);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->avg_speed, 0);
    EXPECT_EQ(m->smoothness_score, 10);
    EXPECT_EQ(m->stability_score, 10);
    EXPECT_EQ(m->efficiency, 0);
    EXPECT_EQ(behavior_metrics_to_json(*m).dump(),
              R"({"duration_s":0.9,"points":10,"avg_speed":0.0,"smoothness_score":10.0,"stability_score":10.0,"efficiency":0.0})");

    auto straight = line(12, 5, 10);
    straight[3].t += 7;  // an uneven speed profile does not change direction or straightness
    m = metrics(straight);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->stability_score, 10);
    EXPECT_DOUBLE_EQ(m->efficiency, 100);
    EXPECT_DOUBLE_EQ(m->avg_speed, 55.0 / 0.11);
}

TEST(BehaviorMetrics, LeftwardMotionAndEqualTimesMatchAnIndependentComputation) {
    // Straight left lands in the last bin: one direction.
    EXPECT_EQ(metrics(line(10, -5, 10))->stability_score, 10);

    // A zig-zag with two equal times: the zero interval becomes 1e-9 s and the jerk is huge.
    std::vector<Ev> z;
    for (int i = 0; i < 14; ++i) z.push_back({static_cast<std::uint64_t>(i * 16), (i * 7) % 23, (i * 11) % 17, "move"});
    z[6].t = z[5].t;
    auto m = metrics(z);
    ASSERT_TRUE(m);
    EXPECT_LT(m->smoothness_score, 1.0);

    const auto want = test::metrics_oracle(Json::parse(log_text(z)));
    EXPECT_NEAR(m->avg_speed, want.avg_speed, 1e-9);
    EXPECT_NEAR(m->stability_score, want.stability, 1e-12);
    EXPECT_NEAR(m->efficiency, want.efficiency, 1e-9);
    EXPECT_NEAR(m->smoothness_score, want.smoothness, 1e-12);
}

// A log whose event gives one of its four fields twice cannot be read, whatever the copy
// says; other keys may repeat, as they are skipped.
TEST(BehaviorMetrics, DuplicateFieldMakesTheLogUnreadable) {
    const std::string ten = log_text(line(10, 5, 10));
    const auto with = [&](const std::string& event) { return "[" + event + "," + ten.substr(1); };
    const struct {
        std::string text;
        std::string error;  // empty: read
    } rows[] = {
        {with(R"({"t":0,"x":1,"y":2,"type":"move","x":3})"), "duplicate field `x` (event 0)"},
        {with(R"({"t":0,"t":0,"x":1,"y":2,"type":"move"})"), "duplicate field `t` (event 0)"},
        {with(R"({"t":0,"x":1,"y":2,"type":"move","type":"key"})"), "duplicate field `type` (event 0)"},
        {"[" + ten.substr(1, ten.size() - 2) + R"(,{"t":999,"x":1,"y":2,"y":2,"type":"move"}])", "duplicate field `y` (event 10)"},
        {with(R"({"t":0,"x":1,"y":2,"type":"move","win":"a","win":"b"})"), ""},
        {with(R"({"t":0,"x":1,"y":2,"type":"move","uiv":{"x":1,"x":2}})"), ""},
    };
    for (const auto& r : rows) {
        auto samples = read_pointer_samples(r.text);
        if (r.error.empty()) {
            EXPECT_TRUE(samples) << r.text << ": " << samples.error().message;
        } else {
            ASSERT_FALSE(samples) << r.text;
            EXPECT_EQ(samples.error().message, r.error);
        }
    }
}

TEST(BehaviorMetrics, FilesAndVideos) {
    const auto dir = test::fresh_dir("metrics");
    EXPECT_EQ(compute_behavior_metrics((dir / "none.json").string()).error().message.rfind("Failed to read log: ", 0), 0u);
    test::write(dir / "bad.json", "[{\"t\":1");
    EXPECT_EQ(compute_behavior_metrics((dir / "bad.json").string()).error().message.rfind("Failed to parse mouse events: ", 0),
              0u);
    EXPECT_EQ(behavior_metrics_for_video((dir / "rec.mp4").string()).error().message, "Mouse log not found for this video");
    test::write(dir / "rec_mouse.json", log_text(line(10, 5, 10)));
    auto m = behavior_metrics_for_video((dir / "rec.mp4").string());
    ASSERT_TRUE(m);
    EXPECT_EQ(m->points, 10u);
    fs::remove_all(dir);
}

}  // namespace
}  // namespace velkaro::analysis
