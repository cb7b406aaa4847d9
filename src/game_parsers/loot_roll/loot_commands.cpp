// The loot-roll commands: the cached scan of a recording and the director's item facts.
#include "kernel/command_names.h"
#include "game_parsers/loot_roll/loot_commands.h"

#include <sys/stat.h>

#include <cmath>
#include <exception>

#include <fmt/format.h>

#include "kernel/app_state.h"
#include "kernel/commands.h"
#include "input/mouse_event.h"
#include "game_parsers/loot_roll/frame_scan.h"
#include "game_parsers/loot_roll/loot_facts.h"
#include "platform/ocr.h"
#include "util/atomic_json.h"
#include "util/file_stem.h"
#include "util/log.h"
#include "util/text.h"

namespace velkaro::loot_roll {
namespace {

const Json& unwrap_payload(const Json& payload) {
    if (payload.is_object()) {
        if (auto it = payload.find("payload"); it != payload.end()) return *it;
    }
    return payload;
}

struct VideoIdentity {
    std::uint64_t size = 0;
    std::uint64_t modified_ms = 0;
};

std::optional<VideoIdentity> video_identity(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return VideoIdentity{static_cast<std::uint64_t>(st.st_size),
                         static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000 +
                             static_cast<std::uint64_t>(st.st_mtim.tv_nsec / 1000000)};
}

}  // namespace

std::string loot_cache_key(const ScanReq& req) {
    std::string key(trim_unicode_white(req.playerName));
    key += '|';
    for (std::size_t i = 0; i < req.bosses.size(); ++i) {
        if (i) key += ',';
        key += fmt::format("{:.1f}", req.bosses[i].end);
    }
    return key;
}

std::filesystem::path loot_cache_path(const std::filesystem::path& video, std::string_view suffix) {
    std::string stem = video_file_stem(video);
    if (!is_valid_utf8(stem)) stem.clear();
    const std::string file = stem + std::string(suffix);
    if (!video.has_filename()) return video / file;
    return video.parent_path() / file;
}

Result<std::vector<LootItem>> scan_loot_rolls_cached(const ScanReq& req) {
    auto log = log_for("loot_roll");
    const std::string key = loot_cache_key(req);
    const auto cache_path = loot_cache_path(req.videoPath, "_loot_rolls.json");
    const auto identity = video_identity(req.videoPath);
    if (identity) {
        if (auto text = read_file_limited(cache_path.string(), 16u << 20, "loot cache")) {
            if (auto cache = read_loot_cache(*text); cache && cache->version == LOOT_CACHE_VERSION &&
                                                     cache->key == key && cache->videoSize == identity->size &&
                                                     cache->videoModifiedMs == identity->modified_ms) {
                log->info("[LootRoll] using the cache beside the recording: {} items", cache->items.size());
                return std::move(cache->items);
            }
        }
    }
    const double limit = req.duration > 1.0 ? req.duration : INFINITY;
    auto scan = scan_loot_rolls(req.videoPath, req.bosses, req.playerName, limit);
    if (!scan) return std::unexpected(scan.error());
    if (scan->failures > 0) {
        log->warn("[LootRoll] {} frame grabs or text reads failed; this result is not cached (scanned again next time)", scan->failures);
        return std::move(scan->items);
    }
    // The identity of the file that was scanned; a video changed during the scan is not
    // cached under its new identity.
    if (const auto after = video_identity(req.videoPath);
        after && identity && after->size == identity->size && after->modified_ms == identity->modified_ms) {
        LootCache cache{LOOT_CACHE_VERSION, key, scan->items, identity->size, identity->modified_ms};
        if (auto written = write_text_atomic(cache_path, write_loot_cache(cache)); !written) {
            log->warn("[LootRoll] the cache could not be written {}: {}", cache_path.string(), written.error().message);
        }
    }
    return std::move(scan->items);
}

Result<Json> find_loot_log(const Json& payload) {
    auto req = read_scan_req(unwrap_payload(payload));
    if (!req) return fail("find_loot_log: {}", req.error().message);
    if (req->videoPath.empty() || req->bosses.empty()) return Json::array();
    try {
        auto items = scan_loot_rolls_cached(*req);
        if (!items) return std::unexpected(items.error());
        return loot_items_to_json(*items);
    } catch (const std::exception& e) {
        return fail("loot log scan join failed: {}", e.what());
    }
}

Result<Json> loot_log_facts(const Json& payload) {
    const Json& inner = unwrap_payload(payload);
    const Json items_value = inner.is_object() && inner.contains("items") ? inner["items"] : Json(nullptr);
    auto items = read_loot_items(items_value);
    if (!items) return fail("loot_log_facts: {}", items.error().message);
    return loot_facts_reply(*items);
}

Result<void> register_loot_roll_commands() {
    auto payload_of = [](const app::CommandContext& ctx, const Json& args) { return app::arg_value(ctx, args, "payload"); };
    if (auto r = app::register_command(
            {cmd::find_loot_log, app::CommandKind::Blocking,
             [payload_of](const app::CommandContext& ctx, const Json& args) -> Result<Json> {
                 auto payload = payload_of(ctx, args);
                 if (!payload) return std::unexpected(payload.error());
                 if (ctx.state) {
                     const Json v = ctx.state->setting("ocrLanguages");
                     platform::set_ocr_languages(v.is_string() ? v.get<std::string>() : std::string());
                 }
                 return find_loot_log(*payload);
             }});
        !r) {
        return r;
    }
    return app::register_command({cmd::loot_log_facts, app::CommandKind::Async,
                                  [payload_of](const app::CommandContext& ctx, const Json& args) -> Result<Json> {
                                      auto payload = payload_of(ctx, args);
                                      if (!payload) return std::unexpected(payload.error());
                                      return loot_log_facts(*payload);
                                  }});
}

}  // namespace velkaro::loot_roll
