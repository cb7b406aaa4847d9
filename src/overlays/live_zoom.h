// Live zoom: lens mode (a round 2x lens under the cursor while the left button is held)
// and the fullscreen zoom (the desktop magnified toward a level, panning with the
// cursor), their settings, arming operations, the hooks other parts call, and the loop.
// Log target "live_zoom".
#pragma once

#include <chrono>
#include <cstdint>

#include "kernel/app.h"
#include "util/json.h"

namespace velkaro::overlays {

struct LiveZoomParams {
    float level = 1.6f;
    float speed = 0.6f;
};

// The settings as stored: level [1, 4], speed [0.2, 1], allow while recording, wheel mode.
struct LiveZoomSettings {
    LiveZoomParams params;
    bool allow_recording = true;
    std::uint8_t wheel_mode = 0;
};
LiveZoomSettings read_live_zoom_settings(const Json& settings);

bool disarm_live_zoom_lens();   // toggles lens mode; the new state
bool stop_fullscreen_zoom();    // toggles the fullscreen zoom; the new state
void arm_live_zoom_standby();
bool release_auto_armed_standby();
void live_zoom_wheel_modifier();
std::uint8_t live_zoom_wheel_mode();
bool toggle_lens_and_emit();
void notify_recording_started();
void notify_recording_stopped();
// Disarms both modes before a screenshot; whether the fullscreen zoom was on.
bool disarm_live_zoom_for_capture();
void shutdown_live_zoom();
bool live_zoom_lens_armed();
bool live_zoom_fullscreen_on();
bool live_zoom_lens_visible();
// The wheel step of the hooks, applied to the stored level.
void step_live_zoom(bool up);
LiveZoomParams live_zoom_params();

// One turn of the loop's maths (pure).
struct LoopState {
    float current = 1, applied = 1;
    float ox = 0, oy = 0, ax = 0, ay = 0;
    bool lens_visible = false;
    std::chrono::steady_clock::time_point hide_deadline{};
    bool prev_armed = false;
    bool prev_button = true;
};
struct LoopInputs {
    bool lens_armed = false, fullscreen_on = false, suspended = false, button = false, mag_ready = true;
    LiveZoomParams params;
    int x0 = 0, y0 = 0, w = 0, h = 0;
    double cx = 0, cy = 0;  // cursor
    std::chrono::steady_clock::time_point now{};
};
struct LoopOutputs {
    bool start_lens = false;
    bool set_transform = false;
    float level = 1;
    int x = 0, y = 0;
    std::chrono::milliseconds sleep{40};
};
LoopOutputs live_zoom_turn(LoopState& s, const LoopInputs& in);

void register_live_zoom_commands();

}  // namespace velkaro::overlays
