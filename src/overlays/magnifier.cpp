// The spotlight style's magnifier: the capture loop around the cursor and the JPEG frames
// sent to the pages.
#include "overlays/magnifier.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>

#include "input/mouse_hook.h"
#include "kernel/events.h"
#include "media_io/image_codec.h"
#include "overlays/screen_grab.h"
#include "overlays/spotlight_desktop.h"
#include "platform/display_dpi.h"
#include "util/base64.h"
#include "util/log.h"
#include "util/owned_thread.h"

namespace velkaro::overlays {
namespace {

auto mlog() { return log_for("magnifier"); }

std::mutex g_mutex;  // guards the slot, the thread and the sink
std::shared_ptr<std::atomic<bool>> g_stop;
OwnedThread g_owned;
std::thread& g_thread = g_owned.t;
std::atomic<bool> g_running{false};
std::function<void(const Json&)> g_sink;

int trunc_sat(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return std::numeric_limits<int>::max();
    if (v <= -2147483648.0) return std::numeric_limits<int>::min();
    return static_cast<int>(v);
}

Json finite_or_null(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

void capture_loop(double size, double zoom, std::string shape, std::shared_ptr<std::atomic<bool>> stop) {
    mlog()->info("[Magnifier] Capture thread started (display={}px, zoom={}x, shape={})", size, zoom, shape);
    const double c = size * platform::system_dpi().dpi / 96.0;
    const int N = std::max(trunc_sat(c), 0);
    const double w = c / 2;
    const bool circle = shape == "circle";
    MagPoint prev{-1, -1};
    std::optional<MagPoint> centre;
    std::unique_ptr<platform::ScreenGrabber> grabber;
    platform::BgraFrame frame;
    SpotlightDesktopFeed desktop;
    while (!stop->load()) {
        turn_spotlight_desktop(desktop, std::chrono::steady_clock::now());
        // The X server's pointer is exact and cheap to ask; the hook's last position
        // stands in when the server cannot be asked.
        MagPoint p;
        if (auto q = platform::pointer_position()) {
            p = {static_cast<double>(q->first), static_cast<double>(q->second)};
        } else {
            const auto hook = input::last_cursor_pos();
            p = {static_cast<double>(hook.x), static_cast<double>(hook.y)};
        }
        if (std::abs(p.x - prev.x) < 1 && std::abs(p.y - prev.y) < 1) {
            std::this_thread::sleep_for(std::chrono::milliseconds(33));
            continue;
        }
        MagPoint e = centre ? magnifier_follow(*centre, p, w, circle) : p;
        centre = e;
        if (N > 0) {
            const platform::ScreenRect area{trunc_sat(e.x - w), trunc_sat(e.y - w), static_cast<std::uint32_t>(N),
                                            static_cast<std::uint32_t>(N)};
            bool ok = false;
            // The grab is clipped to the screen; the frame is the requested square with
            // black outside the screen.
            if (grab_screen_area(grabber, area, frame)) {
                const auto got = grabber->area();
                platform::BgraFrame square;
                square.width = square.height = static_cast<std::uint32_t>(N);
                square.pixels.assign(static_cast<std::size_t>(N) * N * 4, 0);
                for (std::uint32_t y = 0; y < frame.height; ++y) {
                    const long dy = got.y - area.y + static_cast<long>(y), dx = got.x - area.x;
                    if (dy < 0 || dy >= N || dx < 0) continue;
                    const std::size_t n = std::min<std::size_t>(frame.width, static_cast<std::size_t>(N - dx));
                    std::memcpy(square.pixels.data() + (static_cast<std::size_t>(dy) * N + dx) * 4,
                                frame.pixels.data() + static_cast<std::size_t>(y) * frame.width * 4, n * 4);
                }
                if (auto ptr = platform::pointer_image()) draw_pointer(square, area.x, area.y, *ptr);
                frame = std::move(square);
                ok = true;
            }
            if (ok) {
                if (auto data = encode_frame_jpeg_base64(frame)) {
                    const auto off = input::border_offset();
                    Json payload{{"data", *data}, {"cx", finite_or_null(e.x - off.x)}, {"cy", finite_or_null(e.y - off.y)},
                                 {"srcSize", finite_or_null(c)}};
                    std::function<void(const Json&)> sink;
                    {
                        std::lock_guard lk(g_mutex);
                        sink = g_sink;
                    }
                    if (sink) sink(payload);
                    else (void)app::emit_all("magnifier-frame", payload);
                }
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(33));
        prev = p;
    }
    g_running = false;
    mlog()->info("[Magnifier] Capture thread stopped");
}

}  // namespace

MagPoint magnifier_follow(MagPoint e, MagPoint p, double w, bool circle) {
    if (circle) {
        const double d = std::hypot(p.x - e.x, p.y - e.y);
        if (d > w) e = {p.x - (p.x - e.x) / d * w, p.y - (p.y - e.y) / d * w};
        return e;
    }
    if (p.x < e.x - w) e.x = p.x + w;
    if (p.x > e.x + w) e.x = p.x - w;
    if (p.y < e.y - w) e.y = p.y + w;
    if (p.y > e.y + w) e.y = p.y - w;
    return e;
}

void draw_pointer(platform::BgraFrame& f, int left, int top, const platform::PointerImage& ptr) {
    const int ox = ptr.x - ptr.hot_x - left, oy = ptr.y - ptr.hot_y - top;
    for (std::uint32_t y = 0; y < ptr.height; ++y) {
        const int fy = oy + static_cast<int>(y);
        if (fy < 0 || fy >= static_cast<int>(f.height)) continue;
        for (std::uint32_t x = 0; x < ptr.width; ++x) {
            const int fx = ox + static_cast<int>(x);
            if (fx < 0 || fx >= static_cast<int>(f.width)) continue;
            const std::uint8_t* s = ptr.bgra_premultiplied.data() + (static_cast<std::size_t>(y) * ptr.width + x) * 4;
            std::uint8_t* d = f.pixels.data() + (static_cast<std::size_t>(fy) * f.width + fx) * 4;
            const unsigned inv = 255 - s[3];
            for (int k = 0; k < 3; ++k) d[k] = static_cast<std::uint8_t>(std::min(255u, s[k] + (d[k] * inv + 127) / 255));
        }
    }
}

Result<std::string> encode_frame_jpeg_base64(const platform::BgraFrame& f) {
    const std::size_t n = static_cast<std::size_t>(f.width) * f.height;
    if (f.width == 0 || f.height == 0 || f.pixels.size() < n * 4) return fail_text("bad frame");
    media_io::RgbaImage img;
    img.width = f.width;
    img.height = f.height;
    img.pixels.resize(n * 4);
    for (std::size_t i = 0; i < n; ++i) {
        img.pixels[4 * i] = f.pixels[4 * i + 2];
        img.pixels[4 * i + 1] = f.pixels[4 * i + 1];
        img.pixels[4 * i + 2] = f.pixels[4 * i];
        img.pixels[4 * i + 3] = 255;
    }
    auto jpg = media_io::encode_jpeg(img, 75);
    if (!jpg) return std::unexpected(jpg.error());
    return base64_encode(std::span<const std::uint8_t>(*jpg));
}

void set_magnifier_sink(std::function<void(const Json&)> sink) {
    std::lock_guard lk(g_mutex);
    g_sink = std::move(sink);
}

void start_magnifier(double size, double zoom, std::string shape) {
    std::lock_guard lk(g_mutex);
    if (g_running.load() && g_stop && !g_stop->load()) {
        mlog()->info("[Magnifier] Already running");
        return;
    }
    // A thread that was asked to stop is waited for (at most one turn), so this start
    // is not refused.
    if (g_thread.joinable()) g_thread.join();
    if (!input::mouse_hook_running()) input::start_mouse_hook();
    g_stop = std::make_shared<std::atomic<bool>>(false);
    g_running = true;
    g_thread = std::thread(capture_loop, size, zoom, std::move(shape), g_stop);
}

void stop_magnifier() {
    {
        std::lock_guard lk(g_mutex);
        if (g_stop) g_stop->store(true);
    }
    mlog()->info("[Magnifier] Stop requested");
}

bool magnifier_running() { return g_running.load(); }

}  // namespace velkaro::overlays
