// Kills, deaths and multi-kills: the player's kills with multi-kill wording, kills the
// player took part in, the bosses of Alterac Valley and the player's own deaths.
#include <algorithm>
#include <cmath>
#include <fmt/format.h>

#include "game_parsers/wow/context.h"
#include "game_parsers/common/wow_texts.h"

namespace velkaro::game_parsers::wow {
namespace {

constexpr std::uint64_t kMultiKillWindowMs = 8000;
constexpr std::uint64_t kOwnPositionAgeMs = 15000;

bool is_direct_damage(std::string_view e) {
    return e == "SPELL_DAMAGE" || e == "RANGE_DAMAGE" || e == "SWING_DAMAGE";
}

// Boss name fragments of Alterac Valley. The Stormpike family name alone is left out: it
// is also carried by the valley's guards and other units.
constexpr std::string_view kAvBossParts[] = {"drek'thar", "德雷克塔尔", "vanndar", "范达尔", "balinda",
                                             "巴琳达",    "galvangar",  "加尔范"};

GameHighlightEvent unit_event(std::uint64_t t, std::string_view type, std::string text, std::uint32_t score,
                              std::string_view source) {
    auto e = make_game_event(t, std::string(type), std::move(text), score);
    e.source_name = std::string(source);
    e.is_opponent = false;
    return e;
}

}  // namespace

bool is_av_boss(const LineView& line) {
    // Bosses are creatures: a player, pet or guardian of a similar name is none.
    if (guid_kind(line.dst_guid) != GuidKind::Creature) return false;
    for (auto part : kAvBossParts) {
        if (line.dst_key.find(part) != std::string_view::npos) return true;
    }
    return false;
}

void track_damage_for_kills(WowParseContext& ctx, const LineView& line) {
    if (line.src_is_player) {
        if (is_direct_damage(line.event)) ctx.damaged_by_me.emplace(line.dst_guid);
        return;
    }
    if (is_direct_damage(line.event) || line.event == "SPELL_PERIODIC_DAMAGE") {
        // The GUID is copied only for a unit not hit before.
        const bool by_group = (line.src_flags & unit_flag::kGroup) != 0;
        if (auto it = ctx.last_hit_by_group.find(line.dst_guid); it != ctx.last_hit_by_group.end()) it->second = by_group;
        else ctx.last_hit_by_group.emplace(std::string(line.dst_guid), by_group);
    }
}

void handle_unit_died(WowParseContext& ctx, const LineView& line) {
    const std::uint64_t t = line.rel_ms;
    if (line.dst_flags & unit_flag::kPlayer) {
        const bool friendly = (line.dst_flags & unit_flag::kFriendly) != 0;
        ctx.player_deaths.push_back({t, friendly});
        if (!friendly) ctx.enemy_player_deaths.push_back({t, std::string(line.dst_key)});
    }
    if (line.dst_is_player) {
        // The player's death: where, and how far the nearest team-mate was.
        std::string text(kWowDeathText);
        const Position* own = nullptr;
        if (!ctx.own_track.empty() && sat_sub(t, ctx.own_track.back().t_ms) <= kOwnPositionAgeMs) own = &ctx.own_track.back();
        if (own) {
            const auto place = landmark_near(ctx, own->x, own->y, own->map);
            if (place) text = fmt::format("{}(倒下于{}一带)", kWowDeathText, *place);
            if (ctx.player_guid) {
                std::optional<double> nearest;
                for (const auto& [guid, u] : ctx.player_units) {
                    if (guid == *ctx.player_guid || (u.flags & 0x410) != 0x410 || !std::isfinite(u.x)) continue;
                    if (sat_sub(t, u.last_seen_ms) > kOwnPositionAgeMs) continue;
                    const double d = std::hypot(u.x - own->x, u.y - own->y);
                    if (!nearest || d < *nearest) nearest = d;
                }
                if (nearest) {
                    text = place ? fmt::format("玩家死亡(倒下于{}一带;最近的队友约 {:.0f} 码外)", *place, *nearest)
                                 : fmt::format("玩家死亡(倒下时最近的队友约 {:.0f} 码外)", *nearest);
                }
            }
        }
        ctx.events.push_back(unit_event(t, "death", std::move(text), 0, line.dst_name));
        // The enemies fought in the last 10 s, for the cooldown ledger; sorted, so the
        // ledger line does not follow the table's hash order.
        LedgerMoment moment{"你倒下", t, {}};
        for (const auto& [key, when] : ctx.engaged_enemies) {
            if (sat_sub(t, when) > 10000) continue;
            if (const auto g = ctx.guid_by_short_name.find(key); g != ctx.guid_by_short_name.end()) {
                moment.guids.push_back(g->second);
            }
        }
        std::sort(moment.guids.begin(), moment.guids.end());
        ctx.ledger_moments.push_back(std::move(moment));
        return;
    }
    if (is_av_boss(line)) {
        const bool took_part = ctx.damaged_by_me.contains(line.dst_guid) || ctx.my_kills.contains(line.dst_guid);
        ctx.events.push_back(unit_event(
            t, "kill",
            took_part ? fmt::format("亲自击杀/参与首领: {}", line.dst_name)
                      : fmt::format("战场首领被击杀: {}", line.dst_name),
            took_part ? 100 : 90, line.dst_name));
        return;
    }
    if (auto it = ctx.my_kills.find(line.dst_guid); it != ctx.my_kills.end()) {
        ctx.my_kills.erase(it);
        return;
    }
    auto it = ctx.damaged_by_me.find(line.dst_guid);
    if (it == ctx.damaged_by_me.end()) return;
    ctx.damaged_by_me.erase(it);
    std::string text;
    if (line.dst_guid.starts_with("Player-")) {
        text = fmt::format("对手 [{}] 被击杀了(你打过他,最后一击是队友 —— 他已经死了)", line.dst_name);
    } else if (ctx.encounter_seen) {
        text = fmt::format("你和队友一起打的 {} 倒了", line.dst_name);
    } else if (auto g = ctx.last_hit_by_group.find(line.dst_guid); g != ctx.last_hit_by_group.end() && g->second) {
        text = fmt::format("你打过的 {} 倒了(最后一击是你的宠物或队友)", line.dst_name);
    } else {
        text = fmt::format("你打过的 {} 倒了(最后一击不是你)", line.dst_name);
    }
    ctx.events.push_back(unit_event(t, "assist", std::move(text), 40, line.dst_name));
}

void handle_party_kill(WowParseContext& ctx, const LineView& line) {
    if (!line.src_is_player) return;
    const std::uint64_t t = line.rel_ms;
    std::erase_if(ctx.recent_kill_times, [&](std::uint64_t k) { return sat_sub(t, k) > kMultiKillWindowMs; });
    const std::size_t n = ctx.recent_kill_times.size();
    ctx.recent_kill_times.push_back(t);
    static constexpr std::pair<std::string_view, std::uint32_t> kTemplates[] = {
        {"击杀: ", 80}, {"双杀 Double Kill! ", 90}, {"三杀 Triple Kill! ", 95}, {"四杀 Quad Kill! ", 98},
        {"超神 Rampage! ", 100}};
    const auto& [prefix, score] = kTemplates[n < 4 ? n : 4];
    ctx.events.push_back(unit_event(t, "kill", std::string(prefix) + std::string(line.dst_name), score, line.src_name));
    ctx.my_kills.emplace(line.dst_guid);
    if (auto it = ctx.damaged_by_me.find(line.dst_guid); it != ctx.damaged_by_me.end()) ctx.damaged_by_me.erase(it);
}

}  // namespace velkaro::game_parsers::wow
