// Counter-Strike 2 console and server logs: the player's kills, graded by the kills of
// the last five seconds, and the player's deaths.
#include <string>

#include <fmt/format.h>

#include "game_parsers/common/log_time.h"
#include "game_parsers/other_parsers.h"
#include "game_parsers/wow_review.h"
#include "util/text.h"

namespace velkaro::game_parsers {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Byte position of the first "dd:dd:dd", if any.
std::optional<std::size_t> find_clock(std::string_view line) {
    for (std::size_t i = 0; i + 8 <= line.size(); ++i) {
        const char* p = line.data() + i;
        if (is_digit(p[0]) && is_digit(p[1]) && p[2] == ':' && is_digit(p[3]) && is_digit(p[4]) && p[5] == ':' &&
            is_digit(p[6]) && is_digit(p[7])) {
            return i;
        }
    }
    return std::nullopt;
}

std::size_t count_chars(std::string_view s) {
    std::size_t n = 0;
    for (char c : s) {
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    }
    return n;
}

std::string_view strip_quotes(std::string_view s) {
    while (!s.empty() && s.front() == '"') s.remove_prefix(1);
    while (!s.empty() && s.back() == '"') s.remove_suffix(1);
    return s;
}

std::string_view before_angle(std::string_view s) { return s.substr(0, s.find('<')); }

std::string remove_all(std::string_view s, std::string_view what) {
    std::string out;
    std::size_t pos = 0;
    while (true) {
        const std::size_t hit = s.find(what, pos);
        if (hit == std::string_view::npos) break;
        out.append(s.substr(pos, hit - pos));
        pos = hit + what.size();
    }
    out.append(s.substr(pos));
    return out;
}

// The date in front of the clock: 13 characters or more, trimmed, trailing "-" removed,
// holding a "/". Server logs open every line with the marker "L ", which is dropped so
// that their dates read too.
std::optional<std::string_view> date_before(std::string_view head) {
    if (count_chars(head) < 13) return std::nullopt;
    std::string_view d = trim_unicode_white(head);
    if (d.starts_with("L ")) d = trim_unicode_white(d.substr(2));
    while (!d.empty() && d.back() == '-') d.remove_suffix(1);
    d = trim_unicode_white(d);
    if (d.find('/') == std::string_view::npos) return std::nullopt;
    return d;
}

}  // namespace

std::vector<GameHighlightEvent> parse_cs2_log(std::string_view text, std::uint64_t base_ms, std::uint64_t duration_ms,
                                              std::string_view player_name, std::int32_t tz_minutes) {
    const std::string player = unicode_lower(player_name);
    std::vector<std::uint64_t> recent;
    std::vector<GameHighlightEvent> out;
    for (std::string_view raw : text_lines(text)) {
        const std::string_view line = trim_unicode_white(raw);
        if (line.empty() || line.find("killed") == std::string_view::npos) continue;
        const auto at = find_clock(line);
        if (!at) continue;
        const std::string_view clock = line.substr(*at, 8);

        std::uint64_t t = 0;
        if (const auto date = date_before(line.substr(0, *at))) {
            const auto v = dated_to_video_ms(parse_log_datetime(*date, clock, tz_minutes), base_ms, duration_ms);
            if (!v) continue;
            t = *v;
        } else {
            const auto v = log_time_to_video_ms(clock, base_ms, duration_ms, tz_minutes);
            if (!v) continue;
            t = *v;
        }

        std::string_view rest = line.substr(*at + 8);
        while (!rest.empty() && rest.front() == ':') rest.remove_prefix(1);
        rest = trim_unicode_white(rest);
        constexpr std::string_view kKilled = " killed ";
        const std::size_t k = rest.find(kKilled);
        if (k == std::string_view::npos || rest.find(kKilled, k + kKilled.size()) != std::string_view::npos) continue;
        const std::string_view killer_part = trim_unicode_white(rest.substr(0, k));
        const std::string_view victim_part = trim_unicode_white(rest.substr(k + kKilled.size()));

        const std::string killer(trim_unicode_white(before_angle(strip_quotes(killer_part))));
        const std::size_t w = victim_part.find(" with ");
        if (w == std::string_view::npos) continue;
        const std::string_view weapon_part = victim_part.substr(w + 6);
        const bool headshot = weapon_part.find("(headshot)") != std::string_view::npos;
        const std::string weapon_text = remove_all(weapon_part, "(headshot)");
        const std::string weapon(strip_quotes(trim_unicode_white(weapon_text)));
        const std::string victim(trim_unicode_white(before_angle(strip_quotes(victim_part.substr(0, w)))));

        if (unicode_lower(killer) == player) {
            std::erase_if(recent, [t](std::uint64_t k_ms) { return t > k_ms && t - k_ms > 5000; });
            const std::size_t n = recent.size();
            recent.push_back(t);
            std::string desc;
            std::uint32_t score = 0;
            switch (n) {
                case 0:
                    desc = headshot ? fmt::format("精确爆头击杀: {} ({})", victim, weapon)
                                    : fmt::format("击杀: {} ({})", victim, weapon);
                    score = headshot ? 100 : 80;
                    break;
                case 1: desc = fmt::format("连杀 Double Kill! {} ({})", victim, weapon), score = 90; break;
                case 2: desc = fmt::format("三杀 Triple Kill! {} ({})", victim, weapon), score = 95; break;
                case 3: desc = fmt::format("四杀 Quad Kill! {} ({})", victim, weapon), score = 98; break;
                default: desc = fmt::format("ACE! 五杀以上! {} ({})", victim, weapon), score = 100; break;
            }
            out.push_back(make_game_event(t, "kill", std::move(desc), score));
        } else if (unicode_lower(victim) == player) {
            recent.clear();
            out.push_back(make_game_event(t, "death", fmt::format("被 {} 用 {} 击杀", killer, weapon), 0));
        }
    }
    return out;
}

}  // namespace velkaro::game_parsers
