// The action a player repeated most, read from game-event texts.
#include "analysis/activity_span.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <string_view>
#include <unordered_map>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "util/record_writer.h"
#include "util/text.h"
#include "game_parsers/common/wow_texts.h"

namespace velkaro::analysis {

namespace {

// The first "(", "【" (E3 80 90) or "（" (EF BC 88) of `rest`, or its size: one walk over
// the bytes, the multi-byte marks tested only at their lead bytes.
std::size_t name_end(std::string_view rest) {
    const auto* p = reinterpret_cast<const unsigned char*>(rest.data());
    const std::size_t n = rest.size();
    const auto stop_at = [&](std::size_t i) {
        const unsigned char b = p[i];
        return b == '(' || (b == 0xE3 && i + 2 < n && p[i + 1] == 0x80 && p[i + 2] == 0x90) ||
               (b == 0xEF && i + 2 < n && p[i + 1] == 0xBC && p[i + 2] == 0x88);
    };
    std::size_t i = 0;
#if defined(__SSE2__)
    // sixteen bytes at a time while they lie inside the text: the places of the three lead bytes
    const __m128i open = _mm_set1_epi8('('), e3 = _mm_set1_epi8(static_cast<char>(0xE3)),
                  ef = _mm_set1_epi8(static_cast<char>(0xEF));
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(v, open), _mm_or_si128(_mm_cmpeq_epi8(v, e3), _mm_cmpeq_epi8(v, ef)));
        for (auto bits = static_cast<unsigned>(_mm_movemask_epi8(hit)); bits != 0; bits &= bits - 1) {
            const std::size_t at = i + static_cast<std::size_t>(std::countr_zero(bits));
            if (stop_at(at)) return at;
        }
    }
#endif
    for (; i < n; ++i)
        if (stop_at(i)) return i;
    return n;
}

// extract_action_name as a view into `text`.
std::optional<std::string_view> action_name_view(std::string_view text) {
    std::string_view rest;
    if (text.starts_with(game_parsers::kWowCastPrefix)) rest = text.substr(game_parsers::kWowCastPrefix.size());
    else if (text.starts_with(game_parsers::kWowBigCastPrefix)) rest = text.substr(game_parsers::kWowBigCastPrefix.size());
    else return std::nullopt;
    const std::string_view name = trim_unicode_white(rest.substr(0, name_end(rest)));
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
    // its times kept in the order of the events. The few names are sought in a short list,
    // the name before first; past kListed names an index by hash finds them.
    struct Group {
        std::string_view name;
        std::vector<double> times;
    };
    constexpr std::size_t kListed = 16;
    std::vector<Group> groups;
    std::unordered_map<std::string_view, std::size_t> index;
    std::size_t last = 0;
    const auto group_of = [&](std::string_view name) {
        if (last < groups.size() && groups[last].name == name) return last;
        if (index.empty()) {
            for (std::size_t g = 0; g < groups.size(); ++g)
                if (groups[g].name == name) return g;
        } else if (const auto it = index.find(name); it != index.end()) {
            return it->second;
        }
        groups.push_back({name, {}});
        const std::size_t g = groups.size() - 1;
        if (!index.empty()) {
            index.emplace(name, g);
        } else if (groups.size() > kListed) {
            for (std::size_t k = 0; k < groups.size(); ++k) index.emplace(groups[k].name, k);
        }
        return g;
    };
    for (const auto& [t, text] : events) {
        if (!std::isfinite(t)) continue;
        const auto name = action_name_view(text);
        if (!name) continue;
        last = group_of(*name);
        groups[last].times.push_back(t);
    }
    if (groups.empty()) return std::nullopt;
    // the most often cast; among equal counts, the greatest name in byte order
    auto best = groups.begin();
    for (auto it = groups.begin(); it != groups.end(); ++it) {
        if (it->times.size() > best->times.size() ||
            (it->times.size() == best->times.size() && it->name > best->name))
            best = it;
    }
    std::vector<double> ts = std::move(best->times);
    std::sort(ts.begin(), ts.end());
    std::vector<double> distinct;
    for (double t : ts) {
        if (distinct.empty() || std::abs(t - distinct.back()) > 1e-6) distinct.push_back(t);
    }
    if (distinct.size() <= 3) return std::nullopt;
    ActivitySpan span;
    span.spell = std::string(best->name);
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
    using S = ActivitySpan;
    return records::write_fields(s, "spell", &S::spell, "first", &S::first, "last", &S::last, "stop", &S::stop,
                                 "gapMin", &S::gap_min, "gapMax", &S::gap_max);
}

}  // namespace velkaro::analysis
