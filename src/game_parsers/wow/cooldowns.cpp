// Casts of table spells (cooldown uses with the gap to the caster's previous use, breaker
// uses, cooldowns reset by another spell), the player's own actions, hits by the player
// or the player's vehicle on hostile players and vehicles, and hostile players' actions.
#include <fmt/format.h>

#include "game_parsers/wow/context.h"
#include "game_parsers/wow/line_reader.h"
#include "game_parsers/wow/spell_table.h"

namespace velkaro::game_parsers::wow {
namespace {

constexpr float kCooldownFloorS = 20.0f;

bool player_is_source(const LineView& line) { return line.src_is_player && is_player_guid(line.src_guid); }

bool own_vehicle_is_source(const LineView& line) {
    return is_vehicle_guid(line.src_guid) && (line.src_flags & unit_flag::kMine) != 0;
}

}  // namespace

void track_table_casts(WowParseContext& ctx, const LineView& line) {
    if (line.event != "SPELL_CAST_SUCCESS" || !is_player_guid(line.src_guid)) return;
    const std::uint32_t spell_id = spell_id_of(line);
    const SpellCooldownRow* row = find_spell_cooldown(spell_id);
    if (!row) return;
    const std::string_view caster_name = unquote(line.field(2));
    if (row->breaks) ctx.cc_break_uses.push_back({line.src_guid, line.rel_ms, spell_id, caster_name});
    if (row->cd_base_s >= kCooldownFloorS) {
        std::string caster(line.src_guid);
        ctx.cooldown_uses.push_back({caster, row->zh_name, line.abs_ms, row->cd_base_s, row->cd_min_s});
        auto key = std::make_pair(std::move(caster), row->zh_name);
        const auto [it, first] = ctx.last_cooldown_cast.try_emplace(key, line.abs_ms);
        if (!first) {
            const std::uint64_t previous = it->second;
            it->second = line.abs_ms;
            std::string note;
            if (const auto n = ctx.cooldown_reset_notes.find(key); n != ctx.cooldown_reset_notes.end()) {
                note = std::move(n->second);
                ctx.cooldown_reset_notes.erase(n);
            }
            auto e = make_game_event(line.rel_ms, "cd_gap", fmt::format("{}|{}", sat_sub(line.abs_ms, previous), note), 0);
            e.source_name = std::string(caster_name);
            e.spell_id = spell_id;
            ctx.events.push_back(std::move(e));
        }
    }
    for (const std::uint32_t reset : row->resets) {
        const SpellCooldownRow* target = find_spell_cooldown(reset);
        if (!target) continue;
        auto key = std::make_pair(std::string(line.src_guid), target->zh_name);
        if (ctx.last_cooldown_cast.contains(key)) ctx.cooldown_reset_notes[std::move(key)] = row->zh_name;
    }
}

void track_player_actions(WowParseContext& ctx, const LineView& line) {
    const std::string_view e = line.event;
    if (e.size() == 9) {
        if (e == "UNIT_DIED" && line.dst_is_player && is_player_guid(line.dst_guid)) {
            ctx.player_actions.push_back({line.rel_ms, "阵亡"});
        }
        return;
    }
    const bool action = (e.size() == 12 && (e == "RANGE_DAMAGE" || e == "RANGE_MISSED" || e == "SWING_DAMAGE" ||
                                            e == "SWING_MISSED")) ||
                        (e.size() == 16 && e == "SPELL_CAST_START") || (e.size() == 18 && e == "SPELL_CAST_SUCCESS");
    if (action && player_is_source(line)) ctx.player_actions.push_back({line.rel_ms, unquote(line.field(10))});
}

void track_hits_and_actions(WowParseContext& ctx, const LineView& line) {
    const std::string_view e = line.event;
    // Hits by the player or the player's vehicle on hostile units.
    if (is_hostile_flags(line.dst_flags) && (e.ends_with("_DAMAGE") || e == "SPELL_AURA_APPLIED" || e == "SPELL_INTERRUPT") &&
        (player_is_source(line) || own_vehicle_is_source(line))) {
        if (is_vehicle_guid(line.dst_guid)) ctx.hostile_vehicles_hit.insert(line.dst_guid);
        else if (is_player_guid(line.dst_guid)) ctx.hits_on_enemy_players[line.dst_guid].push_back(line.rel_ms);
    }
    // Hostile players' actions.
    if (is_player_guid(line.src_guid) && is_hostile_flags(line.src_flags) &&
        (e.starts_with("SPELL_CAST_") || e.starts_with("SWING_") || e.starts_with("RANGE_"))) {
        ctx.enemy_action_times[line.src_guid].push_back(line.rel_ms);
    }
    // A hostile vehicle the player helped bring down.
    if (e == "UNIT_DIED" && is_vehicle_guid(line.dst_guid) && is_hostile_flags(line.dst_flags) &&
        ctx.hostile_vehicles_hit.contains(line.dst_guid)) {
        auto ev = make_game_event(line.rel_ms, "flag", fmt::format("你参与打掉了对方的 [{}]", unquote(line.field(6))), 90);
        ev.source_name = ctx.player_name;
        ev.is_opponent = false;
        ctx.events.push_back(std::move(ev));
    }
}

}  // namespace velkaro::game_parsers::wow
