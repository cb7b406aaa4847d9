// The CPU compositor: its backdrop style, the panel or full-frame layout of the camera
// crop, and the static backdrop.
#include "compositing/composite.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <numbers>

#include "compositing/num.h"

namespace velkaro::compositing {
namespace {

std::mutex g_style_mu;
BackdropStyle g_style;

using Clock = std::chrono::steady_clock;
std::uint64_t us_since(Clock::time_point t) {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t).count());
}

std::int64_t clamp64(std::int64_t v, std::int64_t lo, std::int64_t hi) { return std::min(std::max(v, lo), hi); }

}  // namespace

void set_backdrop_style(const BackdropStyle& style) {
    std::lock_guard lock(g_style_mu);
    g_style = style;
    g_style.mode = std::min<std::uint32_t>(g_style.mode, 2);
    g_style.angle %= 360;
}

BackdropStyle backdrop_style() {
    std::lock_guard lock(g_style_mu);
    return g_style;
}

CpuCompositor make_cpu_compositor(std::uint32_t out_w, std::uint32_t out_h, unsigned threads) {
    CpuCompositor c;
    c.backdrop.assign(std::size_t{out_w} * out_h * 3, 0);
    c.threads = threads;
    c.out_w = out_w;
    c.out_h = out_h;
    return c;
}

void fill_static_backdrop(std::span<std::uint8_t> buffer, std::uint32_t width, std::uint32_t height) {
    fill_static_backdrop(buffer, width, height, backdrop_style());
}

void fill_static_backdrop(std::span<std::uint8_t> buffer, std::uint32_t W, std::uint32_t H, const BackdropStyle& st) {
    const std::size_t n = std::min(buffer.size() / 3, std::size_t{W} * H);
    auto ch = [](std::uint32_t c, int shift) { return double((c >> shift) & 0xff); };
    if (st.mode != 2) {
        for (std::size_t i = 0; i < n; ++i) {
            buffer[3 * i] = static_cast<std::uint8_t>((st.color1 >> 16) & 0xff);
            buffer[3 * i + 1] = static_cast<std::uint8_t>((st.color1 >> 8) & 0xff);
            buffer[3 * i + 2] = static_cast<std::uint8_t>(st.color1 & 0xff);
        }
        return;
    }
    const double th = st.angle * std::numbers::pi / 180.0;
    const double sn = std::sin(th), cs = std::cos(th);
    const double u = std::max(std::fabs(cs) * H + std::fabs(sn) * W, 0.000001);
    for (std::uint32_t y = 0; y < H; ++y) {
        for (std::uint32_t x = 0; x < W; ++x) {
            const std::size_t i = std::size_t{y} * W + x;
            if (i >= n) return;
            double t = ((x + 0.5 - W / 2.0) * sn - (y + 0.5 - H / 2.0) * cs) / u + 0.5;
            t = std::clamp(t, 0.0, 1.0);
            for (int k = 0; k < 3; ++k) {
                const int shift = 16 - 8 * k;
                const double a = ch(st.color1, shift), b = ch(st.color2, shift);
                double v;
                if (!st.middle) {
                    v = a + t * (b - a);
                } else {
                    const double m = ch(*st.middle, shift);
                    v = t < 0.5 ? a + 2 * t * (m - a) : m + (2 * t - 1) * (b - m);
                }
                buffer[3 * i + k] = static_cast<std::uint8_t>(std::clamp(round_half_away(v), 0.0, 255.0));
            }
        }
    }
}

bool backdrop_would_change(const CpuCompositor& c, const CompositeParams& p) {
    if (!p.has_bg) return false;
    if (p.bg_kind == 1) return !c.static_backdrop_ready;
    return c.frame_counter % 15 == 0;
}

Result<void> advance_backdrop(CpuCompositor& c, const SourceFrame& src, const CompositeParams& p) {
    if (!p.has_bg) return {};
    const std::uint32_t W = c.out_w, H = c.out_h;
    if (p.bg_kind == 1) {
        if (!c.static_backdrop_ready) {
            fill_static_backdrop(c.backdrop, W, H, c.static_style ? *c.static_style : backdrop_style());
            c.static_backdrop_ready = true;
        }
    } else if (c.frame_counter % 15 == 0) {
        if (auto r = blurred_backdrop(src, c.backdrop, W, H, p.blur_radius, p.bg_brightness, c.threads); !r)
            return fail("BG resize: {}", r.error().message);
    }
    c.frame_counter += 1;
    return {};
}

Result<FrameTimings> cpu_composite_frame(CpuCompositor& c, const SourceFrame& src, const CompositeParams& p,
                                         std::span<std::uint8_t> out, bool refresh_backdrop) {
    const auto start = Clock::now();
    if (out.size() != std::size_t{c.out_w} * c.out_h * 3) return fail("out buffer {} != {}x{}x3", out.size(), c.out_w, c.out_h);
    if (refresh_backdrop)
        if (auto r = advance_backdrop(c, src, p); !r) return std::unexpected(r.error());
    const std::uint64_t backdrop_us = p.has_bg ? us_since(start) : 0;
    auto t = draw_composite(c, src, p, out);
    if (t) t->backdrop_us = backdrop_us;
    return t;
}

Result<FrameTimings> draw_composite(const CpuCompositor& c, const SourceFrame& src, const CompositeParams& p,
                                    std::span<std::uint8_t> out) {
    const auto start = Clock::now();
    const std::uint32_t W = c.out_w, H = c.out_h;
    if (out.size() != std::size_t{W} * H * 3) return fail("out buffer {} != {}x{}x3", out.size(), W, H);
    FrameTimings t;
    if (!p.has_bg) {
        if (auto r = resize_into_rect(src, out, W, H, {0, 0, W, H}, p.crop, c.threads); !r)
            return std::unexpected(r.error());
        t.foreground_us = us_since(start);
        return t;
    }

    const auto fg_start = Clock::now();
    const std::int64_t pw = p.panel_w, ph = p.panel_h;
    const std::int64_t L = clamp64(-p.panel_x, 0, pw);
    const std::int64_t R = clamp64(std::int64_t{W} - p.panel_x, 0, pw);
    const std::int64_t T = clamp64(-p.panel_y, 0, ph);
    const std::int64_t B = clamp64(std::int64_t{H} - p.panel_y, 0, ph);
    const bool visible = L < R && T < B;
    const std::size_t row = std::size_t{W} * 3;
    if (!visible) {
        std::memcpy(out.data(), c.backdrop.data(), out.size());
        t.foreground_us = us_since(fg_start);
        return t;
    }
    const auto x0 = static_cast<std::uint32_t>(p.panel_x + L);
    const auto y0 = static_cast<std::uint32_t>(p.panel_y + T);
    const auto vw = static_cast<std::uint32_t>(R - L), vh = static_cast<std::uint32_t>(B - T);
    for (std::uint32_t y = 0; y < H; ++y) {
        const std::size_t at = y * row;
        if (y < y0 || y >= y0 + vh) {
            std::memcpy(out.data() + at, c.backdrop.data() + at, row);
        } else {
            std::memcpy(out.data() + at, c.backdrop.data() + at, std::size_t{x0} * 3);
            const std::size_t right = std::size_t{x0 + vw} * 3;
            std::memcpy(out.data() + at + right, c.backdrop.data() + at + right, row - right);
        }
    }
    Crop crop = p.crop;
    if (L > 0 || T > 0 || R < pw || B < ph) {
        const double sx = crop.width / double(pw), sy = crop.height / double(ph);
        crop.x += double(L) * sx;
        crop.y += double(T) * sy;
        crop.width = sx * double(R - L);
        crop.height = sy * double(B - T);
    }
    if (auto r = resize_into_rect(src, out, W, H, {x0, y0, vw, vh}, crop, c.threads); !r)
        return fail("FG resize: {}", r.error().message);
    t.foreground_us = us_since(fg_start);

    const auto mask_start = Clock::now();
    if (p.corner_r != 0 || p.rim_alpha > 0) {
        const std::int64_t r = p.corner_r;
        const std::int64_t wr = std::max<std::int64_t>(pw - r, 0), hr = std::max<std::int64_t>(ph - r, 0);
        const double r2 = double(r) * double(r);
        const double inner = (double(r) - 1.2) * (double(r) - 1.2);
        const float ra = p.rim_alpha;
        auto rim = [&](std::uint8_t* px) {
            if (!(ra > 0)) return;
            for (int k = 0; k < 3; ++k) {
                const float v = std::min(255.0f, std::max(0.0f, px[k] * (1 - ra) + 255 * ra));
                px[k] = static_cast<std::uint8_t>(v);
            }
        };
        auto visit = [&](std::int64_t fx, std::int64_t fy) {
            if (fx < L || fx >= R || fy < T || fy >= B) return;
            const std::size_t ox = static_cast<std::size_t>(p.panel_x + fx);
            const std::size_t oy = static_cast<std::size_t>(p.panel_y + fy);
            const std::size_t at = oy * row + ox * 3;
            const bool corner = (fy < r || fy >= hr) && (fx < r || fx >= wr);
            if (corner) {
                const double dx = fx < r ? double(r) - fx - 0.5 : double(fx) - double(wr) + 0.5;
                const double dy = fy < r ? double(r) - fy - 0.5 : double(fy) - double(hr) + 0.5;
                const double d2 = dx * dx + dy * dy;
                if (d2 > r2) {
                    std::memcpy(out.data() + at, c.backdrop.data() + at, 3);
                } else if (d2 >= inner) {
                    rim(out.data() + at);
                }
                return;
            }
            if (fx == 0 || fx == pw - 1 || fy == 0 || fy == ph - 1) rim(out.data() + at);
        };
        // Corner squares.
        const std::int64_t rr = std::min<std::int64_t>(r, std::max(pw, ph));
        std::vector<std::pair<std::int64_t, std::int64_t>> xs_ranges = {{0, std::min(rr, pw)}, {std::max(wr, std::min(rr, pw)), pw}};
        std::vector<std::pair<std::int64_t, std::int64_t>> ys_ranges = {{0, std::min(rr, ph)}, {std::max(hr, std::min(rr, ph)), ph}};
        for (auto [ya, yb] : ys_ranges)
            for (std::int64_t fy = std::max(ya, T); fy < std::min(yb, B); ++fy)
                for (auto [xa, xb] : xs_ranges)
                    for (std::int64_t fx = std::max(xa, L); fx < std::min(xb, R); ++fx) visit(fx, fy);
        // Edges outside the corner squares.
        if (ra > 0) {
            for (std::int64_t fx = std::max(std::min(rr, pw), L); fx < std::min(wr, R); ++fx) {
                visit(fx, 0);
                if (ph - 1 != 0) visit(fx, ph - 1);
            }
            // Rows 0 and H-1 were done above.
            for (std::int64_t fy = std::max({std::min(rr, ph), std::int64_t{1}, T}); fy < std::min({hr, ph - 1, B}); ++fy) {
                visit(0, fy);
                if (pw - 1 != 0) visit(pw - 1, fy);
            }
        }
    }
    t.mask_us = us_since(mask_start);
    return t;
}

Result<FrameTimings> composite_motion_blur(CpuCompositor& c, const SourceFrame& src,
                                           std::span<const CompositeParams> subs, std::span<std::uint8_t> out) {
    if (subs.empty()) return fail("shutter: no subframes");
    auto first = cpu_composite_frame(c, src, subs[0], out, true);
    if (!first || subs.size() == 1) return first;
    const std::size_t n = subs.size();
    auto acc = std::move(c.accumulator);
    auto scratch = std::move(c.scratch);
    acc.resize(out.size());
    scratch.resize(out.size(), 0);
    for (std::size_t i = 0; i < out.size(); ++i) acc[i] = out[i];
    for (std::size_t k = 1; k < n; ++k) {
        auto r = cpu_composite_frame(c, src, subs[k], scratch, false);
        if (!r) return r;  // the reusable buffers are dropped and start empty next time
        for (std::size_t i = 0; i < out.size(); ++i) acc[i] += scratch[i];
    }
    const std::uint32_t half = static_cast<std::uint32_t>(n / 2), nn = static_cast<std::uint32_t>(n);
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>((acc[i] + half) / nn);
    c.accumulator = std::move(acc);
    c.scratch = std::move(scratch);
    return first;
}

}  // namespace velkaro::compositing
