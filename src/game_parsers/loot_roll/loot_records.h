// The records of the loot-roll feature: the items read after boss fights with their roll
// numbers, the scan request and the cache beside the video. Written as compact JSON in
// field order; read from a JSON object by key or from an array by position, with the
// texts the pages know ("missing field `item`", "duplicate field `need`", "invalid
// length 9, expected struct LootItem with 10 elements", ...).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace velkaro::loot_roll {

struct RollPoint {
    std::uint32_t pts = 0;
    bool mine = false;
    bool need = false;  // false: a Greed roll
    bool operator==(const RollPoint&) const = default;
};

struct LootItem {
    std::string item;
    std::string boss;
    double tFirst = 0;
    std::optional<double> tWin;
    std::uint64_t need = 0;
    std::uint64_t greed = 0;
    std::uint64_t pass = 0;
    std::string mine;  // "need", "greed", "pass" or empty
    std::vector<RollPoint> points;
    std::string winner;  // "me", "mate" or empty
    bool operator==(const LootItem&) const = default;
};

struct BossEnd {
    std::string name;
    double end = 0;
};

struct ScanReq {
    std::string videoPath;
    std::vector<BossEnd> bosses;
    std::string playerName;
    double duration = 0;
};

inline constexpr std::uint32_t LOOT_CACHE_VERSION = 3;

struct LootCache {
    std::uint32_t version = LOOT_CACHE_VERSION;
    std::string key;
    std::vector<LootItem> items;
    // The scanned video's size and modification time (ms): a recording replaced under
    // the same name does not match. Written after the items when known.
    std::optional<std::uint64_t> videoSize;
    std::optional<std::uint64_t> videoModifiedMs;
};

Json loot_item_to_json(const LootItem& item);
Json loot_items_to_json(const std::vector<LootItem>& items);
// Compact JSON; non-finite times as null.
std::string write_loot_items(const std::vector<LootItem>& items);
std::string write_loot_cache(const LootCache& cache);

// From a parsed value (a command argument). A repeated key cannot be seen in a parsed
// value; the IPC layer's reader refuses it in the text.
Result<std::vector<LootItem>> read_loot_items(const Json& value);
Result<ScanReq> read_scan_req(const Json& value);

// From the text of a cache file: one JSON value, nothing but white space after it; a
// key given twice in any object is refused.
Result<LootCache> read_loot_cache(std::string_view text);

}  // namespace velkaro::loot_roll
