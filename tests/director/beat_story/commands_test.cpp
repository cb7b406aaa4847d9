#include "director/beat_story/commands.h"

#include <gtest/gtest.h>

#include "director/beat_story/beat_sheet.h"
#include "settings/prompt_pack.h"

namespace velkaro::director {
namespace {

Json small_sheet() { return write_sheet(build_beat_sheet(Json(), {}, {}, 60)); }

TEST(BeatCommands, PromptInputDefaults) {
    struct Case {
        Json cps;
        double want;
    } cases[] = {{0.5, 4}, {0.51, 0.51}, {"5", 4}, {Json(), 4}, {6, 6}};
    for (const auto& c : cases) EXPECT_EQ(read_payload_cps({{"cps", c.cps}}), c.want) << c.cps.dump();
    const BeatPromptInput in = read_beat_prompt_input({{"brief", 5}, {"opener", "o"}, {"storyPlan", Json::array()}, {"lang", "en"}}, {});
    EXPECT_EQ(in.brief, "");
    EXPECT_EQ(in.opener, "o");
    EXPECT_EQ(in.story_plan, "");
    EXPECT_EQ(in.lang, "en");
    EXPECT_EQ(read_payload_cps(Json::array()), 4);
}

TEST(BeatCommands, VisibleScenesPreferNonEmptyRawList) {
    const Json projected = {{"scenes", {{{"t", 3}, {"text", "p"}}}}};
    struct Case {
        Json payload;
        std::vector<double> times;
    } cases[] = {
        {{{"scenesRaw", Json::array()}, {"projected", projected}}, {3}},
        {{{"scenesRaw", {{{"t", 7}, {"text", "r"}}}}, {"projected", projected}}, {7}},
        {{{"scenesRaw", "bad"}, {"projected", projected}}, {3}},
        {{{"projected", {{"scenes", "bad"}}}}, {}},
        {Json(), {}},
    };
    for (const auto& c : cases) {
        std::vector<double> got;
        for (const auto& s : read_visible_scenes(c.payload)) got.push_back(s.t);
        EXPECT_EQ(got, c.times) << c.payload.dump();
    }
}

TEST(BeatCommands, SheetCommandReadsItsPayload) {
    const Json bare = {{"outDur", 60}};
    auto a = director_beat_sheet(bare);
    auto b = director_beat_sheet({{"payload", bare}});
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, *b);
    EXPECT_EQ(*a, small_sheet());
    for (const Json& bad : {Json{{"outDur", "60"}}, Json::object(), Json(5)}) {
        auto r = director_beat_sheet(bad);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, "director_beat_sheet: outDur");
    }
    // Own casts that do not read as [time, text] pairs are none.
    auto casts = director_beat_sheet({{"outDur", 60}, {"ownCasts", {{"施放: 钓鱼", 1}}}});
    ASSERT_TRUE(casts);
    EXPECT_TRUE((*casts)["activity"].is_null());
}

TEST(BeatCommands, PromptCommandsReadSheetThenLines) {
    const Json& pack = settings::director_pack();
    auto writer = director_beat_writer_prompt({{"sheet", small_sheet()}}, pack);
    ASSERT_TRUE(writer) << writer.error().message;
    EXPECT_TRUE(writer->is_string());
    auto critic = director_beat_critic_prompt({{"sheet", small_sheet()}}, pack);
    ASSERT_FALSE(critic);
    EXPECT_TRUE(critic.error().message.starts_with("lines: ")) << critic.error().message;
    auto neither = director_beat_revise_prompt(Json::object(), pack);
    ASSERT_FALSE(neither);
    EXPECT_EQ(neither.error().message, "sheet: invalid type: null, expected struct Sheet");
    auto revise = director_beat_revise_prompt(
        {{"payload", {{"sheet", small_sheet()}, {"issues", "not a list"}, {"lines", {{{"beat", 0}, {"text", "嗯"}}}}}}}, pack);
    ASSERT_TRUE(revise) << revise.error().message;
    EXPECT_NE(revise->get<std::string>().find("L0 [beat #0] 嗯"), std::string::npos);
    // A pack without the templates: the filler's error text.
    auto missing = director_beat_writer_prompt({{"sheet", small_sheet()}}, Json::object());
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().message.ends_with("beatFacts")) << missing.error().message;
}

TEST(BeatCommands, CompareAcceptsOnlyBetterWithNoMoreFacts) {
    // The flagged fact line is rewritten (fixed 3), the new line gets a style issue (regress 1).
    const Json prev_lines = {{{"beat", 0}, {"text", "钓到一条大鱼"}}};
    const Json next_lines = {{{"beat", 0}, {"text", "浮漂还在"}}};
    const Json prev_issues = {{{"line", 0}, {"kind", "fact"}, {"msg", "m"}}};
    const Json next_issues = {{{"line", 0}, {"kind", "style"}, {"msg", "m"}}};
    struct Case {
        Json prev_facts, next_facts;
        bool accept;
    } cases[] = {{2, 3, false}, {2, 2, true}, {2, 1.5, true}, {Json(), -1, true}};
    for (const auto& c : cases) {
        const Json payload = {{"prev", {{"lines", prev_lines}, {"issues", prev_issues}, {"facts", c.prev_facts}}},
                              {"next", {{"lines", next_lines}, {"issues", next_issues}, {"facts", c.next_facts}}}};
        auto r = director_beat_compare({{"payload", payload}});
        ASSERT_TRUE(r);
        EXPECT_EQ(r->dump(), std::string(R"({"accept":)") + (c.accept ? "true" : "false") + R"(,"fixed":3.0,"regress":1.0})")
            << c.prev_facts << " " << c.next_facts;
    }
    auto same = director_beat_compare({{"prev", {{"lines", prev_lines}}}, {"next", {{"lines", prev_lines}}}});
    EXPECT_EQ(same->dump(), R"({"accept":false,"fixed":0.0,"regress":0.0})");
    auto nothing = director_beat_compare(Json());
    EXPECT_EQ(nothing->dump(), R"({"accept":false,"fixed":0.0,"regress":0.0})");
}

TEST(BeatCommands, FinalizeRepliesAndClearsAnUnbackedTitle) {
    const Json lines = {{{"beat", 0}, {"text", "开始了"}}};
    auto r = director_beat_finalize({{"sheet", small_sheet()}, {"lines", lines}, {"title", "湖边"}});
    ASSERT_TRUE(r) << r.error().message;
    std::vector<std::string> keys;
    for (auto it = r->begin(); it != r->end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"segments", "log", "title"}));
    EXPECT_EQ((*r)["title"], "湖边");
    ASSERT_EQ((*r)["segments"].size(), 1u);
    EXPECT_EQ((*r)["segments"][0]["narration"], "开始了");
    auto long_title = director_beat_finalize({{"sheet", small_sheet()}, {"lines", lines}, {"title", "钓了三个小时"}});
    ASSERT_TRUE(long_title);
    EXPECT_EQ((*long_title)["title"], "");
    auto no_lines = director_beat_finalize({{"sheet", small_sheet()}});
    ASSERT_FALSE(no_lines);
    EXPECT_EQ(no_lines.error().message, "lines: invalid type: null, expected a sequence");
}

}  // namespace
}  // namespace velkaro::director
