// A segment's timing pieces (slow-motion stretches, freezes, speed changes) and the
// maps between source positions and the edited output timeline.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "export/records/export_records.h"

namespace velkaro::exporting {

// Segment times (s) of the highlights at least -1 s after `base`; the highlights dropped
// leave every other list too, so each kept highlight keeps its own attributes.
struct RelativeHighlights {
    std::vector<double> times;
    UserHighlights lists;  // times_ms unused
};
RelativeHighlights segment_relative_times(const UserHighlights& h, double base);

std::vector<SpeedRange> segment_speed_ranges(const std::vector<SpeedRange>& ranges, double base);

std::vector<SpeedRange> carve_speed_ranges(const std::vector<SpeedRange>& ranges,
                                           const std::vector<std::pair<double, double>>& clear);

std::vector<TimingPiece> plan_speed_pieces(const RelativeHighlights& h, const std::vector<SpeedRange>& ranges,
                                           bool verbose);

TimingPlan build_timing_plan(double film_offset, std::optional<double> trim_start, const UserHighlights& h,
                             const std::vector<SpeedRange>& speed_ranges);

// Source position (in output-rate frames) that output frame n shows on the edited
// timeline.
std::uint64_t source_position_for_output(const std::vector<TimingPiece>& pieces, std::uint64_t n, double out_fps);

// Edited-timeline time of a source time r (s) of the segment.
double output_time_for_source(const std::vector<TimingPiece>& pieces, double r);

// Length (s) of the edited timeline for a segment of `source_len` seconds.
double edited_length(const std::vector<TimingPiece>& pieces, double source_len);

}  // namespace velkaro::exporting
