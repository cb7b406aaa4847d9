// Overlay windows on the live desktop: borderless, on top of everything, never focused and
// click-through (an empty input region). Only the drawn pixels show: with a compositing
// manager the picture's alpha is blended through an ARGB visual; without one (as under
// Xvfb) pixels whose alpha is 0 are cut away by the window's shape.
//
// Windows keeps such windows out of screen captures (display affinity); X11 has no such
// facility: on Linux this program's own recordings leave them out, other programs'
// captures may contain them (the log says so).
// One OverlayWindow owns its own display connection and is used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/screen_capture.h"
#include "util/result.h"

namespace velkaro::platform {

class OverlayWindow {
public:
    // `title` names the window (WM_NAME), `width`×`height` its size.
    static Result<std::unique_ptr<OverlayWindow>> create(const std::string& title, std::uint32_t width, std::uint32_t height);
    ~OverlayWindow();
    OverlayWindow(const OverlayWindow&) = delete;
    OverlayWindow& operator=(const OverlayWindow&) = delete;

    // The picture (straight alpha BGRA, the window's size or smaller); shown at once.
    void set_picture(const BgraFrame& picture);
    void move(int x, int y);
    void resize(std::uint32_t width, std::uint32_t height);
    void show();
    void hide();
    // Keeps it out of this program's recordings for as long as it lives; false (logged)
    // on X11, where other programs' captures still see it.
    bool exclude_from_capture();
    // Hides the system pointer while this window lives (XFixes; the server shows it
    // again when the program ends, even by a crash), or shows it again.
    void hide_system_pointer(bool hide);
    // The X window id (tests look at it).
    unsigned long native() const;
    bool composited() const;

    struct Impl;

private:
    explicit OverlayWindow(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace velkaro::platform
