// The keyboard tools agents use on the program's own windows: ui_key presses a key or a
// chord, ui_type types text. Keys go only to a foreground window of this process, tested
// before every key and character, so nothing lands in another program when the focus
// moves away mid-way.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "util/json.h"
#include "util/result.h"

namespace velkaro::mcp {

struct UiServices {
    // True when the foreground window belongs to this process.
    std::function<bool()> foreground_is_ours;
    // A page request under the editor lock (call_editor with its time-out in seconds).
    std::function<Result<Json>(const std::string& tool, const Json& args, int timeout_secs)> ask_page;
    // Waits while the editor's heavy job (AI drafting, voicing) runs; false when it still
    // runs after `limit`.
    std::function<bool(std::chrono::milliseconds limit)> wait_heavy_job_idle;
    std::chrono::milliseconds poll{500};

    // A window of the program by label: its client area on the screen (physical pixels)
    // and whether it is shown or minimised; nothing when there is no such window.
    struct Window {
        int x = 0, y = 0;
        int w = 0, h = 0;
        bool visible = true;
        bool minimized = false;
    };
    std::function<std::optional<Window>(const std::string& label)> window;
    // The client area's top-left corner and its size, each read afresh at the time of the
    // call (the window may move, be resized or go away between two reads); the failure's
    // text otherwise. Without them, the corner and size of `window` are used.
    std::function<Result<std::pair<int, int>>(const std::string& label)> client_position;
    std::function<Result<std::pair<int, int>>(const std::string& label)> client_size;
    // True while the editor runs a create_video job in a hidden window.
    std::function<bool()> hidden_editor_active;
    // True when the window under the screen point belongs to this process.
    std::function<bool(int x, int y)> point_is_ours;
    // Whose the screen point is: the named window's, another window of this program's, or
    // another program's (or nobody's). Without it, `point_is_ours` alone decides.
    enum class PointOwner { Named, OtherOfOurs, Foreign };
    std::function<PointOwner(const std::string& label, int x, int y)> point_owner;
    // Brings the named window of the program to the front.
    std::function<void(const std::string& label)> raise;
    std::function<void(int x, int y, double speed)> glide;
    std::function<void(bool right)> click;
    // Tells the recorder which control (left, top, right, bottom in screen physical
    // pixels) the coming click is aimed at, for the recording's input log.
    std::function<void(int left, int top, int right, int bottom)> note_click;
    std::function<void(std::chrono::milliseconds)> sleep;
};

// "window": absent → "zoom-export"; "zoom-export" or "settings"; else the refusal text.
Result<std::string> resolve_ui_window(const Json& args);

UiServices default_ui_services();

// The average pause between typed characters: "delayMs" when it is a non-negative
// integer (else 55), kept within 5..500 ms.
double typing_delay_ms(const Json& args);

// The page's control list with every rectangle in screen physical pixels.
Result<Json> list_ui_targets(const UiServices& services, const Json& args);
// Glide to a control (ui_hover) and click it (ui_click): only on a point over this
// program's own window, tested before the glide and again before the press.
Result<Json> ui_hover(const UiServices& services, const Json& args);
Result<Json> ui_click(const UiServices& services, const Json& args);
Result<Json> ui_key(const UiServices& services, const Json& args);
Result<Json> ui_type(const UiServices& services, const Json& args);
// How long ui_wait gives a control the window does not have to appear before it says so.
inline constexpr std::chrono::seconds kUnknownIdGrace{2};

// A fixed pause ({ms}), text appearing on the page ({text}), or a control's state
// ({id, busy:false | enabled:true}; an id the window lacks for kUnknownIdGrace is
// refused as unknown); never asks the page while a heavy job runs.
Result<Json> ui_wait(const UiServices& services, const Json& args);

}  // namespace velkaro::mcp
