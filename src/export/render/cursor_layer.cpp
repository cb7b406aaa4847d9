// The export's composited cursor: its position at a time, trail, highlight and click
// rings, and the sprite of the moment.
#include "export/render/cursor_layer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <numbers>
#include <string_view>

#include "camera/camera.h"
#include "camera/export_inputs.h"
#include "compositing/effects_renderer.h"
#include "compositing/num.h"
#include "export/records/export_context.h"
#include "export/records/export_log.h"
#include "export/records/export_records.h"
#include "export/render/cursor_log.h"
#include "input/input_log_files.h"
#include "input/mouse_event.h"
#include "platform/display_dpi.h"
#include "util/file_stem.h"
#include "util/json.h"
#include "util/log.h"

namespace velkaro::exporting {

namespace fs = std::filesystem;
using compositing::trunc_i32;

namespace {

bool is_click(const MouseEvent& e) { return e.type == "click" || e.type == "rclick"; }

// Events that are samples of the pointer. Key events only repeat the last position the
// hook saw (none at all before the pointer first moved) and carry no cursor shape, so
// they would drag the drawn arrow around and flip its sprite while typing.
bool is_pointer_sample(const MouseEvent& e) {
    static constexpr std::array<std::string_view, 10> kinds = {"move",      "jump",    "drag",  "click",  "rclick",
                                                               "mclick",    "mousedown", "mouseup", "scroll", "ctrl_scroll"};
    return std::find(kinds.begin(), kinds.end(), e.type) != kinds.end();
}

// First event with t >= ms.
std::vector<MouseEvent>::const_iterator first_at_or_after(const std::vector<MouseEvent>& ev, double ms) {
    return std::lower_bound(ev.begin(), ev.end(), ms,
                            [](const MouseEvent& e, double v) { return static_cast<double>(e.t) < v; });
}

// channel = a * colour + (1 - a) * channel on one pixel; outside pixels are ignored.
inline void blend_px(std::span<std::uint8_t> f, std::uint32_t w, std::uint32_t h, std::int64_t x, std::int64_t y,
                     std::uint32_t rgb, double a) {
    if (x < 0 || y < 0 || x >= w || y >= h) return;
    const std::size_t i = (static_cast<std::size_t>(y) * w + static_cast<std::size_t>(x)) * 3;
    if (i + 2 >= f.size()) return;
    a = std::min(a, 1.0);
    const double c[3] = {double(rgb & 0xff), double((rgb >> 8) & 0xff), double((rgb >> 16) & 0xff)};
    for (int k = 0; k < 3; ++k)
        f[i + k] = static_cast<std::uint8_t>(std::clamp(std::lround(a * c[k] + (1 - a) * f[i + k]), 0L, 255L));
}

// Visits every frame pixel whose distance d from (cx, cy) is within [inner, reach], with d.
template <typename Fn>
void for_each_within(std::uint32_t w, std::uint32_t h, std::int64_t cx, std::int64_t cy, double inner, double reach,
                     Fn&& fn) {
    if (!(reach >= 0) || w == 0 || h == 0) return;
    reach = std::min(reach, 1e6);
    const auto r = static_cast<std::int64_t>(std::ceil(reach));
    const double reach2 = reach * reach, inner2 = inner > 0 ? inner * inner : -1.0;
    const std::int64_t x0 = std::max<std::int64_t>(0, cx - r), x1 = std::min<std::int64_t>(w - 1, cx + r);
    const std::int64_t y0 = std::max<std::int64_t>(0, cy - r), y1 = std::min<std::int64_t>(h - 1, cy + r);
    for (std::int64_t y = y0; y <= y1; ++y) {
        const double dy = static_cast<double>(y - cy);
        for (std::int64_t x = x0; x <= x1; ++x) {
            const double dx = static_cast<double>(x - cx);
            const double d2 = dx * dx + dy * dy;
            if (d2 <= reach2 && d2 >= inner2) fn(x, y, std::sqrt(d2));
        }
    }
}

// The frame geometry's mapping from source pixels to output pixels.
struct OutputMap {
    const compositing::CompositeParams& g;
    std::uint32_t out_w, out_h;

    std::pair<std::int64_t, std::int64_t> operator()(double sx, double sy) const {
        const double u = (sx - g.crop.x) / g.crop.width, v = (sy - g.crop.y) / g.crop.height;
        if (g.has_bg)
            return {g.panel_x + trunc_i32(u * g.panel_w), g.panel_y + trunc_i32(v * g.panel_h)};
        return {trunc_i32(u * out_w), trunc_i32(v * out_h)};
    }
};

constexpr std::array<const char*, 12> kSpriteKinds = {"default",   "text",      "link", "busy",  "size_we", "size_ns",
                                                      "size_nwse", "size_nesw", "move", "cross", "help",    "no"};

}  // namespace

CursorSample cursor_position_at(const std::vector<MouseEvent>& ev, double key) {
    if (ev.empty()) return {};
    auto sample_of = [](const MouseEvent& e) {
        return CursorSample{e.draw_x, e.draw_y, e.draw_weight, cursor_kind_code(e.cursor)};
    };
    auto it = std::upper_bound(ev.begin(), ev.end(), key,
                               [](double v, const MouseEvent& e) { return v < static_cast<double>(e.t); });
    if (it == ev.begin()) return sample_of(ev.front());
    if (it == ev.end()) return sample_of(ev.back());
    const auto& a = *(it - 1);
    const auto& b = *it;
    const double gap = static_cast<double>(b.t) - static_cast<double>(a.t);
    const double s = gap > 0 ? (key - static_cast<double>(a.t)) / gap : 0.0;
    double sp = s;
    if (gap >= 251) {
        const double win = std::min(0.4 * gap, 120.0);
        sp = std::clamp((key + win - static_cast<double>(b.t)) / win, 0.0, 1.0);
    }
    CursorSample out = sample_of(a);
    out.x = a.draw_x + sp * (b.draw_x - a.draw_x);
    out.y = a.draw_y + sp * (b.draw_y - a.draw_y);
    out.opacity = a.draw_weight + s * (b.draw_weight - a.draw_weight);
    return out;
}

const char* cursor_sprite_kind(int code) {
    return code >= 0 && code < static_cast<int>(kSpriteKinds.size()) ? kSpriteKinds[static_cast<std::size_t>(code)]
                                                                     : kSpriteKinds[0];
}

const media_io::CursorFrame* cursor_sprite_frame(const std::vector<media_io::CursorFrame>& frames,
                                                    std::uint64_t clock_ms) {
    if (frames.empty()) return nullptr;
    if (frames.size() == 1) return &frames.front();
    std::uint64_t jiffies = 0;
    for (const auto& f : frames) jiffies += f.delay;
    const std::uint64_t total = jiffies * 1000 / 60;
    if (total == 0) return &frames.front();
    const std::uint64_t t = clock_ms % total;
    std::uint64_t sum = 0;
    for (const auto& f : frames) {
        sum += std::uint64_t{f.delay} * 1000 / 60;
        if (sum > t) return &f;
    }
    return &frames.back();
}

void draw_cursor_trail(std::span<std::uint8_t> frame, std::uint32_t w, std::uint32_t h,
                       const std::deque<std::pair<std::int64_t, std::int64_t>>& pts,
                       const input::TrailConfig& trail, double es) {
    const std::size_t n = pts.size();
    if (n < 2) return;
    const std::uint32_t rgb = compositing::parse_hex_color(trail.color);
    for (std::size_t j = 0; j < n; ++j) {
        const double f = 1.0 - static_cast<double>(j) / static_cast<double>(n);
        const double g = (1.0 - f * f) * trail.opacity;
        if (!(g >= 0.01)) continue;
        const double r = std::trunc((1.0 - 0.5 * f) * trail.particle_size * es);
        if (!(r > 0)) continue;
        for_each_within(w, h, pts[j].first, pts[j].second, 0.0, r, [&](std::int64_t x, std::int64_t y, double d) {
            const double a = (1.0 - d / r) * g;
            if (a > 0.005) blend_px(frame, w, h, x, y, rgb, a);
        });
    }
}

void draw_cursor_highlight(std::span<std::uint8_t> frame, std::uint32_t w, std::uint32_t h, std::int64_t cx,
                           std::int64_t cy, const input::HighlightConfig& hl, double es) {
    const double R = hl.radius * es, m = hl.thickness * es / 2.0, G = std::max(0.0, hl.glow_spread * es);
    const std::uint32_t rgb = compositing::parse_hex_color(hl.color);
    for_each_within(w, h, cx, cy, R - m - G, R + m + G, [&](std::int64_t x, std::int64_t y, double d) {
        const double dist = std::abs(d - R);
        double a = 0;
        if (dist <= m) {
            a = hl.opacity;
        } else if (dist <= m + G) {
            const double k = 1.0 - (dist - m) / G;
            a = hl.opacity * k * k;
        }
        if (a > 0.01) blend_px(frame, w, h, x, y, rgb, a);
    });
}

void draw_click_ring(std::span<std::uint8_t> frame, std::uint32_t w, std::uint32_t h, std::int64_t cx, std::int64_t cy,
                     double p, const input::ClickConfig& click, double es) {
    if (!(p >= 0.0 && p <= 1.0)) return;
    const double R = click.max_radius * es * p;
    const double half = (1.0 - 0.5 * p) * 3.0;
    const double fade = 0.6 * (1.0 - p) * (1.0 - p);
    const std::uint32_t rgb = compositing::parse_hex_color(click.color);
    for_each_within(w, h, cx, cy, R - half, R + half, [&](std::int64_t x, std::int64_t y, double d) {
        const double off = std::abs(d - R);
        if (off > half) return;
        const double a = (1.0 - off / half) * fade;
        if (a > 0.01) blend_px(frame, w, h, x, y, rgb, a);
    });
}

void draw_cursor_layer(std::span<std::uint8_t> frame, std::uint32_t w, std::uint32_t h, const CursorCompositing& c,
                       const compositing::CompositeParams& g, std::uint64_t /*pos*/, double key, double src_secs,
                       CursorLayerState& state) {
    if (!c.draw_cursor) return;
    if (std::any_of(c.hidden_ranges.begin(), c.hidden_ranges.end(),
                    [&](const auto& hr) { return hr.first <= src_secs && src_secs < hr.second; }))
        return;
    if (c.events.empty() || !(g.crop.width > 0) || !(g.crop.height > 0) || w == 0 || h == 0) return;
    // Before the first sample nobody knows where the pointer is: nothing is drawn
    // rather than an arrow and ring where the pointer only goes later.
    if (key < static_cast<double>(c.events.front().t)) return;
    const std::uint64_t frame_no = state.frames++;

    const CursorSample at = cursor_position_at(c.events, key);
    const double sx = at.x * c.dpi_scale, sy = at.y * c.dpi_scale;
    const OutputMap map{g, w, h};
    const auto [ox, oy] = map(sx, sy);
    const bool visible = !c.canvas_mode || (ox >= g.panel_x && ox < g.panel_x + std::int64_t{g.panel_w} &&
                                            oy >= g.panel_y && oy < g.panel_y + std::int64_t{g.panel_h});
    if (frame_no < 5)
        logger()->info(
            "[AutoZoom-Cursor] frame={} mx={:.0f} my={:.0f} dpi={:.2f} sx={:.0f} sy={:.0f} | cx={:.0f} cy={:.0f} "
            "cw={:.0f} ch={:.0f} | out={}x{} ox={} oy={}",
            frame_no, at.x, at.y, c.dpi_scale, sx, sy, g.crop.x, g.crop.y, g.crop.width, g.crop.height, w, h, ox, oy);

    // Trail history: every frame that passes the gate adds its point, shown or not.
    const auto& fx = c.effects;
    state.trail.emplace_back(ox, oy);
    const std::size_t keep = static_cast<std::size_t>(fx.trail.length) + 1;
    while (state.trail.size() > keep) state.trail.pop_front();

    const double es = static_cast<double>(w) / g.crop.width;
    if (visible) {
        if (fx.trail.enabled) draw_cursor_trail(frame, w, h, state.trail, fx.trail, es);
        if (fx.highlight.enabled) draw_cursor_highlight(frame, w, h, ox, oy, fx.highlight, es);
        if (fx.click.enabled && fx.click.style != "press" && fx.click.duration_ms > 0) {
            const double dur = static_cast<double>(fx.click.duration_ms);
            for (auto it = first_at_or_after(c.events, std::max(0.0, key - dur));
                 it != c.events.end() && static_cast<double>(it->t) <= key; ++it) {
                if (!is_click(*it)) continue;
                const double p = (key - static_cast<double>(it->t)) / dur;
                const auto [rx, ry] = map(it->x * c.dpi_scale, it->y * c.dpi_scale);
                draw_click_ring(frame, w, h, rx, ry, p, fx.click, es);
            }
        }
    }

    if (c.sprites.empty()) return;
    auto sprite = c.sprites.find(cursor_sprite_kind(at.kind));
    if (sprite == c.sprites.end()) sprite = c.sprites.find("default");
    if (sprite == c.sprites.end()) return;
    const double clock = std::floor(key - static_cast<double>(c.clock_start_ms) - static_cast<double>(c.time_offset_ms));
    const auto* cf = cursor_sprite_frame(sprite->second, clock > 0 ? static_cast<std::uint64_t>(clock) : 0);
    if (cf == nullptr) return;

    // The "press" click style dips the cursor to 0.82 of its size 75 ms after a click.
    double factor = 1.0;
    if (fx.click.style == "press") {
        for (auto it = first_at_or_after(c.events, key - 150.0);
             it != c.events.end() && static_cast<double>(it->t) <= key; ++it) {
            if (!is_click(*it)) continue;
            const double age = key - static_cast<double>(it->t);
            if (age >= 150.0) continue;  // back to full size (sin(-pi) is not exactly 0)
            factor = std::min(factor, 1.0 + 0.18 * std::sin(-age / 150.0 * std::numbers::pi));
        }
    }
    const double scale = factor * es * c.cursor_scale;
    const double opacity = at.opacity * fx.cursor.opacity;
    if (frame_no % 300 == 0)
        logger()->debug("[CursorDbg] f={} t={}ms mx={:.0f} my={:.0f} ox={} oy={} alpha={:.2f} on_panel={} scale={:.2f}",
                       frame_no, static_cast<std::int64_t>(key), at.x, at.y, ox, oy, opacity, visible, scale);
    if (!visible) return;
    compositing::draw_cursor_sprite(frame.data(), frame.size(), w, h, *cf, trunc_i32(static_cast<double>(ox)),
                                    trunc_i32(static_cast<double>(oy)), scale, opacity);
}

double cursor_key_at_grab(const CursorCompositing& c, double key_ms, double source_ms) {
    return key_ms + (c.frame_times.grab_ms(source_ms) - source_ms);
}

DpiDecision decide_dpi_scale(std::uint32_t system_dpi, double mx, double my, std::uint32_t src_w,
                             std::uint32_t src_h) {
    DpiDecision d;
    d.sys_dpi = static_cast<double>(system_dpi) / 96.0;
    d.coords_physical = !(d.sys_dpi > 1.01) || mx > src_w / d.sys_dpi * 1.05 || my > src_h / d.sys_dpi * 1.05;
    d.dpi_scale = d.sys_dpi > 1.01 && !d.coords_physical ? d.sys_dpi : 1.0;
    return d;
}

std::optional<CursorCompositing> build_cursor_compositing(const CursorSetupInputs& in) {
    const bool draw = in.composite_cursor.value_or(false);
    const ContextOrCall ctx(in.context);
    const auto& settings = ctx->settings;
    const bool spotlight_needs_samples = std::any_of(settings->spotlight_segments.begin(), settings->spotlight_segments.end(),
                                                     [](const auto& seg) { return seg.mode != "fixed"; });
    logger()->info("[AutoZoom] Cursor: draw={}, force={}, spotlight_needs_samples={}", draw,
                   in.composite_cursor ? (*in.composite_cursor ? "Some(true)" : "Some(false)") : "None",
                   spotlight_needs_samples);
    if (!draw && !spotlight_needs_samples) return std::nullopt;

    CursorCompositing c;
    // A picture that already shows the system cursor gets no second one on top: its
    // effects (highlight, clicks, trail) are drawn alone.
    const bool baked = in.effects.cursor_baked.value_or(false);
    c.arrow_in_picture = baked;
    const auto dir = baked ? std::nullopt : find_active_scheme_dir();
    logger()->info("[AutoZoom] Scheme dir: {}", dir ? dir->string() : std::string("None"));
    if (baked) {
        logger()->info("[AutoZoom] The recording shows the system cursor in its picture: effects-only mode");
    } else if (!dir) {
        logger()->warn("[AutoZoom] No active scheme dir found     effects-only mode (highlight/click/trail still render)");
    } else {
        c.sprites = compositing::load_cursor_sprites(*dir);
        if (c.sprites.empty()) {
            logger()->warn("[AutoZoom] No cursor sprites found in {}, effects-only mode", dir->string());
        } else {
            std::string names;
            for (const auto& [kind, frames] : c.sprites) names += (names.empty() ? "" : ", ") + kind;
            logger()->info("[AutoZoom] Loaded {} cursor types: {}", c.sprites.size(), names);
        }
    }

    // The events go to the cursor as they are: one without a cursor kind is drawn as the
    // normal cursor already, so a copy of the whole log marked "default" would change no
    // frame and only hold the events twice.
    if (in.spare_events != nullptr) {
        c.events = std::move(*in.spare_events);
        std::erase_if(c.events, [](const MouseEvent& e) { return !is_pointer_sample(e); });
    } else if (in.events != nullptr) {
        // Sized once: a long log grown by doubling would hold up to twice its events.
        c.events.reserve(static_cast<std::size_t>(std::count_if(in.events->begin(), in.events->end(), is_pointer_sample)));
        for (const auto& e : *in.events)
            if (is_pointer_sample(e)) c.events.push_back(e);
    }
    if (c.events.empty()) {
        logger()->warn("[AutoZoom] No mouse events     skipping cursor compositing entirely");
        return std::nullopt;
    }
    // The drawing looks events up by time. A log is almost always in time order already:
    // sorting it anyway would take a buffer of half its events.
    const auto by_time = [](const MouseEvent& a, const MouseEvent& b) { return a.t < b.t; };
    if (!std::is_sorted(c.events.begin(), c.events.end(), by_time)) std::stable_sort(c.events.begin(), c.events.end(), by_time);

    // Region recordings log screen coordinates: move them into the video's frame.
    double rx = 0, ry = 0;
    const fs::path vp(in.video_path);
    const fs::path folder = vp.has_parent_path() ? vp.parent_path() : fs::path(".");
    // not an input log: the capture region side file
    if (auto meta = read_json_file(input::region_meta_path(folder, video_file_stem(vp)).string(), kSideFileJsonLimits);
        meta && meta->is_object()) {
        auto num = [&](const char* key) {
            auto it = meta->find(key);
            return it != meta->end() && it->is_number() ? it->get<double>() : 0.0;
        };
        rx = num("region_x");
        ry = num("region_y");
    }
    const bool region = rx > 0 || ry > 0;
    if (region) {
        logger()->info("[AutoZoom] Cursor comp: subtracting region offset ({}, {})", rx, ry);
        auto shift = [](std::int32_t v, double by) {
            const double r = static_cast<double>(v) - by;
            return r < 0 ? 0 : compositing::trunc_i32(r);
        };
        for (auto& e : c.events) {
            e.x = shift(e.x, rx);
            e.y = shift(e.y, ry);
        }
    }
    for (auto& e : c.events) {
        e.draw_x = e.x;
        e.draw_y = e.y;
        e.draw_weight = 1.0;
    }
    // Smoothing rounds the path of a cursor the export draws; a picture that shows the
    // system cursor has its arrow where the log puts it, and the effects stay on it.
    if (in.smooth && !baked) smooth_cursor_path(c.events);

    if (region) {
        logger()->info("[AutoZoom] Cursor comp: region recording, skipping DPI auto-detection");
        c.dpi_scale = 1.0;
    } else {
        double mx = 0, my = 0;
        for (const auto& e : c.events) {
            mx = std::max<double>(mx, e.x);
            my = std::max<double>(my, e.y);
        }
        const std::uint32_t sys = in.system_dpi ? *in.system_dpi : platform::system_dpi().dpi;
        const DpiDecision d = decide_dpi_scale(sys, mx, my, in.src_w, in.src_h);
        c.dpi_scale = d.dpi_scale;
        logger()->info(
            "[AutoZoom] Cursor comp: sys_dpi={:.2f}, coords_physical={}, applied_dpi={:.2f} (mouse_max=({},{}), "
            "video={}x{})",
            d.sys_dpi, d.coords_physical, d.dpi_scale, mx, my, in.src_w, in.src_h);
    }

    c.effects = in.effects;
    c.hidden_ranges = in.hidden_ranges;
    c.cursor_scale = std::max<std::uint32_t>(10, settings->cursor_scale_pct) / 100.0;
    c.time_offset_ms = 0;
    c.draw_cursor = draw;
    c.canvas_mode = settings->canvas_mode;
    c.clock_start_ms = std::isfinite(in.trim_start) ? static_cast<std::int64_t>(in.trim_start * 1000.0) : 0;
    // A frame whose picture was grabbed off its slot (a late grab, a repeated picture) gets
    // the pointer of its grab.
    c.frame_times = input::read_frame_times(in.video_path);
    if (!c.frame_times.empty())
        logger()->info("[AutoZoom] Cursor comp: {} frame(s) grabbed away from their slot at {} fps",
                       c.frame_times.offsets.size(), c.frame_times.rate);
    return c;
}

}  // namespace velkaro::exporting
