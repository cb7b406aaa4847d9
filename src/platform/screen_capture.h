// Screen capture seam: pictures of the screen, of one output or of one window's area, the
// pointer's picture and position, and the window facts a capture follows (geometry,
// owning process, the window in front).
//
// On Linux the pictures come from the X server through MIT-SHM (XShmGetImage of the root
// window), with XGetImage when shared memory is unavailable; the pointer from XFixes.
// A `ScreenGrabber` owns its own display connection and is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "util/result.h"

namespace velkaro::platform {

// 4 bytes per pixel: blue, green, red, fourth byte; rows top to bottom, width * 4 bytes
// per row, nothing between rows.
struct BgraFrame {
    std::vector<std::uint8_t> pixels;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// A picture held elsewhere, in BgraFrame's pixel form; rows `stride` bytes apart.
struct BgraView {
    std::uint8_t* pixels = nullptr;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::size_t stride = 0;
};

struct ScreenRect {
    int x = 0;
    int y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const ScreenRect&) const = default;
};

// Rows [top, bottom) of a picture.
struct RowBand {
    std::uint32_t top = 0;
    std::uint32_t bottom = 0;
    bool operator==(const RowBand&) const = default;
};

// The bands clipped to [0, height), sorted and merged where they overlap or lie fewer
// than `gap` rows apart; more than `most` bands left become their common span (each band
// is a request to the server).
std::vector<RowBand> merge_row_bands(std::vector<RowBand> bands, std::uint32_t height, std::uint32_t gap = 16,
                                     std::size_t most = 8);
// Whether a band of `bands` shares a row with `band`.
bool row_bands_meet(const std::vector<RowBand>& bands, RowBand band);

// A native window (an X window id on Linux); 0 is "no window".
using NativeWindow = unsigned long;

// A part of a window left out of a capture: a control drawn inside a window whose other
// pixels are content (the pen's toolbar over the drawing), in screen pixels.
struct LeftOutPart {
    NativeWindow window = 0;
    ScreenRect rect;
    bool operator==(const LeftOutPart&) const = default;
};
// What a capture leaves out of its picture: whole windows and parts of windows.
struct LeftOut {
    std::vector<NativeWindow> windows;
    std::vector<LeftOutPart> parts;
};

// The pointer's picture as the display server shows it now.
struct PointerImage {
    int x = 0, y = 0;            // the pointer's screen position (hotspot)
    int hot_x = 0, hot_y = 0;    // hotspot inside the picture
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> bgra_premultiplied;  // width*height*4, colours premultiplied
    std::string name;            // cursor name, empty when unnamed
    std::uint64_t serial = 0;
};

class ScreenGrabber {
public:
    // Captures `area` of the screen (clipped to the screen). An empty area means the whole
    // screen. Fails when the display cannot be opened or the area is empty after clipping.
    static Result<std::unique_ptr<ScreenGrabber>> open(std::optional<ScreenRect> area = std::nullopt);
    ~ScreenGrabber();
    ScreenGrabber(const ScreenGrabber&) = delete;
    ScreenGrabber& operator=(const ScreenGrabber&) = delete;

    ScreenRect area() const;
    bool uses_shared_memory() const;
    // Moves the captured area (same size or not); the next grab uses it.
    Result<void> set_area(ScreenRect area);
    // Grabs the area into `out` (its buffer is reused). Fails when the server refuses the
    // picture (the area left the screen, the screen changed size).
    Result<void> grab(BgraFrame& out);
    // The same picture without a copy: the shared-memory image itself when its pixels have
    // a frame's form, else a frame of the grabber's own. It holds until the next grab or
    // set_area; the caller may draw into it.
    Result<BgraView> grab_in_place();
    // Follows what the screen draws (the Damage extension) from now on, for
    // take_changed_rows; false when the server cannot tell (then every grab is whole).
    bool follow_changes();
    // The rows of the area that changed on the screen since the previous call (merged,
    // top to bottom): all of them the first time, when changes are not followed, after
    // set_area, and every 30th call, so that a change the server did not report stays
    // out of the picture for at most that long.
    std::vector<RowBand> take_changed_rows();
    // grab_in_place's picture with only `rows` of it taken from the screen again (composed
    // where windows left out lie over the area, as grab_in_place composes the whole); the
    // rest holds what the previous grab (and the caller's drawing) left there, and no
    // rows ask nothing of the server. `rows` comes back merged, or widened to the whole
    // area when the picture was of another kind (none yet, another kind of grab, composed
    // then and not now or the other way round, other windows left out).
    Result<BgraView> grab_rows_in_place(std::vector<RowBand>& rows);
    // Leaves these windows (and the top-level windows holding them) out of later grabs,
    // and the windows' `parts` (their pixels there: what lies under them shows); empty
    // lists end it. Where such a window or part lies, the picture is composed from the
    // other top-level windows' own contents, which the Composite extension keeps even
    // where another window covers them, drawn bottom to top over the desktop background;
    // elsewhere it is the screen as grabbed. Fails when the server has no Composite or
    // Render extension.
    Result<void> set_excluded_windows(std::vector<NativeWindow> windows, std::vector<LeftOutPart> parts = {});
    // Called by every later grab once it knows where the windows lie, right before the
    // server takes the picture's pixels: what is sampled there (the pointer, the time) is
    // of the picture's own moment, however long the grab took to learn the windows. An
    // empty function ends it.
    void set_before_read(std::function<void()> before_read);

    struct Impl;

private:
    explicit ScreenGrabber(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// Has the server keep every top-level window's pixels (the Composite extension's automatic
// redirection, on a display connection of its own) for as long as the hold lives. Taken
// before a window that is to be left out appears, the windows it covers keep what they
// drew there, instead of the screen's pixels of that moment. The screen looks as before.
class WindowContentsHold {
public:
    // Fails without the Composite extension (0.2 or later) or without a display.
    static Result<std::unique_ptr<WindowContentsHold>> take();
    ~WindowContentsHold();
    WindowContentsHold(const WindowContentsHold&) = delete;
    WindowContentsHold& operator=(const WindowContentsHold&) = delete;

private:
    WindowContentsHold() = default;
    void* display_ = nullptr;
};

// The windows of this program kept out of its own recordings (the live overlays); the
// screen still shows them, and other programs' captures see them.
void keep_out_of_recordings(NativeWindow window, bool out);
std::vector<NativeWindow> windows_kept_out_of_recordings();

// The whole screen's size.
Result<ScreenRect> screen_rect();
// The outputs (monitors) in the server's order, primary first; the whole screen when the
// server reports none.
std::vector<ScreenRect> output_rects();
// The output that contains the screen point (0, 0); the first output when none does.
ScreenRect primary_output_rect();

// The pointer's position on the screen.
std::optional<std::pair<int, int>> pointer_position();
// Whether the left mouse button is held now.
bool left_button_down();
// The pointer's picture and position (XFixes); nothing when unavailable.
std::optional<PointerImage> pointer_image();

// The outer frame of a top-level window on the screen; nothing for an invalid window.
std::optional<ScreenRect> window_frame(NativeWindow window);
// The process that owns a window (_NET_WM_PID); 0 when unknown.
std::uint32_t window_process(NativeWindow window);
// The window in front (_NET_ACTIVE_WINDOW); 0 when unknown.
NativeWindow foreground_window();
// A window's title: _NET_WM_NAME, else WM_NAME decoded from its encoding; the bytes may be
// invalid UTF-8 (callers decode); empty when there is none.
std::string window_title(NativeWindow window);

// Makes X protocol errors non-fatal for the whole program (the default handler ends
// it); the last error code is kept per thread. Called by every X seam before it connects.
void install_x_error_guard();

// The display server's default pointer size in pixels (Xcursor.size / XCURSOR_SIZE),
// nothing when not configured.
std::optional<int> configured_pointer_size();

}  // namespace velkaro::platform
