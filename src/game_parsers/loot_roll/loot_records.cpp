// The loot-roll records read from and written as JSON: items, rolls, bosses and the cache.
#include "game_parsers/loot_roll/loot_records.h"

#include <cmath>

#include "kernel/commands.h"
#include "util/record_reader.h"
#include "util/record_writer.h"

namespace velkaro::loot_roll {
namespace {

using records::Field;
using records::Presence;

Json number_or_null(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

Result<std::uint64_t> read_u64(const Json& v) { return app::detail::convert_uint(v, UINT64_MAX, "u64"); }
Result<std::uint32_t> read_u32(const Json& v) {
    auto u = app::detail::convert_uint(v, UINT32_MAX, "u32");
    if (!u) return std::unexpected(u.error());
    return static_cast<std::uint32_t>(*u);
}
// Records of the array form need every element: the length is checked before any value.
constexpr records::ArrayForm kAllElements(std::size_t n) { return {n, false}; }

Result<RollPoint> read_roll_point(const Json& v) {
    static const std::vector<Field<RollPoint>> fields = {
        records::field("pts", Presence::Required, &RollPoint::pts, &read_u32),
        records::field("mine", Presence::Required, &RollPoint::mine, &records::read_flag),
        records::field("need", Presence::Required, &RollPoint::need, &records::read_flag),
    };
    return records::read_record(v, "RollPoint", fields, kAllElements(3));
}

Result<std::vector<RollPoint>> read_points(const Json& v) { return records::read_list_of(v, &read_roll_point); }

Result<LootItem> read_loot_item(const Json& v) {
    static const std::vector<Field<LootItem>> fields = {
        records::field("item", Presence::Required, &LootItem::item, &records::read_text),
        records::field("boss", Presence::Required, &LootItem::boss, &records::read_text),
        records::field("tFirst", Presence::Required, &LootItem::tFirst, &records::read_number),
        records::optional_field("tWin", &LootItem::tWin, &records::read_number),
        records::field("need", Presence::Required, &LootItem::need, &read_u64),
        records::field("greed", Presence::Required, &LootItem::greed, &read_u64),
        records::field("pass", Presence::Required, &LootItem::pass, &read_u64),
        records::field("mine", Presence::Required, &LootItem::mine, &records::read_text),
        records::field("points", Presence::Required, &LootItem::points, &read_points),
        records::field("winner", Presence::Required, &LootItem::winner, &records::read_text),
    };
    return records::read_record(v, "LootItem", fields, kAllElements(10));
}

Result<BossEnd> read_boss_end(const Json& v) {
    static const std::vector<Field<BossEnd>> fields = {
        records::field("name", Presence::Default, &BossEnd::name, &records::read_text),
        records::field("end", Presence::Required, &BossEnd::end, &records::read_number),
    };
    return records::read_record(v, "BossEnd", fields, {2, false});
}

Result<std::vector<BossEnd>> read_bosses(const Json& v) { return records::read_list_of(v, &read_boss_end); }

Result<LootCache> read_cache_value(const Json& v) {
    static const std::vector<Field<LootCache>> fields = {
        records::field("version", Presence::Required, &LootCache::version, &read_u32),
        records::field("key", Presence::Required, &LootCache::key, &records::read_text),
        records::field("items", Presence::Required, &LootCache::items, &read_loot_items),
        records::optional_field("videoSize", &LootCache::videoSize, &read_u64),
        records::optional_field("videoModifiedMs", &LootCache::videoModifiedMs, &read_u64),
    };
    return records::read_record(v, "LootCache", fields, kAllElements(3));
}

}  // namespace

Json loot_item_to_json(const LootItem& it) {
    Json points = Json::array();
    for (const auto& p : it.points) points.push_back(Json{{"pts", p.pts}, {"mine", p.mine}, {"need", p.need}});
    using L = LootItem;
    Json j = records::write_fields(it, "item", &L::item, "boss", &L::boss);
    j["tFirst"] = number_or_null(it.tFirst);
    j["tWin"] = it.tWin ? number_or_null(*it.tWin) : Json(nullptr);
    records::put_fields(j, it, "need", &L::need, "greed", &L::greed, "pass", &L::pass, "mine", &L::mine);
    j["points"] = std::move(points);
    j["winner"] = it.winner;
    return j;
}

Json loot_items_to_json(const std::vector<LootItem>& items) {
    Json out = Json::array();
    for (const auto& it : items) out.push_back(loot_item_to_json(it));
    return out;
}

std::string write_loot_items(const std::vector<LootItem>& items) {
    return loot_items_to_json(items).dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string write_loot_cache(const LootCache& cache) {
    Json j = Json::object();
    j["version"] = cache.version;
    j["key"] = cache.key;
    j["items"] = loot_items_to_json(cache.items);
    if (cache.videoSize) j["videoSize"] = *cache.videoSize;
    if (cache.videoModifiedMs) j["videoModifiedMs"] = *cache.videoModifiedMs;
    return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Result<std::vector<LootItem>> read_loot_items(const Json& value) { return records::read_list_of(value, &read_loot_item); }

Result<ScanReq> read_scan_req(const Json& value) {
    static const std::vector<Field<ScanReq>> fields = {
        records::field("videoPath", Presence::Required, &ScanReq::videoPath, &records::read_text),
        records::field("bosses", Presence::Default, &ScanReq::bosses, &read_bosses),
        records::field("playerName", Presence::Default, &ScanReq::playerName, &records::read_text),
        records::field("duration", Presence::Default, &ScanReq::duration, &records::read_number),
    };
    return records::read_record(value, "ScanReq", fields, {1, false});
}

Result<LootCache> read_loot_cache(std::string_view text) {
    auto parsed = parse_json(text, {.what = "loot cache", .refuse_duplicate_keys = true});
    if (!parsed) return std::unexpected(parsed.error());
    return read_cache_value(*parsed);
}

}  // namespace velkaro::loot_roll
