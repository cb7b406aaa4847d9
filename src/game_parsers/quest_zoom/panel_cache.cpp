// The quest panels as JSON and their cache beside the video, valid while the input log
// keeps its size.
#include "game_parsers/quest_zoom/panel_cache.h"

#include "input/input_log_files.h"
#include "input/mouse_event.h"
#include "util/atomic_json.h"
#include "util/file_stem.h"
#include "util/log.h"
#include "util/record_reader.h"
#include "util/record_writer.h"
#include "util/text.h"

namespace velkaro::quest_zoom {
namespace {

using records::Field;
using records::Presence;

struct PanelCache {
    std::uint32_t version = 1;
    std::int64_t offsetMs = 0;
    std::uint64_t mouseLen = 0;
    std::vector<QuestPanel> panels;
};

Json panel_to_json(const QuestPanel& p) {
    using P = QuestPanel;
    Json j = Json::object();
    records::put_finite_fields(j, p, "tClick", &P::tClick, "tFreeze", &P::tFreeze);
    j["kind"] = p.kind;
    records::put_finite_fields(j, p, "x0", &P::x0, "y0", &P::y0, "x1", &P::x1, "y1", &P::y1);
    records::put_fields(j, p, "title", &P::title, "quest", &P::quest, "lines", &P::lines);
    return j;
}

Result<std::uint64_t> read_cached_u64(const Json& v) {
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
    return std::unexpected(records::invalid_type(v, "u64"));
}
Result<std::uint32_t> read_cached_u32(const Json& v) {
    auto u = read_cached_u64(v);
    if (!u || *u > UINT32_MAX) return std::unexpected(records::invalid_type(v, "u32"));
    return static_cast<std::uint32_t>(*u);
}
Result<std::int64_t> read_cached_i64(const Json& v) {
    if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
    if (v.is_number_unsigned() && v.get<std::uint64_t>() <= INT64_MAX) return static_cast<std::int64_t>(v.get<std::uint64_t>());
    return std::unexpected(records::invalid_type(v, "i64"));
}

Result<QuestPanel> read_panel(const Json& v) {
    static const std::vector<Field<QuestPanel>> fields = {
        records::field("tClick", Presence::Required, &QuestPanel::tClick, &records::read_number),
        records::field("tFreeze", Presence::Required, &QuestPanel::tFreeze, &records::read_number),
        records::field("kind", Presence::Required, &QuestPanel::kind, &records::read_text),
        records::field("x0", Presence::Required, &QuestPanel::x0, &records::read_number),
        records::field("y0", Presence::Required, &QuestPanel::y0, &records::read_number),
        records::field("x1", Presence::Required, &QuestPanel::x1, &records::read_number),
        records::field("y1", Presence::Required, &QuestPanel::y1, &records::read_number),
        records::field("title", Presence::Required, &QuestPanel::title, &records::read_text),
        records::field("quest", Presence::Required, &QuestPanel::quest, &records::read_text),
        records::field("lines", Presence::Required, &QuestPanel::lines, &records::read_text_list),
    };
    return records::read_record(v, "QuestPanel", fields, {10, false});
}
Result<std::vector<QuestPanel>> read_panels(const Json& v) { return records::read_list_of(v, &read_panel); }

Result<PanelCache> read_panel_cache(std::string_view text) {
    // not an input log: the quest panel cache
    auto parsed = parse_json(text, {.what = "quest panel cache", .refuse_duplicate_keys = true});
    if (!parsed) return std::unexpected(parsed.error());
    static const std::vector<Field<PanelCache>> fields = {
        records::field("version", Presence::Required, &PanelCache::version, &read_cached_u32),
        records::field("offsetMs", Presence::Required, &PanelCache::offsetMs, &read_cached_i64),
        records::field("mouseLen", Presence::Required, &PanelCache::mouseLen, &read_cached_u64),
        records::field("panels", Presence::Required, &PanelCache::panels, &read_panels),
    };
    return records::read_record(*parsed, "PanelCache", fields, {4, false});
}

}  // namespace

Json quest_panels_to_json(const std::vector<QuestPanel>& panels) {
    Json out = Json::array();
    for (const auto& p : panels) out.push_back(panel_to_json(p));
    return out;
}

std::optional<std::uint64_t> mouse_log_size(const std::filesystem::path& video) {
    const auto log = input::locate_input_log(video);
    if (!log) return std::nullopt;
    std::error_code ec;
    const auto size = std::filesystem::file_size(log.path, ec);
    if (ec) return std::nullopt;
    return static_cast<std::uint64_t>(size);
}

std::filesystem::path quest_panel_cache_path(const std::filesystem::path& video) {
    std::string stem = video_file_stem(video);
    if (!is_valid_utf8(stem)) stem.clear();
    return video.parent_path() / (stem + "_quest_panels.json");
}

void save_panel_cache(const std::filesystem::path& video, std::int64_t offset_ms, const std::vector<QuestPanel>& panels) {
    const auto size = mouse_log_size(video);
    if (!size) return;
    Json j = Json::object();
    j["version"] = 1;
    j["offsetMs"] = offset_ms;
    j["mouseLen"] = *size;
    j["panels"] = quest_panels_to_json(panels);
    // A text that is not UTF-8 (an OCR read gone wrong) cannot be written: a cache with it
    // replaced would later hand back panels the scan never read, so none is written.
    std::string text;
    try {
        text = j.dump();
    } catch (const Json::exception& e) {
        log_for("quest_zoom")->warn("[QuestZoom] the cache could not be written out: {}", e.what());
        return;
    }
    if (auto written = write_text_atomic(quest_panel_cache_path(video), text); !written) {
        log_for("quest_zoom")->warn("[QuestZoom] the cache could not be written (this result stands): {}", written.error().message);
    }
}

std::optional<std::vector<QuestPanel>> load_panel_cache(const std::filesystem::path& video, std::int64_t offset_ms) {
    auto text = read_file_limited(quest_panel_cache_path(video).string(), 16u << 20, "quest panel cache");
    if (!text || !is_valid_utf8(*text)) return std::nullopt;
    auto cache = read_panel_cache(*text);
    if (!cache || cache->version != 1 || cache->offsetMs != offset_ms) return std::nullopt;
    const auto size = mouse_log_size(video);
    if (!size || *size != cache->mouseLen) return std::nullopt;
    return std::move(cache->panels);
}

Result<Json> quest_panels_cached(const std::optional<std::string>& video_path, std::optional<std::int64_t> offset_ms,
                                 const std::optional<Json>& payload) {
    std::optional<std::string> video = video_path;
    const bool object = payload && payload->is_object();
    if (!video && object && payload->contains("videoPath") && (*payload)["videoPath"].is_string()) {
        video = (*payload)["videoPath"].get<std::string>();
    }
    if (!video) return fail_text("videoPath missing");
    std::int64_t offset = 0;
    if (offset_ms) {
        offset = *offset_ms;
    } else if (object && payload->contains("offsetMs")) {
        if (auto v = read_cached_i64((*payload)["offsetMs"])) offset = *v;
    }
    const auto panels = load_panel_cache(*video, offset);
    if (!panels) return Json(nullptr);
    return quest_panels_to_json(*panels);
}

}  // namespace velkaro::quest_zoom
