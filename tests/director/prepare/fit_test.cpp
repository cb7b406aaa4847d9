#include "director/prepare/fit.h"

#include <gtest/gtest.h>

#include "director/prepare/commands.h"
#include "director/prepare/prepare.h"
#include "support/log_capture.h"

namespace velkaro::director {
namespace {

DirSeg fit_line(double t0, std::string narration, double t1 = -1) {
    return new_dir_seg(t0, t1 < 0 ? t0 + 1 : t1, std::move(narration));
}
DirSeg with(DirSeg s, std::string_view key, Json v) {
    s.set_extra(key, std::move(v));
    return s;
}

TEST(SpeakingTime, UnitsRatesAndOffsets) {
    EXPECT_EQ(count_speech_units("Hello, big world", has_cjk_ideograph("Hello, big world")), 3u);
    EXPECT_EQ(count_speech_units("你好，世界", true), 5u);
    EXPECT_EQ(count_speech_units("OK 好的", has_cjk_ideograph("OK 好的")), 4u);
    EXPECT_DOUBLE_EQ(line_speaking_time(fit_line(0, "一二三四五六七八九十一二"), 4, 3), 3.0);
    EXPECT_DOUBLE_EQ(line_speaking_time(fit_line(0, "one two three four five six seven eight nine"), 4, 3), 3.0);
    auto silent = fit_line(0, "words here");
    silent.keep = false;
    EXPECT_EQ(line_speaking_time(silent, 4, 3), 0.0);
    EXPECT_EQ(line_speaking_time(fit_line(0, " \u3000 "), 4, 3), 0.0);

    auto measured = with(fit_line(0, "  a b c d  "), "spoken", Json{{"sec", 2}, {"text", "a b c d"}});
    EXPECT_DOUBLE_EQ(line_speaking_rate(measured, 4, 3), 2.0);
    for (const Json& sp : {Json{{"sec", 0.05}, {"text", "a b c d"}}, Json{{"sec", "2"}, {"text", "a b c d"}},
                           Json{{"sec", 2}, {"text", "a b c"}}, Json("x")})
        EXPECT_DOUBLE_EQ(line_speaking_rate(with(fit_line(0, "a b c d"), "spoken", sp), 4, 3), 3.0) << sp.dump();

    auto boss = with(fit_line(0, "we finally beat the boss"), "keyWord", "boss");
    EXPECT_DOUBLE_EQ(*keyword_speaking_offset(boss, 4, 2), 2.0);
    EXPECT_DOUBLE_EQ(*keyword_speaking_offset(with(fit_line(0, "we win"), "keyWord", "dragon"), 4, 2), 0.0);
    EXPECT_FALSE(keyword_speaking_offset(with(fit_line(0, "we win"), "keyWord", 3), 4, 2));
}

TEST(SpeakingTime, SlotEndsAndOverlong) {
    std::vector<DirSeg> lines = {fit_line(0, "a b c d e f"), fit_line(5, "a b", 6)};
    EXPECT_EQ(line_slot_end(lines, 0, 10), 5);
    EXPECT_EQ(line_slot_end(lines, 1, 10), 10);
    EXPECT_EQ(line_slot_end(lines, 1, 3), 6);
    // 6 words at 1/s need 6 s; a slot of 5 s tolerates 6.0 s and not 6.05.
    EXPECT_FALSE(is_line_overlong(lines, 0, 10, 4, 1));
    lines[1].t_start = 4.95;
    EXPECT_TRUE(is_line_overlong(lines, 0, 10, 4, 1));
    EXPECT_FALSE(is_line_overlong({with(lines[0], "opener", true), lines[1]}, 0, 10, 4, 1));
    EXPECT_TRUE(is_line_overlong({with(lines[0], "opener", "true"), lines[1]}, 0, 10, 4, 1));
}

std::vector<double> starts(const std::vector<DirSeg>& s) {
    std::vector<double> out;
    for (const auto& x : s) out.push_back(x.t_start);
    return out;
}

TEST(SlotFitting, OrderEndsAndAlignment) {
    EXPECT_TRUE(fit_narration_slots({}, 10, 4, 3, {}).segments.empty());
    auto one = fit_narration_slots({with(fit_line(2, "hello", 3), "x", 1)}, 10, 4, 3, {});
    ASSERT_EQ(one.segments.size(), 1u);
    EXPECT_EQ(one.segments[0].t_start, 2);
    EXPECT_EQ(one.segments[0].t_end, 10);
    EXPECT_EQ(*one.segments[0].extra_value("x"), 1);

    auto order = fit_narration_slots({fit_line(5, ""), fit_line(4, ""), fit_line(4, "")}, 10, 4, 3, {});
    // silent lines: the short ones fall away, the last stays.
    EXPECT_EQ(starts(order.segments).back(), 5.1);

    auto a = fit_line(14, "go");
    a.at = 10;
    auto b = fit_line(12.5, "go");
    b.at = 10;
    auto moved = fit_narration_slots({fit_line(0, "hi", 1), a, fit_line(30, "end")}, 40, 4, 3, {});
    EXPECT_DOUBLE_EQ(moved.segments[1].t_start, 10.8);
    auto stays = fit_narration_slots({fit_line(0, "hi", 1), b, fit_line(30, "end")}, 40, 4, 3, {});
    EXPECT_DOUBLE_EQ(stays.segments[1].t_start, 12.5);
    auto first = fit_line(50, "first");
    first.at = 1;
    auto kept_first = fit_narration_slots({first, fit_line(60, "x")}, 80, 4, 3, {});
    EXPECT_EQ(kept_first.segments[0].t_start, 50);
}

TEST(SlotFitting, KeyWordHeardNearItsEvent) {
    // keyword two words in at 2 words/s: heard 1 s after the start.
    auto late = with(fit_line(20, "we beat boss now"), "keyWord", "boss");
    late.at = 17;  // heard at 21 = at + 4: pulled so it is heard at at + 0.8
    auto r = fit_narration_slots({fit_line(0, "x", 1), late, fit_line(40, "end")}, 50, 4, 2, {});
    EXPECT_DOUBLE_EQ(r.segments[1].t_start, 16.8);
    auto bound = with(fit_line(20, "we beat boss now"), "keyWord", "boss");
    bound.at = 17;
    auto r2 = fit_narration_slots({fit_line(16.5, "x y"), bound, fit_line(40, "end")}, 50, 4, 2, {});
    EXPECT_DOUBLE_EQ(r2.segments[1].t_start, 17.5);  // one second after the spoken line before it
    auto early = with(fit_line(10, "we beat boss now"), "keyWord", "boss");
    early.at = 10.8;  // heard at 11 < at + 0.3: pushed to be heard at at + 0.8
    auto r3 = fit_narration_slots({fit_line(0, "x", 1), early, fit_line(40, "end")}, 50, 4, 2, {});
    EXPECT_DOUBLE_EQ(r3.segments[1].t_start, 10.6);
    auto capped = with(fit_line(10, "we beat boss now"), "keyWord", "boss");
    capped.at = 14;
    auto r4 = fit_narration_slots({fit_line(0, "x", 1), capped, fit_line(14, "end")}, 50, 4, 2, {});
    EXPECT_DOUBLE_EQ(r4.segments[1].t_start, 13.0);
}

TEST(SlotFitting, AnswerLinesClaimRoom) {
    // The answer needs 4 s (8 words at 2/s) and has 2 s: lines within 4.3 s of it yield.
    auto answer = with(fit_line(10, "one two three four five six seven eight"), "payoff", true);
    std::vector<DirSeg> lines = {fit_line(0, "a", 1), answer, fit_line(12, "b"), fit_line(14.2, "c"), fit_line(14.3, "d"), fit_line(30, "e")};
    auto r = fit_narration_slots(lines, 40, 4, 2, {});
    std::vector<bool> keep;
    for (const auto& s : r.segments) keep.push_back(s.keep);
    ASSERT_EQ(r.segments.size(), 6u);
    EXPECT_FALSE(r.segments[2].keep);
    EXPECT_FALSE(r.segments[3].keep);
    EXPECT_TRUE(r.segments[4].keep);
    auto protect = lines;
    protect[2] = with(protect[2], "keyWord", "b");
    auto r2 = fit_narration_slots(protect, 40, 4, 2, {});
    EXPECT_TRUE(r2.segments[2].keep);
    EXPECT_TRUE(r2.segments[3].keep);  // the walk stops at the first line that never yields
    // The last spoken line never yields.
    auto r3 = fit_narration_slots({fit_line(0, "a", 1), answer, fit_line(12, "b")}, 40, 4, 2, {});
    EXPECT_TRUE(r3.segments[2].keep);
}

TEST(SlotFitting, MergesShortSlots) {
    auto zh = fit_narration_slots({fit_line(0, "开场白说完"), fit_line(10, "好了。"), fit_line(10.6, "走吧。"), fit_line(20, "结束")}, 30, 100, 100, {});
    ASSERT_EQ(zh.merged, 1u);
    ASSERT_EQ(zh.segments.size(), 3u);
    EXPECT_EQ(zh.segments[1].narration, "好了。走吧。");
    EXPECT_EQ(zh.segments[1].t_start, 10);
    auto en = fit_narration_slots({fit_line(0, "start"), fit_line(10, "Nice."), fit_line(10.6, "Then we go."), fit_line(20, "end")}, 30, 100, 100, {});
    // Each sentence keeps its end; a line that stops mid-sentence goes on after a comma.
    EXPECT_EQ(en.segments[1].narration, "Nice. Then we go.");
    auto open = fit_narration_slots({fit_line(0, "开场白说完"), fit_line(10, "先点这里，"), fit_line(10.6, "再点保存。"), fit_line(20, "结束")}, 30, 100, 100, {});
    EXPECT_EQ(open.segments[1].narration, "先点这里，再点保存。");
    auto three = fit_narration_slots({fit_line(0, "start"), fit_line(10, "a."), fit_line(10.4, "b."), fit_line(10.8, "c."), fit_line(11.2, "d"), fit_line(30, "end")},
                                     40, 100, 100, {});
    // Three 0.4 s slots: the first two merge forward until the merged slot reaches a second.
    EXPECT_EQ(three.merged, 2u);
    EXPECT_EQ(three.segments[1].narration, "a. b. c.");
    EXPECT_EQ(three.segments[2].narration, "d");
    // The merged line holds the draft lines it took in, for the record of the checks.
    std::vector<DirSeg> keyed = {fit_line(0, "start"), fit_line(10, "a."), fit_line(10.4, "b."), fit_line(10.8, "c."), fit_line(11.2, "d"), fit_line(30, "end")};
    for (std::size_t k = 0; k < keyed.size(); ++k) keyed[k].set_extra("draftLine", Json(k));
    auto held = fit_narration_slots(keyed, 40, 100, 100, {});
    ASSERT_EQ(held.segments.size(), 4u);
    EXPECT_EQ(*held.segments[1].extra_value("draftLine"), 3);
    EXPECT_EQ(*held.segments[1].extra_value("joinedLines"), Json::parse("[1,2]"));
    EXPECT_EQ(held.segments[2].extra_value("joinedLines"), nullptr);
    auto pre = with(fit_line(10, "a."), "pre", 1);
    auto back = fit_narration_slots({fit_line(0, "start"), pre, fit_line(10.5, "b"), fit_line(30, "end")}, 40, 100, 100, {});
    EXPECT_EQ(back.segments[0].narration, "start a.");
    auto silent = fit_narration_slots({fit_line(0, "a"), fit_line(5, "", 5), fit_line(5.04, "b"), fit_line(9, "")}, 10, 100, 100, {});
    for (const auto& s : silent.segments) EXPECT_FALSE(s.narration.empty() && s.t_start == 5 && s.t_end <= 5.09);
    EXPECT_EQ(silent.segments.back().narration, "");
}

TEST(SlotFitting, SweepsAndPullsKeepTheirBounds) {
    // Line 0 runs 4 s into a 2 s slot: the next spoken line moves later, by at most 2 s.
    auto r = fit_narration_slots({fit_line(0, "a b c d e f g h"), fit_line(2, "x"), fit_line(20, "end")}, 30, 4, 2, {});
    EXPECT_DOUBLE_EQ(r.segments[1].t_start, 4.0);
    // An over-running line without `at` is pulled earlier by at most 2 s.
    auto p = fit_narration_slots({fit_line(0, "a"), fit_line(10, "a b c d e f g h i j"), fit_line(12, "end")}, 30, 4, 2, {});
    EXPECT_GE(p.segments[1].t_start, 8.0 - 1e-9);
    EXPECT_LT(p.segments[1].t_start, 10.0);
}

TEST(FitCommand, RepliesAndOnlyOverlong) {
    const Json empty = Json{{"segments", Json::array()}, {"outDur", 10}, {"cpsCjk", 4}, {"cpsLatin", 3}};
    EXPECT_EQ(director_fit_slots(empty)->dump(), R"({"segments":[],"merged":0,"overlong":[]})");
    Json segs = Json::array({Json{{"tStart", 0}, {"tEnd", 1}, {"narration", "a b c d e f g h i j"}, {"x", 1}},
                             Json{{"tStart", 0.5}, {"tEnd", 2}, {"narration", "b."}}});
    auto only = director_fit_slots(Json{{"segments", segs}, {"outDur", 3}, {"cpsCjk", 4}, {"cpsLatin", 3}, {"onlyOverlong", true}});
    ASSERT_TRUE(only);
    Json as_written = Json::array();
    for (const auto& s : segs) as_written.push_back(write_dir_seg(*read_dir_seg(s)));
    EXPECT_EQ((*only)["segments"], as_written);
    EXPECT_EQ((*only)["merged"], 0);
    EXPECT_EQ((*only)["overlong"].dump(), "[0]");
    auto bad = director_fit_slots(Json{{"segments", segs}, {"outDur", 3}, {"cpsCjk", 0}, {"cpsLatin", 3}});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message, "director_fit_slots: invalid value: integer `0`, expected a positive f64");
}

TEST(OverlongPrompt, ItemsAndTexts) {
    const std::vector<DirSeg> lines = {fit_line(0, " the dragon falls ", 3), with(fit_line(3, "the dragon falls"), "keyWord", "dragon"),
                                       with(fit_line(6, "the dragon falls"), "focusKeep", Json::array({"dragon", "falls", 5})),
                                       fit_line(9, "一二三"), fit_line(12, "abcd")};
    auto item = [&](std::size_t i, std::vector<std::string> kw = {}) {
        return build_overlong_item(lines, i, kw, 20, 4, 3);
    };
    EXPECT_FALSE(item(7));
    EXPECT_EQ(item(0)->text, "the dragon falls");
    EXPECT_EQ(item(1)->keep, (std::vector<std::string>{"dragon"}));
    EXPECT_EQ(item(2)->keep, (std::vector<std::string>{"dragon", "falls"}));
    EXPECT_EQ(item(1, {"drag", "the dragon", "x"})->keep, (std::vector<std::string>{"dragon", "the dragon"}));
    EXPECT_EQ(item(0, {"drag", "the dragon", "x"})->keep, (std::vector<std::string>{"the dragon"}));
    EXPECT_EQ(item(4, {"ab", "cd"})->keep, (std::vector<std::string>{"ab", "cd"}));
    EXPECT_EQ(item(4, {"ab", "abcd"})->keep, (std::vector<std::string>{"abcd"}));
    EXPECT_EQ(item(3)->max, 13);  // 3 s at 4 chars/s, x 1.1
    EXPECT_EQ(build_overlong_item({fit_line(0, "一二三"), fit_line(0.5, "x")}, 0, {}, 20, 4, 3)->max, 6);
    EXPECT_EQ(build_overlong_item({fit_line(5, "一二三"), fit_line(1, "x")}, 0, {}, 20, 4, 3)->max, 6);
    EXPECT_EQ(write_overlong_item(*item(0)).dump(), R"({"i":0,"max":9,"text":"the dragon falls"})");
    EXPECT_EQ(write_overlong_item(*item(1)).dump(), R"({"i":1,"max":9,"text":"the dragon falls","keep":["dragon"]})");
    EXPECT_EQ(format_overlong_item_line(*item(0), "words"), "[0] max 9 words — currently: the dragon falls — its slot: 0.0–3.0 s");
    const std::string with_keep = format_overlong_item_line(*item(2), "words");
    for (const char* part : {"2", "9", "words", "the dragon falls", "dragon / falls"})
        EXPECT_NE(with_keep.find(part), std::string::npos) << with_keep;

    const Json pack = {{"overlongRepair", "{{count}}|{{firstIdx}}|{{items}}"}, {"overlongRepairRetry", "in {{unit}}"}};
    // Lines longer than their budgets, and one (item 4, "abcd") already within it: no
    // shortening makes that one fit, so it is not asked for.
    std::vector<DirSeg> long_lines = lines;
    long_lines[1].narration = "the dragon falls from the sky and the whole raid cheers at last";
    long_lines[3].narration = "一二三四五六七八九十一二三四五六七八";
    Json segs = Json::array();
    for (const auto& l : long_lines) segs.push_back(write_dir_seg(l));
    auto r = director_overlong_prompt(
        Json{{"segments", segs}, {"idxs", {3, 1, 3, 7, 4}}, {"outDur", 20}, {"cpsCjk", 4}, {"cpsLatin", 3}, {"unit", "characters"}}, pack);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ((*r)["items"].size(), 3u);
    EXPECT_TRUE((*r)["prompt"].get<std::string>().starts_with("3|3|[3] max 13 characters — currently: 一二三四五六七八九十一二三四五六七八 — its slot: 9.0–12.0 s\n"))
        << (*r)["prompt"];
    EXPECT_EQ((*r)["prompt"].get<std::string>().find("abcd"), std::string::npos);
    EXPECT_EQ((*r)["retrySuffix"], "in characters");
    auto none = director_overlong_prompt(
        Json{{"segments", segs}, {"idxs", Json::array()}, {"outDur", 20}, {"cpsCjk", 4}, {"cpsLatin", 3}, {"unit", "w"}}, pack);
    EXPECT_EQ((*none)["prompt"], "0||");
    auto missing = director_overlong_prompt(
        Json{{"segments", segs}, {"idxs", Json::array()}, {"outDur", 20}, {"cpsCjk", 4}, {"cpsLatin", 3}, {"unit", "w"}}, Json::object());
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().message.ends_with("overlongRepair")) << missing.error().message;
}


TEST(FitLogs, PullForwardAndAnswerLines) {
    test::LogCapture log("director_fit");
    auto pulled = [](double start, double at) {
        Json l = {{"tStart", start}, {"tEnd", start + 1}, {"narration", "go now"}, {"at", at}};
        return Json{{"segments", Json::array({Json{{"tStart", 0}, {"tEnd", 1}, {"narration", "hi"}}, l,
                                              Json{{"tStart", 40}, {"tEnd", 41}, {"narration", "end"}}})},
                    {"outDur", 50}, {"cpsCjk", 4}, {"cpsLatin", 3}};
    };
    ASSERT_TRUE(director_fit_slots(pulled(14, 10)));  // moves to 10.8: 3.2 s earlier
    EXPECT_EQ(log.count("[Fit] moved earlier: \"go now\" 14.0s → 10.8s (its moment on arrival at=10.0s, spoken 4.0s after it)"), 1)
        << ::testing::PrintToString(log.lines());
    ASSERT_TRUE(director_fit_slots(pulled(11.8, 10)));  // moves exactly 1.0 s: not logged
    EXPECT_EQ(log.count("[Fit]"), 1);
    Json only = pulled(14, 10);
    only["onlyOverlong"] = true;
    ASSERT_TRUE(director_fit_slots(only));
    EXPECT_EQ(log.count("[Fit]"), 1);

    auto answer = with(fit_line(10, "one two three four five six seven eight"), "payoff", true);
    fit_narration_slots({fit_line(0, "a", 1), answer, fit_line(12, "the yielding line is long"), fit_line(30, "e")}, 40, 4, 2, {});
    EXPECT_EQ(log.count("[AI-Director] answer line gives way: \"the yielding line \" to \"one two three four\""), 1)
        << ::testing::PrintToString(log.lines());
}

TEST(KeyGameEvents, ByTypeAndSituationPrefix) {
    auto key = [](std::string type, std::string desc) {
        RawGameEvent e;
        e.type = std::move(type);
        e.desc = std::move(desc);
        return is_key_game_event(e);
    };
    EXPECT_TRUE(key("kill", ""));
    EXPECT_TRUE(key("flag", "anything"));
    EXPECT_TRUE(key("death", ""));
    EXPECT_FALSE(key("Kill", ""));
    EXPECT_FALSE(key("kills", ""));
    // The WoW parser's boss-fight lines are situations worth a line; its zone lines are not.
    EXPECT_TRUE(key("situation", "首领战开始:拉格纳罗斯(这段录像里的第 1 个首领)"));
    EXPECT_FALSE(key("situation", std::string(zone_marker()) + ":暴风城"));
    EXPECT_FALSE(key("situation", ""));
    EXPECT_FALSE(key("situation", "首"));
}


TEST(SlotFitting, AnEarlierPullStopsAfterTheLastSeamBeforeTheEvent) {
    auto over = fit_line(12, "one two three four five six");  // 3 s at 2 words/s in a 1 s slot
    over.at = 10;
    const std::vector<DirSeg> lines = {fit_line(0, "hi"), over, with(fit_line(13, "end"), "pre", 0.5)};
    struct Case {
        std::vector<double> seams;
        double want;
    };
    for (const Case& c : {Case{{}, 10.0}, Case{{9.95, 11}, 10.05}, Case{{10.0}, 10.1}, Case{{10.2}, 10.0}}) {
        auto r = fit_narration_slots(lines, 40, 4, 2, c.seams);
        ASSERT_EQ(r.segments.size(), 3u);
        EXPECT_NEAR(r.segments[1].t_start, c.want, 1e-9) << ::testing::PrintToString(c.seams);
    }
}

}  // namespace
}  // namespace velkaro::director
