// The base time of a recording: the Unix ms at which its time 0 lies, from the input
// log's side file, a time stamp in the video's name, or the video file's own times.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace velkaro::analysis {

// The side-file content: trimmed decimal digits with an optional "+". Errors are the
// parse texts "cannot parse integer from empty string", "invalid digit found in string",
// "number too large to fit in target type".
Result<std::uint64_t> parse_basetime_text(std::string_view text);

// The side file beside an input log: its last extension replaced by "basetime".
std::filesystem::path basetime_sidecar_path(const std::filesystem::path& input_log);

// Reads the side file of an input log. Errors: "No basetime file found: {}",
// "Invalid basetime value: {}".
Result<std::uint64_t> read_basetime_sidecar(const std::filesystem::path& input_log);

// The time stamp in a video's stem when the stem holds "recording" (any case): its
// longest digit run (the last of equally long ones) as Unix seconds or ms.
std::optional<std::uint64_t> base_time_from_file_name(const std::filesystem::path& video);

// Side file, then file-name time stamp, then creation time, then last-write time.
// Error: "Could not determine base system time".
Result<std::uint64_t> recording_base_time(const std::filesystem::path& video);

}  // namespace velkaro::analysis
