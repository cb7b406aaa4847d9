// The recorded player's name read from a game log (WoW, CS2, Dota 2, Minecraft).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace velkaro::analysis {

// The name by the game's rule over a log text; nothing for other games or no match.
// WoW: the first source "Player-..." with the own-unit flag bit, else the most frequent
// player source of the first 20,000 lines (the first seen wins a tie).
std::optional<std::string> player_name_from_text(std::string_view text, std::string_view game_type);

// Reads the file first (for every game type). Error: "Failed to read game log: {}".
Result<std::optional<std::string>> extract_player_name_from_log(const std::string& log_path,
                                                                std::string_view game_type);

}  // namespace velkaro::analysis
