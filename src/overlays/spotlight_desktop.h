// What the spotlight shows beside and under its lens: the desktop behind the program's own
// windows (the presenter window it draws in, its notes), as the windows draw it, sent to
// the presenter's page whenever it has changed, at most every 100 ms, while the
// spotlight's capture thread runs. A plain X desktop cannot blend the presenter window over
// the live desktop, and the lens shows the desktop enlarged on either desktop: without
// these pictures both would hold a still of the moment the spotlight came on.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "platform/screen_capture.h"
#include "util/json.h"

namespace velkaro::overlays {

// Installed once by the composition root.
struct SpotlightDesktopServices {
    std::function<platform::LeftOut()> left_out;  // what of the program the pictures leave out
    std::function<void(const Json&)> sink;        // takes {"data": a JPEG data URL}
};
void set_spotlight_desktop_services(SpotlightDesktopServices services);

// One feed, owned by the thread that turns it.
struct SpotlightDesktopFeed {
    std::unique_ptr<platform::ScreenGrabber> grabber;
    platform::BgraFrame frame;
    platform::BgraFrame sent;  // the last picture sent
    std::chrono::steady_clock::time_point next{};
};
// Grabs the primary screen and sends it when it differs from the last picture sent, once
// 100 ms have passed since the previous grab; nothing without installed services.
void turn_spotlight_desktop(SpotlightDesktopFeed& feed, std::chrono::steady_clock::time_point now);

}  // namespace velkaro::overlays
