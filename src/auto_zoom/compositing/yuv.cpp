#include "auto_zoom/compositing/yuv.h"

#include <algorithm>

#include "auto_zoom/compositing/band_threads.h"

namespace velkaro::compositing {
namespace {

inline std::uint8_t clamp8(int v) { return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// Bands n: 0 -> 1, at most 32, at most h/2; p row pairs each.
struct BandSplit {
    std::size_t bands;
    std::size_t pairs_per_band;
};

BandSplit split_bands(unsigned threads, std::uint32_t h) {
    std::size_t n = threads == 0 ? 1 : std::min<std::size_t>(threads, 32);
    std::size_t pairs = h / 2;
    n = std::min(n, pairs);
    if (n == 0) n = 1;
    std::size_t p = (pairs + n - 1) / n;
    std::size_t started = (pairs + p - 1) / p;
    return {started, p};
}

}  // namespace

Result<void> yuv420p_to_rgb24(std::span<const std::uint8_t> yuv, std::uint32_t w, std::uint32_t h,
                              std::span<std::uint8_t> rgb, unsigned threads) {
    if (w == 0 || h == 0 || (w & 1) || (h & 1))
        return fail("4:2:0 needs an even non-zero size, got {}x{}", w, h);
    const std::size_t ysize = std::size_t{w} * h;
    const std::size_t csize = std::size_t{w / 2} * (h / 2);
    if (yuv.size() != ysize + 2 * csize) return fail("yuv420p buffer {} != {}x{}x1.5", yuv.size(), w, h);
    if (rgb.size() != ysize * 3) return fail("rgb24 buffer {} != {}x{}x3", rgb.size(), w, h);

    const auto split = split_bands(threads, h);
    const std::uint8_t* Y = yuv.data();
    const std::uint8_t* U = Y + ysize;
    const std::uint8_t* V = U + csize;
    std::uint8_t* out = rgb.data();
    const std::size_t cw = w / 2;
    detail::run_bands(split.bands, [&](std::size_t k) {
        const std::size_t r0 = 2 * split.pairs_per_band * k;
        const std::size_t r1 = std::min<std::size_t>(2 * split.pairs_per_band * (k + 1), h);
        for (std::size_t y = r0; y < r1; ++y) {
            const std::uint8_t* yrow = Y + y * w;
            const std::uint8_t* urow = U + (y / 2) * cw;
            const std::uint8_t* vrow = V + (y / 2) * cw;
            std::uint8_t* o = out + y * w * 3;
            for (std::size_t c = 0; c < cw; ++c) {
                const int u = urow[c], v = vrow[c];
                const int rv = 409 * v - 56992;
                const int gv = -100 * u - 208 * v + 34784;
                const int bu = 516 * u - 70688;
                for (int j = 0; j < 2; ++j) {
                    const int yy = 298 * yrow[2 * c + j];
                    o[0] = clamp8((yy + rv) >> 8);
                    o[1] = clamp8((yy + gv) >> 8);
                    o[2] = clamp8((yy + bu) >> 8);
                    o += 3;
                }
            }
        }
    });
    return {};
}

Result<void> rgb24_to_nv12(std::span<const std::uint8_t> rgb, std::uint32_t w, std::uint32_t h,
                           std::span<std::uint8_t> nv12, unsigned threads, bool limited) {
    if (w == 0 || h == 0 || (w & 1) || (h & 1))
        return fail("4:2:0 needs an even non-zero size, got {}x{}", w, h);
    const std::size_t ysize = std::size_t{w} * h;
    if (rgb.size() != ysize * 3) return fail("rgb24 buffer {} != {}x{}x3", rgb.size(), w, h);
    if (nv12.size() != rgb.size() / 2) return fail("nv12 buffer {} != {}x{}x1.5", nv12.size(), w, h);

    const int kR = limited ? 748 : 871, kG = limited ? 2516 : 2929, kB = limited ? 254 : 296;
    const int yoff = limited ? 16 : 0;
    const int uR = limited ? -412 : -469, uG = limited ? -1387 : -1579, uB = limited ? 1799 : 2048;
    const int vR = limited ? 1799 : 2048, vG = limited ? -1634 : -1860, vB = limited ? -165 : -188;

    const auto split = split_bands(threads, h);
    const std::uint8_t* in = rgb.data();
    std::uint8_t* Y = nv12.data();
    std::uint8_t* C = Y + ysize;
    detail::run_bands(split.bands, [&](std::size_t k) {
        const std::size_t c0 = split.pairs_per_band * k;
        const std::size_t c1 = std::min<std::size_t>(split.pairs_per_band * (k + 1), h / 2);
        for (std::size_t r = c0; r < c1; ++r) {
            const std::uint8_t* p0 = in + (2 * r) * w * 3;
            const std::uint8_t* p1 = p0 + w * 3;
            std::uint8_t* y0 = Y + (2 * r) * w;
            std::uint8_t* y1 = y0 + w;
            std::uint8_t* crow = C + r * w;
            for (std::size_t c = 0; c < w / 2; ++c) {
                const std::uint8_t* a = p0 + 6 * c;
                const std::uint8_t* b = p1 + 6 * c;
                auto luma = [&](const std::uint8_t* px) {
                    return clamp8(yoff + ((kR * px[0] + kG * px[1] + kB * px[2] + 2048) >> 12));
                };
                y0[2 * c] = luma(a);
                y0[2 * c + 1] = luma(a + 3);
                y1[2 * c] = luma(b);
                y1[2 * c + 1] = luma(b + 3);
                const int sr = a[0] + a[3] + b[0] + b[3];
                const int sg = a[1] + a[4] + b[1] + b[4];
                const int sb = a[2] + a[5] + b[2] + b[5];
                crow[2 * c] = clamp8(((uR * sr + uG * sg + uB * sb + 8192) >> 14) + 128);
                crow[2 * c + 1] = clamp8(((vR * sr + vG * sg + vB * sb + 8192) >> 14) + 128);
            }
        }
    });
    return {};
}

void nv12_convert_stage(Nv12StageContext ctx) {
    for (;;) {
        auto rgb = ctx.rgb_in->recv();
        if (!rgb) break;
        auto nv = ctx.nv12_free->recv();
        if (!nv) break;
        auto r = rgb24_to_nv12(*rgb, ctx.width, ctx.height, *nv, ctx.threads, ctx.limited);
        if (!r) {
            if (ctx.error) ctx.error->set(r.error().message);
            break;
        }
        if (!ctx.rgb_return->send(std::move(*rgb))) break;
        if (!ctx.nv12_out->send(std::move(*nv))) break;
    }
    // Drop our ends so the neighbouring stages see their channels close.
    ctx.rgb_in->close_recv();
    ctx.nv12_free->close_recv();
    ctx.rgb_return->close_send();
    ctx.nv12_out->close_send();
}

}  // namespace velkaro::compositing
