// File times as this subsystem compares them: nanoseconds since the Unix epoch.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace velkaro::analysis {

struct FileTimes {
    std::int64_t modified_ns = 0;
    std::optional<std::int64_t> created_ns;  // the birth time, when the file system keeps one
};

// The file's times (links followed); nothing when its metadata cannot be read.
std::optional<FileTimes> read_file_times(const std::filesystem::path& path);

// Whole ms since the epoch, truncated; nothing for a time before 1970.
std::optional<std::uint64_t> unix_ms_of(std::int64_t ns);

// Reads a whole file that must be valid UTF-8. Only regular files are opened: a
// directory, FIFO or device is refused unread (a FIFO would block the reader). Errors
// carry the system's text ("No such file or directory (os error 2)", "Is a directory
// (os error 21)", "not a regular file", "stream did not contain valid UTF-8").
// Files of at least 64 MB are read by up to four readers at once, each checking its part.
Result<std::string> read_text_file_strict(const std::filesystem::path& path);
// The same with the readers' part size given: files of at least two parts are read in
// parts (tests use tiny parts to put their borders anywhere in a short text).
Result<std::string> read_text_file_strict_in_parts(const std::filesystem::path& path, std::size_t part_bytes);

// Reads a regular file line by line in pieces of bounded size, calling `fn` with each
// line (its "\n" and a trailing "\r" removed; a last line without "\n" included) until
// `fn` answers false. A line longer than `max_line_bytes` is left out. Errors as read_text_file_strict's, the UTF-8
// one as soon as a line is not valid UTF-8 (no further lines are passed then).
Result<void> for_each_text_line(const std::filesystem::path& path, std::size_t max_line_bytes,
                                const std::function<bool(std::string_view)>& fn);

// A path between double quotes with backslashes and quotes escaped, as log lines show it.
std::string quoted_path(const std::string& path);

}  // namespace velkaro::analysis
