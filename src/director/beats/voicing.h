// The director's voicing: the FFmpeg runner its audio steps use.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"
#include "util/result.h"

namespace velkaro::director {

// Runs an FFmpeg command (standard input closed, both outputs captured) and waits at most
// `limit`, then kills it. Errors: "ffmpeg spawn: <the system's reason>" when it cannot
// start, "ffmpeg timed out" when it was killed at the limit; any exit code is an output.
Result<platform::ProcessOutput> run_ffmpeg_limited(platform::Command command, std::chrono::milliseconds limit);

// Runs FFmpeg with the arguments, capturing its output, and waits for it (at most ten
// minutes, then it is killed). Success when it exits with 0. Errors: "ffmpeg spawn: <reason>"
// when it cannot start, "ffmpeg timed out" when it was killed at the limit, otherwise the
// last line of its error output, or "ffmpeg failed" when that output has no line.
Result<void> run_ffmpeg_hidden(std::string_view ffmpeg, const std::vector<std::string>& args);

}  // namespace velkaro::director
