// The request create_video hands to the editor page: the arguments the back end has
// already acted on removed, the calling agent's work record that fits the recording (or a
// notice that none does) and, for a joined film, its clips.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "mcp/agent_context.h"
#include "util/json.h"
#include "util/result.h"

namespace velkaro::mcp {

struct VideoRequestServices {
    // The source video of the editor's project, or nothing.
    std::function<std::optional<std::string>()> editor_source;
    std::function<bool()> hidden_editor_active;
    // A new job starts in the hidden editor: its job-done mark is cleared.
    std::function<void()> clear_editor_job_done;
    std::function<std::filesystem::path()> data_dir;
    std::function<std::uint64_t()> now_ms;
    // The container duration of a video in seconds, or nothing.
    std::function<std::optional<double>(const std::string& video)> probe_duration;
    std::function<Result<Json>(const std::string& tool, const Json& args, int timeout_secs)> call_editor;
};

VideoRequestServices default_video_request_services();

// The wall-clock stretch of `source`: the parts of a joined film with their base times,
// else the recording's base time and duration, else up to its last-write time.
std::optional<RecordingSpan> recording_span(const VideoRequestServices& services, const std::filesystem::path& source);

// Builds the request and sends it to the page as "create_video"; the page's answer.
Result<Json> prepare_create_video(const VideoRequestServices& services, const Json& args,
                                  const std::optional<std::string>& client, int timeout_secs);

}  // namespace velkaro::mcp
