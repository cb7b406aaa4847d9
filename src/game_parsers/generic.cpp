// The keyword parser for the logs of any other game: kills (with multi-kills), deaths,
// results, achievements and level-ups, plus a notice when the log belongs to a game
// that has a parser of its own.
#include <algorithm>
#include <array>
#include <span>
#include <string>

#include <fmt/format.h>

#include "game_parsers/common/log_time.h"
#include "game_parsers/other_parsers.h"
#include "util/log.h"
#include "util/text.h"

namespace velkaro::game_parsers {
namespace {

using Words = std::span<const std::string_view>;

constexpr auto kKill = std::to_array<std::string_view>({"killed", "eliminated", "fragged", "headshot", "finished off", "击杀了", "消灭了", "淘汰了"});
constexpr auto kDeath = std::to_array<std::string_view>({"died",       "was slain", "has been slain", "have been slain", "was killed",
                          "you died",   "被击杀",    "阵亡",           "倒地",            "被淘汰"});
constexpr auto kKilledBy = std::to_array<std::string_view>({"killed by", "slain by", "eliminated by", "fragged by"});
constexpr auto kVictory = std::to_array<std::string_view>({"victory", "chicken dinner", "winner winner", "you win",  "mvp",
                            "胜利",    "won the match",  "match won",     "game won"});
constexpr auto kDefeat = std::to_array<std::string_view>({"defeat", "you lose", "game over", "失败", "败北", "match lost"});
constexpr auto kAchievement = std::to_array<std::string_view>({"achievement", "advancement", "unlocked", "completed", "成就", "解锁"});
constexpr auto kLevel = std::to_array<std::string_view>({"level up", "leveled up", "is now level", "reached level", "rank up", "升级", "晋级"});
constexpr auto kCombatLog = std::to_array<std::string_view>({"spell_damage", "party_kill", "unit_died",      "swing_damage",
                              "spell_heal",   "spell_aura", "combatant_info", "encounter_start"});

bool has(std::string_view s, std::string_view w) { return s.find(w) != std::string_view::npos; }
bool any_of(std::string_view s, Words words) {
    return std::any_of(words.begin(), words.end(), [s](std::string_view w) { return has(s, w); });
}

std::string head_lower(const std::vector<std::string_view>& lines, std::size_t n) {
    std::string head;
    for (std::size_t i = 0; i < lines.size() && i < n; ++i) {
        if (i) head.push_back('\n');
        head.append(lines[i]);
    }
    return unicode_lower(head);
}

constexpr std::string_view kWowNotice =
    "⚠️ 检测到魔兽世界战斗日志格式！请切换到「魔兽世界」专属解析器以获得完整的击杀/战旗/首领/治疗事件检测。(WoW combat "
    "log detected — switch to WoW parser for full support)";
constexpr std::string_view kCs2Notice =
    "⚠️ 检测到 CS2 日志格式！请切换到「反恐精英 2」专属解析器。(CS2 log detected — switch to CS2 parser)";
constexpr std::string_view kMinecraftNotice =
    "⚠️ 检测到 Minecraft 日志格式！请切换到「我的世界」专属解析器。(Minecraft log detected — switch to MC parser)";
constexpr std::string_view kDotaNotice =
    "⚠️ 检测到 Dota 2 日志格式！请切换到「Dota 2」专属解析器。(Dota 2 log detected — switch to Dota2 parser)";

std::optional<std::string_view> format_notice(std::string_view head) {
    if (has(head, "spell_damage") || has(head, "party_kill") || has(head, "unit_died")) return kWowNotice;
    if (has(head, "\"name\"") && (has(head, "csgo") || has(head, "counter-strike"))) return kCs2Notice;
    if (has(head, "[client thread/info]") && has(head, "[chat]")) return kMinecraftNotice;
    if (has(head, "npc_dota_hero_")) return kDotaNotice;
    return std::nullopt;
}

// The smallest byte position of any of `words` in `s`.
std::optional<std::size_t> first_of(std::string_view s, Words words) {
    std::optional<std::size_t> best;
    for (auto w : words) {
        const std::size_t at = s.find(w);
        if (at != std::string_view::npos && (!best || at < *best)) best = at;
    }
    return best;
}

// Strict mode: whether a quoted field of the line holds the player.
bool quoted_field_names(std::string_view key, std::string_view player) {
    std::size_t pos = 0;
    while (true) {
        const std::size_t open = key.find('"', pos);
        if (open == std::string_view::npos) return false;
        const std::size_t close = key.find('"', open + 1);
        if (close == std::string_view::npos) return false;
        if (has(key.substr(open + 1, close - open - 1), player)) return true;
        pos = close + 1;
    }
}

}  // namespace

std::vector<GameHighlightEvent> parse_generic_game_log(std::string_view text, std::uint64_t base_ms,
                                                       std::uint64_t duration_ms, std::string_view player_name,
                                                       std::int32_t tz_minutes) {
    auto log = log_for("game_parsers::generic");
    const auto lines = text_lines(text);
    log->info("[MouseAnalysis] Generic parser: scanning {} lines for player '{}'", lines.size(), player_name);
    const std::string player = unicode_lower(player_name);
    const std::uint64_t line_count = std::max<std::uint64_t>(lines.size(), 1);
    std::vector<GameHighlightEvent> out;

    if (const auto notice = format_notice(head_lower(lines, 100))) {
        out.push_back(make_game_event(0, "flag", std::string(*notice), 0));
        if (*notice == kWowNotice) {
            log->warn("[MouseAnalysis] Generic parser: WoW combat log detected! Recommend switching to 'wow' parser.");
        }
    }
    const std::string head50 = head_lower(lines, 50);
    const auto combat_words = std::count_if(kCombatLog.begin(), kCombatLog.end(),
                                            [&](std::string_view w) { return has(head50, w); });
    const bool strict = combat_words >= 2;
    if (strict) {
        log->info(
            "[MouseAnalysis] Generic parser: detected structured CSV log format, using strict event-name matching only");
    }

    std::vector<std::uint64_t> recent;
    auto kill = [&](std::uint64_t t) {
        std::erase_if(recent, [t](std::uint64_t k) { return t > k && t - k > 5000; });
        const std::size_t n = recent.size();
        recent.push_back(t);
        switch (n) {
            case 0: return make_game_event(t, "kill", "⚔️ 击杀目标 (通用检测)", 64);
            case 1: return make_game_event(t, "kill", "⚔️ 双杀 Double Kill! (通用检测)", 72);
            case 2: return make_game_event(t, "kill", "⚔️ 三杀 Triple Kill! (通用检测)", 76);
            default: return make_game_event(t, "kill", "⚔️ 连杀 Multi Kill! (通用检测)", 80);
        }
    };
    auto death = [](std::uint64_t t) { return make_game_event(t, "death", "💀 玩家死亡 (通用检测)", 0); };

    std::uint64_t index = 0;
    for (std::string_view raw : lines) {
        ++index;
        const std::string_view line = trim_unicode_white(raw);
        if (line.size() < 5) continue;
        const std::string key = unicode_lower(line);
        std::uint64_t t = 0;
        if (const auto own = find_line_time_ms(line, base_ms, duration_ms, tz_minutes)) {
            t = *own;
        } else {
            // index <= line count, so the product fits whenever duration * count does.
            t = static_cast<std::uint64_t>(static_cast<unsigned __int128>(index) * duration_ms / line_count);
        }

        if (strict) {
            if (!(has(key, "party_kill") || has(key, "boss_kill") || has(key, "unit_died")) || player.size() < 2) {
                continue;
            }
            if (!quoted_field_names(key, player)) continue;
            out.push_back(has(key, "party_kill") || has(key, "boss_kill") ? kill(t) : death(t));
            continue;
        }

        const bool k = any_of(key, kKill);
        const bool d = any_of(key, kDeath);
        const bool b = any_of(key, kKilledBy);
        if (!k && !d && !b) {
            if (any_of(key, kVictory)) {
                out.push_back(make_game_event(t, "flag", "🏆 对局胜利！(通用检测)", 80));
            } else if (any_of(key, kDefeat)) {
                out.push_back(make_game_event(t, "flag", "对局结束 (通用检测)", 24));
            } else {
                if (any_of(key, kAchievement)) {
                    out.push_back(make_game_event(t, "advancement", "🎖️ 达成成就 (通用检测)", 72));
                }
                if (any_of(key, kLevel)) out.push_back(make_game_event(t, "advancement", "⬆️ 角色升级 (通用检测)", 72));
            }
            continue;
        }
        if (player.size() < 2) continue;
        const std::size_t p = key.find(player);
        if (p == std::string::npos) continue;
        std::optional<std::size_t> w = first_of(key, kKill);
        if (const auto wb = first_of(key, kKilledBy); wb && (!w || *wb < *w)) w = wb;
        const bool player_first = w && p < *w;
        if (b) {
            out.push_back(player_first ? death(t) : kill(t));
        } else if (k && player_first) {
            out.push_back(kill(t));
        } else if (d) {
            out.push_back(death(t));
        }
    }
    log->info("[MouseAnalysis] Generic parser: detected {} events", out.size());
    return out;
}

}  // namespace velkaro::game_parsers
