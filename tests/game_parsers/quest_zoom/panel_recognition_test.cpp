#include "game_parsers/quest_zoom/panel_recognition.h"

#include <gtest/gtest.h>

namespace velkaro::quest_zoom {
namespace {

OcrLine L(std::string text, double x0, double y0, double x1, double y1) { return {std::move(text), x0, y0, x1, y1}; }

TEST(QuestPanel, ButtonWords) {
    struct Case {
        const char* text;
        std::optional<std::string> kind;
    } cases[] = {
        {"接受", "accept"},          {"接受任务", "accept"},      {"Accept", "accept"},       {"Accept!", "accept"},
        {"Accept Quest", std::nullopt}, {"完成任务", "turnin"},  {"Complete Quest", "turnin"}, {"Complete", "turnin"},
        {"完成任务 接受", "turnin"},  {"寻找商队", std::nullopt}, {"  接 受 ", "accept"},
    };
    for (const auto& c : cases) EXPECT_EQ(button_kind(c.text), c.kind) << c.text;
}

TEST(QuestPanel, ButtonUnderTheClick) {
    const std::vector<OcrLine> lines = {L("说明文字", 0, 0, 100, 10), L("接受", 0, 100, 40, 110), L("Accept", 200, 100, 260, 103)};
    EXPECT_EQ(button_at(lines, {20, 105})->second, "accept");       // inside
    EXPECT_EQ(button_at(lines, {20, 130})->first, 1u);             // 20 below: limit 2 * 10
    EXPECT_FALSE(button_at(lines, {20, 131}));                     // 21 below
    EXPECT_EQ(button_at(lines, {230, 119})->first, 2u);            // height 3 counts as 8: limit 16
    EXPECT_FALSE(button_at(lines, {230, 120}));
    EXPECT_FALSE(button_at(lines, {20, 5}));                       // nearest line is no button
    EXPECT_FALSE(button_at({}, {0, 0}));
}

// A dialog in enlarged pixels: title, text, objectives, rewards, button, all h = 20.
std::vector<OcrLine> dialog() {
    return {
        L("寻找商队", 100, 100, 260, 120),
        L("商队在东边的山谷里失踪了。", 100, 150, 400, 170),
        L("任务目标", 100, 200, 200, 220),
        L("找到失踪的商队。", 100, 240, 300, 260),
        L("奖励", 100, 290, 140, 310),
        L("经验值 1450", 100, 330, 220, 350),
        L("接受", 110, 400, 150, 420),
        L("远处的字", 900, 100, 1000, 120),
    };
}

TEST(QuestPanel, RecognisesTheDialog) {
    const auto p = recognize_panel(dialog(), {130, 410}, 200, 50, 1280, 720);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->kind, "accept");
    EXPECT_EQ(p->title, "寻找商队");
    EXPECT_EQ(p->quest, "寻找商队");
    EXPECT_EQ(p->lines, (std::vector<std::string>{"寻找商队", "商队在东边的山谷里失踪了。", "任务目标", "找到失踪的商队。",
                                                  "奖励", "经验值 1450", "接受"}));
    // Box 100..400 x 100..420 enlarged → video 250..400 x 100..260; margins 12 + 12.8, 12.8 + 8.64.
    EXPECT_NEAR(p->x0, (250 - 24.8) / 1280, 1e-9);
    EXPECT_NEAR(p->y0, (100 - 21.44) / 720, 1e-9);
    EXPECT_NEAR(p->x1, (400 + 24.8) / 1280, 1e-9);
    EXPECT_NEAR(p->y1, (260 + 21.44) / 720, 1e-9);
    // Without a panel word, or with three lines only: no panel.
    auto plain = dialog();
    plain[2].text = "说明";
    plain[4].text = "说明";
    EXPECT_FALSE(recognize_panel(plain, {130, 410}, 0, 0, 1280, 720));
    EXPECT_FALSE(recognize_panel({L("奖励", 100, 340, 140, 360), L("经验值", 100, 370, 160, 390), L("接受", 100, 400, 140, 420)},
                                 {120, 410}, 0, 0, 1280, 720));
    // A top box still gets its margin, clamped at 0.
    auto high = dialog();
    for (auto& l : high) l.y0 -= 100, l.y1 -= 100;  // the title at the crop's top edge
    const auto top = recognize_panel(high, {130, 310}, 0, 0, 1280, 720);
    ASSERT_TRUE(top);
    EXPECT_EQ(top->y0, 0.0);
}

TEST(QuestPanel, GrowthOrderAndBridge) {
    // Button at the bottom, B 5 h above it, A 5 h above B (h = 10).
    const OcrLine a = L("A", 0, 0, 50, 10), b = L("B", 0, 60, 50, 70), btn = L("接受", 0, 120, 50, 130);
    const auto first = grow_panel({a, b, btn}, 2, 1280, 720);
    EXPECT_EQ(first.members, (std::vector<std::size_t>{2, 1, 0}));  // B in the first pass, A in the next
    const auto second = grow_panel({b, a, btn}, 2, 1280, 720);
    EXPECT_EQ(second.members, (std::vector<std::size_t>{2, 0, 1}));
    // A line as wide as 0.9 W never joins.
    EXPECT_EQ(grow_panel({L("wide", 0, 100, 1152, 110), btn}, 1, 1280, 720).members.size(), 1u);
    // Two lines, then a gap beyond 7 median heights: one bridge up, then a second gap ends it.
    const auto bridged =
        grow_panel({L("far2", 0, -400, 50, -390), L("far", 0, -200, 50, -190), b, btn}, 3, 1280, 720);
    EXPECT_EQ(bridged.members, (std::vector<std::size_t>{3, 2, 1}));
}

TEST(QuestPanel, QuestLineAndReadingOrder) {
    // The quest line: the topmost line on the left edge most lines share.
    const std::vector<OcrLine> lines = {L("标题", 300, 0, 400, 20), L("寻找商队", 100, 40, 260, 60),
                                        L("说明", 102, 80, 200, 100), L("更多", 104, 120, 200, 140),
                                        L("接受", 100, 200, 140, 220), L("  ", 100, 160, 140, 170)};
    EXPECT_EQ(pick_quest_line(lines, {4, 0, 1, 2, 3, 5}), 1u);
    EXPECT_FALSE(pick_quest_line(lines, {4, 5}));
    // Same row (tops within half a height): left first; else top first.
    EXPECT_TRUE(reading_order(L("a", 0, 100, 10, 120), L("b", 50, 104, 60, 124)));
    EXPECT_FALSE(reading_order(L("a", 50, 100, 10, 120), L("b", 0, 104, 60, 124)));
    EXPECT_TRUE(reading_order(L("a", 50, 100, 60, 120), L("b", 0, 120, 10, 140)));
}

}  // namespace
}  // namespace velkaro::quest_zoom
