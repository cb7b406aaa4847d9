// Helpers of the pattern, class-ability and cooldown rules and the game-style text rules
// of the text-rules pass that no other rule group uses.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "director/rules/pattern_cells.h"

namespace velkaro::director {

// Appends copies of `texts` to `list` (the extra ability names of a class).
void find_game_version_word(std::vector<std::string>& list, const std::vector<std::string>& texts);

// The PvP table the ability rule reads: "retail" only for exactly "正式服", else "titan".
std::string_view pvp_table_version(std::string_view game_ver);

// The player's own ability names for a class key in a table version: the Chinese names of
// the class's rows and of the rows every class has, in table order, plus the four further
// druid names for "druid".
std::vector<std::string> own_ability_names(std::string_view class_key, std::string_view version);

// The player spells with a cooldown by lower-cased Chinese and English name (two
// characters at least), each with the smallest effective and the largest base cooldown
// of the spells that share the name; built once.
const SpellCooldownByName& build_cooldown_name_ranges();

}  // namespace velkaro::director
