// The repeat rules of the text-rules pass, run through the pass.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "director/rules/text_rules.h"
#include "director/rules/text_rules_repeat.h"
#include "director/rules/rules_fixture.h"
#include "util/text.h"

namespace velkaro::director {
namespace {

using test::seg;

std::vector<DirSeg> run(std::vector<DirSeg> segs, std::string_view style, std::vector<std::string>* log = nullptr) {
    std::vector<std::string> own;
    run_text_rules(segs, style, "zh", "", "", "", TextRulesEvidence{}, log ? *log : own);
    return segs;
}

std::vector<bool> keeps(const std::vector<DirSeg>& segs) {
    std::vector<bool> out;
    for (const auto& s : segs) out.push_back(s.keep);
    return out;
}

// ---------------------------------------------------------------- repeated narrations

TEST(TextRulesRepeated, SameLettersRightAfterGoesInEveryStyle) {
    for (auto style : {"story", "game_musing"}) {
        auto r = run({seg(0, 2, "我们到了山顶"), seg(300, 302, "我们，到了 山顶！")}, style);
        EXPECT_EQ(keeps(r), (std::vector<bool>{true, false})) << style;
    }
    // any value of "opener" spares it (a style whose near-duplicate look-back ends at 120 s)
    DirSeg op = seg(300, 302, "我们，到了 山顶！");
    op.set_extra("opener", Json(false));
    EXPECT_EQ(keeps(run({seg(0, 2, "我们到了山顶"), op}, "story")), (std::vector<bool>{true, true}));
}

TEST(TextRulesRepeated, WithAnotherBetweenOnlyMusingDrops) {
    auto make = [] {
        return std::vector<DirSeg>{seg(0, 2, "我们到了山顶"), seg(100, 102, "风景非常不错呀朋友们"), seg(300, 302, "我们到了山顶。")};
    };
    EXPECT_EQ(keeps(run(make(), "game_epic")), (std::vector<bool>{true, true, true}));
    EXPECT_EQ(keeps(run(make(), "game_musing")), (std::vector<bool>{true, true, false}));
    auto with_key = make();
    with_key[2].set_extra("keyWord", Json("山顶"));
    EXPECT_TRUE(run(with_key, "game_musing")[2].keep);
}

TEST(TextRulesRepeated, ShortKeySeenOnceRepeatsWithin120Seconds) {
    for (auto [gap, dropped] : {std::pair{119.0, true}, std::pair{120.0, false}}) {
        auto r = run({seg(0, 2, "冲啊冲啊"), seg(gap / 2, gap / 2 + 1, "完全不同的一段话"), seg(gap, gap + 1, "冲啊冲啊")},
                     "game_musing");
        EXPECT_EQ(r[2].keep, !dropped) << gap;
    }
}

// ---------------------------------------------------------------- near duplicates

const char* kLong = "今天我们在黑石深渊里打了很久才找到正确的路线";
const char* kNear = "今天我们在黑石深渊里打了很久才找到正确的路线啊";

TEST(TextRulesNearDuplicate, WindowDependsOnTheStyle) {
    EXPECT_FALSE(run({seg(0, 2, kLong), seg(121, 123, kNear)}, "game")[1].keep);
    EXPECT_TRUE(run({seg(0, 2, kLong), seg(121, 123, kNear)}, "game_epic")[1].keep);
    EXPECT_FALSE(run({seg(0, 2, kLong), seg(100, 102, kNear)}, "game_epic")[1].keep);
}

TEST(TextRulesNearDuplicate, JaccardThresholdAndContainment) {
    // 10 pairs each, 6 shared: J = 6 / 14 < 0.6; the shorter holds 6 / 10 of its pairs: no containment
    EXPECT_TRUE(run({seg(0, 2, "甲乙丙丁戊己庚辛壬癸子"), seg(50, 52, "甲乙丙丁戊己庚天地玄黄")}, "game")[1].keep);
    // 5 pairs each, 3 shared: J = 3 / 7; 6 letters: below the containment size
    EXPECT_TRUE(run({seg(0, 2, "一二三四五六"), seg(50, 52, "一二三四七八")}, "game")[1].keep);
    // 9 of 12 pairs shared: J = 9 / 15 = 0.6 exactly
    EXPECT_FALSE(run({seg(0, 2, "甲乙丙丁戊己庚辛壬癸子丑寅"), seg(50, 52, "甲乙丙丁戊己庚辛壬癸天地玄")}, "game")[1].keep);
}

TEST(TextRulesNearDuplicate, FarApartMomentsNeedAStrongMatch) {
    DirSeg a = seg(0, 2, "甲乙丙丁戊己庚辛壬癸子丑寅卯辰巳午未申酉");
    DirSeg b = seg(50, 52, "甲乙丙丁戊己庚辛壬癸子丑寅卯辰巳午未申戌");  // J = 18/20 = 0.9
    DirSeg c = seg(50, 52, "甲乙丙丁戊己庚辛壬癸子丑寅卯辰巳午天地玄");  // J = 16/22 < 0.9
    a.at = 1;
    b.at = 5;
    c.at = 5;
    EXPECT_FALSE(run({a, b}, "game")[1].keep);
    EXPECT_TRUE(run({a, c}, "game")[1].keep);
    c.at = 3.5;
    EXPECT_FALSE(run({a, c}, "story")[1].keep);
}

TEST(TextRulesNearDuplicate, DifferentTalliesAreNotDuplicates) {
    const DirSeg a = seg(0, 2, "这是今天晚上我们击杀3个精英怪的精彩片段");
    const DirSeg b = seg(60, 62, "这是今天晚上我们击杀5个精英怪的精彩片段");
    EXPECT_TRUE(capture_lists_differ(a, b));
    EXPECT_TRUE(run({a, b}, "story")[1].keep);
    const DirSeg c = seg(60, 62, "这是今天晚上我们击杀3个精英怪的精彩片段啊");
    EXPECT_FALSE(capture_lists_differ(a, c));
    EXPECT_FALSE(run({a, c}, "story")[1].keep);
}

// ---------------------------------------------------------------- overlapping neighbours

TEST(TextRulesOverlap, NeighboursWithin20SecondsThatOpenAlike) {
    // the same opening five characters: the one with fewer letters goes
    for (auto [gap, dropped] : {std::pair{20.0, true}, std::pair{20.5, false}}) {
        auto r = run({seg(0, 2, "我们出发吧去找宝箱"), seg(gap, gap + 2, "我们出发吧")}, "story");
        EXPECT_EQ(r[1].keep, !dropped) << gap;
        EXPECT_TRUE(r[0].keep);
    }
}

TEST(TextRulesOverlap, AfterADropTheNextPairStartsAfterIt) {
    // a goes against b; b is then not compared with c, which opens alike (the keyWord keeps
    // c from the sentence rule)
    DirSeg c = seg(10, 12, "我们出发吧");
    c.set_extra("keyWord", Json("出发"));
    auto r = run({seg(0, 2, "我们出发吧"), seg(5, 7, "我们出发吧走"), c}, "story");
    EXPECT_EQ(keeps(r), (std::vector<bool>{false, true, true}));
}

// A tutorial written to tile the film without gaps: the line of the pair that stays takes
// the seconds of the one dropped beside it, so the film is not left silent there; a pair
// with a pause between keeps its times.
TEST(TextRulesOverlap, TheLineKeptTakesTheSlotOfTheOneDroppedBesideIt) {
    const char* kLongStep = "先打开设置页面然后在左边的列表里找到录制选项把帧率改成每秒六十帧";
    struct Row {
        const char* name;
        std::vector<DirSeg> segs;
        std::vector<bool> keeps;
        double kept_start, kept_end;  // of the line kept of the pair
    };
    const std::vector<Row> rows = {
        {"the first dropped", {seg(0, 4.81, "先打开设置页面。"), seg(4.81, 10.5, kLongStep), seg(10.5, 16, "现在就可以开始录了。")},
         {false, true, true}, 0, 10.5},
        {"the second dropped", {seg(0, 4.81, kLongStep), seg(4.81, 10.5, "先打开设置页面。"), seg(10.5, 16, "现在就可以开始录了。")},
         {true, false, true}, 0, 10.5},
        {"a pause between", {seg(0, 3, "先打开设置页面。"), seg(9, 14, kLongStep), seg(14, 16, "现在就可以开始录了。")},
         {false, true, true}, 9, 14},
    };
    for (const auto& row : rows) {
        std::vector<std::string> log;
        const auto r = run(row.segs, "talkthrough", &log);
        ASSERT_EQ(keeps(r), row.keeps) << row.name;
        const DirSeg& kept = r[row.keeps[0] ? 0 : 1];
        EXPECT_DOUBLE_EQ(kept.t_start, row.kept_start) << row.name;
        EXPECT_DOUBLE_EQ(kept.t_end, row.kept_end) << row.name;
        EXPECT_DOUBLE_EQ(r[2].t_start, row.segs[2].t_start) << row.name;
    }
}

// ---------------------------------------------------------------- repeated sentences

TEST(TextRulesRepeatedSentence, FiveUnitsRepeatedWithin20SecondsGo) {
    auto four = run({seg(0, 2, "We finally reached the top. Amazing view."),
                     seg(10, 12, "Look at this place. We finally reached top. The sun is out.")},
                    "story");
    EXPECT_EQ(four[1].narration, "Look at this place. We finally reached top. The sun is out.");
    auto five = run({seg(0, 2, "We finally reached the top. Amazing view."),
                     seg(10, 12, "Look at this place. We finally reached the top. The sun is out.")},
                    "story");
    EXPECT_EQ(five[1].narration, "Look at this place. The sun is out.");
    auto late = run({seg(0, 2, "We finally reached the top. Amazing view."),
                     seg(25, 27, "Look at this place. We finally reached the top. The sun is out.")},
                    "story");
    EXPECT_EQ(late[1].narration, "Look at this place. We finally reached the top. The sun is out.");
}

// ---------------------------------------------------------------- summary lines

// Each repeat rule's summary of one change: lead-in (with the style label for repeated
// narrations), the count, the count text and the note.
TEST(TextRulesRepeatSummaries, SummaryLinesHaveTheirLengths) {
    const auto line_with = [](const std::vector<std::string>& log, std::string_view part) {
        for (const auto& l : log)
            if (l.find(part) != std::string::npos) return l;
        return std::string();
    };
    // repeated narrations: 14 bytes, the style label (15 bytes for musing, 12 otherwise), 26
    // bytes, the count, 5 bytes, the first 12 characters quoted
    for (const auto& [style, label] : {std::pair{"story", 12u}, std::pair{"game_musing", 15u}}) {
        std::vector<std::string> log;
        run({seg(0, 2, "我们到了山顶"), seg(300, 302, "我们，到了 山顶！")}, style, &log);
        const std::string note = "「我们，到了 山顶！」";
        const std::string line = line_with(log, note);
        EXPECT_EQ(line.find("1"), 14u + label + 26) << line;
        EXPECT_EQ(line.size(), 14u + label + 26 + 1 + 5 + note.size()) << line;
    }
    // near duplicates: 40 bytes, the count, 40 bytes, the pair
    {
        std::vector<std::string> log;
        run({seg(0, 2, kLong), seg(50, 52, kNear)}, "game", &log);
        const std::string pair = "#1「" + first_chars(kNear, 18) + "」≈#0";
        const std::string line = line_with(log, pair);
        EXPECT_EQ(line.substr(40, 1), "1") << line;
        EXPECT_EQ(line.size(), 40u + 1 + 40 + pair.size()) << line;
        EXPECT_TRUE(line.ends_with(pair)) << line;
    }
    // overlapping neighbours: 49 bytes, the count, 28 bytes, the pair
    {
        std::vector<std::string> log;
        run({seg(0, 2, "我们出发吧去找宝箱"), seg(20, 22, "我们出发吧")}, "story", &log);
        const std::string pair = "#1「我们出发吧」⊂#0";
        const std::string line = line_with(log, pair);
        EXPECT_EQ(line.substr(49, 1), "1") << line;
        EXPECT_EQ(line.size(), 49u + 1 + 28 + pair.size()) << line;
    }
    // repeated sentences: 48 bytes, the count, 5 bytes, a 3-byte tag, the first 16
    // characters, 18 bytes
    {
        std::vector<std::string> log;
        const std::string text = "Look at this place. We finally reached the top. The sun is out.";
        run({seg(0, 2, "We finally reached the top. Amazing view."), seg(10, 12, text)}, "story", &log);
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].substr(48, 1), "1") << log[0];
        EXPECT_EQ(log[0].compare(48 + 1 + 5 + 3, 16, text.substr(0, 16)), 0) << log[0];
        EXPECT_EQ(log[0].size(), 48u + 1 + 5 + 3 + 16 + 18) << log[0];
    }
}

}  // namespace
}  // namespace velkaro::director
