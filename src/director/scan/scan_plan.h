// The planning half of the director scan: the user's clicks, typing and key presses from
// the input log, the click quota and selection, and the sample times.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "input/own_windows.h"
#include "util/json.h"

namespace velkaro::director {

using TimeRanges = std::vector<std::pair<double, double>>;

// True when the list is empty or t lies in some range (ends included).
bool in_ranges(const TimeRanges& ranges, double t);

struct ScanClick {
    double t = 0;  // seconds
    std::int64_t x = 0, y = 0;
    std::optional<std::string> label;
};

struct TypedEntry {
    std::string text;
    double t = 0;
    std::optional<std::string> target;
};

struct ScanInput {
    std::vector<ScanClick> clicks;
    std::vector<double> pauses;  // seconds since the previous input event, one per click
    std::vector<TypedEntry> typed;
    std::uint64_t keydowns = 0;
};

// The raw pass over the log (a JSON array; anything else gives nothing), then clicks and
// typed entries outside the ranges dropped (the key count keeps the whole log).
ScanInput read_scan_input(const Json& log, const TimeRanges& ranges);

// Takes out the clicks on the recording HUD (the Stop click that ended the recording):
// the program's own controls, not what the person did in the recording. Returns how many.
std::size_t drop_record_hud_clicks(ScanInput& input, const std::vector<input::OwnWindowSpan>& own_windows);
// Leaves out the clicks outside the picture (width x height): a window's recording logs the
// clicks beside the window too, the record HUD's Stop among them, which the film never shows.
std::size_t drop_clicks_off_picture(ScanInput& input, std::int64_t width, std::int64_t height);

// The label of the element under a click, and the target of a typed entry.
std::optional<std::string> click_label(const Json& event);
std::optional<std::string> typed_target(const Json& event);

// Indexes of the selected clicks in log order: all when within the quota, else one per
// time bucket (longest pause) topped up with the longest remaining pauses.
std::vector<std::size_t> select_clicks(const std::vector<ScanClick>& clicks, const std::vector<double>& pauses,
                                       unsigned quota);

struct Quotas {
    unsigned uniform = 0;  // F
    unsigned clicks = 0;   // C
};
Quotas scan_quotas(double kept_length, bool dense);

// F times spread over the video, or along the kept ranges.
std::vector<double> uniform_times(unsigned count, double duration, const TimeRanges& ranges, double kept_length);

// The scene-change candidates from FFmpeg's metadata print: 0.5 and every change between
// 0.6 and D - 0.3, at least 1.2 s apart, at most 14, inside the ranges.
std::vector<double> scene_times_from_output(std::string_view text, double duration, const TimeRanges& ranges);

// Runs the scene-change scan; nothing when FFmpeg cannot start.
std::optional<std::vector<double>> run_scene_scan(std::string_view ffmpeg, std::string_view video, double duration,
                                                  const TimeRanges& ranges);

// The still-screen mask from a focus cache's `still` text (4 cells per hex digit, least
// significant bit first); nothing unless it yields at least 20736 cells of valid digits.
std::optional<std::vector<std::uint8_t>> decode_still_mask(std::string_view hex);

// Adds each mark time not within 1.5 s of a time already in the list, then sorts.
void merge_mark_times(std::vector<double>& times, const std::vector<double>& marks);

// The kept ranges of a request: start >= 0, end <= D (not a number: D), longer than 0.2 s,
// sorted by start.
TimeRanges normalise_ranges(const TimeRanges& requested, double duration);

}  // namespace velkaro::director
