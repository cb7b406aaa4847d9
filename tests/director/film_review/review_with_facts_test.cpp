// The review against facts: verdicts become severities, dropped criticisms free their
// place, the script rule keeps rewrites out, and the prompt carries every value.
#include <gtest/gtest.h>

#include "director/film_review/film_review.h"
#include "settings/prompt_pack.h"
#include "support/files.h"

namespace velkaro::film_review {
namespace {

using film_check::FilmInput;
using film_check::Span;

Span fact_line(double s, double e, std::string text, bool director = false) {
    Span x;
    x.start = s;
    x.end = e;
    x.text = std::move(text);
    x.director = director;
    return x;
}

const char* kFacts = "EVENTS: 杀了5个敌人 | 任务 5/8; 结算:拿到 5 星\nboss Ragnaros down at 61s";

TEST(ReviewWithFacts, VerdictsSeveritiesAndRewrites) {
    ReviewContext ctx;
    ctx.input.lang = "zh";
    ctx.input.opener = "欢迎来到熔火之心!";
    ctx.input.lines = {fact_line(0, 3, "欢迎来到熔火之心"), fact_line(3.04, 6, "我们杀了3个敌人"), fact_line(6, 9, "任务还差3个"),
                       fact_line(9, 12, "这次拿到了五颗星"), fact_line(12, 15, "We beat Ragnoros fast"), fact_line(65.2, 70, "龙掉了一把神器")};
    const Json reply = {
        {"connected", 6},
        {"subtext", 6},
        {"natural", 6},
        {"issues",
         {{{"line", 0}, {"kind", "empty"}},                                                               // the opener: spared
          {{"line", 1}, {"kind", " WRONG "}, {"claim", "杀了3个"}, {"record", "杀了5个敌人"}, {"rewrite", "我们杀了5个敌人"}},
          {{"line", 2}, {"kind", "wrong"}, {"claim", "还差3个"}, {"record", "任务 5/8"}},                   // agrees: dropped
          {{"line", 3}, {"kind", "wrong"}, {"claim", "五颗星"}, {"record", "拿到 5 星"}},                   // agrees: dropped
          {{"line", 4}, {"kind", "wrong"}, {"claim", "Ragnoros"}, {"record", "Ragnaros"}, {"rewrite", "We beat Ragnaros fast"}},
          {{"line", 5}, {"kind", "invented"}, {"claim", "神器"}, {"rewrite", ""}},
          {{"line", 2}, {"kind", "report"}, {"rewrite", "still three to go"}}}}};
    auto r = review_issues_with_facts(ctx, kFacts, reply.dump());
    ASSERT_TRUE(r) << r.error().message;
    ASSERT_EQ(r->issues.size(), 4u);
    EXPECT_NEAR(*r->mean, 6, 1e-12);
    struct Want {
        double at, until;
        const char* severity;
        const char* say;
        const char* fix;
    };
    const Want want[] = {
        {3.0, 6.0, "high", "第 3 秒这句说「杀了3个」,录像记录里是「杀了5个敌人」", R"({"op":"rewrite_line","at":3.0,"text":"我们杀了5个敌人"})"},
        {12.0, 15.0, "high", "第 12 秒这句说「Ragnoros」,录像记录里是「Ragnaros」", R"({"op":"rewrite_line","at":12.0,"text":"We beat Ragnaros fast"})"},
        {65.2, 70.0, "mid", "第 1:05 秒这句里「神器」在录像记录里找不到依据", R"({"op":"cut_line","at":65.2})"},
        {6.0, 9.0, "low", "第 6 秒这句「任务还差3个」像在念数据,听不出人在说话", R"({"op":"rewrite_line","at":6.0})"},
    };
    for (std::size_t i = 0; i < 4; ++i) {
        const auto& got = r->issues[i];
        EXPECT_EQ(got.at, want[i].at) << i;
        EXPECT_EQ(got.until, want[i].until) << i;
        EXPECT_EQ(got.severity, want[i].severity) << i;
        EXPECT_EQ(got.say, want[i].say) << i;
        EXPECT_EQ(got.fix->dump(), want[i].fix) << i;
    }
    EXPECT_EQ(r->issues[0].params.dump(), R"({"kind":"wrong","quote":"我们杀了3个敌人","claim":"杀了3个","record":"杀了5个敌人"})");

    // Script rule: an English record for a Chinese claim is not checked (mid, no text);
    // an invented claim on an English line against Chinese facts is low, without text.
    ctx.input.lines.push_back(fact_line(80, 84, "我们拿到了三颗星"));
    ctx.input.lines.push_back(fact_line(85, 88, "The dragon drops a sword"));
    const Json script = {{"issues",
                          {{{"line", 6}, {"kind", "wrong"}, {"claim", "三颗星"}, {"record", "boss Ragnaros"}, {"rewrite", "我们拿到了五颗星"}},
                           {{"line", 7}, {"kind", "invented"}, {"claim", "sword"}, {"rewrite", "The dragon drops gold"}}}}};
    auto s = review_issues_with_facts(ctx, "结算:拿到 5 星\nboss Ragnaros 倒下", script.dump());
    ASSERT_TRUE(s) << s.error().message;
    ASSERT_EQ(s->issues.size(), 2u);
    EXPECT_EQ(s->issues[0].severity, "mid");
    EXPECT_EQ(s->issues[0].fix->dump(), R"({"op":"rewrite_line","at":80.0})");
    EXPECT_EQ(s->issues[1].severity, "low");
    EXPECT_EQ(s->issues[1].fix->dump(), R"({"op":"rewrite_line","at":85.0})");
}

TEST(ReviewWithFacts, ThinRecordingForGameStylesWithoutMoments) {
    const auto dir = test::fresh_dir("film_review_thin");
    test::write(dir / "a_draft_trace.json",
                R"({"projected":{"gameEvents":[{"t":3,"desc":"进入副本"}],"stalls":[]},"style":"game_story"})");
    test::write(dir / "b_draft_trace.json", R"({"projected":{"gameEvents":[],"stalls":[]},"style":"game_story"})");
    FilmInput in;
    in.lang = "en";
    in.lines = {fact_line(0, 3, "Here we go")};
    const std::string low = R"({"connected":3,"subtext":4,"natural":5})";
    in.tracePath = (dir / "a_draft_trace.json").string();
    auto thin = build_narration_review_issues(in, low);
    ASSERT_TRUE(thin);
    ASSERT_EQ(thin->issues.size(), 1u);
    EXPECT_EQ(thin->issues[0].severity, "low");
    EXPECT_EQ(thin->issues[0].params.dump(), R"({"thin":true})");
    EXPECT_FALSE(thin->issues[0].fix);
    EXPECT_TRUE(thin->issues[0].say.starts_with("This stretch of the recording has no standout moment"));
    for (const char* other : {"b_draft_trace.json", "absent_draft_trace.json"}) {
        in.tracePath = (dir / other).string();
        auto flat = build_narration_review_issues(in, low);
        ASSERT_TRUE(flat);
        EXPECT_EQ(flat->issues.at(0).kind, "narration_flat");
        EXPECT_EQ(flat->issues.at(0).severity, "mid") << other;
    }
    in.tracePath = (dir / "a_draft_trace.json").string();
    in.style = "game_musing";
    EXPECT_EQ(build_narration_review_issues(in, low)->issues.at(0).severity, "mid");
}

const Json kPack = {{"filmReviewTeach", "TEACH|"},
                    {"filmReviewHuman", "HUMAN|"},
                    {"filmReviewTask", "B={{brief}}|P={{persona}}|O={{opener}}|D={{outDur}}|L={{langName}}|F={{facts}}|S={{script}}|J={{jsonSpec}}"}};

// The language the review is told is the one the lines are written in; the request's
// code only says which form of it.
TEST(ReviewPrompt, TheNarrationsOwnLanguage) {
    struct Row {
        const char* line;
        const char* code;
        const char* told;
    };
    const Row rows[] = {
        {"先打开设置，再点保存。", "en", "Simplified Chinese"},
        {"先打开設置，再點保存。", "zh-hant", "Traditional Chinese (Taiwan)"},
        {"装的是 Python 3.12。", "en", "Simplified Chinese"},
        {"Open the settings, then save.", "zh", "English"},
        {"Open the settings, then save.", "en", "English"},
    };
    for (const auto& r : rows) {
        FilmInput in;
        in.lang = "en";
        in.narrationLang = r.code;
        in.lines = {fact_line(1, 5, r.line)};
        auto p = build_film_review_prompt(kPack, in);
        ASSERT_TRUE(p) << p.error().message;
        EXPECT_NE(p->find(std::string("|L=") + r.told + "|"), std::string::npos) << r.line << " " << r.code << ": " << *p;
    }
}

TEST(ReviewPrompt, ValuesAndFailures) {
    FilmInput in;
    in.style = "Teach";
    in.persona = "   ";
    in.lang = "en";
    in.lines = {fact_line(30, 80.2, "Second"), fact_line(12.46, 14, "  Go left  "), fact_line(12.46, 13, "Same start"), fact_line(5, 5, "none"),
                fact_line(6, 9, "  ", false)};
    auto p = build_film_review_prompt(kPack, in);
    ASSERT_TRUE(p) << p.error().message;
    EXPECT_EQ(*p,
              "HUMAN|B=(none)|P=(none)|O=(none)|D=80|L=English|F=(no log for this recording — judge the wording only; do not use "
              "wrong or invented)|S=#0 [12.5s] Go left\n#1 [12.5s] Same start\n#2 [30.0s] Second|J={\"connected\": n, "
              "\"subtext\": n, \"natural\": n, \"issues\": [{\"line\": n, \"kind\": \"...\", \"claim\": \"...\", \"record\": "
              "\"...\", \"rewrite\": \"...\"}]}");
    in.style = "teach";
    in.targetSec = 95.6;
    in.narrationLang = "zh-hant";
    in.opener = std::string(130, 'o');
    p = build_film_review_prompt(kPack, in);
    ASSERT_TRUE(p);
    EXPECT_TRUE(p->starts_with("TEACH|"));
    // The lines are in English whatever the request names: the review is told so.
    EXPECT_NE(p->find("|D=96|L=English|"), std::string::npos) << *p;
    EXPECT_NE(p->find("|O=" + std::string(120, 'o') + "|"), std::string::npos);
    EXPECT_NE(p->find("{\"clear\": n, \"precise\": n, \"natural\": n, \"issues\""), std::string::npos);

    in.lines.push_back(fact_line(90, 91, " ", true));
    EXPECT_EQ(build_film_review_prompt(kPack, in).error().message, "film_review: narration text is incomplete");
    in.lines = {fact_line(3, 2, "backwards")};
    EXPECT_EQ(build_film_review_prompt(kPack, in).error().message, "film_review: no narration to review");
    EXPECT_EQ(film_review_prompt(Json{{"payload", {{"lines", 5}}}}, kPack).error().message,
              "film_review_prompt: invalid type: integer `5`, expected a sequence");
}

TEST(ReviewPrompt, BriefExcerpt) {
    const std::string marker = "【本次任务";
    auto repeat = [](const char* s, std::size_t n) {
        std::string out;
        for (std::size_t i = 0; i < n; ++i) out += s;
        return out;
    };
    const std::string long_before = repeat("甲", 1300) + marker + repeat("乙", 800);
    EXPECT_EQ(brief_excerpt(long_before), repeat("甲", 1200) + " …\n" + marker + repeat("乙", 495));
    const std::string short_before = repeat("甲", 1000) + marker + repeat("乙", 2000);
    EXPECT_EQ(brief_excerpt(short_before), repeat("甲", 1000) + marker + repeat("乙", 695));
    const std::string at_start = marker + repeat("乙", 2000);
    EXPECT_EQ(brief_excerpt(at_start), marker + repeat("乙", 1695));
}

TEST(ReviewPrompt, PackTemplatesCarryEveryValue) {
    FilmInput in;
    in.style = "game_story";
    in.brief = "unique-brief-words";
    in.persona = "unique-persona-words";
    in.opener = "unique-opener-words";
    in.narrationLang = "ja";
    in.lines = {fact_line(1, 50, "unique line text")};
    auto p = build_film_review_prompt(settings::director_pack(), in);
    ASSERT_TRUE(p) << p.error().message;
    for (const char* want : {"unique-brief-words", "unique-persona-words", "unique-opener-words", "Japanese", "50",
                             "#0 [1.0s] unique line text", "\"connected\": n", "do not use wrong or invented"})
        EXPECT_NE(p->find(want), std::string::npos) << want;
    EXPECT_EQ(p->find("{{"), std::string::npos);
}

}  // namespace
}  // namespace velkaro::film_review
