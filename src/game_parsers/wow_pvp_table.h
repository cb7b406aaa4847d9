// The WoW PvP spell table (what a spell is for in a fight, with a short note), the class
// names of the Chinese fact lines and the labels of the crowd-control categories.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velkaro::game_parsers {

struct PvpSpellRow {
    std::string class_key;  // a class key or "any"
    std::string zh_name;    // never empty
    std::string en_name;    // lower case
    std::string role;       // burst, cc, defense, immunity, escape, interrupt, trinket, heal_cd
    std::string note;       // may be empty
};

// The rows of one edition: "retail" (the current game) or "titan" (the time-server
// client), compared exactly; any other text answers none. Parsed afresh on every call.
std::vector<PvpSpellRow> load_pvp_spell_table(std::string_view version);

// The rows of a table text: header line skipped; lines with fewer than five tab fields or
// an empty Chinese name skipped; later fields ignored.
std::vector<PvpSpellRow> parse_pvp_spell_rows(std::string_view text);

// The class key ("mage", "deathknight", ...) of a class or specialisation word as the
// Chinese fact lines write it ("冰DK", "恶魔猎手", "法师"); none when no rule matches.
std::optional<std::string> normalize_wow_class(std::string_view text);

// The printed label of a diminishing-returns category key ("stun" → "昏迷类"); "控制" for
// any other key.
std::string_view cc_category_label(std::string_view key);

// The spell an event's description names: the text after its last ": ", cut before the
// key, mouse, target and "never engaged" suffixes; none when empty or unchanged.
std::optional<std::string> cast_spell_name(std::string_view description);

}  // namespace velkaro::game_parsers
