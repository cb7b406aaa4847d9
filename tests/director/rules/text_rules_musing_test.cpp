#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "director/rules/text_rules_group.h"
#include "director/rules/text_rules_pass.h"

namespace velkaro::director {
namespace {

struct Plan : test::TextRulesGroup {
    Plan& add(double t0, double t1, std::string narration) {
        segs.push_back(new_dir_seg(t0, t1, std::move(narration)));
        return *this;
    }
    // One 3 s segment every 5 s from 0, each saying its line.
    Plan& spaced(const std::vector<std::string>& lines) {
        for (std::size_t i = 0; i < lines.size(); ++i) add(i * 5.0, i * 5.0 + 3, lines[i]);
        return *this;
    }
    TextRulesRun run(std::string_view style_name, std::optional<analysis::ActivitySpan> activity = std::nullopt) {
        style = style_name;
        return run_record(std::move(activity));
    }
    void musing(std::optional<analysis::ActivitySpan> activity = std::nullopt, std::string_view style = "game_musing") {
        auto r = run(style, std::move(activity));
        run_musing_rules(r);
    }
    void limits(std::string_view style = "game_musing") {
        auto r = run(style);
        run_musing_limit_rules(r);
    }
    std::vector<std::string> narrations() const {
        std::vector<std::string> out;
        for (const auto& s : segs) out.push_back(s.keep ? s.narration : "✗" + s.narration);
        return out;
    }
};

// The count a summary line starts with, after its lead-in (the first run of digits).
int logged_count(const std::string& line) {
    const auto at = line.find_first_of("0123456789");
    return at == std::string::npos ? -1 : std::stoi(line.substr(at));
}
std::size_t shown_notes(const std::string& line) {
    std::size_t n = 1;
    for (std::size_t at = 0; (at = line.find(" | ", at)) != std::string::npos; at += 3) ++n;
    return n;
}

// The pass wrote one summary line, counting `logged` notes and, when given, showing `shown` of them.
void expect_one_summary(const Plan& p, int logged, std::optional<std::size_t> shown = std::nullopt) {
    ASSERT_EQ(p.log.size(), 1u);
    EXPECT_EQ(logged_count(p.log[0]), logged);
    if (shown) EXPECT_EQ(shown_notes(p.log[0]), *shown);
}

analysis::ActivitySpan fishing_span() {
    analysis::ActivitySpan span;
    span.spell = "钓鱼";
    span.first = 10;
    span.gap_min = 4;
    span.last = 60;
    return span;
}

// --- filler around the repeated cast; segments that only repeat names ---

TEST(MusingFiller, OnlyInsideTheActivityWindow) {
    Plan p;
    for (double t : {14.0, 14.01, 59.49, 59.5}) p.add(t, t + 3, "我在钓。今天风很大。");
    p.musing(fishing_span());
    EXPECT_EQ(p.narrations(), (std::vector<std::string>{"我在钓。今天风很大。", "今天风很大。", "今天风很大。",
                                                         "我在钓。今天风很大。"}));
    expect_one_summary(p, 2);
}

TEST(MusingFiller, RescueOnlyForSentenceOpenersThatGoOn) {
    struct Case {
        std::string narration, expected;
    };
    const std::vector<Case> cases = {
        {"我在钓，风很大雨很冷。", "我在钓，风很大雨很冷。"},       // the rest holds 6 letters: rescued
        {"我在钓，风很大很冷。", "风很大很冷。"},                   // 5 letters: removed
        {"天气很好，我在钓，风很大很冷很湿。", "天气很好，风很大很冷很湿。"},  // mid-sentence: never rescued
        {"我在钓。风很大也很冷很湿。", "风很大也很冷很湿。"},           // ends its own sentence
        {"我在钓。", "✗我在钓。"},                                   // nothing left: dropped as it was
    };
    for (const auto& c : cases) {
        Plan p;
        p.add(20, 25, c.narration);
        p.musing(fishing_span());
        EXPECT_EQ(p.narrations()[0], c.expected) << c.narration;
    }
}

TEST(MusingFiller, OtherActionOrNoSpanDoesNothing) {
    auto span = fishing_span();
    span.spell = "采矿";
    for (auto activity : {std::optional<analysis::ActivitySpan>(span), std::optional<analysis::ActivitySpan>()}) {
        Plan p;
        p.add(20, 25, "我在钓。今天风很大。");
        p.musing(activity);
        EXPECT_EQ(p.narrations()[0], "我在钓。今天风很大。");
        EXPECT_TRUE(p.log.empty());
    }
}

TEST(MusingRepeatedNames, LaterBareMentionsGo) {
    Plan p;
    p.ev.scene_and_cast_words = {"暴风城", "铁炉堡", "12号码头"};
    p.add(0, 2, "我们到了暴风城。")          // first mention: never flagged
        .add(10, 12, "又是暴风城。")         // only the name and filler: dropped
        .add(20, 22, "暴风城，风景真美。")   // the other clause says something: kept whole
        .add(30, 32, "暴风城和铁炉堡。")     // two names: never flagged, both now said
        .add(40, 42, "铁炉堡啊。")           // dropped
        .add(50, 52, "12号码头，12号码头。")  // a name with a digit is no scene name
        .add(60, 62, "暴风城，又到了这里。");   // the other clause holds only filler
    p.musing();
    EXPECT_EQ(p.narrations(), (std::vector<std::string>{"我们到了暴风城。", "✗又是暴风城。", "暴风城，风景真美。",
                                                         "暴风城和铁炉堡。", "✗铁炉堡啊。", "12号码头，12号码头。",
                                                         "✗暴风城，又到了这里。"}));
    expect_one_summary(p, 3);
}

TEST(MusingRepeatedNames, RunningOnIntoTheNextSegmentSaves) {
    struct Case {
        double next_start;
        Json passage;
        bool dropped;
    };
    const std::vector<Case> cases = {
        {21.4, Json(3), false}, {21.5, Json(3), true}, {21.4, Json(3.0), true}, {21.4, Json("3"), true}};
    for (const auto& c : cases) {
        Plan p;
        p.ev.scene_and_cast_words = {"暴风城"};
        p.add(0, 2, "暴风城到了。").add(18, 20, "又是暴风城。").add(c.next_start, 25, "天色暗下来了。");
        p.segs[1].set_extra("passage", Json(3));
        p.segs[2].set_extra("passage", c.passage);
        p.musing();
        EXPECT_EQ(!p.segs[1].keep, c.dropped) << c.next_start << " " << c.passage.dump();
    }
}

// --- the two rewrites ---

TEST(MusingRewrites, FishNamesOnlyWhenTheSceneShowsAFish) {
    for (bool named_fish : {false, true}) {
        Plan p;
        p.ev.scene_and_cast_words = {"钓鱼"};
        if (named_fish) p.ev.scene_and_cast_words.push_back("深海鲈鱼");
        p.spaced({"钓到一条鲼鱼，真大。", "风很大。"});
        p.musing();
        EXPECT_EQ(p.segs[0].narration == "钓到一条鲼鱼，真大。", !named_fish);
        EXPECT_TRUE(p.segs[0].keep);
        EXPECT_EQ(p.segs[1].narration, "风很大。");
        EXPECT_EQ(p.log.size(), named_fish ? 1u : 0u);
        if (named_fish) {
            EXPECT_EQ(logged_count(p.log[0]), 1);
            EXPECT_NE(p.log[0].find("「钓到一条鲼鱼，真大。」"), std::string::npos);
        }
    }
}

TEST(MusingRewrites, AudienceAddressInListedClausesOnly) {
    Plan p;
    // The last line, no match of the pattern: passed over, fixes included.
    p.spaced({"大家好，今天风很大。", "大家一起来钓鱼吧。", "带大家看看湖，真美。", "我一起走。"});
    p.musing();
    EXPECT_EQ(p.narrations(),
              (std::vector<std::string>{"我好，今天风很大。", "我来钓鱼吧。", "看看湖，真美。", "我一起走。"}));
    expect_one_summary(p, 3, 3);
}

// --- preaching, once-only actions, repeated numbers ---

TEST(MusingPreaching, SentencesThatPreachGo) {
    Plan p;
    p.add(0, 3, "To sum up, we did fine. Next fight!")
        .add(5, 8, "My goal is to catch fish. The water is calm today.")
        .add(10, 13, "鱼很多，人生就像钓鱼。")      // left dangling after a comma: dropped
        .add(15, 18, "To sum up, we did fine. Next fight!")
        .add(20, 23, "To sum up, we did fine. Next fight!");
    p.segs[3].set_extra("opener", Json(true));
    p.segs[4].set_extra("opener", Json("true"));
    p.musing();
    EXPECT_EQ(p.narrations(),
              (std::vector<std::string>{"Next fight!", "The water is calm today.", "✗鱼很多，人生就像钓鱼。",
                                        "To sum up, we did fine. Next fight!", "Next fight!"}));
    expect_one_summary(p, 4, 4);
}

TEST(MusingPreaching, GoalTalkAllowedWhenTheBriefSetsOne) {
    Plan p;
    p.ev.brief = "Relax; no real GOAL today";
    p.add(5, 8, "My goal is to catch fish. The water is calm today.");
    p.musing();
    EXPECT_EQ(p.segs[0].narration, "My goal is to catch fish. The water is calm today.");
    EXPECT_TRUE(p.log.empty());
}

TEST(MusingPreaching, WordsThePersonaOrBriefUseAreAllowed) {
    struct Case {
        std::string persona, brief;
        bool removed;
    };
    for (const auto& c : {Case{"", "", true}, Case{"一个讲究成长的渔夫", "", false}, Case{"", "记录我的成长", false}}) {
        Plan p;
        p.persona = c.persona;
        p.ev.brief = c.brief;
        p.spaced({"这也是一种成长。湖面上起了一层薄雾。"});
        p.musing();
        EXPECT_EQ(p.segs[0].narration == "湖面上起了一层薄雾。", c.removed) << c.persona << c.brief;
    }
}

TEST(MusingOnceOnly, StandingUpAndMountingSaidOnce) {
    Plan p;
    p.spaced({"我站起来了。", "我又站起身，看看四周。", "上马，准备出发。", "站起来上马，风很大，湖面很平。", "起身。"});
    p.musing();
    EXPECT_EQ(p.narrations(), (std::vector<std::string>{"我站起来了。", "看看四周。", "上马，准备出发。",
                                                         "风很大，湖面很平。", "✗起身。"}));
}

TEST(MusingOnceOnly, MountingCountsFromAClauseRemovedForStanding) {
    Plan p;
    p.spaced({"我站起来了。", "站起来上马，湖面很平。", "骑上坐骑，出发。"});
    p.musing();
    EXPECT_EQ(p.narrations(), (std::vector<std::string>{"我站起来了。", "湖面很平。", "出发。"}));
}

TEST(MusingNumbers, ANumberIsSaidOnce) {
    Plan p;
    // The last line, left with too little: dropped as it was.
    p.spaced({"还剩3条鱼，继续钓。", "还剩 3 条鱼，今天的风真的很大。", "还剩4条鱼，天快黑了。", "还剩1条鱼，天快黑了。",
              "还剩1条鱼，湖上起雾。", "还剩3条鱼，风大。"});
    p.musing();
    EXPECT_EQ(p.narrations(), (std::vector<std::string>{"还剩3条鱼，继续钓。", "今天的风真的很大。", "还剩4条鱼，天快黑了。",
                                                         "还剩1条鱼，天快黑了。", "还剩1条鱼，湖上起雾。",
                                                         "✗还剩3条鱼，风大。"}));
    expect_one_summary(p, 2);
}

// The same in traditional script and with the other leads of a stated number; a number
// without such a lead is no statement of it.
TEST(MusingNumbers, EveryLeadInBothScripts) {
    Plan p;
    p.spaced({"還剩3條魚，繼續釣。", "只剩 3 条鱼，今天的风真的很大。", "剩下3条，天快黑了。", "第3次抛竿，湖上起雾。",
              "打出了120，风大了起来。", "打了120，雾也散了。"});
    p.musing();
    EXPECT_EQ(p.narrations(), (std::vector<std::string>{"還剩3條魚，繼續釣。", "今天的风真的很大。", "天快黑了。",
                                                         "第3次抛竿，湖上起雾。", "打出了120，风大了起来。",
                                                         "雾也散了。"}));
}

// --- theme once, mentions outside the persona ---

TEST(MusingTheme, FirstMatchingSegmentKeepsTheTheme) {
    Plan p;
    p.add(0, 3, "第一次来到这片湖，风很大。")  // the opener is not examined
        .add(5, 8, "湖边很安静，第一次见到这么多鱼。")
        .add(10, 13, "第一次来到湖边。")
        .add(15, 18, "今天是首次见到雾。")
        .add(20, 23, "风很大。");
    p.segs[0].set_extra("opener", Json(true));
    p.musing();
    EXPECT_EQ(p.narrations(), (std::vector<std::string>{"第一次来到这片湖，风很大。", "湖边很安静，第一次见到这么多鱼。",
                                                         "✗第一次来到湖边。", "✗今天是首次见到雾。", "风很大。"}));
    expect_one_summary(p, 2);
}

TEST(MusingMentions, OnlyWhatThePersonaSaysAsWritten) {
    Plan p;
    p.persona = "一个自称「老渔夫」的人，爱说「fisher」";
    p.add(0, 3, "我是「老渔夫」，今天钓鱼。")
        .add(5, 8, "我是「老船长」。今天风很大。")
        .add(10, 13, "我是「Fisher」。今天风很大。")
        .add(15, 18, "我是「老船长」。今天风很大「哈」。")  // a bracket is left: dropped
        .add(20, 23, "今天风很大，我是「老船长」。");     // nothing meaningful left
    p.musing();
    EXPECT_EQ(p.narrations(), (std::vector<std::string>{"我是「老渔夫」，今天钓鱼。", "今天风很大。", "今天风很大。",
                                                         "✗我是「老船长」。今天风很大「哈」。",
                                                         "✗今天风很大，我是「老船长」。"}));
}

// The summaries of one change: the theme rule's 52-byte lead-in, the count, 5 bytes and the
// first 14 characters quoted; the persona-mention rule's 39-byte lead-in, the count, 5 bytes
// and a note of a 3-byte tag, the first 16 characters and a 12-byte text.
TEST(MusingTheme, SummaryLinesHaveTheirLengths) {
    Plan theme;
    theme.add(5, 8, "第一次来到湖边。").add(10, 13, "今天是首次见到雾，风很大。");
    theme.musing();
    ASSERT_EQ(theme.log.size(), 1u);
    const std::string quoted = "「今天是首次见到雾，风很大。」";
    EXPECT_EQ(theme.log[0].substr(52, 1), "1") << theme.log[0];
    EXPECT_EQ(theme.log[0].size(), 52u + 1 + 5 + quoted.size()) << theme.log[0];
    for (const char* text : {"我是「老船长」。今天风很大。", "我是「老船长」。今天风很大「哈」。"}) {
        Plan mention;
        mention.persona = "一个自称「老渔夫」的人";
        mention.add(0, 3, text);
        mention.musing();
        ASSERT_EQ(mention.log.size(), 1u) << text;
        EXPECT_TRUE(test::summary_has_shape(mention.log[0], 39, 5, test::NoteShape{text})) << text;
    }
}

TEST(MusingBlock, OnlyTheExactStyleRuns) {
    for (std::string_view style : {"game_musing_x", "Game_musing", "game"}) {
        Plan p;
        p.spaced({"To sum up, we did fine. Next fight!", "我站起来了。", "我站起来了。"});
        p.musing(fishing_span(), style);
        EXPECT_TRUE(p.log.empty()) << style;
        EXPECT_TRUE(p.segs[2].keep);
    }
}

// --- musing phrase limit ---

std::vector<std::string> forest_lines(std::size_t n) {
    const std::vector<std::string> all = {
        "Morning fog drifted over the dark forest.", "Birds sang near the dark forest.",
        "Rain fell upon the dark forest.",           "Wolves howled inside the dark forest. Then we rested by a quiet lake.",
        "Owls watched from the dark forest. Later came a cold night wind.",
    };
    return {all.begin(), all.begin() + static_cast<std::ptrdiff_t>(n)};
}

TEST(MusingPhraseLimit, FromTheFourthSegmentOn) {
    for (std::size_t n : {3u, 4u, 5u}) {
        Plan p;
        double t = 0;
        for (const auto& line : forest_lines(n)) p.add(t, t + 5, line), t += 10;
        p.limits();
        const auto out = p.narrations();
        for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(out[i], forest_lines(n)[i]);
        if (n >= 4) EXPECT_EQ(out[3], "Then we rested by a quiet lake.");
        if (n >= 5) EXPECT_EQ(out[4], "Later came a cold night wind.");
        EXPECT_EQ(p.log.size(), n >= 4 ? 1u : 0u);
        if (n >= 4) EXPECT_EQ(logged_count(p.log[0]), static_cast<int>(n - 3));
    }
}

TEST(MusingPhraseLimit, DroppedSegmentsDoNotCountAndShortWordsNeverKey) {
    Plan p;
    double t = 0;
    for (const auto& line : forest_lines(5)) p.add(t, t + 5, line), t += 10;
    p.segs[0].keep = false;
    p.segs[1].keep = false;
    p.limits();
    EXPECT_TRUE(p.log.empty());

    Plan q;  // "go on" (two letters) and "3 kills" (digits only) are no phrases; "3rd place" is
    const std::vector<std::string> tails = {"Sunny skies.", "Quiet pond.", "Heavy rain.", "Cold wind."};
    for (int i = 0; i < 4; ++i) q.add(i * 10.0, i * 10.0 + 5, "We go on. Another 3 kills. Took 3rd place again. " + tails[i]);
    q.limits();
    ASSERT_EQ(q.log.size(), 1u);
    EXPECT_EQ(q.segs[3].narration, "We go on. Another 3 kills. Cold wind.");
}

TEST(MusingPhraseLimit, KeyAcrossAClauseBoundaryRebuildsAndNotes) {
    Plan p;
    double t = 0;
    for (const auto& line : forest_lines(3)) p.add(t, t + 5, line), t += 10;
    p.add(40, 45, "We reached the dark, forest edge at last");
    p.limits();
    EXPECT_EQ(p.segs[3].narration, "We reached the dark, forest edge at last.");
    expect_one_summary(p, 1);
}

TEST(MusingPhraseLimit, OneChineseCharacterSwitchesToCharacterMode) {
    // Word mode folds case and finds "dark forest" four times; character mode does not fold
    // case and finds no run of three held by four segments.
    for (bool chinese : {false, true}) {
        Plan p;
        p.add(0, 5, "Dark Forest ahead.").add(10, 15, "DARK FOREST again.").add(20, 25, "dark forest behind.")
            .add(30, 35, "dARK fOREST around.");
        if (chinese) p.add(40, 45, "湖");
        p.limits();
        EXPECT_EQ(p.segs[3].keep, chinese);
    }
}

TEST(MusingPhraseLimit, SevenNotesShowSix) {
    Plan p;
    for (int i = 0; i < 10; ++i)
        p.add(i * 10.0, i * 10.0 + 5, "湖面起雾了。第" + std::to_string(i) + "条船慢慢靠岸，渔网晒在船头上面。");
    p.limits();
    expect_one_summary(p, 7, 6);
}

// --- musing theme-term limit ---

TEST(MusingThemeTerms, TwoSegmentsPerTerm) {
    Plan p;
    p.ev.theme_text = "黑暗森林探险";
    p.add(10, 15, "走进森林。").add(20, 25, "森林很静。").add(30, 35, "森林里很安静。远处有一只小鹿在喝水。").add(40, 50, "天黑了。");
    p.limits();
    EXPECT_EQ(p.segs[2].narration, "远处有一只小鹿在喝水。");
    ASSERT_EQ(p.log.size(), 1u);
    EXPECT_NE(p.log[0].find("森林"), std::string::npos);
}

TEST(MusingThemeTerms, TailOfALongRecordingAllowsThree) {
    struct Case {
        double end;
        double third_start;
        bool third_kept;
    };
    const std::vector<Case> cases = {{100, 85, true}, {100, 79, false}, {60, 55, false}, {400, 345, true}, {400, 335, false}};
    for (const auto& c : cases) {
        Plan p;
        p.ev.theme_text = "黑暗森林探险";
        p.add(10, 15, "森林很静。").add(20, 25, "森林很深。")
            .add(c.third_start, c.third_start + 1, "森林很暗。风吹得树叶沙沙作响。")
            .add(c.end - 2, c.end, "森林到了尽头。我们终于回到了温暖的家。");
        p.limits();
        EXPECT_EQ(p.narrations()[2],
                  c.third_kept ? "森林很暗。风吹得树叶沙沙作响。" : "风吹得树叶沙沙作响。") << c.end << " " << c.third_start;
        EXPECT_EQ(p.narrations()[3], "我们终于回到了温暖的家。");
    }
}

TEST(MusingThemeTerms, EnglishTermsAreWholeWords) {
    Plan p;
    p.ev.theme_text = "Exploring the dark forest";
    p.add(0, 5, "Dark water here.").add(10, 15, "It is dark now.").add(20, 25, "The darkness grows around us.")
        .add(30, 35, "So DARK again. We keep walking on the shore.");
    p.limits();
    EXPECT_EQ(p.narrations(), (std::vector<std::string>{"Dark water here.", "It is dark now.", "The darkness grows around us.",
                                                         "We keep walking on the shore."}));
}

TEST(MusingThemeTerms, TopicPairsNeedTheOpener) {
    for (bool opener_says_it : {false, true}) {
        Plan p;
        p.ev.theme_text = "这片湖泊是一个好地方";
        p.add(0, 5, opener_says_it ? "来看看湖泊吧。" : "来看看吧。");
        p.segs[0].set_extra("opener", Json(true));
        p.add(10, 15, "湖泊很静。").add(20, 25, "湖泊很深。").add(30, 35, "湖泊很暗。风很大很冷。");
        p.limits();
        EXPECT_EQ(p.segs[3].narration == "湖泊很暗。风很大很冷。", !opener_says_it);
        EXPECT_EQ(p.segs[0].narration, opener_says_it ? "来看看湖泊吧。" : "来看看吧。");
    }
}

TEST(MusingThemeTerms, FunctionCharactersAndDanglingLeftovers) {
    Plan p;
    p.ev.theme_text = "这个游戏是一场冒险";
    p.add(0, 5, "冒险开始。").add(10, 15, "又一场冒险。").add(20, 25, "我们继续，冒险还在。").add(30, 35, "这个游戏是一场梦。这个游戏是一场梦。这个游戏是一场梦。");
    p.limits();
    EXPECT_EQ(p.narrations()[2], "✗我们继续，冒险还在。");
    EXPECT_TRUE(p.segs[3].keep);  // 游戏 is a topic pair, 这个/是一/一场 hold function characters
}

TEST(MusingThemeTerms, NoThemeNoOpenerNothing) {
    Plan p;
    p.add(0, 5, "森林。").add(10, 15, "森林。").add(20, 25, "森林很暗。");
    p.limits();
    EXPECT_TRUE(p.log.empty());
}

// --- persona echo ---

TEST(PersonaEcho, FirstSegmentKeepsTheEcho) {
    Plan p;
    p.persona = "一个喜欢钓鱼的老渔夫";
    // The last line, fewer than six letters: never flagged.
    p.spaced({"我是喜欢钓鱼的老渔夫，今天出海。", "作为喜欢钓鱼的老渔夫，我很开心。今天的海面很平静。",
              "喜欢钓鱼的老渔夫又来了。喜欢钓鱼的老渔夫。", "老渔夫。海风很大。"});
    p.limits("game");
    EXPECT_EQ(p.narrations(), (std::vector<std::string>{"我是喜欢钓鱼的老渔夫，今天出海。", "今天的海面很平静。",
                                                         "✗喜欢钓鱼的老渔夫又来了。喜欢钓鱼的老渔夫。",
                                                         "老渔夫。海风很大。"}));
    expect_one_summary(p, 2);
}

TEST(PersonaEcho, SpacingCountsNotCaseAndSomeStylesSkip) {
    {
        Plan p;
        p.persona = "an old fisherman";
        p.spaced({"I am an old-fisherman.", "Still an oldfisherman at heart. The sea is calm today."});
        p.limits("game_fun");
        EXPECT_EQ(p.segs[1].narration, "The sea is calm today.");
    }
    {
        Plan p;
        p.persona = "an old fisherman";
        p.spaced({"I am an old-fisherman.", "Still AN OLD FISHERMAN at heart. The sea is calm today."});
        p.limits("game_fun");
        EXPECT_EQ(p.segs[1].narration, "Still AN OLD FISHERMAN at heart. The sea is calm today.");
    }
    for (auto [style, persona] : {std::pair<std::string_view, std::string>{"game_teach", "一个喜欢钓鱼的老渔夫"},
                                  {"story", "a cat"}, {"story", "   "}}) {
        Plan p;
        p.persona = persona;
        p.spaced({"我是喜欢钓鱼的老渔夫。", "我是喜欢钓鱼的老渔夫，今天出海。今天风大。"});
        p.limits(style);
        EXPECT_TRUE(p.log.empty()) << style;
    }
}


// Through the whole pipeline: the musing block and limits run for "game_musing" only; the
// persona echo limit runs for every style but "game_teach".
TEST(MusingPipeline, BlocksFollowTheStyle) {
    struct Case {
        std::string_view style;
        bool musing, echo;
    };
    for (const auto& c : {Case{"game_musing", true, true}, Case{"game", false, true}, Case{"story", false, true},
                          Case{"game_teach", false, false}}) {
        std::vector<DirSeg> segs = {new_dir_seg(0, 3, "我站起来了，湖面很平静。"),
                                    new_dir_seg(10, 13, "湖边的风很大。我又站起来了。"),
                                    new_dir_seg(20, 23, "我是喜欢钓鱼的老渔夫，今天出海。"),
                                    new_dir_seg(30, 33, "作为喜欢钓鱼的老渔夫，我很开心。今天的海面很平静。")};
        TextRulesEvidence evidence;
        std::vector<std::string> log;
        apply_text_rules(segs, c.style, "zh", "一个喜欢钓鱼的老渔夫", "", "", evidence, log);
        EXPECT_EQ(segs[1].narration == "湖边的风很大。", c.musing) << c.style;
        EXPECT_EQ(segs[3].narration == "今天的海面很平静。", c.echo) << c.style;
    }
}

}  // namespace
}  // namespace velkaro::director
