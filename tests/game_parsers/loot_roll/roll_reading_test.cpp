#include "game_parsers/loot_roll/roll_reading.h"

#include <gtest/gtest.h>

namespace velkaro::loot_roll {
namespace {

// The loot messages as the zhCN client writes them (full-width colons and parentheses).
const std::string kHead = "[战利品]：";

TEST(RollReading, EachMessageFormGivesItsLine) {
    struct Case {
        std::string message;
        std::vector<RollLine> want;
    } cases[] = {
        {"你选择了需求取向：[灰烬使者]", {ChoiceLine{"灰烬使者", "你", "need", true}}},
        {"你选择了贪婪取向：[灰烬使者]", {ChoiceLine{"灰烬使者", "你", "greed", true}}},
        {"小明选择了贪婪取向：[灰烬使者]", {ChoiceLine{"灰烬使者", "小明", "greed", true}}},
        {"小明-死亡之翼选择了需求取向：[灰烬使者]", {ChoiceLine{"灰烬使者", "小明死亡之翼", "need", true}}},
        {"（需求）88点：[灰烬使者]（小明）", {RollLineRoll{"灰烬使者", "小明", 88, true}}},
        {"（贪婪）7点：[灰烬使者]（你）", {RollLineRoll{"灰烬使者", "你", 7, false}}},
        {"〈需求）100点：[灰烬使者]（小明）", {RollLineRoll{"灰烬使者", "小明", 100, true}}},
        {"（需求）+7点：[灰烬使者]（小明）", {RollLineRoll{"灰烬使者", "小明", 7, true}}},
        {"小明赢得了：[灰烬使者]", {WonLine{"灰烬使者", "小明", true}}},
        {"你赢得了：[灰烬使者]", {WonLine{"灰烬使者", "你", true}}},
        {"阿强放弃了：[雷霆之怒]", {ChoiceLine{"雷霆之怒", "阿强", "pass", true}}},
        {"你放弃了：[雷霆之怒]", {ChoiceLine{"雷霆之怒", "你", "pass", true}}},
        // OCR noise in one character of a choice word costs nothing.
        {"小明选择了贪楚取向：[灰烬使者]", {ChoiceLine{"灰烬使者", "小明", "greed", true}}},
        {"小明选择了禁求取向：[灰烬使者]", {ChoiceLine{"灰烬使者", "小明", "need", true}}},
        // Long names: the self, won and pass forms keep 12 characters and are not closed.
        {"你赢得了：[一二三四五六七八九十甲乙丙]", {WonLine{"一二三四五六七八九十甲乙", "你", false}}},
        {"小明选择了需求取向：[一二三四五六七八九十甲乙丙]",
         {ChoiceLine{"一二三四五六七八九十甲乙丙", "小明", "need", true}}},
        {"你赢得了：[灰烬使", {WonLine{"灰烬使", "你", false}}},
        // Nothing: numbers out of range, one-character items, unknown words, no winner.
        {"（需求）0点：[灰烬使者]（小明）", {}},
        {"（需求）101点：[灰烬使者]（小明）", {}},
        {"（需求）-5点：[灰烬使者]（小明）", {}},
        {"（分解）5点：[灰烬使者]（小明）", {}},
        {"小明选择了分解取向：[灰烬使者]", {}},
        {"你赢得了：[灰]", {}},
        {"！！赢得了：[灰烬使者]", {}},
        {"你选择了分解取向：[灰烬使者]", {}},  // the self form decides: no other form is tried
        {"小明说：需求一下", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(parse_roll_lines(normalize_ocr_text(kHead + c.message)), c.want);
    }
}

TEST(RollReading, MessagesAreCutAtTheMarker) {
    const std::string text = normalize_ocr_text("你赢得了：[灰烬使者]" + kHead + "小明赢得了：[雷霆之怒]" + kHead +
                                                 "你放弃了：[一二三四五六七八九十甲乙丙丁戊己庚辛壬癸子丑寅卯辰巳午未申酉戌亥一二三四五六七八九十甲乙丙丁戊己庚辛壬癸子丑寅卯辰巳午未申酉戌亥]" +
                                                 kHead);
    const auto lines = parse_roll_lines(text);
    ASSERT_EQ(lines.size(), 2u);  // nothing before the first marker; an empty last message gives nothing
    EXPECT_EQ(lines[0], RollLine(WonLine{"雷霆之怒", "小明", true}));
    // Cut to 64 characters: the item is read from what is left, cut to 12 and open.
    EXPECT_EQ(lines[1], RollLine(ChoiceLine{"一二三四五六七八九十甲乙", "你", "pass", false}));
    EXPECT_TRUE(parse_roll_lines("小明赢得了:[雷霆之怒]").empty());
}

TEST(RollReading, NormalisationAndNames) {
    EXPECT_EQ(normalize_ocr_text(" 【戰利品】： 你 選擇了 貪婪\u3000取向：「獲勝」 "), "[战利品]:你选择了贪婪取向:[获勝]");  // 勝 is not in the table
    EXPECT_EQ(normalize_ocr_text("（棄殘為贏點擇）〈》"), "(弃残为赢点择)[]");
    EXPECT_EQ(clean_item_name("[灰烬使者]"), (std::pair<std::string, bool>{"灰烬使者", true}));
    EXPECT_EQ(clean_item_name("[灰烬-使者]"), (std::pair<std::string, bool>{"灰烬", false}));
    EXPECT_EQ(clean_item_name("::"), (std::pair<std::string, bool>{"", false}));
    EXPECT_EQ(alnum_only("[小明-死亡之翼] 42!"), "小明死亡之翼42");
    EXPECT_EQ(roll_choice_kind(""), ChoiceKind::None);
    EXPECT_EQ(roll_choice_kind("需婪"), ChoiceKind::Need);
    EXPECT_EQ(roll_choice_kind("贪x"), ChoiceKind::Greed);
    EXPECT_EQ(roll_choice_kind("分解"), ChoiceKind::None);
    EXPECT_EQ(own_label(), "你");
    EXPECT_EQ(roll_point_from_line("张三", 50, true, own_label(), "张三丰"), (RollPoint{50, true, true}));
    EXPECT_EQ(roll_point_from_line("你", 50, false, own_label(), ""), (RollPoint{50, true, false}));
    EXPECT_EQ(roll_point_from_line("李四", 50, false, own_label(), "张三丰"), (RollPoint{50, false, false}));
}

director::OcrLineBox box(std::string text, double x0, double y0, double x1, double y1) {
    return {std::move(text), x0, y0, x1, y1};
}

TEST(RollReading, ChatColumnLayout) {
    const double w = 1000;
    // No marker anywhere: no column.
    EXPECT_EQ(loot_column_text({box("小明赢得了：[x]", 10, 10, 300, 30)}, w), "");
    // The marker line furthest left sets the column; lines starting more than 2 % of the
    // width left of it, or at its right bound, stay out; rows join left to right.
    std::vector<director::OcrLineBox> lines = {
        box("[战利品]：小明赢得了：", 100, 100, 260, 120),  // column edge 100, ends at 260
        box("[雷霆之怒]", 262, 102, 330, 118),            // same row (centre 110), right of it
        box("[战利品]：你放弃了：[灰烬使者]", 119, 60, 250, 80),  // row above, within 2 %
        box("left", 79, 100, 99, 120),                     // 21 px left: outside
        box("far", 270, 140, 290, 160),                    // right bound: 260 + 10 = 270 → outside
        box("near", 269, 140, 290, 160),                   // inside
        box("[战利品]：阿强赢得了：[宝石]", 600, 100, 800, 120),  // another marker, right of the column
    };
    EXPECT_EQ(loot_column_text(lines, w), "[战利品]:你放弃了:[灰烬使者][战利品]:小明赢得了:[雷霆之怒]near");
    // A narrow column (under 10 % of the width) is taken as 28 % wide.
    std::vector<director::OcrLineBox> narrow = {box("[战利品]", 100, 100, 150, 120), box("x", 379, 100, 390, 120),
                                                box("y", 380, 100, 390, 120)};
    EXPECT_EQ(loot_column_text(narrow, w), "[战利品]x");
    // Rows: a centre 0.6 of the first line's height away starts a new row.
    std::vector<director::OcrLineBox> rows = {box("[战利品]B", 100, 100, 300, 120), box("A", 50 + 60, 111, 120, 131),
                                              box("C", 110, 112, 130, 132)};
    EXPECT_EQ(loot_column_text(rows, w), "[战利品]BAC");
}

}  // namespace
}  // namespace velkaro::loot_roll
