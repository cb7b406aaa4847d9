// Final Fantasy XIV ACT network logs (untested beta): deaths and the player's limit
// breaks.
#include <string>

#include <fmt/format.h>

#include "game_parsers/common/log_time.h"
#include "game_parsers/other_parsers.h"
#include "util/log.h"
#include "util/text.h"

namespace velkaro::game_parsers {
namespace {


}  // namespace

std::vector<GameHighlightEvent> parse_ffxiv_act_log(std::string_view text, std::uint64_t base_ms,
                                                    std::uint64_t duration_ms, std::string_view player_name,
                                                    std::int32_t tz_minutes) {
    log_for("game_parsers::ffxiv")->warn("[MouseAnalysis] FFXIV ACT log parser is in UNTESTED beta mode!");
    const std::string player = unicode_lower(player_name);
    std::vector<GameHighlightEvent> out;
    for (std::string_view raw : text_lines(text)) {
        const std::string_view line = trim_unicode_white(raw);
        if (line.empty()) continue;
        const auto f = split_on(line, '|');
        if (f.size() < 3) continue;
        const auto stamp = split_on(f[1], 'T');
        if (stamp.size() < 2) continue;
        std::string date(stamp[0]);
        for (char& c : date) {
            if (c == '-') c = '/';
        }
        const std::string_view time = stamp[1].substr(0, stamp[1].find_first_of("+-"));
        const auto t = dated_to_video_ms(parse_log_datetime(date, time, tz_minutes), base_ms, duration_ms);
        if (!t) continue;
        const std::string_view code = f[0];
        if (code.size() != 2) continue;
        if (code == "25") {
            std::string_view name = f.size() >= 4 ? f[3] : std::string_view{};
            while (!name.empty() && name.front() == '"') name.remove_prefix(1);
            while (!name.empty() && name.back() == '"') name.remove_suffix(1);
            if (unicode_lower(name).find(player) != std::string::npos) {
                out.push_back(make_game_event(*t, "death", "玩家倒地 (未测试)", 0));
            } else {
                out.push_back(make_game_event(*t, "death", fmt::format("目标已倒地: {} (未测试)", name), 50));
            }
        } else if ((code == "21" || code == "22") && f.size() >= 6) {
            const std::string_view ability = f[5];
            if (unicode_lower(f[3]).find(player) == std::string::npos) continue;
            if (unicode_lower(ability).find("limit break") == std::string::npos &&
                ability.find("极限爆发") == std::string_view::npos) {
                continue;
            }
            out.push_back(make_game_event(*t, "spell_cast", fmt::format("释放极限爆发: {} (未测试)", ability), 95));
        }
    }
    return out;
}

}  // namespace velkaro::game_parsers
