// The parse entry: the line loop, the time window, the dispatch by event name and the
// closing steps.
#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include <oneapi/tbb/parallel_pipeline.h>
#include <oneapi/tbb/task_arena.h>

#include "game_parsers/wow/context.h"
#include "game_parsers/wow/line_reader.h"
#include "game_parsers/wow/combat_log.h"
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
    if (ctx.in_arena) {
        track_arena_event(ctx.teamplay, line.rel_ms, line.event, *line.fields, line.src_guid, line.src_name, line.src_flags,
                          line.dst_guid, line.dst_name, line.dst_flags);
    }
    if (track_world_bookkeeping(ctx, line)) return;
    const bool guid_known = ctx.player_guid.has_value();
    learn_units(ctx, line);
    // The player's GUID may have been learned on this very line.
    if (!guid_known) {
        line.src_is_player = ctx.is_protagonist(line.src_guid, line.src_key);
        line.dst_is_player = ctx.is_protagonist(line.dst_guid, line.dst_key);
    }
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

// A line that passed the time stamp, the window and the field split; its fields are
// kept by the caller.
struct PreparedLine {
    std::uint64_t abs_ms = 0;
    std::string_view rest;
    Kind kind = Kind::Other;
    int when = kBefore;
};

struct LineFilter {
    std::uint64_t base_ms, duration_ms;
    std::int32_t tz_minutes;
};

// Everything of a line that needs no parse state: the stamp, the window, the kind, the
// fields. False for a line that is not read at all.
bool prepare_line(std::string_view raw, const LineFilter& f, StampReader& stamps, std::vector<std::string_view>& fields,
                  PreparedLine& out) {
    StampedLine s;
    if (!read_stamped_line(raw, stamps, s)) return false;
    const int when = s.abs_ms < f.base_ms ? kBefore : (s.abs_ms - f.base_ms <= f.duration_ms ? kInside : kAfter);
    const Kind kind = classify(s.event);
    if (!wanted(kind, when, s.abs_ms, f.base_ms)) return false;
    split_fields(s.rest, fields);
    if (fields.size() < 2) return false;
    out = {s.abs_ms, s.rest, kind, when};
    return true;
}

// The stateful part of a line, in file order.
void read_line(WowParseContext& ctx, const PreparedLine& p, std::vector<std::string_view>& fields) {
    if (fields.size() >= 11 && trim_field(fields[9]) == "1284409") fields[10] = kRepairedSpellName;
    const Kind kind = p.kind;
    const int when = p.when;
    const std::uint64_t rel = when == kInside ? p.abs_ms - ctx.base_ms : 0;
    switch (kind) {
        case Kind::MapChange: handle_map_change(ctx, fields); return;
        case Kind::Emote: handle_emote(ctx, fields, rel); return;
        case Kind::ZoneChange: handle_zone_change(ctx, fields, when, rel); return;
        case Kind::EncounterStart:
        case Kind::EncounterEnd: handle_encounter(ctx, fields, kind == Kind::EncounterStart, when, rel); return;
        case Kind::CombatantInfo: handle_combatant_info(ctx, fields, p.abs_ms); return;
        case Kind::Header:
            if (p.rest.find("BUILD_VERSION,3.3.") != std::string_view::npos) ctx.legacy_log = true;
            return;
        default: break;
    }
    if (when == kBefore) {
        if (kind == Kind::AuraApplied || kind == Kind::AuraRemoved) {
            handle_pre_flag_aura(ctx, fields, kind == Kind::AuraApplied);
        } else if (kind == Kind::UnitDied) {
            handle_pre_unit_died(ctx, fields);
        } else if (kind == Kind::CastSuccess) {
            handle_pre_cast(ctx, fields, p.abs_ms);
        }
        return;
    }
    LineView line;
    line.abs_ms = p.abs_ms;
    line.rel_ms = rel;
    line.event = fields[0];
    line.fields = &fields;
    line.text = p.rest;
    in_window(ctx, kind, line);
}

// Chunks of about an eighth of a worker's share, between 4 KB and 1 MB.
constexpr std::size_t kMinChunk = 4u << 10, kMaxChunk = 1u << 20;

// One slice of whole lines, prepared ahead of the sequential pass.
struct PreparedChunk {
    std::string_view text;
    std::vector<PreparedLine> lines;
    std::vector<std::uint32_t> field_ends;  // per line, the end of its fields in `fields`
    std::vector<std::string_view> fields;
};

void prepare_chunk(PreparedChunk& c, const LineFilter& f) {
    c.lines.clear();
    c.field_ends.clear();
    c.fields.clear();
    LineCutter cut(c.text);
    // Every chunk reads its dates on its own: a date's time depends on nothing before it.
    StampReader stamps(f.tz_minutes, f.base_ms);
    std::vector<std::string_view> line_fields;
    line_fields.reserve(64);
    PreparedLine p;
    std::string_view raw;
    while (cut.next(raw)) {
        if (!prepare_line(raw, f, stamps, line_fields, p)) continue;
        c.lines.push_back(p);
        c.fields.insert(c.fields.end(), line_fields.begin(), line_fields.end());
        c.field_ends.push_back(static_cast<std::uint32_t>(c.fields.size()));
    }
}

// Line cutting, stamps, the window and field splits run on `threads` workers over chunks
// of whole lines; the stateful pass takes the chunks one after the other in file order.
void read_lines_in_parallel(WowParseContext& ctx, std::string_view text, const LineFilter& f, std::size_t threads,
                            std::vector<std::string_view>& fields) {
    std::mutex pool_lock;
    std::vector<std::unique_ptr<PreparedChunk>> pool;
    std::size_t pos = 0;
    const std::size_t chunk_bytes = std::clamp(text.size() / (threads * 8), kMinChunk, kMaxChunk);
    tbb::task_arena arena(static_cast<int>(std::min<std::size_t>(threads, 256)));
    arena.execute([&] {
        tbb::parallel_pipeline(
            threads * 2,
            tbb::make_filter<void, PreparedChunk*>(
                tbb::filter_mode::serial_in_order,
                [&](tbb::flow_control& fc) -> PreparedChunk* {
                    if (pos >= text.size()) {
                        fc.stop();
                        return nullptr;
                    }
                    std::size_t end = std::min(text.size(), pos + chunk_bytes);
                    if (end < text.size()) {
                        const std::size_t nl = text.find('\n', end - 1);
                        end = nl == std::string_view::npos ? text.size() : nl + 1;
                    }
                    std::unique_ptr<PreparedChunk> c;
                    {
                        std::lock_guard lock(pool_lock);
                        if (!pool.empty()) {
                            c = std::move(pool.back());
                            pool.pop_back();
                        }
                    }
                    if (!c) c = std::make_unique<PreparedChunk>();
                    c->text = text.substr(pos, end - pos);
                    pos = end;
                    return c.release();
                }) &
                tbb::make_filter<PreparedChunk*, PreparedChunk*>(tbb::filter_mode::parallel,
                                                                 [&](PreparedChunk* c) {
                                                                     prepare_chunk(*c, f);
                                                                     return c;
                                                                 }) &
                tbb::make_filter<PreparedChunk*, void>(tbb::filter_mode::serial_in_order, [&](PreparedChunk* raw_chunk) {
                    std::unique_ptr<PreparedChunk> c(raw_chunk);
                    std::uint32_t from = 0;
                    for (std::size_t i = 0; i < c->lines.size(); ++i) {
                        const std::uint32_t to = c->field_ends[i];
                        fields.assign(c->fields.begin() + from, c->fields.begin() + to);
                        from = to;
                        read_line(ctx, c->lines[i], fields);
                    }
                    std::lock_guard lock(pool_lock);
                    pool.push_back(std::move(c));
                }));
    });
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
                                                     std::int32_t tz_minutes, std::size_t line_threads) {
    WowParseContext ctx;
    ctx.base_ms = base_ms;
    ctx.duration_ms = duration_ms;
    ctx.player_short_name = name_key_of(player_name);
    ctx.player_name = std::string(player_name);

    const LineFilter filter{base_ms, duration_ms, tz_minutes};
    if (line_threads == 0) line_threads = std::max(1u, std::thread::hardware_concurrency());
    std::vector<std::string_view> fields;
    fields.reserve(64);
    if (line_threads <= 1) {
        LineCutter cut(text);
        StampReader stamps(tz_minutes, base_ms);
        PreparedLine p;
        std::string_view raw;
        while (cut.next(raw)) {
            if (prepare_line(raw, filter, stamps, fields, p)) read_line(ctx, p, fields);
        }
    } else {
        read_lines_in_parallel(ctx, text, filter, line_threads, fields);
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
