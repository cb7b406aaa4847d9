// Colour conversion between yuv420p, rgb24 and the encoder's i420 or nv12, in bands on the
// strip pool.
#include "compositing/yuv.h"

#include <immintrin.h>

#include <algorithm>

#include "compositing/simd_clones.h"
#include "compositing/strip_pool.h"
#include "platform/cpu_info.h"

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

// The per-pixel loops work on blocks of this many pixels through small planar buffers,
// which lets the compiler vectorise both the arithmetic and the rgb24 (de)interleaving.
constexpr std::size_t kBlock = 64;

// One row of yuv420p (its chroma rows at half width) into rgb24.
VELKARO_SIMD_CLONES
void yuv_row_to_rgb(const std::uint8_t* __restrict yr, const std::uint8_t* __restrict ur,
                    const std::uint8_t* __restrict vr, std::size_t w, std::uint8_t* __restrict out) {
    alignas(32) std::uint8_t R[kBlock], G[kBlock], B[kBlock];
    std::size_t x0 = 0;
    for (; x0 + kBlock <= w; x0 += kBlock) {
        const std::uint8_t* ys = yr + x0;
        const std::uint8_t* us = ur + x0 / 2;
        const std::uint8_t* vs = vr + x0 / 2;
        for (std::size_t c = 0; c < kBlock / 2; ++c) {
            const int u = us[c], v = vs[c];
            const int rv = 409 * v - 56992;
            const int gv = -100 * u - 208 * v + 34784;
            const int bu = 516 * u - 70688;
            const int y0 = 298 * ys[2 * c], y1 = 298 * ys[2 * c + 1];
            R[2 * c] = clamp8((y0 + rv) >> 8);
            G[2 * c] = clamp8((y0 + gv) >> 8);
            B[2 * c] = clamp8((y0 + bu) >> 8);
            R[2 * c + 1] = clamp8((y1 + rv) >> 8);
            G[2 * c + 1] = clamp8((y1 + gv) >> 8);
            B[2 * c + 1] = clamp8((y1 + bu) >> 8);
        }
        std::uint8_t* o = out + 3 * x0;
        for (std::size_t i = 0; i < kBlock; ++i) {
            o[3 * i] = R[i];
            o[3 * i + 1] = G[i];
            o[3 * i + 2] = B[i];
        }
    }
    for (std::size_t x = x0; x < w; ++x) {
        const int u = ur[x / 2], v = vr[x / 2];
        const int yy = 298 * yr[x];
        std::uint8_t* o = out + 3 * x;
        o[0] = clamp8((yy + 409 * v - 56992) >> 8);
        o[1] = clamp8((yy - 100 * u - 208 * v + 34784) >> 8);
        o[2] = clamp8((yy + 516 * u - 70688) >> 8);
    }
}

// BT.709 weights with 12 fractional bits (luma) and 14 for the 2x2 chroma sums.
struct Matrix709 {
    int kR, kG, kB, yoff, uR, uG, uB, vR, vG, vB;
};

constexpr Matrix709 matrix709(bool limited) {
    return limited ? Matrix709{748, 2516, 254, 16, -412, -1387, 1799, 1799, -1634, -165}
                   : Matrix709{871, 2929, 296, 0, -469, -1579, 2048, 2048, -1860, -188};
}

// Two rgb24 rows into two luma rows and one row each of U and V (the rounded weighting
// of each 2x2 block's sum), from the even column `from` on.
VELKARO_SIMD_CLONES
void rgb_rows_to_yuv_from(std::size_t from, const std::uint8_t* __restrict p0, const std::uint8_t* __restrict p1,
                          std::size_t w, std::uint8_t* __restrict y0, std::uint8_t* __restrict y1,
                          std::uint8_t* __restrict u, std::uint8_t* __restrict v, const Matrix709& m) {
    alignas(32) std::uint8_t R0[kBlock], G0[kBlock], B0[kBlock], R1[kBlock], G1[kBlock], B1[kBlock];
    const int kR = m.kR, kG = m.kG, kB = m.kB, yoff = m.yoff;
    const int uR = m.uR, uG = m.uG, uB = m.uB, vR = m.vR, vG = m.vG, vB = m.vB;
    std::size_t x0 = from;
    for (; x0 + kBlock <= w; x0 += kBlock) {
        const std::uint8_t* a = p0 + 3 * x0;
        const std::uint8_t* b = p1 + 3 * x0;
        for (std::size_t i = 0; i < kBlock; ++i) {
            R0[i] = a[3 * i];
            G0[i] = a[3 * i + 1];
            B0[i] = a[3 * i + 2];
        }
        for (std::size_t i = 0; i < kBlock; ++i) {
            R1[i] = b[3 * i];
            G1[i] = b[3 * i + 1];
            B1[i] = b[3 * i + 2];
        }
        for (std::size_t i = 0; i < kBlock; ++i)
            y0[x0 + i] = clamp8(yoff + ((kR * R0[i] + kG * G0[i] + kB * B0[i] + 2048) >> 12));
        for (std::size_t i = 0; i < kBlock; ++i)
            y1[x0 + i] = clamp8(yoff + ((kR * R1[i] + kG * G1[i] + kB * B1[i] + 2048) >> 12));
        for (std::size_t c = 0; c < kBlock / 2; ++c) {
            const int sr = R0[2 * c] + R0[2 * c + 1] + R1[2 * c] + R1[2 * c + 1];
            const int sg = G0[2 * c] + G0[2 * c + 1] + G1[2 * c] + G1[2 * c + 1];
            const int sb = B0[2 * c] + B0[2 * c + 1] + B1[2 * c] + B1[2 * c + 1];
            u[x0 / 2 + c] = clamp8(((uR * sr + uG * sg + uB * sb + 8192) >> 14) + 128);
            v[x0 / 2 + c] = clamp8(((vR * sr + vG * sg + vB * sb + 8192) >> 14) + 128);
        }
    }
    for (std::size_t c = x0 / 2; c < w / 2; ++c) {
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
        u[c] = clamp8(((uR * sr + uG * sg + uB * sb + 8192) >> 14) + 128);
        v[c] = clamp8(((vR * sr + vG * sg + vB * sb + 8192) >> 14) + 128);
    }
}

// The same sums in AVX2 registers, 16 pixels of both rows a step: each lane's shuffle
// spreads four pixels into (R,G) and (B,0) pairs of 16 bits, a multiply-add weighs
// them into 32-bit sums exactly as the loop above does, and the chroma's 2x2 sums are
// the column sums weighed and added in pairs (the weighting is linear, so the integers
// are the same).
struct Avx2Weights {
    __m256i y_rg, y_b, u_rg, u_b, v_rg, v_b, y_off;
};

// Two 16-bit weights side by side in every 32-bit lane, for a multiply-add of pairs.
[[gnu::target("avx2")]] inline __m256i weight_pair(int lo, int hi) {
    return _mm256_set1_epi32(static_cast<int>((static_cast<std::uint32_t>(static_cast<std::uint16_t>(hi)) << 16) |
                                              static_cast<std::uint16_t>(lo)));
}

// Eight pixels at p: pixels 0-3 in the low lane, 4-7 in the high one (reads p[0, 28)).
[[gnu::target("avx2")]] inline __m256i load8_rgb(const std::uint8_t* p) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 12)), 1);
}

struct Avx2Group {
    __m256i y0, y1, uv;  // the eight luma values of each row; per lane U, U, V, V
};

// Eight pixels of two rows: their luma and the U and V of their four 2x2 blocks.
[[gnu::target("avx2")]] inline Avx2Group yuv_of_group(const std::uint8_t* a, const std::uint8_t* b,
                                                      const Avx2Weights& k) {
    const __m256i take_rg = _mm256_setr_epi8(0, -1, 1, -1, 3, -1, 4, -1, 6, -1, 7, -1, 9, -1, 10, -1,  //
                                             0, -1, 1, -1, 3, -1, 4, -1, 6, -1, 7, -1, 9, -1, 10, -1);
    const __m256i take_b = _mm256_setr_epi8(2, -1, -1, -1, 5, -1, -1, -1, 8, -1, -1, -1, 11, -1, -1, -1,  //
                                            2, -1, -1, -1, 5, -1, -1, -1, 8, -1, -1, -1, 11, -1, -1, -1);
    const __m256i pa = load8_rgb(a), pb = load8_rgb(b);
    const __m256i rg0 = _mm256_shuffle_epi8(pa, take_rg), b0 = _mm256_shuffle_epi8(pa, take_b);
    const __m256i rg1 = _mm256_shuffle_epi8(pb, take_rg), b1 = _mm256_shuffle_epi8(pb, take_b);
    const __m256i y_round = _mm256_set1_epi32(2048);
    const __m256i s0 = _mm256_add_epi32(_mm256_madd_epi16(rg0, k.y_rg), _mm256_madd_epi16(b0, k.y_b));
    const __m256i s1 = _mm256_add_epi32(_mm256_madd_epi16(rg1, k.y_rg), _mm256_madd_epi16(b1, k.y_b));
    const __m256i rg = _mm256_add_epi16(rg0, rg1), bl = _mm256_add_epi16(b0, b1);  // column sums
    const __m256i us = _mm256_add_epi32(_mm256_madd_epi16(rg, k.u_rg), _mm256_madd_epi16(bl, k.u_b));
    const __m256i vs = _mm256_add_epi32(_mm256_madd_epi16(rg, k.v_rg), _mm256_madd_epi16(bl, k.v_b));
    const __m256i uv = _mm256_hadd_epi32(us, vs);  // per lane: U of pixels 0+1, 2+3, then their V
    return Avx2Group{
        _mm256_add_epi32(_mm256_srai_epi32(_mm256_add_epi32(s0, y_round), 12), k.y_off),
        _mm256_add_epi32(_mm256_srai_epi32(_mm256_add_epi32(s1, y_round), 12), k.y_off),
        _mm256_add_epi32(_mm256_srai_epi32(_mm256_add_epi32(uv, _mm256_set1_epi32(8192)), 14), _mm256_set1_epi32(128))};
}

// Sixteen luma values (pixels 0-7 in `lo`, 8-15 in `hi`, each split over the lanes as
// loaded) saturated to bytes, in order.
[[gnu::target("avx2")]] inline void store_luma16(__m256i lo, __m256i hi, std::uint8_t* out) {
    const __m256i w16 = _mm256_permutevar8x32_epi32(_mm256_packs_epi32(lo, hi), _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7));
    const __m256i b8 = _mm256_permute4x64_epi64(_mm256_packus_epi16(w16, w16), 0b1000);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(b8));
}

// Returns the number of pixels done (a multiple of 16), stopping where a load would
// reach past the row. Interleaved, the chroma goes to `u` as U,V pairs (and `v` is
// unused).
template <bool Interleaved>
[[gnu::target("avx2")]]
std::size_t rgb_rows_to_yuv_avx2(const std::uint8_t* __restrict p0, const std::uint8_t* __restrict p1, std::size_t w,
                                 std::uint8_t* __restrict y0, std::uint8_t* __restrict y1, std::uint8_t* __restrict u,
                                 std::uint8_t* __restrict v, const Matrix709& m) {
    const Avx2Weights k{weight_pair(m.kR, m.kG), weight_pair(m.kB, 0), weight_pair(m.uR, m.uG),
                        weight_pair(m.uB, 0),    weight_pair(m.vR, m.vG), weight_pair(m.vB, 0),
                        _mm256_set1_epi32(m.yoff)};
    // After the 32-to-16 pack, the chroma's dwords put U in the low lane, V in the high.
    const __m256i chroma_order = _mm256_setr_epi32(0, 4, 2, 6, 1, 5, 3, 7);
    std::size_t x = 0;
    for (; (x + 16) * 3 + 4 <= w * 3; x += 16) {
        const std::uint8_t* a = p0 + 3 * x;
        const std::uint8_t* b = p1 + 3 * x;
        const Avx2Group g = yuv_of_group(a, b, k), h = yuv_of_group(a + 24, b + 24, k);
        store_luma16(g.y0, h.y0, y0 + x);
        store_luma16(g.y1, h.y1, y1 + x);
        const __m256i c16 = _mm256_permutevar8x32_epi32(_mm256_packs_epi32(g.uv, h.uv), chroma_order);
        const __m256i c8 = _mm256_packus_epi16(c16, c16);
        const __m128i us = _mm256_castsi256_si128(c8), vs = _mm256_extracti128_si256(c8, 1);
        if constexpr (Interleaved) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(u + x), _mm_unpacklo_epi8(us, vs));
        } else {
            _mm_storel_epi64(reinterpret_cast<__m128i*>(u + x / 2), us);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(v + x / 2), vs);
        }
    }
    return x;
}

// Two rows into planar chroma, or into one row of interleaved U,V pairs at `uv` (with
// `scratch` a row of U then V, cw wide each, for the pixels the vector loop leaves).
void rgb_rows_to_yuv(const std::uint8_t* __restrict p0, const std::uint8_t* __restrict p1, std::size_t w,
                     std::uint8_t* __restrict y0, std::uint8_t* __restrict y1, std::uint8_t* __restrict u,
                     std::uint8_t* __restrict v, const Matrix709& m) {
    const std::size_t done = platform::has_avx2() ? rgb_rows_to_yuv_avx2<false>(p0, p1, w, y0, y1, u, v, m) : 0;
    rgb_rows_to_yuv_from(done, p0, p1, w, y0, y1, u, v, m);
}

void rgb_rows_to_nv12(const std::uint8_t* __restrict p0, const std::uint8_t* __restrict p1, std::size_t w,
                      std::uint8_t* __restrict y0, std::uint8_t* __restrict y1, std::uint8_t* __restrict uv,
                      std::uint8_t* __restrict scratch, const Matrix709& m) {
    const std::size_t done = platform::has_avx2() ? rgb_rows_to_yuv_avx2<true>(p0, p1, w, y0, y1, uv, nullptr, m) : 0;
    const std::size_t cw = w / 2;
    rgb_rows_to_yuv_from(done, p0, p1, w, y0, y1, scratch, scratch + cw, m);
    for (std::size_t c = done / 2; c < cw; ++c) {
        uv[2 * c] = scratch[c];
        uv[2 * c + 1] = scratch[cw + c];
    }
}

Result<void> check_4to1(std::span<const std::uint8_t> rgb, std::uint32_t w, std::uint32_t h, std::size_t out_size,
                        const char* what) {
    if (w == 0 || h == 0 || (w & 1) || (h & 1))
        return fail("4:2:0 needs an even non-zero size, got {}x{}", w, h);
    const std::size_t ysize = std::size_t{w} * h;
    if (rgb.size() != ysize * 3) return fail("rgb24 buffer {} != {}x{}x3", rgb.size(), w, h);
    if (out_size != rgb.size() / 2) return fail("{} buffer {} != {}x{}x1.5", what, out_size, w, h);
    return {};
}

// How the two chroma planes follow the luma: U then V (I420), or UV pairs (NV12).
enum class Chroma { Planes, Interleaved };

Result<void> rgb24_to_420(std::span<const std::uint8_t> rgb, std::uint32_t w, std::uint32_t h,
                          std::span<std::uint8_t> out, unsigned threads, bool limited, Chroma chroma) {
    const bool planes = chroma == Chroma::Planes;
    if (auto r = check_4to1(rgb, w, h, out.size(), planes ? "i420" : "nv12"); !r) return r;
    const Matrix709 m = matrix709(limited);
    const std::size_t ysize = std::size_t{w} * h, cw = w / 2;
    const auto split = split_bands(threads, h);
    const std::uint8_t* in = rgb.data();
    std::uint8_t* Y = out.data();
    std::uint8_t* C = Y + ysize;
    run_strips(split.bands, threads, [&](std::size_t k) {
        std::vector<std::uint8_t> uv(planes ? 0 : 2 * cw);  // U then V of what the vector loop leaves
        const std::size_t c0 = split.pairs_per_band * k;
        const std::size_t c1 = std::min<std::size_t>(split.pairs_per_band * (k + 1), h / 2);
        for (std::size_t r = c0; r < c1; ++r) {
            const std::uint8_t* p0 = in + (2 * r) * w * 3;
            std::uint8_t* y0 = Y + 2 * r * w;
            std::uint8_t* y1 = Y + (2 * r + 1) * w;
            if (planes) rgb_rows_to_yuv(p0, p0 + std::size_t{w} * 3, w, y0, y1, C + r * cw, C + ysize / 4 + r * cw, m);
            else rgb_rows_to_nv12(p0, p0 + std::size_t{w} * 3, w, y0, y1, C + r * w, uv.data(), m);
        }
    });
    return {};
}

}  // namespace

void yuv420p_row_to_rgb24(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v, std::size_t w,
                          std::uint8_t* out) {
    yuv_row_to_rgb(y, u, v, w, out);
}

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
    run_strips(split.bands, threads, [&](std::size_t k) {
        const std::size_t r0 = 2 * split.pairs_per_band * k;
        const std::size_t r1 = std::min<std::size_t>(2 * split.pairs_per_band * (k + 1), h);
        for (std::size_t y = r0; y < r1; ++y)
            yuv_row_to_rgb(Y + y * w, U + (y / 2) * cw, V + (y / 2) * cw, w, out + y * w * 3);
    });
    return {};
}

Result<void> rgb24_to_i420(std::span<const std::uint8_t> rgb, std::uint32_t w, std::uint32_t h,
                           std::span<std::uint8_t> i420, unsigned threads, bool limited) {
    return rgb24_to_420(rgb, w, h, i420, threads, limited, Chroma::Planes);
}

Result<void> rgb24_to_nv12(std::span<const std::uint8_t> rgb, std::uint32_t w, std::uint32_t h,
                           std::span<std::uint8_t> nv12, unsigned threads, bool limited) {
    return rgb24_to_420(rgb, w, h, nv12, threads, limited, Chroma::Interleaved);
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
