// Spotlights: segments as the pages send them, their resolution into tracks of circle
// centres (following the cursor with a dead zone and lag, locked, fixed or whole-screen),
// the spotlight_track command, and drawing a spotlight onto an rgb24 frame.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace velkaro::compositing {

struct SpotSeg {
    double start = 0;
    double end = 0;
    std::string mode = "follow";
    std::optional<double> x;
    std::optional<double> y;
    double radius = 0.2;
    double dim = 0.7;
    double blur = 0;
    double feather = 0.01;
};

struct SpotPoint {
    double t, x, y;
};

struct SpotTrack {
    double start = 0;
    double end = 0;
    double radius_px = 0;
    double dim = 0;
    double feather = 0;
    double blur = 0;
    bool screen = false;
    std::vector<SpotPoint> pts;  // never empty
};

std::string default_spot_mode();

// start 0, end 1, mode 2, x 3, y 4, radius 5, dim 6, blur 7, feather 8, other keys 9.
int visit_spot_seg_field(std::string_view key);

// One segment from an object or an array.
Result<SpotSeg> read_spot_seg(const Json& value);
// A list of segments; the first failing element fails the list.
Result<std::vector<SpotSeg>> read_spot_segs(const Json& value);

SpotTrack resolve_spot_track(const SpotSeg& seg, std::span<const double> times, std::span<const double> xs,
                             std::span<const double> ys, double width, double height);

Json spot_track_to_json(const SpotTrack& track);

// Body of the spotlight_track command: {segs, times, xs, ys, srcW, srcH}, optionally
// wrapped in an inner "payload" object. Replies with the array of tracks.
Result<Json> spotlight_track(const Json& payload);

// Reusable buffers of the spotlight blur; contents carry nothing between calls.
struct BlurScratch {
    std::vector<std::uint8_t> blurred;
    std::vector<std::uint8_t> work;
};

// Three passes of (horizontal, vertical) box blur with edge pixels repeated; work must
// be at least as long as the image.
void box_blur_rgb(std::uint8_t* image, std::uint8_t* work, std::uint32_t width, std::uint32_t height, std::uint32_t r);

// Leaves a blurred copy of the frame in scratch.blurred (large radii on a shrunk copy).
void blur_frame(const std::uint8_t* frame, std::uint32_t width, std::uint32_t height, float radius, BlurScratch& scratch);

// "screen" spotlight: the whole frame darkened (and blurred).
void dim_blur_frame(std::span<std::uint8_t> frame, std::uint32_t width, std::uint32_t height, float dim,
                    float blur_radius, float strength, BlurScratch& scratch);

// Circle kept sharp, outside darkened (and blurred), smooth rim of `feather` x radius.
void draw_spotlight(std::span<std::uint8_t> frame, std::uint32_t width, std::uint32_t height, float cx, float cy,
                    float radius, float feather, float dim, float blur_radius, float strength, BlurScratch& scratch);

}  // namespace velkaro::compositing
