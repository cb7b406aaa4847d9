#include "director/rules/monologue.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "director/rules/rules_fixture.h"
#include "support/files.h"
#include "util/json.h"

namespace velkaro::director {
namespace {

using test::J;
using test::reply;

const std::string kFive =
    R"({"title":"  Run  ","intent":"  show it  ","passages":[)"
    R"({"at":0,"text":"我们从大门出发，一路向北。"},{"at":10,"text":"第一个首领来了！","ev":"boss"},)"
    R"({"at":20,"text":"打得很艰难。"},{"at":30,"text":"终于过了。"},{"at":40,"text":"收工回城。"}]})";

TEST(MonologueReply, ProseFencesAndCutOffs) {
    auto fenced = split_monologue_passages("Here you go:\n```json\n" + kFive + "\n```\nEnjoy!", 50, 4);
    ASSERT_TRUE(fenced.has_value());
    EXPECT_EQ(fenced->title, "  Run  ");
    EXPECT_EQ(fenced->intent, "show it");

    // cut inside the fourth of five passages: the first three, closed by "]}"
    const std::string cut4 = kFive.substr(0, kFive.find(R"({"at":30)") + 12);
    auto three = split_monologue_passages(cut4, 50, 4);
    ASSERT_TRUE(three.has_value()) << cut4;
    EXPECT_EQ(three->segments.back().extra_value("passage")->get<std::uint64_t>(), 2u);
    // cut inside the third: two passages are not a monologue
    const std::string cut3 = kFive.substr(0, kFive.find(R"({"at":20)") + 12);
    EXPECT_FALSE(split_monologue_passages(cut3, 50, 4).has_value());
    EXPECT_FALSE(split_monologue_passages("no braces at all", 50, 4).has_value());
    EXPECT_FALSE(split_monologue_passages("} {", 50, 4).has_value());
    EXPECT_FALSE(split_monologue_passages(R"({"passages":{}})", 50, 4).has_value());
    EXPECT_FALSE(read_monologue_reply(R"({"a":1,})").has_value());  // no trailing commas
}

TEST(MonologueReply, NoMonologueQuotesTheReplyStart) {
    const std::string raw(200, 'x');
    const std::string err = reply(director_monologue_segments(Json{{"raw", raw}, {"outDur", 10}}));
    EXPECT_NE(err.find("200"), std::string::npos) << err;
    EXPECT_TRUE(err.ends_with(std::string(160, 'x'))) << err;
    EXPECT_EQ(err.find(std::string(161, 'x')), std::string::npos);
    const std::string cjk = reply(director_monologue_segments(Json{{"raw", "坏"}, {"outDur", 10}}));
    EXPECT_NE(cjk.find("3"), std::string::npos);  // bytes, not characters
    EXPECT_TRUE(cjk.ends_with("坏"));
}

TEST(MonologueCommand, RequestChecks) {
    for (const char* bad : {R"([])", R"({"raw":"x"})", R"({"outDur":"10"})", R"({"payload":null,"outDur":10})"})
        EXPECT_EQ(reply(director_monologue_segments(J(bad))), "director_monologue_segments: outDur") << bad;
    const Json ok = J(reply(director_monologue_segments(Json{{"payload", Json{{"raw", kFive}, {"outDur", 50}}}})));
    ASSERT_TRUE(ok.is_object()) << ok.dump();
    EXPECT_EQ(ok.begin().key(), "title");
    EXPECT_EQ(ok["intent"], "show it");
    const Json& first_ev = ok["segments"][1];  // passage 1 starts with its ev; its filler has none
    EXPECT_EQ(ok["segments"][2].dump(), R"({"tStart":13.75,"tEnd":20.0,"narration":"","keep":true,"passage":1})");
    EXPECT_EQ(first_ev.dump(), R"({"tStart":10.0,"tEnd":13.75,"narration":"第一个首领来了！","keep":true,"c":"medium","ev":"boss","at":10.0,"passage":1})");
}

TEST(MonologuePassages, ReadClampMergeAndCount) {
    const Json arr = J(R"([{"at":"12.5","text":" a "},{"at":"12s","text":"b"},{"at":-3,"text":"c"},{"at":99,"text":"d"},
                         {"at":1,"text":"  "},{"at":"inf","text":"e"},{"text":"f"},3,{"at":2,"text":7},{"at":" +4 ","text":"g","ev":" k "}])");
    auto ps = collect_monologue_passages(arr, 50);
    ASSERT_EQ(ps.size(), 4u);
    EXPECT_EQ(ps[0].at, 12.5);
    EXPECT_EQ(ps[0].text, "a");
    EXPECT_EQ(ps[1].at, 0);
    EXPECT_EQ(ps[2].at, 49.5);
    EXPECT_EQ(ps[3].at, 4);
    EXPECT_EQ(ps[3].ev, "k");

    auto merged = merge_monologue_passages({{"你好。", 10, ""}, {"世界。", 10.25, "e"}, {"Go on.", 20, ""}, {"Next up.", 20.2, ""},
                                            {"x", 30, ""}, {"y", 30.3, ""}, {"p", 40, ""}, {"q", 40.2, ""}, {"r", 40.4, ""}});
    ASSERT_EQ(merged.size(), 6u);
    EXPECT_EQ(merged[0].text, "你好。世界。");  // CJK stays glued
    EXPECT_EQ(merged[0].ev, "e");
    EXPECT_EQ(merged[1].text, "Go on. Next up.");  // Latin passages get one space
    EXPECT_EQ(merged[2].text, "x");
    EXPECT_EQ(merged[4].text, "p q");
    EXPECT_EQ(merged[5].at, 40.4);

    const std::string nineteen = R"({"passages":[{"at":0,"text":"一二三四五六"},{"at":10,"text":"一二三四五六"},{"at":20,"text":"一二三四五六七"}]})";
    EXPECT_FALSE(split_monologue_passages(nineteen, 30, 4).has_value());
    const std::string twenty = R"({"passages":[{"at":0,"text":"一二三四五六"},{"at":10,"text":"一二三四五六"},{"at":20,"text":"一二三四五六七八"}]})";
    EXPECT_TRUE(split_monologue_passages(twenty, 30, 4).has_value());
}

struct SentenceCase {
    const char* text;
    std::vector<std::string> sentences;
};
class Sentences : public ::testing::TestWithParam<SentenceCase> {};
TEST_P(Sentences, EndAtTheirMarks) { EXPECT_EQ(split_passage_sentences(GetParam().text), GetParam().sentences); }
INSTANTIATE_TEST_SUITE_P(
    Table, Sentences,
    ::testing::Values(SentenceCase{"First one. Second one", {"First one. Second one"}},
                      SentenceCase{"他说：“走！”然后走了。再见", {"他说：“走！”然后走了。", "再见"}},
                      SentenceCase{"好。。", {"好。"}}, SentenceCase{"……", {}},
                      SentenceCase{"等等……好吧！真的？", {"等等……", "好吧！", "真的？"}},
                      SentenceCase{"a; b", {"a;", "b"}}));

std::vector<std::pair<double, double>> times(const Monologue& m) {
    std::vector<std::pair<double, double>> out;
    for (const auto& s : m.segments) out.emplace_back(s.t_start, s.t_end);
    return out;
}

TEST(MonologueTiming, FitPauseFillerAndScale) {
    // 8 and 12 characters at 4/s in a 10 s window: pause 2, the last runs to the next passage
    auto fit = split_monologue_passages(
        R"({"passages":[{"at":10,"text":"一二三四五六七八。一二三四五六七八九十一二。"},{"at":20,"text":"好的好的。"},{"at":24,"text":"一二三四五六七八九十一二。"}]})",
        30, 4);
    ASSERT_TRUE(fit.has_value());
    EXPECT_EQ(times(*fit)[0], std::make_pair(10.0, 14.0));
    EXPECT_EQ(times(*fit)[1], std::make_pair(14.0, 20.0));
    // the second passage's 5 characters do not fit 4 s: scaled; the last runs to outDur
    EXPECT_EQ(times(*fit)[2], std::make_pair(20.0, 24.0));
    EXPECT_EQ(times(*fit)[3], std::make_pair(24.0, 30.0));

    auto filler = split_monologue_passages(
        R"({"passages":[{"at":0,"text":"一二三四五六七八九十一二三四五六七八九十","ev":"x"},{"at":30,"text":"好的好的。"},{"at":35,"text":"好的好的。"}]})",
        40, 4);
    ASSERT_TRUE(filler.has_value());
    EXPECT_EQ(times(*filler)[0], std::make_pair(0.0, 7.0));
    EXPECT_EQ(times(*filler)[1], std::make_pair(7.0, 30.0));
    EXPECT_EQ(filler->segments[1].narration, "");
    EXPECT_FALSE(filler->segments[1].ev.has_value());
    EXPECT_EQ(filler->segments[1].extra_value("passage")->get<std::uint64_t>(), 0u);

    auto scaled = split_monologue_passages(
        R"({"passages":[{"at":0,"text":"一二三四五六七八九十一二。一二三四五六七八。"},{"at":4,"text":"好的好的。"},{"at":8,"text":"好的好的。"}]})", 12,
        0.5);
    ASSERT_TRUE(scaled.has_value());
    EXPECT_NEAR(times(*scaled)[0].second, 2.4, 1e-9);
    EXPECT_EQ(times(*scaled)[1], std::make_pair(times(*scaled)[0].second, 4.0));
}

TEST(GapList, ExactTriplesOfAnUnsignedIndex) {
    EXPECT_TRUE(read_gap_list(J(R"([[0,1,2],[3,1.5,2e1]])")).has_value());
    for (const char* bad : {R"([[0,1]])", R"([[0,1,2,3]])", R"([[-1,1,2]])", R"([[1.0,1,2]])", R"([[1e0,1,2]])",
                            R"([["1",1,2]])", R"([[1,"a",2]])", R"({})", R"(null)"})
        EXPECT_FALSE(read_gap_list(J(bad)).has_value()) << bad;
    EXPECT_EQ(trim_fill_quotes("「“\"走吧\"”」"), "走吧");
    EXPECT_EQ(trim_fill_quotes("「a」b「c」"), "a」b「c");
    EXPECT_EQ(trim_fill_quotes("「」"), "");
}

std::vector<DirSeg> repair_plan() {
    std::vector<DirSeg> p{new_dir_seg(0, 5, "开场。"), new_dir_seg(5, 8, "中间。"), new_dir_seg(8, 10, ""),
                          new_dir_seg(12, 14, ""), new_dir_seg(19.98, 21, "丢掉的。"), new_dir_seg(19.995, 25, ""),
                          new_dir_seg(25, 30, "结尾。")};
    p[2].what_happened = "gate";
    p[2].set_extra("passage", Json(2));
    p[2].ev = "x";
    p[4].keep = false;
    return p;
}

TEST(MonologueRepair, FillsPushOutAndLog) {
    auto segs = repair_plan();
    const std::vector<MonologueGap> gaps{{2, 10, 20}, {1, 5, 8}, {0, 0, 5}};
    auto out = apply_monologue_fills(
        segs, R"(prose {"fills":[{"gap":" #0 ","text":"「早」"},{"gap":"+0","text":"“先走这边吧”"},{"gap":1,"text":"x"},{"gap":2,"text":"不会写"},{"gap":9,"text":"没有这个"}]} tail)",
        gaps);
    EXPECT_EQ(out.filled, 1u);
    ASSERT_EQ(out.log.size(), 1u);
    EXPECT_EQ(out.log[0], "10s「先走这边吧」");
    ASSERT_EQ(segs.size(), 5u);
    EXPECT_EQ(segs[2].narration, "先走这边吧");
    EXPECT_EQ(segs[2].c, "mid");
    EXPECT_EQ(segs[2].t_start, 10);
    EXPECT_EQ(segs[2].t_end, 20);
    EXPECT_FALSE(segs[2].ev.has_value());
    EXPECT_EQ(segs[2].what_happened, "gate");
    EXPECT_EQ(*segs[2].extra_value("passage"), 2);
    EXPECT_EQ(segs[3].t_start, 19.995);  // 12 and 19.98 (dropped) pushed out

    // a kept segment with text stops the push-out at once
    auto kept = repair_plan();
    kept[3].narration = "有字。";
    apply_monologue_fills(kept, R"({"fills":[{"gap":0,"text":"先走这边"}]})", {{2, 10, 20}});
    EXPECT_EQ(kept.size(), 7u);
}

TEST(MonologueRepair, FillsFurtherDownThePlanGoFirst) {
    // gap 0 names segment 2 and gap 1 segment 5: pushing out behind segment 2 must not move
    // what gap 1 named
    std::vector<DirSeg> segs{new_dir_seg(0, 2, "a。"), new_dir_seg(2, 4, "b。"), new_dir_seg(4, 6, ""),
                             new_dir_seg(6, 8, ""),    new_dir_seg(8, 9, ""),    new_dir_seg(9, 12, ""),
                             new_dir_seg(12, 14, "c。")};
    auto out = apply_monologue_fills(segs, R"({"fills":[{"gap":0,"text":"第一段话"},{"gap":1,"text":"第二段话"}]})",
                                     {{2, 4, 9}, {5, 9, 12}});
    EXPECT_EQ(out.log, (std::vector<std::string>{"4s「第一段话」", "9s「第二段话」"}));
    ASSERT_EQ(segs.size(), 5u);
    EXPECT_EQ(segs[2].narration, "第一段话");
    EXPECT_EQ(segs[3].narration, "第二段话");
    EXPECT_EQ(segs[3].t_start, 9);
}

TEST(MonologueRepair, RejectsEmptyGapsAndRoundsHalfToEven) {
    std::vector<DirSeg> segs{new_dir_seg(0, 2, ""), new_dir_seg(2, 4, ""), new_dir_seg(4, 6, "")};
    auto out = apply_monologue_fills(
        segs, R"({"fills":[{"gap":0,"text":"倒着的段"},{"gap":1,"text":"一半一半"},{"gap":2,"text":"Go on now, long enough to quote"}]})",
        {{0, 5, 5}, {1, 2.5, 4}, {2, 61.7, 62}});
    EXPECT_EQ(out.log, (std::vector<std::string>{"2s「一半一半」", "62s「Go on now, long en」"}));
    EXPECT_EQ(segs[0].narration, "");
}

TEST(MonologueRepair, CommandReadsLeniently) {
    EXPECT_EQ(reply(director_monologue_repair_apply(J(R"({"raw":"x"})"))),
              "director_monologue_repair_apply: invalid type: null, expected a sequence");
    const std::string plan = R"([{"tStart":0,"tEnd":2,"narration":""}])";
    EXPECT_EQ(reply(director_monologue_repair_apply(J(R"({"segments":)" + plan + R"(,"gaps":"bad","raw":"{\"fills\":[{\"gap\":0,\"text\":\"好的好的\"}]}"})"))),
              R"({"segments":[{"tStart":0.0,"tEnd":2.0,"narration":"","keep":true}],"filled":0,"log":[]})");
    const Json ok = J(reply(director_monologue_repair_apply(
        J(R"({"payload":{"segments":)" + plan + R"(,"gaps":[[0,0,2]],"raw":"{\"fills\":[{\"gap\":0,\"text\":\"好的好的\"}]"}})"))));
    EXPECT_EQ(ok["filled"], 0) << ok.dump();  // cut off before its closing brace: no cut-off readings here
}

// The public JSON parsing suite as model replies: objects the standard accepts read as
// they are, and nothing (100 000 open brackets, broken UTF-8, lone surrogates) stops the reader.
TEST(MonologueReply, JsonTestSuiteFiles) {
    const std::filesystem::path dir = "/work/shared/testdata/json-broken/JSONTestSuite-test_parsing";
    std::size_t objects = 0, files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        const std::string text = test::slurp(entry.path());
        ++files;
        const auto read = read_monologue_reply(text);
        EXPECT_FALSE(split_monologue_passages(text, 10, 4).has_value()) << name;
        const auto first = text.find_first_not_of(" \t\r\n");
        const auto last = text.find_last_not_of(" \t\r\n");
        if (name.starts_with("y_") && first != std::string::npos && text[first] == '{' && text[last] == '}') {
            ++objects;
            ASSERT_TRUE(read.has_value()) << name;
            EXPECT_EQ(*read, *parse_json(text)) << name;
        }
    }
    EXPECT_GT(files, 300u);
    EXPECT_GT(objects, 10u);
}

// Repair fixtures of a JSON-repair library as model replies: none is a monologue, and the
// error text quotes each as received.
TEST(MonologueReply, JsonRepairFixturesGiveTheNoMonologueText) {
    const auto cases = parse_json(test::slurp("/work/shared/testdata/json-broken/jsonrepair-cases.json"));
    ASSERT_TRUE(cases && cases->is_array());
    for (const auto& c : *cases) {
        const std::string input = c["input"];
        auto r = director_monologue_segments(Json{{"raw", input}, {"outDur", 30}});
        ASSERT_FALSE(r.has_value()) << input;
        EXPECT_NE(r.error().message.find(std::to_string(input.size())), std::string::npos);
        std::vector<DirSeg> segs{new_dir_seg(0, 1, "")};
        EXPECT_EQ(apply_monologue_fills(segs, input, {{0, 0, 1}}).filled, 0u) << input;
    }
}

}  // namespace
}  // namespace velkaro::director
