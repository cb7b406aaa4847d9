#include "director/film_review/film_review.h"

#include <gtest/gtest.h>

#include "support/files.h"

namespace velkaro::film_review {
namespace {

using film_check::FilmInput;
using film_check::Span;

Span narration_line(double s, double e, std::string text) {
    Span x;
    x.start = s;
    x.end = e;
    x.text = std::move(text);
    return x;
}

// Lines out of start order, with one blank and one empty-length line that get no number.
FilmInput film(std::string lang = "en") {
    FilmInput in;
    in.lang = std::move(lang);
    in.lines = {narration_line(20, 24, "Then we export the finished clip"), narration_line(0.25, 4, "Welcome to the editor"),
                narration_line(5, 5, "zero length"),                      narration_line(6, 9, "   "),
                narration_line(12.34, 15.06, "Open the settings and pick a colour theme"),
                narration_line(59.9, 62, "第三关我们拿到了五颗星"), narration_line(60, 64, "Last words"), narration_line(65.2, 70, "The end")};
    return in;
}

TEST(ReviewLines, NumberedByStartSkippingBlankAndEmpty) {
    const auto lines = collect_reviewable_lines(film());
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0].text, "Welcome to the editor");
    EXPECT_EQ(lines[1].text, "Open the settings and pick a colour theme");
    EXPECT_EQ(lines[2].text, "Then we export the finished clip");
}

TEST(ReviewScores, ThreeUsableMarksByStyle) {
    struct Row {
        const char* answer;
        const char* style;
        std::optional<double> mean;
    } rows[] = {
        {R"({"connected":4,"subtext":5,"natural":6})", "", 5.0},
        {R"({"connected":4,"subtext":5,"natural":6})", "teach", std::nullopt},  // teaching styles use other keys
        {R"({"clear":10,"precise":1,"natural":7.5})", "game_teach", 6.166666666666667},
        {R"({"connected":0,"subtext":5,"natural":6})", "", std::nullopt},
        {R"({"connected":11,"subtext":5,"natural":6})", "", std::nullopt},
        {R"({"connected":"8","subtext":5,"natural":6})", "", std::nullopt},
        {R"({"connected":true,"subtext":5,"natural":6})", "", std::nullopt},
        {R"([4,5,6])", "", std::nullopt},
    };
    for (const auto& r : rows) {
        auto got = collect_review_scores(Json::parse(r.answer), r.style);
        ASSERT_EQ(got.has_value(), r.mean.has_value()) << r.answer << " " << r.style;
        if (got) EXPECT_NEAR(*got, *r.mean, 1e-12) << r.answer;
    }
}

TEST(ReviewClaimGate, ClaimInLineNotInEvidenceRecordInFacts) {
    const std::string line = "We killed 3 enemies at the bridge";
    struct Row {
        const char* kind;
        const char* claim;
        const char* record;
        const char* facts_key;
        const char* brief_key;
        bool stands;
    } rows[] = {
        {"invented", "at the bridge", "", "", "", true},
        {"invented", "at the bridge", "", "", "fightatthebridge", false},  // the brief holds it
        {"invented", "on the tower", "", "", "", false},                   // not in the line
        {"invented", "", "", "", "", false},                               // an empty claim never stands
        {"wrong", "killed 3", "killed 5", "", "", false},                  // no facts: the record cannot be found
        {"wrong", "killed 3", "killed 5", "eventskilled5enemies", "", true},
        {"wrong", "killed 3", "Killed 3", "killed3", "", false},           // record equal to the claim
    };
    for (const auto& r : rows) EXPECT_EQ(claim_gate(r.kind, r.claim, r.record, line, r.facts_key, r.brief_key).stands, r.stands) << r.kind << " " << r.claim;
}

TEST(ReviewIssues, LinesKindsRewritesAndMessages) {
    FilmInput in = film();
    in.opener = "Welcome to the editor!";
    const std::string reply = R"(Here is my review:
```json
{"connected": 6, "subtext": 6, "natural": 6, "issues": [
  {"line": 0, "kind": "report", "claim": "x"},
  {"line": 2.0, "kind": "report"},
  {"line": -1, "kind": "report"},
  {"line": 6, "kind": "report"},
  {"line": 1, "kind": "nonsense"},
  {"line": 1, "kind": "  Written ", "rewrite": "Open settings, pick a theme"},
  {"line": 1, "kind": "empty"},
  {"line": 2, "kind": "wrong", "claim": "export", "record": "saved"},
  {"line": 2, "kind": "repeat", "rewrite": "  "},
  {"line": 3, "kind": "invented", "claim": "五颗星", "rewrite": "We win"},
  {"line": 4, "kind": "jargon", "rewrite": "Last words"},
  {"line": 5, "kind": "preachy", "rewrite": "x"}
]}
```)";
    auto r = build_narration_review_issues(in, reply);
    ASSERT_TRUE(r) << r.error().message;
    ASSERT_TRUE(r->mean);
    EXPECT_DOUBLE_EQ(*r->mean, 6);
    ASSERT_EQ(r->issues.size(), 5u);
    std::vector<std::string> fixes;
    for (const auto& i : r->issues) {
        EXPECT_EQ(i.kind, "narration_review");
        EXPECT_EQ(i.category, "narration");
        fixes.push_back(dump_json(*i.fix).value());
    }
    // The opener's line is never criticised, line 2.0 / -1 / 6 and the unknown kind are
    // skipped, the first accepted object of line 1 wins, and "wrong" has no facts to stand on.
    EXPECT_EQ(r->issues[0].say, "The line at 12 (\"Open the setti…\") sounds written, not spoken");
    EXPECT_EQ(r->issues[0].at, 12.3);
    EXPECT_EQ(r->issues[0].until, 15.1);
    EXPECT_EQ(dump_json(r->issues[0].params).value(),
              R"({"kind":"written","quote":"Open the setti…","claim":"","record":""})");
    EXPECT_EQ(fixes[0], R"({"op":"rewrite_line","at":12.3,"text":"Open settings, pick a theme"})");
    EXPECT_EQ(r->issues[1].say, "The line at 20 (\"Then we export…\") repeats an earlier line");
    EXPECT_EQ(fixes[1], R"({"op":"cut_line","at":20.0})");
    EXPECT_EQ(r->issues[2].say, "At 59 \"五颗星\" has no support in the recording's logs");
    EXPECT_EQ(r->issues[2].severity, "mid");
    EXPECT_EQ(fixes[2], R"({"op":"rewrite_line","at":59.9})");  // an English rewrite of a Chinese line
    EXPECT_EQ(r->issues[3].say, "The line at 1:00 (\"Last words\") uses jargon most viewers of this video will not get");
    EXPECT_EQ(fixes[3], R"({"op":"rewrite_line","at":60.0})");  // the rewrite equals the line
    EXPECT_EQ(r->issues[4].say, "The line at 1:05 (\"The end\") lectures the viewer");
    EXPECT_EQ(fixes[4], R"({"op":"rewrite_line","at":65.2})");  // under 0.4 of the line's length
    EXPECT_EQ(r->issues[4].severity, "low");

    in.lang = "zh";
    r = build_narration_review_issues(in, R"({"issues":[{"line":3,"kind":"invented","claim":"五颗星"},{"line":1,"kind":"empty"}]})");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->issues.size(), 2u);
    EXPECT_EQ(r->issues[0].say, "第 59 秒这句里「五颗星」在录像记录里找不到依据");
    EXPECT_EQ(r->issues[1].say, "第 12 秒这句「Open the setti…」说得太空,换个视频也能用");
    EXPECT_FALSE(r->mean);
}

TEST(ReviewIssues, AtMostFiveAndTheWholeNarration) {
    FilmInput in = film();
    Json issues = Json::array();
    for (int i = 0; i < 6; ++i) issues.push_back({{"line", i}, {"kind", "empty"}});
    auto r = build_narration_review_issues(in, Json{{"issues", issues}}.dump());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->issues.size(), 5u);

    struct Row {
        const char* reply;
        const char* first;  // kind of the first issue, "" for none, "error" for a failure
        std::size_t count;
    } rows[] = {
        {R"({"connected":4,"subtext":4,"natural":4})", "narration_flat", 1},
        {R"({"connected":5.5,"subtext":5.5,"natural":5.5})", "", 0},
        {R"({"connected":4,"subtext":4,"issues":[]})", "", 0},  // two marks give no score
        {R"({"connected":4,"subtext":4,"natural":4,"issues":[{"line":1,"kind":"empty"}]})", "narration_flat", 2},
        {R"({"issues":[{"line":99,"kind":"empty"}]})", "", 0},
        {R"({"verdict":"fine"})", "error", 0},
        {R"(no JSON here)", "error", 0},
    };
    for (const auto& row : rows) {
        auto got = build_narration_review_issues(in, row.reply);
        if (std::string_view(row.first) == "error") {
            ASSERT_FALSE(got) << row.reply;
            continue;
        }
        ASSERT_TRUE(got) << row.reply << ": " << got.error().message;
        ASSERT_EQ(got->issues.size(), row.count) << row.reply;
        if (row.count) EXPECT_EQ(got->issues[0].kind, row.first) << row.reply;
    }
    EXPECT_EQ(build_narration_review_issues(in, R"({"verdict":"fine"})").error().message,
              "film_review: the reply has neither scores nor an issues list");
    EXPECT_EQ(build_narration_review_issues(in, "no JSON here").error().message, "film_review: the model's reply is not JSON");
    auto flat = build_narration_review_issues(in, R"({"connected":4,"subtext":4,"natural":4})");
    EXPECT_EQ(flat->issues[0].severity, "mid");
    EXPECT_EQ(flat->issues[0].say, "The narration is flat overall — it reads like a run-through; consider redrafting it in another style");
    EXPECT_EQ(dump_json(*flat->issues[0].fix).value(), R"({"op":"redraft_narration"})");
}

TEST(ReviewInput, BlankFieldsFilledFromTheDraftTrace) {
    const auto dir = test::fresh_dir("film_review");
    test::write(dir / "a_draft_trace.json", R"({"style":"teach","brief":"a brief","persona":7,"opener":"Hi there"})");
    test::write(dir / "a_trace.json", R"({"style":"teach"})");
    test::write(dir / "b_draft_trace.json", "{broken");
    FilmInput in = film();
    in.style = "  ";
    in.persona = "";
    in.brief = "kept";
    in.outPath = "/film.mp4";
    in.mainland = true;
    in.tracePath = (dir / "a_draft_trace.json").string();
    auto ctx = resolve_review_input(in);
    ASSERT_TRUE(ctx.trace);
    EXPECT_EQ(ctx.input.style, "teach");
    EXPECT_EQ(ctx.input.brief, "kept");
    EXPECT_EQ(ctx.input.persona, "");  // not a string in the trace
    EXPECT_EQ(ctx.input.opener, "Hi there");
    EXPECT_EQ(ctx.input.outPath, "");  // not read by the review
    EXPECT_FALSE(ctx.input.mainland);
    // The trace's style chooses the score keys.
    auto r = build_narration_review_issues(in, R"({"clear":4,"precise":4,"natural":4})");
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->mean);
    for (const char* other : {"a_trace.json", "b_draft_trace.json", "missing_draft_trace.json"}) {
        in.tracePath = (dir / other).string();
        ctx = resolve_review_input(in);
        EXPECT_FALSE(ctx.trace) << other;
        EXPECT_EQ(ctx.input.style, "") << other;
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace velkaro::film_review
