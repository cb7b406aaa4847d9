// The overlay elements drawn on each output frame: tints, ink, boxes, arrows, redactions,
// pictures with leads, spotlights.
#include "export/render/overlay_elements.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include <re2/re2.h>

#include "analysis/motion_track.h"
#include "compositing/ink_render.h"
#include "export/records/export_log.h"
#include "platform/process.h"
#include "util/log.h"

namespace velkaro::exporting {

namespace fs = std::filesystem;
using compositing::Point2;
using export_options::StickerExportConfig;

namespace {

using RgbBytes = std::array<std::uint8_t, 3>;

// "#RRGGBB" with any number of leading '#'; exactly six hex digits must remain.
std::optional<RgbBytes> hex_rgb(std::string_view t) {
    while (!t.empty() && t.front() == '#') t.remove_prefix(1);
    if (t.size() != 6) return std::nullopt;
    std::uint32_t v = 0;
    for (char ch : t) {
        const unsigned char c = static_cast<unsigned char>(ch);
        int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (d < 0) return std::nullopt;
        v = v << 4 | static_cast<std::uint32_t>(d);
    }
    return RgbBytes{std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)};
}

bool finite(std::initializer_list<double> v) {
    return std::all_of(v.begin(), v.end(), [](double d) { return std::isfinite(d); });
}

bool card_shown(const OverlayFrame& f) { return f.geometry->has_bg; }
double card_width(const OverlayFrame& f) { return card_shown(f) ? f.geometry->panel_w : f.out_w; }
double card_height(const OverlayFrame& f) { return card_shown(f) ? f.geometry->panel_h : f.out_h; }

// Position on the output of a source point.
Point2 map_point(const OverlayFrame& f, double sx, double sy) {
    const auto& g = *f.geometry;
    const double cw = std::max(g.crop.width, 1e-6), ch = std::max(g.crop.height, 1e-6);
    const double ox = card_shown(f) ? static_cast<double>(g.panel_x) : 0.0, oy = card_shown(f) ? static_cast<double>(g.panel_y) : 0.0;
    return {ox + (sx - g.crop.x) / cw * card_width(f), oy + (sy - g.crop.y) / ch * card_height(f)};
}

std::span<const double> list_of(const std::optional<std::vector<double>>& v) {
    return v ? std::span<const double>(*v) : std::span<const double>();
}

bool is_drawn_kind(const std::string& t) { return t == "box" || t == "ink" || t == "arrow" || t == "redact"; }
}  // namespace

std::vector<StickerFolder> sticker_folders() {
    std::vector<StickerFolder> out;
    std::error_code ec;
    if (const auto cwd = fs::current_path(ec); !ec) {
        out.push_back({cwd / "public" / "sticker", false});
        out.push_back({cwd / "sticker", false});
    }
    if (auto exe = platform::current_executable()) out.push_back({exe->parent_path() / "sticker", true});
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
        if (is_drawn_kind(t)) continue;
        if (t == "image") {
            if (!s.image_path || s.image_path->empty() || out.count(*s.image_path)) continue;
            // Media from the page: an existing regular file on this machine, nothing else
            // (no device, pipe or folder).
            std::error_code ec;
            const fs::path media(*s.image_path);
            if (!fs::is_regular_file(media, ec)) {
                logger()->warn("[AutoZoom] Media image load failed: {}: not a regular local file", *s.image_path);
                continue;
            }
            if (auto img = compositing::load_image_mipmaps(media)) {
                logger()->info("[AutoZoom] Loaded media image: {} ({}x{})", *s.image_path, img->width, img->height);
                out.emplace(*s.image_path, std::move(*img));
            } else {
                logger()->warn("[AutoZoom] Media image load failed: {}: unreadable or not a picture", *s.image_path);
            }
            continue;
        }
        if (out.count(t)) continue;
        // A candidate that exists but does not load gives way to the next one.
        bool loaded = false;
        for (const auto& f : folders) {
            auto path = find_sticker_image(t, {f.folder});
            auto img = path ? compositing::load_image_mipmaps(*path) : std::nullopt;
            if (!img) continue;
            if (f.exe_dir) {
                logger()->info("[AutoZoom] Loaded sticker from exe dir: {} ({}x{})", path->string(), img->width,
                               img->height);
            } else {
                logger()->info("[AutoZoom] Loaded sticker image: {} ({}x{})", path->string(), img->width, img->height);
            }
            out.emplace(t, std::move(*img));
            loaded = true;
            break;
        }
        if (!loaded) {
            logger()->warn("[AutoZoom] Sticker image not found: {}", t);
        }
    }
    return out;
}

std::optional<double> element_local_time(const StickerExportConfig& s, double source_time, double film_time) {
    if (s.film_start && s.film_end) {
        if (!(film_time >= *s.film_start && film_time <= *s.film_end)) return std::nullopt;
        return film_time - *s.film_start;
    }
    if (!(source_time >= s.start && source_time <= s.end)) return std::nullopt;
    return source_time - s.start;
}

ElementPlacement place_element(const OverlayFrame& f, const StickerExportConfig& s) {
    const double W = f.out_w, H = f.out_h;
    const double fx = s.scale_x.value_or(s.scale), fy = s.scale_y.value_or(s.scale);
    ElementPlacement p;
    if (s.tracking == "fixed") {
        p.cx = s.pos_x * W;
        p.cy = s.pos_y * H;
        p.w = fx * H;
        p.h = fy * H;
    } else if (s.tracking == "scene") {
        p.scene = true;
        analysis::TrackSample tr{s.pos_x, s.pos_y, 1, 1};
        if (s.track_t && s.track_x && s.track_y)
            if (auto sm = analysis::sample_motion_track(*s.track_t, *s.track_x, *s.track_y, list_of(s.track_s),
                                                        list_of(s.track_k), f.source_time))
                tr = *sm;
        const double k = std::isfinite(tr.k) && tr.k > 0 ? tr.k : 1.0;
        const double k_size = s.track_k_max ? std::min(k, *s.track_k_max) : k;
        p.track_scale = k;
        p.track_x = tr.x;
        p.track_y = tr.y;
        const auto c = map_point(f, tr.x * f.src_w, tr.y * f.src_h);
        p.cx = c.x;
        p.cy = c.y;
        const double unit = static_cast<double>(f.src_h) / std::max(f.geometry->crop.height, 1e-6) * card_height(f) * tr.s * k_size;
        p.w = fx * unit;
        p.h = fy * unit;
    } else {
        // Placed on the output, pulled toward the centre.
        p.cx = (0.5 + 0.2 * (s.pos_x - 0.5)) * W;
        p.cy = (0.5 + 0.2 * (s.pos_y - 0.5)) * H;
        p.w = fx * H;
        p.h = fy * H;
    }
    return p;
}

ElementLook animate_element(const StickerExportConfig& s, double since, double until) {
    ElementLook look;
    if (s.anim_style == "draw") {
        if (until < 0.3) look.alpha = std::max(0.0, until / 0.3);
        if (s.sticker_type != "ink") {
            const double u = 1 - std::min(1.0, std::max(0.0, 2 * since));
            look.progress = 1 - u * u * u;
        }
    } else if (s.anim_style == "fade") {
        look.alpha = since < 0.3 ? std::max(0.0, since / 0.3) : until < 0.3 ? std::max(0.0, until / 0.3) : 1.0;
    } else if (s.anim_style == "bounce" && s.sticker_type != "arrow" && s.sticker_type != "box") {
        look.size = 1 + 0.25 * std::sin(-2 * std::numbers::pi * since / 0.6);
    }
    if (s.opacity) look.alpha *= std::clamp(*s.opacity, 0.0, 1.0);
    return look;
}

compositing::RedactMode parse_redact_fill(const std::optional<std::string>& fill, std::string_view color) {
    if (fill == "blur") return compositing::kRedactBlur;
    if (fill == "mosaic") return compositing::kRedactMosaic;
    const RgbBytes c = hex_rgb(color).value_or(RgbBytes{11, 11, 16});
    return compositing::redact_solid(c[0], c[1], c[2]);
}

std::vector<Point2> map_lead_targets(const OverlayFrame& f, const StickerExportConfig& s, const ElementPlacement& at) {
    std::vector<Point2> out;
    if (!s.lead) return out;
    out.reserve(s.lead->size());
    for (const auto& [px, py] : *s.lead) {
        if (at.scene) {
            out.push_back(map_point(f, (at.track_x + px * at.track_scale) * f.src_w, (at.track_y + py * at.track_scale) * f.src_h));
        } else if (s.tracking == "fixed") {
            out.push_back({(px + s.pos_x) * f.out_w, (py + s.pos_y) * f.out_h});
        } else {
            out.push_back({at.cx + px * f.out_w, at.cy + py * f.out_h});
        }
    }
    return out;
}

compositing::LeadLine build_lead_path(const StickerExportConfig& s, const ElementPlacement& at, std::span<const Point2> targets) {
    compositing::LeadLine line;
    const double ew = at.w, eh = at.h;
    line.line_width = s.lead_w.value_or(0.02) * eh;
    line.dot_radius = s.lead_dot.value_or(0.05) * eh;
    if (!s.lead_box) return line;
    const auto& [bx, by, bw, bh] = *s.lead_box;
    const double hw = bw * ew / 2, hh = bh * eh / 2;
    const double box_x = bx * ew + hw - ew / 2, box_y = by * eh + hh - eh / 2;
    const double r = std::max(0.0, std::min({s.lead_rr.value_or(0.0) * eh, hw, hh}));
    const double a = s.angle * std::numbers::pi / 180.0, c = std::cos(a), sn = std::sin(a);
    for (const auto& t : targets) {
        compositing::LeadPoint lp{t.x, t.y, std::nullopt};
        // The target in the element's own frame, relative to the box centre.
        const double ox = t.x - at.cx, oy = t.y - at.cy;
        const double lx = ox * c + oy * sn - box_x, ly = -ox * sn + oy * c - box_y;
        const double qx = std::clamp(lx, -std::max(hw - r, 0.0), std::max(hw - r, 0.0));
        const double qy = std::clamp(ly, -std::max(hh - r, 0.0), std::max(hh - r, 0.0));
        const double vx = lx - qx, vy = ly - qy, len = std::hypot(vx, vy);
        if (len > r + 1e-9) {
            // Outside the rounded box: the lead ends on its outline, facing the target.
            const double ex = box_x + qx + vx / len * r, ey = box_y + qy + vy / len * r;
            lp.end = Point2{at.cx + ex * c - ey * sn, at.cy + ex * sn + ey * c};
        }
        line.points.push_back(lp);
    }
    return line;
}

void draw_spotlight_layer(const OverlayFrame& f, const std::vector<compositing::SpotTrack>& tracks,
                          compositing::BlurScratch& scratch) {
    const double t = f.source_time;
    for (const auto& tr : tracks) {
        if (!(t >= tr.start && t <= tr.end) || tr.pts.empty()) continue;
        double sx = tr.pts.front().x, sy = tr.pts.front().y;
        if (tr.pts.size() > 1) {
            if (t >= tr.pts.back().t) {
                sx = tr.pts.back().x;
                sy = tr.pts.back().y;
            } else if (t > tr.pts.front().t) {
                auto it = std::upper_bound(tr.pts.begin(), tr.pts.end(), t,
                                           [](double v, const compositing::SpotPoint& p) { return v < p.t; });
                const auto& b = *it;
                const auto& a = *(it - 1);
                const double span = b.t - a.t;
                const double u = span > 1e-9 ? (t - a.t) / span : 0;
                sx = a.x + (b.x - a.x) * u;
                sy = a.y + (b.y - a.y) * u;
            }
        }
        const double fade = std::clamp((tr.end - tr.start) / 2, 0.01, 0.25);
        const double a = std::max(0.0, std::min({1.0, (t - tr.start) / fade, (tr.end - t) / fade}));
        const double strength = a * a * (3 - 2 * a);
        if (!(strength > 0.001)) continue;
        const float blur = static_cast<float>(tr.blur * 0.01 * f.out_h);
        if (tr.screen) {
            compositing::dim_blur_frame(f.frame, f.out_w, f.out_h, static_cast<float>(tr.dim * strength), blur,
                                        static_cast<float>(strength), scratch);
        } else {
            const auto c = map_point(f, sx, sy);
            const double radius = tr.radius_px * card_width(f) / std::max(f.geometry->crop.width, 1e-6);
            compositing::draw_spotlight(f.frame, f.out_w, f.out_h, static_cast<float>(c.x), static_cast<float>(c.y),
                                        static_cast<float>(radius), static_cast<float>(tr.feather),
                                        static_cast<float>(tr.dim * strength), blur, static_cast<float>(strength), scratch);
        }
        return;
    }
}

void draw_board_tints(const OverlayFrame& f, const std::vector<StickerExportConfig>& stickers) {
    const auto& g = *f.geometry;
    if (f.frame.size() < std::size_t{f.out_w} * f.out_h * 3) return;
    for (const auto& s : stickers) {
        if (s.sticker_type != "ink" || !s.ink || s.ink->kind != "board") continue;
        if (!element_local_time(s, f.source_time, f.film_time)) continue;
        const RgbBytes c = hex_rgb(s.color).value_or(RgbBytes{26, 26, 26});
        const double a = std::clamp(s.opacity.value_or(1.0), 0.0, 1.0);
        std::int64_t x0 = card_shown(f) ? g.panel_x : 0, y0 = card_shown(f) ? g.panel_y : 0;
        std::int64_t x1 = x0 + static_cast<std::int64_t>(card_width(f)), y1 = y0 + static_cast<std::int64_t>(card_height(f));
        x0 = std::max<std::int64_t>(x0, 0);
        y0 = std::max<std::int64_t>(y0, 0);
        x1 = std::min<std::int64_t>(x1, f.out_w);
        y1 = std::min<std::int64_t>(y1, f.out_h);
        const double add[3] = {c[0] * a, c[1] * a, c[2] * a};
        for (std::int64_t y = y0; y < y1; ++y) {
            std::uint8_t* p = f.frame.data() + (static_cast<std::size_t>(y) * f.out_w + static_cast<std::size_t>(x0)) * 3;
            for (std::int64_t x = x0; x < x1; ++x, p += 3)
                for (int k = 0; k < 3; ++k) p[k] = static_cast<std::uint8_t>(std::min(255.0, std::round(add[k] + (1 - a) * p[k])));
        }
    }
}

void draw_overlay_elements(const OverlayFrame& f, const std::vector<StickerExportConfig>& stickers, const OverlayImages& images) {
    const double W = f.out_w, H = f.out_h;
    std::uint8_t* frame = f.frame.data();
    const std::size_t len = f.frame.size();
    for (const auto& s : stickers) {
        const auto local = element_local_time(s, f.source_time, f.film_time);
        if (!local) continue;
        const double since = *local;
        const double until = (s.film_start && s.film_end) ? *s.film_end - f.film_time : s.end - f.source_time;
        ElementPlacement at = place_element(f, s);
        const ElementLook look = animate_element(s, since, until);
        at.w *= look.size;
        at.h *= look.size;
        // Values from the page that overflow draw nothing rather than garbage.
        if (!finite({at.cx, at.cy, at.w, at.h, at.track_scale, look.alpha, look.progress})) continue;
        const double alpha = look.alpha;
        const std::string& type = s.sticker_type;
        if (type == "ink") {
            if (!s.ink || s.ink->kind == "board") continue;
            const double scale =
                (at.scene ? card_width(f) / std::max(f.geometry->crop.width, 1e-6) : W / std::max<double>(f.src_w, 1)) * at.track_scale;
            compositing::draw_ink_annotation(frame, len, f.out_w, f.out_h, *s.ink, s.color, alpha, at.cx, at.cy, scale, since);
        } else if (type == "box") {
            std::optional<std::string> corner;
            if (s.badge_num) corner = s.badge_corner.value_or("tl");
            const auto layout = compositing::layout_number_badge(at.cx, at.cy, at.w, at.h, W, H, s.stroke, corner, s.badge_num,
                                                                 s.hide_frame.value_or(false), s.radius, s.shape == "ellipse");
            compositing::draw_shape_marks(frame, len, f.out_w, f.out_h, std::optional<compositing::ShapeMark>(layout.shape),
                                          layout.badge, s.color, alpha, look.progress);
        } else if (type == "arrow") {
            const double vx = s.vec_x.value_or(0.08), vy = s.vec_y.value_or(0.0), k = at.track_scale;
            // The full tip, from the element's own position (its tracked one in the scene).
            const Point2 tip = at.scene ? map_point(f, (at.track_x + vx * k) * f.src_w, (at.track_y + vy * k) * f.src_h)
                                        : Point2{(s.pos_x + vx * k) * W, (s.pos_y + vy * k) * H};
            const double dx = (tip.x - at.cx) * look.progress, dy = (tip.y - at.cy) * look.progress;
            const double length = std::hypot(dx, dy);
            const double width = std::max(1.5, std::min(0.02, std::max(0.002, s.stroke.value_or(0.006))) * H);
            const double head = s.head.value_or(true) ? std::min(length, std::max(4 * width, 0.0167 * H)) : 0.0;
            const double ux = length > 1e-6 ? dx / length : 1.0, uy = length > 1e-6 ? dy / length : 0.0;
            compositing::ArrowItem a;
            a.tail = {at.cx, at.cy};
            a.tip = {at.cx + dx, at.cy + dy};
            a.head_base = {a.tip.x - ux * head, a.tip.y - uy * head};
            a.corner1 = {a.head_base.x - uy * 0.6 * head, a.head_base.y + ux * 0.6 * head};
            a.corner2 = {a.head_base.x + uy * 0.6 * head, a.head_base.y - ux * 0.6 * head};
            a.stroke = width;
            compositing::draw_stroke_item(frame, len, f.out_w, f.out_h, a, s.color, alpha);
        } else if (type == "redact") {
            compositing::RedactBox box;
            box.cx = at.cx;
            box.cy = at.cy;
            box.w = at.w;
            box.h = at.h;
            box.angle = s.angle;
            box.feather = s.feather.value_or(0);
            box.radius = s.radius.value_or(0);
            const double unit =
                at.scene ? static_cast<double>(f.src_h) / std::max(f.geometry->crop.height, 1e-6) * card_height(f) * at.track_scale : H;
            box.cell = s.cell.value_or(0.02) * unit;
            box.opacity = alpha;
            compositing::draw_redactions(f.frame, f.out_w, f.out_h, box, parse_redact_fill(s.redact_fill, s.color));
        } else {
            if (s.lead && !s.lead->empty() && s.lead_box) {
                const auto targets = map_lead_targets(f, s, at);
                compositing::draw_lead_line(frame, len, f.out_w, f.out_h, build_lead_path(s, at, targets),
                                            s.lead_color.value_or("#000000"), s.lead_alpha.value_or(1.0), alpha);
            }
            const std::string key = type == "image" ? s.image_path.value_or("") : type;
            const auto it = images.find(key);
            if (it == images.end()) continue;
            compositing::draw_rotated_sprite(frame, len, f.out_w, f.out_h, it->second, at.cx, at.cy, at.w, at.h, s.angle,
                                             static_cast<float>(alpha));
        }
    }
}

}  // namespace velkaro::exporting
