#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "game_parsers/wow_review.h"
#include "support/files.h"
#include "support/log_capture.h"

namespace velkaro::game_parsers {
namespace {

constexpr std::uint64_t kStartS = 1700000000;
constexpr std::uint64_t kBase = kStartS * 1000;  // the recording starts with the session
using Casts = std::vector<std::pair<std::uint64_t, std::string>>;

// One session of the add-on's file in the game's own form; `events` are Lua tables.
std::string coach_file(const std::vector<std::string>& events, const std::string& extra = "[\"char\"] = \"Arel\",") {
    std::string s = "VelkaroPvPCoachLog = {\n\t[\"sessions\"] = {\n\t\t{\n\t\t\t" + extra +
                    fmt::format("\n\t\t\t[\"start\"] = {},\n\t\t\t[\"zone\"] = \"纳格兰\",\n\t\t\t[\"events\"] = {{\n", kStartS);
    for (std::size_t i = 0; i < events.size(); ++i) s += fmt::format("\t\t\t\t{{ {} }}, -- [{}]\n", events[i], i + 1);
    return s + "\t\t\t},\n\t\t}, -- [1]\n\t},\n}\n";
}

std::string prompt_line(double t, const char* rule, const char* spell = "肾击", const char* extra = "") {
    return fmt::format("[\"kind\"] = \"prompt\", [\"t\"] = {}, [\"rule\"] = \"{}\", [\"spell\"] = \"{}\", [\"title\"] = \"控他\", "
                       "[\"sub\"] = \"留饰品\", {}",
                       t, rule, spell, extra);
}
std::string outcome_line(const char* kind, double t, const char* how = nullptr) {
    return fmt::format("[\"kind\"] = \"{}\", [\"t\"] = {}{}", kind, t, how ? fmt::format(", [\"how\"] = \"{}\"", how) : "");
}

CoachReview coach_review(const std::string& text, const Casts& casts = {}, OutcomeTimes idx = {}, std::uint64_t dur = 600000,
                   std::string_view player = "Arel-Realm") {
    auto r = parse_pvp_coach_log(text, kBase, dur, player, casts, idx);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message);
    return r ? *r : CoachReview{};
}

std::vector<std::string> review_lines(const CoachReview& r) {
    std::vector<std::string> out;
    for (const auto& e : r.events) out.push_back(fmt::format("{}|{}|{}", e.t_ms, e.score, e.description));
    return out;
}

TEST(CoachReview, SessionsByCharacter) {
    const std::string ev = "[\"kind\"] = \"review\", [\"t\"] = 1, [\"text\"] = \"x\"";
    const std::pair<const char*, std::size_t> cases[] = {
        {"[\"char\"] = \"Arel\",", 1}, {"[\"char\"] = \"Ar\",", 1}, {"[\"char\"] = \"Arelin\",", 0},
        {"", 1},                       {"[\"char\"] = \"\",", 1},  {"[\"char\"] = 5,", 1},
    };
    for (const auto& [ch, n] : cases) EXPECT_EQ(coach_review(coach_file({ev}, ch)).events.size(), n) << ch;
    EXPECT_EQ(coach_review(coach_file({ev}, "[\"char\"] = \"Arelin\","), {}, {}, 600000, "").events.size(), 1u);
}

TEST(CoachReview, DirectLines) {
    const auto r = coach_review(coach_file({
        "[\"kind\"] = \"review\", [\"t\"] = -5, [\"text\"] = \"before\"",
        "[\"kind\"] = \"review\", [\"t\"] = 600.001, [\"text\"] = \"after\"",
        "[\"kind\"] = \"review\", [\"t\"] = 0, [\"text\"] = \"开局\"",
        "[\"kind\"] = \"review\", [\"t\"] = 1, [\"text\"] = \"打完\", [\"habits\"] = \"贪刀\", [\"tips\"] = \"早交保命\"",
        "[\"kind\"] = \"arena\", [\"t\"] = 2, [\"text\"] = \"盗贼+牧师 对 战士+德鲁伊\"",
        "[\"kind\"] = \"enemy\", [\"t\"] = 3, [\"enemy\"] = \"Zed\", [\"spec\"] = \"恢复德\", [\"role\"] = \"healer\"",
        "[\"kind\"] = \"enemy\", [\"t\"] = 4, [\"enemy\"] = \"Kay\", [\"spec\"] = \"神牧\", [\"role\"] = \"Healer\"",
        "[\"kind\"] = \"enemy\", [\"t\"] = 5, [\"enemy\"] = \"Kay\"",
    }));
    EXPECT_EQ(review_lines(r), (std::vector<std::string>{
                            "0|60|战斗复盘:开局",
                            "1000|60|战斗复盘:打完;老毛病:贪刀;教练建议:早交保命",
                            "2000|55|竞技场对阵(教练插件):盗贼+牧师 对 战士+德鲁伊",
                            "3000|40|对手 [Zed] 认出是恢复德,是治疗(按他放的招牌技能)",
                            "4000|40|对手 [Kay] 认出是神牧(按他放的招牌技能)",
                        }));
    for (const auto& e : r.events) {
        EXPECT_EQ(e.event_type, "situation");
        EXPECT_FALSE(e.source_name || e.spell_id || e.is_opponent || e.dur_ms);
    }
}

TEST(CoachReview, PromptJudgement) {
    struct Case {
        std::vector<std::string> events;
        Casts casts;
        std::string line;  // empty: nothing
    };
    const Case cases[] = {
        {{prompt_line(10, "x"), outcome_line("expired", 12)}, {{13000, "肾击"}}, "10000|45|教练提示:控他(留饰品) → 晚了 3.0 秒才按"},
        {{prompt_line(10, "x"), outcome_line("expired", 12)}, {{12300, "肾击"}}, "12300|70|教练提示:控他(留饰品) → 你按了:按对了"},
        {{prompt_line(10, "x")}, {{17000, "肾击"}}, "17000|70|教练提示:控他(留饰品) → 你按了:按对了"},
        {{prompt_line(10, "x")}, {{18500, "肾击"}}, "10000|35|教练提示:控他(留饰品)"},
        {{prompt_line(10, "x"), outcome_line("expired", 12)}, {}, "10000|45|教练提示:控他(留饰品) → 没按"},
        {{prompt_line(10, "x"), outcome_line("hit", 20, "手快")}, {{18700, "肾击"}, {20400, "肾击"}},
         "20400|70|教练提示:控他(留饰品) → 你按了:手快"},
        {{prompt_line(10, "move"), outcome_line("hit", 11)}, {}, ""},
        {{prompt_line(10, "test")}, {}, ""},
        {{prompt_line(10, "x"), outcome_line("replaced", 11)}, {{9400, "肾击"}}, "10000|35|教练提示:控他(留饰品)"},
        {{"[\"kind\"] = \"prompt\", [\"t\"] = 10, [\"title\"] = \"散开\""}, {}, "10000|40|教练提醒:散开"},
        {{"[\"kind\"] = \"prompt\", [\"t\"] = 10, [\"spell\"] = \"脚踢\"", outcome_line("expired", 11)}, {},
         "10000|45|教练提示:脚踢 → 没按"},
    };
    for (const auto& c : cases) {
        const auto got = review_lines(coach_review(coach_file(c.events), c.casts));
        if (c.line.empty()) {
            EXPECT_TRUE(got.empty()) << c.events[0];
        } else {
            ASSERT_EQ(got.size(), 1u) << c.events[0];
            EXPECT_EQ(got[0], c.line);
        }
    }
    // A second prompt for the spell 3 s later ends the first one's search 2.5 s after it.
    const auto two = review_lines(coach_review(coach_file({prompt_line(10, "x"), prompt_line(13, "y")}), {{12800, "肾击"}}));
    EXPECT_EQ(two, (std::vector<std::string>{"10000|35|教练提示:控他(留饰品)", "12800|70|教练提示:控他(留饰品) → 你按了:按对了"}));
}

TEST(CoachReview, RunsResultsAndZoneReports) {
    OutcomeTimes idx;
    idx.any = true;
    // Three lowhp prompts: 10 s and 15 s form a run, 24 s starts another.
    auto r = coach_review(coach_file({prompt_line(10, "lowhp"), prompt_line(15, "lowhp"), prompt_line(24, "lowhp")}), {}, idx);
    EXPECT_EQ(review_lines(r), (std::vector<std::string>{
                            "10000|35|教练提示:控他 ×2(这 5 秒内连续提示);结果:之后 15 秒没有倒下",
                            "24000|35|教练提示:控他(留饰品);结果:之后 15 秒没有倒下",
                            "24000|72|赛后决策复盘(教练插件):这一段 2 个关键决策 —— 按了 0、晚按 0、没按 0",
                        }));
    ASSERT_EQ(r.entries.size(), 1u);
    EXPECT_EQ(coach_decision_entry_to_json(r.entries[0]).dump(),
              R"({"zone":"纳格兰","rows":[{"t_ms":10000,"label":"控他","verdict":"没判","result":"之后 15 秒没有倒下",)"
              R"("outcome":"survived"},{"t_ms":24000,"label":"控他","verdict":"没判","result":"之后 15 秒没有倒下",)"
              R"("outcome":"survived"}],"pressed":0,"late":0,"missed":0,"key":null,"at_ms":24000})");
    // Without events nothing survives; one row makes no report.
    r = coach_review(coach_file({prompt_line(10, "lowhp"), prompt_line(24, "lowhp")}));
    EXPECT_EQ(review_lines(r)[0], "10000|35|教练提示:控他(留饰品)");
    EXPECT_TRUE(coach_review(coach_file({prompt_line(10, "lowhp")}), {}, idx).entries.empty());

    // Three kidney prompts, all pressed, the enemy Zed killed 4.4 s after the last.
    OutcomeTimes kills;
    kills.any = true;
    kills.kills = {{3000, std::string("Zed-Realm")}, {20400, std::string("Ann-Realm")}, {20400, std::string("Zed-Realm")}};
    r = coach_review(coach_file({prompt_line(10, "kidney", "肾击", "[\"enemy\"] = \"Zed\","), prompt_line(12, "kidney", "肾击", "[\"enemy\"] = \"Zed\","),
                           prompt_line(16, "kidney", "肾击", "[\"enemy\"] = \"Zed\",")}),
               {{10100, "肾击"}, {12100, "肾击"}, {16000, "肾击"}}, kills);
    EXPECT_EQ(review_lines(r), (std::vector<std::string>{"10100|75|教练提示:控他 ×3(这 6 秒内连续提示) → 都按了;结果:4 秒后击杀 [Zed]"}));
    // killwindow without kills and 15 s left: no_kill, score unchanged.
    r = coach_review(coach_file({prompt_line(10, "killwindow"), outcome_line("expired", 11), prompt_line(30, "burst"), outcome_line("expired", 31)}),
               {}, [] {
                   OutcomeTimes t;
                   t.any = true;
                   t.deaths = {32500};
                   return t;
               }());
    EXPECT_EQ(review_lines(r), (std::vector<std::string>{
                            "10000|45|教练提示:控他(留饰品) → 没按;结果:之后 15 秒没杀掉人",
                            "30000|75|教练提示:控他(留饰品) → 没按;结果:3 秒后阵亡",
                            "32500|72|赛后决策复盘(教练插件):这一段 2 个关键决策 —— 按了 0、晚按 0、没按 2;"
                            "最要紧的一处:0:30 控他(没按),3 秒后阵亡",
                        }));
    ASSERT_EQ(r.entries.size(), 1u);
    EXPECT_EQ(r.entries[0].key, 1u);
    EXPECT_EQ(r.entries[0].at_ms, 32500u);
}

TEST(CoachReview, PveRunsAndMixes) {
    // A pve run without late or missed prompts leaves nothing; one miss brings it back.
    EXPECT_TRUE(coach_review(coach_file({prompt_line(10, "pve_build"), outcome_line("hit", 10), prompt_line(12, "pve_build")})).events.empty());
    auto r = coach_review(coach_file({prompt_line(10, "pve_build"), outcome_line("hit", 10), prompt_line(12, "pve_build"), outcome_line("expired", 13),
                                prompt_line(14, "pve_build"), outcome_line("expired", 15)}),
                    {{10000, "肾击"}});
    EXPECT_EQ(review_lines(r), (std::vector<std::string>{"10000|25|教练提示:控他 ×3(这 4 秒内连续提示) → 按了 1 次、漏了 2 次"}));
    // Alternating spells never form runs.
    r = coach_review(coach_file({prompt_line(10, "x", "a"), prompt_line(11, "x", "b"), prompt_line(12, "x", "a")}));
    EXPECT_EQ(r.events.size(), 3u);
}

TEST(CoachReview, FilesAndErrors) {
    const auto client = test::fresh_dir("coach") / "_retail_";
    std::filesystem::create_directories(client / "Logs");
    const auto log = client / "Logs" / "WoWCombatLog.txt";
    std::ofstream(log) << "";
    EXPECT_TRUE(read_pvp_coach_log(log, kBase, 600000, "Arel", {}).empty());  // no Account folder
    const auto sv = client / "WTF" / "Account" / "ACC1" / "SavedVariables";
    std::filesystem::create_directories(sv);
    std::ofstream(sv / "VelkaroPvPCoach.lua") << coach_file({"[\"kind\"] = \"review\", [\"t\"] = 1, [\"text\"] = \"x\""});
    {
        test::LogCapture logs("game_parsers::wow_coach");  // the target "app_lib::game_parsers::wow_coach"
        EXPECT_EQ(read_pvp_coach_log(log, kBase, 600000, "Arel", {}).size(), 1u);
        EXPECT_EQ(logs.count("[GameLog] coach add-on record: 1 events within the recording"), 1);
    }
    // A broken file costs only a warning: no events, no reports.
    std::ofstream(sv / "VelkaroPvPCoach.lua") << "VelkaroPvPCoachLog = { [\"sessions\"] = {";
    EXPECT_TRUE(read_pvp_coach_log(log, kBase, 600000, "Arel", {}).empty());
    EXPECT_TRUE(read_coach_decision_review(log, kBase, 600000, "Arel", {}).empty());
    const auto err = parse_pvp_coach_log("VelkaroPvPCoachLog = {", kBase, 1, "", {}, {});
    ASSERT_FALSE(err.has_value());
    EXPECT_EQ(err.error().message, "a table is not closed");
    // Not UTF-8: decoded with replacements, still read.
    std::ofstream(sv / "VelkaroPvPCoach.lua") << coach_file({"[\"kind\"] = \"review\", [\"t\"] = 1, [\"text\"] = \"a\xff\""});
    const auto ev = read_pvp_coach_log(log, kBase, 600000, "Arel", {});
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].description, "战斗复盘:a\xEF\xBF\xBD");
    // Too large: refused unread.
    std::filesystem::resize_file(sv / "VelkaroPvPCoach.lua", kMaxCoachFileBytes + 1);
    EXPECT_FALSE(read_coach_saved_variables(sv / "VelkaroPvPCoach.lua").has_value());
}

}  // namespace
}  // namespace velkaro::game_parsers
