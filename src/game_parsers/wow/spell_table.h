// The built-in WoW spell table: cooldowns, diminishing-returns categories, resets and
// flags per spell id. Built once on first use (thread-safe), read-only afterwards and
// shared by every parse.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace velkaro::game_parsers {

struct SpellCooldownRow {
    std::string zh_name;
    std::string en_name;
    std::vector<std::string> dr;          // diminishing-returns category keys
    std::vector<std::uint32_t> resets;    // spells whose cooldowns this one resets
    std::string note;
    std::string cd_mods;
    float cd_base_s = 0;
    float cd_min_s = 0;
    bool breaks = false;  // breaks or removes control effects
    bool player = false;  // cast by players
};

using SpellCooldownTable = std::unordered_map<std::uint32_t, SpellCooldownRow>;

// Each row of a table text after its header line, cut at every tab (a line's final "\r"
// dropped).
void for_each_table_row(std::string_view text, const std::function<void(const std::vector<std::string_view>&)>& row);

// Parses a table text (header line first, tab-separated rows). Rows with fewer than
// eight fields or an unreadable id are dropped; a later row with the same id wins.
SpellCooldownTable parse_spell_cooldown_table(std::string_view text);

// The process-wide built-in table.
const SpellCooldownTable& spell_cooldown_table();

// The row of a spell id, or null.
const SpellCooldownRow* find_spell_cooldown(std::uint32_t spell_id);

// True when the spell's row carries a category other than "taunt".
bool spell_has_control_category(std::uint32_t spell_id);

}  // namespace velkaro::game_parsers
