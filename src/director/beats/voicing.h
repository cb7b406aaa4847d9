// The director's voicing: the FFmpeg runner its audio steps use.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace velkaro::director {

// Runs FFmpeg with the arguments, capturing its output, and waits for it (at most ten
// minutes, then it is killed). Success when it exits with 0. Errors: "ffmpeg spawn: <reason>"
// when it cannot start, "ffmpeg timed out" when it was killed at the limit, otherwise the
// last line of its error output, or "ffmpeg failed" when that output has no line.
Result<void> run_ffmpeg_hidden(std::string_view ffmpeg, const std::vector<std::string>& args);

}  // namespace velkaro::director
