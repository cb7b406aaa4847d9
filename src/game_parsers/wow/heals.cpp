// Defensives, heals received, dispels and own interrupts; crowd control and cover that
// land on the player.
#include <charconv>
#include <fmt/format.h>

#include "game_parsers/wow/context.h"
#include "game_parsers/wow/line_reader.h"
#include "util/text.h"

namespace velkaro::game_parsers::wow {
namespace {



bool is_defensive(std::string_view l) {
    for (std::string_view n : {"宁静", "revival", "ironbark", "圣疗术", "还魂术", "life cocoon", "tranquility", "divine hymn",
                               "lay on hands", "守护之魂", "痛苦压制", "作茧缚命", "信仰飞跃", "铁木护甲", "leap of faith",
                               "guardian spirit", "神圣赞美诗", "真言术：障", "pain suppression", "spirit link totem",
                               "灵魂链接图腾", "power word: barrier"}) {
        if (l == n) return true;
    }
    return false;
}

void push(WowParseContext& ctx, const LineView& line, std::string_view type, std::string text, std::uint32_t score,
          bool opponent, std::optional<std::uint32_t> spell_id) {
    auto e = make_game_event(line.rel_ms, std::string(type), std::move(text), score);
    e.source_name = std::string(line.src_name);
    e.is_opponent = opponent;
    e.spell_id = spell_id;
    ctx.events.push_back(std::move(e));
}

}  // namespace

std::int64_t heal_amount_field(const std::vector<std::string_view>& f) {
    const std::size_t n = f.size();
    const std::size_t nil = n > 0 && trim_field(f.back()) == "nil" ? 1 : 0;
    if (n < 16 + nil) return 0;
    std::string_view s = trim_field(f[n - 4 - nil]);
    // One sign, "+" or "-": "+-5" is no amount.
    if (!s.empty() && s.front() == '+') {
        s.remove_prefix(1);
        if (!s.empty() && s.front() == '-') return 0;
    }
    std::int64_t v = 0;
    const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || ec != std::errc{} || p != s.data() + s.size()) return 0;
    return v;
}

std::optional<std::string> unit_name_by_guid(const TextMap<std::string>& names, std::string_view guid) {
    const auto it = names.find(guid);
    if (it == names.end()) return std::nullopt;
    return it->second;
}

bool handle_defensives_and_heals(WowParseContext& ctx, const LineView& line) {
    const std::string_view e = line.event;
    const std::uint64_t now = line.rel_ms;
    // 1. Own defensive.
    if (e == "SPELL_CAST_SUCCESS" && line.src_is_player) {
        const std::string_view spell = unquote_spell(line);
        if (is_defensive(ctx.keys.lower(spell))) {
            push(ctx, line, "heal", fmt::format("施放神级救人/减伤技能: {}", spell), 95, false, event_spell_id(line));
            return true;
        }
    }
    const bool from_friendly_player =
        is_player_guid(line.src_guid) && (line.src_flags & unit_flag::kFriendly) != 0;
    // 2. Heals received.
    if ((e == "SPELL_HEAL" || e == "SPELL_PERIODIC_HEAL") && line.dst_is_player && !line.src_is_player &&
        line.src_guid.size() >= 7 && from_friendly_player) {
        const std::int64_t amount = heal_amount_field(*line.fields);
        if (amount < 1) return true;
        auto it = ctx.heal_tallies.find(line.src_key);
        if (it == ctx.heal_tallies.end()) it = ctx.heal_tallies.emplace(std::string(line.src_key), std::pair{now, 0}).first;
        auto& [start, total] = it->second;
        if (sat_sub(now, start) > 3000) {
            start = now;
            total = 0;
        }
        total = total > INT64_MAX - amount ? INT64_MAX : total + amount;
        if (total < 4000) return true;
        // A stored time of 0 is a real line at the recording's start, not "none".
        if (const auto last = ctx.last_heal_line.find(line.src_key);
            last != ctx.last_heal_line.end() && sat_sub(now, last->second) < 8000) {
            return true;
        }
        const std::int64_t rounded = total > INT64_MAX - 50 ? INT64_MAX / 100 * 100 : (total + 50) / 100 * 100;
        const std::string_view spell = unquote_spell(line);
        push(ctx, line, "heal",
             ctx.past_duel_opponents.contains(line.src_guid)
                 ? fmt::format("刚才决斗的对手 [{}] 奶了你一口: {} (+{})(决斗打完,对方回到友方)", line.src_name, spell, rounded)
                 : fmt::format("队友 [{}] 奶了你一口: {} (+{})", line.src_name, spell, rounded),
             60, false, event_spell_id(line));
        ctx.last_heal_line.insert_or_assign(std::string(line.src_key), now);
        start = now;
        total = 0;
        return true;
    }
    // 3. Dispels.
    if (e == "SPELL_DISPEL" && line.dst_is_player && !line.src_is_player && from_friendly_player) {
        const std::string_view removed = line.size() >= 14 ? unquote(line.field(13)) : std::string_view{};
        const std::uint32_t id = line.size() >= 13 ? read_u32(line.field(12)).value_or(0) : 0;
        const bool control = is_crowd_control_spell(id, ctx.keys.lower(removed));
        push(ctx, line, "heal",
             control ? fmt::format("队友 [{}] 给你解了控: {}", line.src_name, removed)
                     : fmt::format("队友 [{}] 给你驱散了: {}", line.src_name, removed),
             control ? 75 : 30, false, event_spell_id(line));
        return true;
    }
    // 4. Own interrupt.
    if (e == "SPELL_INTERRUPT" && line.src_is_player) {
        const std::string_view spell = line.size() >= 14 ? unquote(line.field(13)) : std::string_view{};
        push(ctx, line, "interrupt", fmt::format("成功打断 [{}] 的 [{}]", line.dst_name, spell), 95, false,
             event_spell_id(line));
        return true;
    }
    return false;
}

bool on_aura_on_player(WowParseContext& ctx, const LineView& line) {
    if (!is_player_guid(line.src_guid)) return false;
    const std::string_view spell = unquote_spell(line);
    const std::string_view lower = ctx.keys.lower(spell);
    const auto id = event_spell_id(line);
    if (line.size() >= 13 && trim_field(line.field(12)) == "DEBUFF" && !(line.src_flags & unit_flag::kFriendly) &&
        is_crowd_control_spell(id.value_or(0), lower)) {
        push(ctx, line, "spell_cast", fmt::format("对手 [{}] 把你控住了: {}", line.src_name, spell), 65, true, id);
        return true;
    }
    if (!line.src_is_player && (line.src_flags & unit_flag::kFriendly) && is_team_help_spell(lower)) {
        push(ctx, line, "heal", fmt::format("队友 [{}] 给你套了: {}", line.src_name, spell), 80, false, id);
        return true;
    }
    return false;
}

}  // namespace velkaro::game_parsers::wow
