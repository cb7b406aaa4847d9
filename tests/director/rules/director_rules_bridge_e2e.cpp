// director_postprocess of the real program through its page bridge: the counter rewrite
// over the title and every segment, in each script, and the readers' texts for bad lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "game_parsers/log_commands/wow_log_fixture.h"
#include "director/rules/counter_payload.h"
#include "media/page_bridge_fixture.h"
#include "game_parsers/wow/wow_facts.h"
#include "support/files.h"
#include "util/json.h"

namespace velkaro::director {
namespace {

struct RulesBridge : ::velkaro::test::PageBridgeTest {
    void SetUp() override {
        window = "background";
        call_timeout = std::chrono::seconds(60);
        ::velkaro::test::PageBridgeTest::SetUp();
    }
};

TEST_F(RulesBridge, CountersBecomeWhatIsLeft) {
    const Json zh = call("director_postprocess",
                         {{"payload", test::counter_payload(Json::array({"进度三杠五。", "进度3/5。", "进度五杠五。", "就这样吧。"}), "zh",
                                              "副本十二比十五，")}});
    ASSERT_TRUE(zh.is_object()) << zh.dump();
    const auto& segs = zh["segments"];
    ASSERT_EQ(segs.size(), 4u);
    EXPECT_TRUE(segs[0]["narration"].get<std::string>().ends_with("两个。")) << segs.dump();
    EXPECT_TRUE(segs[1]["narration"].get<std::string>().ends_with("两个。")) << segs.dump();
    EXPECT_EQ(segs[2]["narration"].get<std::string>().find("五杠五"), std::string::npos);
    EXPECT_EQ(segs[3]["narration"], "就这样吧。");
    EXPECT_NE(zh["title"].get<std::string>().find("三个"), std::string::npos);
    EXPECT_EQ(segs[0].dump().substr(0, 26), R"({"tStart":0.0,"tEnd":2.0,")");

    const Json en = call("director_postprocess", {{"payload", test::counter_payload(Json::array({"Quest 3/5 now.", "Quest 5/5!"}), "en", "")}});
    EXPECT_EQ(en["segments"][0]["narration"], "Quest 2 to go now.");
    EXPECT_EQ(en["segments"][1]["narration"], "Quest done!");

    const Json hant = call("director_postprocess", {{"payload", test::counter_payload(Json::array({"進度三杠五。"}), "zh-Hant", "")}});
    EXPECT_NE(hant["segments"][0]["narration"].get<std::string>().find("兩個"), std::string::npos) << hant.dump();
}

TEST_F(RulesBridge, BadListsAnswerWithTheReadersTexts) {
    Json bad = {{"segments", Json::array({Json::array()})}, {"minSlot", 1}};
    auto out = page({"call", "director_postprocess", Json{{"payload", bad}}.dump()});
    EXPECT_FALSE(out.status.success());
    EXPECT_NE(out.stderr_text().find("director_postprocess: bad payload: invalid type: sequence, expected struct DirSeg"),
              std::string::npos)
        << out.stderr_text();
    bad = {{"segments", Json::array()}, {"minSlot", 1}, {"flagHeld", Json::array({Json::array({1})})}};
    out = page({"call", "director_postprocess", Json{{"payload", bad}}.dump()});
    EXPECT_FALSE(out.status.success());
    EXPECT_NE(out.stderr_text().find("invalid length 1, expected a tuple of size 2"), std::string::npos)
        << out.stderr_text();
}

namespace fs = std::filesystem;
const fs::path kWowLogs = "/work/shared/testdata/wow-combat-log";

// The game events the program parses from a real WoW log, with the log's own facts.
struct ParsedLog {
    Json events;
    std::map<std::string, std::string> facts;
};

// The log at `source` as the game leaves it in its folder, parsed by the program over the
// span of its lines.
ParsedLog parse_log(RulesBridge& t, const fs::path& source) {
    ParsedLog out;
    out.facts = ::velkaro::test::wow_log_facts(source);
    EXPECT_FALSE(out.facts.empty()) << source;
    if (out.facts.empty()) return out;
    const fs::path log = t.dir / "World of Warcraft/_retail_/Logs/WoWCombatLog-1.txt";
    fs::create_directories(log.parent_path());
    fs::copy_file(source, log, fs::copy_options::overwrite_existing);
    ::velkaro::test::set_mtime_ms(log, std::stoull(out.facts["last"]));
    out.events = t.call("parse_game_combat_log", {{"logPath", log.string()},
                                                  {"baseSystemTimeMs", std::stoull(out.facts["base"])},
                                                  {"videoDurationMs", std::stoull(out.facts["duration"])},
                                                  {"playerName", out.facts["player"]},
                                                  {"gameType", "wow"},
                                                  {"tzOffsetMinutes", 0}});
    return out;
}

ParsedLog parse_real_log(RulesBridge& t, const char* file) { return parse_log(t, kWowLogs / file); }

Json seg(double a, double b, const char* narration) { return {{"tStart", a}, {"tEnd", b}, {"narration", narration}}; }

// The kills and deaths of a real solo-shuffle log against a plan narrated in English, with
// names seen on screen beside them.
TEST_F(RulesBridge, UncoveredEventsOfARealLog) {
    const auto parsed = parse_real_log(*this, "shuffle_reloads.txt");
    ASSERT_TRUE(parsed.events.is_array()) << parsed.events.dump();
    Json events = Json::array();
    std::map<std::uint64_t, std::string> kills;
    for (const auto& e : parsed.events) {
        const std::string type = e["event_type"];
        if (type != "kill" && type != "death") continue;
        const double t = e["t_ms"].get<std::uint64_t>() / 1000.0;
        events.push_back({{"t", t}, {"desc", e["description"]}, {"kind", type}});
        if (type == "kill") kills[e["t_ms"].get<std::uint64_t>()] = e["description"];
    }
    // the moments the plan is written around
    ASSERT_TRUE(kills.count(268538) && kills.count(432131) && kills.count(591880) && kills.count(595520) &&
                kills.count(657781));
    ASSERT_NE(kills[657781].find("Boppitty"), std::string::npos);
    // names read on screen: a written name and a pointed-at player with his class
    events.push_back({{"t", 596}, {"desc", "Batman"}, {"kind", "written"}, {"dur", 1}});
    events.push_back({{"t", 657}, {"desc", "牧师·Boppitty"}, {"kind", "pointer"}, {"dur", 2}});

    const Json plan = Json::array({
        seg(260, 270, "We push into the arena."),           // 0
        seg(270, 280, "Nice, I killed the tentacle."),      // 1: covers the kill at 268.5
        seg(425, 431, "Moving on."),                        // 2
        seg(433, 445, "Keep going now."),                   // 3: the kill at 432.1 lands here
        seg(592, 598, "Still fighting here."),              // 4: two kills and the name, capped at two
        seg(596.5, 603, "The healer runs."),                // 5: the name moves here
        seg(655, 662, "Boppitty goes down."),               // 6: covers the kill, not the pointed-at priest
        seg(2025, 2035, "And then I died, sadly."),         // 7: covers the first death
        seg(2095, 2110, "Back in the fight."),              // 8: the second death
    });
    const Json reply = call("director_uncovered_events", {{"payload", {{"payload", {{"segments", plan}, {"events", events}}}}}});
    ASSERT_TRUE(reply.is_array()) << reply.dump();
    std::map<std::uint64_t, Json> by_idx;
    for (const auto& r : reply) by_idx[r["idx"].get<std::uint64_t>()] = r;
    EXPECT_FALSE(by_idx.count(1)) << reply.dump();
    EXPECT_FALSE(by_idx.count(7)) << reply.dump();
    ASSERT_TRUE(by_idx.count(3)) << reply.dump();
    EXPECT_EQ(by_idx[3]["t"], 432.131);
    EXPECT_EQ(by_idx[3]["kind"], "kill");
    EXPECT_FALSE(by_idx[3].contains("also"));  // the double kill at the same moment repeats its label
    ASSERT_TRUE(by_idx.count(4)) << reply.dump();
    EXPECT_EQ(by_idx[4]["t"], 591.88);
    ASSERT_EQ(by_idx[4]["also"].size(), 1u) << reply.dump();
    EXPECT_EQ(by_idx[4]["also"][0]["t"], 595.52);
    ASSERT_TRUE(by_idx.count(5)) << reply.dump();
    EXPECT_EQ(by_idx[5]["desc"], "Batman");
    EXPECT_EQ(by_idx[5]["kind"], "written");
    ASSERT_TRUE(by_idx.count(6)) << reply.dump();
    EXPECT_EQ(by_idx[6]["role"], "priest");
    EXPECT_EQ(by_idx[6]["kind"], "pointer");
    ASSERT_TRUE(by_idx.count(8)) << reply.dump();
    EXPECT_EQ(by_idx[8]["kind"], "death");
    std::uint64_t last = 0;
    for (const auto& r : reply) {
        EXPECT_GE(r["idx"].get<std::uint64_t>(), last);
        last = r["idx"];
    }
    EXPECT_EQ(reply[0].begin().key(), "t");

    auto out = page({"call", "director_uncovered_events", Json{{"payload", {{"segments", plan}}}}.dump()});
    EXPECT_FALSE(out.status.success());
    EXPECT_NE(out.stderr_text().find("director_uncovered_events events: invalid type: null, expected a sequence"),
              std::string::npos)
        << out.stderr_text();
    out = page({"call", "director_uncovered_events",
                Json{{"payload", {{"segments", plan}, {"events", Json::array({Json::array({12})})}}}}.dump()});
    EXPECT_NE(out.stderr_text().find("invalid length 1, expected struct MajorEvent with 4 elements"), std::string::npos)
        << out.stderr_text();
}

TEST_F(RulesBridge, TextRulesInEveryForm) {
    const Json plan = Json::array({seg(0, 3, "We ride north."), seg(3, 6, "Then we rest.")});
    const Json object = {{"segments", plan}, {"lang", "en"}, {"killTimes", Json::array({1})}};
    Json array = Json::array({plan, "", "en"});
    for (const Json& payload : {object, Json{{"payload", object}}, array}) {
        const Json r = call("director_text_rules", {{"payload", payload}});
        ASSERT_TRUE(r.is_object()) << r.dump();
        EXPECT_EQ(r.begin().key(), "segments");
        EXPECT_EQ(r["segments"].size(), 2u);
        EXPECT_TRUE(r["log"].is_array());
        EXPECT_EQ(r["segments"][0]["tStart"].dump(), "0.0");
    }
    for (const auto& [payload, text] :
         std::vector<std::pair<Json, std::string>>{{Json::array(), "director_text_rules: invalid length 0, expected struct TextRulesReq with 31 elements"},
                                                   {Json::object(), "director_text_rules: missing field `segments`"},
                                                   {Json{{"payload", nullptr}, {"segments", plan}}, "director_text_rules: invalid type: null, expected struct TextRulesReq"}}) {
        auto out = page({"call", "director_text_rules", Json{{"payload", payload}}.dump()});
        EXPECT_FALSE(out.status.success());
        EXPECT_NE(out.stderr_text().find(text), std::string::npos) << out.stderr_text();
    }
}

TEST_F(RulesBridge, TeachStepsFromQuestDialoguesNarrationAndTypedSteps) {
    const Json req = {
        {"gameEvents", Json::array({{{"type", "quest_dialog"}, {"t", 12.34}, {"desc", "Captain Rhea: The Lost Cart"}},
                                    {{"type", "quest_dialog"}, {"t", 80}, {"desc", "Smith: Iron for the forge"}},
                                    {{"type", "kill"}, {"t", 50}}})},
        {"events", Json::array({{{"type", "typed"}, {"t", 85}, {"text", "步骤2 打开地图"}},
                                {{"type", "typed"}, {"t", 200}, {"text", "http://example.com"}},
                                {{"type", "typed"}, {"t", 300}, {"text", "1. Ride to the mill"}}})},
        {"segments", Json::array({seg(11, 16, "Talk to “Captain Rhea” about the cart"),
                                  seg(79, 86, "Now we head to Stonebridge Forge and Anvil Hall")})}};
    const Json r = call("director_teach_steps", {{"payload", req}});
    ASSERT_TRUE(r.is_array()) << r.dump();
    EXPECT_EQ(r.dump(), R"([{"t":12.3,"label":"Captain Rhea","from":"narration"},{"t":80.0,"label":"打开地图","from":"typed"},)"
                        R"({"t":300.0,"label":"Ride to the mill","from":"typed"}])");
    auto out = page({"call", "director_teach_steps", Json{{"payload", {{"gameEvents", Json::array()}, {"maxN", -1}}}}.dump()});
    EXPECT_NE(out.stderr_text().find("director_teach_steps: bad payload: invalid value: integer `-1`, expected u64"),
              std::string::npos)
        << out.stderr_text();
}

TEST_F(RulesBridge, ReviewEditsAndTheirLog) {
    const Json plan = Json::array({seg(0, 3, "Welcome to the match."), seg(3, 8, "He died to the boss twice."),
                                   seg(8, 12, "We loot the chest now.")});
    const Json r = call("director_apply_review",
                        {{"payload", {{"segments", plan},
                                      {"edits", Json::array({{{"i", 2}, {"problem", "「died to the boss」 contradicts the log"},
                                                              {"text", "He beat the boss on the second try."}},
                                                             {{"i", 2}, {"problem", "no chest in the log"}, {"text", ""}}})}}}});
    ASSERT_TRUE(r.is_object()) << r.dump();
    EXPECT_EQ(r["applied"], 2);
    EXPECT_EQ(r["log"], Json::array({"#1「He died to the」→「He beat the bo」(「died to the boss」 contradicts the log)",
                                     "#2「We loot the ch」删(no chest in the log)"}));
    EXPECT_EQ(r["segments"][2]["keep"], false);
    auto out = page({"call", "director_apply_review", Json{{"payload", {{"edits", Json::array()}}}}.dump()});
    EXPECT_NE(out.stderr_text().find("director_apply_review: missing field `segments`"), std::string::npos) << out.stderr_text();
}

TEST_F(RulesBridge, UnsplitUndoesThePostProcessingFill) {
    const Json plan = Json::array({seg(0, 20, "We walk to the inn and talk to the keeper."), seg(30, 40, "Done here.")});
    const Json pp = call("director_postprocess", {{"payload", {{"segments", plan}, {"minSlot", 1}, {"questDialogTimes", Json::array({5})}}}});
    ASSERT_TRUE(pp.is_object()) << pp.dump();
    ASSERT_EQ(pp["fills"].size(), 1u) << pp.dump();
    const Json idx = pp["fills"][0]["idx"];
    ASSERT_EQ(pp["segments"].size(), 3u);
    const Json joined = call("director_unsplit", {{"payload", {{"segments", pp["segments"]}, {"idx", idx}}}});
    ASSERT_TRUE(joined.is_array()) << joined.dump();
    ASSERT_EQ(joined.size(), 2u);
    EXPECT_EQ(joined[0]["tEnd"], 20.0);
    EXPECT_EQ(joined[0]["narration"], pp["segments"][0]["narration"]);
    for (const char* bad : {"2.0", "\"1\"", "-1", "null"}) {
        auto out = page({"call", "director_unsplit",
                         R"({"payload":{"segments":)" + pp["segments"].dump() + R"(,"idx":)" + bad + "}}"});
        EXPECT_NE(out.stderr_text().find("director_unsplit: idx"), std::string::npos) << bad << out.stderr_text();
    }
    auto out = page({"call", "director_unsplit", R"({"payload":{"idx":1}})"});
    EXPECT_NE(out.stderr_text().find("director_unsplit: invalid type: null, expected a sequence"), std::string::npos);
}

// A monologue about the real match: its kills by the names in the log.
TEST_F(RulesBridge, MonologueOfARealMatchAndItsRepair) {
    const auto parsed = parse_real_log(*this, "shuffle_reloads.txt");
    ASSERT_TRUE(parsed.events.is_array());
    std::string arena;
    for (const auto& e : parsed.events)
        if (e["description"].get<std::string>().starts_with("进入:")) arena = e["description"].get<std::string>().substr(7);
    ASSERT_FALSE(arena.empty());
    const std::string reply =
        "Sure! Here is the monologue:\n```json\n"
        R"({"title":" Shuffle at )" + arena + R"( ","intent":"  a calm walk-through ","passages":[)"
        R"({"at":0,"text":"We open in )" + arena + R"( and wait at the pillar.","ev":"start"},)"
        R"({"at":"268.5","text":"First the tentacles fall!","ev":"kill"},)"
        R"({"at":268.7,"text":"Two of them, in a row."},)"
        R"({"at":590,"text":"Then Batman goes down! We hold the middle; the healer runs."},)"
        R"({"at":657,"text":"Boppitty falls too. That one was close!"},)"
        R"({"at":99999,"text":"Past the end of the film."},)"
        R"({"at":700,"text":"And this one is cut off mid-sen)";
    const double out_dur = 800;
    const Json m = call("director_monologue_segments", {{"payload", {{"payload", {{"raw", reply}, {"outDur", out_dur}, {"cps", 12}}}}}});
    ASSERT_TRUE(m.is_object()) << m.dump();
    EXPECT_EQ(m["title"], " Shuffle at " + arena + " ");
    EXPECT_EQ(m["intent"], "a calm walk-through");
    const Json& segs = m["segments"];
    std::string all;
    std::uint64_t last_passage = 0;
    int fillers = 0;
    for (const auto& s : segs) {
        all += s["narration"].get<std::string>() + "|";
        last_passage = s["passage"];
        fillers += s["narration"] == "";
        EXPECT_LE(s["tEnd"].get<double>(), out_dur);
    }
    EXPECT_NE(all.find("First the tentacles fall!|Two of them, in a row.|"), std::string::npos) << all;  // merged, then split
    EXPECT_NE(all.find("Then Batman goes down!|We hold the middle;|the healer runs.|"), std::string::npos) << all;
    EXPECT_EQ(all.find("cut off"), std::string::npos);
    EXPECT_EQ(last_passage, 4u);  // the last passage was clamped to outDur - 0.5
    EXPECT_EQ(segs.back()["tStart"], out_dur - 0.5);
    EXPECT_GE(fillers, 2);
    EXPECT_EQ(segs[0]["ev"], "start");
    EXPECT_EQ(segs[0]["c"], "medium");

    // no monologue: the lead-in, the reply's length and its start, as text
    const std::string junk = "<b>not a monologue</b> {\"passages\": 3}";
    auto out = page({"call", "director_monologue_segments", Json{{"payload", {{"raw", junk}, {"outDur", 10}}}}.dump()});
    EXPECT_FALSE(out.status.success());
    EXPECT_NE(out.stderr_text().find(std::to_string(junk.size())), std::string::npos) << out.stderr_text();
    EXPECT_NE(out.stderr_text().find("<b>not a monologue</b>"), std::string::npos) << out.stderr_text();
    out = page({"call", "director_monologue_segments", Json{{"payload", {{"raw", reply}}}}.dump()});
    EXPECT_NE(out.stderr_text().find("director_monologue_segments: outDur"), std::string::npos) << out.stderr_text();

    // the repair writes into the fillers, the one furthest down the plan first
    Json gaps = Json::array();
    std::vector<std::size_t> filler_idx;
    for (std::size_t i = 0; i < segs.size(); ++i)
        if (segs[i]["narration"] == "") filler_idx.push_back(i);
    for (auto i : filler_idx) gaps.push_back(Json::array({i, segs[i]["tStart"], segs[i]["tEnd"]}));
    const std::string fills = "The model says:\n"
                              R"({"fills":[{"gap":"#1","text":"「We reset at the pillar and wait.」"},{"gap":0,"text":"“Deep breath, next round.”"},{"gap":0,"text":"Deep breath now."},{"gap":7,"text":"nowhere"}]})";
    const Json repaired = call("director_monologue_repair_apply",
                               {{"payload", {{"segments", segs}, {"raw", fills}, {"gaps", gaps}}}});
    ASSERT_TRUE(repaired.is_object()) << repaired.dump();
    EXPECT_EQ(repaired["filled"], 2);
    ASSERT_EQ(repaired["log"].size(), 2u);
    EXPECT_NE(repaired["log"][0].get<std::string>().find("「Deep breath now.」"), std::string::npos) << repaired.dump();
    EXPECT_NE(repaired["log"][1].get<std::string>().find("「We reset at the pi」"), std::string::npos) << repaired.dump();
    EXPECT_EQ(repaired["segments"][filler_idx[0]]["narration"], "Deep breath now.");
    EXPECT_EQ(repaired["segments"][filler_idx[0]]["c"], "mid");
    out = page({"call", "director_monologue_repair_apply", Json{{"payload", {{"raw", fills}}}}.dump()});
    EXPECT_NE(out.stderr_text().find("director_monologue_repair_apply: invalid type: null, expected a sequence"),
              std::string::npos);
}

// The evidence of a real arena log as the pages hand it to the text rules: the
// player's and the enemies' casts, deaths, kills and heals by their times.
struct LogEvidence {
    Json own = Json::array(), foes = Json::array(), kills = Json::array(), deaths = Json::array(),
         heals = Json::array();
    double out_dur = 0;
};

LogEvidence text_rules_evidence(const ParsedLog& parsed) {
    LogEvidence ev;
    ev.out_dur = std::stod(parsed.facts.at("duration")) / 1000.0;
    for (const auto& e : parsed.events) {
        const std::string type = e["event_type"];
        const std::string desc = e["description"];
        const double t = e["t_ms"].get<std::uint64_t>() / 1000.0;
        if (type == "kill") ev.kills.push_back(t);
        else if (type == "death") ev.deaths.push_back(t);
        else if (type == "heal") ev.heals.push_back(t);
        else if (type == "spell_cast" && (desc.starts_with("施放: ") || desc.starts_with("开启大招: ")))
            ev.own.push_back(Json::array({t, desc}));
        else if (type == "spell_cast" && desc.starts_with("对手 ["))
            ev.foes.push_back(Json::array({t, desc}));
    }
    return ev;
}

// The spell a cast text names after its ": ", when nothing follows the name.
std::optional<std::string> plain_spell(const std::string& desc) {
    const auto colon = desc.find(": ");
    if (colon == std::string::npos || desc.find('(') != std::string::npos) return std::nullopt;
    return desc.substr(colon + 2);
}

// A spell of `casts` (at least three bytes, none of `avoid`) first cast after `after`
// with no other cast of it in [first - before, first + past]; its first time.
std::optional<std::pair<std::string, double>> lone_cast(const Json& casts, const Json& avoid, double after, double before,
                                                        double past) {
    std::map<std::string, std::vector<double>> times;
    for (const auto& c : casts)
        if (auto s = plain_spell(c[1])) times[*s].push_back(c[0]);
    for (const auto& c : avoid)
        if (auto s = plain_spell(c[1])) times.erase(*s);
    for (auto& [spell, ts] : times) {
        std::sort(ts.begin(), ts.end());
        if (spell.size() < 9 || ts[0] < after) continue;  // three CJK letters, or a longer English name
        const double t = ts[0];
        const bool alone = std::none_of(ts.begin() + 1, ts.end(), [&](double u) { return u <= t + past; });
        if (alone && t - before > 0) return std::make_pair(spell, t);
    }
    return std::nullopt;
}

// Narration written against a real log: the claims the log contradicts go, the same
// claims where the log backs them stay, and anchoring takes the logged times.
TEST_F(RulesBridge, TextRulesHoldNarrationAgainstARealLog) {
    const auto parsed = parse_real_log(*this, "classic_matches.txt");
    ASSERT_TRUE(parsed.events.is_array()) << parsed.events.dump();
    const LogEvidence ev = text_rules_evidence(parsed);
    ASSERT_GE(ev.deaths.size(), 1u);
    ASSERT_GT(ev.own.size(), 20u);
    ASSERT_GT(ev.foes.size(), 20u);
    const double d1 = ev.deaths[0];
    ASSERT_TRUE(ev.deaths.size() == 1 || ev.deaths[1] > d1 + 40) << ev.deaths.dump();
    const auto foe = lone_cast(ev.foes, ev.own, 100, 100, 0);
    ASSERT_TRUE(foe) << "no enemy spell to name early";
    const auto own = lone_cast(ev.own, ev.foes, 100, 40, 100);
    ASSERT_TRUE(own) << "no lone own cast";
    const auto& [foe_spell, foe_t] = *foe;
    const auto& [own_spell, own_t] = *own;

    struct Line {
        double t0, t1;
        std::string text, label;
    };
    std::vector<Line> lines = {
        {foe_t - 60, foe_t - 56, "对面放了" + foe_spell + "。我们先稳住阵型。", "foe early"},
        {foe_t - 1, foe_t + 3, "对面放了" + foe_spell + "。队友们都在后面跟着。", "foe backed"},
        {own_t - 1, own_t + 3, "我一发" + own_spell + "控住了他。我们继续打。", "own backed"},
        {own_t + 60, own_t + 63, "我一发" + own_spell + "控住了他。慢慢往前推进。", "own far"},
        {d1 - 30, d1 - 28, "这已经是我第1次阵亡了。我们继续前进吧。", "death early"},
        {d1 + 30, d1 + 32, "这已经是我第2次阵亡了。我们继续前进吧。", "death too many"},
        {d1 + 1, d1 + 3, "这已经是我第1次阵亡了。大家再来一把。", "death backed"},
    };
    std::sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) { return a.t0 < b.t0; });
    Json plan = Json::array();
    for (const auto& l : lines) plan.push_back({{"tStart", l.t0}, {"tEnd", l.t1}, {"narration", l.text}, {"keep", true}});
    const auto request = [&](const char* style) {
        return Json{{"segments", plan},     {"style", style},       {"lang", "zh"},          {"outDur", ev.out_dur},
                    {"ownCasts", ev.own},   {"foeCasts", ev.foes},  {"killTimes", ev.kills}, {"deathTimes", ev.deaths},
                    {"healTimes", ev.heals}};
    };
    const Json r = call("director_text_rules", {{"payload", request("game")}});
    ASSERT_TRUE(r.is_object()) << r.dump();
    ASSERT_EQ(r["segments"].size(), lines.size()) << r.dump();
    std::map<std::string, Json> out;
    for (std::size_t i = 0; i < lines.size(); ++i) out[lines[i].label] = r["segments"][i];
    const auto text = [&](const char* label) { return out[label]["narration"].get<std::string>(); };
    const auto said = [&](const char* label) {
        for (const auto& l : lines)
            if (l.label == label) return l.text;
        return std::string();
    };

    EXPECT_EQ(text("foe early"), "我们先稳住阵型。") << r["log"].dump();
    EXPECT_EQ(text("foe backed"), said("foe backed")) << r["log"].dump();
    EXPECT_EQ(text("own backed"), said("own backed")) << r["log"].dump();
    ASSERT_TRUE(out["own backed"].contains("at")) << r.dump();
    EXPECT_DOUBLE_EQ(out["own backed"]["at"].get<double>(), own_t);
    EXPECT_EQ(text("own far"), "慢慢往前推进。") << r["log"].dump();
    EXPECT_EQ(text("death early"), "我们继续前进吧。") << r["log"].dump();
    EXPECT_EQ(text("death too many"), "我们继续前进吧。") << r["log"].dump();
    EXPECT_EQ(text("death backed"), said("death backed")) << r["log"].dump();
    ASSERT_TRUE(out["death backed"].contains("at")) << r.dump();
    EXPECT_DOUBLE_EQ(out["death backed"]["at"].get<double>(), d1);
    EXPECT_FALSE(r["log"].empty());

    // the same request, the same reply
    EXPECT_EQ(call("director_text_rules", {{"payload", request("game")}}).dump(), r.dump());

    // outside the game styles the evidence is not read: nothing changes, nothing anchors
    const Json story = call("director_text_rules", {{"payload", request("story")}});
    ASSERT_TRUE(story.is_object()) << story.dump();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(story["segments"][i]["narration"], lines[i].text) << lines[i].label;
        EXPECT_FALSE(story["segments"][i].contains("at")) << lines[i].label;
    }
}


// A rogue's arena fight as the game's advanced log writes it: a one-combo-point Eviscerate
// that leaves Vexa at 62 % (from 80 %), then Orrin worn down to 30 % and killed by a
// five-point one. The lines carry the advanced block the way the client writes it: the
// caster's on a cast (energy and combo points), the target's on a hit.
constexpr const char* kRogue = "Player-1390-0C4A51F2";
constexpr const char* kVexa = "Player-1403-0A1B2C3D";
constexpr const char* kOrrin = "Player-1403-0A1B2C3E";

std::string rogue_unit(const char* guid) {
    if (guid == std::string_view(kRogue)) return fmt::format("{},\"Shade-Stormrage-US\",0x511,0x0", guid);
    return fmt::format("{},\"{}-Illidan-US\",0x548,0x0", guid, guid == std::string_view(kVexa) ? "Vexa" : "Orrin");
}
std::string rogue_cast(const char* target, int id, const char* spell, int energy, int cp) {
    return fmt::format("SPELL_CAST_SUCCESS,{},{},{},\"{}\",0x1,{},0000000000000000,3812440,3812440,41250,5013,21904,0,0,0,"
                       "3|4,{}|{},100|7,35|0,-1954.31,6581.64,0,2.9143,639",
                       rogue_unit(kRogue), rogue_unit(target), id, spell, kRogue, energy, cp);
}
std::string rogue_hit(const char* target, int id, const char* spell, std::uint64_t amount, std::uint64_t left,
                      std::uint64_t max, std::int64_t overkill = -1) {
    return fmt::format("SPELL_DAMAGE,{},{},{},\"{}\",0x1,{},0000000000000000,{},{},18230,2110,14072,0,0,0,0,250000,250000,0,"
                       "-1950.02,6583.11,0,5.8712,639,{},{},{},1,0,0,0,nil,nil,nil,ST",
                       rogue_unit(kRogue), rogue_unit(target), id, spell, target, left, max, amount, amount, overkill);
}

std::vector<std::string> rogue_fight_log() {
    using ::velkaro::test::kT0;
    using ::velkaro::test::wow_line;
    std::vector<std::pair<std::uint64_t, std::string>> at = {
        {0, "ARENA_MATCH_START,1505,33,2v2,1"},
        {1800, rogue_cast(kVexa, 53, "Backstab", 100, 0)},
        {1900, rogue_hit(kVexa, 53, "Backstab", 50000, 450000, 500000)},
        {4000, rogue_cast(kVexa, 1752, "Sinister Strike", 70, 2)},
        {4100, rogue_hit(kVexa, 1752, "Sinister Strike", 25000, 425000, 500000)},
        {6500, rogue_hit(kVexa, 1752, "Sinister Strike", 25000, 400000, 500000)},
        {9900, rogue_cast(kVexa, 196819, "Eviscerate", 60, 1)},
        {10000, rogue_hit(kVexa, 196819, "Eviscerate", 90000, 310000, 500000)},
        {13000, rogue_hit(kOrrin, 53, "Backstab", 100000, 300000, 400000)},
        {16000, rogue_hit(kOrrin, 1752, "Sinister Strike", 80000, 220000, 400000)},
        {19000, rogue_hit(kOrrin, 1752, "Sinister Strike", 60000, 160000, 400000)},
        {22000, rogue_hit(kOrrin, 1752, "Sinister Strike", 40000, 120000, 400000)},
        {25900, rogue_cast(kOrrin, 196819, "Eviscerate", 45, 5)},
        {26000, rogue_hit(kOrrin, 196819, "Eviscerate", 150000, 0, 400000, 30000)},
        {26000, fmt::format("PARTY_KILL,{},{},0", rogue_unit(kRogue), rogue_unit(kOrrin))},
        {26100, fmt::format("UNIT_DIED,0000000000000000,nil,0x80000000,0x80000000,{},0", rogue_unit(kOrrin))},
        {38000, rogue_cast(kVexa, 185311, "Crimson Vial", 80, 0)},
    };
    std::vector<std::string> lines;
    for (const auto& [t, event] : at) lines.push_back(wow_line(kT0 + t, event));
    return lines;
}

// The review's lines among the parsed events, as the editor page sends them to the text
// rules: [seconds, text].
Json review_notes_of(const Json& events) {
    Json notes = Json::array();
    for (const auto& e : events) {
        const std::string desc = e["description"];
        for (const char* lead : {"日志复盘", "战斗日志复盘", "战斗复盘", "赛后决策复盘"})
            if (desc.starts_with(lead)) {
                notes.push_back(Json::array({e["t_ms"].get<std::uint64_t>() / 1000.0, desc}));
                break;
            }
    }
    return notes;
}

// Kill and hit claims held against what the program's own review of the log says: a kill
// of the target the finisher left standing goes, the hit it did not deal goes, what the
// review backs stays.
TEST_F(RulesBridge, KillAndHitClaimsHeldAgainstTheLogReview) {
    const fs::path source = dir / "rogue_fight.txt";
    ::velkaro::test::write_log(source, rogue_fight_log(), ::velkaro::test::kT0 + 38000);
    const auto parsed = parse_log(*this, source);
    ASSERT_TRUE(parsed.events.is_array()) << parsed.events.dump();
    const Json notes = review_notes_of(parsed.events);
    // the review saw the one-star finisher that left Vexa standing and set it beside the kill
    std::string said;
    for (const auto& n : notes) said += n[1].get<std::string>() + "\n";
    ASSERT_NE(said.find("还剩 62% 血,没打死"), std::string::npos) << said;
    ASSERT_NE(said.find("直接收掉"), std::string::npos) << said;
    Json kills = Json::array(), deaths = Json::array();
    for (const auto& e : parsed.events) {
        if (e["event_type"] == "kill") kills.push_back(e["t_ms"].get<std::uint64_t>() / 1000.0);
        if (e["event_type"] == "death") deaths.push_back(e["t_ms"].get<std::uint64_t>() / 1000.0);
    }

    struct Line {
        double t0, t1;
        const char* said;
        const char* kept;  // nullptr: the line goes
    };
    const Line lines[] = {
        {9, 12, "我一套带走了他，这波节奏很稳。", "这波节奏很稳。"},                    // Vexa kept 62 %
        {12, 15, "这一刀刺骨打掉了他40%的血。他赶紧交了保命。", "他赶紧交了保命。"},  // it took 18 %
        {15, 18, "刚才那下刺骨只打掉了18%，星太少了。", "刚才那下刺骨只打掉了18%，星太少了。"},
        {26, 29, "最后一下刺骨直接带走了他，漂亮。", "最后一下刺骨直接带走了他，漂亮。"},  // Orrin died
    };
    Json plan = Json::array();
    for (const auto& l : lines) plan.push_back({{"tStart", l.t0}, {"tEnd", l.t1}, {"narration", l.said}, {"keep", true}});
    Json request = {{"segments", plan}, {"style", "game"}, {"lang", "zh"}, {"outDur", 38.0}, {"reviewNotes", notes}};
    if (!kills.empty()) request["killTimes"] = kills;
    if (!deaths.empty()) request["deathTimes"] = deaths;
    const Json r = call("director_text_rules", {{"payload", request}});
    ASSERT_TRUE(r.is_object()) << r.dump();
    ASSERT_EQ(r["segments"].size(), std::size(lines)) << r.dump();
    for (std::size_t i = 0; i < std::size(lines); ++i) {
        const auto& out = r["segments"][i];
        if (!lines[i].kept) {
            EXPECT_EQ(out["keep"], false) << lines[i].said << "\n" << r["log"].dump();
            continue;
        }
        EXPECT_EQ(out["narration"], lines[i].kept) << lines[i].said << "\n" << said << r["log"].dump();
        EXPECT_NE(out.value("keep", true), false) << lines[i].said;
    }

    // without the review's notes nothing holds the claims back
    request.erase("reviewNotes");
    const Json bare = call("director_text_rules", {{"payload", request}});
    ASSERT_TRUE(bare.is_object()) << bare.dump();
    EXPECT_EQ(bare["segments"][0]["narration"], lines[0].said) << bare["log"].dump();
}

}  // namespace
}  // namespace velkaro::director
