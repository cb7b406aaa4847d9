// Browsing clip material: thumbnails at chosen times, scene cuts, the videos of a folder,
// and the recent-projects ledger with its listing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace velkaro::media {

Result<std::vector<std::string>> extract_thumbs(std::string_view video, const std::vector<double>& times, bool burn_label,
                                                bool as_data_url);
// The drawtext label font (a Linux font in place of the Windows one).
std::optional<std::string> label_font();

// The cut times in FFmpeg's showinfo output ("pts_time:"), at most 400.
std::vector<double> parse_scene_cuts(std::string_view stderr_text);
Result<std::vector<double>> scene_detect(std::string_view video);

Result<std::vector<std::string>> scan_folder_videos(std::string_view dir);

// --- Recent projects ------------------------------------------------------------------

struct FolderEntry {
    std::string path;
    std::string name;
    std::string kind;  // "project" | "stitch"
    std::uint64_t mtime = 0;
};
void classify_media_file(const std::filesystem::path& p, std::set<std::string>& seen, std::vector<FolderEntry>& out);
std::optional<std::string> project_title(const std::filesystem::path& project);
Json listing_entry(const FolderEntry& e);

// "$XDG_DATA_HOME/Velkaro/recent_projects.json".
std::filesystem::path recent_projects_path();
std::vector<std::string> load_recent_projects(const std::filesystem::path& ledger);
Result<void> note_recent_project(const std::filesystem::path& ledger, std::string_view path);
Json recent_projects(const std::filesystem::path& ledger, std::string_view dir, std::optional<std::uint64_t> limit);

}  // namespace velkaro::media
