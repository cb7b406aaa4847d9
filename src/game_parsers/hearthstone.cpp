// The Hearthstone Power.log parser: the end of the player's game.
#include "game_parsers/hearthstone.h"

#include "game_parsers/common/log_time.h"
#include "util/log.h"
#include "util/text.h"

namespace velkaro::game_parsers {

std::vector<GameHighlightEvent> parse_hearthstone_log(std::string_view text, std::uint64_t base_ms,
                                                      std::uint64_t duration_ms, std::string_view player_name,
                                                      std::int32_t tz_minutes) {
    log_for("game_parsers::hearthstone")->warn("[MouseAnalysis] Hearthstone log parser is in UNTESTED beta mode!");
    const std::string player = unicode_lower(player_name);
    const std::uint64_t default_t = duration_ms < 1000 ? 0 : duration_ms - 1000;
    const std::int64_t base_clock = base_clock_ms(base_ms, tz_minutes);
    std::vector<GameHighlightEvent> out;
    std::size_t start = 0;
    while (start < text.size() && out.empty()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view raw = text.substr(start, end - start);
        start = end + 1;
        const std::string line = unicode_lower(trim_unicode_white(raw));
        if (line.empty()) continue;
        if (line.find("tag_change") == std::string::npos || line.find("playstate") == std::string::npos) continue;
        const bool won = line.find("won") != std::string::npos;
        if (!won && line.find("lost") == std::string::npos && line.find("conceded") == std::string::npos) continue;
        const auto entity = line.find("entity=");
        if (entity == std::string::npos) continue;
        const std::string_view rest = std::string_view(line).substr(entity + 7);
        std::string_view name;
        if (rest.empty() || rest.front() != '[') {
            name = rest.substr(0, rest.find(' '));
        } else {
            const auto at = rest.find("name=");
            if (at == std::string_view::npos) continue;
            const std::string_view after = rest.substr(at + 5);
            name = after.substr(0, after.find_first_of(" ]"));
        }
        if (name.find(player) == std::string_view::npos) continue;
        std::uint64_t t = default_t;
        if (line.size() >= 15 && line.starts_with("d ")) {
            if (const auto clock = parse_clock_ms(std::string_view(line).substr(2, 12))) {
                if (const auto rel = clock_to_video_ms(*clock, base_clock, duration_ms)) t = *rel;
            }
        }
        out.push_back(make_game_event(t, "flag", won ? "对局结束: 完美的胜利！(未测试)" : "对局结束: 败北 (未测试)",
                                      won ? 100 : 20));
    }
    return out;
}

}  // namespace velkaro::game_parsers
