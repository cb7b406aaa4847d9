// A CPU reference of the fluid desktop's scene: the same mathematics as the fragment
// shader, in single precision, for comparing pictures the GPU draws.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "overlays/fluid_desktop.h"

namespace velkaro::overlays::reference {

struct V2 {
    float x = 0, y = 0;
};
struct V3 {
    float x = 0, y = 0, z = 0;
};
inline V2 operator+(V2 a, V2 b) { return {a.x + b.x, a.y + b.y}; }
inline V2 operator-(V2 a, V2 b) { return {a.x - b.x, a.y - b.y}; }
inline V2 operator*(V2 a, float k) { return {a.x * k, a.y * k}; }
inline V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline V3 operator*(V3 a, float k) { return {a.x * k, a.y * k, a.z * k}; }
inline float dot(V2 a, V2 b) { return a.x * b.x + a.y * b.y; }
inline float dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline float length(V2 a) { return std::sqrt(dot(a, a)); }
inline V2 normalize(V2 a) { return a * (1.0f / length(a)); }
inline V3 normalize(V3 a) { return a * (1.0f / std::sqrt(dot(a, a))); }
inline float fract(float x) { return x - std::floor(x); }
inline float mix(float a, float b, float k) { return a + (b - a) * k; }
inline V3 mix(V3 a, V3 b, float k) { return {mix(a.x, b.x, k), mix(a.y, b.y, k), mix(a.z, b.z, k)}; }
inline float clampf(float x, float lo, float hi) { return std::min(std::max(x, lo), hi); }
inline float sstep(float e0, float e1, float x) {
    const float s = clampf((x - e0) / (e1 - e0), 0, 1);
    return s * s * (3 - 2 * s);
}
inline V2 rot(V2 p, float c, float s) { return {c * p.x - s * p.y, s * p.x + c * p.y}; }

inline float hash(V2 p) {
    V3 q{fract(p.x * 0.1031f), fract(p.y * 0.1031f), fract(p.x * 0.1031f)};
    const float d = dot(q, V3{q.y + 33.33f, q.z + 33.33f, q.x + 33.33f});
    q = {q.x + d, q.y + d, q.z + d};
    return fract((q.x + q.y) * q.z);
}

template <float (*H)(V2), bool Quintic>
float value_noise(V2 p) {
    const V2 i{std::floor(p.x), std::floor(p.y)};
    const V2 f{fract(p.x), fract(p.y)};
    auto w = [](float t) { return Quintic ? t * t * t * (t * (t * 6 - 15) + 10) : t * t * (3 - 2 * t); };
    const float a = H(i), b = H(i + V2{1, 0}), c = H(i + V2{0, 1}), d = H(i + V2{1, 1});
    return mix(mix(a, b, w(f.x)), mix(c, d, w(f.x)), w(f.y));
}
inline float noise(V2 p) { return value_noise<hash, true>(p); }

inline float fbm(V2 p) {
    float s = 0, a = 0.5f;
    for (int k = 0; k < 5; ++k) {
        s += a * noise(p);
        p = rot(p, 0.8f, 0.6f) * 2.0f;
        a *= 0.5f;
    }
    return s;
}

inline float wh(V2 sp, float t) {
    const float wx = noise(sp * 0.6f + V2{0, 0.03f * t}) + 0.5f * noise(sp * 1.3f + V2{2.1f, 0.05f * t});
    const float wy = noise(sp * 0.6f + V2{4.7f, 1.3f - 0.02f * t}) + 0.5f * noise(sp * 1.3f + V2{8.3f, -0.04f * t});
    const V2 q = sp + V2{wx - 0.75f, wy - 0.75f} * 0.9f;
    return fbm(q * 1.4f) + 0.45f * fbm(q * 2.8f + V2{0.04f * t, 0}) + 0.12f * fbm(q * 5.6f + V2{0, 0.06f * t});
}

inline float whash(V2 p) {
    V2 q{fract(p.x * 123.34f), fract(p.y * 456.21f)};
    const float d = dot(q, q + V2{45.32f, 45.32f});
    q = q + V2{d, d};
    return fract(q.x * q.y);
}
inline float wnoise(V2 p) { return value_noise<whash, false>(p); }

inline float wfbm(V2 p) {
    float s = 0, a = 0.5f;
    for (int k = 0; k < 4; ++k) {
        s += a * wnoise(p);
        p = rot(p, std::cos(0.5f), std::sin(0.5f)) * 2.0f;
        a *= 0.5f;
    }
    return s;
}

struct Uniforms {
    const FluidUniforms& f;
    V2 res() const { return {f[0], f[1]}; }
    float time() const { return f[2]; }
    float speed() const { return f[5]; }
    V2 mouse() const { return {f[6], f[7]}; }
    V2 velocity() const { return {f[8], f[9]}; }
    float wake_back() const { return f[10]; }
    float scene() const { return f[11]; }
    float scale() const { return f[12]; }
    std::array<float, 3> trail(int i) const { return {f[16 + i * 4], f[17 + i * 4], f[18 + i * 4]}; }
};

// The wake's effect at one pixel (framebuffer position, pixel centre): colour, alpha
// and the height that bends the water.
struct Wake {
    V3 col;
    float alpha = 0, height = 0;
};

inline Wake wake_at(const Uniforms& u, V2 fc) {
    Wake out;
    const V2 fcp = fc * (1.0f / u.scale());
    const float t = u.time();
    const float motion = clampf(u.speed() / 12, 0, 1);
    if (u.scene() >= 0.5f || motion <= 0.01f) return out;
    const V2 P{fcp.x, u.res().y - fcp.y};
    const V2 dir = normalize(u.velocity());
    const V2 back = dir * -1.0f, side{-dir.y, dir.x};
    const float fb = wfbm(P * 0.03f + V2{0.3f * t, 0.3f * t});
    const V2 W = P + V2{fb, fb} * (8 * motion);
    float d[31], s[31];
    bool used[31];
    float m = 1e30f, acc = 0;
    bool any = false;
    for (int i = 0; i < 31; ++i) {
        const auto ta = u.trail(i), tb = u.trail(i + 1);
        const V2 a{ta[0], ta[1]}, b{tb[0], tb[1]}, ab = b - a;
        const float l = length(ab);
        used[i] = l > 0.001f;
        if (!used[i]) continue;
        const float k = clampf(dot(W - a, ab) / dot(ab, ab), 0, 1);
        d[i] = length(W - (a + ab * k));
        s[i] = acc + k * l;
        acc += l;
        m = std::min(m, d[i]);
        any = true;
    }
    float along, lateral, sw = 0, swa = 0;
    if (any)
        for (int i = 0; i < 31; ++i)
            if (used[i]) {
                const float w = std::exp(-0.15f * (d[i] - m));
                sw += w;
                swa += w * s[i];
            }
    if (any && sw > 0.0001f) {
        along = swa / sw;
        lateral = m;
    } else {
        along = dot(W - u.mouse(), back);
        lateral = std::fabs(dot(W - u.mouse(), side));
    }
    if (along <= 0.5f) return out;
    const float L = mix(250, 900, motion);
    const float fadeIn = sstep(0.5f, 7, along);
    const float fo = 1 - clampf(along / L, 0, 1);
    const float fadeOut = fo * fo;
    if (fadeIn * fadeOut <= 0.001f) return out;
    const float taper = fadeIn * fadeOut;
    const float fw = 14 + 0.13f * along;
    const float envelope = std::exp(-(lateral * lateral) / (fw * fw));
    const float turb = 0.6f * wfbm({0.15f * along - 6 * t, 0.3f * lateral}) + 0.4f * wfbm({0.30f * along - 10 * t, 0.5f * lateral});
    const float focus = 1 + 1.5f * sstep(150, 0, along);
    const float foam = envelope * (0.18f + 1.05f * turb * focus) * fadeOut * motion;
    const float edge = 65 * (1 - std::exp(-0.015f * std::max(0.0f, along - 8)));
    const float amask = sstep(6, 13, along) * sstep(250, 50, along);
    const float splash = 2 * wfbm({0.4f * along, 0.4f * lateral - 20 * t}) - 1;
    const float dl = lateral + 15 * splash * motion;
    const float sideWave = sstep(edge - 25, edge - 8, dl) * sstep(edge + 8, edge, dl);
    const float brightSplash = 0.6f * sstep(0.4f, 1, splash) * sideWave;
    const float ct = mix(2, 6, clampf((along - 8) / 100, 0, 1));
    const float crest = sstep(ct + 4, 0, std::fabs(dl - edge));
    const float heave = 1 + 0.3f * std::sin(0.03f * along - 12 * t);
    const float fan = (2 * crest + 2.5f * sideWave + 3 * brightSplash) * amask * motion * taper * heave;
    const float fa = 0.45f * foam, ba = 0.42f * fan;
    const float glints = 0.20f * foam * foam + 0.5f * std::pow(std::max(crest * amask * motion * heave, 0.0f), 1.5f);
    out.col = V3{0.95f, 0.98f, 1.0f} * fa + V3{0.85f, 0.90f, 0.95f} * ba + V3{glints, glints, glints};
    out.alpha = fa + ba;
    const V2 stern = u.mouse() - dir * u.wake_back();
    const float nz = wfbm(W * 0.010f + V2{0.25f * t, 0.10f * t}) - 0.5f;
    const float dw = 34 + 0.35f * along;
    const float wob = lateral + 26 * nz;
    const float env2 = std::exp(-(wob * wob) / (dw * dw));
    const float lon = sstep(18, -34, dot(W - stern, dir));
    out.height = env2 * fadeOut * lon * motion;
    return out;
}

// The colour of the pixel at column x, row y (0-based, top row first), each channel in
// 0..1 before the 8-bit store. Screen derivatives are taken per 2×2 block (top-left row
// and column), as a software rasteriser does.
inline V3 pixel(const FluidUniforms& f, int x, int y) {
    const Uniforms u{f};
    const V2 fc{x + 0.5f, y + 0.5f};
    const V2 fcp = fc * (1.0f / u.scale());
    const V2 uv{fcp.x / u.res().x, 1 - fcp.y / u.res().y};
    const float asp = u.res().x / u.res().y;
    const float t = u.time();
    const float persp = mix(0.55f, 2.2f, uv.y);
    const V2 sp{(uv.x - 0.5f) * asp * persp, uv.y * persp * 1.4f - 0.05f * t};
    const float hgt = wh(sp, t), ha = wh(sp + V2{0.02f, 0}, t), hb = wh(sp + V2{0, 0.02f}, t);
    const V3 n = normalize(V3{3 * (hgt - ha), 3 * (hgt - hb), 1});

    const Wake wake = wake_at(u, fc);
    float rglow = 0;
    V2 rgrad{};
    const V2 P{fcp.x, u.res().y - fcp.y};
    if (u.scene() >= 0.5f) {
        for (int i = 0; i < 256; ++i) {
            const auto e = u.trail(i);
            const float age = e[2];
            if (!(age > 0.05f && age < 5)) continue;
            const V2 r = P - V2{e[0], e[1]};
            const float dist = length(r);
            const float Rf = 65 * age, behind = Rf - dist;
            if (!(behind > 0 && dist > 2)) continue;
            const float amp = std::exp(-(behind * behind) / 3600) * std::exp(-0.0028f * Rf) * sstep(4.8f, 2.5f, age) * sstep(0, 0.15f, age);
            const float phase = 0.28f * behind;
            rglow += std::sin(phase) * amp;
            rgrad = rgrad + r * (1.0f / dist) * (-0.28f * std::cos(phase) * amp);
        }
    }
    V2 pert;
    if (u.scene() >= 0.5f) {
        pert = rgrad * 5.0f;
    } else {
        const int x0 = x & ~1, y0 = y & ~1;
        const float h00 = wake_at(u, {x0 + 0.5f, y0 + 0.5f}).height;
        const float gx = wake_at(u, {x0 + 1.5f, y0 + 0.5f}).height - h00;
        const float gy = wake_at(u, {x0 + 0.5f, y0 + 1.5f}).height - h00;
        pert = V2{gx, -gy} * (16 * u.scale());
    }
    const V3 nb = normalize(V3{n.x - pert.x, n.y - pert.y, n.z});
    const V3 deep{0.008f, 0.025f, 0.04f}, haze{0.05f, 0.17f, 0.22f};
    const V3 refl = mix(deep, haze, sstep(0, 1, uv.y));
    const float nzc = 1 - nb.z;
    const float fresnel = 0.6f * nzc * nzc * nzc + 0.35f * uv.y;
    V3 col = mix(deep, refl, clampf(fresnel, 0, 1));
    const float rx = (uv.x - 0.5f) * asp;
    const float ray = (0.5f + 0.5f * std::sin(5 * rx + 0.12f * t)) * (0.55f + 0.45f * std::sin(9.3f * rx - 0.08f * t + 1.7f));
    col = col + V3{0.05f, 0.16f, 0.21f} * (ray * std::pow(uv.y, 1.3f) * 0.22f);
    const float glow = std::exp(-(rx * rx) / 0.25f);
    col = col + V3{0.06f, 0.22f, 0.28f} * (glow * sstep(0, 0.8f, uv.y) * 0.5f);
    col = col + V3{0.5f, 0.75f, 0.85f} * (sstep(0.55f, 0.63f, std::fabs(hgt)) * glow * 0.22f * (0.6f + 0.4f * std::sin(1.5f * t + 10 * sp.x)));
    if (u.scene() < 0.5f) {
        const V2 v = u.velocity();
        const float vl = std::max(length(v), 0.0001f);
        const V2 du = v * (1 / vl), su{-du.y, du.x};
        const V3 La = normalize(V3{0.55f * su.x, 0.55f * su.y, 0.78f});
        const V3 Lb = normalize(V3{-0.55f * su.x, -0.55f * su.y, 0.78f});
        const V3 Ha = normalize(La + V3{0, 0, 1}), Hb = normalize(Lb + V3{0, 0, 1});
        const float spec = std::pow(std::max(dot(nb, Ha), 0.0f), 48.0f) + std::pow(std::max(dot(nb, Hb), 0.0f), 48.0f);
        col = col + V3{0.45f, 0.62f, 0.72f} * (spec * sstep(0.04f, 0.20f, wake.height) * 0.28f);
    } else {
        col = col + V3{0.5f, 0.66f, 0.78f} * (clampf(rglow, -1, 1.5f) * 0.22f);
    }
    col = col + haze * (uv.y * uv.y * uv.y * 0.22f);
    const float luma = dot(col, V3{0.299f, 0.587f, 0.114f});
    col = mix(V3{luma, luma, luma}, col, f[4]) * f[3];  // sat, bright
    const float a = clampf(wake.alpha, 0, 1);
    col = col * (1 - a) + wake.col * a;
    const float dz = (hash(fc) + hash(fc + V2{11.3f, 47.7f}) - 1) / 255;
    return col + V3{dz, dz, dz};
}

}  // namespace velkaro::overlays::reference
