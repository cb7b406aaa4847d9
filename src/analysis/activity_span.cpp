#include "analysis/activity_span.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>
#include <unordered_map>

#include "util/text.h"
#include "game_parsers/common/wow_texts.h"

namespace velkaro::analysis {

namespace {

// extract_action_name as a view into `text`.
std::optional<std::string_view> action_name_view(std::string_view text) {
    std::string_view rest;
    for (std::string_view prefix : {game_parsers::kWowCastPrefix, game_parsers::kWowBigCastPrefix}) {
        if (text.starts_with(prefix)) {
            rest = text.substr(prefix.size());
            break;
        }
        if (prefix == game_parsers::kWowBigCastPrefix) return std::nullopt;
    }
    std::size_t end = rest.size();
    for (std::string_view stop : {std::string_view("("), std::string_view("【"), std::string_view("（")}) {
        end = std::min(end, rest.find(stop));
    }
    const std::string_view name = trim_unicode_white(rest.substr(0, end));
    if (name.empty()) return std::nullopt;
    return name;
}

}  // namespace

std::optional<std::string> extract_action_name(std::string_view text) {
    if (const auto name = action_name_view(text)) return std::string(*name);
    return std::nullopt;
}

std::optional<ActivitySpan> find_activity_span(const std::vector<std::pair<double, std::string>>& events,
                                               double stop) {
    // A long log repeats a few names many times: each event's name is a view into its text,
    // grouped by hash, the name's times kept in the order of the events.
    std::unordered_map<std::string_view, std::vector<double>> times;
    for (const auto& [t, text] : events) {
        if (!std::isfinite(t)) continue;
        if (const auto name = action_name_view(text)) times[*name].push_back(t);
    }
    if (times.empty()) return std::nullopt;
    // the most often cast; among equal counts, the greatest name in byte order
    auto best = times.begin();
    for (auto it = times.begin(); it != times.end(); ++it) {
        if (it->second.size() > best->second.size() ||
            (it->second.size() == best->second.size() && it->first > best->first))
            best = it;
    }
    std::vector<double> ts = best->second;
    std::sort(ts.begin(), ts.end());
    std::vector<double> distinct;
    for (double t : ts) {
        if (distinct.empty() || std::abs(t - distinct.back()) > 1e-6) distinct.push_back(t);
    }
    if (distinct.size() <= 3) return std::nullopt;
    ActivitySpan span;
    span.spell = std::string(best->first);
    span.first = distinct.front();
    span.last = distinct.back();
    span.stop = stop;
    span.gap_min = std::numeric_limits<double>::infinity();
    span.gap_max = 0;
    for (std::size_t i = 1; i < distinct.size(); ++i) {
        const double gap = distinct[i] - distinct[i - 1];
        span.gap_min = std::min(span.gap_min, gap);
        span.gap_max = std::max(span.gap_max, gap);
    }
    span.distinct = distinct.size();
    return span;
}

Json activity_span_to_json(const ActivitySpan& s) {
    Json o = Json::object();
    o["spell"] = s.spell;
    o["first"] = s.first;
    o["last"] = s.last;
    o["stop"] = s.stop;
    o["gapMin"] = s.gap_min;
    o["gapMax"] = s.gap_max;
    return o;
}

}  // namespace velkaro::analysis
