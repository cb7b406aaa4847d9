// A video's picture facts, the active cursor-scheme folder, and the pending
// zoom export.
#include "camera/export_inputs.h"

#include <charconv>
#include <cmath>
#include <fstream>
#include <mutex>
#include <sstream>

#include "media_io/ffmpeg_args.h"
#include "media_io/ffmpeg_child.h"
#include "media_io/media_facts.h"
#include "platform/paths.h"
#include "util/log.h"
#include "util/text.h"

namespace velkaro {
namespace {

std::optional<std::uint32_t> parse_u32(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    for (char c : s)
        if (c < '0' || c > '9') return std::nullopt;
    std::uint32_t v = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
    return v;
}

std::optional<double> parse_f64(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    double v = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
    return v;
}

std::mutex g_pending_lock;
std::optional<PendingZoom> g_pending;

}  // namespace

std::optional<VideoInfo> parse_video_info(const std::string& output) {
    std::vector<std::string_view> pieces;
    std::string_view text = trim_ascii(output);
    std::size_t start = 0;
    while (true) {
        auto comma = text.find(',', start);
        pieces.push_back(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    if (pieces.size() < 3) return std::nullopt;
    auto w = parse_u32(pieces[0]);
    auto h = parse_u32(pieces[1]);
    if (!w || !h) return std::nullopt;
    VideoInfo info{*w, *h, 30.0};
    const std::string_view rate = pieces[2];
    if (auto slash = rate.find('/'); slash != std::string_view::npos) {
        const double num = parse_f64(rate.substr(0, slash)).value_or(30.0);
        const double den = parse_f64(rate.substr(slash + 1)).value_or(1.0);
        info.fps = den > 0 ? num / den : 30.0;
    } else {
        info.fps = parse_f64(rate).value_or(30.0);
    }
    return info;
}

std::optional<VideoInfo> video_info(const media_io::MediaFactsPtr& facts) {
    if (!facts) return std::nullopt;
    const auto* v = facts->video();
    if (!v) return std::nullopt;
    auto number = [](const std::optional<std::uint64_t>& n) { return n ? std::to_string(*n) : std::string(); };
    return parse_video_info(number(v->width) + "," + number(v->height) + "," + v->r_frame_rate);
}

std::vector<std::filesystem::path> scheme_data_dirs(const std::optional<std::filesystem::path>& moved_data_dir) {
    std::vector<std::filesystem::path> dirs;
    if (moved_data_dir && !moved_data_dir->empty()) dirs.push_back(*moved_data_dir);
    auto local = platform::app_data_dir();
    if (dirs.empty() || dirs.front() != local) dirs.push_back(local);
    dirs.push_back(platform::config_home() / "velkaro");
    return dirs;
}

std::optional<std::filesystem::path> find_active_scheme_dir_in(const std::vector<std::filesystem::path>& data_dirs) {
    auto log = log_for("auto_zoom");
    std::optional<std::string> id;
    for (const auto& dir : data_dirs) {
        const auto settings = dir / "settings.json";
        std::ifstream in(settings, std::ios::binary);
        if (!in) continue;
        std::ostringstream buf;
        buf << in.rdbuf();
        const std::string text = buf.str();
        if (!is_valid_utf8(text)) continue;
        auto doc = parse_json(text);
        if (!doc || !doc->is_object()) continue;
        auto it = doc->find("activeSchemeId");
        if (it == doc->end() || !it->is_string() || it->get_ref<const std::string&>().empty()) continue;
        id = it->get<std::string>();
        log->info("[AutoZoom] Found activeSchemeId='{}' in {}", *id, settings.string());
        break;
    }
    if (!id) return std::nullopt;
    // The id names a folder inside "cursors": it must be one plain name.
    if (id->find('/') != std::string::npos || id->find('\\') != std::string::npos || *id == "." || *id == "..") {
        log->warn("[AutoZoom] Scheme '{}' not found in any data dir", *id);
        return std::nullopt;
    }
    for (const auto& dir : data_dirs) {
        const auto candidate = dir / "cursors" / *id;
        std::error_code ec;
        if (std::filesystem::is_directory(candidate, ec)) {
            log->info("[AutoZoom] Active scheme dir: {}", candidate.string());
            return candidate;
        }
    }
    log->warn("[AutoZoom] Scheme '{}' not found in any data dir", *id);
    return std::nullopt;
}

std::optional<std::filesystem::path> find_active_scheme_dir(const std::optional<std::filesystem::path>& moved_data_dir) {
    return find_active_scheme_dir_in(scheme_data_dirs(moved_data_dir));
}

void set_pending_zoom(std::optional<PendingZoom> value) {
    std::lock_guard g(g_pending_lock);
    g_pending = std::move(value);
}

std::optional<PendingZoom> pending_zoom() {
    std::lock_guard g(g_pending_lock);
    return g_pending;
}

Result<Json> get_pending_zoom_command(const Json&) {
    auto p = pending_zoom();
    if (!p) return Json(nullptr);
    return Json::array({p->video_path, p->log_path, p->composite_cursor, p->offset_ms});
}

}  // namespace velkaro
