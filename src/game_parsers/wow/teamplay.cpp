// The arena team-play tracker: sides, hits, crowd control, deaths and external buffs, line
// by line.
#include "game_parsers/wow/teamplay.h"

#include <algorithm>
#include <string>

#include "game_parsers/wow/line_reader.h"
#include "game_parsers/wow/spell_table.h"
#include "util/text.h"

namespace velkaro::game_parsers::wow {
namespace {

constexpr std::uint32_t kFlagMine = 0x1, kFlagFriendly = 0x10, kFlagHostile = 0x40, kFlagControlled = 0x100;

bool takes_side(std::uint32_t f) { return (f & kFlagControlled) && (f & (kFlagFriendly | kFlagHostile)); }
bool is_player_unit_guid(std::string_view g) { return g.size() >= 7 && g.starts_with("Player-"); }

// Decimal u32 with an optional leading "+"; 0 for anything else or an overflow.
std::uint32_t read_id(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return 0;
    std::uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return 0;
        v = v * 10 + static_cast<unsigned>(c - '0');
        if (v > UINT32_MAX) return 0;
    }
    return static_cast<std::uint32_t>(v);
}

std::string_view field_at(const std::vector<std::string_view>& f, std::size_t i) {
    return i < f.size() ? f[i] : std::string_view{};
}

}  // namespace

bool is_hard_cc_spell(std::uint32_t spell_id) {
    const auto* row = find_spell_cooldown(spell_id);
    if (!row) return false;
    for (const auto& c : row->dr) {
        for (std::string_view hard : {"fear", "stun", "horror", "scatter", "cyclone", "opener_stun", "random_stun",
                                      "incapacitate", "mind_control"}) {
            if (c == hard) return true;
        }
    }
    return false;
}

bool is_external_buff_name(std::string_view l) {
    for (std::string_view n : {"ironbark", "intervene", "life cocoon", "lay on hands", "master's call", "guardian spirit",
                               "hand of freedom", "pain suppression", "roar of sacrifice", "hand of sacrifice",
                               "hand of protection", "blessing of freedom", "blessing of sacrifice",
                               "blessing of protection", "援护", "圣疗术", "牺牲咆哮", "痛苦压制", "守护之魂", "保护之手",
                               "保护祝福", "牺牲之手", "牺牲祝福", "自由之手", "自由祝福", "铁木护甲", "作茧缚命",
                               "主人的召唤"}) {
        if (l == n) return true;
    }
    return false;
}

void note_unit(TeamplayTracker& t, std::string_view guid, std::string_view name, std::uint32_t flags) {
    if (guid.empty()) return;
    if (guid.size() == 16 && guid.find_first_not_of('0') == std::string_view::npos) return;
    if (!takes_side(flags)) return;
    const bool player = is_player_unit_guid(guid);
    if ((flags & kFlagMine) && player && (!t.my_guid || *t.my_guid != guid)) t.my_guid = std::string(guid);
    const std::string_view full = unquote(name);
    // The short name (up to the first "-") is empty or "nil": nothing to note.
    if (full.empty() || full.front() == '-' || full == "nil" || full.starts_with("nil-")) return;
    UnitInfo* info = nullptr;
    // A line mostly names the units of the lines just before it.
    const std::uint64_t tag = field_tag(guid);
    const unsigned slot = field_slot(guid, tag, TeamplayTracker::kRecentUnitBits);
    if (const auto& [g, u] = t.recent_units[slot]; t.recent_tags[slot] == tag && u && same_field(g, guid)) info = u;
    if (!info) {
        auto it = t.units.find(guid);
        if (it == t.units.end()) {
            const std::string_view shortname = full.substr(0, full.find('-'));
            it = t.units
                     .emplace(std::string(guid),
                              UnitInfo{std::string(shortname), std::string(full), (flags & kFlagHostile) != 0, player})
                     .first;
            t.recent_units[slot] = {it->first, &it->second};
            t.recent_tags[slot] = tag;
            return;
        }
        info = &it->second;
        t.recent_units[slot] = {it->first, info};
        t.recent_tags[slot] = tag;
    }
    // Mostly the names it had: compared first, assigned in place when they changed. The
    // short name is always cut from the whole name kept beside it.
    if (!same_field(info->full_name, full)) {
        info->full_name.assign(full);
        info->short_name.assign(full.substr(0, full.find('-')));
    }
    info->hostile = (flags & kFlagHostile) != 0;
    info->is_player = player;
}

CcAura* find_open_cc(std::vector<CcAura>& cc, std::string_view target, std::string_view spell) {
    for (auto it = cc.rbegin(); it != cc.rend(); ++it) {
        if (!it->end_ms && it->target_guid == target && it->spell_name == spell) return &*it;
    }
    return nullptr;
}

void track_arena_event(TeamplayTracker& t, std::uint64_t t_ms, std::string_view event,
                       const std::vector<std::string_view>& f, std::string_view src_guid, std::string_view src_name,
                       std::uint32_t src_flags, std::string_view dst_guid, std::string_view dst_name,
                       std::uint32_t dst_flags) {
    note_unit(t, src_guid, src_name, src_flags);
    note_unit(t, dst_guid, dst_name, dst_flags);
    if (event.size() >= 6 && !is_player_unit_guid(src_guid)) {
        std::size_t info = 0;
        if (event.starts_with("SPELL_") || event.starts_with("RANGE_")) info = 12;
        else if (event.starts_with("SWING_")) info = 9;
        if (info && info + 1 < f.size() && f[info] == src_guid && is_player_unit_guid(f[info + 1])) {
            const auto it = t.owners.find(src_guid);
            if (it == t.owners.end()) t.owners.emplace(std::string(src_guid), std::string(f[info + 1]));
            else it->second.assign(f[info + 1]);
        }
    }
    if (event == "UNIT_DIED") {
        if (is_player_unit_guid(dst_guid)) t.deaths.push_back({t_ms, std::string(dst_guid)});
        return;
    }
    if (event == "SPELL_SUMMON") {
        if (is_player_unit_guid(src_guid)) t.owners.insert_or_assign(std::string(dst_guid), std::string(src_guid));
        return;
    }
    if (event == "SWING_DAMAGE" || event == "RANGE_DAMAGE" || event == "SPELL_DAMAGE" || event == "SWING_MISSED" ||
        event == "RANGE_MISSED" || event == "SPELL_MISSED") {
        if (is_player_unit_guid(dst_guid) && dst_guid != src_guid && takes_side(src_flags) && takes_side(dst_flags) &&
            ((src_flags & kFlagHostile) != 0) != ((dst_flags & kFlagHostile) != 0)) {
            t.hits.push_back({std::string(src_guid), t_ms, std::string(dst_guid)});
        }
        return;
    }
    const bool applied = event == "SPELL_AURA_APPLIED";
    if (!applied && event != "SPELL_AURA_REMOVED" && event != "SPELL_AURA_BROKEN" && event != "SPELL_AURA_BROKEN_SPELL") return;
    if (f.size() < 13) return;
    const std::string_view type = f[12];
    const std::uint32_t id = read_id(field_at(f, 9));
    const std::string_view spell = unquote(field_at(f, 10));
    if (type == "BUFF") {
        if (!applied || !is_player_unit_guid(dst_guid) || dst_guid == src_guid) return;
        if (!is_external_buff_name(unicode_lower(spell)) || !(src_flags & kFlagControlled)) return;
        const bool src_hostile = src_flags & kFlagHostile;
        const bool ok = src_hostile ? (dst_flags & kFlagControlled) && (dst_flags & kFlagHostile)
                                    : (src_flags & kFlagFriendly) && (dst_flags & kFlagControlled) && (dst_flags & kFlagFriendly) &&
                                          !(dst_flags & kFlagHostile);
        if (ok) t.external_buffs.push_back({std::string(src_guid), std::string(dst_guid), t_ms, std::string(spell)});
        return;
    }
    if (type != "DEBUFF" || !is_player_unit_guid(dst_guid) || !is_hard_cc_spell(id)) return;
    if (applied) {
        if (takes_side(src_flags) && takes_side(dst_flags) &&
            ((src_flags & kFlagHostile) != 0) != ((dst_flags & kFlagHostile) != 0)) {
            t.cc.push_back({std::nullopt, std::string(src_guid), std::string(dst_guid), std::string(spell), t_ms});
        }
        return;
    }
    if (auto* open = find_open_cc(t.cc, dst_guid, spell)) open->end_ms = t_ms;
}

std::optional<OwnerInfo> owner_of_unit(const TeamplayTracker& t, std::string_view guid) {
    if (t.units.empty()) return std::nullopt;
    const auto owner = t.owners.find(guid);
    if (owner == t.owners.end()) return std::nullopt;
    const auto unit = t.units.find(owner->second);
    if (unit == t.units.end()) return std::nullopt;
    return OwnerInfo{unit->second.full_name, t.my_guid && *t.my_guid == owner->second, unit->second.hostile};
}

}  // namespace velkaro::game_parsers::wow
