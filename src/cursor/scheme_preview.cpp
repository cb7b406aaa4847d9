// Drawing a scheme's wide preview picture and writing it as preview.jpg.
#include "cursor/scheme_preview.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "cursor/scheme_store.h"
#include "util/log.h"

namespace velkaro::cursor {
namespace {

constexpr int kW = 1920, kH = 1080;

float limit(float v) { return std::clamp(v, 0.0f, 255.0f); }
std::uint8_t nearest8(float v) { return static_cast<std::uint8_t>(limit(std::round(v))); }

media_io::RgbaImage background() {
    media_io::RgbaImage c;
    c.width = kW;
    c.height = kH;
    c.pixels.resize(static_cast<std::size_t>(kW) * kH * 4);
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            const float d = 1.0f - static_cast<float>(x + y) / 3000.0f;
            const float g1 = std::max(0.0f, 1.0f - std::hypot(static_cast<float>(x - 1440), static_cast<float>(y - 540)) / 1000.0f);
            const float g2 = std::max(0.0f, 1.0f - std::hypot(static_cast<float>(x - 672), static_cast<float>(y - 540)) / 1200.0f);
            std::uint8_t* p = c.pixels.data() + (static_cast<std::size_t>(y) * kW + x) * 4;
            p[0] = static_cast<std::uint8_t>(limit(8 + 12 * d + 12 * g2 + 8 * g1));
            p[1] = static_cast<std::uint8_t>(limit(12 + 20 * d + 35 * g2 + 20 * g1));
            p[2] = static_cast<std::uint8_t>(limit(24 + 36 * d + 55 * g2 + 30 * g1));
            p[3] = 255;
        }
    }
    return c;
}

std::uint8_t* at(media_io::RgbaImage& c, int x, int y) { return c.pixels.data() + (static_cast<std::size_t>(y) * c.width + x) * 4; }

void blend(std::uint8_t* p, const float rgb[3], float a) {
    for (int i = 0; i < 3; ++i) p[i] = nearest8(p[i] * (1 - a) + rgb[i] * a);
    p[3] = 255;
}

void draw_gradient_box_outline(media_io::RgbaImage& c, int top, const float tc[4], const float bc[4]) {
    for (int i = 0; i < 260; ++i) {
        const float u = static_cast<float>(i) / 260.0f, v = 1 - u;
        float rgb[3];
        for (int k = 0; k < 3; ++k) rgb[k] = std::trunc(limit(tc[k] * v + bc[k] * u));
        const float a = std::trunc(limit(tc[3] * v + bc[3] * u)) / 255.0f;
        const int y = top + i;
        if (y < 0 || y >= kH) continue;
        blend(at(c, 1300, y), rgb, a);
        blend(at(c, 1559, y), rgb, a);
    }
    for (int edge = 0; edge < 2; ++edge) {
        const float* col = edge == 0 ? tc : bc;
        float rgb[3] = {std::trunc(limit(col[0])), std::trunc(limit(col[1])), std::trunc(limit(col[2]))};
        const float a = std::trunc(limit(col[3])) / 255.0f;
        const int y = top + (edge == 0 ? 0 : 259);
        for (int x = 1300; x <= 1559; ++x) blend(at(c, x, y), rgb, a);
    }
}

Result<void> draw_cursor_preview(media_io::RgbaImage& canvas, const fs::path& picture, int cx, int cy, int bw, int bh) {
    auto bytes = read_file(picture);
    if (!bytes) return fail("Failed to open cursor preview {}: {}", picture.string(), bytes.error().message);
    auto img = media_io::decode_image(*bytes);
    if (!img) return fail("Failed to open cursor preview {}: not a picture", picture.string());
    std::uint32_t x0 = img->width, y0 = img->height, x1 = 0, y1 = 0;
    for (std::uint32_t y = 0; y < img->height; ++y) {
        for (std::uint32_t x = 0; x < img->width; ++x) {
            if (img->pixels[(static_cast<std::size_t>(y) * img->width + x) * 4 + 3] >= 9) {
                x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
            }
        }
    }
    if (x0 <= x1 && y0 <= y1) {
        media_io::RgbaImage crop;
        crop.width = x1 - x0 + 1;
        crop.height = y1 - y0 + 1;
        crop.pixels.resize(static_cast<std::size_t>(crop.width) * crop.height * 4);
        for (std::uint32_t y = 0; y < crop.height; ++y) {
            std::copy_n(img->pixels.data() + (static_cast<std::size_t>(y0 + y) * img->width + x0) * 4, crop.width * 4,
                        crop.pixels.data() + static_cast<std::size_t>(y) * crop.width * 4);
        }
        img = std::move(crop);
    }
    const double s = std::min(static_cast<double>(bw) / std::max(1u, img->width), static_cast<double>(bh) / std::max(1u, img->height));
    const auto nw = static_cast<std::uint32_t>(std::max(1.0, std::round(img->width * s)));
    const auto nh = static_cast<std::uint32_t>(std::max(1.0, std::round(img->height * s)));
    const auto scaled = resample_lanczos3(*img, nw, nh);
    const int left = cx - static_cast<int>(nw / 2), top = cy - static_cast<int>(nh / 2);
    for (std::uint32_t y = 0; y < nh; ++y) {
        for (std::uint32_t x = 0; x < nw; ++x) {
            const int tx = left + static_cast<int>(x), ty = top + static_cast<int>(y);
            if (tx < 0 || ty < 0 || tx >= kW || ty >= kH) continue;
            const std::uint8_t* sp = scaled.pixels.data() + (static_cast<std::size_t>(y) * nw + x) * 4;
            const float rgb[3] = {static_cast<float>(sp[0]), static_cast<float>(sp[1]), static_cast<float>(sp[2])};
            blend(at(canvas, tx, ty), rgb, sp[3] / 255.0f);
        }
    }
    return {};
}

}  // namespace

media_io::RgbaImage resample_lanczos3(const media_io::RgbaImage& src, std::uint32_t width, std::uint32_t height) {
    auto kernel = [](double x) {
        if (x == 0) return 1.0;
        if (std::fabs(x) >= 3) return 0.0;
        const double px = std::numbers::pi * x;
        return 3 * std::sin(px) * std::sin(px / 3) / (px * px);
    };
    // One pass along one axis over premultiplied floats.
    auto pass = [&](const std::vector<float>& in, std::uint32_t in_len, std::uint32_t out_len, std::uint32_t lines, bool horizontal,
                    std::uint32_t stride_w) {
        std::vector<float> out(static_cast<std::size_t>(out_len) * lines * 4);
        const double scale = static_cast<double>(in_len) / out_len;
        const double support = 3 * std::max(1.0, scale);
        for (std::uint32_t o = 0; o < out_len; ++o) {
            const double centre = (o + 0.5) * scale;
            const int first = std::max(0, static_cast<int>(std::floor(centre - support)));
            const int last = std::min(static_cast<int>(in_len) - 1, static_cast<int>(std::ceil(centre + support)));
            std::vector<double> w;
            double sum = 0;
            for (int i = first; i <= last; ++i) {
                const double k = kernel((i + 0.5 - centre) / std::max(1.0, scale));
                w.push_back(k);
                sum += k;
            }
            if (sum == 0) sum = 1;
            for (std::uint32_t l = 0; l < lines; ++l) {
                double acc[4] = {0, 0, 0, 0};
                for (int i = first; i <= last; ++i) {
                    const std::size_t idx = horizontal ? (static_cast<std::size_t>(l) * stride_w + i) * 4
                                                       : (static_cast<std::size_t>(i) * stride_w + l) * 4;
                    for (int c = 0; c < 4; ++c) acc[c] += in[idx + c] * w[i - first];
                }
                const std::size_t oi = horizontal ? (static_cast<std::size_t>(l) * out_len + o) * 4
                                                  : (static_cast<std::size_t>(o) * stride_w + l) * 4;
                for (int c = 0; c < 4; ++c) out[oi + c] = static_cast<float>(acc[c] / sum);
            }
        }
        return out;
    };
    std::vector<float> pre(static_cast<std::size_t>(src.width) * src.height * 4);
    for (std::size_t i = 0; i < static_cast<std::size_t>(src.width) * src.height; ++i) {
        const float a = src.pixels[i * 4 + 3] / 255.0f;
        for (int c = 0; c < 3; ++c) pre[i * 4 + c] = src.pixels[i * 4 + c] * a;
        pre[i * 4 + 3] = src.pixels[i * 4 + 3];
    }
    auto h = pass(pre, src.width, width, src.height, true, src.width);
    auto v = pass(h, src.height, height, width, false, width);
    media_io::RgbaImage out;
    out.width = width;
    out.height = height;
    out.pixels.resize(static_cast<std::size_t>(width) * height * 4);
    for (std::size_t i = 0; i < static_cast<std::size_t>(width) * height; ++i) {
        const float a = std::clamp(v[i * 4 + 3], 0.0f, 255.0f);
        out.pixels[i * 4 + 3] = static_cast<std::uint8_t>(std::lround(a));
        for (int c = 0; c < 3; ++c) {
            const float val = a > 0 ? v[i * 4 + c] / (a / 255.0f) : 0.0f;
            out.pixels[i * 4 + c] = static_cast<std::uint8_t>(std::lround(std::clamp(val, 0.0f, 255.0f)));
        }
    }
    return out;
}

Result<media_io::RgbaImage> render_wide_cursor_preview(const fs::path& dir) {
    std::error_code ec;
    if (!fs::exists(dir / "Normal.png", ec)) return fail_text("Normal.png not found for workshop preview");
    auto canvas = background();
    for (int i = 0; i <= 33; ++i) {
        for (int j = 0; j <= 18; ++j) {
            for (int dy = 0; dy < 3; ++dy) {
                for (int dx = 0; dx < 3; ++dx) {
                    std::uint8_t* p = at(canvas, 54 + 56 * i + dx, 54 + 56 * j + dy);
                    for (int k = 0; k < 3; ++k) p[k] = nearest8(p[k] * 237.0f / 255.0f + 18.0f);
                }
            }
        }
    }
    for (int top : {260, 560}) {
        for (int y = top; y < top + 260; ++y) {
            for (int x = 1300; x <= 1559; ++x) {
                std::uint8_t* p = at(canvas, x, y);
                const float add[3] = {640.0f / 255.0f, 960.0f / 255.0f, 1920.0f / 255.0f};
                for (int k = 0; k < 3; ++k) p[k] = nearest8(p[k] * 95.0f / 255.0f + add[k]);
            }
        }
    }
    const float white[4] = {255, 255, 255, 10};
    const float green[4] = {97, 230, 196, 180};
    const float pink[4] = {224, 86, 160, 180};
    draw_gradient_box_outline(canvas, 260, green, white);
    draw_gradient_box_outline(canvas, 560, pink, white);
    if (auto ok = draw_cursor_preview(canvas, dir / "Normal.png", 672, 540, 800, 800); !ok) return std::unexpected(ok.error());
    if (fs::exists(dir / "Link.png", ec)) (void)draw_cursor_preview(canvas, dir / "Link.png", 1430, 390, 210, 210);
    if (fs::exists(dir / "Text.png", ec)) (void)draw_cursor_preview(canvas, dir / "Text.png", 1430, 690, 210, 210);
    return canvas;
}

Result<fs::path> write_wide_cursor_preview(const fs::path& dir) {
    auto canvas = render_wide_cursor_preview(dir);
    if (!canvas) {
        log_for("cmd_cursor")->warn("[Workshop] Failed to generate wide cursor preview: {}", canvas.error().message);
        canvas = background();
    }
    auto jpeg = media_io::encode_jpeg(*canvas, 100);
    if (!jpeg) return fail("Failed to encode workshop preview: {}", jpeg.error().message);
    const fs::path out = dir / "preview.jpg";
    if (auto ok = write_file_replacing(out, *jpeg); !ok) return std::unexpected(ok.error());
    return out;
}

}  // namespace velkaro::cursor
