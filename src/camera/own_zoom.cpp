// The person's own zoom blocks over an automatic camera path.
#include "camera/own_zoom.h"

#include <algorithm>
#include <cmath>

#include "util/log.h"

namespace velkaro {

namespace {

// The ease of the edges (frame times a rounding off their end count as at the end).
double exp_in_out(double u) {
    if (u <= 1e-9) return 0;
    if (u >= 1 - 1e-9) return 1;
    if (u < 0.5) return std::pow(2.0, 20 * u - 10) / 2;
    return (2 - std::pow(2.0, 10 - 20 * u)) / 2;
}

}  // namespace

std::vector<OwnZoomBlock> own_zoom_blocks(const std::vector<std::vector<double>>& rows) {
    auto log = log_for("auto_zoom");
    std::vector<OwnZoomBlock> valid;
    for (const auto& r : rows) {
        const bool finite = r.size() == 5 && std::all_of(r.begin(), r.end(), [](double v) { return std::isfinite(v); });
        if (!finite || !(r[1] > r[0]) || !(r[2] > 0)) {
            log->warn("[AutoZoom] Own zoom block dropped (needs [start, end > start, zoom > 0, x, y], finite): {} values",
                      r.size());
            continue;
        }
        valid.push_back(OwnZoomBlock{r[0], r[1], r[2], std::clamp(r[3], 0.0, 1.0), std::clamp(r[4], 0.0, 1.0)});
    }
    std::stable_sort(valid.begin(), valid.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
    std::vector<OwnZoomBlock> out;
    for (const auto& b : valid) {
        if (!out.empty() && b.start < out.back().end) {
            log->warn("[AutoZoom] Own zoom block {:.3f}-{:.3f} s dropped: it overlaps the block {:.3f}-{:.3f} s", b.start,
                      b.end, out.back().start, out.back().end);
            continue;
        }
        out.push_back(b);
    }
    return out;
}

void apply_own_zoom_blocks(CameraPath& path, double rate, const std::vector<OwnZoomBlock>& blocks, std::uint32_t src_w,
                           std::uint32_t src_h, double view_aspect, double clip_start_s, double clip_end_s) {
    if (path.empty() || blocks.empty() || !(rate > 0) || !std::isfinite(rate)) return;
    const double W = src_w, H = src_h;
    const double src_aspect = W / std::max(H, 1.0);
    if (!(view_aspect > 0) || !std::isfinite(view_aspect)) view_aspect = src_aspect;
    // The view at zoom 1: the largest rectangle of the view's shape inside the source.
    const double base_w = view_aspect < src_aspect ? H * view_aspect : W;
    const double base_h = view_aspect < src_aspect ? H : W / view_aspect;
    const double path_end = static_cast<double>(path.size()) / rate;
    clip_end_s = std::min(clip_end_s, path_end);
    log_for("auto_zoom")->info("[AutoZoom] {} own zoom blocks replace the automatic camera inside their spans", blocks.size());

    for (const auto& b : blocks) {
        const double zb = std::max(b.zoom, 1.0);
        const double len = b.end - b.start;
        const double ease = std::min(kOwnZoomEaseSecs, len / 2);
        const bool ease_in = b.start > clip_start_s + 1e-9;
        const bool ease_out = b.end < clip_end_s - 1e-9;
        const double first = std::max(0.0, std::ceil(b.start * rate - 1e-9));
        for (double jd = first; jd < static_cast<double>(path.size()); ++jd) {
            const double t = jd / rate;
            if (t >= b.end) break;
            double w = 1;
            if (ease_in && ease > 0) w = std::min(w, exp_in_out((t - b.start) / ease));
            if (ease_out && ease > 0) w = std::min(w, exp_in_out((b.end - t) / ease));
            if (!(w > 0)) continue;
            auto& f = path[static_cast<std::size_t>(jd)];
            const double zs = std::isfinite(f.zoom) && f.zoom > 0 ? f.zoom : 1.0;
            const double z = std::exp(std::log(zs) + (std::log(zb) - std::log(zs)) * w);
            const double bx = clamp_center(b.x * W, base_w / zb, W), by = clamp_center(b.y * H, base_h / zb, H);
            const double sx = std::isfinite(f.center_x) ? f.center_x : W / 2, sy = std::isfinite(f.center_y) ? f.center_y : H / 2;
            f.zoom = z;
            f.center_x = clamp_center(sx + (bx - sx) * w, base_w / z, W);
            f.center_y = clamp_center(sy + (by - sy) * w, base_h / z, H);
        }
    }
}

}  // namespace velkaro
