// The readings of the frames after one boss fight merged into one `LootItem` per dropped
// item: item names grouped across OCR spellings, each event counted once per frame,
// events seen in a single frame ignored, items already on screen before the kill left
// out, and need / greed / pass counts, the user's choice, the rolls and the winner.
#pragma once

#include <string_view>
#include <utility>
#include <vector>

#include "game_parsers/loot_roll/loot_records.h"
#include "game_parsers/loot_roll/roll_reading.h"

namespace velkaro::loot_roll {

struct AfterKillFrame {
    double t = 0;
    std::vector<RollLine> lines;
};

std::vector<LootItem> merge_boss_items(const std::vector<AfterKillFrame>& frames,
                                       const std::vector<RollLine>& baseline_lines, std::string_view boss_name,
                                       std::string_view own_label, std::string_view player_key);

}  // namespace velkaro::loot_roll
