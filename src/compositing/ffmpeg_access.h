// How this module talks to FFmpeg: its commands, file arguments, filter-graph escaping,
// and the audio-stream question (from the file's media facts). One place, over the FFmpeg
// layer of the media services.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"
#include "util/result.h"

namespace velkaro::compositing {

// A run of FFmpeg that reads nothing: no input, its output and its messages as given.
platform::Command ffmpeg_command(const std::string& ffmpeg, std::vector<std::string> args, platform::Stdio out,
                                 platform::Stdio err);

// "file:" + the absolute path, so FFmpeg never reads a name as an option or protocol.
std::string ffmpeg_file_arg(const std::filesystem::path& path);

// A value inside a filter graph option (both levels of FFmpeg's escaping).
std::string escape_filter_value(std::string_view value);

// Whether the file has an audio stream (its media facts). An error when the prober could
// not read it.
Result<bool> source_has_audio(const std::string& ffmpeg, const std::filesystem::path& source);

}  // namespace velkaro::compositing
