// The daily window's shell side: the full-screen, click-through, always-on-top window
// "daily" over the desktop, opened on a thread of its own and destroyed (not hidden) when
// daily mode ends; the daily-mode flag (app::daily_mode_on) and "daily-mode-changed".
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <utility>

#include "kernel/app.h"
#include "platform/shell.h"
#include "util/json.h"
#include "util/result.h"

namespace velkaro::settings {

// The windows of the presenter's notes, left out of every capture and destroyed with the
// daily window: the toasts and notices over the whole screen, there only while they show
// something (made when a notice or a toast comes, destroyed once nothing has shown for
// kDailyNotesIdle, so that a burst of toasts keeps one window), and the keystroke chips in a
// strip along its bottom, made with the daily window (a chip redraws its window: a small
// one costs little).
inline constexpr auto kDailyNotesIdle = std::chrono::seconds(4);
inline constexpr const char* kDailyNotesLabel = "daily-notes";
inline constexpr const char* kDailyNotesTitle = "Velkaro DailyNotes";
inline constexpr const char* kDailyKeysLabel = "daily-keys";
inline constexpr const char* kDailyKeysTitle = "Velkaro DailyKeys";

// What opening and closing the daily window asks of the input hooks and the live zoom.
// The input hooks' members default to the input module's own functions; the live-zoom
// members are installed by the live overlays (skipped while missing).
struct DailyServices {
    std::function<void(app::AppHandle)> start_mouse_hook;
    std::function<void()> stop_mouse_hook;  // clears the hooks' running flag
    std::function<void()> reset_pen_state;
    std::function<void(int x, int y)> set_border_offset;
    std::function<void(app::AppHandle)> arm_live_zoom_standby;
    // Takes and clears the "armed by daily mode" flag; when it was set and the lens is
    // armed, disarms the lens. True when a lens was released.
    std::function<bool()> release_auto_armed_live_zoom;
};
void set_daily_services(DailyServices services);

// The primary screen in logical pixels (the X screen over the display's scale; 1920 x 1080
// without a display).
std::pair<int, int> primary_screen_logical_size();
// The toolkit's whole scale of the windows' pixels: GDK_SCALE when it is a whole number from
// 1 to 8, else 1.
int display_scale();

// The keystroke chips' setting ("keyDisplayEnabled") passed to the input hooks, which send
// the daily page key-downs only while it is on.
void follow_key_display(app::AppHandle app);

// Switches daily mode: opens the window on a new thread when off, destroys it when on.
void toggle_daily_window(app::AppHandle app);
// The opening itself (runs on the caller's thread).
void open_daily_window(app::AppHandle app);

// The daily window's share of the application's window-event handler: a close request
// for "daily" ends daily mode and destroys the window; the toasts' window shows once its
// page has loaded. Returns true when it handled the event (the caller then does nothing
// more with it).
bool on_daily_window_event(app::AppHandle app, const platform::WindowEvent& event);

// Keeps a window out of the taskbar: when it has an entry there, takes it away and logs
// "[DailyMode] Re-applied taskbar-hidden window style". A missing window is left alone.
void hide_from_taskbar(platform::Shell& shell, const std::string& label);
// Shows the daily window, when it exists, still without a taskbar entry.
void present_daily_window(app::AppHandle app);
// Hides the daily window, when it exists.
void conceal_daily_window(app::AppHandle app);

// The notes windows' contents as the daily page sends them, checked and trimmed to what
// the windows show: {quiet: whether the keystroke chips are quiet (the overlay hidden, a
// full-screen program running), notice: text or null, toasts: [{id, text, kind}]} with at
// most 8 toasts, each text at most 600 bytes, kind "info", "ok" or "error". Anything else is
// refused with the reason. (The chips' window hears the keys itself.)
Result<Json> daily_notes_from(const Json& payload);

// How long the toasts' window stays once it shows nothing (kDailyNotesIdle unless set).
void set_daily_notes_idle(std::chrono::milliseconds idle);
// Ends the thread that closes the idle toasts' window (at exit, before the shell goes).
void stop_daily_notes_closer();

void register_daily_window_commands();

}  // namespace velkaro::settings
