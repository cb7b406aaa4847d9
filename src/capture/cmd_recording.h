// Recording-window commands: the region selector, the record toggle and countdown, the
// tray's recording state, the spotlight, capture exclusion (a stand-in on X11, which
// has no such facility: the request is recorded and logged), click-through, fullscreen
// suspension; and the folder, device and file services of the recording pages.
// Log target "app_lib::cmd_recording".
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include "kernel/app.h"
#include "platform/screen_capture.h"
#include "platform/tray.h"
#include "util/json.h"
#include "util/result.h"

namespace velkaro::capture {

// ---- Region selector -------------------------------------------------------------------
// The page the selector loads for the presets.
std::string region_selector_url(std::optional<std::uint32_t> preset_w, std::optional<std::uint32_t> preset_h);
// Starts the thread that (re)creates the "region-selector" window; returns at once.
// The returned thread handle is joinable for tests; the command detaches it.
std::thread enter_region_select(app::AppHandle app, std::optional<std::uint32_t> preset_w,
                                std::optional<std::uint32_t> preset_h);
void region_select_done(app::AppHandle app, std::optional<Json> region, bool auto_start);
void close_region_select(app::AppHandle app);

// ---- Recording windows -----------------------------------------------------------------
// The tray picture with the recording dot painted in (radius min(w,h)/5, 4 when below 5,
// centre (w-r-2, h-r-2), colour 255,50,50,255).
void paint_recording_dot(platform::TrayImage& image);
// The tray picture last set by set_tray_recording_state (the tray stand-in keeps no
// picture of its own).
platform::TrayImage current_tray_picture();
inline constexpr const char* kTrayTooltipIdle = "Velkaro Pro";
inline constexpr const char* kTrayTooltipRecording = "Velkaro Pro 🔴 Recording — Click to stop";
void update_tray_recording_state(app::AppHandle app, bool recording);

// The magnifier used as a spotlight (the overlays module installs these; without them an
// in-memory stand-in keeps the running flag).
struct SpotlightHooks {
    std::function<bool()> magnifier_running;
    std::function<void(double size, double zoom, const std::string& shape)> start_magnifier;
    std::function<void()> stop_magnifier;
};
void set_spotlight_hooks(SpotlightHooks hooks);
void toggle_spotlight(app::AppHandle app);

// Boolean readers of the payloads (each command's own rule).
bool payload_flag(const Json& payload, bool default_value);            // bool, or {"payload": bool}
bool fullscreen_payload_flag(const Json& payload);                     // {"enabled": bool}, default true

// Capture exclusion requests, by window label. X11 has no system facility for it: the
// program's own captures (screen and all-day recordings, stills and snips) leave these
// windows out themselves, through own_windows_left_out.
std::optional<bool> content_protection_of(const std::string& label);
// What a capture leaves out now: the live overlays kept out of recordings, every window
// of the program's own over the desktop (its options say so: the record HUD, the
// presenter's notes, signs), the windows kept out of captures by their label (a page's
// request) or by their title, the windows labelled in `always`, and the parts of windows
// their pages keep out (a toolbar over the drawing).
platform::LeftOut own_windows_left_out(platform::Shell* shell, const std::vector<std::string>& always = {});
void apply_content_protection(app::AppHandle app, const std::string& window, bool exclude);
// A page's own controls inside its window (a toolbar), kept out of captures: rectangles in
// the screen's physical pixels; an empty list lets the whole window back in.
void apply_content_protection_parts(const std::string& window, std::vector<platform::ScreenRect> parts);
// The rectangles (x, y, width, height in the screen's logical pixels) of a request
// {"rects": [[x, y, w, h], ...], "dpiScale": n}, in physical pixels: each widened to whole
// pixels; at most 16, none empty.
Result<std::vector<platform::ScreenRect>> protection_parts_from(const Json& payload);
void apply_daily_content_protection(app::AppHandle app, bool exclude);
void apply_daily_clickthrough(app::AppHandle app, const std::string& window, bool clickthrough);


// ---- Folder, device and file services -----------------------------------------------------
// The folder dialog, titled `title` (the calling page's words in the person's language) or,
// without one, in English.
Result<std::string> select_folder(app::AppHandle app, std::string title = {});
// Audio capture sources (PulseAudio source names), or the enumeration error, coded for
// the pages: "NO_PACTL" when pactl is not on the PATH, "NO_SOUND_SERVER" when it is but
// the sound server did not answer it.
Result<std::vector<std::string>> list_audio_devices();

// Folders in which the webcam recording may grow its "<base>_webcam.webm" file (the
// default recordings folder is always one; the recording session adds its own).
void allow_recording_folder(const std::filesystem::path& folder);
// Appends a chunk to a webcam file: the path must end in "_webcam.webm" and lie (links
// resolved) in an allowed recordings folder; the file itself must not be a link.
Result<void> append_bytes_to_file(const std::vector<std::uint8_t>& chunk, const std::string& path);

// The recordings folder: "Velkaro Recordings" in the user's Videos folder (XDG), created.
std::filesystem::path default_recordings_dir();

}  // namespace velkaro::capture
