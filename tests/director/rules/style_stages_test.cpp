#include "director/rules/style_stages.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "director/rules/rules_fixture.h"

namespace velkaro::director {
namespace {

struct MentionCase {
    const char* name;
    std::vector<std::string> narrations;
    std::vector<std::string_view> words;
    std::size_t allowed;
    std::vector<std::string> want;  // "MUTED:" prefix = keep false, narration unchanged
    std::size_t edited;
};

class LimitWordMentions : public ::testing::TestWithParam<MentionCase> {};

TEST_P(LimitWordMentions, CutsMentionsPastTheAllowance) {
    const auto& c = GetParam();
    std::vector<DirSeg> segs;
    for (const auto& n : c.narrations) segs.push_back(new_dir_seg(0, 1, n));
    EXPECT_EQ(limit_word_mentions(segs, c.words, c.allowed), c.edited);
    std::vector<std::string> got;
    for (const auto& s : segs) got.push_back((s.keep ? "" : "MUTED:") + s.narration);
    EXPECT_EQ(got, c.want);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LimitWordMentions,
    ::testing::Values(
        MentionCase{"allowance_one",
                    {"先开怪，这一波很稳。", "然后跑位，这一波又来了！", "最后收尾。这一波结束"},
                    {"这一波"}, 1,
                    {"先开怪，这一波很稳。", "然后跑位，", "最后收尾。"}, 2},
        MentionCase{"allowance_zero", {"a word here, rest of it"}, {"word"}, 0, {"rest of it"}, 1},
        MentionCase{"middle_phrase_only", {"first one, the word two, third one."}, {"word"}, 0,
                    {"first one, third one."}, 1},
        MentionCase{"single_phrase_is_muted", {"all about the word"}, {"word"}, 0, {"MUTED:all about the word"}, 1},
        MentionCase{"three_chars_mute", {"ab,word"}, {"word"}, 0, {"MUTED:ab,word"}, 1},
        MentionCase{"four_chars_stay", {"好好好好，word"}, {"word"}, 0, {"好好好好，"}, 1},
        MentionCase{"blank_does_not_use_allowance", {"  ", "word one, fine", "word two, fine"}, {"word"}, 1,
                    {"  ", "word one, fine", "fine"}, 1},
        // a mention across a mark counts but changes nothing: not reported as an edit
        MentionCase{"straddling_mark", {"x a,b y"}, {"a,b"}, 0, {"x a,b y"}, 0},
        // an empty entry matches nothing instead of every line
        MentionCase{"empty_word_ignored", {"one line here", "another line"}, {"", "zzz"}, 0,
                    {"one line here", "another line"}, 0},
        MentionCase{"no_words", {"one"}, {}, 0, {"one"}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LimitWordMentions, MutedSegmentsTakeNoAllowance) {
    std::vector<DirSeg> segs = {new_dir_seg(0, 1, "word a, b c d e"), new_dir_seg(1, 2, "word x, keep this")};
    segs[0].keep = false;
    EXPECT_EQ(limit_word_mentions(segs, {"word"}, 1), 0u);
    EXPECT_EQ(segs[1].narration, "word x, keep this");
}

TEST(StyleLimits, BigNumbersDropEvidenceOnlyForEpic) {
    auto make = [] {
        std::vector<DirSeg> segs = {new_dir_seg(0, 1, "造成了1,234点伤害"), new_dir_seg(1, 2, "造成了123点伤害"),
                                    new_dir_seg(2, 3, "12，34"), new_dir_seg(3, 4, "12,34 damage")};
        for (auto& s : segs) s.ev = "kill";
        return segs;
    };
    auto segs = make();
    std::vector<std::string> log;
    apply_style_limits("game_epic", segs, log);
    EXPECT_FALSE(segs[0].ev);
    EXPECT_TRUE(segs[1].ev);
    EXPECT_TRUE(segs[2].ev);
    EXPECT_FALSE(segs[3].ev);
    ASSERT_FALSE(log.empty());
    EXPECT_NE(log[0].find("2"), std::string::npos);

    for (const char* style : {"game_fun", "Game_epic", "game_epic ", ""}) {
        auto other = make();
        std::vector<std::string> none;
        apply_style_limits(style, other, none);
        EXPECT_TRUE(other[0].ev) << style;
        EXPECT_TRUE(none.empty()) << style;
    }
}

TEST(StyleLimits, OverusedWordsFromTheThirdLineOn) {
    std::vector<DirSeg> segs;
    for (int i = 0; i < 4; ++i) segs.push_back(new_dir_seg(i, i + 1, "开局不错，这是史诗级的一击！后面继续"));
    segs.push_back(new_dir_seg(5, 6, "史诗级"));
    std::vector<std::string> log;
    apply_style_limits("game_fun", segs, log);
    EXPECT_EQ(test::narrations(segs),
              (std::vector<std::string>{"开局不错，这是史诗级的一击！后面继续", "开局不错，这是史诗级的一击！后面继续",
                                        "开局不错，后面继续", "开局不错，后面继续", "史诗级"}));
    EXPECT_FALSE(segs[4].keep);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("史诗级"), std::string::npos);
}


// A line muted for one word still counts as a mention of the later words it holds, so the
// next line with such a word can be its third.
TEST(StyleLimits, AMutedLineCountsForItsLaterWords) {
    std::vector<DirSeg> segs = {new_dir_seg(0, 1, "史诗级"), new_dir_seg(1, 2, "史诗级"), new_dir_seg(2, 3, "史诗级丝滑"),
                                new_dir_seg(3, 4, "开局不错，打得丝滑"), new_dir_seg(4, 5, "开局不错，打得丝滑")};
    std::vector<std::string> log;
    apply_style_limits("game_fun", segs, log);
    EXPECT_FALSE(segs[2].keep);
    EXPECT_EQ(segs[2].narration, "史诗级丝滑");
    EXPECT_EQ(segs[3].narration, "开局不错，打得丝滑");
    EXPECT_EQ(segs[4].narration, "开局不错，");
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("丝滑"), std::string::npos) << log[0];
}

// The third line that leans on a hype word loses the phrase with it; plain words that only
// look like hype (the game's invulnerability, a refusal) are never cut.
TEST(StyleLimits, OverusedHypeWordsAndPlainLookAlikes) {
    struct Case {
        std::string phrase;
        bool cut;
    };
    const std::vector<Case> cases = {
        {"这波操作简直炸裂，", true},       {"真是神仙操作，", true},         {"力挽狂瀾，", true},
        {"打得行云流水，", true},           {"這一下驚心動魄，", true},       {"that was insane, ", true},
        {"Unbelievable, ", true},           {"a jaw-dropping play, ", true}, {"simply flawless, ", true},
        {"他开了无敌状态，", false},        {"队友拒绝了邀请，", false},      {"the tower burns, ", false},
        {"a steady opening, ", false},
    };
    for (const auto& c : cases) {
        std::vector<DirSeg> segs;
        for (int i = 0; i < 3; ++i) segs.push_back(new_dir_seg(i, i + 1, c.phrase + "then we push on"));
        std::vector<std::string> log;
        apply_style_limits("game_fun", segs, log);
        EXPECT_EQ(segs[1].narration, c.phrase + "then we push on") << c.phrase;
        EXPECT_EQ(segs[2].narration, c.cut ? "then we push on" : c.phrase + "then we push on") << c.phrase;
        EXPECT_EQ(log.size(), c.cut ? 1u : 0u) << c.phrase;
    }
}

TEST(ThinEpicMentions, OneMentionPerGroupAndNoStrikeWords) {
    // one group's words in Chinese and English; a segment may say two words of a group once
    std::vector<DirSeg> segs = {new_dir_seg(0, 1, "这是宿命之战，开打。"), new_dir_seg(1, 2, "宿命般的对决，继续推进。"),
                                new_dir_seg(2, 3, "继续推进，宿命之战！"), new_dir_seg(3, 4, "打得好，哈哈，下一个。"),
                                new_dir_seg(4, 5, "普通的一句话。"),
                                new_dir_seg(5, 6, "An immortal legend rises, an eternal hero falls."),
                                new_dir_seg(6, 7, "It was destined to happen, a fated duel.")};
    std::vector<std::string> log;
    apply_style_rules("game_epic", segs, log);
    EXPECT_EQ(test::narrations(segs),
              (std::vector<std::string>{"这是宿命之战，开打。", "继续推进。", "继续推进，", "打得好，下一个。", "普通的一句话。",
                                        "An immortal legend rises, an eternal hero falls.",
                                        "It was destined to happen,"}));  // the words match as written
    ASSERT_EQ(log.size(), 2u);
    EXPECT_NE(log[0].find("宿命之战"), std::string::npos);
    EXPECT_NE(log[0].find("3"), std::string::npos);

    std::vector<std::string> none;
    auto other = segs;
    apply_style_rules("game_fun", other, none);
    EXPECT_TRUE(none.empty());
}

TEST(DropTeachStatusLines, Table) {
    struct Case {
        std::string narration;
        bool dropped;
    };
    const std::vector<Case> cases = {
        {"Quest Complete!", true},
        {"Quest Complete, now turn it in", false},
        {"The bag is full.?!", true},
        {"任务已完成。", true},
        {"注意背包满了", false},
        {"All undone", true},  // the endings are suffixes, not whole words
        {"QUEST COMPLETE", true},
        {"Done", true},
        {"！！", false},
        {"Keep going", false},
        {"NPC is talking", true},
        {"任务完成", true},
        {"地图加载中", true},
        {"任务已接受", true},
        {"小心，任务完成", false},  // advice, and two clauses
        {"别忘了任务完成", false},
        {"Make sure it is done", true},  // the exempt words are matched as written
        {"make sure it is done", false},
    };
    for (const auto& c : cases) {
        std::vector<DirSeg> segs = {new_dir_seg(0, 1, c.narration)};
        std::vector<std::string> log;
        apply_style_rules("game_teach", segs, log);
        EXPECT_EQ(!segs[0].keep, c.dropped) << c.narration;
        EXPECT_EQ(segs[0].narration, c.narration);
        EXPECT_EQ(log.size(), c.dropped ? 1u : 0u) << c.narration;
    }
}

TEST(DropTeachStatusLines, ListsSixButCountsAll) {
    std::vector<DirSeg> segs;
    std::vector<std::string> log;
    for (int i = 0; i < 8; ++i) segs.push_back(new_dir_seg(i, i + 1, "Part " + std::string(1, char('A' + i)) + " done"));
    drop_teach_status_lines(segs, log);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("8"), std::string::npos);
    EXPECT_TRUE(log[0].ends_with("「Part A done」 「Part B done」 「Part C done」 「Part D done」 「Part E done」 「Part F done」"))
        << log[0];
}

}  // namespace
}  // namespace velkaro::director
