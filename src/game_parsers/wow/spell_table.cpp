#include "game_parsers/wow/spell_table.h"

#include <charconv>
#include <cstdlib>
#include <string>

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

SpellCooldownTable parse_spell_cooldown_table(std::string_view text) {
    SpellCooldownTable table;
    bool header = true;
    std::vector<std::string_view> f;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (header) {
            header = false;
            continue;
        }
        f.clear();
        for (std::size_t start = 0;;) {
            const auto tab = line.find('\t', start);
            f.push_back(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
            if (tab == std::string_view::npos) break;
            start = tab + 1;
        }
        if (f.size() < 8) continue;
        std::uint32_t id = 0;
        if (!parse_u32_plus(f[0], id)) continue;
        SpellCooldownRow row;
        row.zh_name = std::string(f[1]);
        row.en_name = std::string(f[2]);
        row.cd_base_s = parse_float_or_zero(f[3]);
        row.cd_min_s = parse_float_or_zero(f[4]);
        for (std::size_t start = 0; start <= f[5].size();) {
            const auto bar = f[5].find('|', start);
            const auto piece = f[5].substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start);
            if (!piece.empty()) row.dr.emplace_back(piece);
            if (bar == std::string_view::npos) break;
            start = bar + 1;
        }
        for (std::size_t start = 0; start <= f[6].size();) {
            const auto comma = f[6].find(',', start);
            const auto piece = trim_ascii(
                f[6].substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
            std::uint32_t r = 0;
            if (parse_u32_plus(piece, r)) row.resets.push_back(r);
            if (comma == std::string_view::npos) break;
            start = comma + 1;
        }
        if (f.size() > 8) row.note = std::string(trim_ascii(f[8]));
        if (f.size() > 9) row.cd_mods = std::string(trim_ascii(f[9]));
        if (f.size() > 10) row.breaks = trim_ascii(f[10]) == "1";
        if (f.size() > 11) row.player = trim_ascii(f[11]) == "1";
        table.insert_or_assign(id, std::move(row));
    }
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
