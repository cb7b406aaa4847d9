// Drawing redaction boxes: solid, mosaic or blurred, rotated and rounded, with a soft
// edge.
#include "compositing/redact.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "compositing/spotlight.h"

namespace velkaro::compositing {

void draw_redactions(std::span<std::uint8_t> frame, std::uint32_t W, std::uint32_t H, const RedactBox& b,
                     RedactMode mode) {
    const double opacity = std::clamp(b.opacity, 0.0, 1.0);
    if (!std::isfinite(b.cx) || !std::isfinite(b.cy) || !std::isfinite(b.w) || !std::isfinite(b.h) ||
        !std::isfinite(b.angle) || !std::isfinite(b.feather) || !std::isfinite(b.radius) || !std::isfinite(b.cell))
        return;
    if (!(b.w >= 1) || !(b.h >= 1) || W == 0 || H == 0 || !(opacity >= 0.005)) return;
    if (frame.size() < std::size_t{W} * H * 3) return;
    const double a = b.angle * std::numbers::pi / 180.0;
    const double c = std::cos(a), s = std::sin(a);
    const double k = std::max(std::min(b.w, b.h), 0.0);
    const double e = std::max(std::max(b.feather, 0.0) * k, 1.0);
    const double g = std::min({k * std::min(std::max(b.radius, 0.0), 0.5), b.w / 2, b.h / 2});
    const double W2 = b.w / 2 + e, H2 = b.h / 2 + e;
    const double xr = std::fabs(c) * W2 + std::fabs(s) * H2;
    const double yr = std::fabs(s) * W2 + std::fabs(c) * H2;
    const double fx0 = std::max(std::floor(b.cx - xr), 0.0), fx1 = std::min(std::ceil(b.cx + xr), double(W) - 1);
    const double fy0 = std::max(std::floor(b.cy - yr), 0.0), fy1 = std::min(std::ceil(b.cy + yr), double(H) - 1);
    if (!(fx1 >= fx0) || !(fy1 >= fy0)) return;
    const auto x0 = static_cast<std::int64_t>(fx0), x1 = static_cast<std::int64_t>(fx1);
    const auto y0 = static_cast<std::int64_t>(fy0), y1 = static_cast<std::int64_t>(fy1);
    const std::size_t bw = static_cast<std::size_t>(x1 - x0 + 1), bh = static_cast<std::size_t>(y1 - y0 + 1);
    const std::size_t row = std::size_t{W} * 3;
    const unsigned kind = mode & 0xff;

    auto box_uv = [&](std::int64_t x, std::int64_t y, double& u, double& v) {
        const double dx = x + 0.5 - b.cx, dy = y + 0.5 - b.cy;
        u = dx * c + dy * s;
        v = dy * c - dx * s;
    };

    std::vector<std::uint8_t> effect;  // bw x bh rgb
    if (kind == 1) {
        const double bs = std::max(b.cell, 2.0);
        const double cols = std::max(std::ceil(2 * W2 / bs), 1.0), rows = std::max(std::ceil(2 * H2 / bs), 1.0);
        // Block of each pixel of the extended rectangle. Only blocks that reach pixels of the
        // frame get sums, so a box far larger than the frame costs no more than the frame.
        std::vector<double> bcol(bw * bh, -1), brow(bw * bh, -1);
        double c_lo = std::numeric_limits<double>::infinity(), c_hi = -1, r_lo = c_lo, r_hi = -1;
        for (std::int64_t y = y0; y <= y1; ++y)
            for (std::int64_t x = x0; x <= x1; ++x) {
                double u, v;
                box_uv(x, y, u, v);
                if (!(u >= -W2 && u < W2 && v >= -H2 && v < H2)) continue;
                const double col = std::min(std::floor((u + W2) / bs), cols - 1);
                const double rw = std::min(std::floor((v + H2) / bs), rows - 1);
                const std::size_t i = static_cast<std::size_t>(y - y0) * bw + static_cast<std::size_t>(x - x0);
                bcol[i] = col;
                brow[i] = rw;
                c_lo = std::min(c_lo, col);
                c_hi = std::max(c_hi, col);
                r_lo = std::min(r_lo, rw);
                r_hi = std::max(r_hi, rw);
            }
        // Boxes beyond any real size lose the precision to tell blocks apart: one block.
        const bool one_block = c_hi >= 0 && (c_hi - c_lo + 1) * (r_hi - r_lo + 1) > 4.0 * double(bw * bh) + 64;
        effect.assign(bw * bh * 3, 0);
        if (c_hi >= 0) {
            const auto nc = one_block ? std::size_t{1} : static_cast<std::size_t>(c_hi - c_lo + 1);
            const auto nr = one_block ? std::size_t{1} : static_cast<std::size_t>(r_hi - r_lo + 1);
            std::vector<std::uint64_t> sums(nc * nr * 3, 0), counts(nc * nr, 0);
            auto block_of = [&](std::size_t i) -> std::size_t {
                if (one_block) return 0;
                return static_cast<std::size_t>(brow[i] - r_lo) * nc + static_cast<std::size_t>(bcol[i] - c_lo);
            };
            for (std::size_t i = 0; i < bw * bh; ++i) {
                if (bcol[i] < 0) continue;
                const std::size_t id = block_of(i);
                const std::uint8_t* p = frame.data() + (y0 + static_cast<std::int64_t>(i / bw)) * row + (x0 + static_cast<std::int64_t>(i % bw)) * 3;
                for (int ch = 0; ch < 3; ++ch) sums[id * 3 + ch] += p[ch];
                counts[id] += 1;
            }
            for (std::size_t i = 0; i < bw * bh; ++i) {
                if (bcol[i] < 0) continue;
                const std::size_t id = block_of(i);
                const std::uint64_t n = std::max<std::uint64_t>(counts[id], 1);
                for (int ch = 0; ch < 3; ++ch) effect[i * 3 + ch] = static_cast<std::uint8_t>(sums[id * 3 + ch] / n);
            }
        }
    } else if (kind == 2) {
        // A radius past the frame's size blurs no further; the limit keeps the sums in range.
        const double q = std::min(std::max(b.cell, 1.0), double(std::max(W, H)));
        const auto p = static_cast<std::int64_t>(std::ceil(3 * q));
        const std::int64_t rx0 = std::max<std::int64_t>(x0 - p, 0), rx1 = std::min<std::int64_t>(x1 + p, W - 1);
        const std::int64_t ry0 = std::max<std::int64_t>(y0 - p, 0), ry1 = std::min<std::int64_t>(y1 + p, H - 1);
        const std::size_t rw = static_cast<std::size_t>(rx1 - rx0 + 1), rh = static_cast<std::size_t>(ry1 - ry0 + 1);
        std::vector<std::uint8_t> region(rw * rh * 3), work(rw * rh * 3);
        for (std::size_t y = 0; y < rh; ++y)
            std::copy_n(frame.data() + (ry0 + y) * row + rx0 * 3, rw * 3, region.data() + y * rw * 3);
        if (rw >= 2 && rh >= 2)
            box_blur_rgb(region.data(), work.data(), static_cast<std::uint32_t>(rw), static_cast<std::uint32_t>(rh),
                         std::max<std::uint32_t>(static_cast<std::uint32_t>(std::round(q)), 1));
        effect.assign(bw * bh * 3, 0);
        for (std::size_t y = 0; y < bh; ++y)
            std::copy_n(region.data() + ((y0 - ry0 + y) * rw + (x0 - rx0)) * 3, bw * 3, effect.data() + y * bw * 3);
    }

    const double fill[3] = {double((mode >> 8) & 0xff), double((mode >> 16) & 0xff), double((mode >> 24) & 0xff)};
    for (std::int64_t y = y0; y <= y1; ++y) {
        for (std::int64_t x = x0; x <= x1; ++x) {
            double u, v;
            box_uv(x, y, u, v);
            const double qx = std::fabs(u) - b.w / 2 + g, qy = std::fabs(v) - b.h / 2 + g;
            const double dist = std::min(std::max(qx, qy), 0.0) +
                                std::sqrt(std::max(qx, 0.0) * std::max(qx, 0.0) + std::max(qy, 0.0) * std::max(qy, 0.0)) - g;
            const double t = std::clamp(dist / e, 0.0, 1.0);
            const double alpha = (1 - t * t * (3 - 2 * t)) * opacity;
            if (alpha < 0.002) continue;
            std::uint8_t* p = frame.data() + y * row + x * 3;
            const std::uint8_t* ef = effect.empty() ? nullptr : effect.data() + ((y - y0) * bw + (x - x0)) * 3;
            for (int ch = 0; ch < 3; ++ch) {
                const double F = ef ? ef[ch] : fill[ch];
                p[ch] = static_cast<std::uint8_t>(std::clamp(std::round(p[ch] * (1 - alpha) + F * alpha), 0.0, 255.0));
            }
        }
    }
}

}  // namespace velkaro::compositing
