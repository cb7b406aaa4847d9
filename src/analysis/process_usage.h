// Whether a recording's input log shows work in a window of one of the named programs.
#pragma once

#include <string>
#include <vector>

#include "util/json.h"

namespace velkaro::analysis {

// The text members of `procs` with every trailing ".exe" (exact case) removed.
std::vector<std::string> normalize_process_names(const Json& procs);

// True when some object of `events` has a text `proc` equal to a name (same byte
// length, ASCII letters folded).
bool log_uses_process(const Json& events, const std::vector<std::string>& names);

struct ProcessUsageRequest {
    std::string video_path;
    std::vector<std::string> names;
};
// Reads the request (one nested "payload" member is unwrapped).
ProcessUsageRequest read_process_usage_request(const Json& payload);

// The answer for a request: false without touching a file when the video or the name
// list is empty, or when the video has no readable input log. The log is the video's
// input log of either kind, as the input module's locator finds it.
bool recording_used_process(const ProcessUsageRequest& request);

}  // namespace velkaro::analysis
