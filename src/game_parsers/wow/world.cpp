// Bookkeeping every in-window line passes first: hits on buildings, the player's own
// vehicle, and in the open world the damage exchanged with hostile players, players under
// mind control and duels (a same-faction player turning hostile and friendly again); after
// the pass, one line per duel opponent and the world-PvP background line.
#include <algorithm>

#include <fmt/format.h>

#include "game_parsers/wow/context.h"
#include "game_parsers/wow/line_reader.h"

namespace velkaro::game_parsers::wow {
namespace {

constexpr std::uint32_t kPvpInstanceIds[] = {30,   489,  529,  559,  562,  566,  572,  607,  617,  618,
                                             628,  726,  727,  761,  968,  980,  998,  1105, 1134, 1504,
                                             1505, 1552, 1672, 1681, 1803, 1825, 1911, 2106, 2107, 2118,
                                             2167, 2197, 2245, 2373, 2509, 2547, 2563, 2759};

constexpr std::uint64_t kDuelStartMs = 2000;
constexpr std::uint64_t kDuelEndMs = 120000;
constexpr std::uint64_t kLastBlowMs = 601;
constexpr std::uint64_t kMindControlMs = 90000;

bool in_open_world(WowParseContext& ctx) {
    if (ctx.current_difficulty != 0) return false;
    // Worked out again only when the instance changed.
    auto& known = ctx.open_world_instance;
    if (!known || known->first != ctx.current_instance_id) {
        known = {ctx.current_instance_id,
                 std::find(std::begin(kPvpInstanceIds), std::end(kPvpInstanceIds), ctx.current_instance_id) ==
                     std::end(kPvpInstanceIds)};
    }
    return known->second;
}

bool is_mind_control_aura(std::string_view lower) {
    return lower == "dominate mind" || lower == "mind control" || lower == "精神控制" || lower == "统御意志";
}

bool mind_controlled(const WowParseContext& ctx, std::string_view guid, std::uint64_t t) {
    const auto it = ctx.mind_controlled_at.find(guid);
    return it != ctx.mind_controlled_at.end() && sat_sub(t, it->second) < kMindControlMs;
}

void push_situation(WowParseContext& ctx, std::uint64_t t, std::string text, std::uint32_t score) {
    auto e = make_game_event(t, "situation", std::move(text), score);
    e.source_name = ctx.player_name;
    e.is_opponent = false;
    ctx.events.push_back(std::move(e));
}

void track_duel_unit(WowParseContext& ctx, std::string_view guid, std::string_view name, std::uint32_t flags,
                     bool is_player, std::uint64_t t) {
    if (!is_player_guid(guid) || is_player) return;
    // One look-up per unit and line: its last friendly and hostile lines together.
    auto& watch = ctx.duel_watch[guid];
    if (is_hostile_flags(flags)) {
        if (watch.last_friendly) {
            const std::uint64_t friendly = *watch.last_friendly;
            watch.last_friendly.reset();
            if (!mind_controlled(ctx, guid, t) && sat_sub(t, friendly) <= kDuelStartMs) {
                push_situation(ctx, t,
                               fmt::format("决斗开始:对手 [{}](倒计时走完,对方从友方变成可攻击;决斗不会真死,输家停在 1 血)",
                                           name),
                               80);
            }
        }
        if (!watch.last_hostile) ++ctx.duel_hostile_units;
        watch.last_hostile = t;
        if (!watch.first_hostile) watch.first_hostile = t;
        return;
    }
    if (!(flags & unit_flag::kFriendly)) return;
    watch.last_friendly = t;
    if (!watch.last_hostile) return;
    const std::uint64_t h = *watch.last_hostile;
    watch.last_hostile.reset();
    --ctx.duel_hostile_units;
    if (sat_sub(t, h) > kDuelEndMs || mind_controlled(ctx, guid, t)) return;
    ctx.past_duel_opponents.emplace(guid);
    enum class Outcome { Won, Lost, Undecided } outcome = Outcome::Undecided;
    if (const auto x = ctx.world_pvp_last_exchange.find(guid);
        x != ctx.world_pvp_last_exchange.end() && sat_sub(t, x->second.first) < kLastBlowMs) {
        outcome = x->second.second ? Outcome::Won : Outcome::Lost;
    }
    std::uint64_t start = h;
    if (watch.first_hostile) {
        start = *watch.first_hostile;
        watch.first_hostile.reset();
    }
    ctx.duel_opponents.emplace_back(std::string(name), start);
    if (outcome == Outcome::Undecided && sat_sub(t, h) > kDuelStartMs) return;
    std::string text;
    switch (outcome) {
        case Outcome::Won: text = fmt::format("决斗结束:你赢了 —— 把 [{}] 打到 1 血(决斗不会真死;不是击杀)", name); break;
        case Outcome::Lost:
            text = fmt::format("决斗结束:你输了 —— 被 [{}] 打到 1 血(决斗不会真死,输家停在 1 血;不是阵亡)", name);
            break;
        case Outcome::Undecided:
            text = fmt::format("决斗结束:和 [{}] 的决斗分出了结果(日志看不出谁赢,以画面上的决斗播报为准;决斗不会真死)", name);
            break;
    }
    push_situation(ctx, t, std::move(text), 95);
    ctx.ledger_moments.push_back({"决斗分胜负", t, {std::string(guid)}});
}

}  // namespace

bool track_world_bookkeeping(WowParseContext& ctx, const LineView& line) {
    const std::string_view e = line.event;
    const std::uint64_t t = line.rel_ms;
    if (e == "SPELL_BUILDING_DAMAGE") {
        ctx.building_hits.push_back({unquote(line.field(6)), t, line.src_flags,
                                     is_vehicle_guid(line.src_guid) && (line.src_flags & unit_flag::kMine)});
        return true;
    }
    if (is_vehicle_guid(line.src_guid) && (line.src_flags & unit_flag::kMine)) {
        const bool dst_enemy = !(line.dst_flags & unit_flag::kFriendly);
        ctx.vehicle_actions.push_back({unquote(line.field(2)), e, unquote(line.field(10)), t,
                                       is_vehicle_guid(line.dst_guid) && dst_enemy,
                                       is_player_guid(line.dst_guid) && dst_enemy});
    }
    if (!in_open_world(ctx)) return false;
    if (e.ends_with("_DAMAGE") && line.src_is_player != line.dst_is_player) {
        const std::string_view other = line.src_is_player ? line.dst_guid : line.src_guid;
        const std::uint32_t other_flags = line.src_is_player ? line.dst_flags : line.src_flags;
        if (is_player_guid(other) && is_hostile_flags(other_flags)) {
            ctx.world_pvp_last_exchange[other] = {t, line.src_is_player};
        }
    }
    if (e == "SPELL_AURA_APPLIED" && is_player_guid(line.dst_guid) &&
        is_mind_control_aura(ctx.keys.lower(unquote(line.field(10))))) {
        ctx.mind_controlled_at[line.dst_guid] = t;
    }
    track_duel_unit(ctx, line.src_guid, line.src_name, line.src_flags, line.src_is_player, t);
    track_duel_unit(ctx, line.dst_guid, line.dst_name, line.dst_flags, line.dst_is_player, t);
    return false;
}

void write_duel_lines(WowParseContext& ctx) {
    for (const auto& [name, start] : ctx.duel_opponents) {
        push_situation(ctx, start,
                       fmt::format("决斗对手:[{}] —— 最晚这一刻已经开打(日志里他从这时起可攻击);同一阵营、平时是友方,打完又是自己人",
                                   name),
                       85);
    }
    if (ctx.duel_opponents.empty()) return;
    ctx.emit(
        0, "situation",
        fmt::format("录像类型:野外 1v1 插旗(同阵营切磋)—— 这段录像里有 {} 场决斗,对手和你是同一阵营、平时是友方,只在决斗那几十秒里能互打,"
                    "打完又是自己人;不是野外撞见敌对阵营(不是红名、不是偷袭路人),也不是战场 / 竞技场:没有队友、没有旗、没有比分,"
                    "谁先被打到 1 血谁输,不会真死。对手是谁要等真正开打才知道(看「决斗对手」那一条)—— 开打以前画面上的决斗邀请、"
                    "等人接,确认不了是发给谁的{}。这条是给你的背景,不是开场白 —— 第一句别拿它交代录像",
                    ctx.duel_opponents.size(),
                    ctx.duel_hostile_units == 0 ? ";这段录像里周围也没有敌对阵营的玩家(没有红名)" : ""),
        90);
}

}  // namespace velkaro::game_parsers::wow
