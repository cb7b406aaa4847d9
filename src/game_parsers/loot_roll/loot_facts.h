// Loot items turned into text for the director: one summary of the recording's loot and
// one timed fact per item that says how it was distributed.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "game_parsers/loot_roll/loot_records.h"

namespace velkaro::loot_roll {

// (time in seconds: tWin when present, else tFirst; text "分装备…").
std::pair<double, std::string> build_loot_item_fact(const LootItem& item);

struct LootSummary {
    std::string summary;
    std::vector<std::pair<double, std::string>> events;
};
// Nothing for an empty list.
std::optional<LootSummary> build_loot_summary(const std::vector<LootItem>& items);

// The reply of `loot_log_facts`: {"summary", "events": [{"t", "desc"}]}.
Json loot_facts_reply(const std::vector<LootItem>& items);

}  // namespace velkaro::loot_roll
