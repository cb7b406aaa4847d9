// The built-in WoW spell table parsed once and looked up by spell id.
#include "game_parsers/wow/spell_table.h"

#include <charconv>
#include <cstdlib>
#include <string>
#include <utility>

#include "game_parsers/common/log_time.h"
#include "util/text.h"

namespace velkaro::game_parsers {
namespace {

constexpr std::string_view kBuiltIn =
#include "game_parsers/wow/spell_table_data.inc"
    ;

// Digits with an optional leading "+", nothing else; fits 32 bits.
bool parse_u32_plus(std::string_view s, std::uint32_t& out) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return false;
    const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc{} && p == s.data() + s.size();
}

// A float from the whole untrimmed field; 0 when it is not a number.
float parse_float_or_zero(std::string_view s) {
    float v = 0;
    const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc{} || p != s.data() + s.size() || s.empty()) return 0;
    return v;
}

}  // namespace

void for_each_table_row(std::string_view text, const std::function<void(const std::vector<std::string_view>&)>& row) {
    bool header = true;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (std::exchange(header, false)) continue;
        row(split_on(line, '\t'));
    }
}

SpellCooldownTable parse_spell_cooldown_table(std::string_view text) {
    SpellCooldownTable table;
    for_each_table_row(text, [&](const std::vector<std::string_view>& f) {
        if (f.size() < 8) return;
        std::uint32_t id = 0;
        if (!parse_u32_plus(f[0], id)) return;
        SpellCooldownRow row;
        row.zh_name = std::string(f[1]);
        row.en_name = std::string(f[2]);
        row.cd_base_s = parse_float_or_zero(f[3]);
        row.cd_min_s = parse_float_or_zero(f[4]);
        for (const auto piece : split_on(f[5], '|'))
            if (!piece.empty()) row.dr.emplace_back(piece);
        for (const auto piece : split_on(f[6], ',')) {
            std::uint32_t r = 0;
            if (parse_u32_plus(trim_ascii(piece), r)) row.resets.push_back(r);
        }
        if (f.size() > 8) row.note = std::string(trim_ascii(f[8]));
        if (f.size() > 9) row.cd_mods = std::string(trim_ascii(f[9]));
        if (f.size() > 10) row.breaks = trim_ascii(f[10]) == "1";
        if (f.size() > 11) row.player = trim_ascii(f[11]) == "1";
        table.insert_or_assign(id, std::move(row));
    });
    return table;
}

const SpellCooldownTable& spell_cooldown_table() {
    static const SpellCooldownTable table = parse_spell_cooldown_table(kBuiltIn);
    return table;
}

const SpellCooldownRow* find_spell_cooldown(std::uint32_t spell_id) {
    const auto& t = spell_cooldown_table();
    const auto it = t.find(spell_id);
    return it == t.end() ? nullptr : &it->second;
}

bool spell_has_control_category(std::uint32_t spell_id) {
    const auto* row = find_spell_cooldown(spell_id);
    if (!row) return false;
    for (const auto& c : row->dr) {
        if (c != "taunt") return true;
    }
    return false;
}

}  // namespace velkaro::game_parsers
