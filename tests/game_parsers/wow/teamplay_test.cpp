#include "game_parsers/wow/teamplay.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "game_parsers/log_commands/wow_log_fixture.h"
#include "game_parsers/wow/line_reader.h"
#include "game_parsers/wow_combat_log.h"

namespace velkaro::game_parsers::wow {
namespace {

constexpr const char* kA = "Player-1-0000000A";  // friendly, mine
constexpr const char* kB = "Player-1-0000000B";  // friendly
constexpr const char* kX = "Player-2-0000000C";  // hostile
constexpr std::uint32_t kFriend = 0x511 & ~0x1u, kMineFlags = 0x511, kFoeFlags = 0x548;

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

std::string flagged_aura(const char* event, const char* src, std::uint32_t sf, const char* dst, std::uint32_t df, int id,
                 const char* name, const char* type) {
    return fmt::format("{},{},\"S-R\",0x{:x},0x0,{},\"D-R\",0x{:x},0x0,{},\"{}\",0x1,{}", event, src, sf, dst, df, id, name,
                       type);
}

TEST(TeamplayTracker, HardControlOpensAndClosesNewestFirst) {
    TeamplayTracker t;
    feed(t, 100, flagged_aura("SPELL_AURA_APPLIED", kX, kFoeFlags, kA, kMineFlags, 408, "Kidney Shot", "DEBUFF"));
    feed(t, 200, flagged_aura("SPELL_AURA_APPLIED", kX, kFoeFlags, kA, kMineFlags, 408, "Kidney Shot", "DEBUFF"));
    feed(t, 300, flagged_aura("SPELL_AURA_REMOVED", kX, kFoeFlags, kA, kMineFlags, 408, "Kidney Shot", "DEBUFF"));
    ASSERT_EQ(t.cc.size(), 2u);
    EXPECT_FALSE(t.cc[0].end_ms);
    EXPECT_EQ(t.cc[1].end_ms, 300u);
    feed(t, 400, flagged_aura("SPELL_AURA_BROKEN", kB, kFriend, kA, kMineFlags, 408, "Kidney Shot", "DEBUFF"));
    EXPECT_EQ(t.cc[0].end_ms, 400u);
    feed(t, 500, flagged_aura("SPELL_AURA_REMOVED", kX, kFoeFlags, kA, kMineFlags, 408, "Kidney Shot", "DEBUFF"));  // nothing open
    // Root only, no row, or a buff: nothing.
    feed(t, 600, flagged_aura("SPELL_AURA_APPLIED", kX, kFoeFlags, kA, kMineFlags, 122, "Frost Nova", "DEBUFF"));
    feed(t, 600, flagged_aura("SPELL_AURA_APPLIED", kX, kFoeFlags, kA, kMineFlags, 999999, "Something", "DEBUFF"));
    // Same side: nothing.
    feed(t, 600, flagged_aura("SPELL_AURA_APPLIED", kB, kFriend, kA, kMineFlags, 408, "Kidney Shot", "DEBUFF"));
    EXPECT_EQ(t.cc.size(), 2u);
    EXPECT_EQ(t.my_guid, kA);
}

TEST(TeamplayTracker, HitsBuffsDeathsRosterAndOwners) {
    TeamplayTracker t;
    const auto dmg = [](const char* ev, const char* s, std::uint32_t sf, const char* d, std::uint32_t df) {
        return fmt::format("{},{},\"S\",0x{:x},0x0,{},\"D\",0x{:x},0x0,1,\"x\",0x1", ev, s, sf, d, df);
    };
    feed(t, 1, dmg("SPELL_DAMAGE", kA, kMineFlags, kX, kFoeFlags));
    feed(t, 2, dmg("SWING_MISSED", kX, kFoeFlags, kB, kFriend));
    feed(t, 3, dmg("SPELL_DAMAGE", kA, kMineFlags, kB, kFriend));          // same side
    feed(t, 4, dmg("SPELL_DAMAGE", kX, kFoeFlags, "Creature-0-1", 0xa48));      // not a player
    feed(t, 5, dmg("SPELL_DAMAGE", kX, kFoeFlags, kX, kFoeFlags));                   // itself
    ASSERT_EQ(t.hits.size(), 2u);
    EXPECT_EQ(t.hits[1].attacker_guid, kX);
    feed(t, 6, flagged_aura("SPELL_AURA_APPLIED", kB, kFriend, kA, kMineFlags, 1022, "Blessing of Protection", "BUFF"));
    feed(t, 7, flagged_aura("SPELL_AURA_APPLIED", kA, kMineFlags, kA, kMineFlags, 33206, "Pain Suppression", "BUFF"));
    feed(t, 8, flagged_aura("SPELL_AURA_APPLIED", kB, kFriend, kX, kFoeFlags, 1022, "Blessing of Protection", "BUFF"));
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
    // The short name decides: "nil" or empty before the realm stays out, a longer name does not.
    const struct {
        const char* guid;
        const char* name;
        bool kept;
    } names[] = {{"Player-3-2", "nil-R", false}, {"Player-3-3", "-R", false}, {"Player-3-4", "Nilsson-R", true},
                 {"Player-3-5", "nilx", true}};
    for (const auto& n : names) {
        feed(t, 11, fmt::format("SPELL_CAST_SUCCESS,{},\"{}\",0x548,0x0,0000000000000000,\"Zero\",0x548,0x0", n.guid, n.name));
        EXPECT_EQ(t.units.contains(n.guid), n.kept) << n.name;
    }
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


// A tracker with the player A and team-mate B on one side and X, Y on the other.
TeamplayTracker arena_roster() {
    TeamplayTracker t;
    t.my_guid = kA;
    t.units[kA] = {"Me", "Me-R", false, true};
    t.units[kB] = {"Ann", "Ann-R", false, true};
    t.units[kX] = {"Xi", "Xi-R", true, true};
    t.units["Player-2-0000000D"] = {"Yu", "Yu-R", true, true};
    t.units["Pet-0-1"] = {"Dog", "Dog", true, false};
    t.owners["Pet-0-1"] = kX;
    return t;
}
constexpr const char* kY = "Player-2-0000000D";

TEST(TeamplayLabels, LabelsListsAndTidying) {
    auto t = arena_roster();
    EXPECT_EQ(unit_label(t, kA), "你");
    EXPECT_EQ(target_label(t, kA), "你");
    EXPECT_EQ(unit_label(t, kB), "队友 [Ann]");
    EXPECT_EQ(target_label(t, kB), "你的队友 [Ann]");
    EXPECT_EQ(unit_label(t, kX), "对手 [Xi]");
    EXPECT_EQ(target_label(t, "Player-9-0"), "对手 []");
    EXPECT_EQ(acting_player_guid(t, "Pet-0-1"), kX);
    EXPECT_EQ(acting_player_guid(t, "Pet-0-2"), std::nullopt);

    t.hits = {{kX, 1000, kA}, {"Pet-0-1", 1500, kA}, {kY, 2000, kA}, {"Pet-0-9", 2000, kA}, {kB, 2000, kX}};
    const auto list = describe_attackers(t, kA, true, 1000, 2000);
    EXPECT_EQ(list.text, "对手 [Xi](带宠物)和对手 [Yu]");
    EXPECT_EQ(list.players, (std::vector<std::string>{kX, kY}));
    t.hits = {{"Pet-0-1", 1500, kA}, {kY, 1600, kA}};
    EXPECT_EQ(describe_attackers(t, kA, true, 0, 5000).text, "对手 [Xi]的宠物和对手 [Yu]");
    EXPECT_EQ(describe_attackers(t, kA, true, 1501, 1599).text, "");

    const std::pair<const char*, const char*> tidy[] = {
        {"你 变形术了", "你变形术了"},          {"你 6 秒", "你 6 秒"},
        {"对手 [甲]和队友 [乙](带宠物)", "对手 [甲] 和队友 [乙](带宠物)"},
        {"[甲]", "[甲]"},                       {"[甲] x", "[甲] x"},
        {"[甲],x", "[甲],x"},                   {"[甲]——", "[甲]——"},
        {"[甲]a", "[甲] a"},                    {" 你", " 你"},
        {"你  变", "你  变"},
    };
    for (const auto& [in, out] : tidy) EXPECT_EQ(tidy_teamplay_text(in), out) << in;
}

TEST(TeamplayLabels, Orders) {
    auto t = arena_roster();
    std::vector<std::string> owners = {kY, kX, "Player-7-none", kA};
    std::stable_sort(owners.begin(), owners.end(), [&](const auto& a, const auto& b) { return attacker_less(t, a, b); });
    EXPECT_EQ(owners, (std::vector<std::string>{kA, "Player-7-none", kX, kY}));
    EXPECT_TRUE(text_byte_less("Player-1-0002", "Player-1-00021"));
    EXPECT_TRUE(text_byte_less("Zed", "abe"));
    EXPECT_TRUE(text_byte_less("abe", "甲"));
    std::vector<ClassVote> votes = {{"萨满", 2}, {"牧师", 3}, {"德鲁伊", 3}};
    std::stable_sort(votes.begin(), votes.end(), class_vote_less);
    EXPECT_EQ(votes[0].class_name, "牧师");
    EXPECT_EQ(votes[1].class_name, "德鲁伊");
}

TEST(TeamplayAnalysis, FocusFireWindows) {
    const struct {
        std::vector<CrossHit> hits;
        std::vector<TrackedDeath> deaths;
        std::vector<std::string> lines;
    } cases[] = {
        // Two attackers, twice each, over 2.5 s.
        {{{kX, 1000, kA}, {kY, 1500, kA}, {kX, 3000, kA}, {kY, 3500, kA}},
         {},
         {"对手配合:集火你 3 秒 —— 对手 [Xi] 和对手 [Yu] 一起打你;你没被打死"}},
        // 2.499 s: nothing.
        {{{kX, 1000, kA}, {kY, 1500, kA}, {kX, 3000, kA}, {kY, 3499, kA}}, {}, {}},
        // One of them hits once: nothing, unless the target dies within 3 s after.
        {{{kX, 1000, kA}, {kY, 1500, kA}, {kX, 3500, kA}}, {}, {}},
        {{{kX, 1000, kA}, {kY, 1500, kA}, {kX, 3500, kA}},
         {{6500, kA}},
         {"对手配合:集火你 3 秒 —— 对手 [Xi] 和对手 [Yu] 一起打你;之后你阵亡"}},
        {{{kX, 1000, kA}, {kY, 1500, kA}, {kX, 3500, kA}}, {{6501, kA}}, {}},
        // One attacker alone never focuses.
        {{{kX, 1000, kA}, {kX, 2000, kA}, {kX, 3000, kA}, {kX, 9000, kA}}, {}, {}},
        // On a team-mate, and on an enemy with a death.
        {{{kX, 1000, kB}, {kY, 1500, kB}, {kX, 3000, kB}, {kY, 3500, kB}},
         {{4000, kB}},
         {"对手配合:集火你的队友 [Ann] 3 秒 —— 对手 [Xi] 和对手 [Yu] 一起打他;之后队友阵亡"}},
        {{{kA, 1000, kX}, {kB, 1200, kX}}, {{2000, kX}}, {"配合:你和队友 [Ann] 一起集火对手 [Xi] 1 秒;之后对手 [Xi] 阵亡"}},
    };
    for (const auto& c : cases) {
        auto t = arena_roster();
        t.hits = c.hits;
        t.deaths = c.deaths;
        std::vector<std::string> lines;
        for (const auto& e : build_teamplay_events(t)) {
            lines.push_back(e.description);
            EXPECT_EQ(e.score, 70u);
            EXPECT_EQ(e.event_type, "situation");
        }
        EXPECT_EQ(lines, c.lines);
    }
    // Two moments whose gap is exactly 3000 ms merge into one window long enough for a
    // sentence; at 3001 ms both windows stay too short.
    for (const std::uint64_t gap : {3000u, 3001u}) {
        auto t = arena_roster();
        t.hits = {{kY, 0, kA}, {kX, 2000, kA}, {kX, 2000 + gap, kA}, {kY, 6500, kA}};
        EXPECT_EQ(build_teamplay_events(t).size(), gap == 3000 ? 1u : 0u) << gap;
    }
}

TEST(TeamplayAnalysis, ControlOneHitAnotherChainsAndProtection) {
    auto t = arena_roster();
    // A controls X for 2.5 s while Ann hits Y three times: control one, hit another.
    t.cc = {{std::uint64_t{3500}, kA, kX, "Polymorph", 1000}};
    t.hits = {{kB, 1500, kY}, {kB, 2000, kY}, {kB, 3000, kY}};
    EXPECT_EQ(build_teamplay_events(t)[0].description,
              "配合:你 Polymorph了对手 [Xi](控了 2.5 秒),这时队友 [Ann] 在打对手 [Yu] —— 控一个打一个");
    t.cc[0].end_ms = 3499;
    EXPECT_TRUE(build_teamplay_events(t).empty());
    // The controller turning on another target himself.
    t.cc = {{std::nullopt, kA, kX, "Polymorph", 1000}};
    t.hits = {{kA, 1500, kY}, {kA, 2000, kY}, {kA, 9000, kY}};
    EXPECT_EQ(build_teamplay_events(t)[0].description,
              "配合:你 Polymorph了对手 [Xi](录像结束时还控着),自己转去打对手 [Yu] —— 控一个打一个");

    // Chains: X's stun ends, Y's pet fears the same target at once.
    const struct {
        std::uint64_t second_start;
        const char* second_source;
        bool chain;
    } chains[] = {{2500, "Pet-0-1", false}, {2500, kY, true}, {2499, kY, false}, {4500, kY, true}, {4501, kY, false},
                  {3000, kX, false}};
    for (const auto& c : chains) {
        CcAura first{std::uint64_t{3000}, kX, kA, "Kidney Shot", 0};
        CcAura second{std::uint64_t{c.second_start + 3000}, c.second_source, kA, "Fear", c.second_start};
        EXPECT_EQ(is_cc_chain(t, first, second), c.chain) << c.second_start << c.second_source;
    }
    t.hits = {{kX, 100, kB}};
    t.cc = {{std::uint64_t{3000}, kX, kA, "Kidney Shot", 0}, {std::uint64_t{6000}, kY, kA, "Fear", 3200}};
    std::vector<std::string> lines;
    for (const auto& e : build_teamplay_events(t)) lines.push_back(e.description);
    EXPECT_EQ(lines, (std::vector<std::string>{"对手配合:对手 [Xi] 的Kidney Shot刚断,对手 [Yu] 马上接上Fear(你又被控 2.8 秒)"}));

    // Protection under focus: Ann shields the player while two enemies hit him; a pet's
    // buff on its own owner gives nothing.
    t.cc.clear();
    t.hits = {{kX, 1000, kA}, {kY, 2000, kA}};
    t.external_buffs = {{kB, kA, 5000, "Pain Suppression"}, {"Pet-0-1", kX, 5000, "Roar of Sacrifice"}};
    lines.clear();
    for (const auto& e : build_teamplay_events(t)) lines.push_back(e.description);
    EXPECT_EQ(lines, (std::vector<std::string>{"配合:对手集火你时,队友 [Ann] 给你上了Pain Suppression"}));
    t.external_buffs[0].t_ms = 6001;  // the first hit is then 5001 ms old
    t.hits.clear();
    t.cc.clear();
    EXPECT_TRUE(build_teamplay_events(t).empty());  // no hits and no control: nothing at all
}

}  // namespace
}  // namespace velkaro::game_parsers::wow
