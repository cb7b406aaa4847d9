// Sprite and colour primitives of the export's drawing: colour texts, sprites with their
// mip chain, rotated drawing and the clipped box blur.
#include "compositing/effects_renderer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>


#include "compositing/num.h"
#include "compositing/simd_clones.h"
#include "compositing/strip_pool.h"
#include "media_io/image_codec.h"

namespace velkaro::compositing {
namespace {

int hex_digit(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::uint32_t parse_hex_color(std::string_view text) {
    while (!text.empty() && text.front() == '#') text.remove_prefix(1);
    if (text.size() < 6) return 0x808080;
    auto pair = [&](std::size_t at) -> std::uint32_t {
        const int hi = hex_digit(static_cast<unsigned char>(text[at]));
        const int lo = hex_digit(static_cast<unsigned char>(text[at + 1]));
        if (hi < 0 || lo < 0) return 128;
        return static_cast<std::uint32_t>(hi * 16 + lo);
    };
    return pair(0) + pair(2) * 256 + pair(4) * 65536;
}

MipSprite make_mip_sprite(std::vector<std::uint8_t> rgba, std::uint32_t width, std::uint32_t height) {
    MipSprite s;
    s.width = width;
    s.height = height;
    s.pixels = std::move(rgba);
    if (width == 0 || height == 0) return s;
    MipLevel l0{s.pixels, width, height};
    for (std::size_t i = 0; i < l0.pixels.size(); i += 4) {
        const unsigned a = l0.pixels[i + 3];
        for (int c = 0; c < 3; ++c) l0.pixels[i + c] = static_cast<std::uint8_t>((l0.pixels[i + c] * a + 127) / 255);
    }
    s.levels.push_back(std::move(l0));
    while (s.levels.back().width > 1 || s.levels.back().height > 1) {
        const MipLevel& prev = s.levels.back();
        MipLevel next;
        next.width = (prev.width + 1) / 2;
        next.height = (prev.height + 1) / 2;
        next.pixels.resize(std::size_t{next.width} * next.height * 4);
        for (std::uint32_t y = 0; y < next.height; ++y) {
            for (std::uint32_t x = 0; x < next.width; ++x) {
                unsigned sum[4] = {0, 0, 0, 0};
                unsigned n = 0;
                for (std::uint32_t dy = 0; dy < 2; ++dy) {
                    for (std::uint32_t dx = 0; dx < 2; ++dx) {
                        const std::uint32_t sx = 2 * x + dx, sy = 2 * y + dy;
                        if (sx >= prev.width || sy >= prev.height) continue;
                        const std::uint8_t* p = &prev.pixels[(std::size_t{sy} * prev.width + sx) * 4];
                        for (int c = 0; c < 4; ++c) sum[c] += p[c];
                        ++n;
                    }
                }
                std::uint8_t* o = &next.pixels[(std::size_t{y} * next.width + x) * 4];
                for (int c = 0; c < 4; ++c) o[c] = static_cast<std::uint8_t>((sum[c] + n / 2) / n);
            }
        }
        s.levels.push_back(std::move(next));
    }
    return s;
}

std::optional<MipSprite> load_image_mipmaps(const std::filesystem::path& path) {
    auto bytes = media_io::read_file_bytes(path);
    if (!bytes) return std::nullopt;
    auto img = media_io::decode_image(*bytes);
    if (!img) return std::nullopt;
    return make_mip_sprite(std::move(img->pixels), img->width, img->height);
}

void draw_rotated_sprite(std::uint8_t* frame, std::size_t frame_len, std::uint32_t W, std::uint32_t H,
                         const MipSprite& sprite, double cx, double cy, double w, double h, double angle,
                         float opacity) {
    if (sprite.width == 0 || sprite.height == 0 || !(w >= 1) || !(h >= 1) || sprite.levels.empty()) return;
    if (!std::isfinite(cx) || !std::isfinite(cy) || !std::isfinite(w) || !std::isfinite(h) || !std::isfinite(angle)) return;
    if (W == 0 || H == 0) return;
    const double t = angle * std::numbers::pi / 180.0;
    const double c = std::cos(t), s = std::sin(t);
    const double r = std::sqrt(w * w + h * h) / 2 + 1;
    const std::int64_t x0 = trunc_i64(std::max(cx - r, 0.0));
    const std::int64_t x1 = trunc_i64(std::min(cx + r, double(W) - 1));
    const std::int64_t y0 = trunc_i64(std::max(cy - r, 0.0));
    const std::int64_t y1 = trunc_i64(std::min(cy + r, double(H) - 1));
    if (x1 < x0 || y1 < y0) return;
    const double k = 1.0 / std::min(w / sprite.width, h / sprite.height);
    std::size_t level = static_cast<std::size_t>(std::max(0.0, std::floor(std::log2(std::max(k, 1.0)))));
    level = std::min(level, sprite.levels.size() - 1);
    const MipLevel& L = sprite.levels[level];
    const auto lw = L.width, lh = L.height;
    for (std::int64_t y = y0; y <= y1; ++y) {
        for (std::int64_t x = x0; x <= x1; ++x) {
            const double dx = x - cx, dy = y - cy;
            const double u = dx * c + dy * s;
            const double v = dy * c - dx * s;
            if (!(u >= -w / 2 && u < w / 2 && v >= -h / 2 && v < h / 2)) continue;
            const double px = std::clamp((u + w / 2) / w * lw - 0.5, 0.0, double(lw - 1));
            const double py = std::clamp((v + h / 2) / h * lh - 0.5, 0.0, double(lh - 1));
            const auto ix = static_cast<std::uint32_t>(std::floor(px));
            const auto iy = static_cast<std::uint32_t>(std::floor(py));
            const std::uint32_t ix2 = std::min(ix + 1, lw - 1), iy2 = std::min(iy + 1, lh - 1);
            const float fx = static_cast<float>(px - ix), fy = static_cast<float>(py - iy);
            const std::uint8_t* p00 = &L.pixels[(std::size_t{iy} * lw + ix) * 4];
            const std::uint8_t* p10 = &L.pixels[(std::size_t{iy} * lw + ix2) * 4];
            const std::uint8_t* p01 = &L.pixels[(std::size_t{iy2} * lw + ix) * 4];
            const std::uint8_t* p11 = &L.pixels[(std::size_t{iy2} * lw + ix2) * 4];
            float B[4];
            for (int ch = 0; ch < 4; ++ch)
                B[ch] = (p00[ch] * (1 - fx) + p10[ch] * fx) * (1 - fy) + (p01[ch] * (1 - fx) + p11[ch] * fx) * fy;
            const float A = B[3] / 255.0f;
            const float q = opacity * A;
            if (!(q >= 0.01f)) continue;
            const std::size_t at = (static_cast<std::size_t>(y) * W + static_cast<std::size_t>(x)) * 3;
            if (at + 2 >= frame_len) continue;
            for (int ch = 0; ch < 3; ++ch) {
                const float colour = std::clamp(std::round(B[ch] / A), 0.0f, 255.0f);
                const float out = colour * q + frame[at + ch] * (1 - q);
                frame[at + ch] = static_cast<std::uint8_t>(byte_of(out));
            }
        }
    }
}

namespace {

// Division of a window's sum by its pixel count as a multiply and shift: exact for every
// sum of `count` bytes while count < 4096 (then sum * count < 2^32).
struct WindowDivisor {
    std::uint64_t m;
    explicit WindowDivisor(std::uint32_t count) : m(((std::uint64_t{1} << 32) + count - 1) / count) {}
    std::uint32_t operator()(std::uint32_t sum) const { return static_cast<std::uint32_t>((sum * m) >> 32); }
};
constexpr std::uint32_t kMaxExactCount = 4095;

// One line of n pixels (3 channels) at `step` bytes apart: windowed mean with the window
// cut off at the ends.
inline void box_line(const std::uint8_t* in, std::uint8_t* out, std::size_t n, std::size_t step, std::size_t r) {
    std::uint32_t sum[3] = {0, 0, 0};
    std::size_t lo = 0, hi = 0;  // window [lo, hi)
    const std::size_t first = std::min(n, r);
    WindowDivisor div(1);
    std::uint32_t div_count = 1;
    for (; hi < first; ++hi)
        for (int c = 0; c < 3; ++c) sum[c] += in[hi * step + c];
    for (std::size_t x = 0; x < n; ++x) {
        if (x + r < n) {
            for (int c = 0; c < 3; ++c) sum[c] += in[(x + r) * step + c];
            hi = x + r + 1;
        }
        const std::uint32_t count = static_cast<std::uint32_t>(hi - lo);
        if (count != div_count) div = WindowDivisor(div_count = count);
        for (int c = 0; c < 3; ++c)
            out[x * step + c] = static_cast<std::uint8_t>(count <= kMaxExactCount ? div(sum[c]) : sum[c] / count);
        if (x >= r) {
            for (int c = 0; c < 3; ++c) sum[c] -= in[(x - r) * step + c];
            lo = x - r + 1;
        }
    }
}

// The windowed means down `width` bytes of n rows `step` bytes apart, the same values as
// box_line down each column: the window of rows [y - r, y + r], cut off at the ends.
VELKARO_SIMD_CLONES
void box_rows(const std::uint8_t* in, std::uint8_t* out, std::size_t width, std::size_t n, std::size_t step,
              std::size_t r) {
    thread_local std::vector<std::uint32_t> sums;
    sums.assign(width, 0);
    std::uint32_t* __restrict sum = sums.data();
    auto add = [&](std::size_t y) {
        const std::uint8_t* __restrict p = in + y * step;
        for (std::size_t i = 0; i < width; ++i) sum[i] += p[i];
    };
    std::size_t lo = 0, hi = 0;  // window [lo, hi)
    for (; hi < std::min(n, r); ++hi) add(hi);
    for (std::size_t y = 0; y < n; ++y) {
        if (y + r < n) {
            add(y + r);
            hi = y + r + 1;
        }
        const auto count = static_cast<std::uint32_t>(hi - lo);
        std::uint8_t* __restrict o = out + y * step;
        if (count <= kMaxExactCount) {
            const WindowDivisor div(count);
            for (std::size_t i = 0; i < width; ++i) o[i] = static_cast<std::uint8_t>(div(sum[i]));
        } else {
            for (std::size_t i = 0; i < width; ++i) o[i] = static_cast<std::uint8_t>(sum[i] / count);
        }
        if (y >= r) {
            const std::uint8_t* __restrict p = in + (y - r) * step;
            for (std::size_t i = 0; i < width; ++i) sum[i] -= p[i];
            lo = y - r + 1;
        }
    }
}

}  // namespace

void clipped_box_blur(std::uint8_t* frame, std::size_t frame_len, std::uint32_t w, std::uint32_t h,
                      std::uint32_t radius, unsigned threads) {
    if (radius == 0 || w == 0) return;
    const std::size_t row = std::size_t{w} * 3;
    if (frame_len < row * h) return;
    std::vector<std::uint8_t> work(frame_len);
    // Whole rows, a band of them per strip.
    auto by_rows = [&](std::uint32_t rows, auto&& band) {
        run_strips((h + rows - 1) / rows, threads, [&](std::size_t k) {
            const auto y0 = static_cast<std::uint32_t>(k * rows);
            band(y0, std::min(h, y0 + rows));
        });
    };
    auto horizontal = [&](const std::uint8_t* in, std::uint8_t* out) {
        by_rows(16, [&](std::uint32_t y0, std::uint32_t y1) {
            for (std::uint32_t y = y0; y != y1; ++y) box_line(in + y * row, out + y * row, w, 3, radius);
        });
    };
    horizontal(frame, work.data());
    // Vertical pass: the windows of every column slide down together, a band of columns
    // per strip, row by row through memory.
    constexpr std::size_t kBand = 384;  // bytes of a row per strip
    run_strips((row + kBand - 1) / kBand, threads, [&](std::size_t b) {
        const std::size_t c0 = b * kBand, c1 = std::min(row, c0 + kBand);
        box_rows(work.data() + c0, frame + c0, c1 - c0, h, row, radius);
    });
    horizontal(frame, work.data());
    by_rows(64, [&](std::uint32_t y0, std::uint32_t y1) {
        std::memcpy(frame + y0 * row, work.data() + y0 * row, (y1 - y0) * row);
    });
}

}  // namespace velkaro::compositing
