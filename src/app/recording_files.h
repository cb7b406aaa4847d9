// A recording as the library handles it: the video with the files the program wrote beside
// it (the input log and its side files, the pen log, the webcam take), in the recording's
// own folder. Deleting or renaming a recording takes them all along; files of other names
// are never touched.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace velkaro::app {

// The names beside "<stem>.<ext>" that belong to it: the screen recorder's input log and
// its side files (input/input_log_files.h), the pen log, the webcam take and its positions.
std::vector<std::string> recording_side_names(std::string_view stem);

// Deletes the video and those of its side files that are there (regular files only), then
// the folder when it is the recording's own (named after the recording, or the recorder's
// "Recording_…" folder of a renamed one) and nothing is left in it. The path rule decides whether the video may be written. Returns what was deleted.
Result<std::vector<std::string>> delete_recording(std::string_view video);

// Renames the video and its side files to `name` (a file name without folder or
// extension) in the same folder; refused when any of the new names exists. Returns the
// video's new path.
Result<std::string> rename_recording(std::string_view video, std::string_view name);

// The size in bytes of each regular file, nullopt for anything else.
std::vector<std::optional<std::uint64_t>> file_sizes(const std::vector<std::string>& paths);

// delete_recording, rename_recording, file_sizes.
void register_recording_file_commands();

}  // namespace velkaro::app
