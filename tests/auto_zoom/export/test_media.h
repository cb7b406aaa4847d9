// FFmpeg and fresh folders for the export tests' media.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "media_io/ffmpeg_child.h"
#include "util/temp_name.h"

namespace velkaro::exporting::testing {

// The FFmpeg the recorder would run (its bare name when none is found, so a test's run fails
// with a clear message).
inline std::string ffmpeg() { return media_io::find_ffmpeg().value_or("ffmpeg"); }

// A new empty folder under VELKARO_TEST_TMP (the system temporary folder without it).
inline std::filesystem::path fresh_dir(const std::string& name) {
    const char* base = std::getenv("VELKARO_TEST_TMP");
    auto dir = (base ? std::filesystem::path(base) : std::filesystem::temp_directory_path()) /
               temp_file_name("export_" + name);
    std::filesystem::create_directories(dir);
    return dir;
}

}  // namespace velkaro::exporting::testing
