// Vehicle rides of the player, the battleground announcer's shouts with the round and the
// side the player's team plays in it, and bombardments of buildings when no shout speaks
// of them.
#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "game_parsers/wow/context.h"

namespace velkaro::game_parsers::wow {
namespace {

bool contains(std::string_view s, std::string_view w) { return s.find(w) != std::string_view::npos; }

bool hit_is_ours(const BuildingHit& h) { return h.by_my_vehicle || (h.source_flags & unit_flag::kFriendly); }
bool hit_is_theirs(const BuildingHit& h) { return !h.by_my_vehicle && (h.source_flags & unit_flag::kHostile); }

enum class RoundSide { Attacking, Defending, Undecided };

}  // namespace

void write_vehicle_rides(WowParseContext& ctx) {
    const auto& acts = ctx.vehicle_actions;
    const auto& own = ctx.player_actions;  // log order
    const auto action_between = [&](std::uint64_t a, std::uint64_t b) {
        const auto it = std::upper_bound(own.begin(), own.end(), a, [](std::uint64_t t, const PlayerAction& p) { return t < p.t; });
        return it != own.end() && it->t < b;
    };
    for (std::size_t i = 0; i < acts.size();) {
        const std::string_view vehicle = acts[i].vehicle;
        std::size_t j = i + 1;
        while (j < acts.size() && acts[j].vehicle == vehicle && !action_between(acts[j - 1].t, acts[j].t)) ++j;
        const std::uint64_t start = acts[i].t, end = std::max(acts[j - 1].t, start);
        const std::uint64_t s = (end - start) / 1000;
        std::vector<std::string_view> names;
        std::size_t casts = 0, vehicle_hits = 0, player_hits = 0;
        for (std::size_t k = i; k < j; ++k) {
            const auto& a = acts[k];
            if (a.event == "SPELL_CAST_SUCCESS") {
                ++casts;
                if (!a.spell.empty() && std::find(names.begin(), names.end(), a.spell) == names.end()) names.push_back(a.spell);
            }
            if (a.event.ends_with("_DAMAGE") && a.hit_enemy_vehicle) ++vehicle_hits;
            if (a.hit_enemy_player) ++player_hits;
        }
        std::string line = fmt::format("你登上「{}」,接下来 {} 秒一直坐在上面操控:", vehicle, s);
        if (casts > 0) fmt::format_to(std::back_inserter(line), "{} {} 发", fmt::join(names, " / "), casts);
        if (vehicle_hits > 0) fmt::format_to(std::back_inserter(line), ",命中敌方载具(攻城车等){} 次", vehicle_hits);
        if (player_hits > 0) fmt::format_to(std::back_inserter(line), ",命中敌方玩家 {} 次", player_hits);
        fmt::format_to(std::back_inserter(line),
                       "。这 {} 秒里主角一直坐在载具里(没有任何步行动作),不是步行作战,也没有潜行 / 绕后;下车另有一条事件", s);
        auto ride = make_game_event(start, "situation", std::move(line), 75);
        ride.dur_ms = end - start;
        ctx.events.push_back(std::move(ride));

        std::string leave = fmt::format("你离开了「{}」(刚才在上面坐了 {} 秒),从这一刻起是步行", vehicle, s);
        std::uint64_t at = end;
        const auto next = std::upper_bound(own.begin(), own.end(), end, [](std::uint64_t t, const PlayerAction& p) { return t < p.t; });
        if (next != own.end() && next->t - end <= 30000) {
            if (next->label == "阵亡") {
                leave = fmt::format("「{}」被打爆,你在上面阵亡(刚才坐了 {} 秒)", vehicle, s);
                at = next->t;
            } else if (!next->label.empty()) {
                fmt::format_to(std::back_inserter(leave), ";下来后的第一个动作是「{}」", next->label);
                at = next->t;
            }
        }
        if (start < end) ctx.emit(at, "situation", std::move(leave), 60);
        i = j;
    }
}

void write_siege_lines(WowParseContext& ctx) {
    std::vector<std::uint64_t> round_starts;
    for (const auto& [t, text] : ctx.creature_emotes) {
        if (contains(text, "战斗开始")) round_starts.push_back(t);
    }
    bool building_words = false;
    for (const auto& [t, text] : ctx.creature_emotes) {
        const std::size_t k = std::upper_bound(round_starts.begin(), round_starts.end(), t) - round_starts.begin();
        const std::uint64_t from = k == 0 ? 0 : round_starts[k - 1];
        const std::optional<std::uint64_t> to = k < round_starts.size() ? std::optional(round_starts[k]) : std::nullopt;
        std::size_t ours = 0, theirs = 0;
        for (const auto& h : ctx.building_hits) {
            if (h.t < from || (to && h.t >= *to)) continue;
            ours += hit_is_ours(h);
            theirs += hit_is_theirs(h);
        }
        const RoundSide side = ours > theirs ? RoundSide::Attacking : theirs > ours ? RoundSide::Defending : RoundSide::Undecided;
        const std::string_view side_word =
            side == RoundSide::Attacking ? "本回合你方是攻方" : side == RoundSide::Defending ? "本回合你方是守方" : "";
        const bool decided = side != RoundSide::Undecided;
        std::string line;
        std::uint32_t score = 50;
        if (contains(text, "战斗开始")) {
            const std::string_view role = side == RoundSide::Attacking   ? "你方是攻方:开攻城车一道道砸门,最后夺宝库里的圣物"
                                          : side == RoundSide::Defending ? "你方是守方:用炮台和人拦住敌方攻城车,门每多撑一会儿都算数"
                                                                         : "攻守方从日志判断不出";
            line = fmt::format("系统播报「{}」—— 第{}回合开始;{}", text, k, role);
            score = 70;
        } else if (contains(text, "回合") && contains(text, "结束")) {
            line = fmt::format("系统播报「{}」", text);
            score = 85;
        } else if (contains(text, "被摧毁") || contains(text, "被攻破")) {
            line = fmt::format("系统播报「{}」{}{}{}", text, decided ? "——" : "", side_word,
                               side == RoundSide::Attacking   ? ",你方推进了一步(好消息)"
                               : side == RoundSide::Defending ? ",你方丢了这一处(坏消息)"
                                                              : "");
            score = 80;
        } else if (contains(text, "遭到攻击") || contains(text, "遭到了攻击")) {
            const std::string_view place = contains(text, "门") ? "门" : "这一处";
            const std::string state = side == RoundSide::Attacking   ? std::string("你方的车在砸它,还没破")
                                      : side == RoundSide::Defending ? fmt::format("敌方的车在砸你方的{},还没破", place)
                                                                     : std::string("还没破");
            line = fmt::format("系统播报「{}」——{}{}{}", text, side_word, decided ? "," : "", state);
            score = 55;
        } else {
            line = fmt::format("系统播报「{}」", text);
        }
        building_words = building_words || contains(text, "遭到攻击") || contains(text, "被摧毁") || contains(text, "被攻破");
        ctx.emit(t, "situation", std::move(line), score);
    }
    if (building_words) return;

    // Bombardments: an episode opens when a building was not hit in the 90 s before.
    std::vector<const BuildingHit*> hits;
    hits.reserve(ctx.building_hits.size());
    for (const auto& h : ctx.building_hits) hits.push_back(&h);
    std::stable_sort(hits.begin(), hits.end(), [](const BuildingHit* a, const BuildingHit* b) { return a->t < b->t; });
    std::unordered_map<std::string_view, std::uint64_t> last_hit;
    std::unordered_map<std::string_view, std::vector<const BuildingHit*>> by_building;
    for (const BuildingHit* h : hits) by_building[h->building].push_back(h);
    for (const BuildingHit* h : hits) {
        const auto prev = last_hit.find(h->building);
        const bool opens = prev == last_hit.end() || h->t - prev->second >= 90001;
        last_hit[h->building] = h->t;
        if (!opens) continue;
        const auto& same = by_building[h->building];
        std::size_t c = 0, ours = 0, theirs = 0;
        for (auto it = std::lower_bound(same.begin(), same.end(), h->t,
                                        [](const BuildingHit* x, std::uint64_t t) { return x->t < t; });
             it != same.end() && (*it)->t - h->t <= 90000; ++it) {
            ++c;
            ours += hit_is_ours(**it);
            theirs += hit_is_theirs(**it);
        }
        const std::string_view attacker = h->by_my_vehicle ? "你驾驶的载具"
                                          : ours > theirs  ? "我方"
                                          : theirs > ours  ? "敌方"
                                                           : "";
        ctx.emit(h->t, "situation", fmt::format("「{}」开始挨{}攻城器械轰击(随后 90 秒内 {} 次)", h->building, attacker, c), 55);
    }
}

}  // namespace velkaro::game_parsers::wow
