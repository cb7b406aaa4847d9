// The pages' small file commands: existence tests, the first lines of a text file,
// deleting a managed file, putting a numbered re-export in place of the plain-named
// video, a pasted picture as a temporary file, and reading and writing subtitle files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace velkaro::app {

// One answer per path: false for empty or white-space-only text, else whether the path
// (untrimmed, links followed) exists as a file or folder.
std::vector<bool> paths_exist(const std::vector<std::string>& paths);
bool file_exists(std::string_view path);

// The file's first `max_lines` lines, each ended by "\n"; reading stops early (without an
// error) at a read error, at a line that is not valid UTF-8, or after kMaxHeadBytes bytes.
// The path rule decides whether the path may be read; only a regular file is.
inline constexpr std::uint64_t kMaxHeadBytes = 4u << 20;
Result<std::string> read_text_file_head(std::string_view path, std::uint64_t max_lines);

// Moves "<dir>/<name>_<n>.mp4" over "<dir>/<name>.mp4" (rename, else copy and delete).
Result<std::string> replace_file(std::string_view from, std::string_view to);

// Writes a PNG data URL (or bare Base64) to a new "velkaro_graphic_<ns>.png" in the
// temporary folder; returns its path. Base64 beyond kMaxGraphicBase64 bytes is refused.
inline constexpr std::size_t kMaxGraphicBase64 = 64u << 20;
Result<std::string> write_graphic_temp(std::string_view b64);

// A subtitle file's text (srt, vtt, txt), refused when it is mostly undecodable or larger
// than kMaxSubtitleBytes; every U+FEFF removed. The path rule decides what may be read.
inline constexpr std::uint64_t kMaxSubtitleBytes = 32u << 20;
Result<std::string> read_subtitle_file(std::string_view path);
Result<void> save_subtitle_file(std::string_view path, std::string_view data);

// paths_exist, file_exists, read_text_file_head, delete_file, replace_file,
// save_graphic_temp, custom_models_changed, ui_log, read_subtitle_file, save_subtitle_file.
void register_file_commands();

}  // namespace velkaro::app
