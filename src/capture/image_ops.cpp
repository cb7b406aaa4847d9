// Picture helpers of the capture commands: data URLs, resizing, PNG and JPEG encoding, the
// clipboard's DIB block.
#include "capture/image_ops.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "media_io/image_codec.h"

namespace velkaro::capture {

std::string_view data_url_payload(std::string_view url) {
    auto c = url.find(',');
    if (c == std::string_view::npos) return {};
    auto rest = url.substr(c + 1);
    auto c2 = rest.find(',');
    return c2 == std::string_view::npos ? rest : rest.substr(0, c2);
}

std::optional<Rgba> decode_picture(std::span<const std::uint8_t> bytes) {
    auto img = media_io::decode_image(bytes);
    if (!img) return std::nullopt;
    return Rgba{std::move(img->pixels), img->width, img->height};
}

bool is_png_signature(std::span<const std::uint8_t> b) {
    static constexpr std::uint8_t sig[8] = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a};
    return b.size() >= 8 && std::equal(sig, sig + 8, b.begin());
}

Result<std::vector<std::uint8_t>> encode_png_rgba(const Rgba& image) {
    media_io::RgbaImage img{image.pixels, image.width, image.height};
    return media_io::encode_png(img);
}

Result<std::vector<std::uint8_t>> encode_jpeg_rgba(const Rgba& image, int quality) {
    media_io::RgbaImage img{image.pixels, image.width, image.height};
    return media_io::encode_jpeg(img, quality);
}

namespace {

double kernel(ResizeFilter f, double x) {
    x = std::fabs(x);
    if (f == ResizeFilter::Triangle) return x < 1 ? 1 - x : 0;
    if (x < 1e-9) return 1;
    if (x >= 3) return 0;
    double px = M_PI * x;
    return 3 * std::sin(px) * std::sin(px / 3) / (px * px);
}

struct Taps {
    std::vector<int> start;
    std::vector<int> count;
    std::vector<float> weights;  // count per output, flattened with stride `max`
    int max = 0;
};

Taps make_taps(std::uint32_t in, std::uint32_t out, ResizeFilter f) {
    Taps t;
    double scale = static_cast<double>(in) / out;
    double support = (f == ResizeFilter::Triangle ? 1.0 : 3.0) * std::max(1.0, scale);
    double fscale = std::max(1.0, scale);
    t.max = static_cast<int>(std::ceil(support)) * 2 + 1;
    t.start.resize(out);
    t.count.resize(out);
    t.weights.assign(static_cast<std::size_t>(out) * t.max, 0.f);
    for (std::uint32_t i = 0; i < out; ++i) {
        double center = (i + 0.5) * scale;
        int lo = std::max(0, static_cast<int>(std::floor(center - support)));
        int hi = std::min(static_cast<int>(in), static_cast<int>(std::ceil(center + support)));
        if (hi - lo > t.max) hi = lo + t.max;
        double sum = 0;
        for (int k = lo; k < hi; ++k) sum += kernel(f, (k + 0.5 - center) / fscale);
        t.start[i] = lo;
        t.count[i] = hi - lo;
        for (int k = lo; k < hi; ++k)
            t.weights[static_cast<std::size_t>(i) * t.max + (k - lo)] =
                static_cast<float>(sum != 0 ? kernel(f, (k + 0.5 - center) / fscale) / sum : 0);
    }
    return t;
}

}  // namespace

Rgba resize_rgba(const Rgba& src, std::uint32_t w, std::uint32_t h, ResizeFilter f) {
    Rgba out{std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4), w, h};
    if (src.width == 0 || src.height == 0 || w == 0 || h == 0) return out;
    Taps tx = make_taps(src.width, w, f), ty = make_taps(src.height, h, f);
    std::vector<float> mid(static_cast<std::size_t>(w) * src.height * 4);
    for (std::uint32_t y = 0; y < src.height; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            float acc[4] = {0, 0, 0, 0};
            for (int k = 0; k < tx.count[x]; ++k) {
                float wt = tx.weights[static_cast<std::size_t>(x) * tx.max + k];
                const std::uint8_t* p = &src.pixels[(static_cast<std::size_t>(y) * src.width + tx.start[x] + k) * 4];
                for (int c = 0; c < 4; ++c) acc[c] += wt * p[c];
            }
            std::copy(acc, acc + 4, &mid[(static_cast<std::size_t>(y) * w + x) * 4]);
        }
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            float acc[4] = {0, 0, 0, 0};
            for (int k = 0; k < ty.count[y]; ++k) {
                float wt = ty.weights[static_cast<std::size_t>(y) * ty.max + k];
                const float* p = &mid[(static_cast<std::size_t>(ty.start[y] + k) * w + x) * 4];
                for (int c = 0; c < 4; ++c) acc[c] += wt * p[c];
            }
            for (int c = 0; c < 4; ++c)
                out.pixels[(static_cast<std::size_t>(y) * w + x) * 4 + c] =
                    static_cast<std::uint8_t>(std::clamp(std::lround(acc[c]), 0L, 255L));
        }
    return out;
}

Result<std::vector<std::uint8_t>> build_dib(const Rgba& img) {
    std::uint64_t stride = (3ull * img.width + 3) & ~3ull;
    std::uint64_t total = 40 + stride * img.height;
    if (total > 0x7fffffffull) return fail("picture too large for the clipboard ({}x{})", img.width, img.height);
    std::vector<std::uint8_t> out(total, 0);
    auto put32 = [&](std::size_t off, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) out[off + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    put32(0, 40);
    put32(4, img.width);
    put32(8, img.height);
    out[12] = 1;
    out[14] = 24;
    put32(16, 0);
    put32(20, static_cast<std::uint32_t>(stride * img.height));
    for (std::uint32_t y = 0; y < img.height; ++y) {
        const std::uint8_t* src = &img.pixels[static_cast<std::size_t>(img.height - 1 - y) * img.width * 4];
        std::uint8_t* dst = &out[40 + y * stride];
        for (std::uint32_t x = 0; x < img.width; ++x) {
            dst[x * 3] = src[x * 4 + 2];
            dst[x * 3 + 1] = src[x * 4 + 1];
            dst[x * 3 + 2] = src[x * 4];
        }
    }
    return out;
}

std::vector<std::uint8_t> dib_to_bmp_file(const std::vector<std::uint8_t>& dib) {
    std::vector<std::uint8_t> out(14);
    std::uint32_t size = static_cast<std::uint32_t>(14 + dib.size());
    out[0] = 'B';
    out[1] = 'M';
    for (int i = 0; i < 4; ++i) out[2 + i] = static_cast<std::uint8_t>(size >> (8 * i));
    std::uint32_t off = 14 + 40;
    for (int i = 0; i < 4; ++i) out[10 + i] = static_cast<std::uint8_t>(off >> (8 * i));
    out.insert(out.end(), dib.begin(), dib.end());
    return out;
}

std::int32_t saturating_i32(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
    if (v <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(v);
}

}  // namespace velkaro::capture
