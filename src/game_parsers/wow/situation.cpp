// The battle situation minute by minute and the idle periods. Positions, deaths and the
// player's track are sorted once and walked with the minutes, so a long recording costs
// one pass over each list.
#include <algorithm>
#include <cmath>
#include <fmt/format.h>

#include "game_parsers/wow/context.h"

namespace velkaro::game_parsers::wow {
namespace {

constexpr std::string_view kDirections[] = {"北", "东北", "东", "东南", "南", "西南", "西", "西北"};

std::size_t count_between(const std::vector<std::uint64_t>& times, std::uint64_t lo, std::uint64_t hi_excl) {
    return static_cast<std::size_t>(std::lower_bound(times.begin(), times.end(), hi_excl) -
                                    std::lower_bound(times.begin(), times.end(), lo));
}

}  // namespace

std::string_view direction_word(double bearing_deg) {
    double sector = std::floor((bearing_deg + 22.5) / 45.0);
    if (!(sector >= 0)) sector = 0;
    const auto index = static_cast<std::uint64_t>(std::min(sector, 1e18)) & 7;
    return kDirections[index];
}

void write_minute_situation(WowParseContext& ctx) {
    if (!ctx.advanced_seen || (ctx.hostile_player_damage_count < 6 && !ctx.current_battleground)) return;
    // Samples sorted by time; each keeps its place in the log for the map id choice.
    std::vector<std::size_t> order(ctx.combat_positions.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return ctx.combat_positions[a].t_ms < ctx.combat_positions[b].t_ms;
    });
    std::vector<Position> track = ctx.own_track;
    std::stable_sort(track.begin(), track.end(), [](const Position& a, const Position& b) { return a.t_ms < b.t_ms; });
    std::vector<std::uint64_t> friendly, enemy;
    for (const auto& d : ctx.player_deaths) (d.friendly ? friendly : enemy).push_back(d.t);
    std::sort(friendly.begin(), friendly.end());
    std::sort(enemy.begin(), enemy.end());

    std::size_t cursor = 0;
    std::vector<std::size_t> samples;
    for (std::uint64_t start = 0; start < ctx.duration_ms;) {
        const std::uint64_t end = std::min(ctx.duration_ms, start + 60000);
        const std::uint64_t minute_start = start;
        start = end;
        samples.clear();
        while (cursor < order.size() && ctx.combat_positions[order[cursor]].t_ms < minute_start) ++cursor;
        for (std::size_t k = cursor; k < order.size() && ctx.combat_positions[order[k]].t_ms < end; ++k) {
            samples.push_back(order[k]);
        }
        bool in_arena = false;
        for (const auto& [a, b] : ctx.arena_spans) in_arena = in_arena || (a < end && minute_start < b);
        if (ctx.arena_open) in_arena = in_arena || *ctx.arena_open < end;
        if (in_arena || samples.size() < 6) continue;
        double sx = 0, sy = 0;
        for (auto i : samples) {
            sx += ctx.combat_positions[i].x;
            sy += ctx.combat_positions[i].y;
        }
        const double cx = sx / static_cast<double>(samples.size()), cy = sy / static_cast<double>(samples.size());
        std::sort(samples.begin(), samples.end());  // log order
        const std::uint32_t map = ctx.combat_positions[samples[samples.size() / 2]].map;
        const std::size_t dead_mates = count_between(friendly, minute_start, end);
        const std::size_t dead_foes = count_between(enemy, minute_start, end);
        const std::uint64_t mid = minute_start + (end - minute_start) / 2;
        const Position* me = nullptr;
        {
            auto it = std::lower_bound(track.begin(), track.end(), mid,
                                       [](const Position& p, std::uint64_t t) { return p.t_ms < t; });
            const Position* best = nullptr;
            std::uint64_t best_d = 0;
            // The nearest before (the earliest of equal times) and after the midpoint.
            if (it != track.begin()) {
                auto before = std::prev(it);
                auto first_equal = std::lower_bound(track.begin(), track.end(), before->t_ms,
                                                    [](const Position& p, std::uint64_t t) { return p.t_ms < t; });
                best = &*first_equal;
                best_d = mid - before->t_ms;
            }
            if (it != track.end() && (!best || it->t_ms - mid < best_d)) {
                best = &*it;
                best_d = it->t_ms - mid;
            }
            if (best && best_d <= 45000) me = best;
        }
        const auto landmark = landmark_near(ctx, cx, cy, map);
        std::string line = fmt::format("战况(第{}分):", minute_start / 60000 + 1);
        if (me) {
            const std::string place = landmark
                ? fmt::format("主战场在{}一带", *landmark)
                : fmt::format("主战场在你{}方向",
                              direction_word(std::fmod(std::atan2(me->y - cy, cx - me->x) * 57.29577951308232 + 360.0, 360.0)));
            const double d = std::hypot(me->x - cx, me->y - cy);
            line += d > 200 ? fmt::format("{},距你约 {:.0f} 码(你不在主战场)", place, d)
                            : fmt::format("你在主战场附近({},距你约 {:.0f} 码)", place, d);
        } else {
            line += landmark ? fmt::format("交战集中在{}一带,你的位置未知", *landmark) : std::string("有交战但你的位置未知");
        }
        if (dead_mates + dead_foes > 0) line += fmt::format(";本分钟阵亡 我方{} vs 敌方{}", dead_mates, dead_foes);
        line += fmt::format(" [重心 {:.0f},{:.0f} @图{}]", cx, cy, map);
        ctx.emit(mid, "situation", std::move(line), 45);
    }
}

void write_idle_periods(WowParseContext& ctx) {
    if (ctx.player_engaged_times.empty()) return;
    std::vector<std::uint64_t> times = ctx.player_engaged_times;
    std::sort(times.begin(), times.end());
    times.erase(std::unique(times.begin(), times.end()), times.end());
    times.push_back(ctx.duration_ms);
    std::uint64_t prev = 0, total = 0;
    std::size_t periods = 0;
    for (auto b : times) {
        const std::uint64_t bound = std::min(ctx.duration_ms, b);
        if (bound > prev && bound - prev >= 45000) {
            auto e = make_game_event(prev, "disengage",
                                     fmt::format("脱战 {} 秒(从这一刻起未参与任何交战)", (bound - prev) / 1000), 40);
            e.dur_ms = bound - prev;
            ctx.events.push_back(std::move(e));
            total += bound - prev;
            ++periods;
        }
        prev = std::max(prev, bound);
    }
    if (total >= 60000) {
        ctx.emit(ctx.duration_ms == 0 ? 0 : ctx.duration_ms - 1, "situation",
                 fmt::format("全场统计{}:累计 {}分{:02}秒 未参与任何交战(共 {} 段)",
                             ctx.current_zone ? "(" + *ctx.current_zone + ")" : std::string(), total / 60000,
                             total % 60000 / 1000, periods),
                 35);
    }
}

}  // namespace velkaro::game_parsers::wow
