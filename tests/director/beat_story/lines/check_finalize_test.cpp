#include "director/beat_story/beat_check.h"
#include "director/beat_story/compare.h"
#include "director/beat_story/finalize.h"

#include <cmath>
#include <thread>

#include <gtest/gtest.h>

namespace velkaro::director {
namespace {

// A sheet of two stretches, as the pages send it back.
Json sheet_json(double out_dur = 120) {
    return Json::parse(R"({"outDur":)" + std::to_string(out_dur) + R"(,
      "beats":[{"id":0,"t":0,"kinds":["open"],"facts":["到了湖边"]},{"id":1,"t":60,"kinds":["catch"],"facts":["钓上鲈鱼","第一条"]}],
      "stretches":[{"id":0,"t0":0,"t1":60,"state":"active","linesMin":1,"linesMax":3},
                   {"id":1,"t0":60,"t1":120,"state":"active","linesMin":3,"linesMax":4}],
      "visible":[]})");
}

Json check(Json payload) {
    auto r = run_beat_check(payload);
    EXPECT_TRUE(r) << (r ? "" : r.error().message);
    return r ? *r : Json();
}

TEST(BeatCheck, ReadsTheSheetFirstThenLinesOrRaw) {
    auto no_sheet = run_beat_check(Json::parse(R"({"lines":[{"beat":0,"text":"a"}]})"));
    ASSERT_FALSE(no_sheet);
    EXPECT_TRUE(no_sheet.error().message.starts_with("sheet: invalid type: null, expected struct Sheet"))
        << no_sheet.error().message;

    // Lines given: used unchanged with the payload's title; the raw reply is not read.
    Json p = {{"sheet", sheet_json()},
              {"lines", Json::parse(R"([{"beat":0,"text":"到了  湖边"}])")},
              {"title", "湖边"},
              {"intent", "i"},
              {"raw", R"({"title":"other","lines":[{"beat":1,"text":"x"}]})"}};
    Json r = check(p);
    EXPECT_EQ(r["title"], "湖边");
    EXPECT_EQ(r["lines"].dump(), R"([{"beat":0,"text":"到了  湖边"}])");

    // Wrapped once more in "payload": the same.
    EXPECT_EQ(check(Json{{"payload", p}}).dump(), r.dump());

    // An empty list falls back to the raw reply, its title included.
    p["lines"] = Json::array();
    r = check(p);
    EXPECT_EQ(r["title"], "other");
    EXPECT_EQ(r["lines"].dump(), R"([{"beat":1,"text":"x"}])");

    // Neither: the no-script error with the raw text's length and its start.
    Json bad = {{"sheet", sheet_json()}, {"lines", "x"}};
    auto e = run_beat_check(bad);
    ASSERT_FALSE(e);
    EXPECT_TRUE(e.error().message.ends_with("0: ")) << e.error().message;
    bad["raw"] = "我没写出来";
    e = run_beat_check(bad);
    ASSERT_FALSE(e);
    EXPECT_TRUE(e.error().message.ends_with("15: 我没写出来")) << e.error().message;
}

TEST(BeatCheck, ReplyShapeScoresAndCritic) {
    Json p = {{"sheet", sheet_json(95)},
              {"raw", "Draft:\n```json\n{\"title\":\"钓了一下午\",\"intent\":\"calm\",\"lines\":["
                      "{\"beat\":0,\"text\":\"到了湖边，先甩一竿。\"},{\"stretch\":1,\"text\":\"浮漂\n一沉，鲈鱼上来了。\"}]}\n```"},
              {"cps", 0.5},
              {"opener", "开场"}};
    Json r = check(p);
    std::vector<std::string> keys;
    for (auto it = r.begin(); it != r.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"title", "intent", "lines", "placed", "score", "programScore", "facts",
                                              "styles", "invented", "coverage", "critic", "criticFailed", "issues"}));
    EXPECT_EQ(r["lines"][1]["text"], "浮漂 一沉，鲈鱼上来了。");
    ASSERT_EQ(r["placed"].size(), 3u);
    EXPECT_EQ(r["placed"][0]["opener"], true);
    EXPECT_EQ(r["placed"][0]["idx"], 0);
    EXPECT_EQ(r["placed"][1]["idx"], 0);
    // cps 0.5 counts as 4: the opener (2 units) lasts 0.8 s from 0.3.
    EXPECT_DOUBLE_EQ(r["placed"][1]["t0"].get<double>(), 0.3 + 0.8 + 0.8);
    // Stretch 1 wants 3 lines and has 1: a coverage issue weighing 2; the title claims an
    // afternoon of a 95 s video: one fact issue (2 minutes), after the line checks'.
    const Json& issues = r["issues"];
    ASSERT_FALSE(issues.empty());
    const Json& last = issues.back();
    EXPECT_EQ(last["kind"], "fact");
    EXPECT_FALSE(last.contains("line"));
    EXPECT_NE(last["msg"].get<std::string>().find("一下午"), std::string::npos);
    EXPECT_NE(last["msg"].get<std::string>().find("2"), std::string::npos);
    EXPECT_EQ(r["facts"], 1);
    EXPECT_EQ(r["coverage"], 1);
    EXPECT_EQ(r["score"].dump(), "5.0");
    EXPECT_EQ(r["programScore"].dump(), "5.0");
    EXPECT_TRUE(r["critic"].is_null());
    EXPECT_EQ(r["criticFailed"], false);

    p["critic"] = "   ";
    EXPECT_EQ(check(p)["criticFailed"], false);
    p["critic"] = "no json at all";
    r = check(p);
    EXPECT_TRUE(r["critic"].is_null());
    EXPECT_EQ(r["criticFailed"], true);
    p["critic"] = R"({"issues":[{"line":1,"kind":"style","why":"平"},{"line":9,"kind":"style"}],"story":"nan"})";
    r = check(p);
    EXPECT_EQ(r["critic"].dump(), R"({"issues":1,"story":null,"storyWhy":""})");
    EXPECT_EQ(r["score"].dump(), "6.0");
    EXPECT_EQ(r["programScore"].dump(), "5.0");
    EXPECT_EQ(r["issues"].back()["msg"], "STYLE (editor): 平");
    p["critic"] = R"({"issues":{}})";
    EXPECT_EQ(check(p)["critic"].dump(), R"({"issues":0,"story":0.0,"storyWhy":""})");
}

TEST(BeatCheck, ScoreWeights) {
    auto sheet = read_sheet(sheet_json());
    ASSERT_TRUE(sheet);
    PlacedLine kept;
    kept.stretch = 1;
    PlacedLine dropped = kept;
    dropped.dropped = true;
    const std::vector<PlacedLine> placed = {kept, dropped, dropped};
    struct Case {
        Issue issue;
        double weight;
    };
    for (const Case& c : std::vector<Case>{{{0, {}, "fact", ""}, 3},
                                           {{0, {}, "invented", ""}, 2},
                                           {{0, {}, "style", ""}, 1},
                                           {{0, {}, "Fact", ""}, 1},
                                           {{{}, 1, "coverage", ""}, 2},  // linesMin 3, one kept line
                                           {{{}, 0, "coverage", ""}, 1},  // linesMin 1, none kept: 1
                                           {{{}, 7, "coverage", ""}, 1},
                                           {{{}, {}, "coverage", ""}, 1}}) {
        EXPECT_EQ(score_beat_issues({c.issue}, *sheet, placed), c.weight) << c.issue.kind;
    }
    EXPECT_EQ(score_beat_issues({}, *sheet, placed), 0);
}

TEST(BeatCompare, WeighsFixedAndBroughtIn) {
    const std::vector<Line> a = {{0, {}, "甲"}, {1, {}, "乙"}, {{}, 1, "丙"}};
    struct Case {
        std::vector<Line> next_lines;
        std::vector<Issue> prev, next;
        double fixed, regress;
    };
    for (const Case& c : std::vector<Case>{
             {a, {}, {}, 0, 0},
             {{{0, {}, "甲改"}}, {{0, {}, "fact", ""}}, {}, 3, 0},
             {{{0, {}, "新"}}, {}, {{0, {}, "invented", ""}}, 0, 2},
             {{{0, {}, "乙"}}, {}, {{0, {}, "invented", ""}}, 0, 0},  // copied from another earlier line
             {a, {{{}, 0, "coverage", ""}, {{}, 1, "coverage", ""}}, {{{}, 0, "coverage", ""}}, 1, 0},
             {a, {}, {{{}, {}, "style", ""}, {{}, {}, "style", ""}}, 0, 2},
             {a, {{5, {}, "fact", ""}, {{}, {}, "other", ""}}, {}, 0, 0},
             // Deleting a flagged line fixes its issue.
             {{{1, {}, "乙"}, {{}, 1, "丙"}}, {{0, {}, "fact", ""}}, {}, 3, 0},
         }) {
        const RevisionScore s = score_beat_revision(a, c.prev, c.next_lines, c.next);
        EXPECT_EQ(s.fixed, c.fixed);
        EXPECT_EQ(s.regress, c.regress);
    }
    const auto version = [](int facts, Json issues) {
        return Json{{"lines", Json::parse(R"([{"beat":0,"text":"甲"}])")}, {"issues", issues}, {"facts", facts}};
    };
    const Json three_fixed = Json::parse(R"([{"line":0,"kind":"fact","msg":"x"},{"kind":"style","msg":"y"}])");
    const Json one_style = Json::parse(R"([{"kind":"style","msg":"y"},{"kind":"style","msg":"z"}])");
    Json prev = version(2, three_fixed), next = version(3, one_style);
    next["lines"] = Json::parse(R"([{"beat":0,"text":"乙"}])");
    EXPECT_EQ(compare_beat_versions({{"prev", prev}, {"next", next}}).dump(), R"({"accept":false,"fixed":3.0,"regress":1.0})");
    next["facts"] = 2;
    EXPECT_EQ(compare_beat_versions({{"prev", prev}, {"next", next}})["accept"], true);
    EXPECT_EQ(compare_beat_versions(Json()).dump(), R"({"accept":false,"fixed":0.0,"regress":0.0})");
}

TEST(BeatFinalize, SegmentsDropsAndLog) {
    auto sheet = read_sheet(sheet_json(20));
    ASSERT_TRUE(sheet);
    sheet->stretches = {{0, 0, 6, "active", 0, 3}, {1, 6, 12, "active", 0, 3}, {2, 12, 20, "stopped", 1, 3}};
    sheet->beats.push_back({2, 12, {"stop"}, {}, {}, {}});
    const std::vector<Line> lines = {
        {0, {}, "到了湖边,开钓"},         // 0: beat line of stretch 0
        {{}, 0, "水很静"},               // 1: flagged; without it the longest silence is 1.9 s: dropped
        {{}, 1, "风也停了"},             // 2: flagged; without it 4.45 s of silence: stays
        {{}, 2, "收竿"},                 // 3: flagged, stopped: the count is at linesMin by now, stays
        {{}, 2, "收好了"},               // 4: flagged, stopped stretch: dropped first (highest index)
        {{}, 2, "这鱼能卖50金"},          // 5: a fact line
        {1, {}, "鲈鱼上来了"},           // 6: flagged but a beat line: stays
        {{}, 9, "无处安放"},             // 7: flagged, no such stretch: dropped
    };
    std::vector<Issue> issues;
    for (std::uint64_t i : {1, 2, 3, 4, 6, 7, 4, 11}) issues.push_back({i, {}, "style", "STYLE (editor): 多余"});
    issues.push_back({4, {}, "invented", "INVENTED (editor): x"});
    const FinalizedLines f = finalize_beat_lines(*sheet, lines, issues, 4, "开场白来了", "");
    std::vector<std::string> texts;
    for (const DirSeg& s : f.segments) texts.push_back(s.narration);
    EXPECT_EQ(texts, (std::vector<std::string>{"开场白来了", "到了湖边，开钓", "鲈鱼上来了", "风也停了", "收竿"}));
    ASSERT_EQ(f.log.size(), 4u);
    EXPECT_TRUE(f.log[0].starts_with("L7")) << f.log[0];
    EXPECT_TRUE(f.log[1].starts_with("L4")) << f.log[1];
    EXPECT_NE(f.log[1].find("STYLE (editor)"), std::string::npos);
    EXPECT_TRUE(f.log[2].starts_with("L1")) << f.log[2];
    EXPECT_TRUE(f.log[3].starts_with("L5")) << f.log[3];  // the fact line comes after the drops

    const DirSeg& opener = f.segments[0];
    ASSERT_NE(opener.extra_value("opener"), nullptr);
    EXPECT_EQ(*opener.extra_value("opener"), true);
    EXPECT_TRUE(opener.ev && !opener.ev->empty());
    EXPECT_EQ(opener.narration, "开场白来了");
    const DirSeg& beat0 = f.segments[1];
    EXPECT_EQ(beat0.ev, "到了湖边");
    EXPECT_EQ(beat0.at, 0);
    EXPECT_EQ(beat0.c, "medium");
    EXPECT_EQ(*beat0.extra_value("passage"), 0);
    EXPECT_EQ(beat0.extra_value("opener"), nullptr);
    EXPECT_EQ(f.segments[2].ev, "钓上鲈鱼;第一条");
    EXPECT_FALSE(f.segments[3].ev);  // a stretch line gets neither ev nor at
    EXPECT_FALSE(f.segments[3].at);
    for (const DirSeg& s : f.segments) {
        EXPECT_EQ(std::round(s.t_start * 100) / 100, s.t_start);
        EXPECT_TRUE(s.keep);
    }
}

TEST(BeatFinalize, TimesToTheHundredth) {
    auto sheet = read_sheet(sheet_json());
    ASSERT_TRUE(sheet);
    sheet->stretches = {{0, 0.934, 3.14159, "active", 0, 3}};
    const FinalizedLines f = finalize_beat_lines(*sheet, {{0, {}, "ab"}}, {}, 4, "", "");
    ASSERT_EQ(f.segments.size(), 1u);
    EXPECT_EQ(write_dir_seg(f.segments[0]).dump(),
              R"({"tStart":1.23,"tEnd":3.14,"narration":"ab","keep":true,"c":"medium","ev":"到了湖边","at":0.0,"passage":0})");
}

TEST(BeatFinalize, LinesThatNoLongerFitAreLoggedNotSegmented) {
    auto sheet = read_sheet(sheet_json());
    ASSERT_TRUE(sheet);
    sheet->stretches = {{0, 0, 2, "active", 0, 3}};
    const std::vector<Line> lines = {{0, {}, "一二三四五六七八"}, {0, {}, "九十一二三四五六"}};
    const FinalizedLines f = finalize_beat_lines(*sheet, lines, {}, 4, "", "");
    ASSERT_EQ(f.segments.size(), 1u);
    EXPECT_DOUBLE_EQ(f.segments[0].t_start, 0.3);
    EXPECT_DOUBLE_EQ(f.segments[0].t_end, 2);
    ASSERT_EQ(f.log.size(), 1u);
    EXPECT_NE(f.log[0].find("九十一二三四五六"), std::string::npos);
    EXPECT_TRUE(finalize_beat_lines(*sheet, {}, {}, 4, "", "").segments.empty());
}


// Under ctest every case runs in a process of its own, so these threads are the first to
// use every pattern and text cell: each must answer as a lone call does.
TEST(BeatCheckConcurrency, ManyChecksAtOnceAnswerAsOneAtATime) {
    Json p = {{"sheet", sheet_json(300)},
              {"raw", R"({"title":"钓了半小时","lines":[{"beat":0,"text":"家人们，第三次来这里，坐在岸边。"},)"
                      R"({"stretch":0,"text":"你猜这竿能卖50金吗？哈哈哈哈"},{"beat":1,"text":"昨天这条鲈鱼脱钩了，总而言之，人生如此。"}]})"},
              {"critic", R"({"issues":[{"line":"L1","kind":"lesson","why":"慢一点"}],"story":6})"},
              {"context", ""}};
    std::vector<std::string> replies(16);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < replies.size(); ++i)
        threads.emplace_back([&, i] {
            auto r = run_beat_check(p);
            replies[i] = r ? r->dump() : r.error().message;
        });
    for (auto& t : threads) t.join();
    auto lone = run_beat_check(p);
    ASSERT_TRUE(lone);
    for (const std::string& r : replies) EXPECT_EQ(r, lone->dump());
    EXPECT_GE((*lone)["facts"].get<int>(), 4);
    EXPECT_GE((*lone)["styles"].get<int>(), 3);
}

}  // namespace
}  // namespace velkaro::director
