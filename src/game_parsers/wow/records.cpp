// Zone, map, encounter, combatant and emote lines, the flags carried into the recording
// and the cooldowns used shortly before it; battleground landmarks; faction and flag words.
#include <charconv>
#include <cmath>

#include "game_parsers/wow/context.h"
#include "game_parsers/wow/line_reader.h"
#include "game_parsers/wow/spell_table.h"
#include "util/text.h"
#include "game_parsers/common/wow_texts.h"

namespace velkaro::game_parsers::wow {
namespace {

constexpr int kBefore = 0, kInside = 1;

std::string_view field(const std::vector<std::string_view>& f, std::size_t i) {
    return i < f.size() ? f[i] : std::string_view{};
}

template <class T>
bool parse_unsigned(std::string_view s, T& v) {
    s = trim_field(s);
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return false;
    const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return ec == std::errc{} && p == s.data() + s.size();
}

template <class T>
T unsigned_or_zero(std::string_view s) {
    T v = 0;
    return parse_unsigned(s, v) ? v : T{0};
}

bool parse_double(std::string_view s, double& v) {
    s = trim_field(s);
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return false;
    const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return ec == std::errc{} && p == s.data() + s.size();
}

bool contains(std::string_view s, std::string_view w) { return s.find(w) != std::string_view::npos; }

constexpr std::uint32_t kArenaIds[] = {559,  562,  572,  617,  618,  980,  1134, 1504, 1505, 1552,
                                       1672, 1825, 1911, 2167, 2373, 2509, 2547, 2563, 2759};

}  // namespace

const std::vector<BattlegroundLandmarks>& battleground_landmarks() {
    static const std::vector<BattlegroundLandmarks> table = {
        {{"Warsong Gulch", "战歌峡谷"}, {{"联盟旗室", 0.5, 0.12, 0.2}, {"中场", 0.5, 0.5, 0.24}, {"部落旗室", 0.5, 0.88, 0.2}}},
        {{"Arathi Basin", "阿拉希盆地"},
         {{"马厩", 0.49, 0.15, 0.14},
          {"伐木场", 0.24, 0.42, 0.14},
          {"铁匠", 0.47, 0.47, 0.13},
          {"金矿", 0.72, 0.65, 0.14},
          {"农场", 0.57, 0.78, 0.14}}},
        {{"Eye of the Storm", "风暴之眼"},
         {{"西北塔", 0.27, 0.28, 0.17},
          {"东北塔", 0.73, 0.28, 0.17},
          {"西南塔", 0.27, 0.72, 0.17},
          {"东南塔", 0.73, 0.72, 0.17},
          {"中央旗点", 0.5, 0.5, 0.15}}},
        {{"Alterac Valley", "奥特兰克山谷"},
         {{"北端雷矛基地一带", 0.5, 0.1, 0.32},
          {"联盟侧前线", 0.5, 0.33, 0.28},
          {"中部战场", 0.5, 0.5, 0.26},
          {"部落侧前线", 0.5, 0.67, 0.28},
          {"南端霜狼基地一带", 0.5, 0.9, 0.32}}},
    };
    return table;
}

bool is_arena_instance(std::uint32_t id) {
    for (auto a : kArenaIds) {
        if (a == id) return true;
    }
    return false;
}

std::optional<Side> flag_aura_side(std::string_view aura) {
    const std::string l = unicode_lower(aura);
    if (contains(l, "部落") || contains(l, "horde")) return Side::Horde;
    if (contains(l, "联盟") || contains(l, "聯盟") || contains(l, "alliance")) return Side::Alliance;
    return std::nullopt;
}

bool is_flag_aura(std::string_view l) {
    const bool flag = contains(l, "flag") || contains(l, "旗帜") || contains(l, "旗幟");
    return flag && !contains(l, "扔掉") && !contains(l, "dropped") && !contains(l, "recently");
}

bool is_middle_flag_aura(std::string_view aura) {
    if (contains(aura, "虚空风暴") || contains(aura, "虛空風暴")) return true;
    return contains(unicode_lower(aura), "netherstorm");
}

std::optional<Side> city_faction(std::string_view zone) {
    static constexpr std::string_view horde[] = {"奥格瑞玛", "奧格瑪", "orgrimmar", "雷霆崖",  "thunder bluff",
                                                 "幽暗城",   "undercity", "银月城",  "銀月城", "silvermoon"};
    static constexpr std::string_view alliance[] = {"暴风城", "暴風城", "stormwind", "铁炉堡", "鐵爐堡", "ironforge",
                                                    "达纳苏斯", "達納蘇斯", "darnassus", "埃索达", "艾克索達", "exodar"};
    const std::string l = unicode_lower(zone);
    for (auto w : horde) {
        if (contains(l, w)) return Side::Horde;
    }
    for (auto w : alliance) {
        if (contains(l, w)) return Side::Alliance;
    }
    return std::nullopt;
}

void handle_zone_change(WowParseContext& ctx, const std::vector<std::string_view>& f, int when, std::uint64_t rel) {
    ctx.current_instance_id = unsigned_or_zero<std::uint32_t>(field(f, 1));
    ctx.in_arena = is_arena_instance(ctx.current_instance_id);
    ctx.current_difficulty = f.size() >= 4 ? unsigned_or_zero<std::uint32_t>(field(f, 3)) : 0;
    const std::string_view zone = unquote(field(f, 2));
    const std::uint64_t p = when == kBefore ? 0 : rel;
    if (is_arena_instance(ctx.current_instance_id)) {
        if (!ctx.arena_open) ctx.arena_open = p;
    } else if (ctx.arena_open) {
        ctx.arena_spans.emplace_back(*ctx.arena_open, p);
        ctx.arena_open.reset();
    }
    if (when == kBefore) {
        ctx.zone_at_start = std::string(zone);
        ctx.current_zone = std::string(zone);
        ctx.flag_carriers_at_start.clear();
        ctx.encounter_seen = false;
        return;
    }
    if (when == kInside) {
        ctx.zones_entered.emplace_back(zone);
        if (!ctx.current_zone || *ctx.current_zone != zone) {
            ctx.current_zone = std::string(zone);
            ctx.emit(rel, "situation", std::string(kWowZonePrefix) + std::string(zone), 20);
        }
    }
    ctx.encounter_seen = false;
}

void handle_map_change(WowParseContext& ctx, const std::vector<std::string_view>& f) {
    std::uint32_t map = 0;
    if (!parse_unsigned(field(f, 1), map) || f.size() < 7) return;
    MapBounds b;
    if (!parse_double(f[3], b.x0) || !parse_double(f[4], b.x1) || !parse_double(f[5], b.y0) ||
        !parse_double(f[6], b.y1)) {
        return;
    }
    ctx.map_bounds[map] = b;
    const std::string_view name = unquote(field(f, 2));
    for (const auto& bg : battleground_landmarks()) {
        for (auto n : bg.names) {
            if (contains(name, n)) {
                ctx.current_battleground = &bg;
                return;
            }
        }
    }
}

void handle_encounter(WowParseContext& ctx, const std::vector<std::string_view>& f, bool start, int when,
                      std::uint64_t rel) {
    const std::string name(unquote(field(f, 2)));
    if (when == kBefore) {
        if (start) {
            ctx.open_encounter = OpenEncounter{name, 0};
            ctx.encounter_seen = true;
        } else {
            ctx.open_encounter.reset();
        }
        return;
    }
    if (when != kInside) return;
    if (!ctx.encounter_zone && ctx.current_zone) ctx.encounter_zone = ctx.current_zone;
    if (start) {
        ctx.encounter_seen = true;
        ctx.last_group_size = f.size() >= 5 ? unsigned_or_zero<std::uint32_t>(field(f, 4)) : 0;
        ctx.open_encounter = OpenEncounter{name, rel};
        return;
    }
    const bool success = trim_field(field(f, 5)) == "1";
    const std::uint64_t fight = unsigned_or_zero<std::uint64_t>(field(f, 6));
    std::uint64_t begin;
    if (ctx.open_encounter && ctx.open_encounter->name == name) begin = ctx.open_encounter->start;
    else begin = sat_sub(rel, fight);
    ctx.encounters.push_back({name, begin, rel, success ? EncounterOutcome::Won : EncounterOutcome::Lost});
    ctx.open_encounter.reset();
}

void handle_combatant_info(WowParseContext& ctx, const std::vector<std::string_view>& f, std::uint64_t abs_ms) {
    CombatantInfo c;
    c.guid = std::string(trim_field(field(f, 1)));
    unsigned faction = 0;
    c.faction = f.size() >= 3 && parse_unsigned(f[2], faction) && faction <= 255 ? static_cast<std::uint8_t>(faction) : 2;
    c.spec_id = f.size() >= 25 ? unsigned_or_zero<std::uint32_t>(f[24]) : 0;
    c.time = abs_ms;
    if (guid_kind(c.guid) == GuidKind::Player) ctx.combatants.push_back(std::move(c));
}

void handle_emote(WowParseContext& ctx, const std::vector<std::string_view>& f, std::uint64_t rel) {
    if (guid_kind(field(f, 1)) != GuidKind::Creature || f.size() < 6) return;
    // Fields 5 and on are one text again: from the start of field 5 to the end of the last.
    const char* begin = f[5].data();
    const char* end = f.back().data() + f.back().size();
    std::string_view text = trim_unicode_white(std::string_view(begin, static_cast<std::size_t>(end - begin)));
    text = unquote(text);
    if (!text.empty()) ctx.creature_emotes.emplace_back(rel, std::string(text));
}

void handle_pre_flag_aura(WowParseContext& ctx, const std::vector<std::string_view>& f, bool applied) {
    const std::string_view aura = unquote(field(f, 10));
    if (guid_kind(field(f, 5)) != GuidKind::Player) return;
    if (!is_flag_aura(unicode_lower(aura)) || is_middle_flag_aura(aura)) return;
    const std::string_view carrier = unquote(field(f, 6));
    auto& list = ctx.flag_carriers_at_start;
    if (applied) {
        std::erase_if(list, [&](const FlagCarrierAtStart& c) { return c.aura == aura; });
        list.push_back({std::string(carrier), std::string(aura), f.size() > 7 ? parse_unit_flags(f[7]) : 0});
    } else {
        std::erase_if(list, [&](const FlagCarrierAtStart& c) { return c.carrier == carrier; });
    }
}

void handle_pre_unit_died(WowParseContext& ctx, const std::vector<std::string_view>& f) {
    const std::string_view dead = unquote(field(f, 6));
    std::erase_if(ctx.flag_carriers_at_start, [&](const FlagCarrierAtStart& c) { return c.carrier == dead; });
}

void handle_pre_cast(WowParseContext& ctx, const std::vector<std::string_view>& f, std::uint64_t abs_ms) {
    const std::string_view caster = field(f, 1);
    if (guid_kind(caster) != GuidKind::Player) return;
    const std::uint32_t id = f.size() >= 10 ? unsigned_or_zero<std::uint32_t>(f[9]) : 0;
    const auto* row = find_spell_cooldown(id);
    if (!row || row->cd_base_s < 20.0f) return;
    ctx.last_cooldown_cast[{std::string(caster), row->zh_name}] = abs_ms;
    ctx.cooldown_uses.push_back({std::string(caster), row->zh_name, abs_ms, row->cd_base_s, row->cd_min_s});
}

std::optional<std::string_view> landmark_near(const WowParseContext& ctx, double x, double y, std::uint32_t map) {
    if (!ctx.current_battleground) return std::nullopt;
    const auto it = ctx.map_bounds.find(map);
    if (it == ctx.map_bounds.end()) return std::nullopt;
    const MapBounds& b = it->second;
    const auto norm = [](double a0, double a1, double v) {
        if (std::fabs(a0 - a1) < 1.0) return 0.5;
        const double r = (a0 - v) / (a0 - a1);
        return r < 0 ? 0.0 : (r > 1 ? 1.0 : r);
    };
    const double u = norm(b.y0, b.y1, y), v = norm(b.x0, b.x1, x);
    std::optional<std::string_view> best;
    double best_d = 0;
    for (const auto& lm : ctx.current_battleground->landmarks) {
        const double d = std::hypot(u - lm.u, v - lm.v);
        if (lm.radius >= d && (!best || d < best_d)) {
            best = lm.name;
            best_d = d;
        }
    }
    return best;
}

}  // namespace velkaro::game_parsers::wow
