// get_video_status: how the editor's create_video job is getting on. The page knows how
// far the cut, narration and export have come; this adds which kind of window the job
// runs in and, on request, brings a hidden job window in front of the user.
#pragma once

#include <functional>
#include <string>

#include "util/json.h"
#include "util/result.h"

namespace velkaro::mcp {

struct VideoStatusServices {
    std::function<bool()> editor_open;
    std::function<Result<Json>(const std::string& tool, const Json& args, int timeout_secs)> ask_page;
    std::function<void()> reveal_hidden_editor;
    std::function<bool()> hidden_editor_active;
};

VideoStatusServices default_video_status_services();

Result<Json> report_video_status(const VideoStatusServices& services, const Json& args);

}  // namespace velkaro::mcp
