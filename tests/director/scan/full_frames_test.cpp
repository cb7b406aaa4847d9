#include "director/scan/full_frames.h"

#include <gtest/gtest.h>

#include "scan_media.h"

namespace velkaro::director {
namespace {

using Marks = std::vector<FullFrameMark>;

Json events(std::initializer_list<Json> list) { return Json(list); }
Json ev(double t_ms, const char* type, Json extra = Json::object()) {
    Json e = Json::object();
    e["t"] = t_ms;
    e["type"] = type;
    for (auto& [k, v] : extra.items()) e[k] = v;
    return e;
}

void expect_marks(const Marks& got, const Marks& want, const char* name) {
    ASSERT_EQ(got.size(), want.size()) << name;
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_NEAR(got[i].t, want[i].t, 1e-9) << name << " #" << i;
        EXPECT_NEAR(got[i].dur, want[i].dur, 1e-9) << name << " #" << i;
        EXPECT_EQ(got[i].why, want[i].why) << name << " #" << i;
    }
}

TEST(FullFrames, Plans) {
    struct Case {
        const char* name;
        Json log;
        double d;
        Marks want;
    };
    const Case cases[] = {
        {"too short", nullptr, 7.9, {}},
        {"no log: opening and one breath", nullptr, 60, {{2.15, 3.5, "opening"}, {33.65, 3.5, "breath"}}},
        {"window switches at A, A, B, A", events({ev(1000, "click", {{"win", "A"}}), ev(5000, "click", {{"win", "A"}}),
                                                   ev(9000, "click", {{"win", "B"}}), ev(20000, "click", {{"win", "A"}}),
                                                   ev(13000, "click"), ev(17000, "click"), ev(24000, "click"),
                                                   ev(28000, "click")}),
         30,
         {{2.15, 3.5, "opening"}, {9.95, 3.5, "context-switch"}, {20.95, 3.5, "context-switch"}}},
        {"idle gaps fold into one", events({ev(10000, "click"), ev(30000, "click")}), 60,
         {{2.15, 3.5, "opening"}, {35.5, 48.0, "idle-gap"}}},
        {"activity from 0.3 is no idle start", events({ev(300, "click"), ev(20000, "click")}), 22,
         {{2.15, 3.5, "opening"}}},
        {"six scrolls over 2.5 s make a burst", events({ev(10000, "scroll"), ev(10500, "scroll"), ev(11000, "scroll"),
                                                         ev(11500, "scroll"), ev(12000, "scroll"), ev(12500, "scroll")}),
         20,
         {{2.15, 3.5, "opening"}, {11.45, 3.5, "scroll-burst"}}},
        {"five scrolls do not", events({ev(10000, "scroll"), ev(10500, "scroll"), ev(11000, "scroll"),
                                         ev(11500, "scroll"), ev(12000, "scroll")}),
         20,
         {{2.15, 3.5, "opening"}}},
        {"escape as integer class, not as float; mclick exits", events({ev(9000, "keydown", {{"key_class", 1}}),
                                                                         ev(12000, "keydown", {{"key_class", 1.0}}),
                                                                         ev(19500, "mclick")}),
         20,
         {{2.15, 3.5, "opening"}, {11.05, 3.5, "exit-esc"}, {20 - 1.75, 3.5, "exit-canvas-nav"}}},
        {"milestones: not the last mark", events({ev(20000, "mark", {{"label", "a"}}), ev(40000, "mark", {{"label", " "}}),
                                                   ev(50000, "mark", {{"label", "b"}})}),
         60,
         {{2.15, 3.5, "opening"}, {22.05, 3.5, "milestone"}, {33.65, 3.5, "breath"}}},
    };
    for (const auto& c : cases) expect_marks(plan_full_frame_marks_from(c.log, "/nonexistent/v.mp4", c.d), c.want, c.name);
}

TEST(FullFrames, ReadsOnlyTheMouseLogBesideTheVideo) {
    const test::ScopedDir scoped_dir("full_frames");
    const auto& dir = scoped_dir.path;
    const auto video = (dir / "rec.mp4").string();
    test::write(dir / "rec.mp4", "x");
    // a log under the newer name alone is not looked at: the opening mark only
    test::write(dir / "rec.velkaro_log.json", R"([{"t":9000,"type":"keydown","key_class":3}])");
    auto newer = plan_full_frame_marks(video, 15);
    ASSERT_EQ(newer.size(), 1u);
    EXPECT_EQ(newer[0].why, "opening");
    test::write(dir / "rec_mouse.json", R"([{"t":9000,"type":"ctrl_scroll"}])");
    auto older = plan_full_frame_marks(video, 15);
    ASSERT_EQ(older.size(), 2u);
    EXPECT_EQ(older[1].why, "exit-canvas-nav");
    test::write(dir / "rec_mouse.json", R"([{"t":9000,"type":"ctrl_scroll"})");  // damaged
    EXPECT_EQ(plan_full_frame_marks(video, 15).size(), 1u);

    auto j = full_frame_marks_json({{2.15, 3.5, "opening"}, {std::nan(""), 1, "x"}});
    EXPECT_EQ(j.dump(), R"([{"t":2.15,"dur":3.5,"why":"opening"},{"t":null,"dur":1.0,"why":"x"}])");
}

}  // namespace
}  // namespace velkaro::director
