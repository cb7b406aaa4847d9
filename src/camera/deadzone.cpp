// The dead-zone camera: its settings, the live state the collector updates, and the
// recorded camera points turned into a path.
#include "camera/deadzone.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>

#include "util/log.h"

namespace velkaro {
namespace {

std::mutex g_config_lock;
std::optional<DeadzoneConfig> g_config;
std::mutex g_camera_lock;
std::optional<DeadzoneCamera> g_camera;
std::atomic<bool> g_enabled{false};

std::int32_t to_i32(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
    if (v <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(v);
}

Result<double> number_field(const Json& v, const char* key) {
    if (!v.is_number()) return fail("invalid type: {}, expected f64 for `{}`", v.type_name(), key);
    return v.get<double>();
}

}  // namespace

Result<DeadzoneConfig> deadzone_config_from_json(const Json& value) {
    DeadzoneConfig c;
    const Json* vals[4] = {nullptr, nullptr, nullptr, nullptr};
    static constexpr const char* kKeys[4] = {"enabled", "zoom_level", "screen_w", "screen_h"};
    if (value.is_object()) {
        for (int k = 0; k < 4; ++k) {
            auto it = value.find(kKeys[k]);
            if (it == value.end()) return fail("missing field `{}`", kKeys[k]);
            vals[k] = &*it;
        }
    } else if (value.is_array()) {
        if (value.size() != 4) return fail("invalid length {}, expected 4 values", value.size());
        for (int k = 0; k < 4; ++k) vals[k] = &value[static_cast<std::size_t>(k)];
    } else {
        return fail("invalid type: {}, expected struct DeadzoneConfig", value.type_name());
    }
    if (!vals[0]->is_boolean()) return fail("invalid type: {}, expected a boolean for `enabled`", vals[0]->type_name());
    c.enabled = vals[0]->get<bool>();
    auto z = number_field(*vals[1], kKeys[1]);
    if (!z) return std::unexpected(z.error());
    auto w = number_field(*vals[2], kKeys[2]);
    if (!w) return std::unexpected(w.error());
    auto h = number_field(*vals[3], kKeys[3]);
    if (!h) return std::unexpected(h.error());
    c.zoom_level = *z;
    c.screen_w = *w;
    c.screen_h = *h;
    return c;
}

double deadzone_square_side(double screen_h, double zoom_level) {
    return screen_h / std::max(zoom_level, 1.01) * 0.8;
}

DeadzoneCamera DeadzoneCamera::from_config(const DeadzoneConfig& c) {
    DeadzoneCamera cam;
    cam.side = deadzone_square_side(c.screen_h, c.zoom_level);
    cam.screen_w = c.screen_w;
    cam.screen_h = c.screen_h;
    cam.center_x = c.screen_w / 2;
    cam.center_y = c.screen_h / 2;
    return cam;
}

std::pair<double, double> DeadzoneCamera::update(double x, double y) {
    const double half = side / 2;
    if (!started) {
        center_x = x;
        center_y = y;
        started = true;
    } else {
        if (x > center_x + half) center_x = x - half;
        else if (x < center_x - half) center_x = x + half;
        if (y > center_y + half) center_y = y - half;
        else if (y < center_y - half) center_y = y + half;
    }
    center_x = std::clamp(center_x, half, std::max(half, screen_w - half));
    center_y = std::clamp(center_y, half, std::max(half, screen_h - half));
    return {center_x, center_y};
}

void set_deadzone_config(const DeadzoneConfig& config) {
    if (config.enabled) {
        auto cam = DeadzoneCamera::from_config(config);
        log_for("auto_zoom")->info("[DeadzoneCamera] Initialized: square={}px, screen={}x{}, zoom={:.1f}x", to_i32(cam.side),
                                   to_i32(config.screen_w), to_i32(config.screen_h), config.zoom_level);
        std::lock_guard g(g_camera_lock);
        g_camera = cam;
    } else {
        std::lock_guard g(g_camera_lock);
        g_camera.reset();
    }
    {
        std::lock_guard g(g_config_lock);
        g_config = config;
    }
    g_enabled.store(config.enabled);
}

std::optional<DeadzoneConfig> check_deadzone_state() {
    std::lock_guard g(g_config_lock);
    return g_config;
}

bool deadzone_enabled() { return g_enabled.load(); }

std::function<std::pair<double, double>(double, double)> live_deadzone_camera() {
    if (!deadzone_enabled()) return {};
    const auto config = check_deadzone_state();
    if (!config || !config->enabled) return {};
    auto camera = std::make_shared<DeadzoneCamera>(DeadzoneCamera::from_config(*config));
    return [camera](double x, double y) { return camera->update(x, y); };
}

Json deadzone_state_json() {
    std::lock_guard g(g_camera_lock);
    if (!g_camera) return Json{{"enabled", false}};
    auto num = [](double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); };
    Json j = Json::object();
    j["enabled"] = true;
    j["cam_x"] = num(g_camera->center_x);
    j["cam_y"] = num(g_camera->center_y);
    j["square_size"] = num(g_camera->side);
    return j;
}

DeadzoneView derive_deadzone_view(std::uint32_t src_w, std::uint32_t src_h, double R, double zoom_level) {
    const double sw = src_w, sh = src_h;
    if (!(R > 0) || !std::isfinite(R)) R = sw > 0 && sh > 0 ? sw / sh : 1.0;
    const double side = sh / zoom_level * 0.8;
    double w0 = std::min((R >= 1 ? side * R : side) * 1.25, sw);
    double h0 = std::min((R >= 1 ? side : side / R) * 1.25, sh);
    double vw, vh;
    if (w0 / h0 > R) {
        vw = R * h0;
        vh = h0;
    } else {
        vw = w0;
        vh = w0 / R;
    }
    auto even = [](double v) -> std::uint32_t {
        // 115.2 * 16/9 * 1.25 comes out a hair under 256: snap such values before the
        // cut, or the view is 254 wide while its height says 256 and the camera strays a
        // pixel past the frame's right edge.
        if (std::abs(v - std::round(v)) < 1e-6) v = std::round(v);
        if (!(v > 0)) return 0;
        if (v >= 4294967295.0) return 0xFFFFFFFEu;
        return static_cast<std::uint32_t>(v) & ~1u;
    };
    DeadzoneView out;
    out.view_w = even(vw);
    out.view_h = even(vh);
    out.zoom = out.view_h > 0 ? sh / out.view_h : 1.0;
    return out;
}

CameraPath compute_deadzone_path(const std::vector<MouseEvent>& events, std::uint32_t src_w, std::uint32_t src_h,
                                 std::uint32_t view_w, std::uint32_t view_h, double rate, std::uint64_t n, double zoom) {
    const double z = std::max(zoom, 1.01);
    log_for("auto_zoom")->info("[AutoZoom-DZ] Deadzone mode: zoom={:.1f}x, smooth={:.1f}s, {}x{} -> {}x{}, {} frames", z, 0.6,
                               src_w, src_h, view_w, view_h, n);
    const double sw = src_w, sh = src_h, vw = view_w, vh = view_h;
    const double dx = vw / 2 - 2, dy = vh / 2 - 2;
    const double omega = 2.0 / 0.6;
    const double dt = 1.0 / rate;
    const double x = omega * dt;
    const double decay = 1.0 / (1.0 + x + 0.48 * x * x + 0.235 * x * x * x);

    double px = sw / 2, py = sh / 2, vx = 0, vy = 0;
    for (const auto& e : events) {
        if (e.cam_x) {
            px = *e.cam_x;
            py = e.cam_y.value_or(py);
            break;
        }
    }
    CameraPath path;
    path.reserve(n);
    std::size_t ei = 0;
    for (std::uint64_t j = 0; j < n; ++j) {
        const std::uint64_t t = frame_time_ms(j, rate);
        while (ei + 1 < events.size() && events[ei + 1].t <= t) ++ei;
        double cx, cy;
        if (!events.empty() && events[ei].t <= t) {
            const auto& e = events[ei];
            const double tx = e.cam_x.value_or(double(e.x));
            const double ty = e.cam_y.value_or(double(e.y));
            auto step = [&](double& p, double& v, double target) {
                const double change = p - target;
                const double temp = (v + omega * change) * dt;
                v = (v - omega * temp) * decay;
                p = target + (change + temp) * decay;
            };
            step(px, vx, tx);
            step(py, vy, ty);
            px = clamp_center(px, vw, sw);
            py = clamp_center(py, vh, sh);
            cx = e.x;
            cy = e.y;
            if (std::abs(cx - px) > dx) px = px < cx ? cx - dx : cx + dx;
            if (std::abs(cy - py) > dy) py = py < cy ? cy - dy : cy + dy;
            px = clamp_center(px, vw, sw);
            py = clamp_center(py, vh, sh);
        } else {
            px = clamp_center(px, vw, sw);
            py = clamp_center(py, vh, sh);
            cx = px;
            cy = py;
        }
        path.push_back({px, py, z, cx, cy});
    }
    return path;
}

Result<Json> set_deadzone_config_command(const Json& args) {
    if (!args.is_object() || !args.contains("config")) return fail("missing required key config");
    auto cfg = deadzone_config_from_json(args["config"]);
    if (!cfg) return fail("invalid args `config` for command `set_deadzone_config`: {}", cfg.error().message);
    set_deadzone_config(*cfg);
    return Json(nullptr);
}

Result<Json> get_deadzone_state_command(const Json&) { return deadzone_state_json(); }

}  // namespace velkaro
