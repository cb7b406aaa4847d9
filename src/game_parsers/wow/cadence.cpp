// Cast cadence: the player's most repeated cast, with a line at its first cast when
// nothing like it came before and at its last cast when it was not repeated afterwards.
#include <cmath>

#include <fmt/format.h>

#include "analysis/activity_span.h"
#include "game_parsers/wow/context.h"

namespace velkaro::game_parsers::wow {
namespace {

std::int64_t round_i64(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 9.2233720368547758e18) return INT64_MAX;
    if (v <= -9.2233720368547758e18) return INT64_MIN;
    return static_cast<std::int64_t>(std::round(v));
}

std::uint64_t seconds_to_ms(double s) {
    const double ms = std::round(s * 1000.0);
    if (!(ms > 0)) return 0;
    if (ms >= 1.8446744073709552e19) return UINT64_MAX;
    return static_cast<std::uint64_t>(ms);
}

}  // namespace

void write_cast_cadence(WowParseContext& ctx) {
    std::vector<std::pair<double, std::string>> casts;
    for (const auto& e : ctx.events) {
        if (e.event_type == "spell_cast" && e.is_opponent == false) {
            casts.emplace_back(static_cast<double>(e.t_ms) / 1000.0, e.description);
        }
    }
    const auto span = analysis::find_activity_span(casts, static_cast<double>(ctx.duration_ms) / 1000.0);
    if (!span) return;
    const std::int64_t lo = round_i64(span->gap_min), hi = round_i64(span->gap_max);
    if (span->gap_max < span->first) {
        ctx.emit(seconds_to_ms(span->first), "situation",
                 fmt::format("第一次施放「{}」(在这之前没施放过;之后每 {}\u2013{} 秒一次)", span->spell, lo, hi), 60);
    }
    if (span->stop - span->last > span->gap_max) {
        ctx.emit(seconds_to_ms(span->last), "situation",
                 fmt::format("最后一次施放「{}」(此前每 {}\u2013{} 秒一次);之后到片尾都没再施放", span->spell, lo, hi), 60);
    }
}

}  // namespace velkaro::game_parsers::wow
