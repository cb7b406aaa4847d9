// The quest-route fact of a quest-line recording: how long the chain and each of its
// quests (rings) took, where the longest ring's time went, the route through the zones
// and the experience figures read reliably, as one Chinese paragraph for the director.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace velkaro::game_parsers {

struct QuestRing {
    std::string name;
    double accept = 0;
    double turnin = 0;
    std::vector<std::string> xpTexts;
};
struct ZoneAt {
    double t = 0;
    std::string zone;
};
struct QuestFight {
    double t = 0;
    double dur = 0;
};
struct RouteLeg {
    std::string zone;
    double seconds = 0;
};

// "{} 秒" / "{} 分钟" / "{} 分 {} 秒" of the seconds rounded to whole ones.
std::string format_route_duration(double seconds);

std::vector<RouteLeg> zone_legs(const std::vector<ZoneAt>& zones, double start, double end);

// The experience figures in one text read from the screen, 10 and up, in match order.
std::vector<std::uint32_t> collect_xp_numbers(std::string_view text);

// "第 {k} 环 {figure}" when exactly one figure is held by at least two of the ring's texts.
std::optional<std::string> read_ring_xp(std::size_t ring_number, const QuestRing& ring);

// Nothing when fewer than two rings are usable (0 <= accept < turnin).
std::optional<std::string> build_route_fact(const std::vector<QuestRing>& rings, const std::vector<ZoneAt>& zones,
                                            const std::vector<QuestFight>& fights);

// The body of the command `quest_route_fact` (its `payload`, maybe wrapped once more):
// the fact text or "" as a JSON string; errors "quest_route_fact: {reader's message}".
Result<Json> quest_route_fact(const Json& payload);

}  // namespace velkaro::game_parsers
