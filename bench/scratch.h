// What the benches that make their own media start with: FFmpeg, or a line on standard
// error saying it is missing, and a new folder for the run's files in the temp folder.
#pragma once

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "media_io/ffmpeg_child.h"
#include "util/temp_name.h"

namespace velkaro::bench {

// FFmpeg's path; nullopt, with `missing` on standard error, where there is none.
inline std::optional<std::string> ffmpeg_or_say(const char* missing = "FFmpeg not found") {
    auto ffmpeg = media_io::find_ffmpeg();
    if (!ffmpeg) std::fprintf(stderr, "%s\n", missing);
    return ffmpeg;
}

// A new folder "velkaro_<purpose>_…" in the temp folder, made.
inline std::filesystem::path scratch_dir(std::string_view purpose) {
    auto dir = temp_file_path(purpose);
    std::filesystem::create_directories(dir);
    return dir;
}

}  // namespace velkaro::bench
