// The page's draft trace beside a recording: "<name>_draft_trace.json", with the trace
// before it kept as "<name>_draft_trace.prev.json".
#pragma once

#include <string>
#include <string_view>

#include "util/json.h"
#include "util/result.h"

namespace velkaro::director {

// The kept-trace path: every trailing ".json" removed, then ".prev.json".
std::string kept_trace_path(std::string_view path);

// Writes the text whole to a temporary file in the trace's folder, then moves the current
// trace (whatever sits at the name, a link included, never followed) to the kept-trace path
// and renames the new file into place. A failure leaves both files as they were and gives
// "write trace: ..." with the system's message. The folder must exist.
Result<void> write_draft_trace(const std::string& path, std::string_view text);

// `director_save_trace`: refuses a path whose last 17 bytes are not "_draft_trace.json";
// replies null once written.
Result<Json> director_save_trace(const std::string& path, std::string_view text);

}  // namespace velkaro::director
