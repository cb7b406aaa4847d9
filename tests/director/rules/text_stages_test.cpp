#include "director/rules/text_stages.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "director/rules/rules_fixture.h"

namespace velkaro::director {
namespace {

struct NameCase {
    std::string lang;
    std::string in;
    std::string out;
    std::size_t count;
};

TEST(ChineseNameForms, Table) {
    const std::vector<NameCase> cases = {
        {"zh-Hant", "吉安娜和萨尔、薩爾", "珍娜和索爾、索爾", 3},
        {"ZH-HANT", "普罗德摩尔", "普勞德摩爾", 1},
        {"zh-hant", "普劳德摩尔与普羅德摩爾", "普勞德摩爾与普勞德摩爾", 2},
        {"zh", "珍娜看见索爾", "吉安娜看见萨尔", 2},
        {"zh-CN", "卡爾洛斯", "加尔鲁什", 1},
        {"zh-TW", "索爾索爾薩爾", "萨尔萨尔萨尔", 3},
        {"zh-Hant-TW", "珍娜", "吉安娜", 1},
        {" zh-hant", "珍娜", "珍娜", 0},  // not Chinese after all: lower-cased it begins with a space
        {"en", "珍娜", "珍娜", 0},
        {"", "萨尔", "萨尔", 0},
        {"zh", "吉安娜和萨尔", "吉安娜和萨尔", 0},
    };
    for (const auto& c : cases) {
        DirSeg s = new_dir_seg(0, 1, c.in);
        s.keep = false;  // muted segments are unified like any other
        std::vector<DirSeg> segs = {s};
        std::vector<std::string> log;
        unify_chinese_name_spellings(c.lang, segs, log);
        EXPECT_EQ(segs[0].narration, c.out) << c.lang << " " << c.in;
        ASSERT_EQ(log.size(), c.count ? 1u : 0u) << c.lang << " " << c.in;
        if (c.count) {
            EXPECT_NE(log[0].find(std::to_string(c.count)), std::string::npos) << log[0];
        }
    }
    EXPECT_NE(ChineseNameForms("zh").log_line(2), ChineseNameForms("zh-hant").log_line(2));
}

TEST(ListedPhraseNotice, ReportsUnpinnedVoicedLines) {
    std::vector<DirSeg> segs;
    for (int i = 0; i < 7; ++i) segs.push_back(new_dir_seg(i, i + 1, "  就在这时，他冲了上去 "));
    segs.push_back(new_dir_seg(8, 9, "就在这时"));
    segs.back().at = 12.0;  // pinned
    segs.push_back(new_dir_seg(9, 10, "就在这时"));
    segs.back().keep = false;
    segs.push_back(new_dir_seg(10, 11, "普通的一句"));
    std::vector<std::string> log;
    notice_listed_phrases(segs, log);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("7"), std::string::npos);
    EXPECT_TRUE(log[0].ends_with("#0「就在这时」、#1「就在这时」、#2「就在这时」、#3「就在这时」、#4「就在这时」")) << log[0];

    std::vector<std::string> none;
    notice_listed_phrases({new_dir_seg(0, 1, "普通的一句")}, none);
    EXPECT_TRUE(none.empty());
}

TEST(ListedPhraseNotice, FirstPhraseOfTheListWins) {
    std::vector<std::string> log;
    notice_listed_phrases({new_dir_seg(0, 1, "这一刻，就在这时")}, log);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_TRUE(log[0].ends_with("#0「就在这时」")) << log[0];
}


struct GreetCase {
    std::string narration;
    std::string want;  // "" = unchanged
    bool muted;
};

TEST(StripGreetingSentence, Table) {
    const std::vector<GreetCase> cases = {
        {"Hi guys! Today the raid finally goes down.", "Today the raid finally goes down.", false},
        {"  - Hello everyone, welcome", "", true},
        {"This is my arena run. We win it in three rounds.", "We win it in three rounds.", false},
        {"This is my favourite spell. It hits hard and fast.", "", false},
        {"Welcome back, friends, to the show. The boss is up now.", "The boss is up now.", false},
        {"hey everyone!! ok", "", true},
        {"大家好！今天我们来打熔火之心。", "今天我们来打熔火之心。", false},
        {"今天这局比赛很精彩。我们先冲左边。", "我们先冲左边。", false},
        {"今天天气不错。我们先冲左边。", "", false},
        {"各位观众晚上好，欢迎收看", "", true},
        {"WELCOME TO the arena. Lots to see here today.", "Lots to see here today.", false},
        {"The boss pulls now.", "", false},
        // greetings and introductions in traditional Chinese and plain English openers
        {"歡迎回來！這波我們先開左邊。", "這波我們先開左邊。", false},
        {"Good morning! The queue pops right away.", "The queue pops right away.", false},
        {"這期視頻我們練習射擊。先看準星。", "先看準星。", false},
        {"本集录屏讲解走位技巧。先看左边。", "先看左边。", false},
        // a lead-in without a word about the video, and a greeting word later in the sentence, stay
        {"這次我們贏了。先看準星。", "", false},
        {"The morning queue is short. Good luck.", "", false},
    };
    for (const auto& c : cases) {
        std::vector<DirSeg> segs = {new_dir_seg(5, 9, c.narration), new_dir_seg(20, 25, "Hi guys! later line")};
        std::vector<std::string> log;
        strip_greeting_sentence(segs, log);
        const bool changed = !c.want.empty() || c.muted;
        EXPECT_EQ(segs[0].narration, c.want.empty() ? c.narration : c.want) << c.narration;
        EXPECT_EQ(!segs[0].keep, c.muted) << c.narration;
        EXPECT_EQ(log.size(), changed ? 1u : 0u) << c.narration;
        EXPECT_EQ(segs[1].narration, "Hi guys! later line");
    }
}

TEST(StripGreetingSentence, OnlyTheEarliestVoicedPlainSegment) {
    std::vector<DirSeg> segs = {new_dir_seg(9, 10, "Hi guys! This goes next."), new_dir_seg(1, 2, "Hi guys! muted one"),
                                new_dir_seg(3, 4, "   ")};
    segs[1].keep = false;
    std::vector<std::string> log;
    strip_greeting_sentence(segs, log);
    EXPECT_EQ(segs[0].narration, "This goes next.");
    EXPECT_EQ(segs[1].narration, "Hi guys! muted one");

    std::vector<DirSeg> opener = {new_dir_seg(0, 2, "Hi guys! Welcome to my run."), new_dir_seg(3, 4, "Hi guys! again here")};
    opener[0].set_extra("opener", true);
    strip_greeting_sentence(opener, log);
    EXPECT_EQ(opener[0].narration, "Hi guys! Welcome to my run.");
    EXPECT_EQ(opener[1].narration, "Hi guys! again here");
}


TEST(RepeatPhraseKey, Table) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"屏幕显示「 Boss来了 」", "Boss来了"},
        {"屏幕显示「来」，然后 “快跑啊” 了", "快跑啊"},
        {"」先出现，「后来」", std::nullopt},  // no pair, no Latin run, no short clause
        {"提示『集合』", "集合"},
        {"He says \"Leeroy Jenkins\" again", "Leeroy Jenkins"},
        {"Frostbolt Rank 3 hits, then Fireball", "Frostbolt Rank 3 hits"},
        {"abc, Fire, Ice, Bolt", "Bolt"},
        {"Kel'Thuzad appears", "Kel'Thuzad appears"},
        {"abc", std::nullopt},
        {"屏幕显示首领出现了，快跑", "屏幕首领出现了"},
        {"显示一二三四五六七八九，好", std::nullopt},
        {"显示敌，好", std::nullopt},
        {"显示第3波，好", std::nullopt},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(repeat_phrase_key(in), want) << in;
}

TEST(DropRepeatedPhrases, WindowAndLog) {
    std::vector<DirSeg> segs = {
        new_dir_seg(10, 12, "屏幕显示「首领来了」"),      // 0 recorded
        new_dir_seg(40, 42, "又显示「首领来了」"),        // 1 dropped (30 s)
        new_dir_seg(51, 53, "显示「首领来了」"),          // 2 41 s from 0: recorded
        new_dir_seg(60, 62, "再次显示「首领来了」"),      // 3 dropped, paired with 2
        new_dir_seg(61, 62, "「首领来了」没有触发词"),     // 4 no trigger word
        new_dir_seg(62, 63, "显示「首领来了」"),          // 5 muted already
        new_dir_seg(20, 22, "提示「首领来了」"),          // 6 earlier in time than 2? 31 s before 2 -> dropped (pairs with 0)
    };
    segs[5].keep = false;
    std::vector<std::string> log;
    drop_repeated_phrases(segs, log);
    std::vector<bool> keep;
    for (const auto& s : segs) keep.push_back(s.keep);
    EXPECT_EQ(keep, (std::vector<bool>{true, false, true, false, true, false, false}));
    ASSERT_EQ(log.size(), 1u);
    EXPECT_TRUE(log[0].ends_with("#1「又显示「首领来了」」≈#0 | #3「再次显示「首领来了」」≈#2 | #6「提示「首领来了」」≈#0")) << log[0];
}

TEST(DropRepeatedPhrases, AWindowOnBothSides) {
    // a line far later in the list but 50 s before in time is no repeat of the first
    std::vector<DirSeg> segs = {new_dir_seg(100, 102, "显示「首领来了」"), new_dir_seg(50, 52, "显示「首领来了」")};
    std::vector<std::string> log;
    drop_repeated_phrases(segs, log);
    EXPECT_TRUE(segs[1].keep);
    EXPECT_TRUE(log.empty());
}

TEST(DropRepeatedPhrases, DescribesFourButCountsAll) {
    std::vector<DirSeg> segs;
    for (int i = 0; i < 6; ++i) segs.push_back(new_dir_seg(i, i + 1, "显示「同一句话」"));
    std::vector<std::string> log;
    drop_repeated_phrases(segs, log);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("5"), std::string::npos);
    EXPECT_EQ(log[0].find("#5「"), std::string::npos);
    EXPECT_NE(log[0].find("#4「"), std::string::npos);
}


TEST(LocalizeCoinUnits, Table) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"赚了50金30银", "赚了50金币30银币"},
        {"賺了五十金三十銀", "賺了五十金幣三十銀幣"},   // Traditional narration: Traditional units
        {"一百铜", "一百铜币"},
        {"3金色传说", "3金色传说"},                      // a word follower keeps the character
        {"金币", "金币"},                                 // no amount before it
        {"黄金10", "黄金10"},
        {"", ""},
    };
    for (const auto& [in, want] : cases) {
        std::vector<DirSeg> segs = {new_dir_seg(0, 1, in)};
        segs[0].keep = false;  // every segment, kept or not
        std::vector<std::string> log;
        localize_coin_units("game_epic", segs, log);
        EXPECT_EQ(segs[0].narration, want) << in;
        EXPECT_EQ(log.size(), in == want ? 0u : 1u) << in;
    }
    for (const char* style : {"game_fun", "Game_epic", ""}) {
        std::vector<DirSeg> segs = {new_dir_seg(0, 1, "赚了50金")};
        std::vector<std::string> log;
        localize_coin_units(style, segs, log);
        EXPECT_EQ(segs[0].narration, "赚了50金") << style;
        EXPECT_TRUE(log.empty());
    }
}


TEST(UnsupportedSceneClaims, SupportWithinTenSeconds) {
    const std::string phrase = "他获得了新的成就";
    struct Case {
        const char* name;
        std::vector<VisibleScene> scenes;
        bool unsupported;
    };
    const std::vector<Case> cases = {
        {"no_scenes", {}, true},
        {"at_plus_10", {{30, "成就获得：荣耀的战士"}}, false},
        {"at_minus_8", {{12, "成就获得：荣耀的战士"}}, false},
        {"at_plus_10_5", {{30.5, "成就获得：荣耀的战士"}}, true},
        {"subject_only", {{20, "成就列表"}}, true},
        {"confirm_only", {{20, "获得物品"}}, true},
        {"no_text", {{20, std::nullopt}}, true},
    };
    for (const auto& c : cases) EXPECT_EQ(is_unsupported_scene_claim(c.scenes, 20, phrase), c.unsupported) << c.name;
    EXPECT_FALSE(is_unsupported_scene_claim({}, 20, "他的成就很多"));  // no claim word: no claim
}

TEST(UnsupportedSceneClaims, ClaimWordsAndSubjectsInBothScripts) {
    struct Case {
        const char* phrase;
        bool claim;
    };
    const std::vector<Case> cases = {
        {"他獲得了新的稱號", true},           {"终于拿到了这个坐骑", true},     {"他的等級升級到六十", true},
        {"声望刷到崇拜了", true},             {"she just unlocked the title", true}, {"he obtained a rare mount", true},
        {"we hit level 60 right there", true}, {"他的称号很长", false},        {"升级到新版本了", false},
        {"the level is dark and long", false}, {"he picked up the flag", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_unsupported_scene_claim({}, 20, c.phrase), c.claim) << c.phrase;
}

TEST(UnsupportedSceneClaims, CutsPhrasesAndEndsInTheTextsScript) {
    std::vector<DirSeg> segs = {new_dir_seg(20, 25, "开局很顺，他获得了新的成就，继续前进"),
                                new_dir_seg(30, 35, "Nice push, he earned a new achievement"),
                                new_dir_seg(40, 45, "他获得了成就"), new_dir_seg(50, 55, "普通的一句话")};
    std::vector<std::string> log;
    drop_unsupported_scene_claims({}, segs, log);
    EXPECT_EQ(test::narrations(segs),
              (std::vector<std::string>{"开局很顺，继续前进。", "Nice push.", "他获得了成就", "普通的一句话"}));
    EXPECT_FALSE(segs[2].keep);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("3"), std::string::npos);
}


TEST(SplitAtClauseMarks, KeepsColons) {
    auto got = split_at_clause_marks("一：二，three: four");
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.end()), (std::vector<std::string>{"一：", "二，", "three:", " four"}));
}

TEST(TrimCutsceneClaims, Table) {
    struct Case {
        const char* name;
        double start;
        std::string narration;
        std::string want;  // "MUTED" = dropped, narration unchanged
    };
    const std::vector<Case> cases = {
        {"cut_digit_claim", 10, "剧情开始了，他打出3万伤害，真厉害", "剧情开始了，真厉害。"},
        {"cut_numeral_claim", 10, "剧情开始了，伤害破万，真厉害！", "剧情开始了，真厉害！"},
        {"word_without_number", 10, "剧情里伤害很高", "剧情里伤害很高"},
        {"cut_ascii_percent_claim", 10, "剧情开始了，暴击率满%，真厉害", "剧情开始了，真厉害。"},
        {"english_line", 10, "Story time, 300 damage there", "Story time."},
        {"little_left", 10, "好，5个击杀", "MUTED"},
        {"before_window", 9.4, "他打出3万伤害，真厉害", "他打出3万伤害，真厉害"},
        {"inside_half_second_early", 9.6, "好戏开场了，他打出3万伤害", "好戏开场了。"},
        {"at_span_end", 20, "他打出3万伤害，真厉害", "他打出3万伤害，真厉害"},
    };
    for (const auto& c : cases) {
        std::vector<DirSeg> segs = {new_dir_seg(c.start, c.start + 2, c.narration)};
        std::vector<std::string> log;
        trim_cutscene_claims("game_fun", {{10, 20}}, segs, log);
        if (c.want == "MUTED") {
            EXPECT_FALSE(segs[0].keep) << c.name;
            EXPECT_EQ(segs[0].narration, c.narration) << c.name;
        } else {
            EXPECT_EQ(segs[0].narration, c.want) << c.name;
        }
        EXPECT_EQ(log.size(), c.want == c.narration ? 0u : 1u) << c.name;
    }
    std::vector<DirSeg> segs = {new_dir_seg(12, 14, "他打出3万伤害，真厉害")};
    std::vector<std::string> log;
    trim_cutscene_claims("game_teach", {{10, 20}}, segs, log);
    trim_cutscene_claims("game_epic", {}, segs, log);
    segs[0].keep = false;
    trim_cutscene_claims("game_epic", {{10, 20}}, segs, log);
    EXPECT_EQ(segs[0].narration, "他打出3万伤害，真厉害");
    EXPECT_TRUE(log.empty());
}

}  // namespace
}  // namespace velkaro::director
