// Sound effects over a film: cues placed on the output timeline, and the FFmpeg filter
// fragment that mixes slices of the atlas over the programme audio. Log target "sfx_mix".
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "export_options/sfx_cue.h"

namespace velkaro::media {

struct SfxPlacement {
    double at = 0;
    double atlas_start = 0;
    double length = 0;
    double volume = 0;
};

std::vector<SfxPlacement> place_sfx_cues(const std::vector<export_options::SfxCueCfg>& cues,
                                         const std::vector<std::pair<double, double>>& cards,
                                         std::optional<double> film_duration);

// (graph, "[asfx]").
std::pair<std::string, std::string> build_sfx_filter(unsigned atlas_input, const std::string& audio_label,
                                                     const std::vector<SfxPlacement>& placements);

// The lanes as plain lists of placement indices, in lane order.
std::vector<std::vector<std::size_t>> collect_lanes(const std::vector<SfxPlacement>& placements);

}  // namespace velkaro::media
