// The video editor window ("zoom-export"): at most one, replaced by every opener. An AI
// agent's job may run in an invisible editor; a user who asks for the editor while that
// job is unfinished gets the hidden window shown instead of a new one.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kernel/app.h"
#include "kernel/shell_services.h"  // kEditorLabel
#include "platform/shell.h"
#include "util/result.h"

namespace velkaro::app {

extern std::atomic<bool> HIDDEN_EDITOR_ACTIVE;
extern std::atomic<std::uint64_t> EDITOR_WINDOW_GENERATION;

// application/x-www-form-urlencoded: letters, digits and "*-._" stay, space is "+",
// every other byte "%XX".
std::string form_urlencode(std::string_view text);

// A path counts as a project file when it ends in ".velkaro", any case.
bool is_project_path(std::string_view path);

// The page addresses of the openers.
std::string editor_video_url(std::string_view video, std::int64_t offset_ms);
std::string editor_stitch_url(std::string_view clips_json);
std::string editor_project_url(std::string_view project);
std::string hidden_editor_url(std::string_view path);
std::string studio_url(std::string_view path);

// Inner size of the hidden editor from the primary monitor's physical size and scale
// (scale raised to at least 1); 1920 x 1032 when the size is unknown (0).
std::pair<double, double> hidden_editor_size(double width, double height, double scale);

// Window options of each kind of editor; the visible editor takes the size it last had.
platform::WindowOptions visible_editor_options(std::string url, int width = 1280, int height = 900);
// Keeps the visible editor window's size and place for the next one, in this run and
// the next (a hidden, minimised, maximised or frameless editor's is not kept).
void remember_editor_size(AppHandle app);
// The same when the window was resized or moved, written to its file once it rests, so
// that a program that dies keeps it too.
void editor_window_changed(AppHandle app);
// Whether the size and place are kept in their file from run to run: on for a desktop's
// windows (set at start-up), off for the headless shell, whose windows no one sizes.
void keep_editor_geometry_in_file(bool keep);

// The editor window's size and place (its outer corner), kept in "editor_window.json" in
// the application data folder: {"width", "height", "x", "y"}.
struct EditorGeometry {
    int width = 0;
    int height = 0;
    std::optional<int> x;
    std::optional<int> y;
};
std::filesystem::path editor_geometry_path();
// Nothing when the file is missing, unreadable or holds no sensible size.
std::optional<EditorGeometry> read_editor_geometry(const std::filesystem::path& file);
Result<void> write_editor_geometry(const std::filesystem::path& file, const EditorGeometry& g);
platform::WindowOptions hidden_editor_options(std::string url, int width, int height);
platform::WindowOptions studio_options(std::string url);

// Openers. Each visible opener first reveals a busy hidden editor instead of replacing
// it; then the old window is removed and the new one built, on a thread of its own
// (open_editor_for_project and open_highlight_studio_window run on the caller's thread).
void open_editor_for_video(AppHandle app, std::string video, std::int64_t offset_ms);
// The visible editor at a page address (the shell's `open_editor_url`), on the caller's
// thread: an editor with unsaved work asks its person first and opens the address itself.
Result<void> open_editor_url(AppHandle app, std::string url);
// The same with the window's own options (its title and size), built from
// `visible_editor_options` (the shell's `open_editor_window`).
Result<void> open_editor_window(AppHandle app, platform::WindowOptions options);
Result<void> open_stitch_editor(AppHandle app, const std::vector<std::string>& clips);
void open_editor_for_project(AppHandle app, const std::string& project);
void open_hidden_editor(AppHandle app, std::string path);
void open_highlight_studio_window(AppHandle app, const std::string& path);

bool reveal_hidden_editor_if_busy(AppHandle app);
bool reveal_hidden_editor(AppHandle app);

// Arms the blank-page watchdog of the editor built at `armed_at_ms` (Unix ms).
void start_editor_blank_watchdog(AppHandle app, std::int64_t armed_at_ms);

// The recovery file the editor's page last wrote (empty once it is removed), for a page
// that has to start again; forgotten when another editor window opens.
void note_editor_autosave(const std::string& path);

// A window whose page ended under it (its web process crashed or ran out of memory) gets
// its page again: the editor its own address with the unsaved work of its last recovery
// file taken up again, any other window its own page. A page that keeps ending
// (three times within a minute) is left blank, with a log line.
void reload_ended_page(AppHandle app, const std::string& label);

// Where the editor page's last start signal comes from (the page log of the settings
// module) and what the studio opener does when its window cannot be built (show the
// file in the file manager). Installed at start-up; tests shorten the watchdog.
struct EditorServices {
    std::function<std::int64_t()> editor_page_started_ms;
    std::function<void(const std::string& path)> select_output_in_explorer;
};
void set_editor_services(EditorServices services);
void set_editor_timings(std::chrono::milliseconds replace_pause, std::chrono::milliseconds studio_pause,
                        std::chrono::milliseconds blank_wait);

// is_highlight_editor_open.
void register_editor_windows_commands();

}  // namespace velkaro::app
