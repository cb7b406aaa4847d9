// A video's picture facts (read from its media facts), the active
// cursor-scheme folder for the export, and the pending zoom export the pages may ask about.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "media_io/media_facts.h"
#include "util/json.h"
#include "util/result.h"

namespace velkaro {

struct VideoInfo {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    double fps = 30.0;
};

// Size and frame rate of a file's first video stream, read from its facts (fps 30 when
// unreadable). Absent without facts (the prober cannot read it, the file is not an existing
// local file), without a picture, or when the size does not read.
std::optional<VideoInfo> video_info(const media_io::MediaFactsPtr& facts);
// Parses a "width,height,rate" line (exposed for tests).
std::optional<VideoInfo> parse_video_info(const std::string& output);

// The folders whose settings.json may name the active scheme, in order: the folder the
// user moved the data to (when given), the application data folder, the roaming one.
std::vector<std::filesystem::path> scheme_data_dirs(const std::optional<std::filesystem::path>& moved_data_dir);
// The first activeSchemeId found decides; its folder is looked up in every data folder.
std::optional<std::filesystem::path> find_active_scheme_dir(
    const std::optional<std::filesystem::path>& moved_data_dir = std::nullopt);
std::optional<std::filesystem::path> find_active_scheme_dir_in(const std::vector<std::filesystem::path>& data_dirs);

// The pending zoom export, set and cleared by the export commands.
struct PendingZoom {
    std::string video_path;
    std::string log_path;
    bool composite_cursor = false;
    std::int64_t offset_ms = 0;
};
void set_pending_zoom(std::optional<PendingZoom> value);
std::optional<PendingZoom> pending_zoom();
// IPC: [videoPath, logPath, composite_cursor, offset_ms] or null.
Result<Json> get_pending_zoom_command(const Json& args);

}  // namespace velkaro
