// The cooldown ledger (which big cooldowns each side had spent at a duel's end or the
// player's death), the PvP trinket state at every crowd control that landed on the
// player, and what each crowd-control-breaking cast broke.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "game_parsers/wow/context.h"
#include "game_parsers/wow/spell_table.h"
#include "util/text.h"

namespace velkaro::game_parsers::wow {
namespace {

constexpr std::uint32_t kShardOfTheFlame = 1270376;
constexpr std::string_view kTrinket = "PvP饰品";
constexpr char kUnitSeparator = '\x1F';

struct LedgerEntry {
    std::string_view name;
    std::uint64_t time = 0;
    float base = 0, min = 0;
};

float seconds_between(std::uint64_t at, std::uint64_t time) {
    return at >= time ? static_cast<float>(at - time) / 1000.0f : -static_cast<float>(time - at) / 1000.0f;
}

std::string whole(float x) { return fmt::format("{:.0f}", x); }

}  // namespace

std::string format_seconds(float x) {
    if (std::fabs(x - std::round(x)) <= 0.05f) return whole(x);
    if (x >= 20.0f) return "约 " + whole(x);
    return fmt::format("{:.1f}", x);
}

std::vector<std::string> cooldown_ledger_lines(std::string_view guid, std::uint64_t at,
                                               const std::vector<CooldownUse>& uses,
                                               const std::vector<CcBreakUse>& breaks, std::uint64_t base_ms) {
    std::vector<LedgerEntry> entries;
    for (const auto& u : uses) {
        if (u.caster_guid != guid || u.time > at) continue;
        auto it = std::find_if(entries.begin(), entries.end(), [&](const LedgerEntry& e) { return e.name == u.zh_name; });
        if (it != entries.end()) it->time = u.time;
        else entries.push_back({u.zh_name, u.time, u.cd_base_s, u.cd_min_s});
    }
    std::vector<std::string> lines;
    bool trinket_seen = false;
    for (const auto& e : entries) {
        trinket_seen = trinket_seen || e.name == kTrinket;
        const float t = seconds_between(at, e.time);
        const float rem_base = e.base - t, rem_min = e.min - t;
        if (rem_base <= 0 && e.time < base_ms) continue;
        const std::string cd = std::fabs(e.base - e.min) < 0.05f
                                   ? fmt::format("冷却 {} 秒", format_seconds(e.base))
                                   : fmt::format("冷却 {}\u2013{} 秒", format_seconds(e.min), format_seconds(e.base));
        std::string status;
        if (rem_base <= 0) status = "已经转好";
        else if (rem_min <= 0) status = fmt::format("看天赋可能已经转好,最迟还要 {} 秒", whole(rem_base));
        else if (rem_base - rem_min < 0.5f) status = fmt::format("还要 {} 秒", whole(rem_base));
        else status = fmt::format("还要 {}\u2013{} 秒", whole(rem_min), whole(rem_base));
        lines.push_back(fmt::format("{} {} 秒前用过({},{})", e.name, whole(t), cd, status));
    }
    std::vector<std::pair<std::string_view, std::uint64_t>> shards;
    for (const auto& b : breaks) {
        if (b.caster_guid != guid || b.spell_id != kShardOfTheFlame || b.t > UINT64_MAX - base_ms || base_ms + b.t > at) {
            continue;
        }
        const SpellCooldownRow* row = find_spell_cooldown(b.spell_id);
        if (!row) continue;
        auto it = std::find_if(shards.begin(), shards.end(), [&](const auto& s) { return s.first == row->zh_name; });
        if (it != shards.end()) it->second = base_ms + b.t;
        else shards.emplace_back(row->zh_name, base_ms + b.t);
    }
    for (const auto& [name, time] : shards) {
        lines.push_back(fmt::format("{} {} 秒前交过(解控;冷却多久没核实)", name, whole(seconds_between(at, time))));
    }
    if (!trinket_seen) lines.emplace_back("PvP饰品日志里没见用过");
    return lines;
}

void write_cooldown_ledger(WowParseContext& ctx) {
    if (!ctx.player_guid) return;
    for (const auto& m : ctx.ledger_moments) {
        const std::uint64_t at = m.t > UINT64_MAX - ctx.base_ms ? UINT64_MAX : ctx.base_ms + m.t;
        const auto entries = [&](std::string_view guid) {
            return join_texts(cooldown_ledger_lines(guid, at, ctx.cooldown_uses, ctx.cc_break_uses, ctx.base_ms), "、");
        };
        std::string line = fmt::format("冷却账({}这一刻,只算日志里见过的):你 —— {}", m.label, entries(*ctx.player_guid));
        for (const auto& g : m.guids) {
            if (g == *ctx.player_guid) continue;
            const auto name = ctx.names_by_guid.find(g);
            fmt::format_to(std::back_inserter(line), ";对手 [{}] —— {}",
                           name == ctx.names_by_guid.end() ? std::string_view{} : std::string_view(name->second), entries(g));
        }
        auto e = make_game_event(m.t + 1, "situation", std::move(line), 80);
        e.source_name = ctx.player_name;
        e.is_opponent = false;
        ctx.events.push_back(std::move(e));
    }
}

void write_trinket_notes(WowParseContext& ctx) {
    std::vector<const CooldownUse*> trinket_uses;
    if (ctx.player_guid) {
        for (const auto& u : ctx.cooldown_uses) {
            if (u.caster_guid == *ctx.player_guid && u.zh_name == kTrinket) trinket_uses.push_back(&u);
        }
    }
    const std::size_t n = ctx.events.size();
    for (std::size_t i = 0; i < n; ++i) {
        const auto& moment = ctx.events[i];
        if (moment.event_type != "spell_cast" || moment.description.find("把你控住了") == std::string::npos) continue;
        const std::uint64_t at = moment.t_ms > UINT64_MAX - ctx.base_ms ? UINT64_MAX : ctx.base_ms + moment.t_ms;
        const CooldownUse* last = nullptr;
        for (const CooldownUse* u : trinket_uses) {
            if (u->time <= at && (!last || u->time >= last->time)) last = u;
        }
        std::string text;
        if (!last) {
            text = "你的 PvP 饰品:日志里没见用过";
        } else {
            // The trinket's cooldown as the spell table gives it (two minutes).
            const float e = static_cast<float>(at - last->time) / 1000.0f, cd = last->cd_base_s;
            text = e >= cd ? fmt::format("你的 PvP 饰品:{} 秒前用过,已经转好", whole(e))
                           : fmt::format("你的 PvP 饰品:{} 秒前用过,还要 {} 秒", whole(e), whole(cd - e));
        }
        auto note = make_game_event(moment.t_ms, "note", std::string("cc_on_me") + kUnitSeparator + text, 0);
        note.source_name = moment.source_name;
        note.spell_id = moment.spell_id;
        ctx.events.push_back(std::move(note));
    }
}

void write_cc_breaks(WowParseContext& ctx) {
    // Each removal attaches to the nearest break cast of its target within 200 ms (the
    // earlier on a tie). Break casts and control removals are looked up by unit.
    GuidViewMap<std::vector<std::size_t>> breaks_by_caster;
    for (std::size_t i = 0; i < ctx.cc_break_uses.size(); ++i) breaks_by_caster[ctx.cc_break_uses[i].caster_guid].push_back(i);
    GuidViewMap<std::vector<const DebuffRemoval*>> cc_removals_by_target;
    std::vector<std::vector<const DebuffRemoval*>> attached(ctx.cc_break_uses.size());
    for (const auto& d : ctx.debuff_removals) {
        if (d.is_cc) cc_removals_by_target[d.target_guid].push_back(&d);
        const auto casts = breaks_by_caster.find(d.target_guid);
        if (casts == breaks_by_caster.end()) continue;
        std::optional<std::size_t> best;
        std::uint64_t best_diff = 0;
        for (const std::size_t i : casts->second) {
            const auto& c = ctx.cc_break_uses[i];
            const std::uint64_t diff = c.t > d.t ? c.t - d.t : d.t - c.t;
            if (diff <= 200 && (!best || diff < best_diff)) {
                best = i;
                best_diff = diff;
            }
        }
        if (best) attached[*best].push_back(&d);
    }
    for (std::size_t i = 0; i < ctx.cc_break_uses.size(); ++i) {
        const auto& c = ctx.cc_break_uses[i];
        std::vector<std::string> lines;
        for (const DebuffRemoval* d : attached[i]) {
            const bool repeated = std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
                return std::string_view(l).substr(0, l.find('#')) == d->spell;
            });
            if (repeated) continue;
            lines.push_back(fmt::format("{}#{}#{}#{}", d->spell, d->duration ? std::to_string(*d->duration) : "",
                                        d->by_player ? 1 : 0, d->is_cc ? 1 : 0));
        }
        if (lines.empty()) {
            // A break whose own aura ended at once, just after a control had already ended.
            const auto span = std::find_if(ctx.breaker_buff_spans.begin(), ctx.breaker_buff_spans.end(), [&](const auto& s) {
                return s.guid == c.caster_guid && s.spell_id == c.spell_id &&
                       (s.start > c.t ? s.start - c.t : c.t - s.start) <= 50;
            });
            if (span != ctx.breaker_buff_spans.end() && span->duration <= 1000) {
                const DebuffRemoval* late = nullptr;
                if (const auto it = cc_removals_by_target.find(c.caster_guid); it != cc_removals_by_target.end()) {
                    for (const DebuffRemoval* d : it->second) {
                        if (d->t >= c.t || c.t - d->t > 3000) continue;
                        if (!late || d->t >= late->t) late = d;
                    }
                }
                if (late) {
                    lines.push_back(fmt::format("!late#{}#{}#{}#{}", late->spell,
                                                late->duration ? std::to_string(*late->duration) : "", c.t - late->t,
                                                late->by_player ? 1 : 0));
                }
            }
        }
        if (lines.empty()) continue;
        auto e = make_game_event(c.t, "cc_break", join_texts(lines, "|"), 0);
        e.source_name = std::string(c.caster_name);
        e.spell_id = c.spell_id;
        ctx.events.push_back(std::move(e));
    }
}

}  // namespace velkaro::game_parsers::wow
