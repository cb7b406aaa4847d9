// The recordings folder as agents see it: the newest screen recordings with their size,
// saved project, side files and the films already rendered from them. Read-only.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "util/json.h"

namespace velkaro::mcp {

// The setting "recordingSavePath" when it is a non-blank text (trimmed), else the
// recorder's own "Velkaro Recordings" folder. Read anew on every call.
std::filesystem::path get_recordings_dir();
std::filesystem::path recordings_dir_from_setting(const Json& record_save_path);

// At most `limit` recording entries found in `folder` and two levels of subfolders,
// newest first: {"path","modifiedUnix","ageMinutes","sizeMB","project","hasMicTrack",
// "hasTelemetry","films"}.
Json list_recent_recordings(const std::filesystem::path& folder, std::size_t limit,
                            std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// The ".velkaro" files beside a recording whose names begin with its stem, newest first
// (the editor's recovery files left out).
std::vector<std::filesystem::path> find_saved_projects(const std::filesystem::path& recording);
// The films beside a recording whose projects name it as their (existing) source,
// newest first.
std::vector<std::string> find_recording_films(const std::filesystem::path& recording);

// `limit` of get_recent_recordings: a JSON integer >= 0 clamped to 1..50, else 10.
std::size_t recent_recordings_limit(const Json& args);

// The tool body: {"recordings": [...], "folder": "..."}.
Json get_recent_recordings(const Json& args);

}  // namespace velkaro::mcp
