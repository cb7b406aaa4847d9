// The shortcuts of the opening and musing rules: the tests that pass a text over before it
// is lowered, the sentence filters' own driver, and the normalizing of ASCII and ideographs.
// Each case holds what the full test answers, so a shortcut that answered wrongly fails.
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "director/rules/checks.h"
#include "director/rules/classifiers.h"
#include "director/rules/rules_fixture.h"
#include "director/rules/text_forms.h"
#include "director/rules/text_rules.h"
#include "director/rules/text_rules_group.h"
#include "director/rules/text_rules_pass.h"
#include "director/rules/word_record.h"

namespace velkaro::director {
namespace {

using test::seg;

// --- the starts of words a lower case may hold ---

struct StartsCase {
    const char* text;
    bool held;
};

TEST(LowerCaseWordStarts, EveryTextWhoseLowerCaseHoldsAWordPasses) {
    static constexpr std::array<std::string_view, 4> kWords{"sum it up", "Preach", "目标", "go"};
    const WordSet starts = lower_case_word_starts(kWords);
    for (const auto& c : {StartsCase{"SUM IT UP", true}, StartsCase{"Sum It", true}, StartsCase{"preacher", true},
                          StartsCase{"PREACH", true}, StartsCase{"pReAcH", true}, StartsCase{"我们的目标", true},
                          StartsCase{"GO", true}, StartsCase{"gO", true},
                          // signs that lower to ASCII letters: the full test must decide
                          StartsCase{"\xE2\x84\xAA", true}, StartsCase{"\xC4\xB0", true},
                          StartsCase{"su m", false}, StartsCase{"reach", false}, StartsCase{"目", false},
                          StartsCase{"g o", false}, StartsCase{"", false}})
        EXPECT_EQ(starts.any_in(c.text), c.held) << c.text;
}

TEST(LowerCaseWordStarts, AWordOfOtherCasedLettersLetsEveryTextPass) {
    static constexpr std::array<std::string_view, 2> kWords{"目标", "Σοφία"};
    const WordSet starts = lower_case_word_starts(kWords);
    for (const char* text : {"σοφία", "ΣΟΦΊΑ", "nothing alike", ""}) EXPECT_TRUE(starts.any_in(text)) << text;
}

TEST(ListedAPrefilter, AgreesWithTheListedTestOnWholeNarrations) {
    for (const auto& c : {StartsCase{"LET ME TELL YOU something", true}, StartsCase{"Well, As You Can See, it works", true},
                          StartsCase{"今天不得不说一句", true}, StartsCase{"let me tell", false},
                          StartsCase{"as you can", false}, StartsCase{"ｌｅｔ ｍｅ ｔｅｌｌ ｙｏｕ", false},
                          StartsCase{"普通的一句话", false}}) {
        EXPECT_EQ(flag_clauses_listed_a({c.text})[0], c.held) << c.text;
        // on these whole narrations the narration test answers as the clause test does
        EXPECT_EQ(may_flag_listed_a_in(c.text), c.held) << c.text;
    }
}

// --- normalizing a clause ---

struct NormalCase {
    const char* in;
    const char* out;
};

TEST(NormalizeClauseText, AsciiAndIdeographsMatchTheFullForm) {
    for (const auto& c : {NormalCase{"Hello,  World!", "hello world"}, NormalCase{"  A  b ", "a b"},
                          NormalCase{"冷却 时间 IS 30", "冷却 时间 is 30"}, NormalCase{"It's 5%", "it's 5"},
                          NormalCase{"全服第一", "全服第一"}, NormalCase{"WORLD—First", "worldfirst"},
                          NormalCase{"a\xFF" "B", "ab"},                      // an invalid byte goes
                          NormalCase{"ΣΑΣ ok", "σας ok"},                     // final sigma: the full form
                          NormalCase{"Привет, МИР", "привет мир"}, NormalCase{"１２ Go", "１２ go"},
                          NormalCase{"", ""}, NormalCase{"   ", ""}})
        EXPECT_EQ(normalize_clause_text(c.in), c.out) << c.in;
}

// --- the two sentence filters, through the pass ---

struct FilterRun {
    std::vector<DirSeg> segs;
    std::vector<std::string> log;
};

FilterRun run_pass(std::vector<DirSeg> segs) {
    FilterRun r{std::move(segs), {}};
    run_text_rules(r.segs, "story", "zh", "", "", "", TextRulesEvidence{}, r.log);
    return r;
}

struct TwoFilterCase {
    const char* name;
    const char* in;
    const char* out;  // nullptr: dropped
    std::size_t lines;
};

class OpeningSentenceFiltersTogether : public ::testing::TestWithParam<TwoFilterCase> {};

TEST_P(OpeningSentenceFiltersTogether, SecondFilterReadsWhatTheFirstLeft) {
    const auto& c = GetParam();
    // a neighbour the filters pass over, so the records hold more than one narration
    auto r = run_pass({seg(0, 3, "湖面很安静，我们慢慢走。"), seg(4, 8, c.in)});
    EXPECT_EQ(r.segs[0].narration, "湖面很安静，我们慢慢走。");
    test::expect_rewritten_or_dropped(r.segs[1], c.in, c.out);
    EXPECT_EQ(r.log.size(), c.lines) << ::testing::PrintToString(r.log);
}

INSTANTIATE_TEST_SUITE_P(
    Table, OpeningSentenceFiltersTogether,
    ::testing::Values(
        TwoFilterCase{"claim_then_fact", "开怪了，全服第一，冷却时间是30秒，小心。", "开怪了，小心。", 2},
        // once the claim goes, the condition is the fact's own sentence-mate: the fact stays
        TwoFilterCase{"claim_gone_makes_a_condition", "如果你提前交，全服第一，冷却时间是30秒。",
                      "如果你提前交，冷却时间是30秒。", 1},
        TwoFilterCase{"claim_takes_all", "全服第一！世界纪录！", nullptr, 1},
        // a flagged last piece takes its marks with it; the text keeps the narration's own end
        TwoFilterCase{"claim_last_without_marks", "开怪了，全服第一", "开怪了。", 1},
        TwoFilterCase{"claim_last_with_marks", "开怪了，全服第一！", "开怪了！", 1},
        TwoFilterCase{"fact_after_claim_sentence", "全服第一！持续 6 秒，真好。", "真好。", 2},
        // marks between ideographs are widened first (a line of its own): the narration
        // changed since the records were made
        TwoFilterCase{"widened_first", "这把打得不错,全服第一!继续.", "这把打得不错，继续.", 2},
        TwoFilterCase{"english_in_caps", "Nice run, WORLD FIRST, 30 SECONDS cooldown, go on.", "Nice run, go on.", 2},
        // the English forms in any case, and with a mark the normalizing drops inside a word
        TwoFilterCase{"english_lower", "gg, world first, cooldown is 8 now.", "gg.", 2},
        TwoFilterCase{"english_mixed_case_fact", "Cooldown Of 12, go.", "go.", 1},
        TwoFilterCase{"english_broken_word", "gg, wor-ld first, ok.", "gg, ok.", 1},
        TwoFilterCase{"english_near_misses_stay", "we went down, wait for the cool down.",
                      "we went down, wait for the cool down.", 0},
        // every form, also with marks the normalizing drops between its characters: the test
        // of which filters may flag a narration, made before it is cut, lets each through
        TwoFilterCase{"claim_server_split", "开怪了，全·服·第·一，小心。", "开怪了，小心。", 1},
        TwoFilterCase{"claim_world_record", "开怪了，世界「纪录」，小心。", "开怪了，小心。", 1},
        TwoFilterCase{"claim_first_clear", "开怪了，首次单刷，小心。", "开怪了，小心。", 1},
        TwoFilterCase{"claim_first_time_clear", "开怪了，第一次通关，小心。", "开怪了，小心。", 1},
        TwoFilterCase{"claim_sure_drop", "开怪了，百分之百成功，小心。", "开怪了，小心。", 1},
        TwoFilterCase{"claim_must_drop", "开怪了，这个必出，小心。", "开怪了，小心。", 1},
        TwoFilterCase{"claim_streak", "开怪了，已经 12 连胜，小心。", "开怪了，小心。", 1},
        TwoFilterCase{"claim_english_split", "gg, W·O·R·L·D first, ok.", "gg, ok.", 1},
        TwoFilterCase{"fact_cooldown_for", "开怪了，冷却只有 8 秒，小心。", "开怪了，小心。", 1},
        TwoFilterCase{"fact_seconds_cooldown", "开怪了，12秒的冷却，小心。", "开怪了，小心。", 1},
        TwoFilterCase{"fact_damage", "开怪了，伤害提升了 20，小心。", "开怪了，小心。", 1},
        TwoFilterCase{"fact_range", "开怪了，30码的射程，小心。", "开怪了，小心。", 1},
        TwoFilterCase{"fact_lasts", "开怪了，持续 6 秒，小心。", "开怪了，小心。", 1},
        TwoFilterCase{"fact_english_seconds", "gg, 30 secs cooldown, ok.", "gg, ok.", 1},
        // \d is any decimal digit, which the normalizing keeps: full-width, Arabic-Indic, Devanagari
        TwoFilterCase{"claim_streak_full_width", "开怪了，已经１２连胜，小心。", "开怪了，小心。", 1},
        TwoFilterCase{"claim_streak_arabic_indic", "开怪了，已经 ١٢ 连胜，小心。", "开怪了，小心。", 1},
        TwoFilterCase{"fact_cooldown_full_width", "开怪了，冷却只有８秒，小心。", "开怪了，小心。", 1},
        TwoFilterCase{"fact_range_devanagari", "开怪了，३० 码的射程，小心。", "开怪了，小心。", 1},
        // the comma after a full-width digit is widened first
        TwoFilterCase{"fact_english_full_width", "gg, cooldown is ８, ok.", "gg, ok.", 2},
        // a fact about the interface stays
        TwoFilterCase{"interface_stays", "冷却时间是30秒的按钮，别按。", "冷却时间是30秒的按钮，别按。", 0},
        TwoFilterCase{"near_misses_stay", "世界很大，第一次来，冷却快好了。", "世界很大，第一次来，冷却快好了。", 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OpeningSentenceFilters, InvalidBytesAreReadAsTheirCharacters) {
    auto r = run_pass({seg(0, 3, "开怪了\xFF，全服第一，小心。")});
    ASSERT_TRUE(r.segs[0].keep);
    EXPECT_EQ(r.segs[0].narration, "开怪了\xEF\xBF\xBD，小心。");
    EXPECT_EQ(r.log.size(), 1u);
}

// --- preaching: the English phrases and goal talk in any case ---

struct PreachCase {
    const char* in;
    const char* out;  // nullptr: dropped
};

TEST(MusingPreachingCase, PhrasesAndGoalTalkInAnyCaseGo) {
    for (const auto& c : {PreachCase{"TO SUM UP, we did fine. Next fight!", "Next fight!"},
                          PreachCase{"The Moral Of The Story is clear. Next fight!", "Next fight!"},
                          PreachCase{"Let me PREACH a bit. The lake is calm.", "The lake is calm."},
                          PreachCase{"My GoAl is fish. The lake is calm.", "The lake is calm."},
                          PreachCase{"Summing it all up. The lake is calm.", "Summing it all up. The lake is calm."},
                          PreachCase{"We go on. The lake is calm.", "We go on. The lake is calm."},
                          // each test a clause may preach by, beside clauses that do not
                          PreachCase{"湖面很静。道理就是这样。风很大。", "湖面很静。风很大。"},
                          PreachCase{"湖面很静。这告诉我们慢慢来。风很大。", "湖面很静。风很大。"},
                          PreachCase{"湖面很静。定个目标吧。风很大。", "湖面很静。风很大。"},
                          PreachCase{"湖面很静。这就是人生。风很大。", "湖面很静。风很大。"},
                          PreachCase{"湖面很静。享受过程吧。风很大。", "湖面很静。风很大。"},
                          // the same in traditional script, and more of each kind
                          PreachCase{"湖面很靜。這告訴我們慢慢來。風很大。", "湖面很靜。風很大。"},
                          PreachCase{"湖面很靜。我們應該珍惜。風很大。", "湖面很靜。風很大。"},
                          PreachCase{"湖面很静。归根结底还是耐心。风很大。", "湖面很静。风很大。"},
                          PreachCase{"湖面很靜。活在當下吧。風很大。", "湖面很靜。風很大。"},
                          PreachCase{"湖面很静。心里很释然。风很大。", "湖面很静。风很大。"},
                          PreachCase{"湖面很静。要学会放下。风很大。", "湖面很静。风很大。"},
                          PreachCase{"The lake is calm. This teaches us patience. Next cast!", "The lake is calm. Next cast!"},
                          PreachCase{"湖面很静。鱼线放下去了。风很大。", "湖面很静。鱼线放下去了。风很大。"}}) {
        test::TextRulesGroup p;
        p.style = "game_musing";
        p.segs.push_back(new_dir_seg(0, 3, c.in));
        auto run = p.run_record();
        run_musing_rules(run);
        test::expect_rewritten_or_dropped(p.segs[0], c.in, c.out);
    }
}

// --- preaching: the listed phrases the persona uses do not count, the others still do ---

struct PersonaPreachCase {
    const char* persona;
    const char* in;
    const char* out;  // nullptr: dropped
};

TEST(MusingPreachingCase, ListedPhrasesThePersonaUsesStay) {
    for (const auto& c : {PersonaPreachCase{"", "坚持就是胜利。湖面很静。", "湖面很静。"},
                          PersonaPreachCase{"我一直坚持钓鱼", "坚持就是胜利。湖面很静。", "坚持就是胜利。湖面很静。"},
                          PersonaPreachCase{"我一直坚持钓鱼", "努力就有收获。湖面很静。", "湖面很静。"},
                          PersonaPreachCase{"我一直坚持钓鱼", "人生就像钓鱼。湖面很静。", "湖面很静。"}}) {
        test::TextRulesGroup p;
        p.style = "game_musing";
        p.persona = c.persona;
        p.segs.push_back(new_dir_seg(0, 3, c.in));
        auto run = p.run_record();
        run_musing_rules(run);
        SCOPED_TRACE(std::string(c.persona) + " / " + c.in);
        test::expect_rewritten_or_dropped(p.segs[0], c.in, c.out);
    }
}

// --- count words: a narration the filters changed is read as it is now ---

TEST(OpeningCountWords, ReadAfterTheFiltersChangedTheNarration) {
    auto r = run_pass({seg(0, 3, "全服第一，任务进度已经到了3/5了。"), seg(4, 8, "今天的任务进度是三比五。"),
                       seg(9, 12, "今天的任务进度是三个。")});
    EXPECT_EQ(r.segs[0].narration.find("全服第一"), std::string::npos);
    EXPECT_EQ(r.segs[0].narration.find("3/5"), std::string::npos);
    EXPECT_NE(r.segs[0].narration.find("还有两个"), std::string::npos);
    EXPECT_EQ(r.segs[1].narration, "今天的任务进度是还剩两个。");
    EXPECT_EQ(r.segs[2].narration, "今天的任务进度是三个。");
}

// --- the musing rules asking the narration records ---

// The musing rules over segments whose records were made from `recorded`, each narration
// then set to its `now`: every answer must be the one of the narration as it is now.
std::vector<std::string> musing_after_change(const std::vector<std::pair<std::string, std::string>>& recorded_now) {
    test::TextRulesGroup p;
    p.style = "game_musing";
    for (std::size_t i = 0; i < recorded_now.size(); ++i)
        p.segs.push_back(new_dir_seg(5.0 * i, 5.0 * i + 3, recorded_now[i].first));
    WordRecords records(WordUnion::current());
    std::vector<std::string_view> texts;
    for (const auto& s : p.segs) texts.push_back(s.narration);
    records.add_all(texts);
    const WordRecordScope asked(records);
    for (std::size_t i = 0; i < recorded_now.size(); ++i) p.segs[i].narration = recorded_now[i].second;
    auto run = p.run_record();
    run.clause_cache.set_records(&records);
    run_musing_rules(run);
    std::vector<std::string> out;
    for (const auto& s : p.segs) out.push_back(s.keep ? s.narration : "✗" + s.narration);
    return out;
}

// A narration one musing rule rewrote is read by the next ones as it is now: the address
// rewrite, then preaching, then standing up said once, then a repeated number.
TEST(MusingRecords, EachRuleReadsWhatTheOneBeforeLeft) {
    test::TextRulesGroup p;
    p.style = "game_musing";
    for (const char* n : {"我站起来了。", "大家看，这就是人生。我又站起来了，还剩3条鱼，湖面很静。",
                          "大家好，还剩3条鱼，风很大，天也快黑了。"})
        p.segs.push_back(new_dir_seg(5.0 * p.segs.size(), 5.0 * p.segs.size() + 3, n));
    WordRecords records(WordUnion::current());
    std::vector<std::string_view> texts;
    for (const auto& s : p.segs) texts.push_back(s.narration);
    records.add_all(texts);
    const WordRecordScope asked(records);
    auto run = p.run_record();
    run.clause_cache.set_records(&records);
    run_musing_rules(run);
    std::vector<std::string> out;
    for (const auto& s : p.segs) out.push_back(s.keep ? s.narration : "✗" + s.narration);
    EXPECT_EQ(out, (std::vector<std::string>{"我站起来了。", "我看，还剩3条鱼，湖面很静。", "我好，风很大，天也快黑了。"}));
}

TEST(MusingRecords, ChangedNarrationsAreAnsweredFromTheirNewText) {
    // the sets join the union on first use: a first pass makes the records hold them
    musing_after_change({{"大家好", "大家好"}});
    const auto out = musing_after_change({
        {"今天风很大，湖面也很平静。", "大家好，今天风很大，湖面也很平静。"},
        {"大家好，今天风很大，湖面也很平静。", "今天风很大，湖面也很平静。"},
        {"湖面上起了一层薄雾，很安静。", "TO SUM UP, we did fine. Next fight!"},
        {"TO SUM UP, we did fine. Next fight!", "湖面上起了一层薄雾，很安静。"},
    });
    EXPECT_EQ(out, (std::vector<std::string>{"我好，今天风很大，湖面也很平静。", "今天风很大，湖面也很平静。",
                                              "Next fight!", "湖面上起了一层薄雾，很安静。"}));
}

}  // namespace
}  // namespace velkaro::director
