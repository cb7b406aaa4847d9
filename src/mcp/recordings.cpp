// The recordings folder for agents: the newest recordings with their projects, side files
// and rendered films.
#include "mcp/recordings.h"

#include <algorithm>
#include <cmath>
#include <system_error>
#include <utility>

#include "input/input_log_files.h"
#include "kernel/app.h"
#include "kernel/app_state.h"
#include "media/clip_library.h"
#include "media/clip_probe.h"
#include "recording/recording_session.h"
#include "util/text.h"

namespace velkaro::mcp {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

struct Candidate {
    fs::file_time_type modified;
    fs::path path;
};

// The entries of a folder, by name (a fixed order for entries of equal times); nothing
// when the folder cannot be listed.
std::vector<fs::directory_entry> listing(const fs::path& folder) {
    std::vector<fs::directory_entry> out;
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) out.push_back(*it);
    std::sort(out.begin(), out.end(),
              [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
    return out;
}

bool has_extension(const std::string& name, std::string_view ext) {
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return false;
    return ascii_lower(name.substr(dot + 1)) == ext;
}

bool is_recording_name(const std::string& name) {
    const std::string n = ascii_lower(name);
    return n.ends_with(".mp4") && n.find("_export") == std::string::npos && !n.ends_with(".proxy.mp4") &&
           !n.starts_with("velkaro-stitch-") && n.find("_agent_") == std::string::npos && !n.starts_with("daily_");
}

void scan_recordings(const fs::path& folder, int depth, const std::vector<media::ExportedFilm>& films,
                     std::vector<Candidate>& out) {
    if (depth == 3) return;
    for (const auto& entry : listing(folder)) {
        std::error_code ec;
        const std::string name = entry.path().filename().string();
        if (entry.is_directory(ec)) {
            if (name != "velkaro-stitch-cache") scan_recordings(entry.path(), depth + 1, films, out);
            continue;
        }
        if (!is_valid_utf8(name) || !is_recording_name(name)) continue;
        // Films and the files the export makes on the way are no recordings.
        if (media::video_role(entry.path(), films) != media::VideoRole::Recording) continue;
        const auto modified = fs::last_write_time(entry.path(), ec);
        if (ec) continue;
        out.push_back({modified, entry.path()});
    }
}

Clock::time_point to_system(fs::file_time_type t) {
    return std::chrono::time_point_cast<Clock::duration>(std::chrono::file_clock::to_sys(t));
}

// The file's metadata can be read.
bool metadata_readable(const fs::path& p) {
    std::error_code ec;
    const auto st = fs::status(p, ec);
    return !ec && st.type() != fs::file_type::not_found;
}

Json recording_entry(const Candidate& c, const std::vector<media::ExportedFilm>& exported, Clock::time_point now) {
    const std::string stem = media::clip_stem(c.path).value_or("");
    const fs::path folder = c.path.parent_path();
    const auto modified = to_system(c.modified);
    const auto since_epoch = std::chrono::duration_cast<std::chrono::seconds>(modified.time_since_epoch()).count();
    const auto age = std::chrono::duration_cast<std::chrono::minutes>(now - modified).count();
    std::error_code ec;
    const auto size = fs::file_size(c.path, ec);
    const double size_mb = ec ? 0.0 : std::round(static_cast<double>(size) / 1048576.0 * 10.0) / 10.0;
    const auto projects = find_saved_projects(c.path);
    Json films = Json::array();
    std::vector<std::string> listed = media::films_of_recording(c.path, exported);
    for (auto& f : find_recording_films(c.path))
        if (std::find(listed.begin(), listed.end(), f) == listed.end()) listed.push_back(std::move(f));
    for (auto& f : listed) films.push_back(std::move(f));
    return Json{
        {"path", decode_utf8_lossy(c.path.string())},
        {"modifiedUnix", static_cast<std::uint64_t>(std::max<std::int64_t>(since_epoch, 0))},
        {"ageMinutes", static_cast<std::uint64_t>(std::max<std::int64_t>(age, 0))},
        {"sizeMB", size_mb},
        {"project", projects.empty() ? Json(nullptr) : Json(decode_utf8_lossy(projects.front().string()))},
        {"hasMicTrack", metadata_readable(folder / (stem + "_mic.m4a"))},
        {"hasTelemetry", metadata_readable(input::input_log_path(folder, stem, input::InputLogKind::ScreenInput))},
        {"films", std::move(films)},
    };
}

// Newest first; entries of equal times keep their order.
template <typename T>
void newest_first(std::vector<std::pair<fs::file_time_type, T>>& items) {
    std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
}

}  // namespace

fs::path recordings_dir_from_setting(const Json& value) {
    if (value.is_string()) {
        const std::string text = value.get<std::string>();
        const auto trimmed = trim_unicode_white(text);
        if (!trimmed.empty()) return fs::path(std::string(trimmed));
    }
    return recording::default_recordings_dir();
}

fs::path get_recordings_dir() {
    const auto app = app::current_app();
    return recordings_dir_from_setting(app.state ? app.state->setting("recordingSavePath") : Json());
}

std::vector<fs::path> find_saved_projects(const fs::path& recording) {
    if (!recording.has_parent_path()) return {};
    const std::string stem = media::clip_stem(recording).value_or("");
    std::vector<std::pair<fs::file_time_type, fs::path>> found;
    for (const auto& entry : listing(recording.parent_path())) {
        const std::string name = entry.path().filename().string();
        if (!is_valid_utf8(name) || !has_extension(name, "velkaro") || !name.starts_with(stem)) continue;
        // The editor's recovery file holds unsaved work, not the saved project.
        if (media::is_recovery_project_name(name)) continue;
        std::error_code ec;
        const auto t = fs::last_write_time(entry.path(), ec);
        if (!ec) found.emplace_back(t, entry.path());
    }
    newest_first(found);
    std::vector<fs::path> out;
    for (auto& [t, p] : found) out.push_back(std::move(p));
    return out;
}

std::vector<std::string> find_recording_films(const fs::path& recording) {
    if (!recording.has_parent_path()) return {};
    const std::string key = media::path_key(recording.string());
    std::vector<std::pair<fs::file_time_type, std::string>> found;
    for (const auto& entry : listing(recording.parent_path())) {
        const std::string name = entry.path().filename().string();
        if (!has_extension(name, "mp4") || !media::resolve_source_video(entry.path())) continue;
        const auto source = media::resolve_project_media_path(entry.path().string());
        if (!source.replaced || media::path_key(source.path) != key) continue;
        std::error_code ec;
        const auto t = fs::last_write_time(entry.path(), ec);
        if (!ec) found.emplace_back(t, decode_utf8_lossy(entry.path().string()));
    }
    newest_first(found);
    std::vector<std::string> out;
    for (auto& [t, p] : found) out.push_back(std::move(p));
    return out;
}

Json list_recent_recordings(const fs::path& folder, std::size_t limit, Clock::time_point now) {
    const auto exported = media::load_exported_films(media::exported_films_path());
    std::vector<Candidate> candidates;
    scan_recordings(folder, 0, exported, candidates);
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.modified > b.modified; });
    Json out = Json::array();
    for (std::size_t i = 0; i < candidates.size() && i < limit; ++i) out.push_back(recording_entry(candidates[i], exported, now));
    return out;
}

std::size_t recent_recordings_limit(const Json& args) {
    if (!args.is_object() || !args.contains("limit")) return 10;
    const Json& v = args.at("limit");
    if (v.is_number_unsigned()) return std::clamp<std::uint64_t>(v.get<std::uint64_t>(), 1, 50);
    if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return std::clamp<std::int64_t>(v.get<std::int64_t>(), 1, 50);
    return 10;
}

Json get_recent_recordings(const Json& args) {
    const fs::path folder = get_recordings_dir();
    return Json{{"recordings", list_recent_recordings(folder, recent_recordings_limit(args))},
                {"folder", decode_utf8_lossy(folder.string())}};
}

}  // namespace velkaro::mcp
