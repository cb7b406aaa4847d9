// The loot-roll commands: `find_loot_log` (the scan of a recording, cached beside it as
// "<stem>_loot_rolls.json") and `loot_log_facts` (the director's texts of its items).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "game_parsers/loot_roll/loot_records.h"
#include "util/json.h"
#include "util/result.h"

namespace velkaro::loot_roll {

// "{trimmed player}|{end:.1},{end:.1}…".
std::string loot_cache_key(const ScanReq& req);

// The side file of a video: its name's stem (before the last "."; a name without one, a
// name whose only "." leads, and ".." whole) followed by `suffix`, in the same folder.
std::filesystem::path loot_cache_path(const std::filesystem::path& video, std::string_view suffix);

// The cache when it answers the request, else the scan, written to the cache when it
// ended with no failed frame.
Result<std::vector<LootItem>> scan_loot_rolls_cached(const ScanReq& req);

// The bodies of the two commands (the `payload` argument already taken).
Result<Json> find_loot_log(const Json& payload);
Result<Json> loot_log_facts(const Json& payload);

// Registers both with the application's dispatch.
Result<void> register_loot_roll_commands();

}  // namespace velkaro::loot_roll
