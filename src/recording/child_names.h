// The names the recorder's FFmpeg callers share, brought into the recording namespace:
// the timed child-program runner with its command line and pipes, and the recorder's log.
// For the module's own sources only.
#pragma once

#include <filesystem>

#include "media_io/ffmpeg_child.h"
#include "platform/process.h"

namespace velkaro::recording {

namespace fs = std::filesystem;
using media_io::recorder_log;
using media_io::run_command_timed;
using platform::Command;
using platform::Stdio;

}  // namespace velkaro::recording
