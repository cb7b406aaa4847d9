// What the feature modules need of the shell's own facilities: the record toggle, the
// tray, the fullscreen detector, the desktop icons, the page write guard and the editor
// window. The composition root installs the record at start-up (tests that need the real
// shell install it too); a feature calls through it and never includes the shell's files
// in app/. A service that is not installed is skipped, or its caller answers with an error.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "kernel/app.h"
#include "platform/shell.h"
#include "platform/tray.h"
#include "util/result.h"

namespace velkaro::app {

// The video editor window's label.
inline constexpr std::string_view kEditorLabel = "zoom-export";

struct ShellServices {
    // Record toggle routing: "toggle-screen-record" to the pages at once (with a log of
    // the open windows), or 200 ms later on a thread of its own.
    std::function<void(AppHandle)> request_record_toggle;
    std::function<void(AppHandle)> route_record_toggle_delayed;

    // The installed tray (null before it exists) and its menu for the recording state.
    std::function<platform::Tray*()> current_tray;
    std::function<Result<void>(AppHandle, bool recording)> set_tray_recording_state;

    // Switches the fullscreen detector's suspension of the desktop overlays on or off.
    std::function<void(bool enabled)> set_fullscreen_suspend_enabled;

    // The desktop icons hidden for a recording, and shown again.
    std::function<void(AppHandle)> hide_desktop_icons;
    std::function<void(AppHandle)> restore_desktop_icons;

    // Writes the bytes of a Base64 data URL to a page-supplied path through the shell's
    // write guard.
    std::function<Result<void>(std::string_view path, std::string_view data_url)> write_data_url_file;

    // The editor window: shows a busy hidden editor instead of replacing it (true when it
    // did), the options of the visible editor, its blank-page watchdog, and the highlight
    // studio's opener.
    std::function<bool(AppHandle)> reveal_hidden_editor_if_busy;
    // Shows and focuses the hidden job editor (true when there was one); whether the
    // editor runs hidden as a job window now.
    std::function<bool(AppHandle)> reveal_hidden_editor;
    std::function<bool()> hidden_editor_active;
    // The visible editor's options at a page address: this size unless the person gave the
    // editor another one this run.
    std::function<platform::WindowOptions(std::string url, int width, int height)> visible_editor_options;
    std::function<void(AppHandle, std::int64_t armed_at_ms)> start_editor_blank_watchdog;
    std::function<void(AppHandle, const std::string& path)> open_highlight_studio_window;
    // Opens the visible editor with these options (built from `visible_editor_options`):
    // an editor with unsaved work asks its person first and opens the page address in
    // place; otherwise the window is built anew.
    std::function<Result<void>(AppHandle, platform::WindowOptions)> open_editor_window;

    // The editor openers an agent's create_video uses: a hidden job window on a video or
    // project, a visible editor on a project, a visible editor on a video; and the reset
    // of the hidden editor's job-done mark when a new job starts in it.
    std::function<void(AppHandle, std::string path)> open_hidden_editor;
    std::function<void(AppHandle, const std::string& project)> open_editor_project;
    std::function<void(AppHandle, std::string video, std::int64_t offset_ms)> open_editor_video;
    std::function<void()> clear_editor_job_done;

    // The project the editor last reported as open (nothing when none).
    std::function<std::optional<std::string>()> editor_project_path;
};

void set_shell_services(ShellServices services);
ShellServices shell_services();

}  // namespace velkaro::app
