// create_video: one recording, a saved project or several recordings turned into a
// finished video. The checks, the choice of the source and the editor window it opens in
// are done here; the cut itself is the editor page's. Several recordings are first
// joined into one film by a job thread whose progress `VIDEO_JOB` keeps for
// get_video_status.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace velkaro::mcp {

// The record of the one multi-recording job of this process.
struct VideoJob {
    std::vector<std::string> sources;
    std::optional<std::string> stitched;
    std::optional<std::string> error;
    std::chrono::steady_clock::time_point started;
    // "stitching", "opening", "handed_off" or "failed".
    std::string stage;
};

inline constexpr std::size_t kMaxVideoSources = 24;

// A copy of the record, or nothing when no job was started since the last create_video.
std::optional<VideoJob> video_job_snapshot();
// Replaces the record (tests set up a job this way).
void set_video_job(std::optional<VideoJob> job);
// The stage becomes "handed_off" when a record exists.
void mark_video_job_handed_off();
// A record still "stitching" or "opening" becomes "failed" with the internal-error text.
void fail_stuck_video_job();

// The `window` argument: true for a hidden job window (the default), false for a visible
// editor; an unknown value is refused.
Result<bool> parse_job_window_mode(const Json& args);
// Why the open editor must not be taken over for another source, or nothing when it may.
// `info` is the editor's project information (nothing when it did not answer), `source`
// the source it has open ("" when none).
std::optional<std::string> explain_editor_in_use(const std::optional<Json>& info, std::string_view source);
// The refusal without its closing advice to call create_video without a source.
std::string trim_create_video_hint(std::string_view text);

// What create_video needs of the program around it; tests replace the parts they drive.
struct VideoJobServices {
    // True when the editor window "zoom-export" exists.
    std::function<bool()> editor_open;
    // The editor's project information (a 5 s question), or nothing.
    std::function<std::optional<Json>()> project_info;
    std::function<bool()> hidden_editor_active;
    std::function<void(const std::string& path)> open_hidden_editor;
    std::function<void(const std::string& project)> open_editor_project;
    std::function<void(const std::string& video)> open_editor_video;
    // True when the settings hold an AI key that is not blank.
    std::function<bool()> has_api_key;
    // prepare_create_video: the request handed to the page, with the caller's name and the
    // reply time-out in seconds.
    std::function<Result<Json>(const Json& args, const std::optional<std::string>& client, int timeout_secs)> forward;
    // The MCP session's client name.
    std::function<std::optional<std::string>()> client;
    std::function<std::filesystem::path()> recordings_dir;
    // The newest recording entry of the recordings folder ({"path","project",...}), or null.
    std::function<Json()> latest_recording;
    // Joins the recordings in order into one film (an earlier join of the same set is
    // reused): its path, or why it failed.
    std::function<Result<std::string>(const std::vector<std::string>& sources)> join;
    // Forgets the progress of the last join.
    std::function<void()> clear_join_progress;
    // Starts the job thread; false when the system refused.
    std::function<bool(std::function<void()> body)> start_thread;
    std::chrono::milliseconds poll{1000};
    std::chrono::seconds editor_wait{45};
    std::chrono::seconds job_editor_wait{60};
};

VideoJobServices default_video_job_services();

// The tool body, on the MCP server thread.
Result<Json> create_video(const VideoJobServices& services, const Json& args);

// The job thread of a multi-recording create_video.
void run_video_job(const VideoJobServices& services, const Json& args, const std::vector<std::string>& sources,
                   const std::optional<std::string>& client);

}  // namespace velkaro::mcp
