// Live zoom: the lens and the fullscreen zoom, their settings, arming and disarming, and
// the loop that drives them.
#include "kernel/command_names.h"
#include "overlays/live_zoom.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>
#include <thread>

#include "input/mouse_hook.h"
#include "kernel/app_state.h"
#include "kernel/commands.h"
#include "kernel/events.h"
#include "platform/display_dpi.h"
#include "platform/fullscreen_magnifier.h"
#include "platform/overlay_window.h"
#include "overlays/screen_grab.h"
#include "platform/screen_capture.h"
#include "util/log.h"
#include "util/owned_thread.h"

namespace velkaro::overlays {
namespace {

auto zlog() { return log_for("live_zoom"); }

std::atomic<bool> g_lens_armed{false}, g_full_on{false}, g_auto_armed{false}, g_lens_visible{false};
std::atomic<bool> g_lens_thread{false}, g_loop_started{false}, g_mag_ready{false};
std::atomic<bool> g_recording{false}, g_allow_recording{true};
std::atomic<bool> g_stop_threads{false};  // set by the exit clean-up
std::mutex g_threads_mutex;
OwnedThread g_loop_thread, g_lens_thread_slot;
std::atomic<std::uint8_t> g_wheel_mode{0};
std::mutex g_params_mutex;
LiveZoomParams g_params;

Json settings_copy() {
    auto app = app::current_app();
    if (!app.state) return Json(nullptr);
    auto lock = app.state->lock_settings();
    return app.state->settings();
}

void load_live_zoom_settings() {
    const auto s = read_live_zoom_settings(settings_copy());
    {
        std::lock_guard lk(g_params_mutex);
        g_params = s.params;
    }
    g_allow_recording = s.allow_recording;
    g_wheel_mode = s.wheel_mode;
}

int round_sat(double v) {
    if (std::isnan(v)) return 0;
    const double r = std::round(v);
    if (r >= 2147483647.0) return std::numeric_limits<int>::max();
    if (r <= -2147483648.0) return std::numeric_limits<int>::min();
    return static_cast<int>(r);
}

// The lens: a round window of D×D showing the desktop's S×S square around the cursor at
// 2x. X11 cannot keep the lens out of its own screen grab, so the lens is taken off the
// screen for the grab (shape emptied) and put back with the new picture.
void lens_host_thread() {
    const std::uint32_t D = static_cast<std::uint32_t>(platform::system_dpi().dpi / 96.0 * 300);
    const std::uint32_t S = D / 2;
    auto win = platform::OverlayWindow::create("Velkaro Lens", D, D);
    if (!win) {
        zlog()->error("[LiveZoom] Lens host window failed: {}", win.error().message);
        g_lens_thread = false;
        return;
    }
    auto& w = **win;
    (void)w.exclude_from_capture();
    zlog()->info("[LiveZoom] Lens backend: X11 grab (shaped window), d={}px zoom={}x", D, 2);
    std::unique_ptr<platform::ScreenGrabber> grabber;
    platform::BgraFrame src, pic;
    pic.width = pic.height = D;
    pic.pixels.assign(std::size_t{D} * D * 4, 0);
    bool shown = false;
    std::pair<int, int> last{std::numeric_limits<int>::min(), 0};
    auto last_grab = std::chrono::steady_clock::now();
    while (!g_stop_threads.load()) {
        if (!g_lens_visible.load()) {
            if (shown) w.hide();
            shown = false;
            last = {std::numeric_limits<int>::min(), 0};
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            continue;
        }
        auto p = platform::pointer_position();
        if (!p) p = std::pair<int, int>{0, 0};
        const auto now = std::chrono::steady_clock::now();
        if (*p != last || now - last_grab > std::chrono::milliseconds(250)) {
            const platform::ScreenRect area{p->first - int(S / 2), p->second - int(S / 2), S, S};
            if (shown) w.hide();  // the desktop under the lens, never the lens itself
            if (grab_screen_area(grabber, area, src)) {
                const auto got = grabber->area();
                // 2x, nearest pixel; a round picture (alpha 0 outside the circle).
                const double r = D / 2.0;
                for (std::uint32_t y = 0; y < D; ++y)
                    for (std::uint32_t x = 0; x < D; ++x) {
                        std::uint8_t* d = pic.pixels.data() + (std::size_t{y} * D + x) * 4;
                        const double dx = x + 0.5 - r, dy = y + 0.5 - r;
                        const long sx = area.x + long(x / 2) - got.x, sy = area.y + long(y / 2) - got.y;
                        if (dx * dx + dy * dy > r * r || sx < 0 || sy < 0 || sx >= long(src.width) || sy >= long(src.height)) {
                            d[0] = d[1] = d[2] = 0;
                            d[3] = (dx * dx + dy * dy > r * r) ? 0 : 255;
                            continue;
                        }
                        const std::uint8_t* s = src.pixels.data() + (std::size_t(sy) * src.width + std::size_t(sx)) * 4;
                        d[0] = s[0], d[1] = s[1], d[2] = s[2], d[3] = 255;
                    }
                w.set_picture(pic);
            }
            w.move(p->first - int(D / 2), p->second - int(D / 2));
            w.show();
            shown = true;
            last = *p;
            last_grab = now;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(8));
    }
}

void live_zoom_loop() {
    if (!g_mag_ready.load()) {
        if (platform::mag_initialize()) g_mag_ready = true;
        else zlog()->error("[LiveZoom] MagInitialize failed — fullscreen zoom unavailable");
    }
    LoopState s;
    s.hide_deadline = std::chrono::steady_clock::now();
    while (!g_stop_threads.load()) {
        LoopInputs in;
        in.lens_armed = g_lens_armed.load();
        in.fullscreen_on = g_full_on.load();
        in.suspended = g_recording.load() && !g_allow_recording.load();
        in.button = platform::left_button_down();
        in.mag_ready = g_mag_ready.load();
        in.params = live_zoom_params();
        if (auto r = platform::screen_rect()) {
            in.x0 = r->x, in.y0 = r->y, in.w = int(r->width), in.h = int(r->height);
        }
        if (auto p = platform::pointer_position()) in.cx = p->first, in.cy = p->second;
        in.now = std::chrono::steady_clock::now();
        s.lens_visible = g_lens_visible.load();
        const auto out = live_zoom_turn(s, in);
        g_lens_visible = s.lens_visible;
        if (out.start_lens && !g_lens_thread.exchange(true)) {
            std::lock_guard lk(g_threads_mutex);
            if (g_lens_thread_slot.t.joinable()) g_lens_thread_slot.t.join();
            g_lens_thread_slot.t = std::thread(lens_host_thread);
        }
        if (out.set_transform && g_mag_ready.load()) platform::mag_set_fullscreen_transform(out.level, out.x, out.y);
        std::this_thread::sleep_for(out.sleep);
    }
}

void ensure_live_zoom_loop() {
    if (g_loop_started.exchange(true)) return;
    std::lock_guard lk(g_threads_mutex);
    g_stop_threads = false;
    g_loop_thread.t = std::thread(live_zoom_loop);
}

}  // namespace

LiveZoomSettings read_live_zoom_settings(const Json& st) {
    LiveZoomSettings s;
    if (!st.is_object()) return s;
    auto num = [&](const char* k, float def) {
        auto it = st.find(k);
        return (it != st.end() && it->is_number()) ? it->get<float>() : def;
    };
    s.params.level = std::clamp(num("liveZoomLevel", 1.6f), 1.0f, 4.0f);
    s.params.speed = std::clamp(num("liveZoomSpeed", 0.6f), 0.2f, 1.0f);
    if (std::isnan(s.params.level)) s.params.level = 1.6f;
    if (std::isnan(s.params.speed)) s.params.speed = 0.6f;
    if (auto it = st.find("liveZoomAllowRecording"); it != st.end() && it->is_boolean()) s.allow_recording = it->get<bool>();
    if (auto it = st.find("liveZoomWheelModifier"); it != st.end() && it->is_string()) {
        const auto& m = it->get_ref<const std::string&>();
        s.wheel_mode = m == "alt+shift" ? 1 : m == "ctrl+shift" ? 2 : 0;
    }
    return s;
}

LiveZoomParams live_zoom_params() {
    std::lock_guard lk(g_params_mutex);
    return g_params;
}

bool disarm_live_zoom_lens() {
    if (g_lens_armed.load()) {
        g_lens_armed = false;
        zlog()->info("[LiveZoom] Lens mode disarmed");
        return false;
    }
    load_live_zoom_settings();
    g_lens_armed = true;
    if (!input::mouse_hook_running()) input::start_mouse_hook();
    ensure_live_zoom_loop();
    zlog()->info("[LiveZoom] Lens mode armed (hold left button for the lens)");
    return true;
}

bool stop_fullscreen_zoom() {
    g_auto_armed = false;
    if (g_full_on.load()) {
        g_full_on = false;
        zlog()->info("[LiveZoom] Fullscreen zoom OFF");
        return false;
    }
    load_live_zoom_settings();
    g_full_on = true;
    ensure_live_zoom_loop();
    zlog()->info("[LiveZoom] Fullscreen zoom ON (level={:.2f})", live_zoom_params().level);
    return true;
}

void arm_live_zoom_standby() {
    if (g_full_on.load()) return;
    load_live_zoom_settings();
    {
        std::lock_guard lk(g_params_mutex);
        g_params.level = 1.0f;
    }
    g_full_on = true;
    g_auto_armed = true;
    ensure_live_zoom_loop();
    zlog()->info("[LiveZoom] Auto-armed standby (1.0×, wheel to zoom)");
}

bool release_auto_armed_standby() {
    if (g_auto_armed.exchange(false) && g_full_on.load()) {
        g_full_on = false;
        zlog()->info("[LiveZoom] Auto-armed standby released (DailyMode off)");
        return true;
    }
    return false;
}

void live_zoom_wheel_modifier() { g_wheel_mode = read_live_zoom_settings(settings_copy()).wheel_mode; }
std::uint8_t live_zoom_wheel_mode() { return g_wheel_mode.load(); }

bool toggle_lens_and_emit() {
    const bool on = disarm_live_zoom_lens();
    (void)app::emit_all("live-zoom-changed", on);
    return on;
}

void notify_recording_started() {
    g_recording = true;
    if (!g_allow_recording.load() && (g_lens_armed.load() || g_full_on.load()))
        zlog()->info("[LiveZoom] Suspended while recording (liveZoomAllowRecording=false)");
}
void notify_recording_stopped() { g_recording = false; }

bool disarm_live_zoom_for_capture() {
    const bool lens = g_lens_armed.exchange(false), full = g_full_on.exchange(false);
    g_lens_visible = false;
    if (full && g_mag_ready.load()) platform::mag_set_fullscreen_transform(1.0f, 0, 0);
    if (lens || full) zlog()->info("[LiveZoom] Disarmed for screenshot capture");
    if (full) std::this_thread::sleep_for(std::chrono::milliseconds(60));
    return full;
}

void shutdown_live_zoom() {
    g_lens_armed = false;
    g_full_on = false;
    g_lens_visible = false;
    // The loop and the lens end with the program's clean-up (they hold X connections).
    g_stop_threads = true;
    {
        std::lock_guard lk(g_threads_mutex);
        if (g_loop_thread.t.joinable()) g_loop_thread.t.join();
        if (g_lens_thread_slot.t.joinable()) g_lens_thread_slot.t.join();
    }
    g_loop_started = false;
    g_lens_thread = false;
    if (g_mag_ready.exchange(false)) {
        platform::mag_set_fullscreen_transform(1.0f, 0, 0);
        platform::mag_uninitialize();
    }
}

bool live_zoom_lens_armed() { return g_lens_armed.load(); }
bool live_zoom_fullscreen_on() { return g_full_on.load(); }
bool live_zoom_lens_visible() { return g_lens_visible.load(); }

void step_live_zoom(bool up) {
    std::lock_guard lk(g_params_mutex);
    g_params.level = input::step_live_zoom_level(g_params.level, up);
}

LoopOutputs live_zoom_turn(LoopState& s, const LoopInputs& in) {
    LoopOutputs out;
    const bool H = in.lens_armed, I = in.fullscreen_on, J = in.suspended;
    if (H && !J && !s.prev_armed) {
        s.lens_visible = true;
        out.start_lens = true;
        s.hide_deadline = in.now + std::chrono::milliseconds(350);
    } else if (!H || I || J) {
        if (s.lens_visible && in.now >= s.hide_deadline) s.lens_visible = false;
    } else if (in.button) {
        if (!s.prev_button) {
            s.lens_visible = true;
            out.start_lens = true;
        }
    } else if (s.lens_visible && in.now >= s.hide_deadline) {
        s.lens_visible = false;
    }
    const float speed = in.params.speed;
    const bool active = !J && I && in.w > 0 && in.h > 0 && in.mag_ready;
    const float target = active ? in.params.level : 1.0f;
    float nl;
    if (speed >= 0.99f) {
        nl = target;
    } else {
        const float tau = std::max((1 - speed) * 300.0f, 1.0f);
        nl = s.current + (target - s.current) * (1 - std::exp(-8.0f / tau));
        if (std::abs(nl - target) < 0.002f) nl = target;
    }
    if (in.w > 0 && in.h > 0 && nl > 1.001f) {
        const float vw = in.w / nl, vh = in.h / nl;
        const float cx = static_cast<float>(in.cx), cy = static_cast<float>(in.cy);
        if (std::abs(nl - s.current) > 0.0002f) {
            const float bx = s.current > 1.001f ? s.ox : static_cast<float>(in.x0);
            const float by = s.current > 1.001f ? s.oy : static_cast<float>(in.y0);
            s.ox = cx - (cx - bx) * s.current / nl;
            s.oy = cy - (cy - by) * s.current / nl;
        } else {
            const float mx = 0.15f * vw, my = 0.15f * vh;
            const float gx = s.ox + mx > cx ? cx - mx : (cx > s.ox + vw - mx ? cx - vw + mx : s.ox);
            const float gy = s.oy + my > cy ? cy - my : (cy > s.oy + vh - my ? cy - vh + my : s.oy);
            s.ox += (gx - s.ox) * 0.25f;
            s.oy += (gy - s.oy) * 0.25f;
        }
        s.ox = std::clamp(s.ox, float(in.x0), float(in.x0) + in.w - vw);
        s.oy = std::clamp(s.oy, float(in.y0), float(in.y0) + in.h - vh);
        if (!(std::abs(nl - s.applied) <= 0.0005f && std::abs(s.ox - s.ax) <= 0.5f && std::abs(s.oy - s.ay) <= 0.5f)) {
            out.set_transform = true;
            out.level = nl;
            out.x = round_sat(s.ox);
            out.y = round_sat(s.oy);
            s.applied = nl;
            s.ax = s.ox;
            s.ay = s.oy;
        }
    } else if (s.applied > 1.0001f) {
        out.set_transform = true;
        out.level = 1.0f;
        s.applied = 1.0f;
        s.ax = s.ay = 0;
    }
    if (nl > 1.001f || active) out.sleep = std::chrono::milliseconds(8);
    else if (H) out.sleep = std::chrono::milliseconds(in.button ? 8 : 15);
    else out.sleep = std::chrono::milliseconds(40);
    s.current = nl;
    s.prev_armed = H;
    s.prev_button = in.button;
    return out;
}

void register_live_zoom_commands() {
    (void)app::register_command({cmd::toggle_live_zoom, app::CommandKind::Sync,
                                 [](const app::CommandContext&, const Json&) -> Result<Json> { return Json(toggle_lens_and_emit()); }});
    (void)app::register_command({cmd::live_zoom_armed, app::CommandKind::Sync,
                                 [](const app::CommandContext&, const Json&) -> Result<Json> { return Json(live_zoom_lens_armed()); }});
}

}  // namespace velkaro::overlays
