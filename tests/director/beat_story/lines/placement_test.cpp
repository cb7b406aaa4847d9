#include "director/beat_story/helpers.h"
#include "director/beat_story/placement.h"

#include <gtest/gtest.h>

namespace velkaro::director {
namespace {

Sheet sheet_of(std::vector<Stretch> stretches) {
    Sheet s;
    s.out_dur = 60;
    s.stretches = std::move(stretches);
    return s;
}

Line beat_line(std::uint64_t b, std::string text) { return {b, std::nullopt, std::move(text)}; }
Line stretch_line(std::uint64_t s, std::string text) { return {std::nullopt, s, std::move(text)}; }

TEST(ReadingUnits, CountsCharactersWithAnIdeographAndWordsWithout) {
    struct Case {
        const char* text;
        std::uint64_t units;
    };
    for (const Case& c : std::vector<Case>{{"ab c", 2},
                                           {"ab 鱼", 3},
                                           {"  ", 0},
                                           {"  three   spaced\twords ", 3},
                                           {"钓上来了。", 5},
                                           {"こんにちは world", 2},  // kana are no ideographs
                                           {"한국어 문장", 2}}) {
        EXPECT_EQ(count_reading_units(c.text), c.units) << c.text;
    }
    EXPECT_DOUBLE_EQ(spoken_duration("ab c", 4), 0.8);
    EXPECT_DOUBLE_EQ(spoken_duration("一二三四五六七八九十一二", 4), 3);
    EXPECT_DOUBLE_EQ(spoken_duration("three spaced words", 2.5), 1.2);
    EXPECT_DOUBLE_EQ(spoken_duration("钓上来了。", 4), 1.25);
    EXPECT_DOUBLE_EQ(spoken_duration("", 9), 0.8);
    EXPECT_DOUBLE_EQ(spoken_duration("one two three four", 0), 8);  // a rate of 0 counts as 0.5
}

TEST(Placement, OpenerAndBeatLineEndWhereTheNextStartsAndTheLastAtTheStretchEnd) {
    const Sheet s = sheet_of({{0, 0, 10, "active", 1, 2}});
    const Placement p = place_beat_lines(s, {beat_line(0, "一二三四五六七八")}, 4, "  一二三四 ");
    ASSERT_EQ(p.placed.size(), 2u);
    EXPECT_TRUE(p.placed[0].opener);
    EXPECT_EQ(p.placed[0].idx, 0u);
    EXPECT_EQ(p.placed[0].text, "一二三四");
    EXPECT_DOUBLE_EQ(p.placed[0].t0, 0.3);
    EXPECT_DOUBLE_EQ(p.placed[0].t1, 2.1);
    EXPECT_FALSE(p.placed[1].opener);
    EXPECT_EQ(p.placed[1].idx, 0u);  // the opener and line 0 share idx 0; `opener` tells them apart
    EXPECT_DOUBLE_EQ(p.placed[1].t0, 2.1);
    EXPECT_DOUBLE_EQ(p.placed[1].t1, 10);
    EXPECT_EQ(p.placed[1].beat, 0u);
    EXPECT_TRUE(p.issues.empty());
}

TEST(Placement, GroupsOrderAndLinesOutOfRange) {
    const Sheet s = sheet_of({{0, 0, 20, "active", 0, 3}, {1, 20, 40, "idle", 0, 3}});
    const std::vector<Line> lines = {stretch_line(1, "s one"),            // 0: stretch group of 1
                                     beat_line(1, "b one"),               // 1: beat group of 1
                                     {5, 0, "beat past the end"},         // 2: beat 5 -> stretch 0
                                     {std::nullopt, std::nullopt, "none"},  // 3: not placed
                                     {7, 9, "nowhere"}};                  // 4: not placed
    const Placement p = place_beat_lines(s, lines, 4, "   ");
    ASSERT_EQ(p.placed.size(), 3u);
    EXPECT_EQ(p.placed[0].idx, 2u);
    EXPECT_FALSE(p.placed[0].beat);
    EXPECT_EQ(p.placed[0].stretch, 0u);
    EXPECT_EQ(p.placed[1].idx, 1u);  // beat lines before stretch lines
    EXPECT_EQ(p.placed[2].idx, 0u);
    EXPECT_EQ(p.placed[2].stretch, 1u);
    EXPECT_TRUE(place_beat_lines(sheet_of({}), lines, 4, "opener").placed.empty());
}

TEST(Placement, OverflowKeepsTheCursorAndGivesOneCoverageIssue) {
    // Stretch of 5 s: C = 4.7, E = 5.5. 12 units at cps 4 = 3 s each.
    const Sheet s = sheet_of({{0, 0, 5, "active", 1, 1}});
    const std::vector<Line> lines = {beat_line(0, "一二三四五六七八九十一二"), beat_line(0, "一二三四五六七八九十一二"),
                                     beat_line(0, "一二三四")};
    const Placement p = place_beat_lines(s, lines, 4, "");
    ASSERT_EQ(p.placed.size(), 3u);
    EXPECT_FALSE(p.placed[0].dropped);  // 0.3 .. 3.3
    EXPECT_TRUE(p.placed[1].dropped);   // 3.9 .. 6.9 > 5.5
    EXPECT_DOUBLE_EQ(p.placed[1].t0, 3.9);
    EXPECT_DOUBLE_EQ(p.placed[1].t1, 6.9);  // a dropped line keeps its own end
    EXPECT_FALSE(p.placed[2].dropped);      // tried at the same cursor: 3.9 + 1 = 4.9 fits
    EXPECT_DOUBLE_EQ(p.placed[2].t1, 5);    // the last kept line lasts to the stretch's end
    ASSERT_EQ(p.issues.size(), 1u);
    EXPECT_EQ(p.issues[0].kind, "coverage");
    EXPECT_EQ(p.issues[0].stretch, 0u);
    EXPECT_FALSE(p.issues[0].line);
    EXPECT_NE(p.issues[0].msg.find("S0"), std::string::npos);
}

TEST(Placement, ExactFitAtTheLimitStaysAndStretchLinesShareTheRoom) {
    // C = 9.7, E = 10.5; an 8-unit line at cps 0.8 lasts 10 s: 0.3 + 10 = 10.3 <= 10.5.
    const Sheet s = sheet_of({{0, 0, 10, "active", 0, 2}});
    EXPECT_FALSE(place_beat_lines(s, {beat_line(0, "一二三四五六七八")}, 0.8, "").placed[0].dropped);
    // Two stretch lines of 0.8 s: total 2.8, room 9.4, spread 3.3 each.
    const Placement p = place_beat_lines(s, {stretch_line(0, "a"), stretch_line(0, "b")}, 4, "");
    ASSERT_EQ(p.placed.size(), 2u);
    EXPECT_DOUBLE_EQ(p.placed[0].t0, 0.3);
    EXPECT_NEAR(p.placed[1].t0, 0.3 + 0.8 + 0.6 + 3.3, 1e-9);
    // More than the room: no spread, never a negative one.
    const Placement q = place_beat_lines(sheet_of({{0, 0, 2, "active", 0, 2}}),
                                         {stretch_line(0, "a"), stretch_line(0, "b")}, 4, "");
    EXPECT_NEAR(q.placed[1].t0, 0.3 + 0.8 + 0.6, 1e-9);
}

TEST(StretchLines, StatePhrasesAndBudgets) {
    Sheet s = sheet_of({{0, 0, 12.4, "idle", 1, 3}, {1, 12.4, 40, "riding", 2, 2}, {2, 40, 41, "active", 5, 0},
                        {3, 41, 50, "Active", 1, 1}});
    const auto lines = render_stretch_lines(s);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "S0 [0–12s, 12 s] nothing new happens — 1–3 lines");
    EXPECT_TRUE(lines[1].starts_with("S1 [12–40s, 28 s] ")) << lines[1];
    EXPECT_TRUE(lines[1].ends_with(" — 2 lines"));
    EXPECT_TRUE(lines[2].ends_with(" — 0 lines (stay quiet)"));
    EXPECT_EQ(lines[3], "S3 [41–50s, 9 s] nothing new happens — 1 line");  // case-sensitive states

    analysis::ActivitySpan act;
    act.spell = "采矿";
    act.gap_min = 4.6;
    act.gap_max = 9.2;
    s.activity = act;
    const std::string active = describe_stretch_state(s, "active");
    EXPECT_NE(active.find("采矿"), std::string::npos);
    EXPECT_NE(active.find("every 5–9 s"), std::string::npos);
    EXPECT_NE(describe_stretch_state(s, "stopped").find("采矿"), std::string::npos);
    s.fishing = true;
    EXPECT_NE(describe_stretch_state(s, "active").find("every 5–9 s"), std::string::npos);
    EXPECT_EQ(describe_stretch_state(s, "away"), describe_stretch_state(sheet_of({}), "away"));
    for (const char* st : {"arrived", "stopped", "active"})
        EXPECT_NE(describe_stretch_state(s, st), describe_stretch_state(sheet_of({}), st)) << st;
    EXPECT_EQ(describe_stretch_state(s, ""), "nothing new happens");
    EXPECT_EQ(describe_stretch_state(s, "moving"), "nothing new happens");
}

TEST(IssueLines, PrefixesAndAnchors) {
    struct Case {
        Issue issue;
        const char* line;
    };
    for (const Case& c : std::vector<Case>{
             {{3, 1, "fact", "x"}, "- L3 FACT: x"},
             {{std::nullopt, 2, "coverage", "y"}, "- S2 COVERAGE: y"},
             {{std::nullopt, std::nullopt, "style", "z"}, "- STYLE: z"},
             {{1, std::nullopt, "invented", "INVENTED (editor): w"}, "- L1 INVENTED (editor): w"},
             {{1, std::nullopt, "Fact", "v"}, "- L1 STYLE: v"},
         }) {
        EXPECT_EQ(render_issue_line(c.issue), c.line);
    }
}

TEST(Orderings, CriticIssuesNotesSkillMarksCatchesAndStarts) {
    std::vector<Issue> issues = {{5, {}, "a", ""}, {{}, {}, "b", ""}, {2, {}, "c", ""}, {5, {}, "d", ""}};
    sort_critic_issues(issues);
    std::string kinds;
    for (const Issue& i : issues) kinds += i.kind;
    EXPECT_EQ(kinds, "cadb");

    std::vector<std::pair<std::uint64_t, std::string>> notes = {{3, "a"}, {9, "b"}, {3, "c"}};
    sort_notes_from_last_line(notes);
    EXPECT_EQ(notes[0].second, "b");
    EXPECT_EQ(notes[1].second, "a");
    EXPECT_EQ(notes[2].second, "c");

    std::vector<SkillMark> marks = {{5, 10}, {6, 20}, {6, 21}, {5, 30}};
    sort_skill_marks(marks);
    ASSERT_EQ(marks.size(), 3u);
    EXPECT_EQ(marks[2].first, 5u);

    Sheet s;
    s.catches = {{"鲈鱼", 1}, {"鱼", 2}, {"鲈鱼王", 3}, {"鲈鱼", 4}};
    EXPECT_EQ(collect_catch_names(s), (std::vector<std::string>{"鲈鱼", "鲈鱼王"}));

    struct Cand {
        double t;
        int id;
    };
    std::vector<Cand> cands = {{59.9, 1}, {-1, 2}, {60, 3}, {0, 4}, {-0.0, 5}, {5, 6}};
    sort_raw_beats_by_time(cands, 60, [](const Cand& c) { return c.t; });
    std::vector<int> ids;
    for (const Cand& c : cands) ids.push_back(c.id);
    EXPECT_EQ(ids, (std::vector<int>{4, 5, 6, 1}));

    PlacedLine a, b, c;
    a.t0 = 2, b.t0 = -0.0, c.t0 = 0.0;
    std::vector<const PlacedLine*> refs = {&a, &c, &b};
    sort_placed_by_start(refs);
    EXPECT_EQ(refs[0], &b);  // -0 before +0 under the total order
    EXPECT_EQ(refs[2], &a);

    std::vector<VisibleScene> scenes = {{5, "b"}, {1, std::nullopt}, {2, "a"}};
    auto by_time = scenes_with_text_by_time(scenes);
    ASSERT_EQ(by_time.size(), 2u);
    EXPECT_EQ(*by_time[0]->text, "a");
    const Json js = visible_scenes_to_json({{12.5, "x"}, {3, std::nullopt}});
    EXPECT_EQ(js.dump(), R"([{"t":12.5,"text":"x"},{"t":3.0,"text":""}])");
}

TEST(Bigrams, PairsOfLettersAndDigits) {
    EXPECT_EQ(collect_char_bigrams(U"abab").size(), 2u);
    EXPECT_TRUE(collect_char_bigrams(U"a").empty());
    EXPECT_EQ(bigram_set("a-b, a b!").size(), 2u);  // punctuation and spaces drop out
    EXPECT_EQ(bigram_set("Ab ab").size(), 3u);     // case kept: Ab, ba, ab
}

}  // namespace
}  // namespace velkaro::director
