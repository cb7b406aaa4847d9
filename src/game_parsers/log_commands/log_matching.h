// Matching a WoW combat log to a recording by the file times of the candidate logs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "util/result.h"

namespace velkaro::analysis {

struct LogCandidate {
    std::filesystem::path path;
    std::int64_t created_ns = 0;  // the birth time; the last write when the file system keeps none
    std::int64_t modified_ns = 0;
};

// Client folders from "wow_clients.txt", then the folders of running clients not listed
// yet (compared lower-cased).
std::vector<std::filesystem::path> known_wow_client_dirs();
// The same from given lists (tests).
std::vector<std::filesystem::path> merge_wow_client_dirs(std::vector<std::filesystem::path> listed,
                                                         const std::vector<std::filesystem::path>& running_exes);

// The combat logs directly in one folder.
void collect_combat_logs(const std::filesystem::path& folder, std::vector<LogCandidate>& out);
// The combat logs of the "Logs" folders of a folder's flavour sub-folders.
void collect_client_folder_logs(const std::filesystem::path& folder, std::vector<LogCandidate>& out);

// The copy kept beside the video, when its source log is gone (or unknown).
std::optional<std::string> log_copy_for_video(const std::string& video_path);

// The choice among candidates for the window [start, end] (ms): largest overlap of
// [created, modified], else the closest modification at or after the start, else the
// newest. Nothing only for an empty list.
std::optional<std::filesystem::path> choose_log_by_time(const std::vector<LogCandidate>& candidates,
                                                        std::int64_t base_ns, std::uint64_t duration_ms);

struct FindLogRequest {
    std::string game_type, dir, video_path;
};
// The command's work: the chosen log's path, or nothing. Error: "Cannot read video
// metadata: {}".
Result<std::optional<std::string>> find_game_log_by_video_time(const FindLogRequest& request,
                                                               const std::vector<std::filesystem::path>& known_dirs);

// A duration as the log line shows it: "1.5s", "250ms", "12µs", "40ns".
std::string format_gap(std::int64_t ns);

}  // namespace velkaro::analysis
