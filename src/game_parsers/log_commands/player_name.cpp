// Reading the recorded player's name from a WoW, CS2, Dota 2 or Minecraft log.
#include "game_parsers/log_commands/player_name.h"

#include <chrono>
#include <unordered_map>
#include <vector>

#include "analysis/file_times.h"
#include "game_parsers/wow_review.h"
#include "util/log.h"
#include "util/text.h"

namespace velkaro::analysis {
namespace {

template <typename F>
void for_each_line(std::string_view text, std::size_t limit, F&& fn) {
    std::size_t start = 0, index = 0;
    while (start <= text.size() && index < limit) {
        std::size_t nl = text.find('\n', start);
        if (nl == std::string_view::npos) nl = text.size();
        std::string_view line = text.substr(start, nl - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!fn(line, index)) return;
        ++index;
        if (nl == text.size()) break;
        start = nl + 1;
    }
}

std::vector<std::string_view> split_commas(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= s.size(); ++i) {
        if (i == s.size() || s[i] == ',') {
            out.push_back(s.substr(start, i - start));
            start = i + 1;
        }
    }
    return out;
}

std::string_view strip_quotes(std::string_view s) {
    while (!s.empty() && s.front() == '"') s.remove_prefix(1);
    while (!s.empty() && s.back() == '"') s.remove_suffix(1);
    return s;
}

std::optional<std::uint32_t> parse_hex_u32(std::string_view s) {
    while (s.starts_with("0x")) s.remove_prefix(2);
    if (s.empty() || s.size() > 8) return std::nullopt;
    std::uint32_t v = 0;
    for (char c : s) {
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return std::nullopt;
        v = v * 16 + static_cast<std::uint32_t>(d);
    }
    return v;
}

std::optional<std::string> wow_name(std::string_view raw) {
    const auto now_ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
    // A 3.3.5 log is read through the converter one line at a time (no converted copy).
    std::optional<game_parsers::LegacyLogConverter> legacy;
    if (game_parsers::is_legacy_wow_log(raw)) {
        legacy.emplace(now_ms, 0);
        for_each_line(raw, SIZE_MAX, [&](std::string_view line, std::size_t) {
            legacy->learn(line);
            return true;
        });
    }
    std::string converted, header;
    std::unordered_map<std::string, std::uint32_t> counts;
    std::vector<std::string> order;  // first-seen order decides ties
    std::optional<std::string> own;
    std::size_t index = 0;
    for_each_line(raw, SIZE_MAX, [&](std::string_view line, std::size_t) {
        if (legacy) {
            legacy->convert(line, converted, header);
            line = converted;
            // The synthetic header counts as a line of the converted text.
            if (!header.empty()) ++index;
        }
        const std::size_t at = index++;
        line = trim_unicode_white(line);
        if (line.empty()) return true;
        const auto comma = line.find(',');
        if (comma == std::string_view::npos) return true;
        const auto fields = split_commas(line.substr(comma + 1));
        if (fields.size() < 3) return true;
        const std::string_view guid = trim_unicode_white(fields[0]);
        const std::string_view quoted = trim_unicode_white(fields[1]);
        const std::string_view flags = trim_unicode_white(fields[2]);
        if (!guid.starts_with("Player-") || quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"') {
            return true;
        }
        const std::string_view full = strip_quotes(quoted);
        if (full.empty() || full == "Unknown") return true;
        const std::string_view name = full.substr(0, full.find('-'));
        if (name.empty()) return true;
        if (auto f = parse_hex_u32(flags); f && (*f & 1)) {
            own = std::string(name);
            return false;
        }
        if (at < 20000) {
            auto [it, fresh] = counts.try_emplace(std::string(name), 0);
            if (fresh) order.push_back(it->first);
            ++it->second;
        }
        return true;
    });
    if (own) {
        log_for("mouse_analysis")->info("[MouseAnalysis] Protagonist name identified: {}", *own);
        return own;
    }
    std::optional<std::string> best;
    std::uint32_t best_count = 0;
    for (const auto& name : order) {
        if (counts[name] > best_count) {
            best = name;
            best_count = counts[name];
        }
    }
    return best;
}

std::optional<std::string> cs2_name(std::string_view text) {
    std::optional<std::string> found;
    for_each_line(text, 20000, [&](std::string_view line, std::size_t) {
        line = trim_unicode_white(line);
        if (line.empty()) return true;
        if (ascii_lower(line).find("\"name\"") == std::string::npos || line.find('=') == std::string_view::npos) {
            return true;
        }
        const auto first = line.find('=');
        const auto second = line.find('=', first + 1);
        const std::string_view piece = line.substr(first + 1, second == std::string_view::npos ? std::string_view::npos
                                                                                              : second - first - 1);
        const std::string_view value = trim_unicode_white(strip_quotes(trim_unicode_white(piece)));
        if (value.empty() || value == "unnamed") return true;
        found = std::string(value);
        return false;
    });
    return found;
}

bool is_alnum_or_underscore(std::string_view s, std::size_t i, std::size_t& len) {
    char32_t c;
    len = decode_utf8_scalar(s, i, c);
    return c == '_' || (is_valid_utf8(s.substr(i, len)) && is_unicode_alnum(c));
}

std::optional<std::string> dota2_name(std::string_view text) {
    constexpr std::string_view kHero = "npc_dota_hero_";
    std::optional<std::string> found;
    for_each_line(text, 5000, [&](std::string_view line, std::size_t) {
        const auto at = line.find(kHero);
        if (at == std::string_view::npos) return true;
        std::size_t i = at + kHero.size(), len = 0;
        while (i < line.size() && is_alnum_or_underscore(line, i, len)) i += len;
        if (i == at + kHero.size()) return true;
        found = std::string(line.substr(at, i - at));
        return false;
    });
    return found;
}

std::optional<std::string> minecraft_name(std::string_view text) {
    std::optional<std::string> found;
    for_each_line(text, 5000, [&](std::string_view line, std::size_t) {
        if (line.find("[Client thread/INFO]: [CHAT]") == std::string_view::npos) return true;
        const std::string_view rest = trim_unicode_white(line.substr(line.find("[CHAT]") + 6));
        if (!rest.starts_with('<')) return true;
        const auto close = rest.find('>');
        if (close == std::string_view::npos || close < 2) return true;
        found = std::string(rest.substr(1, close - 1));
        return false;
    });
    return found;
}

}  // namespace

std::optional<std::string> player_name_from_text(std::string_view text, std::string_view game_type) {
    const std::string game = unicode_lower(game_type);
    if (game == "wow") return wow_name(text);
    if (game == "cs2") return cs2_name(text);
    if (game == "dota2") return dota2_name(text);
    if (game == "minecraft") return minecraft_name(text);
    return std::nullopt;
}

Result<std::optional<std::string>> extract_player_name_from_log(const std::string& log_path,
                                                                std::string_view game_type) {
    auto text = read_text_file_strict(log_path);
    if (!text) return fail("Failed to read game log: {}", text.error().message);
    return player_name_from_text(*text, game_type);
}

}  // namespace velkaro::analysis
