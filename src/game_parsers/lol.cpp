// League of Legends logs (untested beta): how the match ended, placed just before the
// end of the recording (the log's own times are not read).
#include <string>

#include "game_parsers/common/log_time.h"
#include "game_parsers/other_parsers.h"
#include "util/log.h"
#include "util/text.h"

namespace velkaro::game_parsers {

std::vector<GameHighlightEvent> parse_lol_log(std::string_view text, std::uint64_t, std::uint64_t duration_ms,
                                              std::string_view) {
    log_for("game_parsers::lol")->warn("[MouseAnalysis] League of Legends log parser is in UNTESTED beta mode!");
    const std::uint64_t t = duration_ms >= 1500 ? duration_ms - 1500 : 0;
    for (std::string_view raw : text_lines(text)) {
        const std::string_view line = trim_unicode_white(raw);
        if (line.empty()) continue;
        const std::string key = unicode_lower(line);
        const bool victory = key.find("victory") != std::string::npos;
        if (victory) return {make_game_event(t, "flag", "对局胜利！(未测试)", 100)};
        if (key.find("game over") != std::string::npos || key.find("defeat") != std::string::npos) {
            return {make_game_event(t, "flag", "对局结束 (未测试)", 30)};
        }
    }
    return {};
}

}  // namespace velkaro::game_parsers
