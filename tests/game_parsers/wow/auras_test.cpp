#include <deque>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "game_parsers/wow/context.h"
#include "game_parsers/wow/line_reader.h"
#include "game_parsers/wow/log_builder.h"
#include "game_parsers/wow_review.h"

namespace velkaro::game_parsers {
namespace {

using namespace wow;

const std::string kNpcUnit = unit("Creature-0-1-2-3-4-5", "Guard", "0xa48");

std::string aura_line(const char* event, const std::string& src, const std::string& dst, std::uint32_t id,
                 std::string_view name, std::string_view type = "DEBUFF") {
    return fmt::format("{},{},{},{},\"{}\",0x1,{}", event, src, dst, id, name, type);
}
std::string applied_line(const std::string& src, const std::string& dst, std::uint32_t id = 408) {
    return aura_line("SPELL_AURA_APPLIED", src, dst, id, "Kidney Shot");
}
std::string refreshed(const std::string& src, const std::string& dst, std::uint32_t id = 408) {
    return aura_line("SPELL_AURA_REFRESH", src, dst, id, "Kidney Shot");
}
std::string removed(const std::string& src, const std::string& dst, std::uint32_t id = 408) {
    return aura_line("SPELL_AURA_REMOVED", src, dst, id, "Kidney Shot");
}
std::string cast_by(const std::string& src, std::uint32_t id, std::string_view name = "x") {
    return fmt::format("SPELL_CAST_SUCCESS,{},0000000000000000,nil,0x80000000,0x80000000,{},\"{}\",0x1", src, id, name);
}

// ---- Diminishing-returns counter ---------------------------------------------------------

struct DrCase {
    const char* name;
    // (time, kind): 'a' application, 'r' refresh, 'x' removal; expected stage/uncertain of
    // the last application or refresh.
    std::vector<std::pair<std::uint64_t, char>> steps;
    std::uint32_t stage;
    bool uncertain;
};

class DrStageTest : public ::testing::TestWithParam<DrCase> {};

TEST_P(DrStageTest, StageOfTheLastApplication) {
    DrCounters counters;
    DrStep last;
    for (auto [t, kind] : GetParam().steps) {
        if (kind == 'x') dr_removed(counters, "target", "stun", t);
        else last = dr_stage(counters, "target", "stun", t, kind == 'a');
    }
    EXPECT_EQ(last.stage, GetParam().stage);
    EXPECT_EQ(last.uncertain, GetParam().uncertain);
}

INSTANTIATE_TEST_SUITE_P(
    Chains, DrStageTest,
    ::testing::Values(DrCase{"first", {{1000, 'a'}}, 1, false},
                      DrCase{"second_while_running", {{0, 'a'}, {5000, 'a'}}, 2, false},
                      DrCase{"after_removal_18s", {{0, 'a'}, {8000, 'x'}, {26000, 'a'}}, 2, true},
                      DrCase{"after_removal_20_5s", {{0, 'a'}, {8000, 'x'}, {28500, 'a'}}, 1, false},
                      DrCase{"after_removal_12s", {{0, 'a'}, {8000, 'x'}, {20000, 'a'}}, 2, false},
                      DrCase{"exactly_20000_continues", {{0, 'a'}, {1000, 'x'}, {21000, 'a'}}, 2, true},
                      DrCase{"20001_resets", {{0, 'a'}, {1000, 'x'}, {21001, 'a'}}, 1, false},
                      DrCase{"exactly_15000_certain", {{0, 'a'}, {1000, 'x'}, {16000, 'a'}}, 2, false},
                      DrCase{"15001_uncertain", {{0, 'a'}, {1000, 'x'}, {16001, 'a'}}, 2, true},
                      DrCase{"third_and_fourth", {{0, 'a'}, {1000, 'x'}, {2000, 'a'}, {3000, 'x'}, {4000, 'a'}, {5000, 'x'},
                                                  {6000, 'a'}},
                             4, false},
                      // Running aura: reference is the last application + 10 s.
                      DrCase{"running_reference", {{0, 'a'}, {31000, 'a'}}, 1, false},
                      DrCase{"running_reference_edge", {{0, 'a'}, {30000, 'a'}}, 2, true},
                      // A refresh that restarts a chain clears the active count, so the
                      // next application looks at the removal time, not the refresh.
                      DrCase{"refresh_reset_then_removal_reference",
                             {{0, 'a'}, {1000, 'x'}, {40000, 'r'}, {45000, 'a'}},
                             1, false},
                      DrCase{"removal_without_counter", {{0, 'x'}, {5000, 'a'}}, 1, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DrStage, CategoriesAndTargetsKeepTheirOwnCounters) {
    DrCounters counters;
    dr_stage(counters, "a", "stun", 0, true);
    EXPECT_EQ(dr_stage(counters, "a", "fear", 1000, true).stage, 1u);
    EXPECT_EQ(dr_stage(counters, "b", "stun", 1000, true).stage, 1u);
    EXPECT_EQ(dr_stage(counters, "a", "stun", 1000, true).stage, 2u);
    dr_removed(counters, "c", "stun", 0);
    EXPECT_FALSE(counters.contains({"c", "stun"}));
}

// ---- "cc_dr" facts ------------------------------------------------------------------------

struct CcCase {
    const char* name;
    std::vector<std::pair<std::uint64_t, std::string>> lines;
    std::vector<std::string> facts;  // "cc_dr" descriptions in list order
};

class CcDrFacts : public ::testing::TestWithParam<CcCase> {};

TEST_P(CcDrFacts, Descriptions) {
    Log log;
    for (const auto& [t, line] : GetParam().lines) log.at(t, line);
    const auto facts = of_type(log.parse(), "cc_dr");
    EXPECT_EQ(descriptions(facts), GetParam().facts);
    for (const auto& e : facts) EXPECT_EQ(e.score, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Auras, CcDrFacts,
    ::testing::Values(
        CcCase{"own_stun_on_foe", {{1000, applied_line(kMeUnit, kFoeUnit)}, {5500, removed(kMeUnit, kFoeUnit)}},
               {"stun|1|foe|0|4500"}},
        CcCase{"foe_stuns_me", {{1000, applied_line(kFoeUnit, kMeUnit, 853)}, {3000, removed(kFoeUnit, kMeUnit, 853)}},
               {"stun|1|me|0|2000"}},
        CcCase{"refresh_gets_its_own_duration",
               {{0, applied_line(kMeUnit, kFoeUnit)}, {2000, refreshed(kMeUnit, kFoeUnit)}, {5000, removed(kMeUnit, kFoeUnit)}},
               {"stun|1|foe|0|5000", "stun|2|foe|0|3000"}},
        CcCase{"new_application_leaves_earlier_open",
               {{0, applied_line(kMeUnit, kFoeUnit)}, {3000, applied_line(kMeUnit, kFoeUnit)}, {6000, removed(kMeUnit, kFoeUnit)}},
               {"stun|1|foe|0", "stun|2|foe|0|3000"}},
        CcCase{"mate_stun_counts_for_the_chain",
               {{0, applied_line(kMateUnit, kFoeUnit, 853)}, {2000, removed(kMateUnit, kFoeUnit, 853)},
                {8000, applied_line(kMeUnit, kFoeUnit)}},
               {"stun|2|foe|0"}},
        CcCase{"taunt_category_counts", {{0, aura_line("SPELL_AURA_APPLIED", kMeUnit, kFoeUnit, 355, "Taunt")}},
               {"taunt|1|foe|0"}},
        CcCase{"removal_without_counter", {{0, removed(kMeUnit, kFoeUnit)}}, {}},
        CcCase{"between_others", {{0, applied_line(kMateUnit, kFoeUnit)}}, {}},
        CcCase{"on_myself", {{0, applied_line(kMeUnit, kMeUnit)}}, {}},
        CcCase{"creature_target", {{0, applied_line(kMeUnit, kNpcUnit)}}, {}},
        CcCase{"spell_without_category", {{0, applied_line(kMeUnit, kFoeUnit, 642)}}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CcDrFacts, LedgerStepRemovesThemFromTheReply) {
    Log log;
    log.at(0, applied_line(kMeUnit, kFoeUnit));
    log.at(2000, removed(kMeUnit, kFoeUnit));
    auto events = log.parse();
    ASSERT_EQ(of_type(events, "cc_dr").size(), 1u);
    EXPECT_EQ(of_type(events, "cc_dr")[0].spell_id, 408u);
    build_cc_ledger_facts(events, std::nullopt);
    EXPECT_TRUE(of_type(events, "cc_dr").empty());
}

// ---- Records of the pass: debuffs, breaker buffs, actions ---------------------------------

// Feeds lines to the aura and cast steps the way the line loop does.
struct Pass {
    WowParseContext ctx;
    std::deque<std::string> texts;
    std::deque<std::vector<std::string_view>> fields;
    Pass() {
        ctx.player_short_name = "me";
        ctx.player_name = "Me-RealmA";
    }
    void at(std::uint64_t t, const std::string& text) {
        texts.push_back(text);
        fields.emplace_back();
        split_fields(texts.back(), fields.back());
        LineView line;
        line.rel_ms = t;
        line.abs_ms = kT0 + t;
        line.event = fields.back()[0];
        line.fields = &fields.back();
        read_line_units(ctx, line);
        learn_units(ctx, line);
        line.src_is_player = ctx.is_protagonist(line.src_guid, line.src_key);
        line.dst_is_player = ctx.is_protagonist(line.dst_guid, line.dst_key);
        if (line.event == "SPELL_AURA_APPLIED") track_auras(ctx, line, AuraEvent::Applied);
        if (line.event == "SPELL_AURA_REFRESH") track_auras(ctx, line, AuraEvent::Refresh);
        if (line.event == "SPELL_AURA_REMOVED") track_auras(ctx, line, AuraEvent::Removed);
        track_table_casts(ctx, line);
        track_player_actions(ctx, line);
        track_hits_and_actions(ctx, line);
    }
};

TEST(AuraRecords, DebuffRemovalsOnPlayers) {
    Pass p;
    p.at(0, aura_line("SPELL_AURA_APPLIED", kMeUnit, kFoeUnit, 118, "Polymorph"));
    p.at(1000, aura_line("SPELL_AURA_REFRESH", kMeUnit, kFoeUnit, 118, "Polymorph"));
    p.at(4000, aura_line("SPELL_AURA_REMOVED", kMeUnit, kFoeUnit, 118, "Polymorph"));
    p.at(5000, aura_line("SPELL_AURA_REMOVED", kFoeUnit, kMateUnit, 589, "Shadow Word: Pain"));
    p.at(6000, aura_line("SPELL_AURA_REMOVED", kFoeUnit, kMateUnit, 17, "Power Word: Shield", "BUFF"));
    p.at(7000, aura_line("SPELL_AURA_REMOVED", kMeUnit, kNpcUnit, 118, "Polymorph"));
    ASSERT_EQ(p.ctx.debuff_removals.size(), 2u);
    const auto& poly = p.ctx.debuff_removals[0];
    EXPECT_EQ(poly.duration, std::optional<std::uint64_t>(4000));  // the refresh keeps the first start
    EXPECT_EQ(poly.spell, "Polymorph");
    EXPECT_EQ(poly.target_guid, kFoe);
    EXPECT_TRUE(poly.by_player);
    EXPECT_TRUE(poly.is_cc);
    const auto& pain = p.ctx.debuff_removals[1];
    EXPECT_FALSE(pain.duration.has_value());
    EXPECT_FALSE(pain.by_player);
    EXPECT_FALSE(pain.is_cc);
}

TEST(AuraRecords, SelfCastBreakerBuffSpans) {
    Pass p;
    const auto shield = [&](const char* event, const std::string& src) {
        return aura_line(event, src, kMeUnit, 642, "Divine Shield", "BUFF");
    };
    p.at(1000, shield("SPELL_AURA_APPLIED", kMeUnit));
    p.at(3000, shield("SPELL_AURA_REFRESH", kMeUnit));
    p.at(9000, shield("SPELL_AURA_REMOVED", kMeUnit));
    p.at(10000, shield("SPELL_AURA_REMOVED", kMeUnit));      // no start: nothing
    p.at(11000, shield("SPELL_AURA_APPLIED", kMateUnit));    // not self-cast
    p.at(12000, shield("SPELL_AURA_REMOVED", kMateUnit));
    ASSERT_EQ(p.ctx.breaker_buff_spans.size(), 1u);
    EXPECT_EQ(p.ctx.breaker_buff_spans[0].start, 1000u);
    EXPECT_EQ(p.ctx.breaker_buff_spans[0].duration, 8000u);
    EXPECT_EQ(p.ctx.breaker_buff_spans[0].spell_id, 642u);
}

struct CheatDeathCase {
    const char* spell_name;
    const char* spell_id;
    bool fires;
    std::optional<std::uint32_t> id;
};

TEST(AuraRecords, CheatDeathLine) {
    const CheatDeathCase cases[] = {
        {"Cheat Death", "45182", true, 45182}, {"cHEAT dEATH", "45182", true, 45182},
        {"装死", "45182", true, 45182},        {"裝死", "abc", true, std::nullopt},
        {"Cheat Death ", "45182", false, {}},  {"Cheat Death(Rank 1)", "45182", false, {}},
    };
    for (const auto& c : cases) {
        Log log;
        log.at(1000, fmt::format("SPELL_AURA_APPLIED,{},{},{},\"{}\",0x1,BUFF", kMeUnit, kMeUnit, c.spell_id,
                                 c.spell_name));
        const auto lines = descriptions(log.parse(), "天赋触发: ");
        const auto casts = of_type(log.parse(), "spell_cast");
        if (!c.fires) {
            EXPECT_TRUE(lines.empty()) << c.spell_name;
            continue;
        }
        ASSERT_EQ(lines.size(), 1u) << c.spell_name;
        EXPECT_TRUE(lines[0].starts_with(std::string("天赋触发: ") + c.spell_name + "【保命")) << lines[0];
        for (const auto& e : casts) {
            if (!e.description.starts_with("天赋触发")) continue;
            EXPECT_EQ(e.score, 70u);
            EXPECT_EQ(e.spell_id, c.id);
            EXPECT_EQ(e.source_name, std::optional<std::string>("me"));
        }
    }
}

// ---- Cooldown uses and "cd_gap" -----------------------------------------------------------

TEST(CooldownGaps, GapsAndResetNotes) {
    const std::string mage = unit(kFoe, "Mage-RealmB", "0x548");
    struct Case {
        const char* name;
        std::vector<std::pair<std::int64_t, std::string>> lines;  // negative: before the recording
        std::vector<std::string> gaps;
    };
    const Case cases[] = {
        {"trinket_twice", {{1000, cast_by(mage, 42292)}, {96000, cast_by(mage, 42292)}}, {"95000|"}},
        {"reset_note_then_none",
         {{0, cast_by(mage, 122)}, {5000, cast_by(mage, 11958)}, {6000, cast_by(mage, 122)}, {40000, cast_by(mage, 122)}},
         {"6000|急速冷却", "34000|"}},
        {"reset_before_first_use", {{0, cast_by(mage, 11958)}, {1000, cast_by(mage, 122)}, {30000, cast_by(mage, 122)}},
         {"29000|"}},
        {"first_use_before_recording", {{-60000, cast_by(mage, 42292)}, {30000, cast_by(mage, 42292)}}, {"90000|"}},
        {"short_cooldown", {{0, cast_by(mage, 408)}, {1000, cast_by(mage, 408)}}, {}},
        {"creature_caster", {{0, cast_by(kNpcUnit, 42292)}, {1000, cast_by(kNpcUnit, 42292)}}, {}},
    };
    for (const auto& c : cases) {
        Log log;
        for (const auto& [t, line] : c.lines) {
            if (t < 0) log.before(static_cast<std::uint64_t>(-t), line);
            else log.at(static_cast<std::uint64_t>(t), line);
        }
        const auto gaps = of_type(log.parse(), "cd_gap");
        EXPECT_EQ(descriptions(gaps), c.gaps) << c.name;
        for (const auto& g : gaps) {
            EXPECT_EQ(g.source_name, std::optional<std::string>("Mage-RealmB")) << c.name;
            EXPECT_TRUE(g.spell_id.has_value());
        }
    }
}

TEST(CooldownGaps, BreakerUsesAndCooldownRecords) {
    Pass p;
    p.at(1000, cast_by(kMeUnit, 42292));
    p.at(2000, cast_by(kMeUnit, 642));
    p.at(3000, cast_by(kMeUnit, 408));
    ASSERT_EQ(p.ctx.cc_break_uses.size(), 2u);
    EXPECT_EQ(p.ctx.cc_break_uses[0].spell_id, 42292u);
    EXPECT_EQ(p.ctx.cc_break_uses[1].caster_name, "Me-RealmA");
    ASSERT_EQ(p.ctx.cooldown_uses.size(), 2u);
    EXPECT_EQ(p.ctx.cooldown_uses[0].time, kT0 + 1000);
    EXPECT_EQ(p.ctx.cooldown_uses[1].zh_name, "圣盾术");
}

// ---- The player's actions, hits and hostile actions -----------------------------------------

TEST(PlayerActions, LabelsByEvent) {
    Pass p;
    const std::string dst = kFoeUnit;
    p.at(1000, fmt::format("SWING_DAMAGE,{},{},1", kMeUnit, dst));              // 10 fields
    p.at(2000, fmt::format("SWING_DAMAGE,{},{},1,\"x\",3,4", kMeUnit, dst));  // 13 fields
    p.at(3000, fmt::format("SPELL_CAST_START,{},{},133,\"Fireball\",0x4", kMeUnit, dst));
    p.at(4000, fmt::format("SPELL_CAST_FAILED,{},{},133,\"Fireball\",0x4", kMeUnit, dst));
    p.at(5000, fmt::format("RANGE_DAMAGE,{},{},75,\"Auto Shot\",0x1", kMateUnit, dst));
    p.at(6000, fmt::format("UNIT_DIED,0000000000000000,nil,0x80000000,0x80000000,{},0", kMeUnit));
    std::vector<std::pair<std::uint64_t, std::string>> got;
    for (const auto& a : p.ctx.player_actions) got.emplace_back(a.t, std::string(a.label));
    const std::vector<std::pair<std::uint64_t, std::string>> want = {
        {1000, ""}, {2000, "x"}, {3000, "Fireball"}, {6000, "阵亡"}};
    EXPECT_EQ(got, want);
}

TEST(PlayerActions, HitsAndHostileActions) {
    Pass p;
    p.at(1000, damage(kMeUnit, kFoeUnit));
    p.at(2000, damage(kMeUnit, kMateUnit));  // not hostile
    p.at(3000, fmt::format("SPELL_CAST_FAILED,{},{},133,\"Fireball\",0x4", kFoeUnit, kMeUnit));
    p.at(4000, fmt::format("SPELL_AURA_APPLIED,{},{},118,\"Polymorph\",0x40,DEBUFF", kMeUnit, kFoeUnit));
    ASSERT_TRUE(p.ctx.hits_on_enemy_players.contains(kFoe));
    EXPECT_EQ(p.ctx.hits_on_enemy_players.at(kFoe), (std::vector<std::uint64_t>{1000, 4000}));
    EXPECT_FALSE(p.ctx.hits_on_enemy_players.contains(kMate));
    EXPECT_EQ(p.ctx.enemy_action_times.at(kFoe), (std::vector<std::uint64_t>{3000}));
}

TEST(PlayerActions, EnemyVehicleDestroyed) {
    const std::string my_vehicle = unit("Vehicle-0-1-2-3-27894-0001", "Demolisher", "0x1101");
    const std::string their_engine = unit("Vehicle-0-1-2-3-28094-0002", "攻城车", "0xa48");
    const std::string friendly_engine = unit("Vehicle-0-1-2-3-28094-0003", "Our Engine", "0xa18");
    const auto died_line = [](const std::string& u) {
        return fmt::format("UNIT_DIED,0000000000000000,nil,0x80000000,0x80000000,{},0", u);
    };
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        std::size_t lines_written;
    };
    const Case cases[] = {
        {"my_vehicle_hit_it", {damage(my_vehicle, their_engine), died_line(their_engine)}, 1},
        {"i_hit_it", {damage(kMeUnit, their_engine), died_line(their_engine)}, 1},
        {"only_mates", {damage(kMateUnit, their_engine), died_line(their_engine)}, 0},
        {"friendly", {damage(kMeUnit, friendly_engine), died_line(friendly_engine)}, 0},
    };
    for (const auto& c : cases) {
        Log log;
        std::uint64_t t = 1000;
        for (const auto& l : c.lines) log.at(t += 1000, l);
        const auto lines = descriptions(log.parse(), "你参与打掉了对方的 [");
        EXPECT_EQ(lines.size(), c.lines_written) << c.name;
        if (!lines.empty()) EXPECT_EQ(lines[0], "你参与打掉了对方的 [攻城车]");
    }
}

}  // namespace
}  // namespace velkaro::game_parsers
