// The parse entry: the line loop, the time window, the dispatch by event name and the
// closing steps.
#include <cstring>

#include "game_parsers/wow/context.h"
#include "game_parsers/wow/line_reader.h"
#include "game_parsers/wow_combat_log.h"
#include "util/text.h"

namespace velkaro::game_parsers {
namespace {

using namespace wow;

enum class Kind : std::uint8_t {
    Other,
    MapChange,
    Emote,
    ZoneChange,
    EncounterStart,
    EncounterEnd,
    CombatantInfo,
    Header,
    AuraApplied,
    AuraRemoved,
    AuraRefresh,
    CastSuccess,
    UnitDied,
    PartyKill,
};

bool same(std::string_view a, const char* b) { return std::memcmp(a.data(), b, a.size()) == 0; }

// By length first, then by bytes.
Kind classify(std::string_view e) {
    switch (e.size()) {
        case 5: return same(e, "EMOTE") ? Kind::Emote : Kind::Other;
        case 9: return same(e, "UNIT_DIED") ? Kind::UnitDied : Kind::Other;
        case 10:
            if (same(e, "MAP_CHANGE")) return Kind::MapChange;
            if (same(e, "PARTY_KILL")) return Kind::PartyKill;
            return Kind::Other;
        case 11: return same(e, "ZONE_CHANGE") ? Kind::ZoneChange : Kind::Other;
        case 13: return same(e, "ENCOUNTER_END") ? Kind::EncounterEnd : Kind::Other;
        case 14: return same(e, "COMBATANT_INFO") ? Kind::CombatantInfo : Kind::Other;
        case 15: return same(e, "ENCOUNTER_START") ? Kind::EncounterStart : Kind::Other;
        case 18:
            if (same(e, "SPELL_AURA_APPLIED")) return Kind::AuraApplied;
            if (same(e, "SPELL_AURA_REMOVED")) return Kind::AuraRemoved;
            if (same(e, "SPELL_AURA_REFRESH")) return Kind::AuraRefresh;
            if (same(e, "SPELL_CAST_SUCCESS")) return Kind::CastSuccess;
            if (same(e, "COMBAT_LOG_VERSION")) return Kind::Header;
            return Kind::Other;
        default: return Kind::Other;
    }
}

constexpr int kBefore = 0, kInside = 1, kAfter = 2;

// Whether a line of this kind and time is read at all; everything else is dropped right
// after its time stamp, before its fields are cut.
bool wanted(Kind k, int when, std::uint64_t abs_ms, std::uint64_t base_ms) {
    switch (k) {
        case Kind::MapChange:
        case Kind::ZoneChange:
        case Kind::CombatantInfo:
        case Kind::Header: return true;
        case Kind::Emote: return when == kInside;
        case Kind::EncounterStart:
        case Kind::EncounterEnd: return when != kAfter;
        case Kind::AuraApplied:
        case Kind::AuraRemoved:
        case Kind::UnitDied:
        case Kind::PartyKill:
        case Kind::Other: return when == kInside || (when == kBefore && k != Kind::Other && k != Kind::PartyKill);
        case Kind::AuraRefresh: return when == kInside;
        case Kind::CastSuccess: return when == kInside || (when == kBefore && base_ms - abs_ms <= 600000);
    }
    return false;
}

constexpr std::string_view kRepairedSpellName = "\"锁喉\"";

void in_window(WowParseContext& ctx, Kind kind, LineView& line) {
    read_line_units(ctx, line);
    if (is_arena_instance(ctx.current_instance_id)) {
        track_arena_event(ctx.teamplay, line.rel_ms, line.event, *line.fields, line.src_guid, line.src_name, line.src_flags,
                          line.dst_guid, line.dst_name, line.dst_flags);
    }
    if (track_world_bookkeeping(ctx, line)) return;
    learn_units(ctx, line);
    // The player's GUID may have been learned on this very line.
    line.src_is_player = ctx.is_protagonist(line.src_guid, line.src_key);
    line.dst_is_player = ctx.is_protagonist(line.dst_guid, line.dst_key);
    switch (kind) {
        case Kind::AuraApplied: track_auras(ctx, line, AuraEvent::Applied); break;
        case Kind::AuraRefresh: track_auras(ctx, line, AuraEvent::Refresh); break;
        case Kind::AuraRemoved: track_auras(ctx, line, AuraEvent::Removed); break;
        case Kind::CastSuccess: track_table_casts(ctx, line); break;
        default: break;
    }
    track_player_actions(ctx, line);
    if (kind == Kind::AuraApplied) write_cheat_death(ctx, line);
    track_hits_and_actions(ctx, line);
    collect_class_evidence(ctx, line);
    track_mate_crowd_control(ctx, line);
    track_player_damage(ctx, line);
    track_damage_for_kills(ctx, line);
    if (kind == Kind::UnitDied) handle_unit_died(ctx, line);
    else if (kind == Kind::PartyKill) handle_party_kill(ctx, line);
    if (on_flag_cast(ctx, line)) return;
    if (kind == Kind::AuraApplied || kind == Kind::AuraRemoved) {
        if (on_flag_aura(ctx, line, kind == Kind::AuraApplied)) return;
    }
    note_flag_openings(ctx, line);
    if (handle_defensives_and_heals(ctx, line)) return;
    handle_cast_lines(ctx, line);
}

}  // namespace

bool is_wow_internal_event_type(std::string_view t) {
    for (auto k : kWowInternalEventTypes) {
        if (k == t) return true;
    }
    return false;
}

std::vector<GameHighlightEvent> parse_wow_combat_log(std::string_view text, std::uint64_t base_ms,
                                                     std::uint64_t duration_ms, std::string_view player_name,
                                                     std::int32_t tz_minutes) {
    WowParseContext ctx;
    ctx.base_ms = base_ms;
    ctx.duration_ms = duration_ms;
    ctx.player_short_name = name_key_of(player_name);
    ctx.player_name = std::string(player_name);

    LineCutter cut(text);
    StampReader stamps(tz_minutes, base_ms);
    std::vector<std::string_view> fields;
    fields.reserve(64);
    StampedLine s;
    std::string_view raw;
    while (cut.next(raw)) {
        if (!read_stamped_line(raw, stamps, s)) continue;
        const int when = s.abs_ms < base_ms ? kBefore : (s.abs_ms - base_ms <= duration_ms ? kInside : kAfter);
        const Kind kind = classify(s.event);
        if (!wanted(kind, when, s.abs_ms, base_ms)) continue;
        split_fields(s.rest, fields);
        if (fields.size() < 2) continue;
        if (fields.size() >= 11 && trim_ascii(fields[9]) == "1284409") fields[10] = kRepairedSpellName;
        const std::uint64_t rel = when == kInside ? s.abs_ms - base_ms : 0;
        switch (kind) {
            case Kind::MapChange: handle_map_change(ctx, fields); continue;
            case Kind::Emote: handle_emote(ctx, fields, rel); continue;
            case Kind::ZoneChange: handle_zone_change(ctx, fields, when, rel); continue;
            case Kind::EncounterStart:
            case Kind::EncounterEnd: handle_encounter(ctx, fields, kind == Kind::EncounterStart, when, rel); continue;
            case Kind::CombatantInfo: handle_combatant_info(ctx, fields, s.abs_ms); continue;
            case Kind::Header:
                if (s.rest.find("BUILD_VERSION,3.3.") != std::string_view::npos) ctx.legacy_log = true;
                continue;
            default: break;
        }
        if (when == kBefore) {
            if (kind == Kind::AuraApplied || kind == Kind::AuraRemoved) {
                handle_pre_flag_aura(ctx, fields, kind == Kind::AuraApplied);
            } else if (kind == Kind::UnitDied) {
                handle_pre_unit_died(ctx, fields);
            } else if (kind == Kind::CastSuccess) {
                handle_pre_cast(ctx, fields, s.abs_ms);
            }
            continue;
        }
        LineView line;
        line.abs_ms = s.abs_ms;
        line.rel_ms = rel;
        line.event = fields[0];
        line.fields = &fields;
        in_window(ctx, kind, line);
    }

    // Closing steps, in their fixed order.
    if (ctx.arena_open) {
        ctx.arena_spans.emplace_back(*ctx.arena_open, UINT64_MAX);
        ctx.arena_open.reset();
    }
    resolve_enemy_flag_losses(ctx);
    check_rescues(ctx);
    resolve_own_flag_drops(ctx);
    close_open_encounter(ctx);
    write_boss_lines(ctx);
    write_engagement_spans(ctx);
    write_start_location(ctx);
    write_cast_cadence(ctx);
    write_flags_at_start(ctx);
    write_interrupted_openings(ctx);
    write_faction_line(ctx);
    write_advanced_logging_hint(ctx);
    write_minute_situation(ctx);
    write_idle_periods(ctx);
    write_vehicle_rides(ctx);
    write_siege_lines(ctx);
    write_opening_rosters(ctx);
    ctx.class_map = vote_unit_classes(ctx.class_votes);
    write_duel_lines(ctx);
    {
        auto teamplay = build_teamplay_events(ctx.teamplay);
        ctx.events.insert(ctx.events.end(), std::make_move_iterator(teamplay.begin()),
                          std::make_move_iterator(teamplay.end()));
    }
    write_own_class_line(ctx);
    label_bracketed_names(ctx);
    write_cooldown_ledger(ctx);
    write_trinket_notes(ctx);
    write_cc_breaks(ctx);
    sort_and_thin(ctx.events);
    return std::move(ctx.events);
}

}  // namespace velkaro::game_parsers
