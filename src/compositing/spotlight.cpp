// Spotlights: the pages' segments read, resolved into tracks of circle centres, the
// spotlight_track command, and the spotlight drawn.
#include "compositing/spotlight.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "compositing/num.h"
#include "compositing/par_resize.h"
#include "util/record_reader.h"
#include "util/record_writer.h"

namespace velkaro::compositing {
namespace {

constexpr const char* kSpotFields[] = {"start", "end", "mode", "x", "y", "radius", "dim", "blur", "feather"};

}  // namespace

std::string default_spot_mode() { return "follow"; }

int visit_spot_seg_field(std::string_view key) {
    for (int i = 0; i < 9; ++i)
        if (key == kSpotFields[i]) return i;
    return 9;
}

Result<SpotSeg> read_spot_seg(const Json& v) {
    using namespace records;
    static const std::vector<Field<SpotSeg>> fields = {
        required("start", &SpotSeg::start, &read_number),
        required("end", &SpotSeg::end, &read_number),
        with_default("mode", &SpotSeg::mode, &read_text),
        optional("x", &SpotSeg::x, &read_number),
        optional("y", &SpotSeg::y, &read_number),
        with_default("radius", &SpotSeg::radius, &read_number),
        with_default("dim", &SpotSeg::dim, &read_number),
        with_default("blur", &SpotSeg::blur, &read_number),
        with_default("feather", &SpotSeg::feather, &read_number),
    };
    return read_record<SpotSeg>(v, "SpotSeg", fields, ArrayForm{.min_elements = 2, .convert_before_length = false});
}

Result<std::vector<SpotSeg>> read_spot_segs(const Json& v) { return records::read_list_of<SpotSeg>(v, &read_spot_seg); }

SpotTrack resolve_spot_track(const SpotSeg& seg, std::span<const double> times, std::span<const double> xs,
                             std::span<const double> ys, double width, double height) {
    SpotTrack t;
    t.start = seg.start;
    t.end = seg.end;
    t.radius_px = std::clamp(seg.radius, 0.02, 1.5) * height;
    t.dim = std::clamp(seg.dim, 0.0, 1.0);
    t.blur = std::clamp(seg.blur, 0.0, 1.0);
    t.feather = std::clamp(seg.feather, 0.0, 1.0);
    if (seg.mode == "screen") {
        t.radius_px = 0;
        t.screen = true;
        t.pts.push_back({seg.start, width * 0.5, height * 0.5});
        return t;
    }
    if (seg.mode == "fixed") {
        t.pts.push_back({seg.start, width * std::clamp(seg.x.value_or(0.5), 0.0, 1.0),
                         height * std::clamp(seg.y.value_or(0.5), 0.0, 1.0)});
        return t;
    }
    const bool lock = seg.mode == "lock";
    const double dead = 0.55 * t.radius_px;
    const std::size_t n = std::min({times.size(), xs.size(), ys.size()});
    double bx = 0, by = 0, tp = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double ti = times[i];
        if (ti < seg.start) continue;
        if (ti > seg.end) break;
        const double cx = xs[i], cy = ys[i];
        double px = cx, py = cy;
        if (!t.pts.empty() && !lock) {
            const double ex = cx - bx, ey = cy - by;
            const double e = std::hypot(ex, ey);
            double tx = bx, ty = by;
            if (e > 1e-9 && e > dead) {
                tx = cx - ex * dead / e;
                ty = cy - ey * dead / e;
            }
            const double alpha = 1 - std::exp(-std::max(ti - tp, 0.0) / 0.06);
            px = bx + alpha * (tx - bx);
            py = by + alpha * (ty - by);
        }
        t.pts.push_back({ti, px, py});
        bx = px;
        by = py;
        tp = ti;
    }
    if (t.pts.empty()) t.pts.push_back({seg.start, width * 0.5, height * 0.5});
    return t;
}

Json spot_track_to_json(const SpotTrack& t) {
    auto num = [](double v) -> Json { return std::isfinite(v) ? Json(v) : Json(nullptr); };
    Json pts = Json::array();
    for (const auto& p : t.pts) pts.push_back(Json::array({num(p.t), num(p.x), num(p.y)}));
    using S = SpotTrack;
    Json j = Json::object();
    records::put_finite_fields(j, t, "start", &S::start, "end", &S::end, "radius_px", &S::radius_px, "dim", &S::dim,
                               "feather", &S::feather, "blur", &S::blur);
    j["screen"] = t.screen;
    j["pts"] = std::move(pts);
    return j;
}

Result<Json> spotlight_track(const Json& payload) {
    const Json* obj = &payload;
    if (payload.is_object()) {
        auto it = payload.find("payload");
        if (it != payload.end() && it->is_object()) obj = &*it;
    }
    static const Json kNull;
    auto field = [&](const char* key) -> const Json& {
        if (!obj->is_object()) return kNull;
        auto it = obj->find(key);
        return it == obj->end() ? kNull : *it;
    };
    auto segs = read_spot_segs(field("segs"));
    if (!segs) return fail("the spotlight segments do not read: {}", segs.error().message);
    if (segs->empty()) return Json::array();
    auto numbers = [&](const char* key) {
        std::vector<double> v;
        const Json& a = field(key);
        if (!a.is_array()) return v;
        for (const auto& e : a)
            if (e.is_number()) v.push_back(e.get<double>());
        return v;
    };
    const auto times = numbers("times"), xs = numbers("xs"), ys = numbers("ys");
    auto size = [&](const char* key, double fallback) {
        const Json& v = field(key);
        const double d = v.is_number() ? v.get<double>() : fallback;
        return std::max(d, 1.0);
    };
    const double w = size("srcW", 1920), h = size("srcH", 1080);
    Json out = Json::array();
    for (const auto& s : *segs) out.push_back(spot_track_to_json(resolve_spot_track(s, times, xs, ys, w, h)));
    return out;
}

// ---- drawing ----

void box_blur_rgb(std::uint8_t* image, std::uint8_t* work, std::uint32_t width, std::uint32_t height, std::uint32_t r) {
    if (width < 2 || height < 2) return;
    // Beyond the picture's size a wider window blurs no further; the limit keeps the
    // window's sum in range and the set-up loop short.
    r = std::min(r, std::max(width, height));
    const std::uint32_t n = 2 * r + 1;
    const std::size_t row = std::size_t{width} * 3;
    auto pass = [&](const std::uint8_t* in, std::uint8_t* out, std::size_t count, std::size_t step) {
        for (int ch = 0; ch < 3; ++ch) {
            std::uint32_t sum = 0;
            for (std::int64_t j = -std::int64_t{r}; j <= std::int64_t{r}; ++j) {
                const std::size_t idx = static_cast<std::size_t>(std::clamp<std::int64_t>(j, 0, std::int64_t(count) - 1));
                sum += in[idx * step + ch];
            }
            for (std::size_t x = 0; x < count; ++x) {
                out[x * step + ch] = static_cast<std::uint8_t>(sum / n);
                const std::size_t add = std::min<std::size_t>(x + r + 1, count - 1);
                const std::size_t sub = x >= r ? x - r : 0;
                sum += in[add * step + ch];
                sum -= in[sub * step + ch];
            }
        }
    };
    for (int k = 0; k < 3; ++k) {
        for (std::uint32_t y = 0; y < height; ++y) pass(image + y * row, work + y * row, width, 3);
        for (std::uint32_t x = 0; x < width; ++x) pass(work + std::size_t{x} * 3, image + std::size_t{x} * 3, height, row);
    }
}

void blur_frame(const std::uint8_t* frame, std::uint32_t width, std::uint32_t height, float radius, BlurScratch& s) {
    const std::size_t len = std::size_t{width} * height * 3;
    s.blurred.resize(len);
    const float c = std::clamp(radius * 0.5f, 1.0f, 8.0f);
    if (c >= 2 && width >= 16 && height >= 16) {
        const std::uint32_t sw = std::clamp<std::uint32_t>(trunc_u32(std::round(float(width) / c)), 16, width);
        const std::uint32_t sh = std::clamp<std::uint32_t>(trunc_u32(std::round(float(height) / c)), 16, height);
        const std::size_t small = std::size_t{sw} * sh * 3;
        s.work.resize(2 * small);
        resample_rgb24(frame, width, height, {0, 0, double(width), double(height)}, s.work.data(), std::size_t{sw} * 3, sw, sh);
        const std::uint32_t r = std::max<std::uint32_t>(trunc_u32(std::round(radius / c)), 1);
        box_blur_rgb(s.work.data(), s.work.data() + small, sw, sh, r);
        resample_rgb24(s.work.data(), sw, sh, {0, 0, double(sw), double(sh)}, s.blurred.data(), std::size_t{width} * 3,
                       width, height);
        return;
    }
    s.work.resize(len);
    std::memcpy(s.blurred.data(), frame, len);
    box_blur_rgb(s.blurred.data(), s.work.data(), width, height, std::max<std::uint32_t>(trunc_u32(std::round(radius)), 1));
}

namespace {

struct Blend {
    std::uint32_t o, m;
    void apply(std::uint8_t* p, const std::uint8_t* b, std::size_t n) const {
        for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<std::uint8_t>((((p[i] * (256 - o) + b[i] * o) >> 8) * m) >> 8);
    }
};

Blend make_blend(float dim, float strength) {
    const float d = std::clamp(dim, 0.0f, 1.0f), s = std::clamp(strength, 0.0f, 1.0f);
    return {std::min<std::uint32_t>(trunc_u32(s * 256.0f), 256), std::min<std::uint32_t>(trunc_u32((1 - d) * 256.0f), 256)};
}

std::array<std::uint8_t, 256> dim_table(float d) {
    std::array<std::uint8_t, 256> t{};
    for (int v = 0; v < 256; ++v) t[v] = static_cast<std::uint8_t>(std::clamp<std::int64_t>(trunc_i64(v * (1.0f - d)), 0, 255));
    return t;
}

float rim_weight(float D, float R, float r_in) {
    if (r_in >= R || D >= R) return 1;
    const float t = (D - r_in) / (R - r_in);
    return t * t * (3 - 2 * t);
}

int clamp_rows(double v, std::uint32_t limit) {
    return static_cast<int>(std::clamp<std::int64_t>(trunc_i32(v), 0, limit));
}

// Walks the rows/chords of the circle: `outside(ptr, n)` for bytes outside the chords,
// `inside(x, y, D, ptr)` for pixels inside the chord beyond r_in.
template <typename Outside, typename Inside>
void walk_circle(std::uint8_t* f, std::uint32_t W, std::uint32_t H, float cx, float cy, float R, float r_in,
                 Outside&& outside, Inside&& inside) {
    const std::size_t row = std::size_t{W} * 3;
    const int y_lo = clamp_rows(std::floor(double(cy) - R), H);
    const int y_hi = clamp_rows(double(trunc_i32(std::ceil(double(cy) + R))) + 1, H);
    for (std::uint32_t y = 0; y < H; ++y) {
        std::uint8_t* r = f + y * row;
        if (int(y) < y_lo || int(y) >= y_hi) {
            outside(r, row, std::size_t{y} * row);
            continue;
        }
        const float dy = y + 0.5f - cy;
        const float hc = std::sqrt(std::max(R * R - dy * dy, 0.0f));
        const int x_lo = clamp_rows(std::floor(double(cx) - hc), W);
        const int x_hi = clamp_rows(double(trunc_i32(std::ceil(double(cx) + hc))) + 1, W);
        outside(r, std::size_t(x_lo) * 3, std::size_t{y} * row);
        if (x_hi < int(W)) outside(r + std::size_t(x_hi) * 3, row - std::size_t(x_hi) * 3, std::size_t{y} * row + std::size_t(x_hi) * 3);
        for (int x = x_lo; x < x_hi; ++x) {
            const float dx = x + 0.5f - cx;
            const float D = std::sqrt(dx * dx + dy * dy);
            if (D <= r_in) continue;
            inside(D, r + std::size_t(x) * 3, std::size_t{y} * row + std::size_t(x) * 3);
        }
    }
}

}  // namespace

void dim_blur_frame(std::span<std::uint8_t> frame, std::uint32_t W, std::uint32_t H, float dim, float blur_radius,
                    float strength, BlurScratch& scratch) {
    const std::size_t len = std::size_t{W} * H * 3;
    if (frame.size() < len) return;
    const float d = std::clamp(dim, 0.0f, 1.0f), s = std::clamp(strength, 0.0f, 1.0f);
    if (blur_radius >= 0.5f && s >= 0.01f) {
        blur_frame(frame.data(), W, H, blur_radius, scratch);
        make_blend(d, s).apply(frame.data(), scratch.blurred.data(), len);
    } else if (d > 0.001f) {
        const auto t = dim_table(d);
        for (std::size_t i = 0; i < len; ++i) frame[i] = t[frame[i]];
    }
}

void draw_spotlight(std::span<std::uint8_t> frame, std::uint32_t W, std::uint32_t H, float cx, float cy, float radius,
                    float feather, float dim, float blur_radius, float strength, BlurScratch& scratch) {
    const std::size_t len = std::size_t{W} * H * 3;
    const float s = std::clamp(strength, 0.0f, 1.0f);
    if (blur_radius >= 0.5f && s >= 0.01f) {
        if (frame.size() < len) return;
        blur_frame(frame.data(), W, H, blur_radius, scratch);
        const float d = std::clamp(dim, 0.0f, 1.0f), f = std::clamp(feather, 0.0f, 1.0f);
        const float R = std::max(radius, 0.5f);
        const float r_in = std::max(R * (1 - f), 0.0f);
        const Blend blend = make_blend(d, s);
        const std::uint8_t* B = scratch.blurred.data();
        walk_circle(
            frame.data(), W, H, cx, cy, R, r_in,
            [&](std::uint8_t* p, std::size_t n, std::size_t at) { blend.apply(p, B + at, n); },
            [&](float D, std::uint8_t* p, std::size_t at) {
                const float w = rim_weight(D, R, r_in);
                const float a = s * w, k = d * w;
                for (int ch = 0; ch < 3; ++ch) {
                    const float P = p[ch], Bv = B[at + ch];
                    p[ch] = static_cast<std::uint8_t>(std::clamp((P + (Bv - P) * a) * (1 - k), 0.0f, 255.0f));
                }
            });
        return;
    }
    if (radius <= 0.5f || dim <= 0.001f) return;
    if (frame.size() < len) return;
    const float d = std::min(dim, 1.0f);
    const auto table = dim_table(d);
    const float R = radius;
    const float r_in = std::max(R * (1 - std::clamp(feather, 0.0f, 1.0f)), 0.0f);
    walk_circle(
        frame.data(), W, H, cx, cy, R, r_in,
        [&](std::uint8_t* p, std::size_t n, std::size_t) {
            for (std::size_t i = 0; i < n; ++i) p[i] = table[p[i]];
        },
        [&](float D, std::uint8_t* p, std::size_t) {
            const float w = rim_weight(D, R, r_in);
            for (int ch = 0; ch < 3; ++ch)
                p[ch] = static_cast<std::uint8_t>(std::clamp(p[ch] * (1 - d * w), 0.0f, 255.0f));
        });
}

}  // namespace velkaro::compositing
