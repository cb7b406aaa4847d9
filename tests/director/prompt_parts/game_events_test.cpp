#include "director/prompt_parts/game_events.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

#include <gtest/gtest.h>

#include "director/prompt_parts/battlegrounds.h"
#include "director/prompt_parts/casts.h"
#include "director/prompt_parts/game_notes.h"
#include "director/prompt_parts/notes.h"
#include "director/prompt_parts/pvp.h"
#include "director/prompt_parts/timeline_lines.h"
#include "director/prompt_parts/writer_prompt.h"
#include "game_parsers/wow_combat_log.h"
#include "settings/prompt_pack.h"
#include "../../game_parsers/wow/wow_facts.h"

namespace velkaro::director {
namespace {

Json ev(double t, const char* type, const char* desc, std::optional<Json> self = std::nullopt) {
    Json e = {{"t", t}, {"type", type}, {"desc", desc}};
    if (self) e["self"] = *self;
    return e;
}

TEST(GameEventPredicates, KeyEventsAcceptParserTextsAndRefuseNearMisses) {
    struct Case {
        Json event;
        bool key;
    };
    const Case cases[] = {
        {ev(1, "kill", "任何"), true},
        {ev(1, "flag", ""), true},
        {ev(1, "death", "玩家死亡(倒下于矿洞一带)"), true},
        {ev(1, "assist", "x"), true},
        {ev(1, "engage", "交战 12 秒(从这一刻起;击杀×1)"), true},
        {ev(1, "interrupt", "成功打断 [a] 的 [b]"), true},
        {ev(1, "heal", "队友 [a] 给你解了控: 冰冻"), true},
        {ev(1, "heal", "施放神级救人/减伤技能: 圣盾术"), true},
        {ev(1, "heal", "队友 [a] 给你驱散了: 腐蚀术"), false},
        {ev(1, "situation", "进入:奥格瑞玛"), true},
        {ev(1, "situation", "脱战 30 秒(从这一刻起未参与任何交战)"), false},
        {ev(1, "situation", "开局名单(6,敌我未分):[a·b]"), false},
        {ev(1, "situation", "全场统计:累计 1分02秒 未参与任何交战(共 2 段)"), false},
        {Json{{"t", 1}, {"type", "situation"}}, true},
        {ev(1, "spell_cast", "开启大招: 寒冰屏障"), true},
        {ev(1, "spell_cast", "施放: 寒冰箭"), false},
        {ev(1, "spell_cast", "对手 [a] 施放: 变形术【控制:羊】", Json(0)), true},
        {ev(1, "spell_cast", "对手 [a] 施放: 变形术【冷却 30 秒】", Json(0)), false},
        {ev(1, "spell_cast", "对手 [a] 施放: 变形术【冷却 30 秒】【控制】", Json(0)), true},
        {ev(1, "spell_cast", "场上敌方 [a] 施放: 变形术(未与你交手)【控制】", Json(0)), false},
        {ev(1, "spell_cast", "对手 [a] 施放: 变形术【控制】", Json(0.0)), false},
        {ev(1, "Kill", "x"), false},
        {Json("kill"), false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_key_event(c.event), c.key) << c.event.dump();
}

TEST(GameEventPredicates, SituationsLabelsAndSides) {
    EXPECT_TRUE(is_situation_event(ev(0, "situation", "游戏版本:正式服")));
    EXPECT_TRUE(is_situation_event(ev(0, "situation", "对手阵容(3):[a·冰法]")));
    EXPECT_TRUE(is_situation_event(ev(0, "situation", "录制开始时位于:暴风城")));
    EXPECT_FALSE(is_situation_event(ev(0, "kill", "进入:暴风城")));
    EXPECT_FALSE(is_situation_event(ev(0, "situation", " 进入:暴风城")));
    EXPECT_FALSE(is_situation_event(Json{{"type", "situation"}}));

    struct Label {
        const char* desc;
        std::optional<std::string> value;
    };
    for (const auto& c : {Label{"进入:战歌峡谷 (第二局)", "战歌峡谷"}, Label{"进入：  阿拉希盆地（夜）", "阿拉希盆地"},
                          Label{"进入:   ", std::nullopt}, Label{"进入 :暴风城", std::nullopt},
                          Label{"录制开始时位于:暴风城", "暴风城"}, Label{"提到战歌峡谷", std::nullopt}})
        EXPECT_EQ(read_desc_entries(ev(0, "situation", c.desc)), c.value) << c.desc;

    // Sides: an integer other than 1 is the other side; everything else is the player's own.
    EXPECT_FALSE(is_other_side(Json{{"type", "kill"}}));
    EXPECT_FALSE(is_other_side(Json{{"self", 1}}));
    EXPECT_FALSE(is_other_side(Json{{"self", 0.0}}));
    EXPECT_FALSE(is_other_side(Json{{"self", 1.5}}));
    EXPECT_FALSE(is_other_side(Json{{"self", std::numeric_limits<std::uint64_t>::max()}}));
    EXPECT_TRUE(is_other_side(Json{{"self", 0}}));
    EXPECT_TRUE(is_other_side(Json{{"self", 2}}));

    EXPECT_EQ(trim_list_marker("12. step"), "step");
    EXPECT_EQ(trim_list_marker("• item"), "item");
    EXPECT_EQ(trim_list_marker("3D view"), "D view");
    EXPECT_EQ(trim_list_marker("- 、·"), "");
    EXPECT_EQ(cast_name_from_desc("冰法: 寒冰箭 (等级 3)【控制】"), "寒冰箭");
    EXPECT_EQ(cast_name_from_desc("  plain  "), "plain");
    EXPECT_EQ(leading_digits("42 kills"), "42");
    EXPECT_EQ(leading_digits(" 42"), "");
}

TEST(GameEventPredicates, EngageSpansDialogsAndNotes) {
    const std::vector<Json> events = {
        ev(10, "engage", "交战 8.5 秒(从这一刻起)"), ev(20, "engage", "交战 8.5s 之后"),
        ev(30, "engage", "交战  8 秒"),           ev(40, "engage", "交战 5 秒", Json(0)),
        ev(50, "engage", "交战 5 秒", Json(1.0)),
        // A sign, and the words for infinity and not-a-number, read as numbers; two signs do not.
        ev(60, "engage", "交战 +8.5 秒"),         ev(70, "engage", "交战 inf 秒"),
        ev(80, "engage", "交战 nan 秒"),          ev(90, "engage", "交战 +-5 秒"),
        ev(95, "engage", "交战 -2 秒"),
    };
    const auto spans = collect_engage_spans(events);
    ASSERT_EQ(spans.size(), 6u);
    EXPECT_EQ(spans[0].end, 18.5);
    EXPECT_EQ(spans[1].start, 50);
    EXPECT_EQ(spans[2].end, 68.5);
    EXPECT_TRUE(std::isinf(spans[3].end));
    EXPECT_TRUE(std::isnan(spans[4].end));
    EXPECT_EQ(spans[5].end, 93);
    const auto dialogs = collect_quest_dialogs(
        {ev(12.34, "quest_dialog", ""), Json{{"t", 12.96}, {"type", "quest_dialog"}, {"description", "d"}},
         Json{{"type", "quest_dialog"}, {"desc", "no time"}}});
    ASSERT_EQ(dialogs.size(), 2u);
    EXPECT_EQ(compact_json(dialogs[0]), R"({"t":12.3,"text":""})");
    EXPECT_EQ(compact_json(dialogs[1]), R"({"t":13,"text":"d"})");
    const auto kept = collect_user_notes(Json::parse(
        R"([{"kind":"note","note":""},{"kind":"note","note":0},{"kind":"note"},{"kind":"note","note":false},)"
        R"({"kind":"note","note":"x"},{"kind":"mark"},7])"));
    EXPECT_EQ(compact_json(Json(kept)), R"([{"kind":"note","note":"x"},{"kind":"mark"},7])");
    EXPECT_EQ(format_time_ranges({{12.0, 15.25}, {30.04, 41.0}}), "[[12,15.3],[30,41]]");
    EXPECT_EQ(format_time_ranges({{12.34, 15.0}, {0.25, 1.96}}), "[[12.3,15],[0.3,2]]");
    EXPECT_EQ(format_number_text(3.0), "3");
    EXPECT_EQ(format_number_text(-0.0), "0");
    EXPECT_EQ(format_number_text(2.5), "2.5");
    EXPECT_EQ(format_number_text(1e15), "1000000000000000");
    EXPECT_EQ(format_number_text(4.2), "4.2");
    EXPECT_EQ(compact_json(integerize_json_numbers(Json::parse(R"({"b":12.0,"a":[12.5,1e16,-0.0]})"))),
              R"({"b":12,"a":[12.5,1e+16,0]})");
}

using Samples = std::vector<std::pair<std::uint32_t, double>>;

// The skill-level counters of the scene texts, as the game's chat and the director scan's
// system messages show them. Every caller (facts block, window prompt, beat sheet, text
// rules) reads them through this one routine.
TEST(SceneCounters, ExtractedFromChatAndScanTexts) {
    struct Case {
        const char* what;
        const char* scenes;
        std::vector<std::pair<std::string, Samples>> want;
    };
    const Case cases[] = {
        {"chat line", R"([{"t": 3, "text": "你的钓鱼技能提高到了 75"}])", {{"钓鱼", {{75, 3}}}}},
        {"scan system message", R"([{"t": 4.5, "text": "【系统】钓鱼技能提高到了 76"}])", {{"钓鱼", {{76, 4.5}}}}},
        {"English client name", R"([{"t": 1, "text": "【系统】First Aid技能提高到了 5"}])", {{"First Aid", {{5, 1}}}}},
        {"two in one scene, then a later one",
         R"([{"t": 3, "text": "你的钓鱼技能提高到了 75。你的烹饪技能提高到了 +10 你的钓鱼技能提高了 76"},
             {"t": 9, "text": "【系统】钓鱼技能提高到了 77"}])",
         {{"钓鱼", {{75, 3}, {76, 3}, {77, 9}}}, {"烹饪", {{10, 3}}}}},
        {"no time reads as 0", R"([{"text": "你的采矿技能提高了 12"}, {"t": "5", "text": "你的采矿技能提高了 13"}])",
         {{"采矿", {{12, 0}, {13, 0}}}}},
        {"counts that do not read", R"([{"t": 1, "text": "你的钓鱼技能提高到了 4294967296 你的钓鱼技能提高到了 -1"}])", {}},
        {"count at the 32-bit limit", R"([{"t": 1, "text": "你的钓鱼技能提高到了 4294967295"}])",
         {{"钓鱼", {{4294967295u, 1}}}}},
        {"no marker, not an object, no text",
         R"([{"t": 1, "text": "钓鱼 75"}, 7, {"t": 2, "text": 5}, {"t": 3}, "你的钓鱼技能提高到了 75"])", {}},
        {"a level without a name", R"([{"t": 2, "text": "你的技能提高到了 9"}])", {{"", {{9, 2}}}}},
    };
    for (const auto& c : cases) {
        std::vector<std::pair<std::string, Samples>> got;
        for (const auto& g : extract_scene_captures(Json::parse(c.scenes))) got.emplace_back(g.name, g.samples);
        EXPECT_EQ(got, c.want) << c.what;
    }
    EXPECT_TRUE(extract_scene_captures(Json::object()).empty());
}

TEST(SceneCounters, SystemMessagesLoseTheirCountersAndKeepTheRest) {
    const Json scenes = Json::parse(R"([
        {"t": 5, "text": "【系统】获得物品:[鱼]  【系统】钓鱼技能提高到了 3 其他", "x": 1},
        {"t": 9, "text": "你的钓鱼技能提高到了 +4294967296 你的钓鱼技能提高到了 -1"},
        {"t": 20, "text": "你的钓鱼技能提高到了 25"},
        {"t": 30, "text": "nothing here"}
    ])");
    std::vector<SceneCaptureGroup> tally;
    const auto cleaned = clean_system_messages(scenes, tally);
    ASSERT_EQ(tally.size(), 1u);
    EXPECT_EQ(tally[0].name, "钓鱼");
    EXPECT_EQ(tally[0].samples, (Samples{{3, 5.0}, {25, 20.0}}));
    ASSERT_EQ(cleaned.size(), 4u);
    EXPECT_EQ(compact_json(cleaned[0]), R"({"t":5,"text":"【系统】获得物品:[鱼] 【系统】 其他","x":1})");
    // Unreadable counts are not counted but still leave the text.
    EXPECT_EQ(cleaned[1]["text"], "");
    EXPECT_EQ(cleaned[3], scenes[3]);
    // The same counters as extract_scene_captures finds.
    const auto groups = extract_scene_captures(scenes);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].samples, tally[0].samples);
    const auto [kept, lines] = format_system_messages(scenes);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("; passed 10 at t=20, 20 at t=20"), std::string::npos) << lines[0];
}

TEST(Battlegrounds, NamesVersionsAndArenaHints) {
    EXPECT_EQ(find_bg_map_name({ev(0, "situation", "进入:战歌峡谷 (第二局)")}), "战歌峡谷");
    EXPECT_EQ(find_bg_map_name({ev(0, "situation", "进入:Arathi Basin south")}), "Arathi Basin south");
    EXPECT_EQ(find_bg_map_name({ev(0, "situation", "路过战歌峡谷")}), std::nullopt);
    std::vector<Json> world = {ev(0, "situation", "进入:冬拥湖")};
    for (int i = 0; i < 4; ++i) world.push_back(ev(1, "kill", "x", Json(0)));
    EXPECT_EQ(find_bg_map_name(world), std::nullopt);
    world.push_back(ev(1, "kill", "x", Json(0)));
    EXPECT_EQ(find_bg_map_name(world), "冬拥湖");
    EXPECT_EQ(bg_brief_key_for_map("Twin Peaks"), "bgBrief_wsg");
    EXPECT_EQ(bg_brief_key_for_map("Wintergrasp and 战歌峡谷"), "bgBrief_wsg");
    EXPECT_EQ(bg_brief_key_for_map("near Tol Barad"), "bgBrief_tolbarad");
    EXPECT_EQ(pick_bg_version_note({ev(0, "situation", "游戏版本: 正式服 ")}), "bgVer_retail");
    EXPECT_EQ(pick_bg_version_note({ev(0, "situation", "游戏版本:正式服(测试)"), ev(0, "situation", "游戏版本:泰坦怀旧服")}),
              "bgVer_titan");
    EXPECT_EQ(find_arena_hint({ev(0, "situation", "进入:纳格兰竞技场")}), "纳格兰竞技场");
    EXPECT_EQ(find_arena_hint({ev(0, "situation", "进入:暴风城")}), std::nullopt);
}

TEST(NotableCasts, MergedPerCasterAndClassesSeen) {
    const std::vector<Json> events = {
        Json{{"t", 1}, {"type", "spell_cast"}, {"desc", "施放: 变形术【控制】"}, {"score", 3}},
        ev(2, "spell_cast", "对手 [甲] 施放: 恐惧术【控制】", Json(0)),
        Json{{"t", 3}, {"type", "spell_cast"}, {"desc", "施放: 变形术【控制】"}, {"self", 1}, {"score", 7}},
        ev(4, "spell_cast", "施放: 寒冰箭"),
        Json{{"t", 5}, {"type", "spell_cast"}, {"desc", "施放: 冰霜新星【控制】"}, {"score", 5}},
        ev(6, "spell_cast", "对手 [乙] 施放: 恐惧术【控制】", Json(0)),
        ev(7, "spell_cast", "对手 没有括号【控制】", Json(0)),
        ev(8, "Spell_cast", "施放: 变形术【控制】"),
    };
    const auto out = rank_notable_casts(events);
    ASSERT_EQ(out.size(), 6u);
    EXPECT_EQ(out[0]["desc"], "施放: 变形术×2 → 冰霜新星" + std::string(merged_casts_connector()) + "3 次)");
    EXPECT_TRUE(out[0]["score"].is_number_float());
    EXPECT_EQ(out[0]["score"], 7.0);
    EXPECT_EQ(out[1], events[1]);
    EXPECT_EQ(out[2], events[3]);
    EXPECT_EQ(out[3], events[5]);
    EXPECT_EQ(out[5], events[7]);

    const std::vector<Json> seen_events = {
        ev(0, "situation", "你的职业:不认识"),
        ev(0, "situation", "你的专精:冰法"),
        ev(0, "situation", "对手阵容(3):[a·冰法]、[b·戒律]、[c·冰法]"),
        ev(1, "spell_cast", "对手 [d·神牧] 施放: x", Json(0)),
        ev(1, "situation", "我方阵容(2):[e·恶魔术]"),
        ev(1, "heal", "队友 [f·恶魔术] 奶了你一口: x"),
        ev(1, "situation", "开局名单(6,敌我未分):[g·冰法]"),
    };
    const auto seen = collect_seen_classes(seen_events);
    EXPECT_EQ(seen.own, "mage");
    EXPECT_EQ(seen.enemies, (std::vector<std::string>{"mage", "priest"}));
    EXPECT_EQ(seen.allies, (std::vector<std::string>{"warlock"}));
    for (const auto& [key, bytes] : std::vector<std::pair<const char*, std::size_t>>{
             {"mage", 6}, {"monk", 6}, {"hunter", 6}, {"priest", 6}, {"shaman", 12}, {"evoker", 9}, {"rogue", 6},
             {"druid", 9}, {"warrior", 6}, {"paladin", 9}, {"warlock", 6}, {"deathknight", 12}, {"demonhunter", 12}})
        EXPECT_EQ(wow_class_label(key).size(), bytes) << key;
    EXPECT_EQ(wow_class_label(""), "");
    EXPECT_EQ(wow_class_label("Mage"), "");
    EXPECT_EQ(wow_class_label("Death knight"), "");
}

TEST(TeachNote, RulesInOrder) {
    const auto key_of = [](const std::vector<Json>& events, const Json& projected = Json::object()) {
        const auto n = pick_teach_note(events, projected);
        return n ? n->key + "|" + n->why : std::string("-");
    };
    EXPECT_EQ(key_of({ev(0, "quest_dialog", ""), ev(1, "quest_dialog", ""), ev(2, "quest_dialog", "")}),
              "teach_route|3 quest dialogs");
    EXPECT_EQ(key_of({ev(0, "quest_dialog", ""), ev(1, "quest_dialog", "")}, Json{{"turnins", " x "}}),
              "teach_route|2 quest dialogs, turn-in cues present");
    std::vector<Json> kills(5, ev(0, "kill", "k"));
    EXPECT_TRUE(key_of(kills).starts_with("teach_farm|5"));
    kills.pop_back();
    EXPECT_EQ(key_of(kills), "-");
    EXPECT_TRUE(key_of({ev(0, "kill", "k", Json(0))}).starts_with("teach_pvp|1"));
    EXPECT_TRUE(key_of({ev(0, "flag", "f")}).starts_with("teach_bg|1"));
    EXPECT_TRUE(key_of({ev(0, "situation", "对手阵容(5):x")}).starts_with("teach_bg|0"));
    EXPECT_TRUE(key_of({ev(0, "situation", "进入:战歌峡谷")}).starts_with("teach_bg|"));
    EXPECT_EQ(key_of({ev(0, "quest_dialog", "")}, Json{{"turnins", Json::array({"x"})}}), "-");
    EXPECT_EQ(read_labelled_count(ev(0, "situation", "对手阵容( 12 ):x")), 12u);
    EXPECT_EQ(read_labelled_count(ev(0, "situation", "对手阵容(+7)")), 7u);
    EXPECT_EQ(read_labelled_count(ev(0, "situation", "对手阵容(-3)")), std::nullopt);
    EXPECT_EQ(read_labelled_count(ev(0, "situation", "对手阵容(1 2)")), std::nullopt);
}

TEST(PvpBrief, DeathsGapsEngagementsCarriersAndSwings) {
    const auto brief = build_pvp_brief({
        ev(85, "spell_cast", "施放: x"),
        ev(100, "death", "玩家死亡"),
        ev(130, "spell_cast", "施放: y"),
        ev(140, "engage", "交战 5 秒(从这一刻起)"),
        ev(150, "engage", "交战 5 秒(从这一刻起;击杀×1)"),
        Json{{"type", "kill"}, {"desc", "k"}},
        ev(160, "flag", "对手 [甲] 拔起了我方战旗！", Json(0)),
        ev(170, "flag", "对手 [甲] 拔起了我方战旗！", Json(0)),
        ev(171, "flag", "对手 [乙] 拔起了我方战旗！", Json(0)),
        ev(180, "flag", "[丙] 拔起", Json(1)),
    });
    ASSERT_EQ(brief.size(), 4u);
    EXPECT_NE(brief[0].find("1 次,其中 1 次"), std::string::npos) << brief[0];
    EXPECT_TRUE(brief[1].ends_with("30 秒")) << brief[1];
    EXPECT_NE(brief[2].find("主动交战 2 次,1 次"), std::string::npos) << brief[2];
    EXPECT_NE(brief[3].find("[甲] 拔旗 2 次"), std::string::npos) << brief[3];
    const auto swing = build_pvp_brief({ev(1, "situation", "进入:A"), ev(2, "situation", "进入:B"),
                                        ev(3, "situation", "进入:A"), ev(4, "situation", "进入:B"),
                                        ev(9, "situation", "进入:A")});
    ASSERT_EQ(swing.size(), 1u);
    EXPECT_NE(swing[0].find("「A」和「B」之间来回了 4 次,历时 8 秒"), std::string::npos) << swing[0];
    EXPECT_TRUE(build_pvp_brief({ev(1, "situation", "进入:A"), ev(2, "situation", "进入:B"),
                                 ev(3, "situation", "进入:A")})
                    .empty());
}

TEST(PvpKnowHow, ClassNotesRepeatsAndArenaCompositions) {
    Json pack = {{"pvpKnowHead_retail", "H({{mine}}|{{opps}}|{{allies}})"},
                 {"pvpClass_retail_mage", "MAGE"},
                 {"pvpClass_retail_priest", "PRIEST"},
                 {"duelTactics_retail", "DUEL"},
                 {"arenaTactics_retail_general", "GEN"},
                 {"arenaTactics_retail_3v3", "T3"},
                 {"arenaComp_retail_3v3__mage+priest+rogue", "MPR"},
                 {"arenaComp_retail_3v3__priest+rogue+warrior", "PRW"}};
    const std::vector<Json> duel = {ev(0, "situation", "游戏版本:正式服"), ev(0, "situation", "你的职业:法师"),
                                    ev(1, "spell_cast", "对手 [a·冰法] 施放: x", Json(0)),
                                    ev(2, "spell_cast", "对手 [b·神牧] 施放: x", Json(0))};
    const auto text = build_pvp_know_how(pack, duel);
    ASSERT_TRUE(text) << text.error().message;
    EXPECT_TRUE(text->starts_with("H(法师|法师、牧师|(unknown))【法师·你玩的职业")) << *text;
    EXPECT_NE(text->find("又是法师(对手)"), std::string::npos) << *text;
    EXPECT_NE(text->find("【牧师·对面的这个职业"), std::string::npos) << *text;
    EXPECT_TRUE(text->ends_with("PRIEST\nDUEL"));
    // No version line: nothing at all.
    EXPECT_EQ(*build_pvp_know_how(pack, std::vector<Json>(duel.begin() + 1, duel.end())), "");
    // The head template missing while class notes exist is the error.
    Json headless = pack;
    headless.erase("pvpKnowHead_retail");
    EXPECT_FALSE(build_pvp_know_how(headless, duel));

    std::vector<Json> arena = duel;
    arena.push_back(ev(0, "situation", "进入:纳格兰竞技场"));
    arena.push_back(ev(0, "situation", "对手阵容(3):[c·戒律]"));
    arena.push_back(ev(0, "situation", "我方阵容(3):[d·敏锐]、[e·神牧]"));
    const auto arena_text = build_pvp_know_how(pack, arena);
    ASSERT_TRUE(arena_text);
    EXPECT_NE(arena_text->find("GEN【我方阵容的打法】\nMPR\n"), std::string::npos) << *arena_text;
    EXPECT_TRUE(arena_text->ends_with("T3")) << *arena_text;
}

TEST(GameNotes, ReactionsRepeatsDeathsTallyAndLull) {
    const std::vector<Json> events = {
        ev(5, "engage", "交战 25 秒(从这一刻起)"),
        ev(10, "spell_cast", "施放: 变形术【控制】"),
        ev(11, "spell_cast", "施放: 恐惧【控制】"),
        ev(8, "heal", "[敌] 施放: 圣光术【救命治疗】", Json(0)),
        ev(12, "heal", "[敌] 施放: 圣疗术【救命治疗】", Json(0)),
        ev(13, "flag", "对手 [Sword] 拔起了我方战旗", Json(0)),
        ev(14, "flag", "对手 [Axe] 拔起了我方战旗", Json(0)),
        ev(15, "flag", "对手 [Sword] 拔起了我方战旗", Json(0)),
        ev(16, "spell_cast", "对手 [a] 对你施放: x", Json(0)),
        ev(17, "spell_cast", "对手 [b] 对你施放: x", Json(0)),
        Json{{"type", "spell_cast"}, {"desc", "对手 [c] 对你施放: x"}, {"self", 0}},
        ev(18, "spell_cast", "开启大招: 冰箱"),
        ev(20, "death", "玩家死亡"),
        ev(95.5, "death", "玩家死亡"),
        ev(100, "engage", "交战 10 秒(从这一刻起)"),
    };
    const auto notes = build_game_notes(events);
    ASSERT_EQ(notes.size(), 6u) << notes.size();
    // Two casts answered by the same reaction at 12: the second note replaces the first.
    EXPECT_NE(notes[0].find("11s you cast 「恐惧」 and soon after → 12s they answered 「圣疗术」"), std::string::npos)
        << notes[0];
    EXPECT_NE(notes[1].find("[Sword] did it 2 times (13s / 15s)"), std::string::npos) << notes[1];
    EXPECT_NE(notes[2].find("Death @20s: different enemies on you: 3"), std::string::npos) << notes[2];
    EXPECT_NE(notes[3].find("@20s, in order (a last stand, or a panic): 冰箱"), std::string::npos) << notes[3];
    EXPECT_NE(notes[4].find("2 in all (20s / 96s)"), std::string::npos) << notes[4];
    EXPECT_NE(notes[5].find("lasted 70 s, up to @100s"), std::string::npos) << notes[5];
}

TEST(TimelineLines, PicksMergesAndSpaces) {
    const auto lines = [](const std::vector<Json>& events, double dur, const Json& projected = Json::object()) {
        std::string out;
        for (const auto& l : format_game_event_lines(events, projected, dur)) out += format_tenths(l.t) + l.label + " ";
        return out;
    };
    EXPECT_EQ(lines({ev(10, "kill", "k"), ev(14, "flag", "成功夺回/运回战旗")}, 60), "14.0夺旗 ");
    EXPECT_EQ(lines({ev(20, "death", "d"), ev(24, "kill", "k")}, 60), "20.0阵亡 ");
    EXPECT_EQ(lines({ev(0, "kill", "a"), ev(4, "kill", "b"), ev(9, "kill", "c")}, 60), "0.0击杀 ");
    EXPECT_EQ(lines({ev(0, "flag", "成功夺回"), ev(10, "flag", "拔起"), ev(30, "flag", "拔起")}, 60),
              "0.0夺旗 30.0拔旗 ");
    EXPECT_EQ(lines({ev(0, "kill", "a", Json(0)), ev(1, "kill", "b", Json(2))}, 60), "");
    const Json scenes = {{"scenes", {{{"t", 40}, {"text", "The FLAG was RETURNED"}}, {{"t", 80}, {"text", "flag"}}}}};
    EXPECT_EQ(lines({}, 60, scenes), "40.0画面 ");
    std::vector<Json> many;
    for (int i = 0; i < 20; ++i) many.push_back(ev(i * 13.0, "death", "d"));
    EXPECT_EQ(format_game_event_lines(many, Json(), 100).size(), 4u);
    EXPECT_EQ(format_game_event_lines(many, Json(), std::nan("")).size(), 3u);
    EXPECT_EQ(render_event_lines({{"击杀", 12.25, 6, "x"}})[0], "- @12.3s 击杀 — x");

    const auto counts = summarize_activity_counts(Json(), 0.0004);
    EXPECT_FALSE(counts.any);
    EXPECT_TRUE(summarize_activity_counts(Json(), 0.0005).any);
    const auto clicks = summarize_activity_counts(
        Json{{"events", {{{"type", "mousedown"}}, {{"type", "click"}}, {{"type", "typed"}}}}}, 0);
    EXPECT_EQ(clicks.values[0].second, "2");
    EXPECT_EQ(clicks.values[4].second, "0");
}

// ---- Real WoW logs through the project's own parser ------------------------------------

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::vector<Json> real_game_events(const char* file, std::uint64_t base, std::uint64_t duration, const char* player,
                                   const char* client) {
    const std::string text = slurp(std::string("/work/shared/testdata/wow-combat-log/") + file);
    const auto parsed = game_parsers::parse_wow_combat_log(text, base, duration, player, 0);
    std::vector<Json> out;
    // The client line the game-log reader puts first.
    out.push_back(Json{{"t", 0}, {"type", "situation"}, {"desc", std::string("游戏版本:") + client}, {"self", 1}});
    for (const auto& e : parsed) {
        Json j = {{"t", static_cast<double>(e.t_ms) / 1000.0}, {"type", e.event_type}, {"desc", e.description}};
        j["self"] = e.is_opponent.value_or(false) ? 0 : 1;
        j["score"] = e.score;
        out.push_back(std::move(j));
    }
    return out;
}

struct RealLog {
    const char* file;
    int year;
    const char* client;  // the client line the game-log reader would add
};
const RealLog kLogs[] = {
    {"3v3_tww_1120_reduced.txt", 2025, "正式服"},
    {"hunter_priest_match.txt", 2025, "正式服"},
    {"classic_matches.txt", 2023, "泰坦怀旧服"},
};

TEST(RealWowLogs, ParserTextsReachTheWriterPrompt) {
    const Json& pack = settings::director_pack();
    for (const auto& log : kLogs) {
        SCOPED_TRACE(log.file);
        const auto facts = test::wow_log_facts(std::string("/work/shared/testdata/wow-combat-log/") + log.file, log.year);
        ASSERT_TRUE(facts.contains("base") && facts.contains("duration") && facts.contains("player"));
        const std::uint64_t duration = std::stoull(facts.at("duration"));
        const auto events =
            real_game_events(log.file, std::stoull(facts.at("base")), duration, facts.at("player").c_str(), log.client);
        ASSERT_GT(events.size(), 1u);
        if (std::getenv("VELKARO_DUMP_EVENTS"))
            for (const auto& e : events) std::cerr << e.dump() << "\n";
        // The client fact names the version; deaths are key events.
        EXPECT_EQ(pick_bg_version_note(events),
                  std::string_view(log.client) == "正式服" ? "bgVer_retail" : "bgVer_titan");
        for (const auto& e : events)
            if (e["type"] == "death") EXPECT_TRUE(is_key_event(e)) << e.dump();
        // Every own fight with casts inside folds them into one chain.
        const auto spans = collect_engage_spans(events);
        const auto chains = build_cast_chains(events);
        EXPECT_LE(chains.size(), spans.size());
        for (const auto& c : chains) EXPECT_EQ(c["type"], "spell_cast");

        Json projected = {{"video", {{"duration", duration / 1000.0}}}, {"gameEvents", events}};
        for (const char* style : {"game", "game_fun", "game_teach", "game_epic", "game_musing", "talkthrough"}) {
            for (bool monologue : {false, true}) {
                WriterPromptRequest r;
                r.pack = &pack;
                r.projected = projected;
                r.lang = "zh";
                r.out_dur = duration / 1000.0;
                r.style = style;
                r.cps = 4.2;
                r.monologue = monologue;
                const auto out = assemble_writer_prompt(r);
                ASSERT_TRUE(out) << style << ": " << out.error().message;
                EXPECT_EQ(out->find("{{"), std::string::npos) << style << " leaves a placeholder";
                // The projected copy sits right after the opening, then a line feed.
                const auto open = out->find("{\"video\":");
                ASSERT_NE(open, std::string::npos) << style;
                const auto nl = out->find('\n', open);
                const auto copy = Json::parse(out->substr(open, nl - open));
                EXPECT_TRUE(copy["gameEvents"].is_array());
                if (std::string_view(style) == "game_musing" && !chains.empty())
                    EXPECT_NE(out->find(chains[0]["desc"].get<std::string>()), std::string::npos);
            }
        }
    }
}


TEST(Selectors, SidesTimesAndMarkers) {
    const std::vector<Json> events = {
        Json{{"type", "kill"}, {"t", 12}},
        Json{{"type", "kill"}, {"t", 13}, {"self", 0}},
        Json{{"type", "kill"}, {"t", 14}, {"self", 1.5}},
        Json{{"type", "engage"}, {"t", 15}, {"self", 0.0}},
        Json{{"type", "death"}, {"t", "16"}},
        Json{{"type", "death"}, {"t", 17}, {"self", 0}},
        Json{{"type", "death"}, {"t", 18}},
        Json{{"type", "spell_cast"}, {"t", 19}, {"desc", "冰法: 变形术 (等级 3)【控制:羊】"}},
        Json{{"type", "spell_cast"}, {"t", 20}, {"desc", "施放: 寒冰箭"}},
        Json{{"type", "heal"}, {"t", 21}, {"self", 0}, {"desc", "对手 [a] 施放: 圣疗术【救命治疗】"}},
        Json{{"type", "heal"}, {"t", 22}, {"desc", "对手 [b] 施放: 圣疗术【救命治疗】"}},
        Json("not an event"),
    };
    EXPECT_EQ(select_own_action_times(events), (std::vector<double>{12, 14, 15, 19, 20}));
    EXPECT_EQ(select_death_times(events), (std::vector<double>{17, 18}));
    EXPECT_EQ(select_own_death_times(events), (std::vector<double>{18}));
    const auto casts = select_own_marked_casts(events);
    ASSERT_EQ(casts.size(), 1u);
    EXPECT_EQ(casts[0].name, "变形术");
    const auto others = select_other_side_marked_events(events);
    ASSERT_EQ(others.size(), 1u);
    EXPECT_EQ(others[0].t, 21);
    EXPECT_EQ(others[0].name, "圣疗术");
}

}  // namespace
}  // namespace velkaro::director
