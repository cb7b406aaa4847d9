#include "director/rules/pattern_cells.h"

#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "director/rules/classifiers.h"
#include "director/rules/list_ops.h"
#include "director/rules/numerals.h"
#include "util/regex.h"
#include "util/text.h"

namespace velkaro::director {
namespace {

struct Shape {
    Cell cell;
    std::size_t members;
    std::vector<int> groups;  // capture groups each member must offer (checked on member 0)
    std::vector<std::string> named;
};

// Every cell decodes and compiles, with the members and groups its users read.
TEST(PatternCells, EveryCellBuildsWithItsGroups) {
    const std::vector<Shape> shapes = {
        {Cell::DROP_SENTENCE_PATTERNS, 7, {}, {}},  {Cell::GUARDED_SENTENCE_PATTERNS, 7, {}, {}},
        {Cell::CLAUSE_PAIR_PATTERNS, 3, {}, {}},    {Cell::NUMBER_CLAIM_PATTERNS, 3, {1}, {}},
        {Cell::AMOUNT_CLAIM_RE, 1, {1}, {}},        {Cell::EVIDENCE_COUNT_RE, 1, {2}, {}},
        {Cell::COUNT_CLAIM_RE, 1, {1}, {}},         {Cell::REPEATED_NUMBER_RE, 1, {4}, {}},
        {Cell::REFERENCE_NAME_RE, 1, {1}, {}},      {Cell::FLAG_COUNT_RE, 1, {2}, {}},
        {Cell::LEAKED_SECONDS_RE, 1, {1}, {}},      {Cell::DURATION_RE, 1, {}, {"a", "s", "me", "m", "half", "b"}},
        {Cell::DISTINCT_ITEM_RE, 1, {1}, {}},       {Cell::LISTED_ITEM_RE, 1, {}, {"q"}},
        {Cell::MUSING_RE, 1, {1}, {}},              {Cell::HIT_EVIDENCE_PATTERNS, 5, {2}, {}},
        {Cell::ROLL_NUMBER_PATTERNS, 2, {1}, {}},   {Cell::SEGMENT_HIT_RE, 1, {1}, {}},
        {Cell::PERCENT_RE, 1, {1}, {}},             {Cell::SEGMENT_TERM_RE, 1, {1}, {}},
        {Cell::EVIDENCE_LINE_PATTERNS, 4, {1}, {}}, {Cell::DEATH_ORDINAL_RE, 1, {1}, {}},
    };
    std::set<std::string_view> names;
    for (std::size_t i = 0; i < kCellCount; ++i) {
        const auto c = static_cast<Cell>(i);
        EXPECT_FALSE(cell(c).empty()) << cell_name(c);
        names.insert(cell_name(c));
    }
    EXPECT_EQ(names.size(), kCellCount);
    for (const auto& s : shapes) {
        const auto members = cell(s.cell);
        EXPECT_EQ(members.size(), s.members) << cell_name(s.cell);
        for (int g : s.groups) EXPECT_GE(members[0].group_count(), g) << cell_name(s.cell);
        for (const auto& n : s.named) EXPECT_TRUE(members[0].group_index(n)) << cell_name(s.cell) << " " << n;
    }
}

TEST(PatternCells, BuiltOnceWhenThreadsRace) {
    // The cells below are used by no other test of this binary before this one runs in a
    // fresh process only when filtered, so the race is on the first build or on a built cell.
    std::vector<const Regex*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (std::size_t k = 0; k < seen.size(); ++k)
        threads.emplace_back([&, k] { seen[k] = &cell_re(Cell::REFERENCE_SUBJECT_RE); });
    for (auto& t : threads) t.join();
    for (const auto* p : seen) EXPECT_EQ(p, seen[0]);
}

TEST(PatternCells, PlainTexts) {
    const Regex& leaked = cell_re(Cell::LEAKED_SECONDS_RE);
    EXPECT_EQ(leaked.replace_all("好。120秒，继续", "$1"), "好。继续");
    EXPECT_EQ(leaked.replace_all("1200s: go", "$1"), "go");
    EXPECT_EQ(leaked.replace_all("12秒，继续", "$1"), "12秒，继续");
    const Regex& percent = cell_re(Cell::PERCENT_RE);
    EXPECT_EQ(percent.find("45%")->group(1), "45");
    EXPECT_EQ(percent.find("45 ％")->group(1), "45");
    EXPECT_EQ(percent.find("1234%")->group(1), "234");
}

TEST(SpellCooldownByName, EffectiveAndBaseCooldowns) {
    game_parsers::SpellCooldownTable t;
    auto row = [](std::string zh, std::string en, float base, float min, bool player) {
        game_parsers::SpellCooldownRow r;
        r.zh_name = std::move(zh);
        r.en_name = std::move(en);
        r.cd_base_s = base;
        r.cd_min_s = min;
        r.player = player;
        return r;
    };
    t[1] = row("寒冰屏障", "Ice Block", 300, 240, true);
    t[2] = row("寒冰屏障", "", 280, 0, true);
    t[3] = row("无冷却", "nocd", 0, 0, true);
    t[4] = row("怪物技能", "mob", 30, 0, false);
    t[5] = row("冰", "x", 30, 0, true);
    const auto m = build_spell_cooldown_by_name(t);
    ASSERT_TRUE(m.contains("寒冰屏障"));
    EXPECT_EQ(m.at("寒冰屏障").min_cd, 240);
    EXPECT_EQ(m.at("寒冰屏障").max_cd, 300);
    EXPECT_EQ(m.at("Ice Block").min_cd, 240);
    EXPECT_FALSE(m.contains("无冷却"));
    EXPECT_FALSE(m.contains("mob"));
    EXPECT_FALSE(m.contains("冰"));
    EXPECT_FALSE(m.contains("x"));
    EXPECT_FALSE(spell_cooldown_by_name().empty());
}

TEST(CooldownClaims, RangeToleranceAndEnglishNames) {
    SpellCooldownByName table = {{"Ice Block", {120, 180}}, {"寒冰屏障", {120, 180}}, {"寒冰", {10, 10}}};
    std::string note;
    const Regex& cue = cell_re(Cell::COOLDOWN_CUE_RE);
    auto flag = [&](std::string_view c) -> bool { return flag_cooldown_claim_clauses({c}, cue, table, note)[0]; };
    EXPECT_FALSE(flag("ice block cooldown is 121 seconds"));
    EXPECT_TRUE(flag("Ice Block cooldown is 118 seconds"));  // the stored name has capitals
    EXPECT_FALSE(flag("ice block cooldown is 181 seconds"));
    EXPECT_TRUE(flag("ice block cooldown is 181.5 seconds"));
    // the name, 5 bytes, the stated seconds, 15 bytes, the low end, 3 bytes, the high end, 4 bytes
    EXPECT_EQ(note, "Ice Block: 说181.5秒，表里是120到180 秒");
    EXPECT_EQ(note.size(), std::string("Ice Block").size() + 5 + 5 + 15 + 3 + 3 + 3 + 4);
    EXPECT_FALSE(flag("寒冰屏障冷却30秒，寒冰屏障冷却40秒"));     // two durations
    EXPECT_TRUE(flag("寒冰屏障冷却30秒"));                       // 寒冰 lies inside the longer name
    EXPECT_FALSE(flag("寒冰屏障30秒"));                          // no cue
}

TEST(GatheringClaims, EvidenceWordsAndTimedClaims) {
    EXPECT_EQ(flag_gathering_claim_clauses({"I skinned it"}, {"专业: Skinning"}, {}, 0, 10), (std::vector<bool>{false}));
    EXPECT_EQ(flag_gathering_claim_clauses({"I skinned it"}, {}, {}, 0, 10), (std::vector<bool>{true}));
    EXPECT_EQ(flag_gathering_claim_clauses({"I skinned it"}, {"skinning"}, {}, 0, 10), (std::vector<bool>{true}));
    EXPECT_EQ(flag_gathering_claim_clauses({"没有去采矿"}, {}, {}, 0, 10), (std::vector<bool>{false}));
    EXPECT_EQ(flag_gathering_claim_clauses({"正好赶上了"}, {}, {12.5}, 0, 10), (std::vector<bool>{true}));
    EXPECT_EQ(flag_gathering_claim_clauses({"正好赶上了"}, {}, {13.5}, 0, 10), (std::vector<bool>{false}));
}

TEST(ClauseHelpers, NamesRacesAndPlacesInClauses) {
    EXPECT_EQ(flag_clauses_listed_e({"遇到一个被遗忘者"}, {}), (std::vector<bool>{true}));
    EXPECT_EQ(flag_clauses_listed_e({"遇到一个被遗忘者"}, {"亡灵"}), (std::vector<bool>{false}));
    EXPECT_EQ(flag_clauses_listed_e({"遇到一个被遗忘者"}, {"人类"}), (std::vector<bool>{true}));
    EXPECT_EQ(flag_clauses_listed_e({"一个夜精灵"}, {"暗夜精灵"}), (std::vector<bool>{false}));
    ClauseTiming timing{100, 0, 5};
    std::string note;
    EXPECT_EQ(flag_early_name_clauses({"见到了霍格"}, timing, {{125, {"霍格"}}}, note), (std::vector<bool>{true}));
    ClauseTiming later{100, 0, 5};
    EXPECT_EQ(flag_early_name_clauses({"见到了霍格"}, later, {{119, {"霍格"}}}, note), (std::vector<bool>{false}));
    EXPECT_EQ(flag_first_person_clauses_c({"我秒杀了他", "他被秒杀"}), (std::vector<bool>{false, true}));
    EXPECT_EQ(flag_clauses_listed_zhi_b({"瑞玛没交", "之眼没交"}, {"奥格瑞玛", "风暴之眼"}), (std::vector<bool>{true, false}));
    EXPECT_EQ(flag_off_time_mention_clauses({"盗贼来了"}, {{"盗贼", std::nullopt, {}}}, 0, 10, note), (std::vector<bool>{true}));
    EXPECT_EQ(normalize_cjk_numerals("两个Boss, 零失误"), "2个Boss0失误");
    EXPECT_EQ(normalize_cjk_numerals("〇"), "〇");
}

// The time-code rewrite walks the bytes; it must do what the pattern does, or decline. A
// table of the cases the pattern tells apart, then texts put together at random from the
// parts that matter (marks of both kinds, digits of several scripts, white space inside and
// outside ASCII, the units and near misses, cut-short and stray bytes).
TEST(LeakedTimeCodes, WalkAgreesWithThePattern) {
    const Regex& re = cell_re(Cell::LEAKED_SECONDS_RE);
    std::size_t rewritten = 0;
    const auto check = [&](const std::string& text, bool must_answer) {
        std::string walked = "untouched", matched = "untouched";
        const auto n = replace_leaked_time_codes(text, walked);
        if (must_answer) {
            EXPECT_TRUE(n.has_value()) << testing::PrintToString(text);
        }
        if (!n) return;
        if (*n > 0) ++rewritten;
        EXPECT_EQ(*n, re.replace_all_into(text, "$1", matched)) << testing::PrintToString(text);
        EXPECT_EQ(walked, matched) << testing::PrintToString(text);
    };
    const std::vector<std::string> table = {
        "", "120秒，", "120秒,好", "1200s: go", "12秒，", "12345秒，", "好。120秒，记得点赞。", "好。1200s, 走。",
        "好。 \u3000120 秒 ：\u00A0对面", "好！１２０秒，对", "好！９９９秒，对", "好？120s:x", "Yes! 120 s , go", "a!120s,b?999秒：c",
        "。120秒，。130秒，", "。120秒，130秒，",  // a match's end mark starts no next match
        "120秒，。130秒，", "好。120秒钟，", "好。120S，", "好。120秒。", "!!120秒，", "!\u2003120秒，",
        "\xFF。120秒，", "。\x85" "120秒，", "。120\x85秒，", "。120秒\xE3\x80", "\xE3\x80\x82" "120秒", "x。120秒",
    };
    for (const auto& t : table) check(t, true);
    // other scripts' digits: the pattern answers, or the walk agrees with it
    for (const std::string t : {"。\u0661\u0662\u0663秒，", "。12\u0663秒，", "。123\u0664秒，", "\u0966\u0967\u0968s:"})
        check(t, false);

    const std::vector<std::string> parts = {"。", "！", "？", "!", "?", "，", ",", "：", ":", "1", "2", "0", "１", "\u0663",
                                            " ", "\t", "\u3000", "\u00A0", "\u2028", "秒", "s", "S", "中", "a", "\xE3\x80",
                                            "\x85", "\xFF", "、", "12", "120", "1200", "120秒，"};
    std::uint64_t state = 12345;
    const auto next = [&] {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<std::size_t>(state >> 33);
    };
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        const std::size_t length = 1 + next() % 14;
        for (std::size_t k = 0; k < length; ++k) text += parts[next() % parts.size()];
        check(text, false);
    }
    EXPECT_GT(rewritten, 1000u);  // the random texts hold time codes often enough to test the rewrite
}

// The walk holds the characters of these ranges to be no decimal digits, and the full-width
// digits to be ones, as the pattern's \d does.
TEST(LeakedTimeCodes, DigitRangesOfTheWalkAreThoseOfThePattern) {
    const auto digit = Regex::compile(R"(^\d$)");
    ASSERT_TRUE(digit);
    for (const auto& [from, to] : {std::pair<char32_t, char32_t>{0x80, 0x65F}, {0x2000, 0xA61F}, {0xFF00, 0xFFFF}}) {
        for (char32_t c = from; c <= to; ++c) {
            std::string text;
            append_utf8(text, c);
            EXPECT_EQ(digit->is_match(text), c >= 0xFF10 && c <= 0xFF19) << static_cast<std::uint32_t>(c);
        }
    }
}

}  // namespace
}  // namespace velkaro::director
