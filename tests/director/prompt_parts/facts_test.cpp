#include "director/prompt_parts/facts.h"

#include <gtest/gtest.h>

#include "director/prompt_parts/opening_rules.h"

namespace velkaro::director {
namespace {

TEST(FactsBlock, LinesInOrderWithTheirCaps) {
    Json projected = Json::parse(R"J({
        "gameEvents": [
            {"t": 0, "type": "situation", "desc": "游戏版本:正式服"},
            {"t": 1.0, "type": "situation", "desc": "进入:战歌峡谷"},
            {"t": 12.6, "type": "kill", "desc": "击杀 [a]", "self": 1},
            {"t": 13, "type": "situation", "desc": "全场统计:x"},
            {"t": 20, "type": "spell_cast", "desc": "施放: 寒冰箭"}
        ],
        "scenes": [{"t": 5, "text": "【系统】钓鱼技能提高到了 3 【系统】你获得了 物品"}, {"t": 8, "text": "【系统】钓鱼技能提高到了 12"}],
        "counters": [{"n": 1.0}, "x"],
        "turnins": [],
        "events": [{"t": 2, "type": "click", "target": "OK"}, {"t": 3, "type": "typed", "text": "  hi  "}]
    })J");
    const std::string talk = build_facts_block(projected, "teach");
    EXPECT_EQ(talk,
              "SETTING: 游戏版本:正式服; 进入:战歌峡谷\n"
              "EVENTS (3): t=13 击杀 [a] | t=13 全场统计:x | t=20 施放: 寒冰箭\n"
              "ON-SCREEN SYSTEM MESSAGES: t=5 你获得了\n"
              "PROGRESS: " +
                  render_counter_lines({{"钓鱼", {{3, 5.0}, {12, 8.0}}}})[0] +
                  "\n"
                  "COUNTERS: {\"n\":1} | \"x\"\n"
                  "CLICKS: t=2 OK\n"
                  "TYPED: t=3 hi");
    // The musing style keeps only key events; game styles leave the input out.
    const std::string musing = build_facts_block(projected, "game_musing");
    EXPECT_NE(musing.find("EVENTS (1): t=13 击杀 [a]\n"), std::string::npos) << musing;
    EXPECT_EQ(musing.find("CLICKS"), std::string::npos);
    // Commands typed into a terminal one after another: each Enter stays visible, and the
    // block keeps one line per kind of fact.
    const Json terminal = Json::parse(R"J({"events": [{"t": 4, "type": "typed", "text": "cd demo_notes\nls -la\npwd"}]})J");
    EXPECT_EQ(build_facts_block(terminal, "teach"), "TYPED: t=4 cd demo_notes ⏎ ls -la ⏎ pwd");
    EXPECT_EQ(build_facts_block(Json(), "teach"), "(none recorded)");
    EXPECT_EQ(build_facts_block(Json::object(), "teach"), "(none recorded)");
    const std::string none = build_facts_block(Json{{"gameEvents", {{{"type", "situation"}, {"desc", "进入:x"}}}}}, "game_musing");
    EXPECT_EQ(none, "SETTING: 进入:x\nEVENTS: (none: no notable game events in this recording)");
    // The no-events line is a 56-byte line of its own.
    EXPECT_EQ(none.substr(none.find('\n') + 1).size(), 56u);

    Json many = Json::object();
    for (int i = 0; i < 100; ++i) many["gameEvents"].push_back(Json{{"t", i}, {"type", "kill"}, {"desc", "k"}});
    EXPECT_NE(build_facts_block(many, "teach").find("EVENTS (80):"), std::string::npos);
    Json long_desc = {{"gameEvents", {{{"t", 1}, {"type", "kill"}, {"desc", std::string(300, 'x')}},
                                      {{"t", 2}, {"type", "kill"}, {"desc", "战斗复盘" + std::string(300, 'y')}}}}};
    const std::string cut = build_facts_block(long_desc, "game");
    EXPECT_NE(cut.find("t=1 " + std::string(80, 'x') + " |"), std::string::npos);
    EXPECT_TRUE(cut.ends_with("战斗复盘" + std::string(256, 'y')));
}

Json opening_pack() {
    return {{"coldOpenNote", "[cold {{to}} {{at}} {{what}}]"}, {"musingOpenerFirst", "[mf {{opener}}]"},
            {"musingOpenerLater", "[ml {{opener}}]"},        {"hookFirst", "[hf {{line}} {{at}}]"},
            {"hookLater", "[hl {{line}} {{at}}]"},            {"userOpenerFirst", "[uf {{opener}}]"},
            {"userOpenerLater", "[ul {{opener}}]"},           {"openingRules", "[rules]"}};
}

TEST(OpeningRules, ChoiceAndColdOpen) {
    const Json pack = opening_pack();
    const Json cold = Json::parse(R"({"to": 3, "shows": [{"desc": "a"}, 5, {"desc": "b"}, {"x": 1}, {"desc": "e"}]})");
    struct Case {
        const char* style;
        const char* opener;
        const char* kind;
        std::optional<double> hook_at;
        bool first;
        const char* want;
    };
    const Case cases[] = {
        {"game_musing", "  think  ", "user", std::nullopt, true, "[mf think][cold 3.0 0.0 a; b]"},
        {"game_musing", "", "user", std::nullopt, false, ""},
        {"game", "look", "hook", 12.25, true, "[hf look 12.3][cold 3.0 0.0 a; b]"},
        {"game", "look", "hook", std::nullopt, false, "[hl look ?]"},
        {"game_fun", "mine", "user", std::nullopt, false, "[ul mine]"},
        {"game_fun", "   ", "user", std::nullopt, true, "[rules][cold 3.0 0.0 a; b]"},
        {"game_fun", "   ", "user", std::nullopt, false, ""},
        {"game_epic", "", "", std::nullopt, true, "[cold 3.0 0.0 a; b]"},
    };
    for (const auto& c : cases) {
        const auto out = build_opening_rules(pack, c.style, c.opener, c.kind, c.hook_at, &cold, c.first);
        ASSERT_TRUE(out);
        EXPECT_EQ(*out, c.want) << c.style << "/" << c.opener;
    }
    for (const char* bad : {R"({"to": 0})", R"({"to": -1})", R"({"to": "3"})", "[]"}) {
        const Json cold_open = Json::parse(bad);
        EXPECT_EQ(*build_opening_rules(pack, "game_epic", "", "", std::nullopt, &cold_open, true), "") << bad;
    }
    const Json short_open = Json::parse(R"({"to": 2, "at": 1.25})");
    EXPECT_EQ(*build_opening_rules(pack, "game_epic", "", "", std::nullopt, &short_open, true),
              "[cold 2.0 1.3 the moment itself]");
    EXPECT_EQ(*build_opening_rules(pack, "teach", std::string(300, 'o'), "user", std::nullopt, nullptr, true),
              "[uf " + std::string(120, 'o') + "]");
    EXPECT_FALSE(build_opening_rules(Json::object(), "teach", "", "", std::nullopt, nullptr, true));
}

TEST(MovingEvents, MergedByTimeForTheMusingStyleOnly) {
    const Json timeline = Json::parse(
        R"({"moving": [[10.04, 25.05], [1], ["a", 2]], "gameEvents": [{"t": 20, "type": "kill"}, {"type": "x"}], "z": 1})");
    EXPECT_EQ(add_moving_events(timeline, "game_musing "), timeline);
    EXPECT_EQ(add_moving_events(timeline, "Game_musing"), timeline);
    const Json out = add_moving_events(timeline, "game_musing");
    const auto& ev = out["gameEvents"];
    ASSERT_EQ(ev.size(), 4u);
    EXPECT_EQ(ev[0]["type"], "x");
    EXPECT_EQ(ev[1]["t"], 10.0);
    EXPECT_EQ(ev[2]["t"], 20);
    EXPECT_EQ(ev[3]["t"], 25.1);
    EXPECT_EQ(ev[3]["self"], 1);
    EXPECT_NE(ev[1]["desc"], ev[3]["desc"]);
    std::vector<std::string> keys;
    for (auto it = ev[1].begin(); it != ev[1].end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"t", "type", "self", "desc"}));
    // No usable range: unchanged; no "gameEvents": added last.
    const Json bad = Json::parse(R"({"gameEvents": [{"t": 5}, {"t": 1}], "moving": [[1]]})");
    EXPECT_EQ(add_moving_events(bad, "game_musing"), bad);
    const Json fresh = add_moving_events(Json::parse(R"({"moving": [[30, 5]], "a": 1})"), "game_musing");
    EXPECT_EQ(fresh.back().size(), 2u);
    EXPECT_EQ(fresh["gameEvents"][0]["t"], 5.0);
}

}  // namespace
}  // namespace velkaro::director

#include "director/prompt_parts/renderers.h"

namespace velkaro::director {
namespace {

TEST(Renderers, MilestonesFactItemsRiffsAndOrderings) {
    EXPECT_EQ(render_counter_milestones({{3, 1.0}, {12, 8.5}, {25, 20.0}}),
              (std::vector<std::string>{"10 at t=8.5", "20 at t=20"}));
    EXPECT_TRUE(render_counter_milestones({{20, 1.0}, {25, 2.0}}).empty());
    Json items = Json::array();
    for (int i = 0; i < 25; ++i) items.push_back(std::string(150, 'x') + "字");
    const auto facts = render_fact_items(items, 20);
    ASSERT_EQ(facts.size(), 20u);
    EXPECT_EQ(facts[0], "\"" + std::string(99, 'x'));
    std::string cjk;
    for (int i = 0; i < 120; ++i) cjk += "字";
    const Json wide = Json::array({cjk});  // cut by characters, never inside one
    EXPECT_EQ(render_fact_items(wide, 20)[0].size(), 1 + 99 * 3u);
    const Json riffs = Json::parse(
        R"([{"t1": 30, "thought": "a"}, {"t1": 12, "thought": "b"}, {"t1": 45, "thought": "c"}, {"t1": 20, "thought": ""}])");
    EXPECT_EQ(collect_said_riff_thoughts(riffs, 30), (std::vector<std::string>{"a", "b"}));
    std::vector<EventLine> lines = {{"a", 40, 7, ""}, {"b", 50, 9, ""}, {"c", 10, 7, ""}};
    order_event_lines_by_weight(lines);
    EXPECT_EQ(lines[0].label + lines[1].label + lines[2].label, "bca");
    EXPECT_TRUE(review_musing_pattern().is_match("风声仿佛在说再见"));
    EXPECT_FALSE(review_musing_pattern().is_match("你在 12 秒击杀了对手"));
    EXPECT_TRUE(shared_marker_pattern().is_match("人生就是这样起起落落"));
    EXPECT_TRUE(shared_marker_pattern().is_match("每个人都会迷路"));
    EXPECT_FALSE(shared_marker_pattern().is_match("你拔起了战旗"));
    std::vector<std::pair<std::string, std::size_t>> tallies = {{"a", 2}, {"b", 5}, {"c", 5}, {"d", 1}};
    order_tallies_by_count(tallies);
    EXPECT_EQ(tallies[0].first + tallies[1].first + tallies[2].first + tallies[3].first, "bcad");
}

}  // namespace
}  // namespace velkaro::director
