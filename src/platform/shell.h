// The desktop shell seam: windows that host pages, IPC calls from pages to named
// commands, events to pages, dialogs, posting work to the UI thread and the event loop.
// Two implementations: the headless shell (headless_shell.h) and the graphical shell on
// GTK and WebKitGTK (gtk_shell.h).
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace velkaro::platform {

struct WindowOptions {
    std::string label;
    std::string url;  // page path inside the app, e.g. "index.html#/settings"
    std::string title;
    int width = 800;
    int height = 600;
    int min_width = 0;
    int min_height = 0;
    std::optional<int> x;
    std::optional<int> y;
    bool center = false;
    bool visible = true;
    bool decorations = true;
    bool transparent = false;
    bool always_on_top = false;
    bool skip_taskbar = false;
    bool resizable = true;
    bool focus = true;
    bool ignore_cursor_events = false;
    // The window takes its page's title (document.title) whenever the page sets one.
    bool title_from_page = false;
    // The program's own control over the desktop (a HUD, notes, a sign): never content,
    // so every capture of the program leaves it out.
    bool own_overlay = false;
};

// A window's options with its name, page, title and size; the rest as above.
inline WindowOptions window_options(std::string label, std::string url, std::string title, int width, int height) {
    return {.label = std::move(label), .url = std::move(url), .title = std::move(title), .width = width, .height = height};
}

// The same for a window laid over the desktop: no frame, see-through, fixed in size,
// never focused and without a taskbar entry; the program's own overlay unless its caller
// says it shows content.
inline WindowOptions overlay_window_options(std::string label, std::string url, std::string title, int width,
                                            int height) {
    return {.label = std::move(label),
            .url = std::move(url),
            .title = std::move(title),
            .width = width,
            .height = height,
            .decorations = false,
            .transparent = true,
            .skip_taskbar = true,
            .resizable = false,
            .focus = false,
            .own_overlay = true};
}

// An overlay over the whole screen from its top left corner that clicks go through and
// that stays above the other windows, made hidden (shown once its page is ready).
inline WindowOptions click_through_screen_options(std::string label, std::string url, std::string title, int width,
                                                  int height) {
    auto o = overlay_window_options(std::move(label), std::move(url), std::move(title), width, height);
    o.x = 0;
    o.y = 0;
    o.visible = false;
    o.always_on_top = true;
    o.ignore_cursor_events = true;
    return o;
}

// A window that opens centred with a least size and comes back at the size it
// last had (`last_size`, never under that least size).
inline WindowOptions centred_window_options(WindowOptions o, int min_width, int min_height,
                                            const std::optional<std::pair<int, int>>& last_size) {
    o.min_width = min_width;
    o.min_height = min_height;
    o.center = true;
    if (last_size) {
        o.width = std::max(last_size->first, o.min_width);
        o.height = std::max(last_size->second, o.min_height);
    }
    return o;
}

struct WindowState {
    WindowOptions options;  // as created, with later changes of url/title applied
    int x = 0;  // the window's outer corner (its frame's, under a window manager that draws one)
    int y = 0;
    // Where the page's area begins on the screen: inside the window manager's frame (its
    // title bar and border), where page coordinates start.
    int client_x = 0;
    int client_y = 0;
    int width = 0;
    int height = 0;
    bool visible = false;
    bool minimized = false;
    bool maximized = false;
    bool focused = false;
    bool always_on_top = false;
    bool ignore_cursor_events = false;
    bool skip_taskbar = false;  // no taskbar (and pager) entry
    bool page_visible = true;   // the page's view is shown (set_page_visible)
};

// What of a see-through window shows over the desktop. Auto: everything, but without a
// compositing manager (where transparent pixels would cover the desktop in black) nothing
// while the window lets the pointer through. Whole: everything (the page draws a backdrop
// of its own). Parts: the listed rectangles (logical pixels of the window), nothing else;
// a page that shows bits over the working desktop cuts its window down to them.
struct ShapeRect {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const ShapeRect&) const = default;
};
struct WindowShape {
    enum class Kind { Auto, Whole, Parts };
    Kind kind = Kind::Auto;
    std::vector<ShapeRect> parts;
};

// What happens to a window, reported to the application on the UI thread. PageLoaded:
// a page started in the window (headless shell: a page-bridge client attached to it).
// PageEnded: the web process of the window's page ended under it (it crashed or ran out
// of memory); the window stays, blank, until the application loads a page again.
struct WindowEvent {
    enum class Kind { CloseRequested, Destroyed, Focused, Resized, Moved, PageLoaded, PageEnded };
    Kind kind;
    std::string label;
};

// One call from a page. `reply` must be called exactly once.
//
// A reply value is sent as the JSON it holds, with two exceptions: a binary value
// without a subtype is a raw byte reply, and a binary value with the subtype
// kJsonTextReplySubtype holds JSON text the command wrote itself (a record whose number
// forms the shell must not change), sent as it is once it reads as JSON.
inline constexpr std::uint64_t kJsonTextReplySubtype = 0x4A53;
struct IpcCall {
    std::string window;   // label of the calling window
    std::string command;
    Json args;            // JSON object of camelCase arguments
    std::function<void(Result<Json>)> reply;
};

// Returns false when the command is unknown; the shell then answers the call itself
// with "Command <name> not found".
using IpcHandler = std::function<bool(IpcCall call)>;

struct DialogFilter {
    std::string name;
    std::vector<std::string> extensions;
};

struct DialogRequest {
    // Confirm asks Yes/No; YesNoCancel asks with three buttons (see DialogAnswer::choice).
    enum class Kind { OpenFile, SaveFile, PickFolder, Message, Confirm, YesNoCancel };
    Kind kind = Kind::OpenFile;
    std::string title;
    std::string message;
    std::string default_path;
    std::vector<DialogFilter> filters;
    bool multiple = false;
};

enum class DialogChoice { Yes, No, Cancel };

// Paths chosen (empty when cancelled) or, for Message/Confirm, whether accepted; for
// YesNoCancel the button pressed (closing the box counts as Cancel).
struct DialogAnswer {
    std::vector<std::string> paths;
    bool accepted = false;
    DialogChoice choice = DialogChoice::Cancel;
};

class Shell {
public:
    virtual ~Shell() = default;

    virtual void set_ipc_handler(IpcHandler handler) = 0;
    virtual void set_window_event_handler(std::function<void(const WindowEvent&)> handler) = 0;

    // Window operations may be called from any thread; they run on the UI thread.
    virtual Result<void> create_window(const WindowOptions& options) = 0;
    virtual Result<void> destroy_window(const std::string& label) = 0;
    // Asks a window to close (reports CloseRequested; the application decides).
    virtual Result<void> request_close(const std::string& label) = 0;
    virtual std::optional<WindowState> window(const std::string& label) const = 0;
    virtual std::vector<std::string> window_labels() const = 0;
    virtual Result<void> show_window(const std::string& label) = 0;
    virtual Result<void> hide_window(const std::string& label) = 0;
    virtual Result<void> focus_window(const std::string& label) = 0;
    virtual Result<void> set_minimized(const std::string& label, bool minimized) = 0;
    virtual Result<void> set_window_size(const std::string& label, int width, int height) = 0;
    virtual Result<void> set_window_position(const std::string& label, int x, int y) = 0;
    virtual Result<void> set_window_title(const std::string& label, const std::string& title) = 0;
    virtual Result<void> set_always_on_top(const std::string& label, bool on) = 0;
    virtual Result<void> set_skip_taskbar(const std::string& label, bool skip) = 0;
    virtual Result<void> set_ignore_cursor_events(const std::string& label, bool ignore) = 0;
    virtual Result<void> navigate(const std::string& label, const std::string& url) = 0;
    // The shape of a see-through window (above); shells without a desktop keep nothing.
    virtual Result<void> set_window_shape(const std::string& /*label*/, const WindowShape& /*shape*/) { return {}; }
    // Shows or hides the page's view inside its window (a hidden page neither paints nor
    // animates); the window itself stays as it is. Shells without views keep the flag only.
    virtual Result<void> set_page_visible(const std::string& /*label*/, bool /*visible*/) { return {}; }
    // Draws a see-through window's page again from clear pixels. The web engine draws a
    // change of such a page over what its view held, so what the page took away stays on
    // the screen until the view is drawn anew.
    virtual Result<void> repaint_window(const std::string& /*label*/) { return {}; }
    // A window made not to take the keyboard (an overlay) takes it while one of its page's
    // text boxes is open (take), then gives it back to the window that had it before.
    virtual Result<void> set_keyboard_focus(const std::string& /*label*/, bool /*take*/) { return {}; }
    // Every key pressed goes to the window while `hold` is true (a snip over the desktop),
    // the focus and the windows' stacking left as they are, so none reaches the window that
    // has the keyboard; false lets the keys go there again.
    virtual Result<void> set_keyboard_grab(const std::string& /*label*/, bool /*hold*/) { return {}; }
    // Whether a compositing manager runs on the screen (it owns the _NET_WM_CM_S<screen>
    // selection). When that changes the shell sends "desktop-composited-changed" to every
    // page with the new value. Shells without a desktop answer true: nothing to work around.
    virtual bool desktop_composited() const { return true; }
    // The look of what the shell draws itself (drop-down lists of the pages, dialogs):
    // dark, light, or nullopt for the desktop's own choice.
    virtual void set_dark_theme(std::optional<bool> /*dark*/) {}

    // Sends an event to one window's page (target set) or to all pages. Returns false
    // when the target window does not exist. Names are checked by the caller's emitter.
    virtual bool emit(const std::optional<std::string>& target, const std::string& event,
                      const Json& payload) = 0;

    virtual DialogAnswer show_dialog(const DialogRequest& request) = 0;

    // Runs `work` on the UI thread, after what is queued before it.
    virtual void post_to_ui(std::function<void()> work) = 0;
    virtual bool on_ui_thread() const = 0;

    // Runs the event loop on the calling thread (which becomes the UI thread) until
    // request_exit; returns the exit code.
    virtual int run_event_loop() = 0;
    virtual void request_exit(int code) = 0;

    // Whether its windows hold web views that load their pages themselves (and so may
    // come up blank). The headless shell's pages are bridge clients that attach when
    // they like: nothing there loads.
    virtual bool hosts_web_views() const { return true; }

    // The native window (an X window id) of a window once it is realised; 0 before, and
    // for a shell without native windows.
    virtual unsigned long native_window_id(const std::string& label) const {
        (void)label;
        return 0;
    }
};

}  // namespace velkaro::platform

// The window, page, dialog and event-loop operations of a shell, declared by each shell
// class in its body (`VELKARO_SHELL_WINDOW_OPERATIONS` in place of the list of overrides).
#define VELKARO_SHELL_WINDOW_OPERATIONS \
    void set_ipc_handler(IpcHandler handler) override; \
    void set_window_event_handler(std::function<void(const WindowEvent&)> handler) override; \
    Result<void> create_window(const WindowOptions& options) override; \
    Result<void> destroy_window(const std::string& label) override; \
    Result<void> request_close(const std::string& label) override; \
    std::optional<WindowState> window(const std::string& label) const override; \
    std::vector<std::string> window_labels() const override; \
    Result<void> show_window(const std::string& label) override; \
    Result<void> hide_window(const std::string& label) override; \
    Result<void> focus_window(const std::string& label) override; \
    Result<void> set_minimized(const std::string& label, bool minimized) override; \
    Result<void> set_window_size(const std::string& label, int width, int height) override; \
    Result<void> set_window_position(const std::string& label, int x, int y) override; \
    Result<void> set_window_title(const std::string& label, const std::string& title) override; \
    Result<void> set_always_on_top(const std::string& label, bool on) override; \
    Result<void> set_skip_taskbar(const std::string& label, bool skip) override; \
    Result<void> set_ignore_cursor_events(const std::string& label, bool ignore) override; \
    Result<void> navigate(const std::string& label, const std::string& url) override; \
    bool emit(const std::optional<std::string>& target, const std::string& event, const Json& payload) override; \
    DialogAnswer show_dialog(const DialogRequest& request) override; \
    void post_to_ui(std::function<void()> work) override; \
    bool on_ui_thread() const override; \
    int run_event_loop() override; \
    void request_exit(int code) override;
