#include "overlays/spotlight_desktop.h"

#include <mutex>

#include "overlays/magnifier.h"
#include "util/log.h"

namespace velkaro::overlays {
namespace {

std::mutex g_mutex;
SpotlightDesktopServices g_services;

}  // namespace

void set_spotlight_desktop_services(SpotlightDesktopServices services) {
    std::lock_guard lk(g_mutex);
    g_services = std::move(services);
}

void turn_spotlight_desktop(SpotlightDesktopFeed& feed, std::chrono::steady_clock::time_point now) {
    if (now < feed.next) return;
    feed.next = now + std::chrono::milliseconds(100);
    SpotlightDesktopServices s;
    {
        std::lock_guard lk(g_mutex);
        s = g_services;
    }
    if (!s.sink) return;
    const platform::ScreenRect screen = platform::primary_output_rect();
    if (!feed.grabber) {
        auto g = platform::ScreenGrabber::open(screen);
        if (!g) {
            log_for("magnifier")->warn("[Magnifier] the desktop behind the spotlight cannot be grabbed: {}", g.error().message);
            feed.next = now + std::chrono::seconds(2);
            return;
        }
        feed.grabber = std::move(*g);
    } else if (!(feed.grabber->area() == screen)) {
        (void)feed.grabber->set_area(screen);
    }
    if (s.left_out) {
        auto out = s.left_out();
        (void)feed.grabber->set_excluded_windows(std::move(out.windows), std::move(out.parts));
    }
    if (!feed.grabber->grab(feed.frame)) return;
    if (feed.frame.width == feed.sent.width && feed.frame.height == feed.sent.height && feed.frame.pixels == feed.sent.pixels) return;
    auto data = encode_frame_jpeg_base64(feed.frame);
    if (!data) return;
    std::swap(feed.sent, feed.frame);
    s.sink(Json{{"data", "data:image/jpeg;base64," + *data}});
}

}  // namespace velkaro::overlays
