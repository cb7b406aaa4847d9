// The merged input log of a stitched film: every part's log shifted to the film's time
// axis and mapped into the film's letterboxed picture, written as a screen recorder's log
// of the film (input/input_log_files.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "media/clip_probe.h"
#include "util/json.h"

namespace velkaro::media {

struct LogPlacement {
    double origin_x = 0, origin_y = 0;
    double offset_x = 0, offset_y = 0;
    double picture_w = 0, picture_h = 0;
    double scale = 1;
};

// The film an append extended, and how many parts its manifest had.
struct StitchBase {
    std::string film;
    std::size_t parts = 0;
};

std::optional<Json> remap_log_event(const Json& event, std::uint64_t start_ms, std::uint64_t part_ms, const LogPlacement& p);

// The placement of a clip of w×h (log scale correction k) in a tw×th film.
LogPlacement log_placement(double w, double h, std::uint32_t tw, std::uint32_t th, double k, double origin_x, double origin_y);

// The input log beside a clip, as the input module's locator finds it.
std::optional<std::filesystem::path> clip_log_path(const std::filesystem::path& clip);

std::size_t merge_stitched_telemetry(std::string_view ffmpeg, const StitchManifest& manifest,
                                     const std::filesystem::path& film, const std::optional<StitchBase>& base);

}  // namespace velkaro::media
