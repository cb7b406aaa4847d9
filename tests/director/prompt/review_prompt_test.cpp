#include "director/prompt/review_prompt.h"

#include <set>

#include <gtest/gtest.h>

#include "director/rules/rules_fixture.h"

namespace velkaro::director {
namespace {

using test::seg;

// One line per rule, and lines that keep them.
constexpr const char* kGoal = "本来打算今天多钓几条。";
constexpr const char* kPersona = "老子今天就坐在这儿钓鱼。";
constexpr const char* kWork = "想起上周那个产品还没做完。";
constexpr const char* kStock = "不得不说,这水面真静。";
constexpr const char* kViewer = "大家看,浮漂又动了。";
constexpr const char* kTruth = "人生就是一场漫长的等待。";
constexpr const char* kPlain = "浮漂动了一下,又停了。";
constexpr const char* kPlain2 = "风从湖面吹过来,有点凉。";

std::string rule_of(const std::string& flag) {
    for (const char* r : {"GOAL", "PERSONA", "WORK", "STOCK", "VIEWER", "GENERAL TRUTH"})
        if (flag.find(r) != std::string::npos) return r;
    return "?";
}

TEST(ReviewFlags, EachRuleFiresOnALineThatBreaksItAndNotOnOneThatKeepsIt) {
    struct Case {
        const char* line;
        const char* persona;
        std::string want;  // the rule, empty for no flag
    };
    const std::vector<Case> cases = {
        {kGoal, "", "GOAL"},       {kPersona, "", "PERSONA"},  {kPersona, "一个自称老子的老渔夫", ""},
        {kStock, "", "STOCK"},     {kViewer, "", "VIEWER"},    {kTruth, "", "GENERAL TRUTH"},
        {kPlain, "", ""},          {kPlain2, "老子", ""},       {kWork, "", ""},  // one work mention is no flag
    };
    for (const auto& c : cases) {
        const auto flags = collect_review_flags({seg(0, 3, c.line)}, c.persona);
        EXPECT_EQ(flags.empty() ? std::string() : rule_of(flags[0]), c.want) << c.line;
        if (!flags.empty()) {
            EXPECT_TRUE(flags[0].starts_with("#0")) << flags[0];
            EXPECT_TRUE(flags[0].ends_with(c.line)) << flags[0];
        }
    }
}

TEST(ReviewFlags, FirstRuleWinsWorkCountsAndSkippedLinesKeepTheirNumbers) {
    // Goal talk that is also a general truth gets the goal flag only.
    auto flags = collect_review_flags({seg(0, 3, "本来打算钓鱼,人生就是等待。")}, "");
    ASSERT_EQ(flags.size(), 1u);
    EXPECT_EQ(rule_of(flags[0]), "GOAL");

    const std::vector<DirSeg> segs = {seg(0, 3, kWork), seg(3, 6, kTruth, false), seg(6, 9, "   "),
                                      seg(9, 12, "上线之后,人生就是一场等待。"), seg(12, 15, "产品的事先放下。")};
    flags = collect_review_flags(segs, "");
    ASSERT_EQ(flags.size(), 2u);
    EXPECT_EQ(flags[0], "#3" + flags[0].substr(2));
    EXPECT_NE(flags[0].find("WORK MENTION #2"), std::string::npos) << flags[0];
    EXPECT_TRUE(flags[1].starts_with("#4")) << flags[1];
    EXPECT_NE(flags[1].find("#3"), std::string::npos) << flags[1];

    // The first work mention falls through to the later rules.
    flags = collect_review_flags({seg(0, 3, "产品的事不想了,人生就是一场等待。")}, "");
    ASSERT_EQ(flags.size(), 1u);
    EXPECT_EQ(rule_of(flags[0]), "GENERAL TRUTH");
    EXPECT_EQ(flags[0], "#0 GENERAL TRUTH: 产品的事不想了,人生就是一场等待。");
}

ReviewReq musing_req(std::vector<DirSeg> segs, double out_dur = 600, Json projected = Json::object()) {
    ReviewReq r;
    r.segments = std::move(segs);
    r.style = "game_musing";
    r.out_dur = out_dur;
    r.projected = std::move(projected);
    return r;
}

std::vector<DirSeg> plain_lines(std::size_t n, double from = 0, double step = 3) {
    std::vector<DirSeg> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(seg(from + i * step, from + i * step + 2, kPlain));
    return out;
}

TEST(ReviewFlags, GeneralTruthsWidenTheBudgetOnlyBeyondTwo) {
    for (std::size_t truths : {2u, 3u, 5u}) {
        auto segs = plain_lines(40 - truths);
        for (std::size_t i = 0; i < truths; ++i) segs.push_back(seg(200 + i * 3, 202 + i * 3, kTruth));
        const auto f = build_review_flags(musing_req(segs), review_base_edits(40));
        EXPECT_EQ(review_base_edits(40), 5);
        if (truths <= 2) {
            EXPECT_EQ(f.text, "") << truths;  // neither the truth block nor the other flags
            EXPECT_EQ(f.max_edits, 5);
        } else {
            EXPECT_NE(f.text.find("(" + std::to_string(truths) + " of them)"), std::string::npos);
            EXPECT_EQ(f.max_edits, 5 + static_cast<std::int64_t>(truths) - 2);
        }
    }
    // Capped at 18.
    auto segs = plain_lines(100);
    for (std::size_t i = 0; i < 20; ++i) segs.push_back(seg(400 + i * 3, 402 + i * 3, kTruth));
    EXPECT_EQ(build_review_flags(musing_req(segs), 12).max_edits, 18);
    // Other styles carry no flags at all.
    auto epic = musing_req({seg(0, 3, kGoal)});
    epic.style = "game_epic";
    EXPECT_EQ(build_review_flags(epic, 3).text, "");
}

// A shell tutorial: what was typed, clicked and shown. A line that names a program or a
// version nothing of it shows is flagged in every style; one the recording backs is not.
TEST(ReviewFlags, NamesAndNumbersNothingInTheRecordingShowsAreFlagged) {
    const Json projected = {
        {"events", {{{"t", 12.0}, {"type", "typed"}, {"text", "vim notes.txt"}}, {{"t", 20.0}, {"type", "click"}, {"target", "Save"}}}},
        {"scenes", {{{"t", 30.0}, {"text", "Ubuntu 24.04 LTS"}}}},
        {"speech", {{{"t", 40.0}, {"text", "and that is version 2.7 of the tool"}}}},
    };
    struct Row {
        const char* line;
        std::vector<std::string> flagged;  // in the line's order; empty: backed
    };
    const std::vector<Row> rows = {
        {"Python 3.12 is installed here.", {"3.12"}},
        {"We open the notes with Vim and press Save.", {}},
        {"This runs on Ubuntu 24.04, as the speaker says of version 2.7.", {}},
        {"Then we call GitHub Copilot for 15 suggestions.", {"GitHub", "Copilot", "15"}},
        {"Two apples, fresh bread, green tea and a bag of rice.", {}},
        {"我们装好了 Python 3.12。", {"Python", "3.12"}},
    };
    for (const auto& row : rows) {
        const auto flags = collect_unbacked_claims({seg(5, 9, row.line)}, projected);
        if (row.flagged.empty()) {
            EXPECT_TRUE(flags.empty()) << row.line << ": " << (flags.empty() ? "" : flags[0]);
            continue;
        }
        ASSERT_EQ(flags.size(), 1u) << row.line;
        std::string want = "#0 NOT IN THE RECORDING 「";
        for (std::size_t k = 0; k < row.flagged.size(); ++k) want += (k ? "」「" : "") + row.flagged[k];
        EXPECT_EQ(flags[0], want + "」: " + row.line);
    }
    // The review of a talk-through carries the flag and widens its budget for it.
    ReviewReq req;
    req.segments = {seg(2, 6, "We open the notes with Vim."), seg(8, 12, "Python 3.12 is installed here.")};
    req.style = "talkthrough";
    req.projected = projected;
    const auto f = build_review_flags(req, 3);
    EXPECT_NE(f.text.find("NAMES AND NUMBERS NOTHING IN THE RECORDING SHOWS"), std::string::npos) << f.text;
    EXPECT_NE(f.text.find("#1 NOT IN THE RECORDING 「3.12」: Python 3.12 is installed here."), std::string::npos) << f.text;
    EXPECT_EQ(f.max_edits, 4);
}

TEST(ReviewFlags, MovingTailNoteAndItsBudget) {
    // A 120 s film with the ride (80, 118): six lines from 79.5 s on.
    auto segs = plain_lines(3, 10, 10);
    for (double t : {79.5, 84.0, 90.0, 96.0, 104.0, 112.0}) segs.push_back(seg(t, t + 3, kPlain2));
    segs.push_back(seg(79.4 - 10, 79.4 - 8, kPlain));
    auto f = build_review_flags(musing_req(segs, 120, {{"moving", {{10, 20}, {80, 118}}}}), 3);
    EXPECT_NE(f.text.find("from 80s on"), std::string::npos) << f.text;
    EXPECT_NE(f.text.find("Cut at least 3 "), std::string::npos) << f.text;
    EXPECT_NE(f.text.find("#3 [79.5s] " + std::string(kPlain2)), std::string::npos) << f.text;
    EXPECT_EQ(f.max_edits, 6);
    // Only four lines after the ride's start: no note.
    segs.resize(7);
    f = build_review_flags(musing_req(segs, 120, {{"moving", {{80, 118}}}}), 3);
    EXPECT_EQ(f.text, "");
    EXPECT_EQ(f.max_edits, 3);
    // A ride that starts before 0.6 of the film is no tail.
    segs = plain_lines(10, 61, 5);
    f = build_review_flags(musing_req(segs, 120, {{"moving", {{60, 118}}}}), 3);
    EXPECT_EQ(f.text, "");
    // Capped at 20.
    segs = plain_lines(40, 80, 1);
    EXPECT_EQ(build_review_flags(musing_req(segs, 120, {{"moving", {{80, 118}}}}), 12).max_edits, 20);
}

TEST(ReviewPrompt, PlanTextStyleNoteAndEditBudget) {
    EXPECT_EQ(review_plan_text("{}"), "(none)");
    EXPECT_EQ(review_plan_text("not json"), "(none)");
    EXPECT_EQ(review_plan_text(R"({"plan": 1})"), "(none)");
    const std::string empty_chosen = review_plan_text(R"({"chosen": "x"})");
    EXPECT_NE(empty_chosen, "(none)");  // the labels alone are longer than 30 bytes
    const std::string plan = review_plan_text(
        R"({"chosen": {"throughline": "一个人的湖", "stance": "calm", "callback": "第一条鱼", "other": 1}})");
    for (const char* part : {"一个人的湖", "calm", "第一条鱼"}) EXPECT_NE(plan.find(part), std::string::npos) << plan;
    EXPECT_LT(plan.find("一个人的湖"), plan.find("calm"));
    const std::string longer = review_plan_text(
        R"({"chosen": {"throughline": ")" + std::string(300, 'a') + R"("}})");
    EXPECT_NE(longer.find(std::string(200, 'a')), std::string::npos);
    EXPECT_EQ(longer.find(std::string(201, 'a')), std::string::npos);

    EXPECT_EQ(review_style_note("game"), "PLAY-BY-PLAY GAME COMMENTARY.");
    std::set<std::string_view> notes;
    for (const char* s : {"game", "game_fun", "game_epic", "game_teach", "game_musing", "talkthrough"})
        notes.insert(review_style_note(s));
    EXPECT_EQ(notes.size(), 6u);
    EXPECT_EQ(review_style_note("hype"), review_style_note("talkthrough"));
    EXPECT_EQ(review_style_note("game_"), review_style_note("talkthrough"));

    for (auto [n, want] : {std::pair{0u, 3}, {10u, 3}, {40u, 5}, {120u, 12}, {200u, 12}})
        EXPECT_EQ(review_base_edits(n), want) << n;
}

}  // namespace
}  // namespace velkaro::director

#include "director/prompt/commands.h"
#include "director/prompt_parts/facts.h"
#include "director/prompt_parts/opening_rules.h"

namespace velkaro::director {
namespace {

const Json kReviewPack = {
    {"scriptReview", "{{outDur}}¦{{styleNote}}¦{{plan}}¦{{persona}}¦{{facts}}¦{{flags}}¦{{script}}¦{{maxEdits}}¦{{langName}}"}};

std::string review(const Json& payload, const Json& pack = kReviewPack) {
    auto r = run_prompt_command("director_review_prompt", payload, pack);
    return r ? r->get<std::string>() : "ERR " + r.error().message;
}

std::vector<std::string> prompt_fields(const std::string& prompt) {
    std::vector<std::string> out;
    std::size_t from = 0;
    const std::string sep = "¦";
    for (std::size_t bar; (bar = prompt.find(sep, from)) != std::string::npos; from = bar + sep.size())
        out.push_back(prompt.substr(from, bar - from));
    out.push_back(prompt.substr(from));
    return out;
}

Json review_req(std::string style) {
    const Json segs = {{{"tStart", 0}, {"tEnd", 2.25}, {"narration", " 浮漂动了 "}},
                       {{"tStart", 3}, {"tEnd", 5}, {"narration", "不说了"}, {"keep", false}},
                       {{"tStart", 6}, {"tEnd", 9}, {"narration", "大家看,又上钩了。"}}};
    return {{"segments", segs},
            {"projected", {{"gameEvents", Json::array()}, {"moving", {{30, 40}}}}},
            {"lang", "zh"},
            {"style", std::move(style)},
            {"outDur", 60}};
}

TEST(ReviewCommand, FillsTheNinePlaceholdersInOrder) {
    Json req = review_req("game_musing");
    req["persona"] = "   ";
    const auto f = prompt_fields(review(req));
    ASSERT_EQ(f.size(), 9u) << review(req);
    EXPECT_EQ(f[0], "60.0");
    EXPECT_EQ(f[1], review_style_note("game_musing"));
    EXPECT_EQ(f[2], "(none)");
    EXPECT_EQ(f[3], "(none)");
    const Json moved = add_moving_events(req["projected"], "game_musing");
    EXPECT_NE(moved, req["projected"]);  // the moving stretch became game events ...
    EXPECT_EQ(f[4], build_facts_block(moved, "game_musing"));  // ... and the facts see them
    EXPECT_NE(f[5].find("#2 TALKS TO THE VIEWER: 大家看,又上钩了。"), std::string::npos) << f[5];
    EXPECT_EQ(f[6], "#0 [0.0–2.3s] 浮漂动了\n#2 [6.0–9.0s] 大家看,又上钩了。");
    EXPECT_EQ(f[7], "3");
    EXPECT_EQ(f[8], "Simplified Chinese");

    const auto g = prompt_fields(review(review_req("game")));
    EXPECT_EQ(g[1], "PLAY-BY-PLAY GAME COMMENTARY.");
    EXPECT_EQ(g[4], build_facts_block(review_req("game")["projected"], "game"));
    EXPECT_EQ(g[5], "");  // no flags outside the musing style
    Json persona = review_req("game");
    persona["persona"] = std::string(1600, 'p');
    EXPECT_EQ(prompt_fields(review(persona))[3], std::string(1500, 'p'));
}

TEST(ReviewCommand, RequestErrorsArePrefixedBuilderErrorsAreNot) {
    Json no_style = review_req("game");
    no_style.erase("style");
    Json null_plan = review_req("game");
    null_plan["plan"] = nullptr;
    Json six = Json::array();
    for (const char* k : {"segments", "projected", "lang", "style"}) six.push_back(review_req("game")[k]);
    six.push_back("");
    six.push_back("");
    Json seven = six;
    seven.push_back(60);
    struct Case {
        Json payload;
        std::string want;
    };
    const std::vector<Case> cases = {
        {no_style, "ERR director_review_prompt: missing field `style`"},
        {null_plan, "ERR director_review_prompt: invalid type: null, expected a string"},
        {six, "ERR director_review_prompt: invalid length 6, expected struct ReviewReq with 7 elements"},
        {{{"payload", review_req("game")}}, "ERR director_review_prompt: missing field `segments`"},
    };
    for (const auto& c : cases) EXPECT_EQ(review(c.payload), c.want) << c.payload.dump();
    EXPECT_EQ(review(seven), review(review_req("game")));
    const std::string missing = review(review_req("game"), Json::object());
    EXPECT_TRUE(missing.starts_with("ERR ") && !missing.starts_with("ERR director_review_prompt")) << missing;
    EXPECT_NE(missing.find("scriptReview"), std::string::npos);
}

}  // namespace
}  // namespace velkaro::director
