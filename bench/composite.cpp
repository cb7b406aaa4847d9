// Compositing benchmark: 1920x1080 output frames from a 2560x1440 source with a moving
// camera crop, the cursor sprite, a click ring and a cursor trail, on the CPU path with
// all cores. Prints milliseconds per stage as "name: value" and, last, composite_fps.
//
//   build/bench/composite [frames]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "compositing/composite.h"
#include "compositing/cursor_compositor.h"
#include "compositing/effects_renderer.h"

using namespace velkaro::compositing;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::uint32_t kSrcW = 2560, kSrcH = 1440, kOutW = 1920, kOutH = 1080;

double ms_since(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// An anti-aliased ring (or disc when thickness <= 0) blended over the frame.
void blend_ring(std::vector<std::uint8_t>& f, double cx, double cy, double radius, double thickness,
                std::uint32_t rgb, double opacity) {
    const double reach = radius + std::max(thickness, 0.0) / 2 + 1;
    const int x0 = std::max(0, int(cx - reach)), x1 = std::min(int(kOutW) - 1, int(cx + reach));
    const int y0 = std::max(0, int(cy - reach)), y1 = std::min(int(kOutH) - 1, int(cy + reach));
    const double col[3] = {double(rgb & 0xff), double((rgb >> 8) & 0xff), double((rgb >> 16) & 0xff)};
    for (int y = y0; y <= y1; ++y) {
        for (int x = x0; x <= x1; ++x) {
            const double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
            const double cover = thickness > 0 ? std::clamp(thickness / 2 + 0.5 - std::fabs(d - radius), 0.0, 1.0)
                                               : std::clamp(radius + 0.5 - d, 0.0, 1.0);
            const double a = cover * opacity;
            if (a <= 0) continue;
            std::uint8_t* p = &f[(std::size_t(y) * kOutW + x) * 3];
            for (int k = 0; k < 3; ++k) p[k] = static_cast<std::uint8_t>(col[k] * a + p[k] * (1 - a));
        }
    }
}

velkaro::media_io::CursorFrame arrow_cursor() {
    velkaro::media_io::CursorFrame c;
    c.width = 32;
    c.height = 32;
    c.hotspot_x = 1;
    c.hotspot_y = 1;
    c.pixels.assign(32 * 32 * 4, 0);
    for (std::uint32_t y = 0; y < 24; ++y)
        for (std::uint32_t x = 0; x <= y / 2 + 1; ++x) {
            std::uint8_t* p = &c.pixels[(y * 32 + x) * 4];
            const bool edge = x == 0 || x == y / 2 + 1 || y == 23;
            p[0] = p[1] = p[2] = edge ? 0 : 255;
            p[3] = 255;
        }
    return c;
}

}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 600;
    unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    if (const char* env = std::getenv("VELKARO_RESIZE_THREADS"); env && std::atoi(env) > 0) threads = std::atoi(env);

    std::vector<std::uint8_t> src(std::size_t{kSrcW} * kSrcH * 3);
    for (std::uint32_t y = 0; y < kSrcH; ++y)
        for (std::uint32_t x = 0; x < kSrcW; ++x) {
            std::uint8_t* p = &src[(std::size_t{y} * kSrcW + x) * 3];
            p[0] = static_cast<std::uint8_t>(x * 255 / kSrcW);
            p[1] = static_cast<std::uint8_t>(y * 255 / kSrcH);
            p[2] = static_cast<std::uint8_t>(((x / 32) ^ (y / 32)) & 1 ? 220 : 40);
        }
    std::vector<std::uint8_t> out(std::size_t{kOutW} * kOutH * 3);
    CpuCompositor comp = make_cpu_compositor(kOutW, kOutH, threads);
    const velkaro::media_io::CursorFrame cursor = arrow_cursor();
    const std::uint32_t ring_colour = parse_hex_color("#ffc850");
    const std::uint32_t trail_colour = parse_hex_color("#50dcff");

    double t_comp = 0, t_cursor = 0, t_ring = 0, t_trail = 0;
    const int warmup = std::min(20, frames);
    const auto wall = Clock::now();
    Clock::time_point measured_start = wall;
    for (int i = -warmup; i < frames; ++i) {
        if (i == 0) {
            t_comp = t_cursor = t_ring = t_trail = 0;
            measured_start = Clock::now();
        }
        // A camera at zoom 1.2 to 1.6 drifting across the source.
        const double phase = i * 0.01;
        const double zoom = 1.4 + 0.2 * std::sin(phase * 0.7);
        const double cw = kSrcW / zoom, ch = kSrcH / zoom;
        const double cx = kSrcW / 2.0 + (kSrcW - cw) / 2 * std::sin(phase);
        const double cy = kSrcH / 2.0 + (kSrcH - ch) / 2 * std::cos(phase * 1.3);
        CompositeParams p;
        p.crop = {cx - cw / 2, cy - ch / 2, cw, ch};

        auto t0 = Clock::now();
        if (auto r = cpu_composite_frame(comp, src, kSrcW, kSrcH, p, out, true); !r) {
            std::fprintf(stderr, "composite failed: %s\n", r.error().message.c_str());
            return 1;
        }
        t_comp += ms_since(t0);

        const double mx = kOutW / 2.0 + 600 * std::sin(phase * 3), my = kOutH / 2.0 + 300 * std::cos(phase * 2);
        t0 = Clock::now();
        for (int k = 20; k >= 1; --k) {
            const double tx = kOutW / 2.0 + 600 * std::sin((phase - 0.01 * k) * 3);
            const double ty = kOutH / 2.0 + 300 * std::cos((phase - 0.01 * k) * 2);
            blend_ring(out, tx, ty, 4.0 * (1 - k / 21.0), 0, trail_colour, 0.6 * (1 - k / 21.0));
        }
        t_trail += ms_since(t0);

        t0 = Clock::now();
        const double life = (i % 30) / 30.0;
        blend_ring(out, mx, my, 60 * life, 3, ring_colour, 1 - life);
        t_ring += ms_since(t0);

        t0 = Clock::now();
        draw_cursor_sprite(out.data(), out.size(), kOutW, kOutH, cursor, int(mx), int(my), 1.0, 1.0);
        t_cursor += ms_since(t0);
    }
    const double total = ms_since(measured_start);
    std::printf("frames: %d\n", frames);
    std::printf("threads: %u\n", threads);
    std::printf("composite_ms: %.3f\n", t_comp / frames);
    std::printf("trail_ms: %.3f\n", t_trail / frames);
    std::printf("click_ring_ms: %.3f\n", t_ring / frames);
    std::printf("cursor_ms: %.3f\n", t_cursor / frames);
    std::printf("frame_ms: %.3f\n", total / frames);
    std::printf("composite_fps: %.1f\n", frames * 1000.0 / total);
    return 0;
}
