#include "director/prepare/prepare.h"

#include <gtest/gtest.h>

#include "director/prepare/commands.h"
#include "director/rules/quest_lines.h"

namespace velkaro::director {
namespace {

RawGameEvent raw_event(double t, std::string type, std::optional<double> score = std::nullopt, std::uint8_t self = 0,
                std::string desc = "") {
    RawGameEvent e;
    e.t = t;
    e.type = std::move(type);
    e.score = score;
    e.self = self;
    e.desc = std::move(desc);
    return e;
}

std::string kept_summary(const Arbitration& a) {
    std::string out;
    for (const auto& k : a.kept)
        out += fmt::format("{}@{}:{}:{}:{};", k.event.type, k.event.t, k.w, k.role == "primary" ? "P" : "S", k.event.self);
    return out;
}

TEST(WindowArbitration, KeepsKeyEventsAndHeaviestOthers) {
    struct Case {
        const char* name;
        std::vector<RawGameEvent> events;
        double beat;
        const char* want;
    };
    const std::vector<Case> cases = {
        {"light loot", {raw_event(1, "loot", 10)}, 4, ""},
        {"loot of 15", {raw_event(1, "loot", 15)}, 4, "loot@1:15:P:0;"},
        {"three kills beat others",
         {raw_event(0.5, "kill", 120), raw_event(1, "loot", 50), raw_event(1.5, "kill"), raw_event(2, "loot", 50), raw_event(2.5, "kill", 40)},
         4,
         "kill@0.5:120:P:0;kill@1.5:90:S:0;kill@2.5:90:S:0;"},
        {"death and one other",
         {raw_event(0.2, "loot", 20), raw_event(0.4, "loot", 30), raw_event(0.6, "loot", 30, 1), raw_event(0.8, "death")},
         4,
         "loot@0.6:30:S:1;death@0.8:100:P:0;"},
        {"other case is no kill", {raw_event(1, "Kill"), raw_event(2, "KILL", 20)}, 4, "KILL@2:20:P:0;"},
        {"window edges", {raw_event(0, "kill"), raw_event(3.99, "kill"), raw_event(4, "kill"), raw_event(-0.5, "kill")}, 4,
         "kill@-0.5:90:P:0;kill@0:90:P:0;kill@3.99:90:S:0;kill@4:90:P:0;"},
        {"tiny beat is one second", {raw_event(0.2, "kill"), raw_event(0.9, "kill", 95), raw_event(1.1, "loot", 16)}, 0.5,
         "kill@0.2:90:S:0;kill@0.9:95:P:0;loot@1.1:16:P:0;"},
        {"same instant: heavier first", {raw_event(5, "loot", 30), raw_event(5, "kill", 95)}, 4, "kill@5:95:P:0;loot@5:30:S:0;"},
        {"kill with a score of 50 counts 90; death beats it", {raw_event(1, "kill", 50), raw_event(1, "death")}, 4,
         "death@1:100:P:0;kill@1:90:S:0;"},
    };
    for (auto c : cases) {
        auto a = arbitrate_game_events(c.events, {}, c.beat);
        EXPECT_EQ(kept_summary(a), c.want) << c.name;
    }
}

TEST(WindowArbitration, ZoneEntryMovesToFirstSighting) {
    std::vector<RawGameEvent> events = {raw_event(100.0, "situation", 20, 0, std::string(zone_marker()) + ":Stormwind City")};
    const std::vector<VisibleScene> zones = {{90, "nothing"}, {103.27, "STORMWIND"}};
    auto a = arbitrate_game_events(events, zones, 4);
    EXPECT_EQ(a.zone_moved, 1u);
    EXPECT_EQ(a.zone_unseen, 0u);
    ASSERT_EQ(a.kept.size(), 1u);
    EXPECT_DOUBLE_EQ(a.kept[0].event.t, 103.8);
    EXPECT_DOUBLE_EQ(events[0].t, 103.8);
    EXPECT_NE(events[0].desc.find("Stormwind City"), std::string::npos);
}

TEST(ArbitratedEventJson, KeyOrderAndExtras) {
    ArbitratedEvent a{raw_event(1, "kill", std::nullopt, 1, "x"), 90, "primary"};
    a.event.extra = {{"src", "log"}, {"w", 5}, {"hp", 3}};
    EXPECT_EQ(write_arbitrated_event(a).dump(),
              R"({"t":1.0,"type":"kill","desc":"x","self":1,"src":"log","w":90.0,"hp":3,"role":"primary"})");
    a.event.score = 12;
    a.event.extra.clear();
    EXPECT_EQ(write_arbitrated_event(a).dump(),
              R"({"t":1.0,"type":"kill","desc":"x","self":1,"score":12.0,"w":90.0,"role":"primary"})");
}

CounterTick counter_tick(std::string key, std::string label, std::uint32_t cur, std::uint32_t total, double t) {
    return {std::move(key), std::move(label), cur, total, t, true};
}

TEST(QuestProgress, Stalls) {
    const std::vector<CounterTick> ticks = {counter_tick("T5#0", "Boars", 2, 5, 10), counter_tick("T5#0", "Boars", 2, 5, 60)};
    auto s = find_counter_stalls(ticks, 90);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].t, 10);
    EXPECT_EQ(s[0].until, 60.0);
    EXPECT_EQ(find_counter_stalls(ticks, 110).size(), 2u);
    EXPECT_EQ(find_counter_stalls({counter_tick("k", "a", 1, 5, 0)}, 45.0).size(), 1u);
    EXPECT_EQ(find_counter_stalls({counter_tick("k", "a", 1, 5, 0)}, 44.99).size(), 0u);
    EXPECT_EQ(find_counter_stalls({counter_tick("k", "a", 5, 5, 0)}, 100).size(), 0u);
    auto r = find_counter_stalls({counter_tick("k", "a", 1, 5, 0), counter_tick("k", "a", 2, 5, 100.04)}, 100.04);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].until, 100.0);
    EXPECT_EQ(find_counter_stalls({counter_tick("k", "a", 1, 5, 50)}, 40).size(), 0u);
    const auto lines = format_stall_line(r, 12);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("a")) << lines[0];
    for (const char* part : {"1", "5", "100"}) EXPECT_NE(lines[0].find(part), std::string::npos) << lines[0];
}

TEST(QuestProgress, TurnInCues) {
    auto cue_times = [](std::vector<Scene> s) {
        std::vector<double> out;
        for (const auto& c : find_turn_in_cues(s)) out.push_back(c.t);
        return out;
    };
    const std::string banner = "Quest Comp1eted!";
    EXPECT_EQ(cue_times({{12.3, banner, {}}, {12.4, banner, {}}}), (std::vector<double>{12.3}));
    EXPECT_EQ(cue_times({{12.6, banner, {}}, {12.4, banner, {}}}), (std::vector<double>{12.4, 12.6}));
    EXPECT_EQ(cue_times({{12.45, "任务完成", {}}}), (std::vector<double>{12.5}));
    EXPECT_TRUE(cue_times({{5, "Wolf Pelts: 3/8", {}}, {6, "", {}}, {7, std::nullopt, {}}}).empty());
    auto cues = find_turn_in_cues({{1, "  QUEST\n COMPLETE   Reward:\t10 gold  ", {}}});
    ASSERT_EQ(cues.size(), 1u);
    EXPECT_EQ(cues[0].near, "QUEST COMPLETE Reward: 10 gold");
    EXPECT_EQ(fold_for_phrase_match("quest comp1eted! 任务 0"), "questcompleted任务o");
}

std::vector<std::string> descs(const std::vector<ProgressEvent>& ev) {
    std::vector<std::string> out;
    for (const auto& e : ev) out.push_back(e.type + "@" + std::to_string(static_cast<int>(e.t)));
    return out;
}

TEST(QuestProgress, ProgressEvents) {
    auto a = build_progress_events({counter_tick("T8#0", "Wolf", 3, 8, 1), counter_tick("T8#0", "Wolf", 3, 8, 2), counter_tick("T8#0", "Wolf", 4, 8, 3)}, {});
    EXPECT_EQ(descs(a), (std::vector<std::string>{"progress@1", "progress@3"}));
    auto b = build_progress_events({counter_tick("T1#0", "Key", 0, 1, 1), counter_tick("T1#0", "Key", 1, 1, 2), counter_tick("T1#0", "Key", 1, 1, 3)}, {});
    EXPECT_EQ(descs(b), (std::vector<std::string>{"objective_done@2"}));
    auto c = build_progress_events({counter_tick("T5#0", "Boars", 2, 5, 1), counter_tick("T8#0", "Boars", 8, 8, 2), counter_tick("T3#0", "Wolves", 1, 3, 3),
                                    counter_tick("T8#0", "Boars", 8, 8, 4)},
                                   {{9, "  first cue  "}, {5, "earlier cue"}});
    ASSERT_EQ(c.size(), 4u);
    EXPECT_EQ(c[1].type, "objective_done");
    EXPECT_NE(c[1].desc.find("2/5"), std::string::npos) << c[1].desc;
    EXPECT_EQ(c[1].desc.find("1/3"), std::string::npos) << c[1].desc;
    EXPECT_EQ(c[3].t, 5);
    EXPECT_NE(c[3].desc.find("earlier cue"), std::string::npos);
    auto d = build_progress_events({counter_tick("T5#0", "Boars", 5, 5, 1), counter_tick("T8#0", "Boars", 8, 8, 2)}, {});
    EXPECT_EQ(d[1].desc.find("/5"), std::string::npos) << d[1].desc;
}

TEST(QuestProgress, DialogsNearPanels) {
    const std::vector<Scene> tracker = {{36, "Decline quest", {}}, {48, "Decline quest", {}}};
    EXPECT_EQ(collect_quest_dialogs(tracker, {}).size(), 2u);
    auto with_panel = collect_quest_dialogs({{36, "Decline quest", {}}}, {{30, "turnin", "Quest reward"}});
    ASSERT_EQ(with_panel.size(), 1u);
    EXPECT_EQ(with_panel[0].t, 30);
    auto kept = collect_quest_dialogs({{38, "Decline quest", {}}}, {{30, "other", "Panel"}, {31, "", "   "}});
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].t, 30);
    EXPECT_EQ(kept[1].t, 38);
    auto blank_panel = collect_quest_dialogs({{36, "Decline quest", {}}}, {{30, "turnin", "   "}});
    ASSERT_EQ(blank_panel.size(), 1u);
    EXPECT_EQ(blank_panel[0].t, 36);
}

TEST(ObjectiveState, AtATime) {
    const std::vector<CounterTick> ticks = {counter_tick("T8#0", "Wolf ", 3, 8, 10), counter_tick("T8#0", "Wolf", 5, 8, 20), counter_tick("T8#0", "Wolf", 4, 8, 25)};
    auto s = compute_objective_state(ticks, 30, {});
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].cur, 5u);
    EXPECT_EQ(s[0].t, 20);
    EXPECT_TRUE(compute_objective_state(ticks, 10, {}).empty());
    EXPECT_EQ(format_objectives_block({}), "");

    auto done = compute_objective_state({counter_tick("k", "Wolf", 3, 8, 10)}, 40, {{30, ""}});
    ASSERT_EQ(done.size(), 1u);
    EXPECT_TRUE(done[0].done);
    EXPECT_EQ(done[0].t, 30);
    auto open = compute_objective_state({counter_tick("k", "Wolf", 3, 8, 10), counter_tick("k", "Wolf", 3, 8, 35)}, 40, {{30, ""}});
    EXPECT_FALSE(open[0].done);
    auto first_cue_only = compute_objective_state({counter_tick("k", "Wolf", 3, 8, 10), counter_tick("k", "Wolf", 3, 8, 25)}, 40,
                                                  {{30, ""}, {20, ""}});
    EXPECT_FALSE(first_cue_only[0].done);
    EXPECT_FALSE(compute_objective_state({counter_tick("k", "Wolf", 3, 8, 10)}, 40, {{10, ""}, {40, ""}})[0].done);

    const std::string block = format_objectives_block(compute_objective_state(
        {counter_tick("a", "  ", 3, 8, 12), counter_tick("b", "Boars", 2, 2, 12.5)}, 40, {}));
    ASSERT_TRUE(block.starts_with("\n"));
    EXPECT_FALSE(block.ends_with("\n"));
    EXPECT_NE(block.find("\n- objective: 3/8 — in progress as of 12s."), std::string::npos) << block;
    EXPECT_NE(block.find("Boars"), std::string::npos);
    EXPECT_NE(block.find("12.5"), std::string::npos);
    EXPECT_EQ(block.find("in progress as of 12.5s"), std::string::npos);
}

DirSeg prepared_seg(double t, std::string narration, bool keep = true) {
    auto s = new_dir_seg(t, t + 1, std::move(narration));
    s.keep = keep;
    return s;
}

TEST(StaleClaims, AfterTheLastCompletion) {
    const std::vector<DirSeg> segs = {prepared_seg(13.5, "one more to go"), prepared_seg(13.6, "  ONE MORE LEFT, friends"),
                                      prepared_seg(20, "one more", false), prepared_seg(21, "nice view"), prepared_seg(22, "还差两只野猪"),
                                      prepared_seg(23, "\u3000 \u3000"), prepared_seg(5, "still needed")};
    auto claims = find_stale_claims(segs, {3.0, 12.5, 7.0, std::nan("")}, 1.0);
    ASSERT_EQ(claims.size(), 2u);
    EXPECT_EQ(claims[0].idx, 1u);
    EXPECT_EQ(claims[0].text, "ONE MORE LEFT, friends");
    EXPECT_EQ(claims[0].done_at, 12.5);
    EXPECT_EQ(claims[1].idx, 4u);
    EXPECT_TRUE(find_stale_claims(segs, {}, 1.0).empty());
    EXPECT_TRUE(find_stale_claims(segs, {std::nan("")}, 1.0).empty());
    std::string longest;
    for (int i = 0; i < 100; ++i) longest += "还";
    auto cut = find_stale_claims({prepared_seg(50, longest + "差")}, {1}, 1.0);
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_EQ(cut[0].text.size(), 40u * 3);
    EXPECT_EQ(write_stale_claim(claims[0]).dump(), R"({"idx":1,"t":13.6,"doneAt":12.5,"text":"ONE MORE LEFT, friends"})");
}

TEST(PrepareCommand, EmptyAndBattleground) {
    auto empty = director_prepare(Json{{"beatSec", 2}, {"outDuration", 60}});
    ASSERT_TRUE(empty);
    std::vector<std::string> keys;
    for (auto it = empty->begin(); it != empty->end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"counterTicks", "counters", "stalls", "turnins", "turnInCues", "stallCount",
                                              "questDialogs", "zoneMoved", "zoneUnseen", "arbitratedCount",
                                              "progressEvents", "progressDone", "gameEvents"}));
    EXPECT_EQ((*empty)["counters"], "");
    EXPECT_EQ((*empty)["stallCount"], 0);

    const Json bg = Json::parse(R"({
        "beatSec": 4, "outDuration": 200,
        "trackerSamples": [{"t": 5, "text": "Wolf Pelts: 3/8", "src": "tracker"}, {"t": 9, "text": "Quest Complete"}],
        "gameEventsRaw": [{"t": 1, "type": "situation", "desc": "战场地图:阿拉希盆地"}, {"t": 2, "type": "kill"}]})");
    auto r = director_prepare(bg);
    ASSERT_TRUE(r);
    EXPECT_TRUE((*r)["counterTicks"].empty());
    EXPECT_TRUE((*r)["turnInCues"].empty());
    EXPECT_EQ((*r)["arbitratedCount"], 1);
    EXPECT_EQ((*r)["progressEvents"], 0);

    auto bad = director_prepare(Json{{"beatSec", 2}});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message, "director_prepare: bad payload: missing field `outDuration`");
}

TEST(PrepareCommand, MergedEventsAndTextBlocks) {
    const Json req = Json::parse(R"({
        "beatSec": 4, "outDuration": 100,
        "trackerSamples": [{"t": 42, "text": "Wolf Pelts: 3/8", "src": "tracker"},
                           {"t": 50, "text": "Wolf Pelts: 8/8", "src": "tracker"}],
        "clickCounterSamples": [{"t": 70, "text": "Quest Completed!"}],
        "gameEventsRaw": [{"t": 42, "type": "kill", "desc": "a"}],
        "questPanels": [{"t": 80, "kind": "turnin", "text": "Reward chosen"}]})");
    auto r = director_prepare(req);
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)["counters"], "Wolf Pelts 3/8 @42s\nWolf Pelts 8/8 @50s");
    EXPECT_EQ((*r)["counterTicks"][0]["t"].dump(), "42.0");
    EXPECT_EQ((*r)["turnins"], "@70s  Quest Completed!");
    const Json& ev = (*r)["gameEvents"];
    ASSERT_EQ(ev.size(), 5u) << ev.dump();
    EXPECT_EQ(ev[0]["type"], "kill");
    EXPECT_EQ(ev[1]["type"], "progress");
    EXPECT_EQ(ev[2]["type"], "objective_done");
    EXPECT_EQ(ev[3]["type"], "objective_done");
    EXPECT_EQ(ev[4]["type"], "quest_dialog");
    EXPECT_EQ(ev[4]["self"], 1);
    EXPECT_EQ((*r)["progressDone"], 2);
    // Ticks and cues of the reply read back through the readers of the later commands.
    auto state = director_objective_state(Json{{"counterTicks", (*r)["counterTicks"]}, {"turnInCues", (*r)["turnInCues"]}, {"at", 60}});
    ASSERT_TRUE(state);
    EXPECT_NE(state->get<std::string>().find("Wolf Pelts"), std::string::npos);
    // A line still counting down after the reply's turn-in cue is a stale claim.
    Json done_at = Json::array();
    for (const auto& c : (*r)["turnInCues"]) done_at.push_back(c["t"]);
    auto stale = director_stale_claims(Json{{"segments", Json::array({Json{{"tStart", 75}, {"tEnd", 78}, {"narration", "one more pelt to go"}},
                                                                       Json{{"tStart", 76}, {"tEnd", 78}, {"narration", "what a view"}}})},
                                            {"doneAt", done_at}});
    ASSERT_TRUE(stale);
    EXPECT_EQ(stale->dump(), R"([{"idx":0,"t":75.0,"doneAt":70.0,"text":"one more pelt to go"}])");
}

TEST(ObjectiveAndStaleCommands, Errors) {
    for (const Json& p : {Json::object(), Json{{"at", "3"}}, Json(3)}) {
        auto r = director_objective_state(p);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, "director_objective_state: at");
    }
    auto lenient = director_objective_state(Json{{"at", 5}, {"counterTicks", 3}, {"turnInCues", Json::array({1})}});
    ASSERT_TRUE(lenient);
    EXPECT_EQ(*lenient, "");
    // an absent list reads as null, so the reader names null, as for a payload that is no object
    for (const Json& p : {Json::object(), Json(3), Json{{"segments", nullptr}}}) {
        auto missing = director_stale_claims(p);
        ASSERT_FALSE(missing);
        EXPECT_EQ(missing.error().message, "director_stale_claims: invalid type: null, expected a sequence");
    }
    auto bad = director_stale_claims(Json{{"segments", Json::array({Json{{"tEnd", 1}}})}});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message, "director_stale_claims: missing field `tStart`");
    auto none = director_stale_claims(Json{{"segments", Json::array()}, {"doneAt", "x"}});
    ASSERT_TRUE(none);
    EXPECT_EQ(none->dump(), "[]");
}


TEST(PrepareTextBlocks, LimitsAndNumberForms) {
    std::vector<CounterTick> ticks;
    for (int i = 0; i < 61; ++i) ticks.push_back({"T8#0", "Wolves slain", 3, 10, i == 0 ? 12.5 : 12.0, false});
    const auto lines = format_counter_line(ticks, 60);
    ASSERT_EQ(lines.size(), 60u);
    EXPECT_EQ(lines[0], "Wolves slain 3/10 @12.5s");
    EXPECT_EQ(lines[1], "Wolves slain 3/10 @12s");
    std::vector<TurnInCue> cues(13, TurnInCue{125.5, "Quest Complete"});
    EXPECT_EQ(format_turn_in_line(cues, 12).size(), 12u);
    EXPECT_EQ(format_turn_in_line(cues, 12)[0], "@125.5s  Quest Complete");
    std::vector<CounterStall> stalls(13, CounterStall{"Boars", 10, 57.5, 2, 5});
    const auto stall_lines = format_stall_line(stalls, 12);
    ASSERT_EQ(stall_lines.size(), 12u);
    EXPECT_NE(stall_lines[0].find("48"), std::string::npos) << stall_lines[0];  // 47.5 rounds away from zero
    EXPECT_NE(stall_lines[0].find("57.5"), std::string::npos);
}

}  // namespace
}  // namespace velkaro::director
