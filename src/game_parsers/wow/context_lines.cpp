// Closing lines about the recording as a whole: engagement spans, where the recording
// started, the player's faction and the hint about advanced combat logging.
#include <algorithm>
#include <fmt/format.h>

#include "game_parsers/wow/context.h"
#include "game_parsers/common/wow_texts.h"

namespace velkaro::game_parsers::wow {
namespace {

constexpr std::uint64_t kSpanGapMs = 12000;
constexpr std::uint64_t kMargin = 2000;

// Events in [lo, hi] of a sorted list of times.
std::size_t count_between(const std::vector<std::uint64_t>& times, std::uint64_t lo, std::uint64_t hi) {
    if (hi < lo) return 0;
    return static_cast<std::size_t>(std::upper_bound(times.begin(), times.end(), hi) -
                                    std::lower_bound(times.begin(), times.end(), lo));
}

std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

}  // namespace

void write_engagement_spans(WowParseContext& ctx) {
    std::vector<std::uint64_t> times = ctx.player_engaged_times;
    std::sort(times.begin(), times.end());
    times.erase(std::unique(times.begin(), times.end()), times.end());
    for (auto& t : times) t = std::min(t, ctx.duration_ms);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;
    for (auto t : times) {
        if (!spans.empty() && sat_sub(t, spans.back().second) <= kSpanGapMs) spans.back().second = std::max(spans.back().second, t);
        else spans.emplace_back(t, t);
    }
    // Sorted times of the events a span counts: one walk over the list, then binary searches.
    std::vector<std::uint64_t> kills, assists, flags;
    for (const auto& e : ctx.events) {
        if (e.event_type == "kill") kills.push_back(e.t_ms);
        else if (e.event_type == "assist") assists.push_back(e.t_ms);
        else if (e.event_type == "flag" && e.score != 0) flags.push_back(e.t_ms);
    }
    for (auto* v : {&kills, &assists, &flags}) std::sort(v->begin(), v->end());

    for (auto [start, end] : spans) {
        const std::uint64_t hi = sat_add(end, kMargin);
        const std::size_t k = count_between(kills, sat_sub(start, kMargin), hi);
        const std::size_t a = count_between(assists, start, hi);
        const std::size_t f = count_between(flags, start, hi);
        std::vector<const EncounterRecord*> bosses;
        for (const auto& r : ctx.encounters) {
            if (r.start <= hi && sat_add(r.end, kMargin) >= start) bosses.push_back(&r);
        }
        if (k == 0 && f == 0 && bosses.empty()) {
            if (end - start < 4000) continue;
        } else if (end - start < 10000) {
            start = sat_sub(end, 10000);
        }
        std::uint32_t score = k > 0 ? 60 + 10 * static_cast<std::uint32_t>(std::min<std::size_t>(k, 3))
                              : f > 0 ? 65
                              : a > 0 ? 50
                                      : 35;
        if (!bosses.empty()) {
            const bool won = std::any_of(bosses.begin(), bosses.end(),
                                         [](const EncounterRecord* r) { return r->outcome == EncounterOutcome::Won; });
            score = won ? 95 : std::max<std::uint32_t>(score, 88);
        }
        std::string summary;
        if (!bosses.empty()) {
            summary = "首领战:";
            for (std::size_t i = 0; i < bosses.size(); ++i) summary += (i ? "、" : "") + bosses[i]->name;
        }
        const auto part = [&](std::string_view what, std::size_t n) {
            if (n == 0) return;
            summary += fmt::format("{}{}×{}", summary.empty() ? "" : "、", what, n);
        };
        part("击杀", k);
        part("助攻", a);
        if (f > 0) summary += fmt::format("{}旗帜事件", summary.empty() ? "" : "、");
        auto e = make_game_event(start, "engage",
                                 fmt::format("{}{} 秒(从这一刻起{})", kWowEngagePrefix, (end - start) / 1000,
                                             summary.empty() ? std::string() : ";" + summary),
                                 score);
        e.dur_ms = end - start;
        ctx.events.push_back(std::move(e));
    }
}

void write_start_location(WowParseContext& ctx) {
    if (ctx.zone_at_start) ctx.emit(0, "situation", "录制开始时位于:" + *ctx.zone_at_start, 20);
}

void write_faction_line(WowParseContext& ctx) {
    std::optional<std::uint8_t> faction;
    std::string_view basis;
    if (ctx.player_guid) {
        const CombatantInfo* mine = nullptr;
        for (const auto& c : ctx.combatants) {
            if (c.guid == *ctx.player_guid) mine = &c;
        }
        if (mine && mine->faction <= 1) {
            faction = mine->faction;
            basis = "战斗日志开局名单里你自己那一行";
        }
    }
    const auto unanimous = [](const std::vector<std::uint8_t>& votes) -> std::optional<std::uint8_t> {
        if (votes.empty()) return std::nullopt;
        for (auto v : votes) {
            if (v != votes.front()) return std::nullopt;
        }
        return votes.front();
    };
    if (!faction) {
        if ((faction = unanimous(ctx.faction_votes))) basis = "战场里旗帜的归属";
    }
    if (!faction) {
        std::vector<std::uint8_t> cities;
        const auto vote = [&](std::string_view zone) {
            if (const auto side = city_faction(zone)) cities.push_back(*side == Side::Alliance ? 1 : 0);
        };
        if (ctx.zone_at_start) vote(*ctx.zone_at_start);
        for (const auto& z : ctx.zones_entered) vote(z);
        if ((faction = unanimous(cities))) basis = "录制时段内待过的主城";
    }
    if (!faction) return;
    const std::string_view mine = *faction == 0 ? "部落" : "联盟", other = *faction == 0 ? "联盟" : "部落";
    ctx.emit(0, "situation",
             fmt::format("你的阵营:{}(依据:{})。结算画面的获胜方若是你的阵营 = 你们赢了;若是对面阵营({})= 你们输了", mine, basis,
                         other),
             50);
}

void write_advanced_logging_hint(WowParseContext& ctx) {
    if (ctx.combat_event_count < 21 || ctx.advanced_seen) return;
    ctx.emit(0, "flag",
             ctx.legacy_log ? "⚠️ 这是 3.3.5 客户端的日志:这一代客户端本来就不记坐标/血量,战线/脱战/阵亡对比这类战况复盘做不了(不是没开设置)。"
                            : "⚠️ 日志没有坐标/血量字段。游戏内 设置→网络→勾选「高级战斗记录」后重录,可解锁战线/脱战/阵亡对比等战况复盘素材。",
             0);
}

}  // namespace velkaro::game_parsers::wow
