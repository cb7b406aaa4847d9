// Resizing rgb24 or yuv420p frames into rgb24 by bilinear convolution in parallel strips,
// and the backdrop's plan.
#include "compositing/par_resize.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include <immintrin.h>

#include "compositing/effects_renderer.h"
#include "compositing/num.h"
#include "compositing/simd_clones.h"
#include "compositing/strip_pool.h"
#include "compositing/yuv.h"
#include "platform/cpu_info.h"

namespace velkaro::compositing {
namespace {

constexpr int kPrecision = 22;  // fractional bits of the fixed-point weights
// Zero weights after the last output's, for the vector sweep that reads two outputs'
// weights in one load.
constexpr std::size_t kWeightPad = 8;

// The weights of one output line: output i reads source [start[i], start[i] + count[i]).
struct Coeffs {
    std::vector<std::int32_t> start, count;
    std::vector<std::int32_t> weights;  // `taps` per output
    int taps = 0;        // weights stored per output
    int used = 0;        // the most source pixels any output reads
    bool fixed = false;  // every output reads exactly `used` source pixels
    // The source pixels any output reads, [reach_begin, reach_end).
    std::int32_t reach_begin = 0, reach_end = 0;
};

double triangle(double x) {
    x = std::fabs(x);
    return x < 1.0 ? 1.0 - x : 0.0;
}

Coeffs make_coeffs(std::uint32_t in_size, double in0, double in1, std::uint32_t out_size) {
    Coeffs c;
    const double scale = (in1 - in0) / out_size;
    const double filter_scale = std::max(scale, 1.0);
    const double support = 1.0 * filter_scale;
    c.taps = static_cast<int>(std::ceil(support)) * 2 + 1;
    c.start.resize(out_size);
    c.count.resize(out_size);
    c.weights.assign(std::size_t{out_size} * c.taps + kWeightPad, 0);
    std::vector<double> norm(std::size_t{out_size} * c.taps, 0.0);
    std::vector<std::int64_t> first(out_size);
    for (std::uint32_t i = 0; i < out_size; ++i) {
        const double center = in0 + (i + 0.5) * scale;
        const double ss = 1.0 / filter_scale;
        std::int64_t xmin = static_cast<std::int64_t>(center - support + 0.5);
        if (center - support + 0.5 < 0) xmin = 0;
        std::int64_t xmax = static_cast<std::int64_t>(center + support + 0.5);
        if (xmax > in_size) xmax = in_size;
        if (xmin > static_cast<std::int64_t>(in_size) - 1) xmin = static_cast<std::int64_t>(in_size) - 1;
        const std::int64_t n = std::clamp<std::int64_t>(xmax - xmin, 1, c.taps);
        double* k = &norm[std::size_t{i} * c.taps];
        double total = 0;
        for (std::int64_t x = 0; x < n; ++x) {
            k[x] = triangle((x + xmin - center + 0.5) * ss);
            total += k[x];
        }
        if (total <= 0) {  // a sample point beyond the last source pixel: nearest pixel
            for (std::int64_t x = 0; x < n; ++x) k[x] = 0;
            k[0] = 1;
            total = 1;
        }
        for (std::int64_t x = 0; x < n; ++x) k[x] /= total;
        first[i] = xmin;
        c.count[i] = static_cast<std::int32_t>(n);
        c.used = std::max(c.used, static_cast<int>(n));
    }
    // Every output reads exactly `used` pixels when the source is wide enough: the window
    // is moved inside the source and the extra weights are zero.
    c.fixed = static_cast<std::int64_t>(in_size) >= c.used;
    for (std::uint32_t i = 0; i < out_size; ++i) {
        const std::int64_t xmin = first[i];
        std::int64_t start = xmin;
        if (c.fixed) start = std::min<std::int64_t>(xmin, std::int64_t(in_size) - c.used);
        const std::int64_t shift = xmin - start;
        c.start[i] = static_cast<std::int32_t>(start);
        const std::int64_t n = c.count[i];
        c.count[i] = static_cast<std::int32_t>(n + shift);
        std::int32_t* w = &c.weights[std::size_t{i} * c.taps];
        const double* k = &norm[std::size_t{i} * c.taps];
        for (std::int64_t x = 0; x < n && x + shift < c.taps; ++x)
            w[x + shift] = static_cast<std::int32_t>(std::lround(k[x] * (1 << kPrecision)));
    }
    // The vector sweep reads `used` pixels from each start when the windows are fixed.
    c.reach_begin = static_cast<std::int32_t>(in_size);
    for (std::uint32_t i = 0; i < out_size; ++i) {
        c.reach_begin = std::min(c.reach_begin, c.start[i]);
        c.reach_end = std::max(c.reach_end, c.start[i] + (c.fixed ? std::max(c.count[i], c.used) : c.count[i]));
    }
    c.reach_begin = std::clamp<std::int32_t>(c.reach_begin, 0, static_cast<std::int32_t>(in_size));
    c.reach_end = std::clamp<std::int32_t>(c.reach_end, c.reach_begin, static_cast<std::int32_t>(in_size));
    return c;
}

// The weights are never negative, so only the top can be passed (by rounding).
[[gnu::always_inline]] inline std::uint8_t clip8(std::int32_t v) {
    const std::uint32_t u = static_cast<std::uint32_t>(v) >> kPrecision;
    return static_cast<std::uint8_t>(u > 255u ? 255u : u);
}

// Outputs [x0, x1) of one row, each with its own tap count, channel by channel.
[[gnu::always_inline]] inline void horizontal_scalar(const std::uint8_t* s, std::uint8_t* o, const Coeffs& hc,
                                                     std::uint32_t x0, std::uint32_t x1) {
    for (std::uint32_t x = x0; x < x1; ++x) {
        const std::uint8_t* p = s + std::size_t(hc.start[x]) * 3;
        const std::int32_t* w = &hc.weights[std::size_t{x} * hc.taps];
        std::int32_t r = 1 << (kPrecision - 1), g = r, b = r;
        const int n = hc.count[x];
        for (int t = 0; t < n; ++t) {
            r += p[3 * t] * w[t];
            g += p[3 * t + 1] * w[t];
            b += p[3 * t + 2] * w[t];
        }
        o[3 * x] = clip8(r);
        o[3 * x + 1] = clip8(g);
        o[3 * x + 2] = clip8(b);
    }
}

// The same sums with one pixel's three channels (and one byte of the next pixel, whose
// lane is dropped) in one vector, so a tap is one multiply-add instead of three. It
// reads 4 bytes per source pixel and stores 4 bytes per output pixel, so the caller
// keeps the source buffer's last pixel out of [x0, x1) and leaves a byte of room after
// the row.
template <int Taps>
[[gnu::target("avx2")]] void horizontal_span_simd(const std::uint8_t* s, std::uint8_t* o, const Coeffs& hc,
                                                  std::uint32_t x0, std::uint32_t x1) {
    const std::int32_t* start = hc.start.data();
    const std::int32_t* weights = hc.weights.data();
    const std::size_t taps = static_cast<std::size_t>(hc.taps);
    const __m128i half = _mm_set1_epi32(1 << (kPrecision - 1));
    for (std::uint32_t x = x0; x < x1; ++x) {
        const std::uint8_t* p = s + std::size_t(start[x]) * 3;
        const std::int32_t* w = weights + x * taps;
        __m128i acc = half;
        for (int t = 0; t < Taps; ++t) {
            std::int32_t bytes;
            std::memcpy(&bytes, p + 3 * t, 4);
            const __m128i px = _mm_cvtepu8_epi32(_mm_cvtsi32_si128(bytes));
            acc = _mm_add_epi32(acc, _mm_mullo_epi32(px, _mm_set1_epi32(w[t])));
        }
        const __m128i v = _mm_srli_epi32(acc, kPrecision);  // never negative: weights are not
        const __m128i b = _mm_packus_epi16(_mm_packus_epi32(v, v), v);
        const std::int32_t out = _mm_cvtsi128_si32(b);
        std::memcpy(o + std::size_t{x} * 3, &out, 4);
    }
}

// Two-tap windows (any enlargement) two outputs at a time, one in each lane: the two
// windows' bytes in one register, each tap's pixels spread into 32-bit lanes by a
// shuffle and weighed as above, so the sums are the same integers. It reads 8 bytes
// from each window's start, which a window ending before the source's last pixel keeps
// inside the row (the same rule as above), and stores as above, the second output's
// 4 bytes after the first's.
[[gnu::target("avx2")]] void horizontal_pairs_simd2(const std::uint8_t* s, std::uint8_t* o, const Coeffs& hc,
                                                    std::uint32_t x0, std::uint32_t x1) {
    const std::int32_t* start = hc.start.data();
    const std::int32_t* weights = hc.weights.data();
    const int taps = hc.taps;  // at most 6, so both outputs' two weights are in one 8-int load
    const __m256i half = _mm256_set1_epi32(1 << (kPrecision - 1));
    const __m256i tap0 = _mm256_setr_epi8(0, -1, -1, -1, 1, -1, -1, -1, 2, -1, -1, -1, 3, -1, -1, -1,  //
                                          8, -1, -1, -1, 9, -1, -1, -1, 10, -1, -1, -1, 11, -1, -1, -1);
    const __m256i tap1 = _mm256_setr_epi8(3, -1, -1, -1, 4, -1, -1, -1, 5, -1, -1, -1, 6, -1, -1, -1,  //
                                          11, -1, -1, -1, 12, -1, -1, -1, 13, -1, -1, -1, 14, -1, -1, -1);
    const __m256i w0 = _mm256_setr_epi32(0, 0, 0, 0, taps, taps, taps, taps);
    const __m256i w1 = _mm256_setr_epi32(1, 1, 1, 1, taps + 1, taps + 1, taps + 1, taps + 1);
    std::uint32_t x = x0;
    for (; x + 1 < x1; x += 2) {
        const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + std::size_t(start[x]) * 3));
        const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + std::size_t(start[x + 1]) * 3));
        const __m128i ab = _mm_unpacklo_epi64(a, b);
        const __m256i px = _mm256_inserti128_si256(_mm256_castsi128_si256(ab), ab, 1);
        const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(weights + std::size_t{x} * taps));
        __m256i acc = _mm256_add_epi32(half, _mm256_mullo_epi32(_mm256_shuffle_epi8(px, tap0),
                                                                _mm256_permutevar8x32_epi32(w, w0)));
        acc = _mm256_add_epi32(acc, _mm256_mullo_epi32(_mm256_shuffle_epi8(px, tap1), _mm256_permutevar8x32_epi32(w, w1)));
        const __m256i v = _mm256_srli_epi32(acc, kPrecision);
        const __m256i b8 = _mm256_packus_epi16(_mm256_packus_epi32(v, v), v);
        const std::int32_t first = _mm256_cvtsi256_si32(b8);
        const std::int32_t second = _mm_cvtsi128_si32(_mm256_extracti128_si256(b8, 1));
        std::memcpy(o + std::size_t{x} * 3, &first, 4);
        std::memcpy(o + std::size_t{x} * 3 + 3, &second, 4);
    }
    if (x < x1) horizontal_span_simd<2>(s, o, hc, x, x1);
}

// Horizontal pass: the needed source rows into dst_w-wide rows of `tmp` (which has a
// byte of room after its last row). An rgb24 source is read in place, and the last
// pixel of its last row has no byte after it; a yuv420p source's rows are converted
// into a row of this thread's, with that byte, as they are reached.
void horizontal_pass(const SourceFrame& src, const Coeffs& hc, std::int32_t row0, std::int32_t row1,
                     std::uint8_t* tmp, std::size_t out_row, std::uint32_t dst_w) {
    const std::uint32_t src_w = src.width;
    const std::int32_t last_row = static_cast<std::int32_t>(src.height) - 1;
    const bool simd = platform::has_avx2();
    using Span = void (*)(const std::uint8_t*, std::uint8_t*, const Coeffs&, std::uint32_t, std::uint32_t);
    Span span = nullptr;
    if (simd && hc.fixed) {
        switch (hc.used) {
        case 1: span = horizontal_span_simd<1>; break;
        case 2: span = hc.taps <= 6 ? horizontal_pairs_simd2 : horizontal_span_simd<2>; break;
        case 3: span = horizontal_span_simd<3>; break;
        case 4: span = horizontal_span_simd<4>; break;
        case 5: span = horizontal_span_simd<5>; break;
        case 6: span = horizontal_span_simd<6>; break;
        case 7: span = horizontal_span_simd<7>; break;
        default: break;
        }
    }
    if (src.yuv420p) {
        // Columns from an even one, so that each pixel meets its own chroma sample.
        const std::uint32_t a = static_cast<std::uint32_t>(hc.reach_begin) & ~1u;
        const std::uint32_t b = std::min(src_w, (static_cast<std::uint32_t>(hc.reach_end) + 1) & ~1u);
        const std::size_t cw = src_w / 2;
        const std::uint8_t* Y = src.bytes.data();
        const std::uint8_t* U = Y + std::size_t{src_w} * src.height;
        const std::uint8_t* V = U + cw * (src.height / 2);
        thread_local std::vector<std::uint8_t> row;
        row.resize(std::size_t{src_w} * 3 + 4);
        for (std::int32_t y = row0; y < row1; ++y) {
            const std::size_t cy = static_cast<std::size_t>(y) / 2;
            yuv420p_row_to_rgb24(Y + std::size_t(y) * src_w + a, U + cy * cw + a / 2, V + cy * cw + a / 2, b - a,
                                 row.data() + std::size_t{a} * 3);
            std::uint8_t* o = tmp + std::size_t(y - row0) * out_row;
            if (span) span(row.data(), o, hc, 0, dst_w);
            else horizontal_scalar(row.data(), o, hc, 0, dst_w);
        }
        return;
    }
    // Outputs whose window ends at the source's last pixel.
    std::uint32_t edge = dst_w;
    if (span)
        while (edge > 0 && hc.start[edge - 1] + hc.used >= static_cast<std::int32_t>(src_w)) --edge;
    for (std::int32_t y = row0; y < row1; ++y) {
        const std::uint8_t* s = src.bytes.data() + std::size_t(y) * src_w * 3;
        std::uint8_t* o = tmp + std::size_t(y - row0) * out_row;
        if (!span) {
            horizontal_scalar(s, o, hc, 0, dst_w);
            continue;
        }
        const std::uint32_t end = y == last_row ? edge : dst_w;
        span(s, o, hc, 0, end);
        horizontal_scalar(s, o, hc, end, dst_w);
    }
}

// One output row from Taps rows of the horizontal result, in one sweep.
template <int Taps>
[[gnu::always_inline]] inline void vertical_row(const std::uint8_t* tmp, std::size_t out_row, const std::int32_t* w,
                                                std::uint8_t* __restrict o) {
    const std::uint8_t* s[Taps];
    std::int32_t k[Taps];
    for (int t = 0; t < Taps; ++t) {
        s[t] = tmp + std::size_t(t) * out_row;
        k[t] = w[t];
    }
    for (std::size_t i = 0; i < out_row; ++i) {
        std::int32_t a = 1 << (kPrecision - 1);
        for (int t = 0; t < Taps; ++t) a += s[t][i] * k[t];
        o[i] = clip8(a);
    }
}

// The same row 16 bytes at a time with the sums in 32-bit lanes: the same integers as
// the scalar sweep (the compiler leaves that one scalar), so the same bytes.
template <int Taps>
[[gnu::target("avx2")]] void vertical_row_avx2(const std::uint8_t* tmp, std::size_t out_row, const std::int32_t* w,
                                               std::uint8_t* __restrict o) {
    const std::uint8_t* s[Taps];
    __m256i k[Taps];
    for (int t = 0; t < Taps; ++t) {
        s[t] = tmp + std::size_t(t) * out_row;
        k[t] = _mm256_set1_epi32(w[t]);
    }
    const __m256i half = _mm256_set1_epi32(1 << (kPrecision - 1));
    std::size_t i = 0;
    for (; i + 16 <= out_row; i += 16) {
        __m256i a0 = half, a1 = half;
        for (int t = 0; t < Taps; ++t) {
            const __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s[t] + i));
            a0 = _mm256_add_epi32(a0, _mm256_mullo_epi32(_mm256_cvtepu8_epi32(px), k[t]));
            a1 = _mm256_add_epi32(a1, _mm256_mullo_epi32(_mm256_cvtepu8_epi32(_mm_srli_si128(px, 8)), k[t]));
        }
        // Never negative (the weights are not), so the saturating packs clip at 255 only.
        const __m256i w16 = _mm256_permute4x64_epi64(
            _mm256_packus_epi32(_mm256_srli_epi32(a0, kPrecision), _mm256_srli_epi32(a1, kPrecision)), 0xD8);
        const __m128i b = _mm_packus_epi16(_mm256_castsi256_si128(w16), _mm256_extracti128_si256(w16, 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + i), b);
    }
    for (; i < out_row; ++i) {
        std::int32_t a = 1 << (kPrecision - 1);
        for (int t = 0; t < Taps; ++t) a += s[t][i] * w[t];
        o[i] = clip8(a);
    }
}

// Vertical pass: weighted rows of the horizontal result into destination rows [y0, y1),
// the first of them at `dst`.
VELKARO_SIMD_CLONES
void vertical_pass(const std::uint8_t* tmp, std::int32_t row0, const Coeffs& vc, std::int32_t* acc, std::size_t out_row,
                   std::uint8_t* dst, std::size_t dst_stride, std::uint32_t y0, std::uint32_t y1) {
    const bool avx2 = platform::has_avx2();
    for (std::uint32_t y = y0; y < y1; ++y) {
        const std::int32_t* w = &vc.weights[std::size_t{y} * vc.taps];
        const int n = vc.count[y];
        const std::uint8_t* rows = tmp + std::size_t(vc.start[y] - row0) * out_row;
        std::uint8_t* o = dst + std::size_t{y - y0} * dst_stride;
        if (avx2) {
            switch (n) {
            case 1: vertical_row_avx2<1>(rows, out_row, w, o); continue;
            case 2: vertical_row_avx2<2>(rows, out_row, w, o); continue;
            case 3: vertical_row_avx2<3>(rows, out_row, w, o); continue;
            case 4: vertical_row_avx2<4>(rows, out_row, w, o); continue;
            case 5: vertical_row_avx2<5>(rows, out_row, w, o); continue;
            case 6: vertical_row_avx2<6>(rows, out_row, w, o); continue;
            case 7: vertical_row_avx2<7>(rows, out_row, w, o); continue;
            default: break;
            }
        }
        switch (n) {
        case 1: vertical_row<1>(rows, out_row, w, o); continue;
        case 2: vertical_row<2>(rows, out_row, w, o); continue;
        case 3: vertical_row<3>(rows, out_row, w, o); continue;
        case 4: vertical_row<4>(rows, out_row, w, o); continue;
        case 5: vertical_row<5>(rows, out_row, w, o); continue;
        case 6: vertical_row<6>(rows, out_row, w, o); continue;
        case 7: vertical_row<7>(rows, out_row, w, o); continue;
        default: break;
        }
        std::fill(acc, acc + out_row, 1 << (kPrecision - 1));
        for (int t = 0; t < n; ++t) {
            const std::uint8_t* s = rows + std::size_t(t) * out_row;
            const std::int32_t k = w[t];
            if (k == 0) continue;
            for (std::size_t i = 0; i < out_row; ++i) acc[i] += s[i] * k;
        }
        for (std::size_t i = 0; i < out_row; ++i) o[i] = clip8(acc[i]);
    }
}

}  // namespace

namespace {

// The resampling with the horizontal weights made by the caller (shared by the strips of
// one resize, which all cover the crop's whole width).
void resample_with(const Coeffs& hc, const SourceFrame& src, Crop crop,
                   std::uint8_t* dst, std::size_t dst_stride, std::uint32_t dst_w, std::uint32_t dst_h) {
    const Coeffs vc = make_coeffs(src.height, crop.y, crop.y + crop.height, dst_h);
    const std::size_t out_row = std::size_t{dst_w} * 3;
    // The output is made a few rows at a time, so the horizontal result each group reads
    // (about 256 KB) is still in the core's cache when the vertical pass reads it, instead
    // of the whole band's going out to memory and back. A group recomputes the source row
    // or two it shares with the group before; every output row is the same.
    const double rows_per_output =
        std::max(0.01, double(vc.start[dst_h - 1] + vc.count[dst_h - 1] - vc.start[0]) / dst_h);
    const double budget = std::max(8.0, double(256 << 10) / double(out_row) - vc.used);
    const auto group = static_cast<std::uint32_t>(std::clamp(budget / rows_per_output, 8.0, 1024.0));
    thread_local std::vector<std::uint8_t> tmp;
    thread_local std::vector<std::int32_t> acc;
    acc.resize(out_row);
    for (std::uint32_t y0 = 0; y0 < dst_h; y0 += group) {
        const std::uint32_t y1 = std::min(dst_h, y0 + group);
        // Source rows the group's vertical pass needs.
        std::int32_t row0 = vc.start[y0], row1 = 0;
        for (std::uint32_t i = y0; i < y1; ++i) {
            row0 = std::min(row0, vc.start[i]);
            row1 = std::max(row1, vc.start[i] + vc.count[i]);
        }
        tmp.resize(out_row * static_cast<std::size_t>(row1 - row0) + 4);
        horizontal_pass(src, hc, row0, row1, tmp.data(), out_row, dst_w);
        vertical_pass(tmp.data(), row0, vc, acc.data(), out_row, dst + std::size_t{y0} * dst_stride, dst_stride, y0, y1);
    }
}

}  // namespace

void resample_rgb24(const std::uint8_t* src, std::uint32_t src_w, std::uint32_t src_h, Crop crop,
                    std::uint8_t* dst, std::size_t dst_stride, std::uint32_t dst_w, std::uint32_t dst_h) {
    if (dst_w == 0 || dst_h == 0 || src_w == 0 || src_h == 0) return;
    const Coeffs hc = make_coeffs(src_w, crop.x, crop.x + crop.width, dst_w);
    resample_with(hc, SourceFrame::rgb24({src, std::size_t{src_w} * src_h * 3}, src_w, src_h), crop, dst, dst_stride,
                  dst_w, dst_h);
}

std::size_t SourceFrame::expected_bytes() const {
    const std::size_t pixels = std::size_t{width} * height;
    if (!yuv420p) return pixels * 3;
    return width % 2 || height % 2 ? 0 : pixels * 3 / 2;
}

Result<void> resize_into_rect(const SourceFrame& src, std::span<std::uint8_t> dst, std::uint32_t dst_w,
                              std::uint32_t dst_h, Rect rect, Crop crop, unsigned threads) {
    const std::uint32_t src_w = src.width, src_h = src.height;
    if (dst.size() != std::size_t{dst_w} * dst_h * 3) return fail("dst size {} != {}x{}x3", dst.size(), dst_w, dst_h);
    if (rect.width == 0 || rect.height == 0) return {};
    if (std::uint64_t{rect.x} + rect.width > dst_w || std::uint64_t{rect.y} + rect.height > dst_h)
        return fail("rect ({},{}) {}x{} outside {}x{}", rect.x, rect.y, rect.width, rect.height, dst_w, dst_h);
    if (src.bytes.size() != src.expected_bytes() || src.expected_bytes() == 0)
        return fail("src size {} != {}x{}x{}", src.bytes.size(), src_w, src_h, src.yuv420p ? "1.5 (yuv420p)" : "3");

    const Crop given = crop;
    Crop c = crop;
    c.x = std::clamp(std::isnan(c.x) ? 0.0 : c.x, 0.0, double(src_w));
    c.y = std::clamp(std::isnan(c.y) ? 0.0 : c.y, 0.0, double(src_h));
    c.width = std::isnan(c.width) ? double(src_w) - c.x : std::min(c.width, double(src_w) - c.x);
    c.height = std::isnan(c.height) ? double(src_h) - c.y : std::min(c.height, double(src_h) - c.y);
    if (!(c.width > 0) || !(c.height > 0))
        return fail("empty crop ({}, {}, {}, {}) in {}x{}", given.x, given.y, given.width, given.height, src_w, src_h);

    std::size_t n = threads == 0 ? 1 : std::min<std::size_t>({threads, 32, std::max<std::size_t>(1, rect.height / 64)});
    const std::size_t stride = std::size_t{dst_w} * 3;
    if (rect.x == 0 && rect.y == 0 && rect.width == dst_w && rect.height == dst_h && n == 1) {
        resample_with(make_coeffs(src_w, c.x, c.x + c.width, dst_w), src, c, dst.data(), stride, dst_w, dst_h);
        return {};
    }

    const std::size_t H = rect.height;
    const std::size_t p = (H + n - 1) / n;
    const std::size_t strips = (H + p - 1) / p;
    const double s = c.height / double(H);
    std::vector<std::optional<std::string>> errors(strips);
    std::optional<Coeffs> hc;
    try {
        hc = make_coeffs(src_w, c.x, c.x + c.width, rect.width);
    } catch (...) {
        return fail("resize weights: out of memory");
    }

    // The resampler reads source rows outside its crop as a whole-image resize would, so
    // a strip is the crop's band for exactly its own rows, resampled straight into the
    // destination: its rows come out as they would from one resize of the whole crop.
    run_strips(strips, static_cast<unsigned>(n), [&](std::size_t k) {
        try {
            const std::size_t first = k * p;
            const std::size_t r = std::min(p, H - first);
            const double top = c.y + double(first) * s;
            const double bottom = first + r < H ? c.y + double(first + r) * s : c.y + c.height;
            const Crop band{c.x, top, c.width, bottom - top};
            resample_with(*hc, src, band,
                          dst.data() + (rect.y + first) * stride + std::size_t{rect.x} * 3, stride, rect.width,
                          static_cast<std::uint32_t>(r));
        } catch (...) {
            errors[k] = "resize strip panicked";
        }
    });
    for (auto& e : errors)
        if (e) return fail_text(*e);
    return {};
}

BackdropPlan plan_backdrop(std::uint32_t out_w, std::uint32_t out_h, std::uint32_t radius) {
    const std::uint32_t shortest = std::min(out_w, out_h);
    const std::uint32_t f = shortest < 360 ? 1 : std::min<std::uint32_t>(shortest / 360, 4);
    if (f >= 2 && radius >= 2) {
        auto side = [&](std::uint32_t v) {
            std::uint32_t s = v / f;
            if (s < 3) s = 2;
            return s & ~1u;
        };
        std::uint32_t wr = trunc_u32(round_half_away(double(radius) / f));
        if (wr < 2) wr = 1;
        return {f, side(out_w), side(out_h), wr};
    }
    return {f, out_w, out_h, radius};
}

Result<void> blurred_backdrop(const SourceFrame& src, std::span<std::uint8_t> out, std::uint32_t out_w,
                              std::uint32_t out_h, std::uint32_t radius, float brightness, unsigned threads) {
    const std::uint32_t src_w = src.width, src_h = src.height;
    const BackdropPlan plan = plan_backdrop(out_w, out_h, radius);
    const Crop whole{0, 0, double(src_w), double(src_h)};
    const std::uint32_t q = static_cast<std::uint32_t>(std::clamp<double>(std::trunc(double(brightness) * 256), 0, 65535));
    auto darken = [q, threads](std::uint8_t* data, std::size_t len) {
        const std::size_t parts = std::clamp<std::size_t>(len >> 16, 1, std::max(threads, 1u));
        const std::size_t per = (len + parts - 1) / parts;
        run_strips(parts, threads, [&](std::size_t k) {
            const std::size_t end = std::min(len, (k + 1) * per);
            for (std::size_t i = k * per; i < end; ++i)
                data[i] = static_cast<std::uint8_t>(std::min<std::uint32_t>(255, (data[i] * q) >> 8));
        });
    };
    if (plan.work_w == out_w && plan.work_h == out_h) {
        if (auto r = resize_into_rect(src, out, out_w, out_h, {0, 0, out_w, out_h}, whole, threads); !r)
            return r;
        clipped_box_blur(out.data(), out.size(), out_w, out_h, plan.work_radius, threads);
        darken(out.data(), out.size());
        return {};
    }
    std::vector<std::uint8_t> work(std::size_t{plan.work_w} * plan.work_h * 3);
    if (auto r = resize_into_rect(src, work, plan.work_w, plan.work_h, {0, 0, plan.work_w, plan.work_h},
                                  whole, threads);
        !r)
        return r;
    clipped_box_blur(work.data(), work.size(), plan.work_w, plan.work_h, plan.work_radius, threads);
    darken(work.data(), work.size());
    return resize_into_rect(work, plan.work_w, plan.work_h, out, out_w, out_h, {0, 0, out_w, out_h},
                            {0, 0, double(plan.work_w), double(plan.work_h)}, threads);
}

}  // namespace velkaro::compositing
