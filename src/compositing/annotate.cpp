// Annotation drawing on rgb24 frames: colour texts, outlined digits from the built-in
// font, shape marks with badges, arrows and lead lines.
#include "compositing/annotate.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <numbers>

#include "util/json.h"
#include "util/text.h"

namespace velkaro::compositing {
namespace {

struct Glyph {
    double advance = 0;
    std::vector<Contour> contours;
};

const std::array<Glyph, 10>& digit_font() {
    static const std::array<Glyph, 10> font = [] {
        std::array<Glyph, 10> f;
        const Json doc = Json::parse(detail::kDigitFontJson);
        const Json& digits = doc.at("digits");
        for (int d = 0; d < 10; ++d) {
            const Json& g = digits.at(std::to_string(d));
            f[d].advance = g.at("adv").get<double>();
            for (const auto& c : g.at("contours")) {
                Contour contour;
                for (const auto& p : c) contour.push_back({p.at(0).get<double>(), p.at(1).get<double>()});
                f[d].contours.push_back(std::move(contour));
            }
        }
        return f;
    }();
    return font;
}

int hexv(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

inline double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }

inline std::uint8_t round_byte(double v) { return static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0, 255.0)); }

double segment_distance(double px, double py, Point2 a, Point2 b) {
    const double ex = b.x - a.x, ey = b.y - a.y;
    const double len2 = ex * ex + ey * ey;
    const double t = len2 <= 1e-12 ? 0.0 : std::clamp(((px - a.x) * ex + (py - a.y) * ey) / len2, 0.0, 1.0);
    return std::hypot(px - (a.x + t * ex), py - (a.y + t * ey));
}

// Columns of a span [u, v], widened by one pixel each way and clipped to the frame.
Span to_columns(double u, double v, std::uint32_t width) {
    const double lo = std::max(std::floor(u - 1), 0.0);
    const double hi = std::min(std::ceil(v + 1), double(width) - 1);
    if (!(hi >= lo)) return {1, 0};
    return {static_cast<std::int64_t>(lo), static_cast<std::int64_t>(hi)};
}

// Spans of row centre yc that a round-ended segment of half-width h can reach.
void segment_spans(std::vector<Span>& spans, Point2 a, Point2 b, double h, double yc, std::uint32_t width) {
    const double dy = b.y - a.y;
    if (std::fabs(dy) < 1e-9) {
        if (std::fabs(yc - a.y) <= h) spans.push_back(to_columns(std::min(a.x, b.x) - h, std::max(a.x, b.x) + h, width));
    } else {
        double t0 = (yc - h - a.y) / dy, t1 = (yc + h - a.y) / dy;
        if (t0 > t1) std::swap(t0, t1);
        t0 = std::max(t0, 0.0);
        t1 = std::min(t1, 1.0);
        if (t0 <= t1) {
            const double x0 = a.x + t0 * (b.x - a.x), x1 = a.x + t1 * (b.x - a.x);
            spans.push_back(to_columns(std::min(x0, x1) - h, std::max(x0, x1) + h, width));
        }
    }
    for (const Point2& e : {a, b})
        if (std::fabs(yc - e.y) <= h) spans.push_back(to_columns(e.x - h, e.x + h, width));
}

void blend_pixel(std::uint8_t* p, const Rgb& c, double k, double a) {
    for (int ch = 0; ch < 3; ++ch) p[ch] = round_byte(k * c[ch] * a + p[ch] * (1 - k * a));
}

}  // namespace

std::optional<Rgb> parse_hex_rgb(std::string_view text) {
    text = trim_unicode_white(text);
    while (!text.empty() && text.front() == '#') text.remove_prefix(1);
    if (text.size() != 6) return std::nullopt;
    Rgb out{};
    for (int i = 0; i < 3; ++i) {
        const int hi = hexv(text[2 * i]), lo = hexv(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    return out;
}

std::vector<Contour> layout_digit_outlines(std::uint32_t number, double cx, double cy, double height) {
    const auto& font = digit_font();
    const std::string digits = std::to_string(number);
    std::vector<Contour> out;
    double pen = 0;
    for (char ch : digits) {
        const Glyph& g = font[ch - '0'];
        for (const auto& c : g.contours) {
            Contour copy = c;
            for (auto& p : copy) p.x += pen;
            out.push_back(std::move(copy));
        }
        pen += g.advance;
    }
    if (out.empty()) return out;
    double minx = std::numeric_limits<double>::infinity(), maxx = -minx, miny = minx, maxy = -minx;
    for (const auto& c : out)
        for (const auto& p : c) {
            minx = std::min(minx, p.x);
            maxx = std::max(maxx, p.x);
            miny = std::min(miny, p.y);
            maxy = std::max(maxy, p.y);
        }
    const double tw = maxx - minx;
    const double s = std::min(height, 1.5 * height / std::max(tw, 0.000001));
    const double mx = (minx + maxx) / 2, my = (miny + maxy) / 2;
    for (auto& c : out)
        for (auto& p : c) p = {(p.x - mx) * s + cx, (p.y - my) * s + cy};
    return out;
}

double signed_distance_to_outlines(const std::vector<Contour>& contours, double px, double py) {
    double d = std::numeric_limits<double>::infinity();
    bool inside = false;
    for (const auto& c : contours) {
        const std::size_t n = c.size();
        for (std::size_t i = 0; i < n; ++i) {
            const Point2 a = c[i == 0 ? n - 1 : i - 1], b = c[i];
            d = std::min(d, segment_distance(px, py, a, b));
            const double ex = b.x - a.x, ey = b.y - a.y;
            if ((py < a.y) != (py < b.y) && px < (py - a.y) * ex / ey + a.x) inside = !inside;
        }
    }
    return inside ? -d : d;
}

// ---- shape marks ----

ShapeLayout layout_number_badge(double x, double y, double w, double h, double FW, double FH,
                                std::optional<double> stroke_factor, std::optional<std::string> corner,
                                std::optional<std::uint32_t> number, bool hide_frame,
                                std::optional<double> radius_factor, bool ellipse) {
    ShapeLayout out;
    const double sf = std::clamp(stroke_factor.value_or(0.006), 0.002, 0.02);
    const double sw = std::max(sf * FH, 1.5);
    const double rf = std::clamp(radius_factor.value_or(0.0), 0.0, 0.5);
    const double hx = std::max(w / 2, 0.5), hy = std::max(h / 2, 0.5);
    const double r = std::max(3 * sw, 0.018 * FH);
    const double ring = std::max(1.0, 0.0019 * FH);
    out.shape = {x, y, hx, hy, 0, sw, 2};
    std::optional<Point2> at;
    if (hide_frame) {
        if (number && *number != 0) at = Point2{x, y};
    } else {
        out.shape.kind = ellipse ? 1 : 0;
        out.shape.corner_radius = std::min({std::max(0.75 * sw, 2 * rf * std::min(hx, hy)), hx, hy});
        if (corner && number && *number != 0) {
            double ox = hx + sw / 2, oy = hy + sw / 2;
            if (ellipse) {
                ox /= std::numbers::sqrt2;
                oy /= std::numbers::sqrt2;
            } else if (rf > 0) {
                const double k = sw / 2 + out.shape.corner_radius;
                ox = ox - k + k / std::numbers::sqrt2;
                oy = oy - k + k / std::numbers::sqrt2;
            }
            double sx = 1, sy = 1;
            if (corner->size() == 2) {
                if (*corner == "tl") sx = sy = -1;
                else if (*corner == "tr") sy = -1;
                else if (*corner == "bl") sx = -1;
            }
            at = Point2{x + sx * ox, y + sy * oy};
        }
    }
    if (at) {
        const double c = r + ring;
        if (FW > 2 * c) at->x = std::clamp(at->x, c, FW - c);
        if (FH > 2 * c) at->y = std::clamp(at->y, c, FH - c);
        NumberBadge b;
        b.cx = at->x;
        b.cy = at->y;
        b.r = r;
        b.ring = ring;
        b.digits = layout_digit_outlines(*number, at->x, at->y, r);
        out.badge = std::move(b);
    }
    return out;
}

EllipsePoint closest_point_on_ellipse(double px, double py, double a, double b) {
    const double ax = std::fabs(px), ay = std::fabs(py);
    double tx = 1 / std::numbers::sqrt2, ty = 1 / std::numbers::sqrt2;
    for (int i = 0; i < 4; ++i) {
        const double x = a * tx, y = b * ty;
        const double ex = (a * a - b * b) * tx * tx * tx / a, ey = (b * b - a * a) * ty * ty * ty / b;
        const double r = std::hypot(x - ex, y - ey), q = std::hypot(ax - ex, ay - ey);
        if (q < 1e-12) break;
        tx = std::clamp(((ax - ex) * r / q + ex) / a, 0.0, 1.0);
        ty = std::clamp(((ay - ey) * r / q + ey) / b, 0.0, 1.0);
        const double len = std::hypot(tx, ty);
        if (len <= 1e-12) {
            if (a > b) tx = 0, ty = 1;
            else tx = 1, ty = 0;
            break;
        }
        tx /= len;
        ty /= len;
    }
    const double x = std::copysign(a * tx, px), y = std::copysign(b * ty, py);
    return {x, y, std::atan2(y / b, x / a)};
}

std::vector<Span> merge_spans(std::vector<Span> spans) {
    std::erase_if(spans, [](const Span& s) { return s.first > s.second; });
    std::sort(spans.begin(), spans.end());
    std::vector<Span> out;
    for (const auto& s : spans) {
        if (!out.empty() && s.first <= out.back().second + 1)
            out.back().second = std::max(out.back().second, s.second);
        else
            out.push_back(s);
    }
    return out;
}

namespace {

double box_reveal_position(const ShapeMark& s, double px, double py) {
    const double X = s.hx - s.corner_radius, Y = s.hy - s.corner_radius;
    const double t = s.stroke / 2 + s.corner_radius;
    const double W = px - s.cx, Z = py - s.cy;
    const double T = 2 * X, S = 2 * Y, Q = t * std::numbers::pi / 2;
    const double hp = std::numbers::pi / 2;
    if (std::fabs(W) > X && std::fabs(Z) > Y) {
        const double beta = std::atan2(Z - std::copysign(Y, Z), W - std::copysign(X, W));
        if (W > 0 && Z < 0) return T + t * std::clamp(beta + hp, 0.0, hp);
        if (W > 0 && Z > 0) return T + Q + S + t * std::clamp(beta, 0.0, hp);
        if (W < 0 && Z > 0) return 2 * T + S + 2 * Q + t * std::clamp(beta - hp, 0.0, hp);
        return 2 * T + 2 * S + 3 * Q + t * std::clamp(beta + std::numbers::pi, 0.0, hp);
    }
    if (std::fabs(Z) - Y > std::fabs(W) - X) {
        if (Z < 0) return std::clamp(W + X, 0.0, T);
        return T + 2 * Q + S + std::clamp(X - W, 0.0, T);
    }
    if (W > 0) return T + Q + std::clamp(Z + Y, 0.0, S);
    return 2 * T + S + 3 * Q + std::clamp(Y - Z, 0.0, S);
}

bool finite_all(std::initializer_list<double> v) {
    return std::all_of(v.begin(), v.end(), [](double d) { return std::isfinite(d); });
}

}  // namespace

void draw_shape_marks(std::uint8_t* frame, std::size_t frame_len, std::uint32_t width, std::uint32_t height,
                      const std::optional<ShapeMark>& shape_in, const std::optional<NumberBadge>& badge_in,
                      std::string_view colour, double opacity, double progress) {
    std::optional<ShapeMark> shape = shape_in;
    if (shape && shape->kind == 2) shape.reset();
    if (shape && !finite_all({shape->cx, shape->cy, shape->hx, shape->hy, shape->corner_radius, shape->stroke})) return;
    if (badge_in && !finite_all({badge_in->cx, badge_in->cy, badge_in->r, badge_in->ring})) return;
    if (!shape && !badge_in) return;
    if (width == 0 || height == 0) return;
    const Rgb col = parse_hex_rgb(colour).value_or(Rgb{255, 59, 48});
    const double lum = 0.2126 * col[0] + 0.7152 * col[1] + 0.0722 * col[2];
    const double grey = lum / 255 > 0.6 ? 17 : 255;
    const double a = clamp01(opacity);
    if (a < 0.005) return;
    const double m = std::isfinite(progress) ? clamp01(progress) : 1.0;
    const double ba = shape ? clamp01((m - 0.75) * 4) : m;
    const NumberBadge* badge = badge_in && ba > 0 ? &*badge_in : nullptr;
    if (!shape && !badge) return;

    double top = std::numeric_limits<double>::infinity(), bottom = -top;
    if (shape) {
        top = std::min(top, shape->cy - shape->hy - shape->stroke);
        bottom = std::max(bottom, shape->cy + shape->hy + shape->stroke);
    }
    if (badge) {
        top = std::min(top, badge->cy - badge->r - badge->ring);
        bottom = std::max(bottom, badge->cy + badge->r + badge->ring);
    }
    const double fy0 = std::max(std::floor(top - 1), 0.0), fy1 = std::min(std::ceil(bottom + 1), double(height) - 1);
    if (!(fy1 >= fy0)) return;

    const double A = shape ? shape->hx + shape->stroke / 2 : 0, B = shape ? shape->hy + shape->stroke / 2 : 0;
    const double box_len = shape ? 2 * std::numbers::pi * (shape->stroke / 2 + shape->corner_radius) +
                                       4 * (shape->hx - shape->corner_radius) + 4 * (shape->hy - shape->corner_radius)
                                 : 0;
    std::vector<Span> spans;
    for (auto y = static_cast<std::int64_t>(fy0); y <= static_cast<std::int64_t>(fy1); ++y) {
        const double yc = y + 0.5;
        spans.clear();
        if (shape) {
            const ShapeMark& s = *shape;
            if (s.kind == 1) {
                const double U = A, V = B;
                const double f = (s.stroke / 2 + 1.5) / std::min(U, V);
                const double dy = std::fabs(yc - s.cy);
                if (dy < V * (1 + f)) {
                    const double q = (yc - s.cy) / (V * (1 + f));
                    const double wo = std::sqrt(std::max(0.0, 1 - q * q)) * U * (1 + f);
                    if (1 - f > 0 && dy < V * (1 - f)) {
                        const double qi = (yc - s.cy) / (V * (1 - f));
                        const double wi = std::sqrt(std::max(0.0, 1 - qi * qi)) * U * (1 - f);
                        spans.push_back(to_columns(s.cx - wo, s.cx - wi, width));
                        spans.push_back(to_columns(s.cx + wi, s.cx + wo, width));
                    } else {
                        spans.push_back(to_columns(s.cx - wo, s.cx + wo, width));
                    }
                }
            } else if (std::fabs(yc - s.cy) <= s.hy + s.stroke) {
                if (std::fabs(yc - s.cy) < s.hy - s.corner_radius - 1) {
                    spans.push_back(to_columns(s.cx - s.hx - s.stroke, s.cx - s.hx + 1, width));
                    spans.push_back(to_columns(s.cx + s.hx - 1, s.cx + s.hx + s.stroke, width));
                } else {
                    spans.push_back(to_columns(s.cx - s.hx - s.stroke, s.cx + s.hx + s.stroke, width));
                }
            }
        }
        if (badge) {
            const double R = badge->r + badge->ring;
            const double dy = std::fabs(yc - badge->cy);
            if (dy <= R + 1) {
                const double hc = std::sqrt(R * R - std::min(R, dy) * std::min(R, dy)) + 1;
                spans.push_back(to_columns(badge->cx - hc, badge->cx + hc, width));
            }
        }
        for (const auto& [c0, c1] : merge_spans(spans)) {
            for (std::int64_t x = c0; x <= c1; ++x) {
                const std::size_t at = (static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)) * 3;
                if (at + 2 >= frame_len) continue;
                const double px = x + 0.5, py = yc;
                double pc[3] = {0, 0, 0}, alpha = 0;
                auto layer = [&](double k, double r, double g, double b) {
                    if (k <= 0) return;
                    pc[0] = pc[0] * (1 - k) + r * k;
                    pc[1] = pc[1] * (1 - k) + g * k;
                    pc[2] = pc[2] * (1 - k) + b * k;
                    alpha = alpha * (1 - k) + k;
                };
                if (shape) {
                    const ShapeMark& s = *shape;
                    double d, reveal = 1;
                    if (s.kind == 1) {
                        const auto cp = closest_point_on_ellipse(px - s.cx, py - s.cy, A, B);
                        d = std::hypot(px - s.cx - cp.x, py - s.cy - cp.y) - s.stroke / 2;
                        if (m < 1) {
                            double phi = std::fmod(cp.theta + std::numbers::pi / 2, 2 * std::numbers::pi);
                            if (phi < 0) phi += 2 * std::numbers::pi;
                            const double speed = std::hypot(A * std::sin(cp.theta), B * std::cos(cp.theta));
                            reveal = clamp01((2 * std::numbers::pi * m - phi) * speed + 0.5);
                        }
                    } else {
                        const double qx = std::fabs(px - s.cx) - s.hx + s.corner_radius;
                        const double qy = std::fabs(py - s.cy) - s.hy + s.corner_radius;
                        const double sd = std::min(std::max(qx, qy), 0.0) +
                                          std::hypot(std::max(qx, 0.0), std::max(qy, 0.0)) - s.corner_radius;
                        d = std::fabs(sd - s.stroke / 2) - s.stroke / 2;
                        if (m < 1) reveal = clamp01(box_len * m - box_reveal_position(s, px, py) + 0.5);
                    }
                    layer(clamp01(0.5 - d) * reveal, col[0], col[1], col[2]);
                }
                if (badge) {
                    const double D = std::hypot(px - badge->cx, py - badge->cy);
                    if (D <= badge->r + badge->ring + 1) {
                        layer(clamp01(badge->r + badge->ring - D + 0.5) * ba, grey, grey, grey);
                        layer(clamp01(badge->r - D + 0.5) * ba, col[0], col[1], col[2]);
                        if (D < badge->r && !badge->digits.empty())
                            layer(clamp01(0.5 - signed_distance_to_outlines(badge->digits, px, py)) * ba, grey, grey, grey);
                    }
                }
                if (alpha > 0) {
                    std::uint8_t* p = frame + at;
                    for (int ch = 0; ch < 3; ++ch) p[ch] = round_byte(a * pc[ch] + p[ch] * (1 - a * alpha));
                }
            }
        }
    }
}

// ---- arrows and lead lines ----

void draw_stroke_item(std::uint8_t* frame, std::size_t frame_len, std::uint32_t width, std::uint32_t height,
                      const ArrowItem& ar, std::string_view colour, double opacity) {
    if (!finite_all({ar.tail.x, ar.tail.y, ar.head_base.x, ar.head_base.y, ar.tip.x, ar.tip.y, ar.corner1.x,
                     ar.corner1.y, ar.corner2.x, ar.corner2.y, ar.stroke}))
        return;
    if (width == 0 || height == 0) return;
    const Rgb col = parse_hex_rgb(colour).value_or(Rgb{255, 59, 48});
    const double a = clamp01(opacity);
    if (a < 0.005) return;
    const double h = ar.stroke / 2;
    const Point2 pts[5] = {ar.tail, ar.head_base, ar.tip, ar.corner1, ar.corner2};
    double miny = pts[0].y, maxy = pts[0].y;
    for (const auto& p : pts) {
        miny = std::min(miny, p.y);
        maxy = std::max(maxy, p.y);
    }
    const std::vector<Contour> head = {{ar.tip, ar.corner1, ar.corner2}};
    double hminx = ar.tip.x, hmaxx = ar.tip.x, hminy = ar.tip.y, hmaxy = ar.tip.y;
    for (const auto& p : {ar.corner1, ar.corner2}) {
        hminx = std::min(hminx, p.x);
        hmaxx = std::max(hmaxx, p.x);
        hminy = std::min(hminy, p.y);
        hmaxy = std::max(hmaxy, p.y);
    }
    const double y0 = std::max(std::floor(miny - (h + 1) - 1), 0.0);
    const double y1 = std::min(std::ceil(maxy + (h + 1) + 1), double(height) - 1);
    std::vector<Span> spans;
    for (auto y = static_cast<std::int64_t>(y0); y <= static_cast<std::int64_t>(y1); ++y) {
        const double yc = y + 0.5;
        spans.clear();
        segment_spans(spans, ar.tail, ar.head_base, h + 1, yc, width);
        if (yc >= hminy - 1 && yc <= hmaxy + 1) spans.push_back(to_columns(hminx, hmaxx, width));
        for (const auto& [c0, c1] : merge_spans(spans)) {
            for (std::int64_t x = c0; x <= c1; ++x) {
                const std::size_t at = (static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)) * 3;
                if (at + 2 >= frame_len) continue;
                const double px = x + 0.5;
                const double ds = segment_distance(px, yc, ar.tail, ar.head_base) - h;
                const double dh = signed_distance_to_outlines(head, px, yc);
                const double k = std::min(0.5 - std::min(ds, dh), 1.0);
                if (k > 0) blend_pixel(frame + at, col, k, a);
            }
        }
    }
}

void draw_lead_line(std::uint8_t* frame, std::size_t frame_len, std::uint32_t width, std::uint32_t height,
                    const LeadLine& line, std::string_view colour, double line_alpha, double opacity) {
    if (line.points.empty() || !std::isfinite(line.line_width) || !std::isfinite(line.dot_radius)) return;
    for (const auto& p : line.points) {
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) return;
        if (p.end && (!std::isfinite(p.end->x) || !std::isfinite(p.end->y))) return;
    }
    if (width == 0 || height == 0) return;
    const Rgb col = parse_hex_rgb(colour).value_or(Rgb{0, 0, 0});
    const double a = clamp01(opacity);
    if (a < 0.005) return;
    const double la = clamp01(line_alpha);
    const double hw = line.line_width / 2;
    const double D = line.dot_radius;
    double top = std::numeric_limits<double>::infinity(), bottom = -top;
    const double pm = std::max(D + 1, hw + 1);
    for (const auto& p : line.points) {
        top = std::min(top, p.y - pm);
        bottom = std::max(bottom, p.y + pm);
        if (p.end) {
            top = std::min(top, p.end->y - (hw + 1));
            bottom = std::max(bottom, p.end->y + (hw + 1));
        }
    }
    const double y0 = std::max(std::floor(top - 1), 0.0), y1 = std::min(std::ceil(bottom + 1), double(height) - 1);
    std::vector<Span> spans;
    for (auto y = static_cast<std::int64_t>(y0); y <= static_cast<std::int64_t>(y1); ++y) {
        const double yc = y + 0.5;
        spans.clear();
        for (const auto& p : line.points) {
            const double dy = std::fabs(yc - p.y);
            if (dy <= D + 1) {
                const double m = std::min(D + 1, dy);
                const double hc = std::sqrt((D + 1) * (D + 1) - m * m) + 1;
                spans.push_back(to_columns(p.x - hc, p.x + hc, width));
            }
            if (p.end) segment_spans(spans, {p.x, p.y}, *p.end, hw + 1, yc, width);
        }
        for (const auto& [c0, c1] : merge_spans(spans)) {
            for (std::int64_t x = c0; x <= c1; ++x) {
                const std::size_t at = (static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)) * 3;
                if (at + 2 >= frame_len) continue;
                const double px = x + 0.5;
                double d = std::numeric_limits<double>::infinity();
                for (const auto& p : line.points) {
                    d = std::min(d, std::hypot(px - p.x, yc - p.y) - D);
                    if (p.end) d = std::min(d, segment_distance(px, yc, {p.x, p.y}, *p.end) - hw);
                }
                const double k = clamp01(0.5 - d) * la;
                if (k > 0) blend_pixel(frame + at, col, k, a);
            }
        }
    }
}

}  // namespace velkaro::compositing
