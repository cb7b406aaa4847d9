#include "game_parsers/wow_spell_table.h"

#include <thread>

#include <gtest/gtest.h>

namespace velkaro::game_parsers {
namespace {

constexpr std::string_view kHeader =
    "spell_id\tzh_name\ten_name\tcd_base_s\tcd_min_s\tdr\tresets\tshared\tnote\tcd_mods\tbreaks\tplayer\n";

TEST(SpellCooldownTable, RowsAreReadAsTheColumnsSay) {
    const std::string text = std::string(kHeader) +
                             "1\t甲\tA\tabc\t13.9\tstun||root\t1, x,2\t\t note \t mods \t 1 \t11\n"
                             "2\t乙\tB\t5\t0\t\t\t\n"                // eight fields: optional ones empty
                             "3\t丙\tC\t5\t0\t\t\n"                  // seven fields: dropped
                             "-4\t丁\tD\t5\t0\t\t\t\n"               // negative id: dropped
                             "4294967296\t戊\tE\t5\t0\t\t\t\n"       // beyond 32 bits: dropped
                             "+5\t己\tF\t5\t0\t\t\t\tn\r\n"
                             "2\t乙2\tB2\t7\t0\t\t\t\n";             // a later row wins
    const auto t = parse_spell_cooldown_table(text);
    ASSERT_EQ(t.size(), 3u);
    const auto& a = t.at(1);
    EXPECT_EQ(a.cd_base_s, 0.0f);
    EXPECT_FLOAT_EQ(a.cd_min_s, 13.9f);
    EXPECT_EQ(a.dr, (std::vector<std::string>{"stun", "root"}));
    EXPECT_EQ(a.resets, (std::vector<std::uint32_t>{1, 2}));
    EXPECT_EQ(a.note, "note");
    EXPECT_EQ(a.cd_mods, "mods");
    EXPECT_TRUE(a.breaks);
    EXPECT_FALSE(a.player);  // "11" is not "1"
    EXPECT_EQ(t.at(2).zh_name, "乙2");
    EXPECT_EQ(t.at(2).cd_base_s, 7.0f);
    EXPECT_TRUE(t.at(2).note.empty());
    EXPECT_EQ(t.at(5).note, "n");
}

TEST(SpellCooldownTable, BuiltInRowsAndCategories) {
    const auto* trinket = find_spell_cooldown(42292);
    ASSERT_NE(trinket, nullptr);
    EXPECT_EQ(trinket->zh_name, "PvP饰品");
    EXPECT_EQ(trinket->cd_base_s, 120.0f);
    EXPECT_TRUE(trinket->breaks);
    const auto* snap = find_spell_cooldown(11958);
    ASSERT_NE(snap, nullptr);
    EXPECT_EQ(snap->resets, (std::vector<std::uint32_t>{12472, 45438, 42917, 31687, 44572}));
    EXPECT_EQ(find_spell_cooldown(122)->dr, std::vector<std::string>{"root"});
    EXPECT_FLOAT_EQ(find_spell_cooldown(100)->cd_min_s, 13.9f);
    // Categories: one row per listed id of each category.
    const std::pair<std::uint32_t, const char*> cats[] = {
        {408, "stun"},         {1833, "opener_stun"},  {56, "random_stun"}, {7922, "charge"},   {2094, "fear"},
        {64044, "horror"},     {118, "incapacitate"},  {19503, "scatter"},  {33786, "cyclone"}, {605, "mind_control"},
        {339, "root"},         {12494, "random_root"}, {47476, "silence"},  {676, "disarm"},    {19306, "counterattack"},
        {51399, "taunt"}};
    for (const auto& [id, cat] : cats) {
        const auto* row = find_spell_cooldown(id);
        ASSERT_NE(row, nullptr) << id;
        EXPECT_EQ(row->dr, std::vector<std::string>{cat}) << id;
    }
    EXPECT_TRUE(spell_has_control_category(408));
    EXPECT_FALSE(spell_has_control_category(51399));  // a taunt
    EXPECT_FALSE(spell_has_control_category(17));     // no category
    EXPECT_FALSE(spell_has_control_category(999999999));
    std::size_t counted = 0;
    for (const auto& [id, row] : spell_cooldown_table()) counted += !row.dr.empty();
    EXPECT_EQ(counted, 53u + 49 + 35 + 17 + 16 + 11 + 10 + 7 + 7 + 7 + 6 + 6 + 6 + 3 + 1 + 1);
}

TEST(SpellCooldownTable, FirstUseFromManyThreadsBuildsOneTable) {
    std::vector<const SpellCooldownTable*> seen(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = &spell_cooldown_table(); });
    for (auto& t : threads) t.join();
    for (const auto* p : seen) EXPECT_EQ(p, seen[0]);
}

}  // namespace
}  // namespace velkaro::game_parsers
