#include "director/beat_story/beat_sheet.h"

#include <gtest/gtest.h>

namespace velkaro::director {
namespace {

Json cast(double t, const char* spell) { return {{"t", t}, {"type", "spell_cast"}, {"self", 1}, {"desc", std::string("施放: ") + spell}}; }

TEST(BeatSheet, VisibleFactsFromEventsScenesAndFishing) {
    Json events = {{{"t", 3}, {"type", "situation"}, {"desc", "进入: 暴风城 "}},
                   {{"t", 9}, {"type", "situation"}, {"desc", "获得成就:渔夫"}},
                   {{"t", 11}, {"type", "situation"}, {"desc", "首领战结束:打赢了"}},
                   {{"t", 12}, {"type", "situation"}, {"desc", "进入:"}}};
    for (double t : {20, 40, 60, 80, 100}) events.push_back(cast(t, "钓鱼"));
    const Sheet sheet = build_beat_sheet({{"gameEvents", events}, {"moving", {{0, 10}, {50, 40}, {"x", 2}}}},
                                         {{30, std::nullopt}, {45, "你钓到了 鲈鱼"}}, {}, 120);
    ASSERT_EQ(sheet.visible.size(), 5u);
    EXPECT_EQ(sheet.visible[0], "画面:暴风城");
    EXPECT_EQ(sheet.visible[1], "画面:渔夫");
    EXPECT_EQ(sheet.visible[2], "画面:");  // an empty rest still gives an entry
    EXPECT_TRUE(sheet.fishing);
    ASSERT_TRUE(sheet.activity);
    EXPECT_EQ(sheet.activity->spell, "钓鱼");
    ASSERT_EQ(sheet.moving.size(), 1u);  // the reversed pair and the unreadable one are skipped
    EXPECT_EQ(sheet.moving[0].second, 10);
}

TEST(BeatSheet, GivenCastsWinAndNothingGivesNothing) {
    const Json events = {cast(1, "钓鱼"), cast(2, "钓鱼"), cast(3, "钓鱼"), cast(4, "钓鱼")};
    const std::vector<std::pair<double, std::string>> mining = {{1, "施放: 采矿"}, {5, "施放: 采矿"}, {9, "施放: 采矿"}, {13, "施放: 采矿"}};
    const Sheet sheet = build_beat_sheet({{"gameEvents", events}}, {}, mining, 60);
    EXPECT_FALSE(sheet.fishing);
    ASSERT_TRUE(sheet.activity);
    EXPECT_EQ(sheet.activity->spell, "采矿");
    EXPECT_TRUE(sheet.visible.empty());

    const Sheet none = build_beat_sheet(Json(), {}, {}, 60);
    EXPECT_TRUE(none.visible.empty());
    EXPECT_FALSE(none.activity);
    EXPECT_FALSE(none.fishing);
}


std::vector<std::string> kinds_of(const Sheet& s) {
    std::vector<std::string> out;
    for (const auto& b : s.beats) {
        std::string k;
        for (const auto& w : b.kinds) k += (k.empty() ? "" : "+") + w;
        out.push_back(k + "@" + std::to_string(b.t).substr(0, std::to_string(b.t).find('.') + 2));
    }
    return out;
}

using Casts = std::vector<std::pair<double, std::string>>;
Casts casts_at(std::initializer_list<double> times, const char* spell = "钓鱼") {
    Casts out;
    for (double t : times) out.emplace_back(t, std::string("施放: ") + spell);
    return out;
}

TEST(BeatSheetBuild, NothingButTheOpening) {
    const Sheet s = build_beat_sheet(Json(), {}, {}, 60);
    ASSERT_EQ(s.beats.size(), 1u);
    EXPECT_EQ(s.beats[0].id, 0u);
    EXPECT_EQ(s.beats[0].kinds, std::vector<std::string>{"open"});
    ASSERT_EQ(s.beats[0].facts.size(), 1u);
    ASSERT_EQ(s.stretches.size(), 1u);
    EXPECT_EQ(s.stretches[0], (Stretch{0, 0, 60, "idle", 6, 11}));
    EXPECT_FALSE(s.applicable);
    EXPECT_FALSE(s.why.empty());
    EXPECT_FALSE(s.activity);
    EXPECT_FALSE(s.ride_from);
    EXPECT_EQ(s.ride_max, 3u);
    EXPECT_TRUE(s.visible.empty());

    for (double d : {0.0, -5.0}) {
        const Sheet e = build_beat_sheet(Json(), {}, {}, d);
        EXPECT_TRUE(e.beats.empty() && e.stretches.empty());
    }
}

TEST(BeatSheetBuild, MovingSpansRideAndArrive) {
    struct Case {
        Json moving;
        std::vector<std::string> beats;
        std::optional<double> ride_from;
    } cases[] = {
        {{{0.5, 10}}, {"open+ride@0.0", "arrive@10.0"}, std::nullopt},
        {{{40, 58}}, {"open@0.0", "leave@40.0"}, 40},  // the lone arrival near the end goes
        {{{40, 50}}, {"open@0.0", "leave@40.0", "arrive@50.0"}, 40},
        {{{20, 58}}, {"open@0.0", "leave@20.0", "arrive@58.0"}, std::nullopt},
        {{{20, 59.2}}, {"open@0.0", "leave@20.0"}, std::nullopt},  // ends too close to the end for an arrival
    };
    for (const auto& c : cases) {
        const Sheet s = build_beat_sheet({{"moving", c.moving}}, {}, {}, 60);
        EXPECT_EQ(kinds_of(s), c.beats) << c.moving.dump();
        EXPECT_EQ(s.ride_from, c.ride_from) << c.moving.dump();
        EXPECT_EQ(s.stretches.size(), s.beats.size());
        EXPECT_EQ(s.stretches.back().t1, 60);
    }
    // The ride fact replaces the opening fact in the joined beat.
    const Sheet s = build_beat_sheet({{"moving", {{0.5, 10}}}}, {}, {}, 60);
    EXPECT_EQ(s.beats[0].facts.size(), 1u);
    EXPECT_NE(s.beats[0].facts[0], build_beat_sheet(Json(), {}, {}, 60).beats[0].facts[0]);
    EXPECT_EQ(s.stretches[0].state, "riding");  // midpoint 5 lies on the span
}

TEST(BeatSheetBuild, ActivityBeatsAndStop) {
    struct Case {
        Json moving;
        std::vector<std::string> beats;
        double stop;
    } cases[] = {
        {Json::array(), {"open@0.0", "last@40.0", "stop@49.0"}, 49},
        {{{45, 50}}, {"open@0.0", "last@40.0", "stop+leave@44.0", "arrive@50.0"}, 44},
    };
    for (const auto& c : cases) {
        const Sheet s = build_beat_sheet({{"moving", c.moving}}, {}, casts_at({2, 11, 20, 29, 38, 40}, "采矿"), 60);
        EXPECT_EQ(kinds_of(s), c.beats) << c.moving.dump();
        ASSERT_TRUE(s.activity);
        EXPECT_EQ(s.activity->stop, c.stop);
        EXPECT_EQ(s.activity->gap_max, 9);
        EXPECT_FALSE(s.fishing);
        EXPECT_TRUE(s.applicable);
        EXPECT_TRUE(s.why.empty());
    }
    // Last time within gapMax of the end: no last or stop beat, stop is the end, no quiet stretch.
    const Sheet s = build_beat_sheet(Json(), {}, casts_at({20, 30, 40, 50, 55}), 60);
    EXPECT_EQ(kinds_of(s), (std::vector<std::string>{"open@0.0", "first@20.0"}));
    EXPECT_EQ(s.activity->stop, 60);
    for (const auto& st : s.stretches) EXPECT_NE(st.state, "stopped");
}

TEST(BeatSheetBuild, StretchStatesAndBudgets) {
    // Fishing every 5 s from 10 to 40: idle before, active while casting and until the stop, stopped after.
    const Sheet s = build_beat_sheet(Json(), {}, casts_at({10, 15, 20, 25, 30, 35, 40}), 60);
    EXPECT_TRUE(s.fishing);
    EXPECT_EQ(kinds_of(s), (std::vector<std::string>{"open@0.0", "first@10.0", "last@40.0", "stop@45.0"}));
    const std::vector<Stretch> want = {{0, 0, 10, "idle", 1, 2},
                                       {1, 10, 40, "active", 3, 6},
                                       {2, 40, 45, "active", 0, 1},
                                       {3, 45, 60, "stopped", 1, 3}};
    EXPECT_EQ(s.stretches, want);

    // Riding to the end from 46: after the stop the midpoint lies on the ride.
    const Sheet r = build_beat_sheet({{"moving", {{46, 80}}}}, {}, casts_at({10, 15, 20, 25, 30, 35, 40}), 70);
    EXPECT_EQ(r.stretches.back().state, "riding");
    EXPECT_EQ(r.stretches.back().lines_max, 1u);  // 24 s of riding: one line at most
    // A stretch of a state other than riding, of 10 s in a 200 s video, gets 0 to 2 lines.
    const Sheet idle = build_beat_sheet({{"moving", {{10, 190}}}}, {}, {}, 200);
    EXPECT_EQ(idle.stretches[0], (Stretch{0, 0, 10, "idle", 0, 2}));
}

TEST(BeatSheetBuild, MergeAndRounding) {
    // Achievements on screen give raw beats at exact times.
    auto with_achievements = [](std::vector<double> times) {
        std::vector<VisibleScene> scenes;
        int n = 0;
        for (double t : times) scenes.push_back({t, "你获得了成就[成就" + std::to_string(++n) + "]"});
        return build_beat_sheet(Json(), scenes, {}, 60);
    };
    EXPECT_EQ(kinds_of(with_achievements({5.0, 6.4})), (std::vector<std::string>{"open@0.0", "achievement@5.0"}));
    EXPECT_EQ(with_achievements({5.0, 6.4}).beats[1].facts.size(), 2u);
    EXPECT_EQ(kinds_of(with_achievements({5.0, 6.6})),
              (std::vector<std::string>{"open@0.0", "achievement@5.0", "achievement@6.6"}));
    EXPECT_EQ(with_achievements({7.25}).beats[1].t, 7.3);
    EXPECT_EQ(with_achievements({7.24}).beats[1].t, 7.2);
    EXPECT_EQ(with_achievements({60, -1}).beats.size(), 1u);  // outside [0, outDur)
    // A stop 3.9 s after the last cast joins it; 4.0 s after starts its own beat.
    EXPECT_EQ(kinds_of(build_beat_sheet({{"moving", {{44.9, 80}}}}, {}, casts_at({2, 11, 20, 29, 38, 40}), 100)).at(1),
              "last+stop@40.0");
    EXPECT_EQ(kinds_of(build_beat_sheet({{"moving", {{45, 80}}}}, {}, casts_at({2, 11, 20, 29, 38, 40}), 100)).at(2),
              "stop+leave@44.0");
}

TEST(BeatSheetBuild, CombatMakesItNotApplicable) {
    Json events = Json::array();
    for (const char* type : {"assist", "assist", "Kill", "spell_cast"}) events.push_back({{"t", 5}, {"type", type}});
    events.push_back({{"t", 6}, {"type", 3}});
    const Sheet s = build_beat_sheet({{"gameEvents", events}}, {}, casts_at({10, 15, 20, 25}), 60);
    EXPECT_FALSE(s.applicable);
    EXPECT_NE(s.why.find(" 2 "), std::string::npos) << s.why;
    const Sheet calm = build_beat_sheet({{"gameEvents", Json::array({{{"type", "Kill"}}})}}, {}, casts_at({10, 15, 20, 25}), 60);
    EXPECT_TRUE(calm.applicable);
}

TEST(BeatSheetBuild, VisualNotesRead) {
    const Json notes = {{{"t", 3}, {"note", "湖边"}}, {{"t", "x"}, {"note", "a"}}, {{"t", 4}}, 5, {{"t", 7.5}, {"note", "日落"}}};
    const Sheet s = build_beat_sheet({{"visualNotes", notes}}, {}, {}, 60);
    EXPECT_EQ(s.visual_notes, (std::vector<TimedNote>{{3, "湖边"}, {7.5, "日落"}}));
}

}  // namespace
}  // namespace velkaro::director
