// The magnifier of the spotlight drawing style: a capture thread grabs a square of the
// screen around the cursor (cursor drawn in), encodes it as JPEG and sends it to every
// page as "magnifier-frame" while the cursor moves. Log target "magnifier".
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/screen_capture.h"
#include "util/json.h"
#include "util/result.h"

namespace velkaro::overlays {

struct MagPoint {
    double x = 0, y = 0;
};

// Keeps the cursor p inside the square (or circle) of half side w around the centre e.
MagPoint magnifier_follow(MagPoint e, MagPoint p, double w, bool circle);

// Base64 of a quality-75 JPEG of the frame's RGB.
Result<std::string> encode_frame_jpeg_base64(const platform::BgraFrame& frame);

// Draws a premultiplied pointer picture into a frame whose top-left is at (left, top).
void draw_pointer(platform::BgraFrame& frame, int left, int top, const platform::PointerImage& pointer);

// Where the frames go (default: every page) — tests set it.
void set_magnifier_sink(std::function<void(const Json&)> sink);

// Starts the capture thread. A start right after a stop waits for the stopping thread
// instead of being refused while the page already thinks the magnifier is on.
void start_magnifier(double size, double zoom, std::string shape);
void stop_magnifier();
bool magnifier_running();

}  // namespace velkaro::overlays
