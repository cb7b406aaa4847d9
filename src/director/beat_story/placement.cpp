// Laying beat lines out on the output timeline, and how long a line takes to say.
#include "director/beat_story/placement.h"

#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "util/obf.h"
#include "util/text.h"

namespace velkaro::director {

namespace {

constexpr double kLeadIn = 0.3;
constexpr double kMinSpoken = 0.8;
constexpr double kOpenerGap = 0.8;
constexpr double kLineGap = 0.6;

bool holds_cjk_ideograph(std::string_view text) {
    for (std::size_t i = 0, len; i < text.size(); i += len) {
        char32_t c;
        len = decode_utf8_scalar(text, i, c);
        if (c >= 0x4E00 && c <= 0x9FFF) return true;
    }
    return false;
}

}  // namespace

std::uint64_t count_reading_units(std::string_view text) {
    if (!holds_cjk_ideograph(text)) return split_unicode_white(text).size();
    std::uint64_t n = 0;
    for (std::size_t i = 0, len; i < text.size(); i += len) {
        char32_t c;
        len = decode_utf8_scalar(text, i, c);
        if (!is_unicode_white_space(c)) ++n;
    }
    return n;
}

double spoken_duration(std::string_view text, double cps) {
    return std::max(static_cast<double>(count_reading_units(text)) / std::max(cps, 0.5), kMinSpoken);
}

Placement place_beat_lines(const Sheet& sheet, const std::vector<Line>& lines, double cps, std::string_view opener) {
    const std::size_t n = sheet.stretches.size();
    std::vector<std::vector<std::size_t>> beat_group(n), stretch_group(n);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const Line& l = lines[i];
        if (l.beat && *l.beat < n) beat_group[*l.beat].push_back(i);
        else if (l.stretch && *l.stretch < n) stretch_group[*l.stretch].push_back(i);
    }
    const std::string_view opener_text = trim_unicode_white(opener);

    Placement out;
    for (std::size_t k = 0; k < n; ++k) {
        const Stretch& s = sheet.stretches[k];
        double d_at = s.t0 + kLeadIn;
        const double c_end = s.t1 - kLeadIn;
        const double limit = c_end + kMinSpoken;
        std::uint64_t overflow = 0;
        std::vector<PlacedLine> here;

        if (k == 0 && !opener_text.empty()) {
            const double d = spoken_duration(opener_text, cps);
            here.push_back({0, d_at, d_at + d, std::string(opener_text), std::nullopt, 0, false, true});
            d_at += d + kOpenerGap;
        }
        for (std::size_t i : beat_group[k]) {
            const double d = spoken_duration(lines[i].text, cps);
            const double j = d_at + d;
            const bool over = j > limit;
            here.push_back({i, d_at, j, lines[i].text, lines[i].beat, k, over, false});
            if (over) ++overflow;
            else d_at += d + kLineGap;
        }
        const auto& group = stretch_group[k];
        if (!group.empty()) {
            std::vector<double> durations;
            double total = 0;
            for (std::size_t i : group) {
                durations.push_back(spoken_duration(lines[i].text, cps));
                total += durations.back() + kLineGap;
            }
            const double room = std::max(c_end - d_at, 0.0);
            const double spread = total <= room ? (room - total) / static_cast<double>(group.size()) : 0.0;
            for (std::size_t g = 0; g < group.size(); ++g) {
                const std::size_t i = group[g];
                const double e = d_at + durations[g];
                const bool over = e > limit;
                here.push_back({i, d_at, e, lines[i].text, std::nullopt, k, over, false});
                if (over) ++overflow;
                else d_at += durations[g] + kLineGap + spread;
            }
        }
        // A kept line lasts until the next kept one starts; the last to the stretch's end.
        PlacedLine* prev = nullptr;
        for (PlacedLine& p : here) {
            if (p.dropped) continue;
            if (prev) prev->t1 = std::max(prev->t0 + kMinSpoken, p.t0);
            prev = &p;
        }
        if (prev) prev->t1 = std::max(prev->t0 + kMinSpoken, s.t1);

        if (overflow > 0)
            out.issues.push_back({std::nullopt, k, "coverage",
                                  VK_TEXT("S") + std::to_string(k) + VK_TEXT(" has no room: ") +
                                      std::to_string(overflow) + VK_TEXT(" line(s) too many for this ") +
                                      fmt::format("{:.0f}", s.t1 - s.t0) +
                                      VK_TEXT(" s stretch; cut or shorten them all")});
        for (PlacedLine& p : here) out.placed.push_back(std::move(p));
    }
    return out;
}

}  // namespace velkaro::director
