// The recording viewfinder: four teal corner marks of a square around the cursor, on a
// click-through overlay window that follows the mouse with a dead zone. Log target
// "viewfinder_overlay".
#pragma once

#include <cstdint>
#include <optional>

#include "platform/screen_capture.h"
#include "util/json.h"
#include "util/result.h"

namespace velkaro::overlays {

struct ViewfinderConfig {
    double zoom = 2.5;
    double screen_w = 1920;
    double screen_h = 1080;
    bool enabled = false;
};

// Reads a payload (defaults for missing or mistyped keys). Values that are not finite
// are refused; sizes are held to a usable range.
Result<ViewfinderConfig> read_viewfinder_config(const Json& payload);

// side = screenH / max(zoom, 1.01) * 0.8, held to [16, the smaller screen side].
std::uint32_t viewfinder_side(const ViewfinderConfig& c);
std::uint32_t viewfinder_mark_length(std::uint32_t side);
// The picture: transparent, with teal L marks 3 px thick at the four corners.
platform::BgraFrame viewfinder_picture(std::uint32_t side);

struct VfPoint {
    double x = 0, y = 0;
};
// Moves the centre so the cursor stays in the square, then keeps the square on screen.
VfPoint viewfinder_follow(VfPoint centre, VfPoint cursor, double half, double screen_w, double screen_h);

// `set_viewfinder_config`: stores the configuration; starts the window thread when
// enabled (waiting for a thread that is still ending), stops it when disabled.
Result<void> set_viewfinder_config(const Json& payload);
bool viewfinder_running();
// Stops and waits for the thread (exit, tests).
void shutdown_viewfinder();

void register_overlay_commands();

}  // namespace velkaro::overlays
