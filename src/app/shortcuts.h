// Global shortcuts: a fixed table of 21 actions with default chords, overridable through
// the settings key `shortcuts`, plus the fixed chord "ctrl+alt+d" for the layout mode.
// One handler receives every press and performs the action of the pressed chord.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kernel/app.h"
#include "platform/global_shortcuts.h"
#include "util/json.h"
#include "util/result.h"

namespace velkaro::app {

struct ShortcutRow {
    std::string action;
    std::string chord;  // as stored or defaulted (not lower-cased); empty: none
    bool operator==(const ShortcutRow&) const = default;
};

// The 21 rows in table order with their effective chords.
std::vector<ShortcutRow> effective_shortcuts(const Json& settings);
// What a resume of the paused shortcuts registers again: the 21 rows, then the fixed
// layout chord, which would otherwise stay off until the next start (a rebound chord
// is saved between a pause and a resume, so every rebinding went through this).
std::vector<ShortcutRow> resumed_shortcuts(const Json& settings);

// Parses a chord text ("Ctrl+Shift+D", case-insensitive): modifiers ctrl/control,
// shift, alt/option, super/meta/win/cmd/command, and exactly one key word.
Result<platform::KeyChord> parse_chord(std::string_view text);

// True when every "+"-separated part of the lower-cased chord is a modifier word.
bool is_modifier_only_chord(std::string_view text);

// Where registration goes (the X grab facility in the program; a recorder in tests).
class ShortcutRegistrar {
public:
    virtual ~ShortcutRegistrar() = default;
    virtual Result<void> register_chord(const platform::KeyChord& chord) = 0;
    virtual void unregister_all() = 0;
};

// Registers the effective table (and, with `include_layout`, the fixed layout chord) as
// setup does; returns how many chords the facility accepted.
int register_global_shortcuts(AppHandle app, ShortcutRegistrar& registrar, bool include_layout = true);

// The action id a pressed chord triggers now, or nullopt (with the warning line).
std::optional<std::string> shortcut_action_for(AppHandle app, const platform::KeyChord& pressed);

// The one handler of every press: ignores releases, finds the action and performs it.
void on_global_shortcut(AppHandle app, const platform::ShortcutPress& press);

// Services of other modules that some actions use. A missing one makes its action log
// that it is not available in this build.
struct ShortcutServices {
    std::function<void(AppHandle)> toggle_daily_window;
    std::function<std::pair<int, int>()> last_cursor_position;     // input hook; (0, 0) without
    std::function<std::optional<double>()> add_live_mark;           // Unix seconds, nullopt: none made
    std::function<bool()> magnifier_running;
    std::function<void(double size, double zoom, const std::string& shape)> start_magnifier;
    std::function<void()> stop_magnifier;
    std::function<bool()> toggle_live_zoom_lens;                    // new state: armed
    std::function<bool()> toggle_fullscreen_zoom;                   // new state: on
    std::function<void()> reset_system_cursors;                     // runs on the cursor lane
};
void set_shortcut_services(ShortcutServices services);

// The layout-mode flag (flipped only by the `layout` action).
bool layout_mode();

// Installs the X grab facility with on_global_shortcut and registers the table.
// Without an X display there is nothing to grab: a warning, and no shortcuts.
Result<void> install_global_shortcuts(AppHandle app);

// Registers one chord text (any case) with the installed facility, for the shortcut
// pause's resume. Unparsable: the text is not a chord; Failed: the facility refused it
// (or there is none), with its error text.
enum class ChordRegistration { Registered, Unparsable, Failed };
std::pair<ChordRegistration, std::string> register_chord_text(const std::string& chord);

// Pause and resume (all chords off; the table rows and the layout chord back on).
void pause_global_shortcuts();
void resume_global_shortcuts(AppHandle app);

}  // namespace velkaro::app
