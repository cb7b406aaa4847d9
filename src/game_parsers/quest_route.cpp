// The quest-route fact: rings, zones, fights and experience read from the request and told
// as one paragraph.
#include "game_parsers/quest_route.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "util/protected.h"
#include "util/record_reader.h"
#include "util/text.h"

namespace velkaro::game_parsers {
namespace {

// The experience reward as the quest panels show it: "经验" (or "经验值"), a few
// characters such as a colon, then the figure.
VK_PROTECTED_PATTERN(kXpPattern, R"(经验[^\d+]{0,4}(\+?\d+))");

using records::Field;
using records::Presence;

Result<QuestRing> read_ring(const Json& v) {
    static const std::vector<Field<QuestRing>> fields = {
        records::field("name", Presence::Default, &QuestRing::name, &records::read_text),
        records::field("accept", Presence::Required, &QuestRing::accept, &records::read_number),
        records::field("turnin", Presence::Required, &QuestRing::turnin, &records::read_number),
        records::field("xpTexts", Presence::Default, &QuestRing::xpTexts, &records::read_text_list),
    };
    return records::read_record(v, "Ring", fields, {3, false});
}
Result<ZoneAt> read_zone(const Json& v) {
    static const std::vector<Field<ZoneAt>> fields = {
        records::field("t", Presence::Required, &ZoneAt::t, &records::read_number),
        records::field("zone", Presence::Required, &ZoneAt::zone, &records::read_text),
    };
    return records::read_record(v, "ZoneAt", fields, {2, false});
}
Result<QuestFight> read_fight(const Json& v) {
    static const std::vector<Field<QuestFight>> fields = {
        records::field("t", Presence::Required, &QuestFight::t, &records::read_number),
        records::field("dur", Presence::Required, &QuestFight::dur, &records::read_number),
    };
    return records::read_record(v, "Fight", fields, {2, false});
}

struct RouteReq {
    std::vector<QuestRing> rings;
    std::vector<ZoneAt> zones;
    std::vector<QuestFight> fights;
};

Result<std::vector<QuestRing>> read_rings(const Json& v) { return records::read_list_of(v, &read_ring); }
Result<std::vector<ZoneAt>> read_zones(const Json& v) { return records::read_list_of(v, &read_zone); }
Result<std::vector<QuestFight>> read_fights(const Json& v) { return records::read_list_of(v, &read_fight); }

Result<RouteReq> read_route_req(const Json& v) {
    static const std::vector<Field<RouteReq>> fields = {
        records::field("rings", Presence::Default, &RouteReq::rings, &read_rings),
        records::field("zones", Presence::Default, &RouteReq::zones, &read_zones),
        records::field("fights", Presence::Default, &RouteReq::fights, &read_fights),
    };
    return records::read_record(v, "Req", fields, {0, false});
}

std::string trimmed(std::string_view s) { return std::string(trim_unicode_white(s)); }

}  // namespace

std::string format_route_duration(double x) {
    const double r = std::round(std::max(x, 0.0));
    const std::uint64_t s = std::isnan(r) ? 0
                            : r >= 18446744073709551615.0 ? std::numeric_limits<std::uint64_t>::max()
                                                           : static_cast<std::uint64_t>(r);
    if (s <= 59) return fmt::format("{} 秒", s);
    if (s % 60 == 0) return fmt::format("{} 分钟", s / 60);
    return fmt::format("{} 分 {} 秒", s / 60, s % 60);
}

std::vector<RouteLeg> zone_legs(const std::vector<ZoneAt>& zones, double start, double end) {
    std::vector<ZoneAt> kept;
    for (const auto& z : zones) {
        if (!trim_unicode_white(z.zone).empty()) kept.push_back({z.t, trimmed(z.zone)});
    }
    std::stable_sort(kept.begin(), kept.end(), [](const ZoneAt& a, const ZoneAt& b) { return a.t < b.t; });
    std::vector<RouteLeg> legs;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        const double from = std::max(kept[i].t, start);
        const double to = i + 1 < kept.size() ? std::min(kept[i + 1].t, end) : end;
        if (!(from < to)) continue;
        if (!legs.empty() && legs.back().zone == kept[i].zone) legs.back().seconds += to - from;
        else legs.push_back({kept[i].zone, to - from});
    }
    return legs;
}

std::vector<std::uint32_t> collect_xp_numbers(std::string_view text) {
    std::vector<std::uint32_t> out;
    for (const auto& m : kXpPattern.get().find_all(text)) {
        std::string_view g = m.group(1).value_or("");
        if (g.starts_with('+')) g.remove_prefix(1);
        if (g.empty() || !std::all_of(g.begin(), g.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
        std::uint32_t v = 0;
        const auto [p, ec] = std::from_chars(g.data(), g.data() + g.size(), v);
        if (ec != std::errc() || p != g.data() + g.size() || v < 10) continue;
        out.push_back(v);
    }
    return out;
}

std::optional<std::string> read_ring_xp(std::size_t ring_number, const QuestRing& ring) {
    std::vector<std::pair<std::uint32_t, std::size_t>> tally;
    for (const auto& text : ring.xpTexts) {
        auto numbers = collect_xp_numbers(text);
        std::sort(numbers.begin(), numbers.end());
        numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
        for (auto n : numbers) {
            auto it = std::find_if(tally.begin(), tally.end(), [n](const auto& e) { return e.first == n; });
            if (it != tally.end()) ++it->second;
            else tally.emplace_back(n, 1);
        }
    }
    std::optional<std::uint32_t> confirmed;
    for (const auto& [n, count] : tally) {
        if (count < 2) continue;
        if (confirmed) return std::nullopt;
        confirmed = n;
    }
    if (!confirmed) return std::nullopt;
    return fmt::format("第 {} 环 {}", ring_number, *confirmed);
}

std::optional<std::string> build_route_fact(const std::vector<QuestRing>& all_rings, const std::vector<ZoneAt>& zones,
                                            const std::vector<QuestFight>& fights) {
    std::vector<QuestRing> rings;
    for (const auto& r : all_rings) {
        if (r.accept >= 0 && r.accept < r.turnin) rings.push_back(r);
    }
    if (rings.size() < 2) return std::nullopt;
    std::stable_sort(rings.begin(), rings.end(), [](const QuestRing& a, const QuestRing& b) { return a.accept < b.accept; });
    const double f = rings.front().accept;
    double g = rings.front().turnin;
    for (const auto& r : rings) g = std::max(g, r.turnin);

    const std::string n = trimmed(rings.front().name);
    std::string name_part;
    if (!n.empty()) {
        const bool same = std::all_of(rings.begin(), rings.end(), [&](const QuestRing& r) { return trimmed(r.name) == n; });
        name_part = same ? fmt::format("「{}」", n) : fmt::format("「{}」起的这条任务链", n);
    }
    std::vector<std::string> times;
    for (std::size_t k = 0; k < rings.size(); ++k) {
        times.push_back(fmt::format("第 {} 环 {}", k + 1, format_route_duration(rings[k].turnin - rings[k].accept)));
    }
    std::string text = fmt::format("录像类型:任务线攻略 —— 主线{}共 {} 环,从接第 1 环到交最后一环用了 {}。各环用时:{}。",
                                   name_part, rings.size(), format_route_duration(g - f), fmt::join(times, ";"));

    std::size_t longest = 0;
    for (std::size_t k = 1; k < rings.size(); ++k) {
        if (rings[k].turnin - rings[k].accept >= rings[longest].turnin - rings[longest].accept) longest = k;
    }
    const double a = rings[longest].accept, t = rings[longest].turnin;
    const auto legs = zone_legs(zones, a, t);
    if (legs.size() >= 2) {
        std::vector<std::string> shown;
        double away = 0;
        for (const auto& l : legs) {
            shown.push_back(fmt::format("{} {}", l.zone, format_route_duration(l.seconds)));
            if (l.zone != legs.front().zone) away += l.seconds;
        }
        const std::string away_part =
            away > 0 ? fmt::format(";其中离开{}在外共 {}", legs.front().zone, format_route_duration(away)) : std::string();
        std::size_t m = 0;
        double fought = 0;
        for (const auto& fight : fights) {
            if (fight.t >= a && fight.t <= t && fight.dur > 0) {
                ++m;
                fought += fight.dur;
            }
        }
        const std::string fight_part = m > 0 ? fmt::format(";途中战斗 {} 场共 {}", m, format_route_duration(fought)) : std::string();
        text += fmt::format("最费时间的是第 {} 环,时间花在:{}{}{}。", longest + 1, fmt::join(shown, " → "), away_part, fight_part);
    }
    const auto route = zone_legs(zones, f, g);
    if (route.size() >= 2) {
        std::vector<std::string> names;
        for (const auto& l : route) names.push_back(l.zone);
        text += fmt::format("整条路线:{}。", fmt::join(names, " → "));
    }
    std::vector<std::string> xp;
    for (std::size_t k = 0; k < rings.size(); ++k) {
        if (auto line = read_ring_xp(k + 1, rings[k])) xp.push_back(*line);
    }
    if (!xp.empty()) {
        text += fmt::format("读得清的经验:{}{}。", fmt::join(xp, "、"),
                            xp.size() < rings.size() ? "(其余几环没读清,不要报数)" : "");
    }
    text += "成片只剪进其中一部分;用时和路线照这里的数讲。没有别的路线做对照,不要说「最快」「很快」";
    return text;
}

Result<Json> quest_route_fact(const Json& payload) {
    const Json* value = &payload;
    if (payload.is_object()) {
        if (auto it = payload.find("payload"); it != payload.end()) value = &*it;
    }
    auto req = read_route_req(*value);
    if (!req) return fail("quest_route_fact: {}", req.error().message);
    return Json(build_route_fact(req->rings, req->zones, req->fights).value_or(std::string()));
}

}  // namespace velkaro::game_parsers
