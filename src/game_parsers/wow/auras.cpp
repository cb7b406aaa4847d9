// Aura lines: crowd control on player units with its diminishing-returns stages ("cc_dr"
// facts, completed with their duration when the aura falls off), harmful auras on player
// units from application to removal, self-cast crowd-control-breaker buffs, and the
// cheat-death talent line.
#include <fmt/format.h>

#include "game_parsers/wow/context.h"
#include "game_parsers/wow/line_reader.h"
#include "game_parsers/wow/spell_table.h"
#include "util/text.h"

namespace velkaro::game_parsers::wow {
namespace {

constexpr std::uint64_t kActiveReachMs = 10000;  // an active aura counts as ending this long after its start
constexpr std::uint64_t kChainMs = 20000;        // a chain continues this long after its reference
constexpr std::uint64_t kUncertainMs = 15000;    // the game's reset comes at 15 to 20 s: unsure beyond

std::string_view aura_type(const LineView& line) { return line.size() >= 13 ? trim_field(line.field(12)) : ""; }

template <class Map>
std::optional<std::uint64_t> take(Map& map, const typename Map::key_type& key) {
    const auto it = map.find(key);
    if (it == map.end()) return std::nullopt;
    const std::uint64_t v = it->second;
    map.erase(it);
    return v;
}

bool is_cheat_death_name(std::string_view name) {
    constexpr std::string_view kLatin = "cheat death";
    if (name.size() == kLatin.size()) {
        for (std::size_t i = 0; i < name.size(); ++i) {
            const char c = name[i] >= 'A' && name[i] <= 'Z' ? static_cast<char>(name[i] - 'A' + 'a') : name[i];
            if (c != kLatin[i]) return false;
        }
        return true;
    }
    return name == "装死" || name == "裝死";
}

}  // namespace

DrStep dr_stage(DrCounters& counters, std::string_view target, std::string_view category, std::uint64_t t,
                bool applied) {
    DrCounter& c = counters[{target, category}];
    std::optional<std::uint64_t> reference;
    if (c.active > 0) reference = c.last_time > UINT64_MAX - kActiveReachMs ? UINT64_MAX : c.last_time + kActiveReachMs;
    else if (c.removal_seen) reference = c.removal_time;
    DrStep step;
    std::uint32_t active = 0;
    if (reference && sat_sub(t, *reference) <= kChainMs) {
        step.stage = c.stage == UINT32_MAX ? c.stage : c.stage + 1;
        step.uncertain = sat_sub(t, *reference) > kUncertainMs;
        active = c.active + 1;
    } else {
        c.active = 0;
        step.stage = 1;
        active = 1;
    }
    c.stage = step.stage;
    if (applied) c.active = active;
    c.last_time = t;
    return step;
}

void dr_removed(DrCounters& counters, std::string_view target, std::string_view category, std::uint64_t t) {
    const auto it = counters.find({target, category});
    if (it == counters.end()) return;
    DrCounter& c = it->second;
    if (c.active <= 1) {
        c.removal_seen = true;
        c.removal_time = t;
    }
    if (c.active > 0) --c.active;
}

void track_auras(WowParseContext& ctx, const LineView& line, AuraEvent kind) {
    // Every step needs a player unit as the target (the breaker buff is cast on oneself).
    if (!is_player_guid(line.dst_guid)) return;
    const std::uint32_t spell_id = spell_id_of(line);
    const std::uint64_t t = line.rel_ms;
    const SpellCooldownRow* row = find_spell_cooldown(spell_id);
    const bool player_source = line.src_is_player && is_player_guid(line.src_guid);

    {
        // Crowd control and diminishing returns: one fact per category while the player
        // is on exactly one end of the aura.
        if (row && !row->dr.empty()) {
            const bool involved = player_source != line.dst_is_player;
            const GuidSpellKey key{line.dst_guid, spell_id};
            if (kind != AuraEvent::Refresh) {
                if (const auto it = ctx.open_cc_events.find(key); it != ctx.open_cc_events.end()) {
                    if (kind == AuraEvent::Removed) {
                        for (std::size_t pos : it->second) {
                            if (pos >= ctx.events.size()) continue;
                            auto& e = ctx.events[pos];
                            fmt::format_to(std::back_inserter(e.description), "|{}", sat_sub(t, e.t_ms));
                        }
                    }
                    ctx.open_cc_events.erase(it);
                }
            }
            for (const std::string& category : row->dr) {
                if (kind == AuraEvent::Removed) {
                    dr_removed(ctx.dr_counters, line.dst_guid, category, t);
                    continue;
                }
                const DrStep step = dr_stage(ctx.dr_counters, line.dst_guid, category, t, kind == AuraEvent::Applied);
                if (!involved) continue;
                ctx.open_cc_events[key].push_back(ctx.events.size());
                auto e = make_game_event(t, "cc_dr",
                                         fmt::format("{}|{}|{}|{}", category, step.stage, line.dst_is_player ? "me" : "foe",
                                                     step.uncertain ? 1 : 0),
                                         0);
                e.spell_id = spell_id;
                ctx.events.push_back(std::move(e));
            }
        }
        // Harmful auras on player units, from application to removal.
        if (aura_type(line) == "DEBUFF") {
            const GuidSpellKey key{line.dst_guid, spell_id};
            switch (kind) {
                case AuraEvent::Applied: ctx.debuff_started[key] = t; break;
                case AuraEvent::Refresh: ctx.debuff_started.try_emplace(key, t); break;
                case AuraEvent::Removed: {
                    const auto start = take(ctx.debuff_started, key);
                    const std::string_view spell = unquote_spell(line);
                    ctx.debuff_removals.push_back(
                        {start ? std::optional<std::uint64_t>(sat_sub(t, *start)) : std::nullopt, line.dst_guid, spell, t,
                         player_source, is_crowd_control_spell(spell_id, ctx.keys.lower(spell))});
                    break;
                }
            }
        }
    }
    // Self-cast crowd-control-breaker buffs.
    if (kind != AuraEvent::Refresh && row && row->breaks && line.src_guid == line.dst_guid &&
        is_player_guid(line.src_guid) && aura_type(line) == "BUFF") {
        const GuidSpellKey key{line.src_guid, spell_id};
        if (kind == AuraEvent::Applied) {
            ctx.breaker_buff_started[key] = t;
        } else if (const auto start = take(ctx.breaker_buff_started, key)) {
            ctx.breaker_buff_spans.push_back({line.src_guid, *start, spell_id, sat_sub(t, *start)});
        }
    }
}

void write_cheat_death(WowParseContext& ctx, const LineView& line) {
    if (line.event != "SPELL_AURA_APPLIED" || !line.dst_is_player || !is_player_guid(line.dst_guid)) return;
    const std::string_view spell = unquote_spell(line);
    if (!is_cheat_death_name(spell)) return;
    auto e = make_game_event(line.rel_ms, "spell_cast",
                             fmt::format("天赋触发: {}【保命:这一下本该倒下,天赋硬扛住,接下来 3 秒受到的伤害大减】", spell), 70);
    e.source_name = ctx.player_name;
    e.is_opponent = false;
    e.spell_id = event_spell_id(line);
    ctx.events.push_back(std::move(e));
}

}  // namespace velkaro::game_parsers::wow
