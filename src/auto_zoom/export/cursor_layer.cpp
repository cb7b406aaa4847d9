#include "auto_zoom/export/cursor_layer.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "auto_zoom/camera/camera.h"
#include "auto_zoom/camera/media_probe.h"
#include "auto_zoom/compositing/effects_renderer.h"
#include "auto_zoom/export/export_records.h"
#include "util/json.h"
#include "util/log.h"

namespace velkaro::exporting {

namespace fs = std::filesystem;

namespace {
auto logger() { return log_for("auto_zoom::export"); }
}  // namespace

std::pair<double, double> cursor_position_at(const std::vector<MouseEvent>& ev, double t) {
    if (ev.empty()) return {0, 0};
    auto it = std::upper_bound(ev.begin(), ev.end(), t,
                               [](double v, const MouseEvent& e) { return v < static_cast<double>(e.t); });
    if (it == ev.begin()) return {static_cast<double>(ev.front().x), static_cast<double>(ev.front().y)};
    const auto& a = *(it - 1);
    if (it == ev.end()) return {static_cast<double>(a.x), static_cast<double>(a.y)};
    const auto& b = *it;
    double gap = static_cast<double>(b.t) - static_cast<double>(a.t);
    if (gap <= 0) return {static_cast<double>(b.x), static_cast<double>(b.y)};
    double move_start = static_cast<double>(a.t);
    double move_len = gap;
    if (gap >= 251) {
        move_len = std::min(0.4 * gap, 120.0);
        move_start = static_cast<double>(b.t) - move_len;
    }
    double u = std::clamp((t - move_start) / move_len, 0.0, 1.0);
    return {a.x + (b.x - a.x) * u, a.y + (b.y - a.y) * u};
}

namespace {
void blend(std::span<std::uint8_t> f, std::uint32_t w, std::uint32_t h, int x, int y, std::uint32_t rgb, double a) {
    if (x < 0 || y < 0 || static_cast<std::uint32_t>(x) >= w || static_cast<std::uint32_t>(y) >= h || a <= 0) return;
    std::size_t i = (static_cast<std::size_t>(y) * w + x) * 3;
    if (i + 2 >= f.size()) return;
    a = std::min(a, 1.0);
    const double c[3] = {double(rgb & 0xff), double((rgb >> 8) & 0xff), double((rgb >> 16) & 0xff)};
    for (int k = 0; k < 3; ++k) f[i + k] = static_cast<std::uint8_t>(std::lround(f[i + k] * (1 - a) + c[k] * a));
}
// Anti-aliased ring (thickness > 0) or disc (thickness <= 0).
void ring(std::span<std::uint8_t> f, std::uint32_t w, std::uint32_t h, double cx, double cy, double r, double thick,
          std::uint32_t rgb, double alpha) {
    double outer = thick > 0 ? r + thick / 2 : r;
    int x0 = static_cast<int>(std::floor(cx - outer - 1)), x1 = static_cast<int>(std::ceil(cx + outer + 1));
    int y0 = static_cast<int>(std::floor(cy - outer - 1)), y1 = static_cast<int>(std::ceil(cy + outer + 1));
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min<int>(x1, static_cast<int>(w) - 1);
    y1 = std::min<int>(y1, static_cast<int>(h) - 1);
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
            double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
            double cov = thick > 0 ? std::clamp(thick / 2 + 0.5 - std::abs(d - r), 0.0, 1.0)
                                   : std::clamp(r + 0.5 - d, 0.0, 1.0);
            if (cov > 0) blend(f, w, h, x, y, rgb, alpha * cov);
        }
}
}  // namespace

void draw_cursor_layer(std::span<std::uint8_t> frame, std::uint32_t w, std::uint32_t h, const CursorCompositing& c,
                       const compositing::CompositeParams& g, std::uint64_t /*pos*/, double t_ms, double src_secs,
                       CursorLayerState& state) {
    if (!c.draw_cursor) return;
    if (std::any_of(c.hidden_ranges.begin(), c.hidden_ranges.end(),
                    [&](auto& hr) { return src_secs >= hr.first && src_secs < hr.second; }))
        return;
    ++state.frames;
    if (c.events.empty() || g.crop.width <= 0 || g.crop.height <= 0) return;
    auto [sx, sy] = cursor_position_at(c.events, t_ms);
    sx *= c.dpi_scale;
    sy *= c.dpi_scale;
    double kx = g.panel_w / g.crop.width, ky = g.panel_h / g.crop.height;
    if (!g.has_bg) {
        kx = w / g.crop.width;
        ky = h / g.crop.height;
    }
    double px = g.has_bg ? static_cast<double>(g.panel_x) : 0.0, py = g.has_bg ? static_cast<double>(g.panel_y) : 0.0;
    auto map = [&](double x, double y) { return std::pair{px + (x - g.crop.x) * kx, py + (y - g.crop.y) * ky}; };
    auto [ox, oy] = map(sx, sy);
    double zoom_k = std::max(1.0, kx * 0.5 + ky * 0.5);
    const auto& fx = c.effects;

    // Click ripples of the last click events within the ripple duration.
    if (fx.click.enabled && fx.click.style != "press") {
        double dur = std::max<double>(1, static_cast<double>(fx.click.duration_ms));
        std::uint32_t color = compositing::parse_hex_color(fx.click.color);
        auto it = std::upper_bound(c.events.begin(), c.events.end(), t_ms,
                                   [](double v, const MouseEvent& e) { return v < static_cast<double>(e.t); });
        for (auto r = it; r != c.events.begin();) {
            --r;
            double age = t_ms - static_cast<double>(r->t);
            if (age > dur) break;
            if (r->type != "click" && r->type != "rclick" && r->type != "mousedown") continue;
            double u = age / dur;
            auto [rx, ry] = map(r->x * c.dpi_scale, r->y * c.dpi_scale);
            ring(frame, w, h, rx, ry, fx.click.max_radius * u * zoom_k, 3.0, color, 1.0 - u);
        }
    }
    if (fx.highlight.enabled) {
        ring(frame, w, h, ox, oy, fx.highlight.radius * zoom_k, fx.highlight.thickness,
             compositing::parse_hex_color(fx.highlight.color), fx.highlight.opacity);
    }
    if (!c.draw_cursor) return;
    double scale = c.cursor_scale * zoom_k;
    const compositing::CursorFrame* sprite = nullptr;
    auto kind = c.sprites.find("Normal");
    if (kind == c.sprites.end() && !c.sprites.empty()) kind = c.sprites.begin();
    if (kind != c.sprites.end() && !kind->second.empty()) sprite = &kind->second.front();
    if (sprite) {
        compositing::draw_cursor_sprite(frame.data(), frame.size(), w, h, *sprite, static_cast<std::int32_t>(std::lround(ox)),
                                        static_cast<std::int32_t>(std::lround(oy)), scale, fx.cursor.opacity);
    } else {
        double r = std::max(3.0, fx.cursor.size / 4.0 * c.cursor_scale * zoom_k);
        ring(frame, w, h, ox, oy, r + 1.5, 0, 0x000000, 0.6 * fx.cursor.opacity);
        ring(frame, w, h, ox, oy, r, 0, compositing::parse_hex_color(fx.cursor.color), fx.cursor.opacity);
    }
}

CursorCompositing build_cursor_compositing(const CursorSetupInputs& in) {
    CursorCompositing c;
    for (auto& e : *in.events)
        if (e.type != "highlight") c.events.push_back(e);
    if (in.smooth) smooth_cursor_path(c.events);
    for (auto& e : c.events) {
        e.x = static_cast<std::int32_t>(std::lround(e.draw_x != 0 || e.draw_y != 0 ? e.draw_x : e.x));
        e.y = static_cast<std::int32_t>(std::lround(e.draw_x != 0 || e.draw_y != 0 ? e.draw_y : e.y));
    }
    // Region recordings log screen coordinates: move them into the video's frame.
    double rx = 0, ry = 0;
    fs::path vp(in.video_path);
    if (auto meta = read_json_file((vp.parent_path() / (video_file_stem(vp) + "_mouse_meta.json")).string());
        meta && meta->is_object()) {
        if (meta->contains("region_x") && (*meta)["region_x"].is_number()) rx = (*meta)["region_x"].get<double>();
        if (meta->contains("region_y") && (*meta)["region_y"].is_number()) ry = (*meta)["region_y"].get<double>();
    }
    if (rx != 0 || ry != 0)
        for (auto& e : c.events) {
            e.x = static_cast<std::int32_t>(std::lround(e.x - rx));
            e.y = static_cast<std::int32_t>(std::lround(e.y - ry));
        }
    // Physical against logical coordinates: a log reaching clearly past the video
    // (5 % slack) was written at another scale.
    double mx = 0, my = 0;
    for (const auto& e : c.events) {
        mx = std::max<double>(mx, e.x);
        my = std::max<double>(my, e.y);
    }
    if (rx <= 0 && ry <= 0 && (mx > 1.05 * in.src_w || my > 1.05 * in.src_h))
        c.dpi_scale = std::min(mx > 0 ? in.src_w / mx : 1.0, my > 0 ? in.src_h / my : 1.0);
    logger()->info("[AutoZoom-Cursor] region offset=({}, {}), dpi scale={:.3f}", rx, ry, c.dpi_scale);
    c.effects = in.effects;
    if (auto dir = find_active_scheme_dir()) c.sprites = compositing::load_cursor_sprites(*dir);
    c.hidden_ranges = in.hidden_ranges;
    c.cursor_scale = std::max<std::uint32_t>(10, setting(export_settings().cursor_scale_pct)) / 100.0;
    c.draw_cursor = true;
    return c;
}

}  // namespace velkaro::exporting
