// Minecraft client logs (`latest.log`): the player's advancements and challenges, kills,
// deaths by a killer and accidental deaths, placed by the lines' clock times.
#include <array>
#include <string>

#include <fmt/format.h>

#include "game_parsers/common/log_time.h"
#include "game_parsers/other_parsers.h"
#include "util/text.h"

namespace velkaro::game_parsers {
namespace {

// Older clients and servers say "achieved the advancement"; the game itself writes "has
// made the advancement", "has reached the goal" and "has completed the challenge".
constexpr std::array<std::string_view, 4> kMilestones = {"achieved the advancement", "completed the challenge",
                                                         "has made the advancement", "has reached the goal"};

struct KillerPhrase {
    std::string_view phrase;
    std::string_view cause;
};
constexpr std::array<KillerPhrase, 7> kKillers = {{
    {"was slain by", "slain"},
    {"was shot by", "shot"},
    {"was blown up by", "blown up"},
    {"was pricked to death by", "pricked to death"},
    {"was roasted in dragon breath by", "roasted in dragon breath"},
    {"was squashed by", "squashed"},
    {"was killed by", "killed"},
}};

constexpr std::array<std::string_view, 8> kAccidents = {
    "fell from a high place", "hit the ground too hard", "burned to death", "went up in flames",
    "suffocated in a wall",   "drowned",                 "starved to death", "withered away"};

std::string_view strip_quotes(std::string_view s) {
    while (!s.empty() && s.front() == '"') s.remove_prefix(1);
    while (!s.empty() && s.back() == '"') s.remove_suffix(1);
    return s;
}

bool is_char_start(std::string_view s, std::size_t i) {
    return i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80;
}

// The chat text of a message: since 1.19 the client writes "[System] [CHAT] ..." for the
// game's own messages, older ones "[CHAT] ...".
std::string_view chat_text(std::string_view message) {
    if (message.starts_with("[System]")) {
        const std::string_view after = trim_unicode_white(message.substr(8));
        if (after.starts_with("[CHAT]")) message = after;
    }
    if (message.starts_with("[CHAT]")) message = trim_unicode_white(message.substr(6));
    return message;
}

}  // namespace

std::vector<GameHighlightEvent> parse_minecraft_log(std::string_view text, std::uint64_t base_ms,
                                                    std::uint64_t duration_ms, std::string_view player_name,
                                                    std::int32_t tz_minutes) {
    const std::string player = unicode_lower(player_name);
    const std::int64_t base_clock = base_clock_ms(base_ms, tz_minutes);
    std::vector<GameHighlightEvent> out;
    for (std::string_view raw : text_lines(text)) {
        const std::string_view line = trim_unicode_white(raw);
        if (line.size() < 10 || line.front() != '[') continue;
        const std::size_t colon = line.find(':', 1);
        if (colon == std::string_view::npos || colon > 8) continue;
        if (!is_char_start(line, 9)) continue;
        const std::string_view clock_text = line.substr(1, 8);
        const std::size_t sep = line.find("]: ");
        if (sep == std::string_view::npos) continue;
        const std::string_view message = chat_text(trim_unicode_white(line.substr(sep + 3)));
        const auto clock = parse_clock_ms(clock_text);
        if (!clock) continue;
        const auto t = clock_to_video_ms(*clock, base_clock, duration_ms);
        if (!t) continue;
        const std::string key = unicode_lower(message);

        bool milestone = false;
        for (auto m : kMilestones) milestone = milestone || key.find(m) != std::string::npos;
        if (milestone) {
            if (key.find(player) != std::string::npos) {
                std::string name = "成就";
                const std::size_t open = message.find('[');
                if (open != std::string_view::npos) {
                    const std::size_t close = message.find(']', open);
                    if (close != std::string_view::npos) name = std::string(message.substr(open, close - open + 1));
                }
                out.push_back(make_game_event(*t, "advancement", fmt::format("达成里程碑成就: {}", name), 90));
            }
            continue;
        }

        bool made = false;
        for (const auto& k : kKillers) {
            const std::size_t at = key.find(k.phrase);
            if (at == std::string::npos) continue;
            // Lower-casing keeps byte lengths for the texts this compares; cut the
            // message at the same byte positions, guarding against a shifted boundary.
            if (key.size() != message.size()) continue;
            std::string_view victim = trim_unicode_white(message.substr(0, at));
            std::string_view killer = trim_unicode_white(message.substr(at + k.phrase.size()));
            const std::string killer_key = unicode_lower(killer);
            if (const std::size_t u = killer_key.find(" using ");
                u != std::string::npos && killer_key.size() == killer.size()) {
                killer = trim_unicode_white(killer.substr(0, u));
            }
            victim = strip_quotes(victim);
            killer = strip_quotes(killer);
            if (unicode_lower(killer) == player) {
                out.push_back(make_game_event(*t, "kill", fmt::format("完美击杀: {}", victim), 100));
                made = true;
                break;
            }
            if (unicode_lower(victim) == player) {
                out.push_back(make_game_event(*t, "death", fmt::format("被 {} 击杀 ({})", killer, k.cause), 0));
                made = true;
                break;
            }
        }
        if (made || key.find(player) == std::string::npos) continue;
        for (auto a : kAccidents) {
            if (key.find(a) != std::string::npos) {
                out.push_back(make_game_event(*t, "death", fmt::format("意外身亡: {}", message), 0));
                break;
            }
        }
    }
    return out;
}

}  // namespace velkaro::game_parsers
