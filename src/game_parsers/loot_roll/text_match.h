// Matching noisy OCR readings of loot messages: edit distance over characters, player
// names, the user's own name, item names and their groups, and the number of players
// who chose Need or Greed for an item. Pure functions; character counts are Unicode
// scalar values of UTF-8 text, containment is byte substring search.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velkaro::loot_roll {

std::size_t char_count(std::string_view s);

std::uint64_t edit_distance(std::string_view a, std::string_view b);
bool same_roller_name(std::string_view a, std::string_view b);
bool is_own_name(std::string_view own_label, std::string_view player_key, std::string_view candidate);
bool similar_item_name(std::string_view a, std::string_view b);

struct ItemGroup {
    std::string name;
    std::uint64_t count = 0;
    std::vector<std::string> variants;
};

// (found, index); (false, number of groups) when nothing matches.
std::pair<bool, std::size_t> match_item_name(const std::vector<ItemGroup>& groups, std::string_view text);

struct RollContext {
    std::vector<std::pair<std::string, std::string>> choice_lines;  // (player, "need"/"greed"/"pass")
    std::string own_choice;
    std::vector<std::pair<std::string, bool>> roll_lines;  // (player, need)
    std::string own_label;
    std::string player_key;
    bool own_roll_seen = false;
};

std::uint64_t count_choice_players(const RollContext& ctx, bool need);

}  // namespace velkaro::loot_roll
