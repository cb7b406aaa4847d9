#include "game_parsers/wow/teamplay.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "analysis/mouse_analysis/wow_log_fixture.h"
#include "game_parsers/wow/line_reader.h"
#include "game_parsers/wow_combat_log.h"

namespace velkaro::game_parsers::wow {
namespace {

constexpr const char* kA = "Player-1-0000000A";  // friendly, mine
constexpr const char* kB = "Player-1-0000000B";  // friendly
constexpr const char* kX = "Player-2-0000000C";  // hostile
constexpr std::uint32_t kFriend = 0x511 & ~0x1u, kMineFlags = 0x511, kFoe = 0x548;

// Feeds one line given as its text after the time stamp.
void feed(TeamplayTracker& t, std::uint64_t at, const std::string& rest) {
    std::vector<std::string_view> f;
    split_fields(rest, f);
    const auto flags = [&](std::size_t i) {
        return i < f.size() ? static_cast<std::uint32_t>(std::stoul(std::string(f[i]), nullptr, 16)) : 0u;
    };
    track_arena_event(t, at, f[0], f, f.size() > 1 ? f[1] : "", f.size() > 2 ? f[2] : "", flags(3),
                      f.size() > 5 ? f[5] : "", f.size() > 6 ? f[6] : "", flags(7));
}

std::string aura(const char* event, const char* src, std::uint32_t sf, const char* dst, std::uint32_t df, int id,
                 const char* name, const char* type) {
    return fmt::format("{},{},\"S-R\",0x{:x},0x0,{},\"D-R\",0x{:x},0x0,{},\"{}\",0x1,{}", event, src, sf, dst, df, id, name,
                       type);
}

TEST(TeamplayTracker, HardControlOpensAndClosesNewestFirst) {
    TeamplayTracker t;
    feed(t, 100, aura("SPELL_AURA_APPLIED", kX, kFoe, kA, kMineFlags, 408, "Kidney Shot", "DEBUFF"));
    feed(t, 200, aura("SPELL_AURA_APPLIED", kX, kFoe, kA, kMineFlags, 408, "Kidney Shot", "DEBUFF"));
    feed(t, 300, aura("SPELL_AURA_REMOVED", kX, kFoe, kA, kMineFlags, 408, "Kidney Shot", "DEBUFF"));
    ASSERT_EQ(t.cc.size(), 2u);
    EXPECT_FALSE(t.cc[0].end_ms);
    EXPECT_EQ(t.cc[1].end_ms, 300u);
    feed(t, 400, aura("SPELL_AURA_BROKEN", kB, kFriend, kA, kMineFlags, 408, "Kidney Shot", "DEBUFF"));
    EXPECT_EQ(t.cc[0].end_ms, 400u);
    feed(t, 500, aura("SPELL_AURA_REMOVED", kX, kFoe, kA, kMineFlags, 408, "Kidney Shot", "DEBUFF"));  // nothing open
    // Root only, no row, or a buff: nothing.
    feed(t, 600, aura("SPELL_AURA_APPLIED", kX, kFoe, kA, kMineFlags, 122, "Frost Nova", "DEBUFF"));
    feed(t, 600, aura("SPELL_AURA_APPLIED", kX, kFoe, kA, kMineFlags, 999999, "Something", "DEBUFF"));
    // Same side: nothing.
    feed(t, 600, aura("SPELL_AURA_APPLIED", kB, kFriend, kA, kMineFlags, 408, "Kidney Shot", "DEBUFF"));
    EXPECT_EQ(t.cc.size(), 2u);
    EXPECT_EQ(t.my_guid, kA);
}

TEST(TeamplayTracker, HitsBuffsDeathsRosterAndOwners) {
    TeamplayTracker t;
    const auto dmg = [](const char* ev, const char* s, std::uint32_t sf, const char* d, std::uint32_t df) {
        return fmt::format("{},{},\"S\",0x{:x},0x0,{},\"D\",0x{:x},0x0,1,\"x\",0x1", ev, s, sf, d, df);
    };
    feed(t, 1, dmg("SPELL_DAMAGE", kA, kMineFlags, kX, kFoe));
    feed(t, 2, dmg("SWING_MISSED", kX, kFoe, kB, kFriend));
    feed(t, 3, dmg("SPELL_DAMAGE", kA, kMineFlags, kB, kFriend));          // same side
    feed(t, 4, dmg("SPELL_DAMAGE", kX, kFoe, "Creature-0-1", 0xa48));      // not a player
    feed(t, 5, dmg("SPELL_DAMAGE", kX, kFoe, kX, kFoe));                   // itself
    ASSERT_EQ(t.hits.size(), 2u);
    EXPECT_EQ(t.hits[1].attacker_guid, kX);
    feed(t, 6, aura("SPELL_AURA_APPLIED", kB, kFriend, kA, kMineFlags, 1022, "Blessing of Protection", "BUFF"));
    feed(t, 7, aura("SPELL_AURA_APPLIED", kA, kMineFlags, kA, kMineFlags, 33206, "Pain Suppression", "BUFF"));
    feed(t, 8, aura("SPELL_AURA_APPLIED", kB, kFriend, kX, kFoe, 1022, "Blessing of Protection", "BUFF"));
    ASSERT_EQ(t.external_buffs.size(), 1u);
    EXPECT_EQ(t.external_buffs[0].spell_name, "Blessing of Protection");
    feed(t, 9, "UNIT_DIED,0000000000000000,nil,0x80000000,0x80000000,Pet-0-1,\"Wolf\",0x1111,0x0");
    feed(t, 10, fmt::format("UNIT_DIED,0000000000000000,nil,0x80000000,0x80000000,{},\"D\",0x0,0x0", kX));
    ASSERT_EQ(t.deaths.size(), 1u);
    EXPECT_EQ(t.deaths[0].guid, kX);
    // Roster: "nil" names and all-zero GUIDs stay out; realms split off.
    feed(t, 11, fmt::format("SPELL_CAST_SUCCESS,{},\"nil\",0x548,0x0,0000000000000000,\"Zero\",0x548,0x0", "Player-3-1"));
    EXPECT_FALSE(t.units.contains("Player-3-1"));
    EXPECT_FALSE(t.units.contains("0000000000000000"));
    // A later sighting replaces the entry: the player was last seen as "D-R" (line 10's buff).
    EXPECT_EQ(t.units.at(kA).short_name, "D");
    EXPECT_EQ(t.units.at(kA).full_name, "D-R");
    // Owners from advanced logging and from a summon.
    feed(t, 12, fmt::format("SPELL_DAMAGE,Pet-0-9,\"Wolf\",0x1148,0x0,{},\"D-R\",0x511,0x0,1,\"Bite\",0x1,Pet-0-9,{},1,1",
                            kA, kX));
    feed(t, 13, fmt::format("SPELL_SUMMON,{},\"S-R\",0x511,0x0,Creature-0-7,\"Totem\",0x2111,0x0", kA));
    const auto wolf = owner_of_unit(t, "Pet-0-9");
    ASSERT_TRUE(wolf);
    EXPECT_TRUE(wolf->hostile);
    EXPECT_FALSE(wolf->is_me);
    const auto totem = owner_of_unit(t, "Creature-0-7");
    ASSERT_TRUE(totem);
    EXPECT_TRUE(totem->is_me);
    EXPECT_FALSE(owner_of_unit(t, "Pet-0-unknown"));
}

TEST(TeamplayTracker, PetCastsInArenasAreCreditedToOwners) {
    constexpr std::uint64_t t0 = 1745263925000;
    std::string text;
    const auto at = [&](std::uint64_t ms, const std::string& rest) { text += test::wow_line(t0 + ms, rest) + "\n"; };
    at(0, "ZONE_CHANGE,1552,\"Arena\",0");
    // The player's own hunter pet and an opponent's felhunter, owners seen with sides.
    at(100, fmt::format("SPELL_SUMMON,{},\"Me-R\",0x511,0x0,Pet-0-1,\"Cat\",0x1111,0x0", kA));
    at(100, fmt::format("SPELL_CAST_SUCCESS,{},\"Foe-R\",0x548,0x0,0000000000000000,nil,0x80000000,0x0,1,\"x\",0x1", kX));
    at(200, fmt::format("SPELL_DAMAGE,Pet-0-2,\"Dog\",0x1148,0x0,{},\"Me-R\",0x511,0x0,1,\"Bite\",0x1,Pet-0-2,{},1,1", kA, kX));
    at(1000, fmt::format("SPELL_CAST_SUCCESS,Pet-0-1,\"Cat\",0x1111,0x0,{},\"Ann-R\",0x512,0x0,53271,\"Master's Call\",0x1", kB));
    at(2000, fmt::format("SPELL_CAST_SUCCESS,Pet-0-2,\"Dog\",0x1148,0x0,{},\"Me-R\",0x511,0x0,19647,\"Spell Lock\",0x20", kA));
    at(3000, fmt::format("SPELL_CAST_SUCCESS,Pet-0-2,\"Dog\",0x1148,0x0,{},\"Me-R\",0x511,0x0,1,\"Bite\",0x1", kA));
    const auto events = parse_wow_combat_log(text, t0, 60000, "Me", 0);
    std::vector<std::string> pets;
    for (const auto& e : events) {
        if (e.description.find("宠物") != std::string::npos) pets.push_back(e.event_type + " " + e.description);
    }
    EXPECT_EQ(pets, (std::vector<std::string>{"ally_cast 你的宠物施放: Master's Call(对 [Ann])",
                                              "spell_cast 对手 [Foe-R] 的宠物对你施放: Spell Lock"}));
}

}  // namespace
}  // namespace velkaro::game_parsers::wow
