// get_video_status: how a create_video job is getting on. A job that joins several
// recordings first is reported from its own record while it joins, opens the editor or
// has failed; otherwise the page, which knows how far the cut, narration and export have
// come, is asked, and the answer says which kind of window the job runs in. On request a
// hidden job window is brought in front of the user.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "util/json.h"
#include "util/result.h"

namespace velkaro::mcp {

struct VideoStatusServices {
    std::function<bool()> editor_open;
    std::function<Result<Json>(const std::string& tool, const Json& args, int timeout_secs)> ask_page;
    std::function<void()> reveal_hidden_editor;
    std::function<bool()> hidden_editor_active;
    // The source video the open editor shows, or nothing.
    std::function<std::optional<std::string>()> editor_source;
    // The latest progress of the running join, or nothing.
    std::function<std::optional<Json>()> stitch_progress;
};

VideoStatusServices default_video_status_services();

// The "stageDetail" of a job that is joining, from the join's latest progress.
std::string stitch_stage_detail(const std::optional<Json>& progress);

Result<Json> report_video_status(const VideoStatusServices& services, const Json& args);

}  // namespace velkaro::mcp
