// Unit identity: GUID kinds, unit flags, short names, the player's GUID, the unit tables,
// the combat-line counts and the advanced parameters (health check and position).
#include <charconv>
#include <cstring>

#include "game_parsers/wow/context.h"
#include "game_parsers/wow/line_reader.h"
#include "util/text.h"

namespace velkaro::game_parsers::wow {
namespace {

bool parse_i64(std::string_view s, std::int64_t& v) {
    s = trim_field(s);
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return false;
    const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return ec == std::errc{} && p == s.data() + s.size();
}

// Plain decimals ("-1234.56") of at most fifteen digits: the digits as an integer are
// exact in a double, and so is the power of ten, so one division rounds as from_chars does.
bool plain_decimal(std::string_view s, double& v) {
    static constexpr double kPow10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    std::size_t i = s.starts_with('-') ? 1 : 0;
    std::uint64_t m = 0;
    unsigned digits = 0, fraction = 0;
    bool dot = false, any = false;
    for (; i < s.size(); ++i) {
        const char c = s[i];
        if (c >= '0' && c <= '9') {
            if (++digits > 15) return false;
            m = m * 10 + static_cast<unsigned>(c - '0');
            fraction += dot;
            any = true;
        } else if (c == '.' && !dot) {
            dot = true;
        } else {
            return false;
        }
    }
    if (!any) return false;
    const double x = static_cast<double>(m) / kPow10[fraction];
    v = s.front() == '-' ? -x : x;
    return true;
}

bool parse_u32(std::string_view s, std::uint32_t& v) {
    s = trim_field(s);
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return false;
    const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return ec == std::errc{} && p == s.data() + s.size();
}

bool ends_with(std::string_view s, std::string_view suffix) { return s.ends_with(suffix); }

// Whether a field holds a '.': fields are a few bytes long, too short for memchr to pay.
// A field of at most eight bytes with eight bytes of `text` from its start is tested as
// one word, without a loop.
bool has_dot(std::string_view s, std::string_view text) {
    const auto at = reinterpret_cast<std::uintptr_t>(s.data()), from = reinterpret_cast<std::uintptr_t>(text.data());
    if (s.size() <= 8 && at >= from && at + 8 <= from + text.size()) {
        std::uint64_t w;
        std::memcpy(&w, s.data(), 8);
        // Exact zero-byte marks of w ^ "........", kept for the field's own bytes.
        constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
        const std::uint64_t x = w ^ 0x2E2E2E2E2E2E2E2EULL;
        const std::uint64_t zero = ~(((x & kLow7) + kLow7) | x | kLow7);
        const std::uint64_t own = s.size() == 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * s.size())) - 1;
        return (zero & own) != 0;
    }
    for (const char c : s)
        if (c == '.') return true;
    return false;
}

bool is_combat_line(std::string_view e) {
    return ends_with(e, "_DAMAGE") || ends_with(e, "_HEAL") || e == "SPELL_INTERRUPT" || e == "PARTY_KILL";
}

}  // namespace

bool read_f64(std::string_view s, double& v) {
    s = trim_field(s);
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return false;
    if (plain_decimal(s, v)) return true;
    const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return ec == std::errc{} && p == s.data() + s.size();
}

GuidKind guid_kind(std::string_view g) {
    if (g.starts_with("Player-")) return GuidKind::Player;
    if (g.starts_with("Creature-")) return GuidKind::Creature;
    if (g.starts_with("Pet-")) return GuidKind::Pet;
    if (g.starts_with("Vehicle-")) return GuidKind::Vehicle;
    if (g.starts_with("GameObject-")) return GuidKind::GameObject;
    return GuidKind::Other;
}

std::uint32_t parse_unit_flags(std::string_view text) {
    // A field that starts and ends with a printable ASCII byte has no white space to trim.
    const auto printable = [](char c) { return c > ' ' && c < 0x7F; };
    std::string_view s = !text.empty() && printable(text.front()) && printable(text.back()) ? text : trim_unicode_white(text);
    while (s.starts_with("0x")) s.remove_prefix(2);
    if (s.empty() || s == "+" || s == "-") return 0;
    if (s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return 0;
    std::uint32_t v = 0;
    for (char c : s) {
        std::uint32_t d;
        if (c >= '0' && c <= '9') d = static_cast<std::uint32_t>(c - '0');
        else if (c >= 'a' && c <= 'f') d = static_cast<std::uint32_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') d = static_cast<std::uint32_t>(c - 'A' + 10);
        else return 0;
        if (v > 0xFFFFFFFu) return 0;
        v = v * 16 + d;
    }
    return v;
}

std::string name_key_of(std::string_view name) {
    const auto dash = name.find('-');
    return unicode_lower(name.substr(0, dash));
}

std::string_view NameKeys::key(std::string_view name) {
    const std::uint64_t tag = field_tag(name);
    Slot& slot = key_slots_[field_slot(name, tag, kKeyBits)];
    if (slot.tag == tag && slot.value.data() && same_field(slot.name, name)) return slot.value;
    auto it = full_.find(name);
    if (it == full_.end()) {
        const std::string_view shortname = name.substr(0, name.find('-'));
        auto c = cache_.find(shortname);
        if (c == cache_.end()) c = cache_.emplace(std::string(shortname), unicode_lower(shortname)).first;
        it = full_.emplace(std::string(name), std::string_view(c->second)).first;
    }
    slot = {tag, it->first, it->second};
    return it->second;
}

std::string_view NameKeys::lower(std::string_view name) {
    const std::uint64_t tag = field_tag(name);
    Slot& slot = lower_slots_[field_slot(name, tag, kLowerBits)];
    if (slot.tag == tag && slot.value.data() && same_field(slot.name, name)) return slot.value;
    auto it = lower_.find(name);
    if (it == lower_.end()) it = lower_.emplace(std::string(name), unicode_lower(name)).first;
    slot = {tag, it->first, it->second};
    return it->second;
}

std::string_view unquote_spell(const LineView& line) { return unquote(line.field(10)); }

std::optional<std::uint32_t> read_u32(std::string_view s) {
    s = trim_field(s);
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    std::uint32_t v = 0;
    const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || ec != std::errc{} || p != s.data() + s.size()) return std::nullopt;
    return v;
}

std::optional<std::uint32_t> event_spell_id(const LineView& line) { return line.size() < 10 ? 0 : read_u32(line.field(9)); }

std::uint32_t spell_id_of(const LineView& line) { return event_spell_id(line).value_or(0); }

bool WowParseContext::is_protagonist(std::string_view guid, std::string_view key) const {
    // Pets, creatures, vehicles and objects are never the player, whatever their name;
    // a player unit is compared by GUID once the player's is known.
    switch (guid_kind(guid)) {
        case GuidKind::Player: return player_guid ? same_field(guid, *player_guid) : key == player_short_name;
        case GuidKind::Other: return key == player_short_name;
        default: return false;
    }
}

void read_line_units(WowParseContext& ctx, LineView& line) {
    line.src_guid = line.field(1);
    line.src_name = unquote(line.field(2));
    line.src_key = ctx.keys.key(line.src_name);
    line.src_flags = line.size() > 3 ? parse_unit_flags(line.field(3)) : 0;
    line.dst_guid = line.field(5);
    line.dst_name = unquote(line.field(6));
    line.dst_key = ctx.keys.key(line.dst_name);
    line.dst_flags = line.size() > 7 ? parse_unit_flags(line.field(7)) : 0;
    line.src_is_player = ctx.is_protagonist(line.src_guid, line.src_key);
    line.dst_is_player = ctx.is_protagonist(line.dst_guid, line.dst_key);
}

void learn_units(WowParseContext& ctx, const LineView& line) {
    // The player's GUID, once.
    if (!ctx.player_guid) {
        if (line.src_key == ctx.player_short_name && guid_kind(line.src_guid) == GuidKind::Player) {
            ctx.player_guid = std::string(line.src_guid);
        } else if (line.dst_key == ctx.player_short_name && guid_kind(line.dst_guid) == GuidKind::Player) {
            ctx.player_guid = std::string(line.dst_guid);
        }
    }
    // Combat lines.
    if (is_combat_line(line.event)) {
        ++ctx.combat_event_count;
        if (line.src_key == ctx.player_short_name || line.dst_key == ctx.player_short_name) {
            ctx.player_engaged_times.push_back(line.rel_ms);
        }
    }
    // Unit tables.
    const auto note_unit = [&](std::string_view guid, std::string_view name, std::string_view key,
                               std::uint32_t flags) {
        if (guid_kind(guid) != GuidKind::Player) return;
        const auto learn_name = [&] {
            if (!name.empty() && !ctx.names_by_guid.contains(guid)) {
                ctx.names_by_guid.emplace(std::string(guid), std::string(name));
                ctx.guid_by_short_name.insert_or_assign(std::string(key), std::string(guid));
            }
        };
        // A line mostly names the units of the lines just before it.
        const std::uint64_t tag = field_tag(guid);
        auto& r = ctx.recent_units[field_slot(guid, tag, WowParseContext::kRecentUnitBits)];
        if (r.tag == tag && r.unit && same_field(r.guid, guid)) {
            if (!r.named && !name.empty()) {
                learn_name();
                r.named = true;
            }
            r.unit->flags = flags;
            r.unit->last_seen_ms = line.rel_ms;
            return;
        }
        learn_name();
        auto it = ctx.player_units.find(guid);
        if (it == ctx.player_units.end()) it = ctx.player_units.emplace(std::string(guid), PlayerUnit{}).first;
        it->second.flags = flags;
        it->second.last_seen_ms = line.rel_ms;
        r = {tag, it->first, &it->second, ctx.names_by_guid.contains(guid)};
    };
    note_unit(line.src_guid, line.src_name, line.src_key, line.src_flags);
    note_unit(line.dst_guid, line.dst_name, line.dst_key, line.dst_flags);

    // Advanced parameters.
    const std::string_view e = line.event;
    if (e.size() < 6) return;
    std::size_t info;
    if (e.starts_with("SPELL_") || e.starts_with("RANGE_")) info = 12;
    else if (e.starts_with("SWING_")) info = 9;
    else return;
    if (info >= line.size()) return;
    const std::string_view g = line.field(info);
    if (g.find('-') == std::string_view::npos) return;
    const GuidKind kind = guid_kind(g);
    if (kind == GuidKind::Other || (kind == GuidKind::Creature && g.size() < 9)) return;
    std::int64_t hp = 0, hp_max = 0;
    if (info + 3 >= line.size() || !parse_i64(line.field(info + 2), hp) || !parse_i64(line.field(info + 3), hp_max)) return;
    if (line.size() < info + 8) return;
    const std::size_t n = line.size();
    const auto& f = *line.fields;
    const std::string_view text = line.text;
    for (std::size_t i = info + 4; i < info + 24 && i + 3 < n; ++i) {
        const auto fx = f[i], fy = f[i + 1], fm = f[i + 2], ff = f[i + 3];
        if (!has_dot(fx, text) || !has_dot(fy, text) || !has_dot(ff, text) || has_dot(fm, text)) {
            continue;
        }
        double x, y, facing;
        std::uint32_t map;
        if (!read_f64(fx, x) || !read_f64(fy, y) || !read_f64(ff, facing) || !parse_u32(fm, map)) continue;
        ctx.advanced_seen = true;
        // The unit is mostly one of the line's own, just noted.
        PlayerUnit* unit = nullptr;
        const std::uint64_t tag = field_tag(g);
        if (const auto& r = ctx.recent_units[field_slot(g, tag, WowParseContext::kRecentUnitBits)];
            r.tag == tag && r.unit && same_field(r.guid, g))
            unit = r.unit;
        if (!unit)
            if (auto it = ctx.player_units.find(g); it != ctx.player_units.end()) unit = &it->second;
        if (unit) {
            unit->last_seen_ms = line.rel_ms;
            unit->x = x;
            unit->y = y;
        }
        if (ctx.player_guid && *ctx.player_guid == g) ctx.own_track.push_back({line.rel_ms, x, y, map});
        if (e.ends_with("_DAMAGE")) {
            ctx.combat_positions.push_back({line.rel_ms, x, y, map});
            if ((line.src_flags & 0x440) == 0x440 || (line.dst_flags & 0x440) == 0x440) {
                ++ctx.hostile_player_damage_count;
            }
        }
        break;
    }
}

}  // namespace velkaro::game_parsers::wow
