// Path of Exile client logs (`Client.txt`): deaths, the player's level-ups and the
// areas entered.
#include <array>
#include <string>

#include <fmt/format.h>

#include "game_parsers/common/log_time.h"
#include "game_parsers/other_parsers.h"
#include "util/text.h"

namespace velkaro::game_parsers {
namespace {

constexpr std::array<std::string_view, 8> kBossAreaWords = {"realm",   "maven",   "sirus",    "elder",
                                                            "shaper",  "absence", "crucible", "sanctum"};

std::string remove_all(std::string_view s, std::string_view what) {
    std::string out;
    std::size_t pos = 0;
    for (std::size_t hit; (hit = s.find(what, pos)) != std::string_view::npos; pos = hit + what.size()) {
        out.append(s.substr(pos, hit - pos));
    }
    out.append(s.substr(pos));
    return out;
}

bool contains(std::string_view s, std::string_view w) { return s.find(w) != std::string_view::npos; }

}  // namespace

std::vector<GameHighlightEvent> parse_poe_log(std::string_view text, std::uint64_t base_ms, std::uint64_t duration_ms,
                                              std::string_view player_name, std::int32_t tz_minutes) {
    const std::string player = unicode_lower(player_name);
    std::vector<GameHighlightEvent> out;
    for (std::string_view raw : text_lines(text)) {
        const std::string_view line = trim_unicode_white(raw);
        if (line.empty()) continue;
        const std::size_t s1 = line.find(' ');
        if (s1 == std::string_view::npos) continue;
        const std::size_t s2 = line.find(' ', s1 + 1);
        const std::string_view date = line.substr(0, s1);
        const std::string_view time = line.substr(s1 + 1, s2 == std::string_view::npos ? s2 : s2 - s1 - 1);
        if (date.size() != 10 || time.size() != 8) continue;
        const auto t = dated_to_video_ms(parse_log_datetime(date, time, tz_minutes), base_ms, duration_ms);
        if (!t) continue;
        const std::size_t sep = line.find("] : ");
        if (sep == std::string_view::npos) continue;
        const std::string_view message = trim_unicode_white(line.substr(sep + 4));
        const std::string key = unicode_lower(message);

        if (contains(key, "has been slain") || contains(key, "have been slain")) {
            if (contains(key, player) || contains(key, "you ")) {
                out.push_back(make_game_event(*t, "death", "玩家死亡: 被击杀", 0));
            } else {
                out.push_back(make_game_event(*t, "death", fmt::format("怪物/队友死亡: {}", message), 40));
            }
        } else if (contains(key, "is now level")) {
            if (!contains(key, player)) continue;
            std::string_view level = message;
            if (const std::size_t at = message.rfind("level"); at != std::string_view::npos) {
                level = message.substr(at + 5);
            }
            out.push_back(make_game_event(*t, "advancement",
                                          fmt::format("角色升级！升至 {} 级", trim_unicode_white(level)), 90));
        } else if (contains(key, "you have entered")) {
            const std::string area_text = remove_all(remove_all(message, "You have entered"), ".");
            const std::string_view area = trim_unicode_white(area_text);
            const std::string area_key = unicode_lower(area);
            bool boss = false;
            for (auto w : kBossAreaWords) boss = boss || contains(area_key, w);
            out.push_back(boss ? make_game_event(*t, "flag", fmt::format("进入首领区域: {}", area), 75)
                               : make_game_event(*t, "flag", fmt::format("进入新地图: {}", area), 50));
        }
    }
    return out;
}

}  // namespace velkaro::game_parsers
