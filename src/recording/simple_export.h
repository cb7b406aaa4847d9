// The simple export of a recording: MP4 (optionally scaled), animated GIF, MP3 or WAV.
#pragma once

#include <cstdint>
#include <string>

#include "util/json.h"
#include "util/result.h"

namespace velkaro::recording {

struct ExportOptions {
    std::string input_path;
    std::string output_path;
    std::string format;      // "mp3", "wav", "gif", anything else MP4
    std::uint32_t fps = 30;
    std::string resolution;  // "720p", "1080p", "2k", anything else the source size
};

// Reads the record from an object (snake_case keys) or an array of the five values.
Result<ExportOptions> read_export_options(const Json& value);

// The scale filter of a resolution preset, or empty.
std::string export_scale_filter(std::string_view resolution);

// Runs the export; the written file's path.
Result<std::string> run_simple_export(ExportOptions options);

}  // namespace velkaro::recording
