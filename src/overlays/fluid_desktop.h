// The fluid desktop: an animated water wallpaper below every window, drawn on the GPU
// with one of two scenes that follow the mouse cursor. This is the control side: the
// commands, the process-wide state (running flag, scene, performance mode) and the
// render thread's start and stop. Log target "fluid_desktop".
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "kernel/app.h"
#include "overlays/fluid_motion.h"
#include "util/json.h"
#include "util/result.h"

namespace velkaro::overlays {

enum class FluidScene : std::uint8_t { Speedboat = 0, Ripple = 1 };
enum class FluidPerfMode : std::uint8_t { Quality = 0, Balanced = 1, Saver = 2 };

struct FluidPerfSettings {
    int moving_fps;      // while the cursor moved during the last 1.5 s
    int idle_fps;        // after 1.5 s without cursor movement
    float render_scale;  // of the desktop size, each direction
};
FluidPerfSettings fluid_perf_settings(FluidPerfMode mode);

// "ripple" (exactly) under "scene" or as the payload itself selects Ripple; anything
// else Speedboat.
FluidScene fluid_scene_from_payload(const Json& payload);
// "saver" and "balanced" under "mode" or as the payload itself; anything else Quality.
FluidPerfMode fluid_perf_mode_from_payload(const Json& payload);

// What the fluid desktop needs of the shell: the cursor-effects overlay (started with the
// speedboat scene, stopped with the ripple scene) and whether another program covers
// the desktop. A service that is not installed is skipped (the desktop counts as free).
struct FluidDesktopServices {
    std::function<void(app::AppHandle)> launch_vfx_overlay;
    std::function<void(app::AppHandle)> shut_vfx_overlay_window;
    std::function<bool()> is_desktop_covered;
};
void set_fluid_desktop_services(FluidDesktopServices services);

// start_fluid_desktop: the scene from the payload, the render thread, then the overlay.
void start_fluid_scene(app::AppHandle app, const Json& payload);
// set_fluid_desktop_perf: taken by the running loop from its next iteration.
void set_fluid_perf_mode(const Json& payload);
// Stores the scene, then starts a render thread unless one runs; waits for a previous
// thread that is still ending. Starts are serialised.
void start_fluid_desktop_thread(FluidScene scene);
// Clears the running flag; the thread ends by itself within one loop iteration.
void stop_fluid_desktop();
bool is_fluid_desktop_active();

FluidScene fluid_scene();
FluidPerfMode fluid_perf_mode();
// Frames presented since the process started (the render loop counts them).
std::uint64_t fluid_frames_presented();
// Whether another program covers the desktop (the shell's service; false without it).
bool fluid_desktop_covered();

// The 4,160-byte uniform block of the scenes as 1,040 floats, filled from the motion
// state for one frame: the window size, scene time `t`, cursor size and the render scale
// the scene is drawn at (1.0 when drawn straight into the window).
inline constexpr std::size_t kFluidUniformFloats = 1040;
using FluidUniforms = std::array<float, kFluidUniformFloats>;
FluidUniforms fluid_uniforms(const FluidMotionState& motion, FluidScene scene, float t, float vw, float vh, float cursor_px,
                             float render_scale);

// The size of the offscreen target at a render scale: each side scaled, rounded half away
// from zero, at least 16.
std::pair<std::uint32_t, std::uint32_t> fluid_offscreen_size(std::uint32_t vw, std::uint32_t vh, float scale);

// The render thread's side of the running flag and the frame count.
bool fluid_running_flag();
void clear_fluid_running_flag();
void count_fluid_frame();

// The render thread's body: the window, the GPU and the frame loop until the running
// flag is cleared. An error text when set-up fails.
Result<void> run_fluid_desktop();

// One frame of the scene drawn off screen into a `width`×`height` picture (BGRA rows,
// top first), for checking the scene without a window. An error text without a device.
Result<std::vector<std::uint8_t>> render_fluid_still(const FluidUniforms& uniforms, std::uint32_t width, std::uint32_t height);

// start_fluid_desktop, set_fluid_desktop_perf, is_fluid_desktop_active.
void register_fluid_desktop_commands();

}  // namespace velkaro::overlays
