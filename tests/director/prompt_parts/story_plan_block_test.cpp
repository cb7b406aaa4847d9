#include "director/prompt_parts/story_plan_block.h"

#include <gtest/gtest.h>

#include "settings/prompt_pack.h"

namespace velkaro::director {
namespace {

// A pack whose block template shows each piece between markers.
Json block_pack() {
    return {{"storyPlanBlock", "P[{{plan}}]C[{{chapter}}]G[{{gags}}]B[{{background}}]W[{{position}}]"},
            {"storyPlanRiffs", "H[{{here}}]E[{{before}}]"}};
}

std::string piece(const std::string& text, char tag) {
    const auto open = text.find(std::string(1, tag) + "[");
    if (open == std::string::npos) return "<none>";
    // Pieces may hold brackets; the next tag marks the end.
    static const std::string kTags = "PCGBWHE";
    std::size_t end = std::string::npos;
    for (char next : kTags) {
        if (next == tag) continue;
        const auto at = text.find("]" + std::string(1, next) + "[", open);
        if (at != std::string::npos) end = std::min(end, at);
    }
    if (end == std::string::npos) end = text.rfind(']');
    return text.substr(open + 2, end - open - 2);
}

const char* kPlan = R"J({"chosen": {
    "throughline": "the long way home", "stance": "wry", "metaphor": "a tide",
    "turns": [{"t": 12.25, "effect": "E", "what": "W"}, {"t": "x", "effect": "F", "what": "V", "life": "L"}],
    "callback": "the tide turns",
    "chapters": [{"t0": 50, "t1": 80, "title": " Two ", "question": "Q2", "endsWith": "end2"},
                 {"t0": 0, "t1": 50, "title": "One", "question": "Q1", "endsWith": "end1", "nextGoesTo": "n1"},
                 {"t0": 90, "t1": 120, "title": "Three", "question": "Q3", "endsWith": "end3"},
                 {"t0": 5, "t1": 5, "title": "bad"}, {"t0": 1, "t1": "9", "title": "bad2"}],
    "runningGags": [{"anchor": "hat", "beats": [{"stage": "plant", "line": "a hat"}]}, {"anchor": "cat"}],
    "background": ["", "word", 3, "second"],
    "resonates": {"who": "old players", "moments": [{"t": 12.25, "why": "why1"}, {"t": 30, "why": "why2"}]},
    "riffs": [{"t0": 10, "t1": 20, "springboard": "s", "thought": "early", "path": "p", "handsBackTo": "h"},
              {"t0": 25, "t1": 45, "springboard": "s2", "thought": "here", "path": "p2", "handsBackTo": "h2"},
              {"t1": 30, "thought": "no start"}]
}})J";

TEST(StoryPlanBlock, PlanPieceChaptersGagsAndBackground) {
    const Json pack = block_pack();
    const auto out = build_story_plan_block(pack, kPlan, 40, 60, 1, 3);
    ASSERT_TRUE(out) << out.error().message;
    const std::string plan = piece(*out, 'P');
    EXPECT_NE(plan.find("the long way home"), std::string::npos);
    EXPECT_NE(plan.find("@12.3s [E] W\n@?s [F] V"), std::string::npos) << plan;
    EXPECT_TRUE(plan.ends_with("the tide turns"));
    // Midpoint 50 falls in the second chapter (t0 <= m < t1), which is neither first nor last.
    const std::string chapter = piece(*out, 'C');
    EXPECT_NE(chapter.find("2 of 3"), std::string::npos) << chapter;
    EXPECT_NE(chapter.find("「Two」"), std::string::npos) << chapter;
    EXPECT_NE(chapter.find("50.0s–80.0s"), std::string::npos) << chapter;
    EXPECT_NE(chapter.find("「One」, which ended with: end1"), std::string::npos) << chapter;
    EXPECT_NE(chapter.find("「Three」; lean towards it: Q3"), std::string::npos) << chapter;
    const std::string gags = piece(*out, 'G');
    EXPECT_NE(gags.find("this stretch is middle in the story"), std::string::npos) << gags;
    EXPECT_NE(gags.find("\n    [plant] a hat\n- Gag on 「cat」"), std::string::npos) << gags;
    EXPECT_EQ(piece(*out, 'B'), "word / second");
    EXPECT_NE(out->find("WHO WILL FEEL THIS: old players (they will nod at @12.3s why1; @30.0s why2)"),
              std::string::npos);
    // Riffs: the 10–20 riff ended before the window began; the one without t0 is never a
    // here-line but its thought was said before.
    EXPECT_EQ(piece(*out, 'H'), "- @25.0–45.0s — springboard 「s2」: here — path: p2 → hands back to: h2");
    EXPECT_EQ(piece(*out, 'E'), "early / no start");
}

TEST(StoryPlanBlock, ChapterChoiceAndPositions) {
    const Json pack = block_pack();
    struct Case {
        double w0, w1;
        std::uint64_t k, n;
        const char* chapter_has;
        const char* position_word;
    };
    const Case cases[] = {
        {100, 130, 2, 3, "3 of 3", "late"},   // past the last end: the last chapter
        {55, 65, 1, 3, "2 of 3", "middle"},   // inside the second
        {84, 86, 1, 3, "1 of 3", "first"},    // in a gap: the first chapter
        {0, 120, 0, 1, "CHAPTERS (the whole video):", "middle"},
    };
    for (const auto& c : cases) {
        const auto out = build_story_plan_block(pack, kPlan, c.w0, c.w1, c.k, c.n);
        ASSERT_TRUE(out);
        EXPECT_NE(piece(*out, 'C').find(c.chapter_has), std::string::npos) << c.w0 << " " << piece(*out, 'C');
        EXPECT_NE(piece(*out, 'G').find(std::string("this stretch is ") + c.position_word), std::string::npos)
            << c.w0;
    }
    // The whole-film list and its ending; a last chapter without nextGoesTo (a finished
    // tutorial) ends on what the film did, with no goal asked for that nothing shows.
    const auto whole = build_story_plan_block(pack, kPlan, 0, 120, 0, 1);
    EXPECT_NE(piece(*whole, 'C').find("- [0.0s–50.0s] 「One」"), std::string::npos);
    EXPECT_NE(piece(*whole, 'C').find("close on what the video has done"), std::string::npos);
    EXPECT_EQ(piece(*whole, 'C').find("heading"), std::string::npos) << piece(*whole, 'C');
    const auto last_window = build_story_plan_block(pack, kPlan, 100, 130, 2, 3);
    EXPECT_NE(piece(*last_window, 'C').find("ends on what it has done"), std::string::npos) << piece(*last_window, 'C');
    EXPECT_EQ(piece(*last_window, 'C').find("next goal in the data"), std::string::npos);
    // One chapter: its window form even for a whole-film prompt, opening sentence and last next part.
    const auto one = build_story_plan_block(
        pack, R"({"chosen":{"throughline":"x","chapters":[{"t0":0,"t1":9,"title":"Only","nextGoesTo":"home"}]}})", 0,
        9, 0, 1);
    EXPECT_NE(piece(*one, 'C').find("1 of 1"), std::string::npos);
    EXPECT_NE(piece(*one, 'C').find("opening chapter"), std::string::npos);
    EXPECT_NE(piece(*one, 'C').find("heading for: home"), std::string::npos);
    // Position sentences by window index.
    const auto first = build_story_plan_block(pack, kPlan, 0, 10, 0, 3);
    const auto last = build_story_plan_block(pack, kPlan, 0, 10, 2, 3);
    EXPECT_NE(piece(*first, 'W').find("first stretch"), std::string::npos);
    EXPECT_NE(piece(*last, 'W').find("last stretch"), std::string::npos);
    EXPECT_NE(piece(*whole, 'W').find("whole film"), std::string::npos);
}

TEST(StoryPlanBlock, RawPlansBlankPlansAndErrors) {
    const Json pack = block_pack();
    EXPECT_EQ(*build_story_plan_block(Json::object(), " \n\t ", 0, 10, 0, 1), "");
    const auto raw = build_story_plan_block(pack, "not json {", 0, 10, 0, 1);
    ASSERT_TRUE(raw);
    EXPECT_EQ(piece(*raw, 'P'), "(raw plan)\nnot json {");
    EXPECT_EQ(piece(*raw, 'C'), "");
    EXPECT_EQ(piece(*raw, 'G'), "(none planned)");
    EXPECT_EQ(piece(*raw, 'B'), "(none listed)");
    std::string long_plan;
    for (int i = 0; i < 2000; ++i) long_plan += "字";
    EXPECT_EQ(piece(*build_story_plan_block(pack, long_plan, 0, 10, 0, 1), 'P'),
              "(raw plan)\n" + long_plan.substr(0, 1500 * 3));
    // Chapters at the top level only: none.
    EXPECT_EQ(piece(*build_story_plan_block(pack, R"({"chapters":[{"t0":0,"t1":5}]})", 0, 10, 0, 1), 'C'), "");
    // An empty "who" drops the whole audience line; riffs with nothing here and nothing said: no block.
    const auto quiet = build_story_plan_block(
        pack, R"({"chosen":{"throughline":"x","resonates":{"who":"","moments":[{"t":1,"why":"y"}]},"riffs":[{"t0":90,"t1":99}]}})",
        0, 10, 0, 1);
    EXPECT_EQ(quiet->find("WHO WILL FEEL"), std::string::npos);
    EXPECT_EQ(quiet->find("H["), std::string::npos);
    // A missing template is the command's error.
    const Json no_riffs = {{"storyPlanBlock", "x"}};
    EXPECT_FALSE(build_story_plan_block(no_riffs, kPlan, 40, 60, 1, 3));
    EXPECT_FALSE(build_story_plan_block(Json::object(), kPlan, 40, 60, 1, 3));
}

TEST(StoryPlanBlock, HeadlineKeyIsTheWordThePlanPromptAsksFor) {
    EXPECT_EQ(story_plan_headline_key(), "throughline");
    // Every list is rendered, however long.
    Json plan = {{"chosen", {{"throughline", "x"}, {"background", Json::array()}}}};
    for (int i = 0; i < 500; ++i) plan["chosen"]["background"].push_back("b" + std::to_string(i));
    const auto out = build_story_plan_block(settings::director_pack(), plan.dump(), 0, 10, 0, 1);
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_NE(out->find("b0 / b1"), std::string::npos);
    EXPECT_NE(out->find("b499"), std::string::npos);
}

}  // namespace
}  // namespace velkaro::director
