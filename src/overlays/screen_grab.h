// The screen-grab step the lens and the magnifier share.
#pragma once

#include <memory>

#include "platform/screen_capture.h"

namespace velkaro::overlays {

// Grabs `area` of the screen into `out`: the grabber is opened on the first call and
// moved to the new area on later ones. The grab is clipped to the screen (the grabber's
// area() says what `out` holds); false when the screen cannot be read.
inline bool grab_screen_area(std::unique_ptr<platform::ScreenGrabber>& grabber, const platform::ScreenRect& area,
                             platform::BgraFrame& out) {
    if (!grabber) {
        if (auto g = platform::ScreenGrabber::open(area)) grabber = std::move(*g);
    } else {
        (void)grabber->set_area(area);
    }
    return grabber && grabber->grab(out);
}

}  // namespace velkaro::overlays
