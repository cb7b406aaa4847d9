// The fallback camera's crop filter, piecewise-linear in time.
#include "compositing/filter.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "compositing/num.h"
#include "util/log.h"
#include "util/temp_name.h"

namespace velkaro::compositing {

CropSize fallback_crop_size(std::uint32_t sw, std::uint32_t sh, std::uint32_t ow, std::uint32_t oh, double zoom) {
    const double a = double(ow) / double(oh);
    const double zw = sw / zoom, zh = sh / zoom;
    double cw, ch;
    if (zw >= zh * a) {
        ch = zh;
        cw = ch * a;
    } else {
        cw = zw;
        ch = cw / a;
    }
    auto fix = [](double v, std::uint32_t cap) {
        std::uint32_t u = trunc_u32(v) & ~1u;
        if (u < 3) u = 2;
        return std::min(u, cap);
    };
    return {fix(cw, sw), fix(ch, sh)};
}

std::vector<CropKeyframe> fallback_keyframes(std::span<const CameraFrame> path, std::uint32_t sw, std::uint32_t sh,
                                             CropSize crop, std::uint32_t* step_out) {
    const std::size_t n = path.size();
    const std::size_t step = std::max<std::size_t>(n / 120, 1);
    if (step_out) *step_out = static_cast<std::uint32_t>(step);
    std::vector<CropKeyframe> keys;
    auto pos = [](double centre, std::uint32_t size, std::uint32_t src) {
        const double limit = src > size ? double(src - size) : 0.0;
        return trunc_u32(std::min(std::max(centre - size * 0.5, 0.0), limit));
    };
    for (std::size_t i = 0; i < n; i += step)
        keys.push_back({double(i) / 60.0, pos(path[i].cx, crop.w, sw), pos(path[i].cy, crop.h, sh)});
    if (keys.size() < 3) return keys;
    std::vector<CropKeyframe> kept;
    kept.push_back(keys.front());
    for (std::size_t i = 1; i + 1 < keys.size(); ++i) {
        const auto& p = keys[i - 1];
        const auto& c = keys[i];
        const auto& q = keys[i + 1];
        if (c.x == p.x && c.y == p.y && c.x == q.x && c.y == q.y) continue;
        kept.push_back(c);
    }
    kept.push_back(keys.back());
    log_for("auto_zoom")->info("[AutoZoom] Dedup: {} -> {} keyframes", keys.size(), kept.size());
    return kept;
}

std::string keyframe_expression(const std::vector<CropKeyframe>& keys, bool use_y) {
    std::string e;
    auto v = [&](const CropKeyframe& k) { return use_y ? k.y : k.x; };
    for (std::size_t i = 0; i + 1 < keys.size(); ++i) {
        const double slope = (double(v(keys[i + 1])) - double(v(keys[i]))) / std::max(keys[i + 1].t - keys[i].t, 0.001);
        e += fmt::format("if(lt(t\\,{:.4f})\\,trunc({:.1f}+{:.6f}*(t-{:.4f}))\\,", keys[i + 1].t, double(v(keys[i])), slope,
                         keys[i].t);
    }
    e += fmt::format("{}", v(keys.back()));
    e.append(keys.size() - 1, ')');
    return e;
}

std::string build_crop_filter(std::span<const CameraFrame> path, std::uint32_t sw, std::uint32_t sh, std::uint32_t ow,
                              std::uint32_t oh, double zoom) {
    const CropSize crop = fallback_crop_size(sw, sh, ow, oh, zoom);
    if (path.empty())  // no camera: the centred crop
        return fmt::format("crop={}:{}:{}:{},scale={}:{}:flags=lanczos", crop.w, crop.h, (sw - crop.w) / 2,
                           (sh - crop.h) / 2, ow, oh);
    std::uint32_t step = 1;
    const auto keys = fallback_keyframes(path, sw, sh, crop, &step);
    if (keys.size() == 1)
        return fmt::format("crop={}:{}:{}:{},scale={}:{}:flags=lanczos", crop.w, crop.h, keys[0].x, keys[0].y, ow, oh);
    log_for("auto_zoom")->info("[AutoZoom] Crop: {}x{}, {} keyframes (step={}), {:.1f}s", crop.w, crop.h, keys.size(),
                               step, double(path.size()) / 60.0);
    const std::string filter = fmt::format("crop={}:{}:{}:{},scale={}:{}:flags=lanczos", crop.w, crop.h,
                                           keyframe_expression(keys, false), keyframe_expression(keys, true), ow, oh);
    // A fresh, exclusively created name in the temp folder (never a name someone could
    // have prepared), readable by this user only.
    const auto file = temp_file_path("autozoom_fallback", ".txt");
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return filter;
    std::size_t done = 0;
    while (done < filter.size()) {
        const ssize_t n = ::write(fd, filter.data() + done, filter.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return "SCRIPT:" + file.string();
}

}  // namespace velkaro::compositing
