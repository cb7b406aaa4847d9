#include "director/film_check/film_engine.h"

#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "director/film_check/narration_review.h"
#include "director/film_review/film_review.h"
#include "film_spans.h"

namespace velkaro::film_check {
namespace {

Span span(double s, double e, std::string text = {}) { return timed_span(s, e, std::move(text)); }

FilmReport run(const FilmInput& in, const FilmMeasures& m = {}) { return check_film_file(in, m, {}); }

const FilmIssue* find_issue(const FilmReport& r, std::string_view kind) {
    for (const auto& i : r.issues)
        if (i.kind == kind) return &i;
    return nullptr;
}
bool has_passed(const FilmReport& r, std::string_view kind) {
    for (const auto& p : r.passed_items)
        if (p["kind"] == kind) return true;
    return false;
}

TEST(FilmEngineNumbers, RoundingAndWholeSeconds) {
    EXPECT_EQ(tenths(2.25), 2.3);
    EXPECT_EQ(tenths(-2.25), -2.3);
    EXPECT_EQ(whole(2.5), 3.0);
    EXPECT_EQ(whole_seconds(59.9), "59");
    EXPECT_EQ(whole_seconds(-3), "0");
    EXPECT_EQ(whole_seconds(std::nan("")), "0");
    EXPECT_EQ(whole_seconds(1e30), "18446744073709551615");
}

TEST(FilmEngineLanguage, EnglishOnlyForAnEnPrefix) {
    for (const char* l : {"en", "EN", "en-GB", "english", "EN-us"}) EXPECT_TRUE(report_in_english(l)) << l;
    for (const char* l : {"", "e", "zh", "fr-en"}) EXPECT_FALSE(report_in_english(l)) << l;
}

TEST(FilmEngineVoiceCut, QuotesFourteenCharactersAndFixesDirectorLines) {
    FilmInput in;
    Span l = span(3.04, 6, "一二三四五六七八九十一二三四五六七八九十");
    l.lost = 0.0;
    l.director = true;
    Span unspoken = span(7, 7, "x");
    unspoken.lost = 1.0;
    in.lines = {l, unspoken};
    auto r = run(in);
    const FilmIssue* i = find_issue(r, "voice_cut");
    ASSERT_NE(i, nullptr);
    EXPECT_EQ(r.issues.size(), 1u);
    EXPECT_EQ(i->say, "第 3 秒这句「一二三四五六七八九十一二三四…」没说完就被切了(少了 0.0 秒)");
    EXPECT_EQ(i->params["quote"], "一二三四五六七八九十一二三四");
    EXPECT_EQ(dump_json(*i->fix).value(), R"({"op":"fit_line","at":3.0})");
    in.lang = "en";
    in.lines[0].text = "";
    in.lines[0].director = false;
    in.lines[0].lost = 1.26;
    r = run(in);
    i = find_issue(r, "voice_cut");
    EXPECT_EQ(i->say, "The line at 3 is cut off before it finishes (1.3s lost)");
    EXPECT_FALSE(i->fix);
    in.lines[0].text = "Hello";
    EXPECT_EQ(find_issue(run(in), "voice_cut")->say,
              "The line at 3 (\"Hello…\") is cut off before it finishes (1.3s lost)");
}

// A take measured far from the narration's -16 LUFS is flagged (near-silent ones as
// blocking), one within 2 LU or unmeasured is not.
TEST(FilmEngineTakeLevel, TakesFarFromTheirLevelAreFlagged) {
    struct Case {
        std::optional<double> lufs;
        const char* severity;  // "" for no issue
    };
    const Case cases[] = {{-16.2, ""}, {-17.9, ""}, {std::nullopt, ""}, {-19.5, "mid"}, {-12.0, "mid"}, {-49.3, "high"}};
    for (const auto& c : cases) {
        FilmInput in;
        in.lang = "en";
        Span l = span(12.0, 14.8, "Open the settings page.");
        l.audio = "/rec/take.wav";
        l.lufs = c.lufs;
        in.lines = {l};
        const auto r = run(in);
        const FilmIssue* i = find_issue(r, "take_level");
        const std::string what = c.lufs ? fmt::format("{}", *c.lufs) : "unmeasured";
        if (!*c.severity) {
            EXPECT_EQ(i, nullptr) << what;
            continue;
        }
        ASSERT_NE(i, nullptr) << what;
        EXPECT_EQ(i->severity, c.severity) << what;
        EXPECT_EQ(i->at, 12.0);
        EXPECT_NE(i->say.find(fmt::format("{:.1f} LUFS", *c.lufs)), std::string::npos) << i->say;
        EXPECT_EQ(dump_json(*i->fix).value(), R"({"op":"match_loudness"})");
    }
    FilmInput zh;
    Span l = span(3, 5, "一二三");
    l.audio = "/rec/take.wav";
    l.lufs = -40.0;
    zh.lines = {l};
    EXPECT_EQ(find_issue(run(zh), "take_level")->say, "第 3 秒这句「一二三…」的配音只有 -40.0 LUFS,离旁白的 -16 LUFS 太远,成片里几乎听不见");
}

// One row: lines, captions, cards, body duration, frozen stretches; what the structure
// checks answer.
struct TimingCase {
    const char* name;
    std::vector<Span> lines, captions, cards;
    double duration;
    std::vector<TimePair> frozen;
    std::vector<std::string> issues;  // kinds with severity, in report order
    std::vector<std::string> passed;
};

class FilmEngineTiming : public ::testing::TestWithParam<TimingCase> {};

TEST_P(FilmEngineTiming, IssuesAndPassedEntries) {
    const auto& c = GetParam();
    FilmInput in;
    in.lines = c.lines;
    in.captions = c.captions;
    in.cards = c.cards;
    in.duration = c.duration;
    FilmMeasures m;
    m.frozen = c.frozen;
    auto r = run(in, m);
    std::vector<std::string> issues, passed;
    // Only what the structure checks add.
    for (const auto& i : r.issues)
        if (i.category == "structure") issues.push_back(i.kind + ":" + i.severity);
    for (const auto& p : r.passed_items)
        if (p["kind"] == "hook" || p["kind"] == "ending") passed.push_back(p["kind"].get<std::string>());
    EXPECT_EQ(issues, c.issues) << c.name;
    EXPECT_EQ(passed, c.passed) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FilmEngineTiming,
    ::testing::Values(
        TimingCase{"nothing at all", {}, {}, {}, 0, {}, {}, {}},
        TimingCase{"D of 10 skips the hook", {span(5, 10)}, {}, {}, 10, {}, {}, {}},
        TimingCase{"line at 3 hooks", {span(3, 11)}, {}, {}, 11, {}, {}, {"hook"}},
        TimingCase{"late line and caption", {span(4, 11)}, {span(3.5, 5)}, {}, 11, {}, {"no_hook:mid"}, {}},
        TimingCase{"early caption hooks", {span(4, 11)}, {span(1, 2)}, {}, 11, {}, {}, {"hook"}},
        TimingCase{"cards alone skip the hook", {}, {}, {span(5, 8, "T")}, 15, {}, {}, {}},
        TimingCase{"D of 20 skips the ending", {span(0, 11)}, {}, {}, 20, {}, {"dead_air:low"}, {"hook"}},
        TimingCase{"tail of exactly 8", {span(0, 13)}, {}, {}, 21, {}, {"dead_air:low"}, {"hook", "ending"}},
        TimingCase{"untied ending", {span(0, 12)}, {}, {}, 21, {}, {"no_ending:mid", "dead_air:low"}, {"hook"}},
        TimingCase{"end card ties it", {span(0, 12)}, {}, {span(19, 20.5, "End")}, 21, {}, {}, {"hook", "ending"}},
        TimingCase{"a long early line ends the narration", {span(0, 50), span(10, 20)}, {}, {}, 40, {}, {},
                   {"hook", "ending"}},
        TimingCase{"12 s gap is mid", {span(0, 5), span(17, 30)}, {}, {}, 30, {}, {"dead_air:mid"}, {"hook", "ending"}},
        TimingCase{"card inside the gap", {span(0, 5), span(15, 30)}, {}, {span(6, 7, "C")}, 30, {}, {"dead_air:low"},
                   {"hook", "ending"}},
        TimingCase{"overlapping cards count once", {span(0, 5), span(15, 30)}, {}, {span(6, 7.5), span(6, 7.5)}, 30, {},
                   {"dead_air:low"}, {"hook", "ending"}},
        TimingCase{"still gap is mid", {span(0, 5), span(15, 30)}, {}, {}, 30, {{5, 15}}, {"dead_air:mid"},
                   {"hook", "ending"}}),
    [](const auto& info) {
        std::string n;
        for (char ch : std::string(info.param.name)) n += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        return n;
    });

TEST(FilmEngineTiming, DeadAirTextsAndParams) {
    FilmInput in;
    in.lines = {span(0, 5), span(15, 30)};
    in.cards = {span(6, 7, "C")};
    in.duration = 30;
    FilmMeasures m;
    m.frozen = {{5, 15}};
    auto r = run(in, m);
    const FilmIssue* i = find_issue(r, "dead_air");
    ASSERT_NE(i, nullptr);
    EXPECT_EQ(i->say, "5–15 秒之间,除去插卡还有 9 秒没有旁白,画面也没什么变化");
    EXPECT_EQ(dump_json(i->params).value(), R"({"quiet":9.0,"cards":true,"still":true})");
    EXPECT_EQ(dump_json(*i->fix).value(), R"({"op":"add_line_or_speed_up","range":[5.0,15.0]})");
    in.lang = "en";
    in.cards.clear();
    m.frozen.clear();
    EXPECT_EQ(find_issue(run(in, m), "dead_air")->say, "5–15: 10s with no narration");
}

TEST(FilmEngineTiming, NoEndingUsesTheLatestEnd) {
    FilmInput in;
    in.lang = "en";
    in.lines = {span(0, 12.34), span(5, 10)};
    in.duration = 30;
    const auto r = run(in);
    const FilmIssue* i = find_issue(r, "no_ending");
    ASSERT_NE(i, nullptr);
    EXPECT_EQ(i->at, 12.34);
    EXPECT_EQ(i->say, "The last line ends at 12; the final 18s has no closing");
    EXPECT_EQ(dump_json(i->params).value(), R"({"tail":18.0})");
    EXPECT_EQ(dump_json(*i->fix).value(), R"({"op":"add_closing_or_trim","range":[12.3,30.0]})");
}

TEST(FilmEngineTooLong, TargetAgainstFilmLength) {
    FilmInput in;
    in.targetSec = 20;
    in.coverSec = 10;
    in.outroSec = 14;
    auto r = run(in);  // cover and outro alone: 24 s > 23 s
    ASSERT_NE(find_issue(r, "too_long"), nullptr);
    EXPECT_EQ(find_issue(r, "too_long")->say, "成片 24 秒,超过要求的 20 秒");
    in.outroSec = 13;  // exactly 1.15 × target
    r = run(in);
    EXPECT_TRUE(has_passed(r, "length"));
    in.outroSec.reset();  // length not known before export
    r = run(in);
    EXPECT_FALSE(has_passed(r, "length"));
    EXPECT_EQ(find_issue(r, "too_long"), nullptr);
    FilmMeasures m;
    m.duration = 30;
    in.lang = "en";
    r = run(in, m);
    EXPECT_EQ(find_issue(r, "too_long")->say, "30s long, over the 20s asked for");
}

TEST(FilmEnginePicture, Aspect) {
    struct Row {
        const char* aspect;
        const char* expect;  // "issue", "pass", "none"
    } rows[] = {{"16:9", "pass"}, {"9:16", "issue"}, {"1.78:1", "pass"}, {"16:9:1", "none"},
                {"16", "none"},   {"16 : x : 9", "pass"}, {"16:0", "none"}};
    FilmMeasures m;
    m.width = 1920;
    m.height = 1080;
    for (const auto& row : rows) {
        FilmInput in;
        in.lang = "en";
        in.aspect = row.aspect;
        auto r = run(in, m);
        const std::string got = find_issue(r, "aspect") ? "issue" : has_passed(r, "aspect") ? "pass" : "none";
        EXPECT_EQ(got, row.expect) << row.aspect;
        if (got == "pass" && std::string(row.aspect) == "16:9") EXPECT_EQ(r.passed[0], "Aspect 16:9 correct (1920×1080)");
        if (got == "issue") {
            EXPECT_EQ(dump_json(find_issue(r, "aspect")->params).value(), R"({"asked":"9:16","w":1920,"h":1080})");
            EXPECT_EQ(find_issue(r, "aspect")->severity, "high");
        }
    }
}

TEST(FilmEnginePicture, BlurryWhileTalking) {
    FilmInput in;
    in.lines = {span(10, 20)};
    in.duration = 20;
    FilmMeasures m;
    m.sharpness = {{1, 10}, {2, 10}, {3, 10}};
    auto r = run(in, m);
    EXPECT_FALSE(has_passed(r, "sharp"));  // three samples do not run the check
    m.sharpness.push_back({20, 2});        // at the line's end: inside
    r = run(in, m);
    ASSERT_NE(find_issue(r, "blurry_while_talking"), nullptr);
    EXPECT_EQ(find_issue(r, "blurry_while_talking")->severity, "low");
    m.sharpness.back().first = 21;
    EXPECT_TRUE(has_passed(run(in, m), "sharp"));
    m.sharpness = {{1, 10}, {2, 10}, {3, 10}, {4, 10}, {11, 1}, {12, 1}, {13, 2}};
    r = run(in, m);
    const FilmIssue* i = find_issue(r, "blurry_while_talking");
    ASSERT_NE(i, nullptr);
    EXPECT_EQ(i->severity, "mid");
    EXPECT_EQ(dump_json(*i->fix).value(), R"({"op":"hold_camera","at":[11.0,12.0,13.0]})");
    m.sharpness = {{11, 0}, {12, 0}, {13, 0}, {14, std::nan("")}};
    EXPECT_TRUE(has_passed(run(in, m), "sharp"));
    // No narration: nothing is said of the picture while it plays.
    in.lines.clear();
    in.captions = {span(6, 9, "do")};
    m.sharpness = {{1, 10}, {2, 10}, {3, 10}, {4, 10}};
    EXPECT_FALSE(has_passed(run(in, m), "sharp"));
}

TEST(FilmEngineTiming, TheOpeningPassSaysWhatOpensTheFilm) {
    struct Row {
        std::vector<Span> lines, captions;
        const char* passed;  // nullptr: no opening pass
    };
    const std::vector<Row> rows = {
        {{span(0, 4.81, "Hello")}, {}, "Opens with a line within 3 s"},
        {{span(4, 11)}, {span(1, 2, "Title")}, "Opens with text on screen within 3 s"},
        {{}, {span(6, 9, "do")}, nullptr},
    };
    for (const auto& row : rows) {
        FilmInput in;
        in.lang = "en";
        in.lines = row.lines;
        in.captions = row.captions;
        in.duration = 70;
        auto r = run(in);
        std::string said;
        for (std::size_t k = 0; k < r.passed_items.size(); ++k)
            if (r.passed_items[k]["kind"] == "hook") said = r.passed[k];
        EXPECT_EQ(said, row.passed ? row.passed : "");
        EXPECT_EQ(find_issue(r, "no_hook") != nullptr, row.passed == nullptr);
    }
}

TEST(FilmEnginePicture, BlackStretches) {
    struct Row {
        std::vector<Span> cards;
        TimePair black;
        bool reported;
    } rows[] = {{{}, {0, 1.2}, false},          {{}, {0.2, 2.0}, true},   {{}, {58.6, 59.4}, false},
                {{}, {58.4, 59.5}, true},        {{}, {30, 30.4}, false},  {{span(31.1, 33)}, {30, 30.8}, false},
                {{span(31.5, 33)}, {30.0, 31.2}, true}, {{span(10, 14), span(14.4, 20)}, {9.6, 20.4}, false}};
    for (const auto& row : rows) {
        FilmInput in;
        in.duration = 60;
        in.cards = row.cards;
        FilmMeasures m;
        m.black = {row.black};
        EXPECT_EQ(find_issue(run(in, m), "black") != nullptr, row.reported) << row.black.first << "-" << row.black.second;
    }
}

TEST(FilmEngine, OnScreenFindingsAreAppendedAfterTheEngineChecks) {
    FilmInput in;
    in.lines = {span(0, 11)};
    in.duration = 11;
    OnScreenFindings os;
    os.passed.push_back({"Every step is visible", Json::parse(R"({"kind":"steps","params":null})")});
    auto r = check_film_file(in, {}, os);
    ASSERT_EQ(r.passed.size(), 2u);
    EXPECT_EQ(r.passed_items[0]["kind"], "hook");
    EXPECT_EQ(r.passed[1], "Every step is visible");
}


TEST(FilmEngineNarration, SparseNarrationAndDensity) {
    FilmInput in;
    in.lines = {span(0, 2)};
    in.duration = 20;
    EXPECT_FALSE(has_passed(run(in), "density"));
    in.duration = 20.5;
    auto r = run(in);
    ASSERT_NE(find_issue(r, "sparse_narration"), nullptr);
    EXPECT_EQ(dump_json(find_issue(r, "sparse_narration")->params).value(), R"({"dur":21.0,"n":1})");
    in.duration = 60;
    in.lines = {span(30, 40)};
    in.cards = {span(0, 20), span(15, 30)};  // one 30 s stretch, the overlap counted once
    EXPECT_TRUE(has_passed(run(in), "density"));
    in.cards = {span(0, 15), span(10, 25)};  // 25 s covered: 10 / 35 < 0.3
    EXPECT_NE(find_issue(run(in), "sparse_narration"), nullptr);
}

TEST(FilmEngineCaptions, FlashWrapAndReadable) {
    struct Row {
        double length;
        std::optional<std::string> wrapped;
        const char* expect;  // issue kinds joined
    } rows[] = {{0.8, std::nullopt, ""},
                {0.79, std::nullopt, "caption_flash"},
                {0.0, std::nullopt, ""},
                {2, "你好世界\n。", "caption_wrap"},
                {2, "你好\n世界", ""},
                {2, "你好世界\n", "caption_wrap"},
                {2, "你好世界\n好", "caption_wrap"},
                {0.5, "你好世界\n好", "caption_flash,caption_wrap"}};
    for (const auto& row : rows) {
        FilmInput in;
        Span c = span(1, 1 + row.length, "一二三四五六七八九十一二三");
        c.wrapped = row.wrapped;
        in.captions = {c};
        auto r = run(in);
        std::string kinds;
        for (const auto& i : r.issues) kinds += (kinds.empty() ? "" : ",") + i.kind;
        EXPECT_EQ(kinds, row.expect) << row.length << " " << row.wrapped.value_or("-");
        EXPECT_EQ(has_passed(r, "captions"), kinds.empty());
        if (kinds.starts_with("caption_flash"))
            EXPECT_EQ(find_issue(r, "caption_flash")->say, "1 秒的字幕「一二三四五六七八九十一二…」只露了一下,看不清");
    }
}

TEST(FilmEngineSound, NoAudioAndLoudness) {
    struct Row {
        std::optional<double> lufs;
        bool lines;
        const char* expect;  // "no_audio", "loudness", "pass", "none"
        const char* english;
    } rows[] = {{std::nullopt, true, "none", ""},
                {-70, true, "no_audio", "The file has no sound: the narration did not make it into the mix"},
                {-70, false, "none", ""},
                {-69.9, true, "no_audio", ""},
                {-16, true, "pass", "Loudness -16.0 LUFS"},
                {-12, true, "pass", ""},
                {-14.04, true, "pass", "Loudness -14.0 LUFS"},
                {-16.05, true, "loudness", "Loudness -16.1 LUFS — too quiet"},
                {-11.9, true, "loudness", "Loudness -11.9 LUFS — too loud"}};
    for (const auto& row : rows) {
        FilmInput in;
        in.lang = "en";
        if (row.lines) in.lines = {span(0, 5)};
        FilmMeasures m;
        m.lufs = row.lufs;
        auto r = run(in, m);
        const FilmIssue* i = find_issue(r, "no_audio") ? find_issue(r, "no_audio") : find_issue(r, "loudness");
        const std::string got = i ? i->kind : has_passed(r, "loudness") ? "pass" : "none";
        EXPECT_EQ(got, row.expect) << row.lufs.value_or(0);
        if (*row.english && i) EXPECT_EQ(i->say, row.english);
        if (*row.english && got == "pass") EXPECT_EQ(r.passed.back(), row.english);
    }
}

TEST(FilmEngineReview, States) {
    FilmInput in;
    EXPECT_EQ(dump_json(run(in).review).value(), R"({"state":"off"})");
    in.reviewNote = "no model";
    EXPECT_EQ(dump_json(run(in).review).value(), R"({"state":"skipped","note":"no model"})");
    in.reviewRaw = "I cannot help with that.";
    EXPECT_EQ(dump_json(run(in).review).value(),
              R"({"state":"failed","note":"film_review: the narration review is not available"})");

    set_narration_review_builder(&film_review::build_narration_review_issues);
    EXPECT_EQ(dump_json(run(in).review).value(),
              R"({"state":"failed","note":"film_review: the model's reply is not JSON"})");
    in.lines = {span(2, 6, "We open the settings page")};
    in.lang = "en";
    in.reviewRaw = R"(Sure: {"connected": 4, "subtext": 4, "natural": 4, "issues": [{"line": 0, "kind": "written"}]})";
    auto r = run(in);
    EXPECT_EQ(dump_json(r.review).value(), R"({"state":"done"})");
    std::vector<std::string> kinds;
    for (const auto& i : r.issues) kinds.push_back(i.kind + "/" + i.severity);
    // The review's issues count like any other: the flat narration is a blocking mid issue.
    EXPECT_NE(std::find(kinds.begin(), kinds.end(), "narration_flat/mid"), kinds.end());
    EXPECT_NE(std::find(kinds.begin(), kinds.end(), "narration_review/low"), kinds.end());
    EXPECT_EQ(r.verdict, "fix");
    in.reviewRaw = R"({"connected": 8, "subtext": 8, "natural": 8, "issues": []})";
    r = run(in);
    EXPECT_NE(std::find(r.passed.begin(), r.passed.end(), "Narration review: no line needs fixing"), r.passed.end());
    set_narration_review_builder({});
}


TEST(FilmEngineRepetition, PicksTheLongestMostCommonLastPhrase) {
    struct Row {
        std::vector<std::string> lines;
        std::vector<std::string> terms;
        const char* term;  // nullptr: no issue
        std::size_t count;
        const char* severity;
    };
    const std::vector<Row> rows = {
        {{"我们今天来看看", "我们今天来看看", "我们今天来看看"}, {}, nullptr, 0, ""},
        {{"我们今天来看看一", "我们今天来看看二", "好的我们今天来看看", "我们今天来看看吧"}, {}, "我们今天来看", 4, "mid"},
        {{"火焰风暴甲", "火焰风暴乙", "火焰风暴丙", "火焰风暴丁", "火焰风暴戊", "火焰风暴己", "火焰风暴庚", "火焰风暴辛"},
         {"火焰风暴"}, "火焰风暴", 8, "high"},
        {{"火焰风暴甲", "火焰风暴乙", "火焰风暴丙", "火焰风暴丁", "其它一", "其它二", "其它三", "其它四"}, {"火焰风暴"}, nullptr, 0, ""},
        {{"top of the map", "top of the map again", "at the top of the map", "see top of the map"}, {}, "top the map", 4, "mid"},
        {{"Flame Storm hits", "flame storm again", "the flame storm", "a flame storm"}, {"Flame Storm"}, "flame storm", 4, "mid"},
    };
    for (const auto& row : rows) {
        FilmInput in;
        double t = 0;
        for (const auto& text : row.lines) {
            in.lines.push_back(span(t, t + 2, text));
            t += 3;
        }
        in.properTerms = row.terms;
        auto r = run(in);
        const FilmIssue* i = find_issue(r, "repetition");
        if (!row.term) {
            EXPECT_EQ(i, nullptr) << row.lines[0] << " -> " << (i ? i->params.dump() : "");
            continue;
        }
        ASSERT_NE(i, nullptr) << row.lines[0];
        EXPECT_EQ(i->params["term"], row.term);
        EXPECT_EQ(i->params["count"], row.count);
        EXPECT_EQ(i->severity, row.severity);
    }
}

}  // namespace
}  // namespace velkaro::film_check
