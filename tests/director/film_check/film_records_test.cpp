#include "director/film_check/film_records.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace velkaro::film_check {
namespace {

Json J(const char* text) { return Json::parse(text); }

struct BadInput {
    const char* json;
    const char* message;
};

class FilmInputErrors : public ::testing::TestWithParam<BadInput> {};

TEST_P(FilmInputErrors, GiveTheReadersMessage) {
    auto r = read_film_input(J(GetParam().json));
    ASSERT_FALSE(r) << GetParam().json;
    EXPECT_EQ(r.error().message, GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FilmInputErrors,
    ::testing::Values(BadInput{R"({"targetSec":"60"})", "invalid type: string \"60\", expected f64"},
                      BadInput{R"({"coverSec":null})", "invalid type: null, expected f64"},
                      BadInput{R"({"lang":null})", "invalid type: null, expected a string"},
                      BadInput{R"({"lines":null})", "invalid type: null, expected a sequence"},
                      BadInput{R"({"lines":{}})", "invalid type: map, expected a sequence"},
                      BadInput{R"({"properTerms":["a",null]})", "invalid type: null, expected a string"},
                      BadInput{R"({"mainland":1})", "invalid type: integer `1`, expected a boolean"},
                      BadInput{R"({"lines":[{"end":2}]})", "missing field `start`"},
                      BadInput{R"({"lines":[{"start":2}]})", "missing field `end`"},
                      BadInput{R"({"lines":[{}]})", "missing field `start`"},
                      BadInput{R"({"lines":[[1]]})", "invalid length 1, expected struct Span with 12 elements"},
                      BadInput{R"({"lines":[[]]})", "invalid length 0, expected struct Span with 12 elements"},
                      BadInput{R"({"lines":["x"]})", "invalid type: string \"x\", expected struct Span"},
                      BadInput{R"({"captions":[[0,1,"a",null,null,0,null,false,null,null,false,false,1]]})",
                               "invalid length 13, expected fewer elements in array"},
                      BadInput{R"({"mainland":2,"lang":5})", "invalid type: integer `2`, expected a boolean"},
                      BadInput{R"("film")", "invalid type: string \"film\", expected struct FilmInput"}));

TEST(FilmInput, EmptyObjectAndEmptyArrayGiveAbsentValues) {
    for (const char* text : {"{}", "[]"}) {
        auto r = read_film_input(J(text));
        ASSERT_TRUE(r) << text;
        EXPECT_TRUE(r->outPath.empty());
        EXPECT_FALSE(r->mainland);
        EXPECT_TRUE(r->lines.empty());
        EXPECT_FALSE(r->targetSec);
        EXPECT_FALSE(r->aspect);
        EXPECT_EQ(r->coverSec, 0);
    }
}

TEST(FilmInput, NullOptionalsAreAbsentIntegersAreNumbersUnknownKeysSkipped) {
    auto r = read_film_input(J(R"({"targetSec":null,"aspect":null,"duration":60,"OutPath":"x","extra":[1],
        "lines":[[1,2],{"start":3,"end":4.5,"text":"hi","lost":0.25,"director":true,"future":1}]})"));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_FALSE(r->targetSec);
    EXPECT_FALSE(r->aspect);
    EXPECT_EQ(r->duration, 60.0);
    EXPECT_TRUE(r->outPath.empty());
    ASSERT_EQ(r->lines.size(), 2u);
    EXPECT_EQ(r->lines[0].start, 1);
    EXPECT_EQ(r->lines[0].end, 2);
    EXPECT_TRUE(r->lines[0].text.empty());
    EXPECT_FALSE(r->lines[0].lost);
    EXPECT_EQ(r->lines[1].text, "hi");
    EXPECT_EQ(r->lines[1].lost, 0.25);
    EXPECT_TRUE(r->lines[1].director);
}

TEST(FilmInput, ArrayFormLongerThanTheRecordFails) {
    Json a = Json::array();
    for (int i = 0; i < 23; ++i) a.push_back(nullptr);
    a[0] = "out.mp4";
    a[1] = false;
    a[2] = "en";
    for (int i : {5, 6, 7, 8, 14}) a[i] = Json::array();
    for (int i : {9, 10, 11, 12, 21, 22}) a[i] = "";
    a[19] = 0;
    ASSERT_TRUE(read_film_input(a)) << read_film_input(a).error().message;
    EXPECT_EQ(read_film_input(a)->outPath, "out.mp4");
    a.push_back(1);
    EXPECT_EQ(read_film_input(a).error().message, "invalid length 24, expected fewer elements in array");
}

FilmIssue film_issue(const char* kind, const char* category, const char* severity, double at = 0) {
    FilmIssue i;
    i.kind = kind;
    i.category = category;
    i.severity = severity;
    i.at = at;
    return i;
}

struct ScoreCase {
    std::vector<FilmIssue> issues;
    const char* verdict;
    const char* category;
    double score;
};

class ReportScoring : public ::testing::TestWithParam<ScoreCase> {};

TEST_P(ReportScoring, ScoresAndVerdict) {
    const auto& c = GetParam();
    auto r = assemble_film_report(c.issues, {}, Json::object(), {});
    EXPECT_EQ(r.verdict, c.verdict);
    EXPECT_DOUBLE_EQ(r.score.at(c.category), c.score);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReportScoring,
    ::testing::Values(ScoreCase{{}, "pass", "structure", 1.0},
                      ScoreCase{{film_issue("no_hook", "structure", "mid")}, "pass", "structure", 0.85},
                      ScoreCase{{film_issue("sparse_narration", "narration", "mid")}, "fix", "narration", 0.85},
                      // Two pieces of advice: nothing stops the export, so the film passes.
                      ScoreCase{{film_issue("no_hook", "structure", "mid"), film_issue("no_ending", "structure", "mid")}, "pass",
                                "structure", 0.7},
                      ScoreCase{{film_issue("take_level", "narration", "high")}, "fix", "narration", 0.7},
                      ScoreCase{{film_issue("caption_wrap", "polish", "low")}, "pass", "polish", 0.95},
                      ScoreCase{{film_issue("narration_flat", "narration", "mid")}, "fix", "narration", 0.85},
                      ScoreCase{{film_issue("narration_flat", "narration", "high")}, "fix", "narration", 0.7},
                      ScoreCase{{film_issue("dead_air", "structure", "low")}, "pass", "structure", 0.95},
                      ScoreCase{std::vector<FilmIssue>(5, film_issue("x", "visual", "mid")), "pass", "visual", 0.25},
                      ScoreCase{std::vector<FilmIssue>(3, film_issue("x", "structure", "high")), "fix", "structure", 0.1},
                      ScoreCase{std::vector<FilmIssue>(4, film_issue("x", "structure", "high")), "fix", "structure", 0.0},
                      ScoreCase{std::vector<FilmIssue>(7, film_issue("x", "structure", "high")), "fix", "structure", 0.0}));

TEST(FilmReport, IssueOrderIsSeverityThenTimeStableAndNanSafe) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<FilmIssue> in = {film_issue("a", "polish", "mid", 12), film_issue("b", "polish", "low", 5),
                                 film_issue("c", "polish", "odd", 5),  film_issue("d", "polish", "mid", nan),
                                 film_issue("e", "polish", "high", 40), film_issue("f", "polish", "mid", 3)};
    auto r = assemble_film_report(in, {}, Json::object(), {});
    std::string order;
    for (const auto& i : r.issues) order += i.kind;
    EXPECT_EQ(order, "efadbc");
}

TEST(FilmReport, JsonFormKeepsKeysNumbersAndNulls) {
    FilmIssue i = film_issue("voice_cut", "narration", "high", 2);
    Json params = Json::object();
    params["lost"] = std::numeric_limits<double>::infinity();
    params["dur"] = 21.0;
    i.params = params;
    PassedEntry p{"Has a closing", J(R"({"kind":"ending","params":null})")};
    auto r = assemble_film_report({i, film_issue("no_hook", "structure", "mid")}, {p}, J(R"({"state":"off"})"), {});
    auto dumped = dump_json(to_json(r));
    ASSERT_TRUE(dumped) << dumped.error().message;
    EXPECT_EQ(*dumped,
              R"({"verdict":"fix","score":{"narration":0.7,"polish":1.0,"structure":0.85,"visual":1.0},)"
              R"("issues":[{"at":2.0,"kind":"voice_cut","category":"narration","severity":"high","blocking":true,"say":"",)"
              R"("params":{"lost":null,"dur":21.0}},{"at":0.0,"kind":"no_hook","category":"structure",)"
              R"("severity":"mid","blocking":false,"say":""}],"blocking":1,"passed":["Has a closing"],)"
              R"("passed_items":[{"kind":"ending","params":null}],"review":{"state":"off"},)"
              R"("measures":{"duration":0.0,"width":0,"height":0,"lufs":null,"black":[],"frozen":[],"sharpness":[]}})");
}

}  // namespace
}  // namespace velkaro::film_check
