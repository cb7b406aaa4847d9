// Game-telemetry recording: logs the user's input while a game is recorded by another
// program, listens for loud moments, and at the stop gives the log the name of the video
// recorded during the run, so the editor finds it beside that video.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "input/audio_trigger.h"
#include "util/json.h"
#include "util/result.h"

namespace velkaro::input {

struct TelemetryStartOptions {
    std::optional<std::filesystem::path> sync_folder;
    bool audio = true;  // try to start the audio trigger
    std::optional<std::vector<std::filesystem::path>> settings_candidates;  // tests
};

// Errors: "Telemetry is already running".
Result<void> start_game_telemetry(const TelemetryStartOptions& options = {});
// Reply {"log_path"[, "video_path"]}; error "No active telemetry session".
Result<Json> stop_game_telemetry();

// The path webcam files of a run are named after (while a run exists).
std::optional<std::filesystem::path> game_telemetry_log_path();

// The folder telemetry logs go to without a sync folder: "Velkaro Recordings" in the
// user's Videos folder.
std::filesystem::path telemetry_default_folder();

// Adds one "highlight" event per highlight to the log file (sorted by "t", markers after
// events of equal time) and rewrites it atomically. Returns the number of markers added.
std::size_t inject_highlights(const std::filesystem::path& log_path, const std::vector<LoudnessSample>& samples,
                              std::uint64_t trigger_offset_ms);

// The newest video (mp4, mkv, flv, mov, any case) of a folder whose modification time
// lies within [run_start_ms - slack, now]: a video recorded during the run.
std::optional<std::filesystem::path> find_run_video(const std::filesystem::path& folder, std::uint64_t run_start_ms);

// Moves the log, its side files (effects, base time, fidelity) and the run's webcam
// files to the video's stem.
// Never replaces an existing file; returns the new log path or nothing.
std::optional<std::filesystem::path> move_log_to_video(const std::filesystem::path& log_path,
                                                       const std::filesystem::path& video);

}  // namespace velkaro::input
