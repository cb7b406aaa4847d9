// Ink annotations drawn with their drawing-on animation and eraser dabs through a coverage
// mask.
#include "compositing/ink_render.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "compositing/annotate.h"

namespace velkaro::compositing {
namespace {

constexpr std::uint64_t kMaxCells = 64'000'000;

inline std::uint8_t round_to_byte(double v) { return static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0, 255.0)); }

// The pixels of a bounding box grown by one pixel, clipped to the mask.
struct Area {
    std::int64_t x0, x1, y0, y1;
};
Area area_of(const CoverageMask& m, double minx, double maxx, double miny, double maxy) {
    Area a;
    a.x0 = std::max<std::int64_t>(m.x0, static_cast<std::int64_t>(std::floor(minx)) - 1);
    a.x1 = std::min<std::int64_t>(m.x0 + m.cols - 1, static_cast<std::int64_t>(std::ceil(maxx)) + 1);
    a.y0 = std::max<std::int64_t>(m.y0, static_cast<std::int64_t>(std::floor(miny)) - 1);
    a.y1 = std::min<std::int64_t>(m.y0 + m.rows - 1, static_cast<std::int64_t>(std::ceil(maxy)) + 1);
    return a;
}

Result<std::array<double, 2>> pair_of(const Json& v) {
    if (!v.is_array() || v.size() != 2 || !v[0].is_number() || !v[1].is_number())
        return fail("invalid type: expected an array of 2 numbers");
    return std::array<double, 2>{v[0].get<double>(), v[1].get<double>()};
}

Result<std::vector<std::array<double, 3>>> triples_of(const Json& v) {
    if (!v.is_array()) return fail("invalid type: expected a sequence");
    std::vector<std::array<double, 3>> out;
    for (const auto& e : v) {
        if (!e.is_array() || e.size() != 3 || !e[0].is_number() || !e[1].is_number() || !e[2].is_number())
            return fail("invalid type: expected an array of 3 numbers");
        out.push_back({e[0].get<double>(), e[1].get<double>(), e[2].get<double>()});
    }
    return out;
}

Result<double> number_of(const Json& v) {
    if (!v.is_number()) return fail("invalid type: expected f64");
    return v.get<double>();
}

}  // namespace

int visit_ink_field(std::string_view key) {
    static constexpr std::string_view kKeys[] = {"kind", "w",  "pts", "from", "to",  "t0", "t1",
                                                 "head", "drag", "at", "num", "r", "ring", "mask"};
    for (int i = 0; i < 14; ++i)
        if (key == kKeys[i]) return i;
    return 14;
}

Result<InkCfg> read_ink_cfg(const Json& v) {
    if (!v.is_object()) return fail("invalid type: expected struct InkCfg");
    InkCfg c;
    bool has_kind = false, has_w = false;
    for (auto it = v.begin(); it != v.end(); ++it) {
        const int idx = visit_ink_field(it.key());
        const Json& val = it.value();
        if (idx == 14) continue;
        if (val.is_null() && idx >= 2) continue;
        auto store_opt = [&](std::optional<double>& dst) -> Result<void> {
            auto n = number_of(val);
            if (!n) return std::unexpected(n.error());
            dst = *n;
            return {};
        };
        Result<void> r;
        switch (idx) {
        case 0:
            if (!val.is_string()) return fail("invalid type: expected a string for `kind`");
            c.kind = val.get<std::string>();
            has_kind = true;
            break;
        case 1: {
            auto n = number_of(val);
            if (!n) return std::unexpected(n.error());
            c.w = *n;
            has_w = true;
            break;
        }
        case 2: {
            auto t = triples_of(val);
            if (!t) return std::unexpected(t.error());
            c.pts = std::move(*t);
            break;
        }
        case 3:
        case 4:
        case 9: {
            auto p = pair_of(val);
            if (!p) return std::unexpected(p.error());
            (idx == 3 ? c.from : idx == 4 ? c.to : c.at) = *p;
            break;
        }
        case 5: r = store_opt(c.t0); break;
        case 6: r = store_opt(c.t1); break;
        case 7: r = store_opt(c.head); break;
        case 8: {
            auto t = triples_of(val);
            if (!t) return std::unexpected(t.error());
            c.drag = std::move(*t);
            break;
        }
        case 10:
            if (!val.is_number_unsigned() || val.get<std::uint64_t>() > 0xffffffffull)
                return fail("invalid value: expected u32 for `num`");
            c.num = static_cast<std::uint32_t>(val.get<std::uint64_t>());
            break;
        case 11: r = store_opt(c.r); break;
        case 12: r = store_opt(c.ring); break;
        case 13: {
            if (!val.is_array()) return fail("invalid type: expected a sequence for `mask`");
            std::vector<InkDab> dabs;
            for (const auto& d : val) {
                if (!d.is_array() || d.size() != 5) return fail("invalid length: expected 5 elements in a dab");
                for (int k = 0; k < 4; ++k)
                    if (!d[k].is_number()) return fail("invalid type: expected f64 in a dab");
                if (!d[4].is_null() && !d[4].is_number()) return fail("invalid type: expected f64 or null in a dab");
                InkDab dab{d[0].get<double>(), d[1].get<double>(), d[2].get<double>(), d[3].get<double>(), std::nullopt};
                if (d[4].is_number()) dab.t_off = d[4].get<double>();
                dabs.push_back(dab);
            }
            c.mask = std::move(dabs);
            break;
        }
        }
        if (!r) return std::unexpected(r.error());
    }
    if (!has_kind) return fail("missing field `kind`");
    if (!has_w) return fail("missing field `w`");
    return c;
}

std::optional<std::array<double, 2>> ink_end_point(const InkCfg& ink, double time) {
    if (!ink.from || !ink.to) return std::nullopt;
    const double a = ink.t0.value_or(-1'000'000'000.0);
    const double b = ink.t1.value_or(a);
    if (time < a) return std::nullopt;
    if (time >= b) return ink.to;
    auto lerp = [](std::array<double, 2> p, std::array<double, 2> q, double ts, double te, double t) {
        const double f = te - ts > 0.000001 ? (t - ts) / (te - ts) : 1.0;
        return std::array<double, 2>{p[0] + f * (q[0] - p[0]), p[1] + f * (q[1] - p[1])};
    };
    if (ink.drag && !ink.drag->empty()) {
        const auto& d = *ink.drag;
        if (time < d[0][2]) return lerp(*ink.from, {d[0][0], d[0][1]}, a, d[0][2], time);
        for (std::size_t i = 1; i < d.size(); ++i)
            if (time < d[i][2]) return lerp({d[i - 1][0], d[i - 1][1]}, {d[i][0], d[i][1]}, d[i - 1][2], d[i][2], time);
        return std::array<double, 2>{d.back()[0], d.back()[1]};
    }
    if (b - a < 0.02) return ink.to;
    const double f = std::clamp((time - a) / (b - a), 0.0, 1.0);
    return std::array<double, 2>{(*ink.from)[0] + f * ((*ink.to)[0] - (*ink.from)[0]),
                                 (*ink.from)[1] + f * ((*ink.to)[1] - (*ink.from)[1])};
}

std::vector<ActiveDab> active_mask_dabs(const std::vector<InkDab>& mask, double time, double ox, double oy, double scale) {
    std::vector<ActiveDab> out;
    for (const auto& d : mask)
        if (time >= d.t_on && (!d.t_off || time < *d.t_off))
            out.push_back({d.x * scale + ox, d.y * scale + oy, d.size * scale * 0.5});
    return out;
}

void cover_capsule(CoverageMask& m, double ax, double ay, double bx, double by, double h) {
    const Area ar = area_of(m, std::min(ax, bx) - h, std::max(ax, bx) + h, std::min(ay, by) - h, std::max(ay, by) + h);
    const double ex = bx - ax, ey = by - ay, len2 = ex * ex + ey * ey;
    for (std::int64_t y = ar.y0; y <= ar.y1; ++y)
        for (std::int64_t x = ar.x0; x <= ar.x1; ++x) {
            const double px = x + 0.5, py = y + 0.5;
            double d;
            if (len2 <= 1e-12) {
                d = std::hypot(px - ax, py - ay);
            } else {
                const double t = std::clamp(((px - ax) * ex + (py - ay) * ey) / len2, 0.0, 1.0);
                d = std::hypot(px - (ax + t * ex), py - (ay + t * ey));
            }
            const double cov = std::clamp(h - d + 0.5, 0.0, 1.0);
            if (cov > 0) m.put(x, y, static_cast<float>(cov));
        }
}

void cover_rect_outline(CoverageMask& m, double cx, double cy, double hx, double hy, double h) {
    const Area ar = area_of(m, cx - hx - h, cx + hx + h, cy - hy - h, cy + hy + h);
    for (std::int64_t y = ar.y0; y <= ar.y1; ++y)
        for (std::int64_t x = ar.x0; x <= ar.x1; ++x) {
            const double dx = std::fabs(x + 0.5 - cx) - hx, dy = std::fabs(y + 0.5 - cy) - hy;
            const double cov = std::clamp(h - std::fabs(std::max(dx, dy)) + 0.5, 0.0, 1.0);
            if (cov > 0) m.put(x, y, static_cast<float>(cov));
        }
}

void cover_ellipse_outline(CoverageMask& m, double cx, double cy, double rx, double ry, double h) {
    const Area ar = area_of(m, cx - rx - h, cx + rx + h, cy - ry - h, cy + ry + h);
    for (std::int64_t y = ar.y0; y <= ar.y1; ++y)
        for (std::int64_t x = ar.x0; x <= ar.x1; ++x) {
            const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
            const double F = dx * dx / (rx * rx) + dy * dy / (ry * ry) - 1;
            const double g = std::hypot(2 * dx / (rx * rx), 2 * dy / (ry * ry));
            const double est = std::fabs(F) / std::max(g, 1e-9);
            const double cov = std::clamp(h - est + 0.5, 0.0, 1.0);
            if (cov > 0) m.put(x, y, static_cast<float>(cov));
        }
}

void cover_triangle(CoverageMask& m, double ax, double ay, double bx, double by, double cx, double cy) {
    const std::vector<Contour> tri = {{{ax, ay}, {bx, by}, {cx, cy}}};
    const Area ar = area_of(m, std::min({ax, bx, cx}), std::max({ax, bx, cx}), std::min({ay, by, cy}), std::max({ay, by, cy}));
    for (std::int64_t y = ar.y0; y <= ar.y1; ++y)
        for (std::int64_t x = ar.x0; x <= ar.x1; ++x) {
            const double cov = std::clamp(0.5 - signed_distance_to_outlines(tri, x + 0.5, y + 0.5), 0.0, 1.0);
            if (cov > 0) m.put(x, y, static_cast<float>(cov));
        }
}

void draw_ink_annotation(std::uint8_t* frame, std::size_t frame_len, std::uint32_t width, std::uint32_t height,
                         const InkCfg& ink, std::string_view colour, double opacity, double ox, double oy, double scale,
                         double time) {
    if (!(opacity >= 0.005)) return;
    const double a = std::clamp(opacity, 0.0, 1.0);
    const Rgb col = parse_hex_rgb(colour).value_or(Rgb{255, 59, 48});
    const bool valid = std::isfinite(ox) && std::isfinite(oy) && std::isfinite(scale) && scale > 0;
    if (ink.kind == "board") {
        const std::size_t n = std::min(frame_len / 3, std::size_t{width} * height);
        for (std::size_t i = 0; i < n * 3; ++i) frame[i] = round_to_byte(frame[i] * (1 - a) + col[i % 3] * a);
        return;
    }
    if (!valid || width == 0 || height == 0) return;
    auto px = [&](double x, double y) { return std::array<double, 2>{x * scale + ox, y * scale + oy}; };
    auto blend = [&](std::int64_t x, std::int64_t y, double k) {
        const std::size_t at = (static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)) * 3;
        if (at + 2 >= frame_len) return;
        for (int ch = 0; ch < 3; ++ch) frame[at + ch] = round_to_byte(col[ch] * k + frame[at + ch] * (1 - k));
    };
    const std::vector<ActiveDab> dabs = ink.mask ? active_mask_dabs(*ink.mask, time, ox, oy, scale) : std::vector<ActiveDab>{};
    auto erased = [&](double cx, double cy) {
        for (const auto& d : dabs)
            if (std::fabs(cx - d.x) <= d.half && std::fabs(cy - d.y) <= d.half) return true;
        return false;
    };

    if (ink.kind == "badge") {
        if (!ink.at || !ink.r) return;
        const auto C = px((*ink.at)[0], (*ink.at)[1]);
        const double R = *ink.r * scale, G = ink.ring.value_or(2) * scale;
        if (!std::isfinite(C[0]) || !std::isfinite(C[1]) || !std::isfinite(R) || !std::isfinite(G)) return;
        const auto digits = layout_digit_outlines(ink.num.value_or(1), C[0], C[1], 0.79 * R);
        const double e = R + G + 1;
        const auto y0 = static_cast<std::int64_t>(std::max(std::floor(C[1] - e), 0.0));
        const auto y1 = static_cast<std::int64_t>(std::min(std::ceil(C[1] + e), double(height) - 1));
        const auto x0 = static_cast<std::int64_t>(std::max(std::floor(C[0] - e), 0.0));
        const auto x1 = static_cast<std::int64_t>(std::min(std::ceil(C[0] + e), double(width) - 1));
        for (std::int64_t y = y0; y <= y1; ++y)
            for (std::int64_t x = x0; x <= x1; ++x) {
                const double pxc = x + 0.5, pyc = y + 0.5;
                if (erased(pxc, pyc)) continue;
                const double d = std::hypot(pxc - C[0], pyc - C[1]);
                const float f = static_cast<float>(std::clamp(0.5 - (d - R), 0.0, 1.0));
                const float g = static_cast<float>(std::clamp(G / 2 - std::fabs(d - R) + 0.5, 0.0, 1.0));
                const double q = (d < R && !digits.empty())
                                     ? std::clamp(0.5 - signed_distance_to_outlines(digits, pxc, pyc), 0.0, 1.0)
                                     : 0.0;
                if (std::max(f, g) <= 0) continue;
                double pc[3] = {0, 0, 0}, alpha = 0;
                auto layer = [&](double k, double r, double gg, double b) {
                    pc[0] = pc[0] * (1 - k) + r * k;
                    pc[1] = pc[1] * (1 - k) + gg * k;
                    pc[2] = pc[2] * (1 - k) + b * k;
                    alpha = alpha * (1 - k) + k;
                };
                layer(f, col[0], col[1], col[2]);
                layer(g, 255, 255, 255);
                layer(q, 255, 255, 255);
                const std::size_t at = (static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)) * 3;
                if (at + 2 >= frame_len) continue;
                for (int ch = 0; ch < 3; ++ch) frame[at + ch] = round_to_byte(a * pc[ch] + frame[at + ch] * (1 - alpha * a));
            }
        return;
    }

    static constexpr std::string_view kStrokeKinds[] = {"pen", "line", "rect", "arrow", "circle"};
    if (std::find(std::begin(kStrokeKinds), std::end(kStrokeKinds), ink.kind) == std::end(kStrokeKinds)) return;
    const double hw = std::max(ink.w * scale * 0.5, 0.5);
    double minx = std::numeric_limits<double>::infinity(), maxx = -minx, miny = minx, maxy = -minx;
    bool any = false;
    auto include = [&](double x, double y) {
        const auto p = px(x, y);
        minx = std::min(minx, p[0]);
        maxx = std::max(maxx, p[0]);
        miny = std::min(miny, p[1]);
        maxy = std::max(maxy, p[1]);
        any = true;
    };
    if (ink.pts)
        for (const auto& p : *ink.pts) include(p[0], p[1]);
    if (ink.from) include((*ink.from)[0], (*ink.from)[1]);
    if (ink.to) include((*ink.to)[0], (*ink.to)[1]);
    if (ink.drag)
        for (const auto& p : *ink.drag) include(p[0], p[1]);
    if (!any || !std::isfinite(minx + maxx + miny + maxy)) return;
    // An arrow's head (4 widths long when not given) spreads 0.6 of its length to each
    // side of the line: the drawn area holds all of it.
    const double head = std::max(ink.head.value_or(ink.kind == "arrow" ? 4 * ink.w : 0.0), 0.0);
    const double m = hw + (std::isfinite(head) ? head : 0.0) * scale + 2;
    const double fx0 = std::max(std::floor(minx - m) - 1, 0.0), fx1 = std::min(std::ceil(maxx + m) + 1, double(width) - 1);
    const double fy0 = std::max(std::floor(miny - m) - 1, 0.0), fy1 = std::min(std::ceil(maxy + m) + 1, double(height) - 1);
    if (fx1 < fx0 || fy1 < fy0) return;
    if ((fx1 - fx0 + 1) * (fy1 - fy0 + 1) > double(kMaxCells)) return;
    CoverageMask mask;
    mask.x0 = static_cast<std::int64_t>(fx0);
    mask.y0 = static_cast<std::int64_t>(fy0);
    mask.cols = static_cast<std::int64_t>(fx1 - fx0 + 1);
    mask.rows = static_cast<std::int64_t>(fy1 - fy0 + 1);
    mask.cells.assign(static_cast<std::size_t>(mask.cols * mask.rows), 0.0f);

    if (ink.kind == "pen") {
        if (!ink.pts || ink.pts->size() < 2) return;
        const auto& p = *ink.pts;
        for (std::size_t i = 1; i < p.size(); ++i) {
            if (p[i][2] > time) break;
            const auto A = px(p[i - 1][0], p[i - 1][1]), B = px(p[i][0], p[i][1]);
            cover_capsule(mask, A[0], A[1], B[0], B[1], hw);
        }
    } else {
        const auto end = ink_end_point(ink, time);
        if (!end) return;
        const auto P = px((*ink.from)[0], (*ink.from)[1]);
        const auto Q = px((*end)[0], (*end)[1]);
        const double cx = (P[0] + Q[0]) / 2, cy = (P[1] + Q[1]) / 2;
        const double hx = std::fabs(Q[0] - P[0]) / 2, hy = std::fabs(Q[1] - P[1]) / 2;
        if (ink.kind == "line") {
            cover_capsule(mask, P[0], P[1], Q[0], Q[1], hw);
        } else if (ink.kind == "rect") {
            cover_rect_outline(mask, cx, cy, hx, hy, hw);
        } else if (ink.kind == "circle") {
            cover_ellipse_outline(mask, cx, cy, std::max(hx, scale), std::max(hy, scale), hw);
        } else {  // arrow
            const double L = std::hypot(Q[0] - P[0], Q[1] - P[1]);
            if (L < 0.01) return;
            const double ux = (Q[0] - P[0]) / L, uy = (Q[1] - P[1]) / L;
            const double H = std::min(L, ink.head.value_or(4 * ink.w) * scale);
            const double bx = Q[0] - H * ux, by = Q[1] - H * uy;
            cover_capsule(mask, P[0], P[1], bx, by, hw);
            cover_triangle(mask, Q[0], Q[1], bx + 0.6 * H * -uy, by + 0.6 * H * ux, bx - 0.6 * H * -uy, by - 0.6 * H * ux);
        }
    }
    for (const auto& d : dabs)
        for (std::int64_t y = mask.y0; y < mask.y0 + mask.rows; ++y)
            for (std::int64_t x = mask.x0; x < mask.x0 + mask.cols; ++x)
                if (std::fabs(x + 0.5 - d.x) <= d.half && std::fabs(y + 0.5 - d.y) <= d.half)
                    mask.cells[static_cast<std::size_t>((y - mask.y0) * mask.cols + (x - mask.x0))] = 0;
    for (std::int64_t y = 0; y < mask.rows; ++y)
        for (std::int64_t x = 0; x < mask.cols; ++x) {
            const double k = mask.cells[static_cast<std::size_t>(y * mask.cols + x)] * a;
            if (k > 0) blend(mask.x0 + x, mask.y0 + y, k);
        }
}

}  // namespace velkaro::compositing
