// The review as the film check runs it: answers written the way models write them,
// through film_precheck with the review's builder installed.
#include <gtest/gtest.h>

#include "director/film_check/film_check_commands.h"
#include "director/film_review/film_review.h"

namespace velkaro::film_review {
namespace {

using film_check::FilmInput;
using film_check::Span;

struct Installed {
    Installed() { film_check::set_narration_review_builder(&build_narration_review_issues); }
    ~Installed() { film_check::set_narration_review_builder({}); }
};

FilmInput precheck_input(std::string raw) {
    FilmInput in;
    in.lang = "zh";
    in.style = "game_story";
    in.opener = "开场:今天打熔火之心";
    const char* texts[] = {"开场:今天打熔火之心", "我们先清小怪", "然后拉首领", "坦克站柱子后面", "治疗注意蓝量",
                           "首领倒下了",         "掉了一把剑",   "回城交任务"};
    for (int i = 0; i < 8; ++i) {
        Span s;
        s.start = i * 5.0;
        s.end = i * 5.0 + 4;
        s.text = texts[i];
        in.lines.push_back(s);
    }
    in.duration = 45;
    in.reviewRaw = std::move(raw);
    return in;
}

std::vector<std::string> review_issues(const Json& report) {
    std::vector<std::string> out;
    for (const auto& i : report["issues"])
        if (i["kind"].get<std::string>().starts_with("narration_"))
            out.push_back(i["kind"].get<std::string>() + "@" + i["at"].dump() + "/" + i["severity"].get<std::string>());
    return out;
}

TEST(PrecheckReview, AnswersAsModelsWriteThem) {
    const Installed installed;
    std::string many = R"({"connected": 4, "subtext": 5, "natural": 4, "issues": [)";
    for (int i = 0; i < 8; ++i) many += (i ? "," : "") + std::string(R"({"line": )") + std::to_string(i) + R"(, "kind": "Written", "rewrite": ""})";
    many += "]}";
    struct Case {
        const char* name;
        std::string raw;
        std::vector<std::string> issues;
        const char* state;
    };
    const std::vector<Case> cases = {
        {"fenced, five at most, opener spared, flat first", "好的,评审如下:\n```json\n" + many + "\n```",
         {"narration_flat@0.0/mid", "narration_review@5.0/low", "narration_review@10.0/low", "narration_review@15.0/low",
          "narration_review@20.0/low", "narration_review@25.0/low"},
         "done"},
        {"cut off after two issues",
         R"({"connected": 7, "subtext": 7, "natural": 7, "issues": [{"line": 2, "kind": "preachy"}, {"line": 3, "kind": "jargon", "rewrite": "坦克站到柱子后面去"}, {"line": 4, "ki)",
         {"narration_review@10.0/low", "narration_review@15.0/low"},
         "done"},
        {"no JSON", "这段旁白整体还行,没有大问题。", {}, "failed"},
        {"no scores, no issues", R"({"verdict": "fine"})", {}, "failed"},
    };
    for (const auto& c : cases) {
        auto r = film_check::run_film_precheck(precheck_input(c.raw));
        ASSERT_TRUE(r) << c.name;
        EXPECT_EQ(review_issues(*r), c.issues) << c.name;
        EXPECT_EQ((*r)["review"]["state"], c.state) << c.name << ": " << (*r)["review"].dump();
    }
    auto cut = film_check::run_film_precheck(precheck_input(cases[0].raw));
    ASSERT_TRUE(cut);
    for (const auto& i : (*cut)["issues"])
        if (i["kind"] == "narration_review") {
            EXPECT_EQ(i["fix"]["op"], "cut_line");
            EXPECT_TRUE(i["say"].get<std::string>().ends_with("是书面腔,不像说出来的话"));
        }
}

}  // namespace
}  // namespace velkaro::film_review
