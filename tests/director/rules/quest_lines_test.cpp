#include "director/rules/quest_lines.h"

#include <gtest/gtest.h>

#include "director/rules/text_forms.h"

namespace velkaro::director {
namespace {

std::string zone_event(std::string_view name) { return std::string(zone_marker()) + ":" + std::string(name); }

TEST(ZoneAnchoring, MovedNotedAndLeftAlone) {
    const std::vector<VisibleScene> scenes = {{104.27, "Entering STORMWIND city"}, {100.04, "Welcome to Elwynn Forest"},
                                              {50, std::nullopt}};
    std::vector<ZoneRetimeItem> items = {
        {zone_event("Stormwind City"), 100.0},     // seen later: moved
        {zone_event("Elwynn Forest"), 100.0},      // seen within 0.05 s: noted
        {zone_event("Press the button"), 10.0},    // only stop words: not seen
        {std::string(zone_marker()), 5.0},         // marker only: left alone
        {std::string(zone_marker()) + "Dalaran", 5.0},  // no colon: left alone
        {zone_event("Dal\naran"), 5.0},            // line break: left alone
        {std::nullopt, 7.0},
        {"击杀:某人", 8.0},
    };
    const auto before = items;
    const auto counts = anchor_zone_events(items, scenes, 0.5);
    EXPECT_EQ(counts.moved, 1u);
    EXPECT_EQ(counts.noted, 2u);
    EXPECT_DOUBLE_EQ(items[0].t, 104.8);
    EXPECT_NE(items[0].desc->find("Stormwind City"), std::string::npos);
    EXPECT_DOUBLE_EQ(items[1].t, 100.0);
    EXPECT_DOUBLE_EQ(items[2].t, 10.0);
    EXPECT_NE(*items[0].desc, *items[1].desc);
    EXPECT_NE(items[1].desc->substr(items[1].desc->find("Elwynn Forest") + 13),
              items[2].desc->substr(items[2].desc->find("Press the button") + 16));
    for (std::size_t i = 3; i < items.size(); ++i) {
        EXPECT_EQ(items[i].desc, before[i].desc) << i;
        EXPECT_EQ(items[i].t, before[i].t) << i;
    }
}

TEST(QuestLines, LabelledLinesThinnedByTheGap) {
    const std::string turn_in = "Quest Complete!   Reward: 10 gold";
    const std::string state = "Decline quest";
    std::vector<std::pair<std::optional<std::string>, double>> texts = {
        {state, 15}, {turn_in, 10}, {state, 19}, {state, 30}, {"Wolf Pelts 3/8", 40}, {std::nullopt, 50}, {"", 60}};
    auto lines = quest_state_lines(texts, 8.0);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].t, 10);
    EXPECT_EQ(lines[1].t, 30);
    EXPECT_TRUE(lines[0].desc.ends_with(":Quest Complete! Reward: 10 gold")) << lines[0].desc;
    EXPECT_TRUE(lines[1].desc.ends_with(":Decline quest"));
    // The two labels differ: the turn-in banner is told apart from another quest state.
    EXPECT_NE(lines[0].desc.substr(0, lines[0].desc.find(':')), lines[1].desc.substr(0, lines[1].desc.find(':')));
    EXPECT_TRUE(is_turn_in_text("任务完成 获得奖励"));
    EXPECT_FALSE(is_turn_in_text("quest complete reward decline"));
    EXPECT_TRUE(is_quest_state_text("decline"));
}

TEST(QuestLines, VariantPhraseLine) {
    std::string long_text;
    for (int i = 0; i < 111; ++i) long_text += "字";
    auto a = format_with_variant_phrase(3.5, true, " \tTurn\nin  now ");
    auto b = format_with_variant_phrase(3.5, false, long_text);
    auto c = format_with_variant_phrase(1, false, "   ");
    EXPECT_TRUE(a.desc.ends_with(":Turn in now"));
    EXPECT_EQ(char_count(b.desc.substr(b.desc.find(':') + 1)), 110u);
    EXPECT_TRUE(c.desc.ends_with(":"));
    EXPECT_NE(a.desc.substr(0, a.desc.find(':')), c.desc.substr(0, c.desc.find(':')));
    EXPECT_EQ(write_quest_dialog_line({"x", std::nan("")}).dump(), R"({"t":null,"desc":"x"})");
    EXPECT_EQ(write_quest_dialog_line({"x", 2.5}).dump(), R"({"t":2.5,"desc":"x"})");
}

}  // namespace
}  // namespace velkaro::director
