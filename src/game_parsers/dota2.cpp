// The Dota 2 console-log parser: the player's kills, kill streaks and deaths.
#include "game_parsers/dota2.h"

#include <string>

#include <fmt/format.h>

#include "game_parsers/common/log_time.h"
#include "util/text.h"

namespace velkaro::game_parsers {
namespace {

std::string hero_name(std::string_view raw) {
    std::string_view s = trim_unicode_white(raw);
    constexpr std::string_view kPrefix = "npc_dota_hero_";
    while (s.starts_with(kPrefix)) s.remove_prefix(kPrefix.size());
    std::string out(s);
    for (char& c : out) {
        if (c == '_') c = ' ';
    }
    return out;
}

// Splits at the first occurrence of `sep`; exactly two pieces are required.
std::optional<std::pair<std::string_view, std::string_view>> split_two(std::string_view s, std::string_view sep) {
    const auto first = s.find(sep);
    if (first == std::string_view::npos) return std::nullopt;
    if (s.find(sep, first + sep.size()) != std::string_view::npos) return std::nullopt;
    return std::pair{s.substr(0, first), s.substr(first + sep.size())};
}

struct Streak {
    const char* text;
    std::uint32_t score;
};

Streak streak_of(std::size_t recent) {
    static constexpr Streak kTable[] = {{"击杀: {}", 80},
                                        {"连杀 Double Kill! {}", 90},
                                        {"三杀 Triple Kill! {}", 95},
                                        {"四杀 Ultra Kill! {}", 98},
                                        {"团灭 RAMPAGE! {}", 100}};
    return kTable[recent < 4 ? recent : 4];
}

}  // namespace

std::vector<GameHighlightEvent> parse_dota2_log(std::string_view text, std::uint64_t base_ms,
                                                std::uint64_t duration_ms, std::string_view player_name,
                                                std::int32_t tz_minutes) {
    std::vector<GameHighlightEvent> out;
    const std::int64_t base_tod = base_clock_ms(base_ms, tz_minutes);
    const std::string player = unicode_lower(player_name);
    std::vector<std::uint64_t> recent;
    for (std::string_view raw : text_lines(text)) {
        const std::string_view line = trim_unicode_white(raw);
        if (line.empty() || line.front() != '[') continue;
        const auto close = line.find(']');
        if (close == std::string_view::npos) continue;
        const std::string_view content = line.substr(1, close - 1);
        std::uint64_t t = 0;
        if (const auto secs = parse_float_exact(content)) {
            t = seconds_to_ms_saturating(*secs);
            if (t > duration_ms) continue;
        } else {
            const auto clock = parse_clock_ms(content);
            if (!clock) continue;
            const auto rel = clock_to_video_ms(*clock, base_tod, duration_ms);
            if (!rel) continue;
            t = *rel;
        }
        const std::string_view rest = trim_unicode_white(line.substr(close + 1));
        const std::string lower = unicode_lower(rest);
        if (lower.find("killed") == std::string::npos) continue;
        std::string killer, victim;
        if (lower.find("killed by") != std::string::npos) {
            auto parts = split_two(rest, " is killed by ");
            if (!parts) continue;
            victim = hero_name(parts->first);
            killer = hero_name(parts->second);
        } else {
            auto parts = split_two(rest, " killed ");
            if (!parts) continue;
            killer = hero_name(parts->first);
            victim = hero_name(parts->second);
        }
        if (unicode_lower(killer).find(player) != std::string::npos) {
            std::erase_if(recent, [t](std::uint64_t k) { return t > k && t - k > 5000; });
            const std::size_t r = recent.size();
            recent.push_back(t);
            const Streak s = streak_of(r);
            out.push_back(make_game_event(t, "kill", fmt::format(fmt::runtime(s.text), victim), s.score));
        } else if (unicode_lower(victim).find(player) != std::string::npos) {
            recent.clear();
            out.push_back(make_game_event(t, "death", fmt::format("被 {} 击杀", killer), 0));
        }
    }
    return out;
}

}  // namespace velkaro::game_parsers
