#include "auto_zoom/export/overlay_elements.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <re2/re2.h>

#include "auto_zoom/compositing/annotate.h"
#include "auto_zoom/compositing/ink_render.h"
#include "auto_zoom/compositing/redact.h"
#include "platform/process.h"
#include "util/log.h"

namespace velkaro::exporting {

namespace fs = std::filesystem;
using export_options::StickerExportConfig;

namespace {
auto logger() { return log_for("auto_zoom::export"); }

std::optional<std::array<std::uint8_t, 3>> hex_rgb(std::string_view t) {
    while (!t.empty() && t.front() == '#') t.remove_prefix(1);
    if (t.size() != 6 || !std::all_of(t.begin(), t.end(), [](unsigned char c) { return std::isxdigit(c); })) return std::nullopt;
    auto v = std::stoul(std::string(t), nullptr, 16);
    return std::array<std::uint8_t, 3>{std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)};
}

// Position on the output of a source point.
std::pair<double, double> map_point(const OverlayFrame& f, double sx, double sy) {
    const auto& g = *f.geometry;
    if (g.has_bg)
        return {g.panel_x + (sx - g.crop.x) / g.crop.width * g.panel_w, g.panel_y + (sy - g.crop.y) / g.crop.height * g.panel_h};
    return {(sx - g.crop.x) / g.crop.width * f.out_w, (sy - g.crop.y) / g.crop.height * f.out_h};
}

struct Track {
    double x, y, s, k;
};
// Keyframe interpolation of a motion track; a missing s or k counts as 1.
std::optional<Track> sample_track(const StickerExportConfig& e, double t) {
    if (!e.track_t || !e.track_x || !e.track_y) return std::nullopt;
    const auto& T = *e.track_t;
    std::size_t n = std::min({T.size(), e.track_x->size(), e.track_y->size()});
    if (n == 0) return std::nullopt;
    auto at = [&](const std::optional<std::vector<double>>& v, std::size_t i) { return v && i < v->size() ? (*v)[i] : 1.0; };
    auto key = [&](std::size_t i) { return Track{(*e.track_x)[i], (*e.track_y)[i], at(e.track_s, i), at(e.track_k, i)}; };
    if (t <= T[0]) return key(0);
    if (t >= T[n - 1]) return key(n - 1);
    auto it = std::upper_bound(T.begin(), T.begin() + static_cast<std::ptrdiff_t>(n), t);
    std::size_t i = static_cast<std::size_t>(it - T.begin());
    double span = T[i] - T[i - 1];
    double u = span > 1e-9 ? (t - T[i - 1]) / span : 0;
    Track a = key(i - 1), b = key(i);
    return Track{a.x + (b.x - a.x) * u, a.y + (b.y - a.y) * u, a.s + (b.s - a.s) * u, a.k + (b.k - a.k) * u};
}
}  // namespace

std::vector<fs::path> sticker_folders() {
    std::vector<fs::path> out;
    if (auto exe = platform::current_executable()) {
        out.push_back(exe->parent_path() / "public" / "sticker");
        out.push_back(exe->parent_path() / "sticker");
    }
    return out;
}

std::optional<fs::path> find_sticker_image(const std::string& name, const std::vector<fs::path>& folders) {
    static const RE2 plain("[A-Za-z0-9_-]+");
    if (!RE2::FullMatch(name, plain)) return std::nullopt;
    for (const auto& folder : folders) {
        std::error_code ec;
        auto base = fs::weakly_canonical(folder, ec);
        if (ec) continue;
        auto p = fs::weakly_canonical(folder / (name + ".png"), ec);
        if (ec || !fs::is_regular_file(p, ec)) continue;
        // The picture must stay inside the folder (no link leading elsewhere).
        auto rel = p.lexically_relative(base);
        if (rel.empty() || rel.begin()->string() == "..") continue;
        return p;
    }
    return std::nullopt;
}

OverlayImages load_overlay_images(const std::vector<StickerExportConfig>& stickers) {
    OverlayImages out;
    const auto folders = sticker_folders();
    for (const auto& s : stickers) {
        const std::string& t = s.sticker_type;
        if (t == "box" || t == "ink" || t == "arrow" || t == "redact") continue;
        if (t == "image") {
            if (!s.image_path || out.count(*s.image_path)) continue;
            if (auto img = compositing::load_image_mipmaps(*s.image_path)) {
                logger()->info("[AutoZoom] Loaded media image: {} ({}x{})", *s.image_path, img->width, img->height);
                out.emplace(*s.image_path, std::move(*img));
            } else {
                logger()->warn("[AutoZoom] Media image load failed: {}", *s.image_path);
            }
            continue;
        }
        if (out.count(t)) continue;
        auto path = find_sticker_image(t, folders);
        auto img = path ? compositing::load_image_mipmaps(*path) : std::nullopt;
        if (img) {
            logger()->info("[AutoZoom] Loaded sticker image: {} ({}x{})", path->string(), img->width, img->height);
            out.emplace(t, std::move(*img));
        } else {
            logger()->warn("[AutoZoom] Sticker image not found: {}", t);
        }
    }
    return out;
}

std::optional<double> element_local_time(const StickerExportConfig& s, double source_time, double film_time) {
    if (s.film_start && s.film_end) {
        if (film_time < *s.film_start || film_time > *s.film_end) return std::nullopt;
        return film_time - *s.film_start;
    }
    if (source_time < s.start || source_time > s.end) return std::nullopt;
    return source_time - s.start;
}

void draw_spotlight_layer(const OverlayFrame& f, const std::vector<compositing::SpotTrack>& tracks,
                          compositing::BlurScratch& scratch) {
    const double t = f.source_time;
    const auto& g = *f.geometry;
    for (const auto& tr : tracks) {
        if (t < tr.start || t > tr.end || tr.pts.empty()) continue;
        double sx = tr.pts.front().x, sy = tr.pts.front().y;
        if (tr.pts.size() > 1) {
            if (t >= tr.pts.back().t) {
                sx = tr.pts.back().x;
                sy = tr.pts.back().y;
            } else if (t > tr.pts.front().t) {
                auto it = std::upper_bound(tr.pts.begin(), tr.pts.end(), t, [](double v, const compositing::SpotPoint& p) { return v < p.t; });
                const auto& b = *it;
                const auto& a = *(it - 1);
                double span = b.t - a.t;
                double u = span > 1e-9 ? (t - a.t) / span : 0;
                sx = a.x + (b.x - a.x) * u;
                sy = a.y + (b.y - a.y) * u;
            }
        }
        double fade = std::clamp((tr.end - tr.start) / 2, 0.01, 0.25);
        double a = std::max(0.0, std::min({1.0, (t - tr.start) / fade, (tr.end - t) / fade}));
        double strength = a * a * (3 - 2 * a);
        if (strength <= 0.001) continue;
        const float blur = static_cast<float>(tr.blur * 0.01 * f.out_h);
        if (tr.screen) {
            compositing::dim_blur_frame(f.frame, f.out_w, f.out_h, static_cast<float>(tr.dim * strength), blur,
                                        static_cast<float>(strength), scratch);
        } else {
            auto [ox, oy] = map_point(f, sx, sy);
            double card_w = g.has_bg ? g.panel_w : f.out_w;
            compositing::draw_spotlight(f.frame, f.out_w, f.out_h, static_cast<float>(ox), static_cast<float>(oy),
                                        static_cast<float>(tr.radius_px * card_w / g.crop.width), static_cast<float>(tr.feather),
                                        static_cast<float>(tr.dim * strength), blur, static_cast<float>(strength), scratch);
        }
        return;
    }
}

void draw_board_tints(const OverlayFrame& f, const std::vector<StickerExportConfig>& stickers) {
    const auto& g = *f.geometry;
    for (const auto& s : stickers) {
        if (s.sticker_type != "ink" || !s.ink || s.ink->kind != "board") continue;
        if (!element_local_time(s, f.source_time, f.film_time)) continue;
        auto c = hex_rgb(s.color).value_or(std::array<std::uint8_t, 3>{26, 26, 26});
        double a = std::clamp(s.opacity.value_or(1.0), 0.0, 1.0);
        std::int64_t x0 = g.has_bg ? g.panel_x : 0, y0 = g.has_bg ? g.panel_y : 0;
        std::int64_t x1 = g.has_bg ? g.panel_x + g.panel_w : f.out_w, y1 = g.has_bg ? g.panel_y + g.panel_h : f.out_h;
        x0 = std::max<std::int64_t>(x0, 0);
        y0 = std::max<std::int64_t>(y0, 0);
        x1 = std::min<std::int64_t>(x1, f.out_w);
        y1 = std::min<std::int64_t>(y1, f.out_h);
        for (std::int64_t y = y0; y < y1; ++y)
            for (std::int64_t x = x0; x < x1; ++x) {
                std::uint8_t* p = f.frame.data() + (static_cast<std::size_t>(y) * f.out_w + x) * 3;
                for (int k = 0; k < 3; ++k) p[k] = static_cast<std::uint8_t>(std::min(255.0, std::round(c[k] * a + (1 - a) * p[k])));
            }
    }
}

void draw_overlay_elements(const OverlayFrame& f, const std::vector<StickerExportConfig>& stickers, const OverlayImages& images) {
    const auto& g = *f.geometry;
    const double W = f.out_w, H = f.out_h;
    for (const auto& s : stickers) {
        auto local = element_local_time(s, f.source_time, f.film_time);
        if (!local) continue;
        const double since = *local;
        const double until = (s.film_start && s.film_end) ? *s.film_end - f.film_time : s.end - f.source_time;
        const double fx = s.scale_x.value_or(s.scale), fy = s.scale_y.value_or(s.scale);
        double cx, cy, w, h, k = 1;
        const bool scene = s.tracking == "scene";
        if (s.tracking == "fixed") {
            cx = s.pos_x * W;
            cy = s.pos_y * H;
            w = fx * H;
            h = fy * H;
        } else if (scene) {
            Track tr{s.pos_x, s.pos_y, 1, 1};
            if (auto sm = sample_track(s, f.source_time)) tr = *sm;
            k = std::isfinite(tr.k) && tr.k > 0 ? tr.k : 1.0;
            double ks = s.track_k_max && std::isfinite(*s.track_k_max) && *s.track_k_max > 0 ? std::min(k, *s.track_k_max) : k;
            std::tie(cx, cy) = map_point(f, tr.x * f.src_w, tr.y * f.src_h);
            double card_h = g.has_bg ? g.panel_h : H;
            double unit = static_cast<double>(f.src_h) / g.crop.height * card_h * tr.s * ks;
            w = fx * unit;
            h = fy * unit;
        } else {
            cx = (0.5 + 0.2 * (s.pos_x - 0.5)) * W;
            cy = (0.5 + 0.2 * (s.pos_y - 0.5)) * H;
            w = fx * H;
            h = fy * H;
        }
        double alpha = 1, progress = 1;
        if (s.anim_style == "draw") {
            if (until < 0.3) alpha = std::max(0.0, until / 0.3);
            if (s.sticker_type != "ink") {
                double u = 1 - std::min(1.0, 2 * since);
                progress = 1 - u * u * u;
            }
        } else if (s.anim_style == "fade") {
            alpha = since < 0.3 ? since / 0.3 : until < 0.3 ? std::max(0.0, until / 0.3) : 1.0;
        } else if (s.anim_style == "bounce" && s.sticker_type != "arrow" && s.sticker_type != "box") {
            double b = 1 + 0.25 * std::sin(-2 * std::numbers::pi * since / 0.6);
            w *= b;
            h *= b;
        }
        if (s.opacity) alpha *= std::clamp(*s.opacity, 0.0, 1.0);
        const std::string& type = s.sticker_type;
        if (type == "ink") {
            if (!s.ink || s.ink->kind == "board") continue;
            double scale = (scene ? (g.has_bg ? g.panel_w : W) / std::max(g.crop.width, 1e-6) : W / std::max<double>(f.src_w, 1)) * k;
            compositing::draw_ink_annotation(f.frame.data(), f.frame.size(), f.out_w, f.out_h, *s.ink, s.color, alpha, cx, cy,
                                             scale, since);
        } else if (type == "box") {
            std::optional<std::string> corner;
            if (s.badge_num) corner = s.badge_corner.value_or("tl");
            auto layout = compositing::layout_number_badge(cx, cy, w, h, W, H, s.stroke, corner, s.badge_num,
                                                           s.hide_frame.value_or(false), s.radius, s.shape == "ellipse");
            std::optional<compositing::ShapeMark> shape = layout.shape;
            compositing::draw_shape_marks(f.frame.data(), f.frame.size(), f.out_w, f.out_h, shape, layout.badge, s.color, alpha,
                                          progress);
        } else if (type == "arrow") {
            double vx = s.vec_x.value_or(0.08), vy = s.vec_y.value_or(0.0);
            double tx, ty;
            if (scene) {
                Track tr{s.pos_x, s.pos_y, 1, 1};
                if (auto sm = sample_track(s, f.source_time)) tr = *sm;
                std::tie(tx, ty) = map_point(f, (tr.x + vx * k) * f.src_w, (tr.y + vy * k) * f.src_h);
            } else {
                tx = (s.pos_x + vx * k) * W;
                ty = (s.pos_y + vy * k) * H;
            }
            double dx = (tx - cx) * progress, dy = (ty - cy) * progress;
            double len = std::hypot(dx, dy);
            double width = std::max(1.5, std::min(0.02, std::max(0.002, s.stroke.value_or(0.006))) * H);
            double head = s.head.value_or(true) ? std::min(len, std::max(4 * width, 0.0167 * H)) : 0.0;
            double ux = len > 1e-6 ? dx / len : 1.0, uy = len > 1e-6 ? dy / len : 0.0;
            compositing::ArrowItem a;
            a.tail = {cx, cy};
            a.tip = {cx + dx, cy + dy};
            a.head_base = {a.tip.x - ux * head, a.tip.y - uy * head};
            a.corner1 = {a.head_base.x - uy * 0.6 * head, a.head_base.y + ux * 0.6 * head};
            a.corner2 = {a.head_base.x + uy * 0.6 * head, a.head_base.y - ux * 0.6 * head};
            a.stroke = width;
            compositing::draw_stroke_item(f.frame.data(), f.frame.size(), f.out_w, f.out_h, a, s.color, alpha);
        } else if (type == "redact") {
            compositing::RedactBox box;
            box.cx = cx;
            box.cy = cy;
            box.w = w;
            box.h = h;
            box.angle = s.angle;
            box.feather = s.feather.value_or(0);
            box.radius = s.radius.value_or(0);
            double unit = scene ? static_cast<double>(f.src_h) / g.crop.height * (g.has_bg ? g.panel_h : H) * k : H;
            box.cell = s.cell.value_or(0.02) * unit;
            box.opacity = alpha;
            compositing::RedactMode mode;
            if (s.redact_fill == "blur") mode = compositing::kRedactBlur;
            else if (s.redact_fill == "mosaic") mode = compositing::kRedactMosaic;
            else {
                auto c = hex_rgb(s.color).value_or(std::array<std::uint8_t, 3>{11, 11, 16});
                mode = compositing::redact_solid(c[0], c[1], c[2]);
            }
            compositing::draw_redactions(f.frame, f.out_w, f.out_h, box, mode);
        } else {
            const std::string key = type == "image" ? s.image_path.value_or("") : type;
            auto it = images.find(key);
            if (it == images.end()) continue;
            compositing::draw_rotated_sprite(f.frame.data(), f.frame.size(), f.out_w, f.out_h, it->second, cx, cy, w, h, s.angle,
                                             static_cast<float>(alpha));
        }
    }
}

}  // namespace velkaro::exporting
