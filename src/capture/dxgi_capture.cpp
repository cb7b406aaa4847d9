// Desktop duplication of one output: start, frames with the pointer drawn in, the breath
// pointer, stop, and one-shot grabs for screenshots.
#include "capture/dxgi_capture.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "util/log.h"

namespace velkaro::capture {

namespace {

auto logger() { return log_for("dxgi_capture"); }
auto shot_logger() { return log_for("cmd_capture"); }

struct DesktopDuplication {
    bool started = false;
    std::unique_ptr<platform::ScreenGrabber> grabber;
    std::uint32_t width = 0, height = 0;
    platform::ScreenRect output;
    std::uint32_t output_index = 0;
    float dpi_scale = 1.0f;
    int pointer_x = 0, pointer_y = 0;
    bool pointer_visible = false;
    PointerShape shape;
    bool breath = false;
    std::optional<std::chrono::steady_clock::time_point> breath_start;
    OverlaySettings overlay;
    // The grabber has left windows out once: its connection has the server keep every
    // window's own pixels from then on.
    bool kept_contents = false;
};

std::mutex g_mutex;
DesktopDuplication g_dup;

void release_locked() {
    g_dup.started = false;
    g_dup.grabber.reset();
    g_dup.kept_contents = false;
    g_dup.width = g_dup.height = 0;
}

bool start_locked(std::uint32_t index, float dpi) {
    if (g_dup.started) release_locked();
    g_dup.dpi_scale = dpi > 0 ? dpi : 1.0f;
    auto outputs = platform::output_rects();
    for (std::size_t i = 0; i < outputs.size(); ++i)
        logger()->info("[DXGI] Adapter 0 output {}: {}x{} at ({},{})", i, outputs[i].width, outputs[i].height,
                       outputs[i].x, outputs[i].y);
    if (index >= outputs.size()) {
        logger()->error("[DXGI] No adapter found with output index {}", index);
        return false;
    }
    auto g = platform::ScreenGrabber::open(outputs[index]);
    if (!g) {
        logger()->error("[DXGI] DuplicateOutput failed: {}", g.error().message);
        return false;
    }
    g_dup.grabber = std::move(*g);
    g_dup.output = outputs[index];
    g_dup.output_index = index;
    g_dup.width = g_dup.grabber->area().width;
    g_dup.height = g_dup.grabber->area().height;
    g_dup.started = true;
    logger()->info("[DXGI] DesktopCoords: left={} top={} logical={}x{} physical={}x{} dpiScale={:.3f}x{:.3f}",
                   g_dup.output.x, g_dup.output.y, g_dup.width, g_dup.height, g_dup.width, g_dup.height, 1.0, 1.0);
    return true;
}

void update_pointer_locked() {
    auto p = platform::pointer_image();
    if (!p) return;
    g_dup.pointer_x = p->x - p->hot_x - g_dup.output.x;
    g_dup.pointer_y = p->y - p->hot_y - g_dup.output.y;
    g_dup.pointer_visible = p->width > 0 && p->height > 0;
    PointerShape s;
    s.type = PointerShape::Color;
    s.width = p->width;
    s.height = p->height;
    s.pitch = p->width * 4;
    s.bytes = std::move(p->bgra_premultiplied);
    // XFixes hands out premultiplied colours; the colour shape is straight alpha.
    for (std::size_t i = 0; i + 3 < s.bytes.size(); i += 4) {
        unsigned a = s.bytes[i + 3];
        if (a == 0 || a == 255) continue;
        for (int c = 0; c < 3; ++c) s.bytes[i + c] = static_cast<std::uint8_t>(std::min(255u, s.bytes[i + c] * 255u / a));
    }
    g_dup.shape = std::move(s);
}

std::optional<platform::BgraFrame> grab_locked(bool draw_pointer) {
    if (!g_dup.started) return std::nullopt;
    platform::BgraFrame f;
    if (auto r = g_dup.grabber->grab(f); !r) {
        logger()->warn("[DXGI] Access lost — attempting to reinitialize");
        std::uint32_t index = g_dup.output_index;
        release_locked();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        // The same output again: a capture of one monitor never silently switches to another.
        if (start_locked(index, g_dup.dpi_scale))
            logger()->info("[DXGI] Reinit succeeded after access lost");
        else
            logger()->error("[DXGI] Reinit failed after access lost");
        return std::nullopt;
    }
    update_pointer_locked();
    if (draw_pointer && g_dup.pointer_visible && !g_dup.shape.bytes.empty())
        draw_pointer_shape(f, g_dup.shape, g_dup.pointer_x, g_dup.pointer_y,
                           breath_factor(g_dup.breath, g_dup.breath_start, std::chrono::steady_clock::now()));
    return f;
}

std::optional<platform::BgraFrame> one_shot(float dpi, int attempts, bool settle) {
    bool started_here = false;
    if (!g_dup.started) {
        if (!start_locked(0, dpi)) {
            shot_logger()->warn(settle ? "[Screenshot] cache_dxgi_frame: DXGI start failed"
                                       : "[Screenshot] DXGI start_capture failed, falling back to GDI");
            return std::nullopt;
        }
        started_here = true;
    }
    std::optional<platform::BgraFrame> held;
    for (int i = 0; i < attempts; ++i) {
        auto f = grab_locked(false);
        if (f) {
            if (!settle) {
                held = std::move(f);
                break;
            }
            std::size_t n = std::min<std::size_t>(f->pixels.size() / 4, 1000), lit = 0;
            for (std::size_t k = 0; k < n; ++k)
                if (f->pixels[k * 4] || f->pixels[k * 4 + 1] || f->pixels[k * 4 + 2]) ++lit;
            shot_logger()->info("[Screenshot] Frame attempt {}: {} bytes, non-zero sample: {}/1000", i, f->pixels.size(), lit);
            held = std::move(f);
            if (lit > 10) break;
        }
        if (i + 1 < attempts) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (started_here) release_locked();
    return held;
}

}  // namespace

void draw_pointer_shape(platform::BgraFrame& f, const PointerShape& s, int x, int y, double breath) {
    auto pixel = [&](long fx, long fy) -> std::uint8_t* {
        if (fx < 0 || fy < 0 || fx >= static_cast<long>(f.width) || fy >= static_cast<long>(f.height)) return nullptr;
        return &f.pixels[(static_cast<std::size_t>(fy) * f.width + fx) * 4];
    };
    if (s.type == PointerShape::Monochrome) {
        if (s.height < 2 || s.width < 1) return;
        std::uint32_t pitch = s.pitch ? s.pitch : (((s.width + 7) / 8 + 3) & ~3u);
        std::uint32_t half = s.height / 2;
        for (std::uint32_t j = 0; j < half; ++j)
            for (std::uint32_t i = 0; i < s.width; ++i) {
                std::size_t ai = static_cast<std::size_t>(j) * pitch + i / 8;
                std::size_t xi = static_cast<std::size_t>(j + half) * pitch + i / 8;
                if (xi >= s.bytes.size()) continue;
                std::uint8_t bit = static_cast<std::uint8_t>(0x80 >> (i % 8));
                bool a = s.bytes[ai] & bit, xo = s.bytes[xi] & bit;
                auto* d = pixel(static_cast<long>(x) + i, static_cast<long>(y) + j);
                if (!d) continue;
                if (a && !xo) continue;
                if (a && xo) {
                    d[0] = 255 - d[0];
                    d[1] = 255 - d[1];
                    d[2] = 255 - d[2];
                } else {
                    std::uint8_t v = xo ? 255 : 0;
                    d[0] = d[1] = d[2] = v;
                    d[3] = 255;
                }
            }
        return;
    }
    if (s.type != PointerShape::Color && s.type != PointerShape::MaskedColor) return;
    std::uint32_t pitch = s.pitch ? s.pitch : s.width * 4;
    for (std::uint32_t j = 0; j < s.height; ++j)
        for (std::uint32_t i = 0; i < s.width; ++i) {
            std::size_t si = static_cast<std::size_t>(j) * pitch + i * 4;
            if (si + 3 >= s.bytes.size()) continue;
            auto* d = pixel(static_cast<long>(x) + i, static_cast<long>(y) + j);
            if (!d) continue;
            const std::uint8_t* sp = &s.bytes[si];
            if (s.type == PointerShape::MaskedColor) {
                if (sp[3]) {
                    d[0] ^= sp[0];
                    d[1] ^= sp[1];
                    d[2] ^= sp[2];
                } else {
                    d[0] = sp[0];
                    d[1] = sp[1];
                    d[2] = sp[2];
                    d[3] = 255;
                }
                continue;
            }
            unsigned a = static_cast<unsigned>(std::clamp(sp[3] * breath, 0.0, 255.0));
            if (a == 0) continue;
            if (a == 255) {
                d[0] = sp[0];
                d[1] = sp[1];
                d[2] = sp[2];
            } else {
                for (int c = 0; c < 3; ++c) d[c] = static_cast<std::uint8_t>((sp[c] * a + d[c] * (255 - a)) / 255);
            }
            d[3] = 255;
        }
}

double breath_factor(bool enabled, std::optional<std::chrono::steady_clock::time_point> start,
                     std::chrono::steady_clock::time_point now) {
    if (!enabled || !start) return 1.0;
    double t = std::chrono::duration<double>(now - *start).count();
    return 0.6 + 0.4 * std::cos(2 * M_PI * t / 3);
}

bool start_duplication(std::uint32_t index, float dpi) {
    std::lock_guard lk(g_mutex);
    return start_locked(index, dpi);
}

void release_duplication() {
    std::lock_guard lk(g_mutex);
    release_locked();
}

std::optional<platform::BgraFrame> grab_duplication_frame(bool draw_pointer) {
    std::lock_guard lk(g_mutex);
    return grab_locked(draw_pointer);
}

void set_breath(bool enabled) {
    std::lock_guard lk(g_mutex);
    g_dup.breath = enabled;
    if (!enabled) g_dup.breath_start.reset();
    else if (!g_dup.breath_start) g_dup.breath_start = std::chrono::steady_clock::now();
}

void set_overlay_settings(const OverlaySettings& s) {
    std::lock_guard lk(g_mutex);
    g_dup.overlay = s;
}

OverlaySettings overlay_settings() {
    std::lock_guard lk(g_mutex);
    return g_dup.overlay;
}

std::pair<std::uint32_t, std::uint32_t> duplication_size() {
    std::lock_guard lk(g_mutex);
    return {g_dup.width, g_dup.height};
}

std::optional<platform::BgraFrame> grab_single_frame(float dpi) {
    std::lock_guard lk(g_mutex);
    return one_shot(dpi, 5, false);
}

std::optional<platform::BgraFrame> grab_frame_for_cache(float dpi, const platform::LeftOut& left_out) {
    std::lock_guard lk(g_mutex);
    bool fresh = !g_dup.started;
    if (fresh && !start_locked(0, dpi)) {
        shot_logger()->warn("[Screenshot] cache_dxgi_frame: DXGI start failed");
        return std::nullopt;
    }
    // The windows left out are painted over with what lies under them, as the recordings
    // do. The first time a grabber leaves windows out, the server starts keeping every
    // window's pixels: the windows draw again what the left-out ones covered meanwhile.
    bool settle = fresh;
    const bool leaves_out = !left_out.windows.empty() || !left_out.parts.empty();
    if (leaves_out) {
        if (auto r = g_dup.grabber->set_excluded_windows(left_out.windows, left_out.parts); !r) {
            shot_logger()->warn("[Screenshot] cache_dxgi_frame: the program's windows stay in the frame: {}", r.error().message);
        } else {
            settle = settle || !g_dup.kept_contents;
            g_dup.kept_contents = true;
        }
    }
    if (settle) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto f = one_shot(dpi, 10, true);
    if (fresh) release_locked();
    else if (leaves_out) (void)g_dup.grabber->set_excluded_windows({});  // the live frames show the screen
    return f;
}

std::vector<std::uint8_t> frame_reply_bytes(const platform::BgraFrame& f) {
    std::uint32_t W = f.width, H = f.height, w = W, h = H;
    if (W >= 1921) {
        w = 1920;
        h = static_cast<std::uint32_t>(std::trunc(H * (1920.0 / W))) & ~1u;
    }
    std::vector<std::uint8_t> out(8 + static_cast<std::size_t>(w) * h * 4);
    for (int i = 0; i < 4; ++i) {
        out[i] = static_cast<std::uint8_t>(w >> (8 * i));
        out[4 + i] = static_cast<std::uint8_t>(h >> (8 * i));
    }
    std::uint8_t* o = out.data() + 8;
    for (std::uint32_t y = 0; y < h; ++y) {
        std::uint32_t sy = (w == W && h == H) ? y : std::min<std::uint32_t>(H - 1, static_cast<std::uint32_t>(static_cast<std::uint64_t>(y) * H / h));
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint32_t sx = (w == W) ? x : std::min<std::uint32_t>(W - 1, static_cast<std::uint32_t>(static_cast<std::uint64_t>(x) * W / w));
            const std::uint8_t* s = &f.pixels[(static_cast<std::size_t>(sy) * W + sx) * 4];
            o[0] = s[2];
            o[1] = s[1];
            o[2] = s[0];
            o[3] = 255;
            o += 4;
        }
    }
    return out;
}

Json dxgi_start_capture(std::optional<std::uint32_t> monitor_index, std::optional<float> dpi_scale) {
    std::lock_guard lk(g_mutex);
    bool ok = start_locked(monitor_index.value_or(0), dpi_scale.value_or(1.0f));
    Json r = Json::object();
    r["success"] = ok;
    r["width"] = ok ? g_dup.width : 0;
    r["height"] = ok ? g_dup.height : 0;
    r["error"] = ok ? Json(nullptr) : Json("DXGI init failed");
    return r;
}

std::vector<std::uint8_t> dxgi_capture_frame(bool cursor_composite) {
    std::lock_guard lk(g_mutex);
    auto f = grab_locked(cursor_composite);
    if (!f) return {};
    return frame_reply_bytes(*f);
}

}  // namespace velkaro::capture
