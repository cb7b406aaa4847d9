// Small desktop commands for the pages: page log lines (with the pages' start signals),
// showing a file in the file manager, resizing the calling window, opening a URL or file
// with its default program, and pausing the global shortcuts while a page records a chord.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace velkaro::settings {

// Unix milliseconds of the last start signal of the settings page and of the editor page
// (0 until the first); the blank-page watchdogs compare them with their arming time.
extern std::atomic<std::int64_t> settings_page_started_ms;
extern std::atomic<std::int64_t> editor_page_started_ms;
// Unix milliseconds at which the hidden recorder page ("background") said it listens for
// the record toggle (0 until then): a toggle sent before that is heard by nobody.
extern std::atomic<std::int64_t> recorder_page_ready_ms;
inline constexpr std::string_view kRecorderPageReady = "[Boot] #/background listening";

// Logs a page's line and records its start signal.
void frontend_log(std::string_view text);

// The window size a resize_window payload asks for: [width, height], 800 x 600 defaults.
std::pair<std::uint32_t, std::uint32_t> resize_request(const Json& payload);

// The command that opens URLs and files with the user's default handler: "xdg-open", or
// "gio open" where xdg-open is missing. Tests put a recorder in its place.
void set_opener_command(std::vector<std::string> argv_prefix);
std::vector<std::string> opener_command();

// Opens an http(s) or mailto address or an existing local file or folder with its default
// program, started from an argument vector; anything else is refused.
Result<void> open_with_default_app(std::string_view target);

// Shows a path in the file manager: a file's folder, a folder itself, or the parent of a
// missing path when that exists. Returns the folder opened, nothing when none exists.
std::optional<std::filesystem::path> reveal_in_explorer(std::string_view path);

// The global-shortcut side that the shortcut pause needs; installed by whoever owns the
// global shortcuts (the application's shortcut table).
struct ShortcutRow {
    std::string action;
    std::string chord;  // as the settings hold it; empty: not bound
};
enum class ChordRegistration { Registered, Unparsable, Failed };
struct ShortcutControl {
    std::function<Result<void>()> unregister_all;
    // The effective rows of the shortcut table for a settings document.
    std::function<std::vector<ShortcutRow>(const Json& settings)> effective_shortcuts;
    // Parses a lower-cased chord and registers it for the action; the error text on Failed.
    std::function<std::pair<ChordRegistration, std::string>(const std::string& action, const std::string& chord)>
        register_chord;
};
void set_shortcut_control(ShortcutControl control);

void pause_shortcuts();
// Returns how many rows were registered again.
int resume_shortcuts(const Json& settings);

void register_shell_commands();

}  // namespace velkaro::settings
