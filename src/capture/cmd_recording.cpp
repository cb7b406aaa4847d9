// The recording windows' commands: region selection, the record toggle and countdown, the
// tray's state, the spotlight, capture exclusion and click-through.
#include "capture/cmd_recording.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

#include "capture/cmd_capture.h"
#include "config/app_context.h"
#include "config/path_rule.h"
#include "kernel/app_state.h"
#include "kernel/events.h"
#include "kernel/shell_services.h"
#include "media_io/ffmpeg_child.h"
#include "platform/display_affinity.h"
#include "platform/fd_io.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/screen_capture.h"
#include "util/log.h"

namespace velkaro::capture {

namespace fs = std::filesystem;

namespace {

auto cmd_recording_log() { return log_for("cmd_recording"); }

std::mutex g_protection_mutex;
std::map<std::string, bool> g_protection;  // by label: the window's own page asked
std::map<std::string, std::vector<platform::ScreenRect>> g_protected_parts;  // by label: its page's own controls
std::optional<bool> g_daily_protection;     // the main page's word on the "daily" window
platform::TrayImage g_tray_picture;
SpotlightHooks g_spotlight;
std::atomic<bool> g_standin_magnifier{false};
std::vector<fs::path> g_recording_folders;

std::string shortest_double(double v) {
    std::string s = fmt::format("{}", v);
    return s;
}

void make_vfx_overlay_click_through(platform::Shell& shell) {
    if (!shell.window("vfx")) return;
    (void)shell.set_ignore_cursor_events("vfx", true);
    (void)shell.set_always_on_top("vfx", true);
}

}  // namespace

std::string region_selector_url(std::optional<std::uint32_t> w, std::optional<std::uint32_t> h) {
    if (w && h) return fmt::format("region-select.html?w={}&h={}", *w, *h);
    return "region-select.html";
}

std::thread enter_region_select(app::AppHandle app, std::optional<std::uint32_t> pw, std::optional<std::uint32_t> ph) {
    return std::thread([app, pw, ph] {
        if (!app.shell) return;
        auto& shell = *app.shell;
        if (shell.window("region-selector")) {
            (void)shell.request_close("region-selector");
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        // The primary output in logical pixels: X reports physical pixels at scale 1.
        auto primary = platform::primary_output_rect();
        double scale = 1.0;
        double w = primary.width / scale, h = primary.height / scale;
        platform::WindowOptions o;
        o.label = "region-selector";
        o.url = region_selector_url(pw, ph);
        o.title = "Select Region";
        o.width = static_cast<int>(std::lround(w));
        o.height = static_cast<int>(std::lround(h));
        o.x = primary.x;
        o.y = primary.y;
        o.resizable = false;
        o.visible = false;
        o.transparent = true;
        o.decorations = false;
        o.always_on_top = true;
        o.skip_taskbar = true;
        o.own_overlay = true;
        if (auto r = shell.create_window(o); !r) {
            cmd_recording_log()->error("[RegionSelect] Failed to create window: {}", r.error().message);
            return;
        }
        (void)shell.show_window("region-selector");
        (void)shell.focus_window("region-selector");
        cmd_recording_log()->info("[RegionSelect] Opened {}x{} logical overlay", shortest_double(w), shortest_double(h));
    });
}

void region_select_done(app::AppHandle app, std::optional<Json> region, bool auto_start) {
    forget_cached_still();
    if (app.shell && app.shell->window("region-selector")) (void)app.shell->request_close("region-selector");
    if (!region || region->is_null()) {
        if (app.shell) (void)app::emit_event(*app.shell, "region-select-cancelled", nullptr);
        return;
    }
    if (app.shell) (void)app::emit_event(*app.shell, "region-selected", *region);
    if (!auto_start) return;
    if (auto toggle = app::shell_services().route_record_toggle_delayed) toggle(app);
}

void close_region_select(app::AppHandle app) {
    forget_cached_still();
    if (app.shell && app.shell->window("region-selector")) (void)app.shell->request_close("region-selector");
}

void paint_recording_dot(platform::TrayImage& img) {
    if (img.width <= 0 || img.height <= 0 || img.rgba.size() < static_cast<std::size_t>(img.width) * img.height * 4)
        return;
    int r = std::min(img.width, img.height) / 5;
    if (r < 5) r = 4;
    int cx = img.width - r - 2, cy = img.height - r - 2;
    for (int y = std::max(0, cy - r); y <= std::min(img.height - 1, cy + r); ++y)
        for (int x = std::max(0, cx - r); x <= std::min(img.width - 1, cx + r); ++x) {
            long dx = x - cx, dy = y - cy;
            if (dx * dx + dy * dy > static_cast<long>(r) * r) continue;
            std::uint8_t* p = &img.rgba[(static_cast<std::size_t>(y) * img.width + x) * 4];
            p[0] = 255;
            p[1] = 50;
            p[2] = 50;
            p[3] = 255;
        }
}

platform::TrayImage current_tray_picture() {
    std::lock_guard lk(g_protection_mutex);
    return g_tray_picture;
}

void update_tray_recording_state(app::AppHandle app, bool recording) {
    const auto icon = config::default_window_icon();
    platform::TrayImage img;
    img.width = static_cast<int>(icon.width);
    img.height = static_cast<int>(icon.height);
    img.rgba.assign(icon.rgba.begin(), icon.rgba.end());
    if (recording && img.width > 0 && img.height > 0) paint_recording_dot(img);
    {
        std::lock_guard lk(g_protection_mutex);
        g_tray_picture = std::move(img);
    }
    const auto shell = app::shell_services();
    auto* tray = shell.current_tray ? shell.current_tray() : nullptr;
    if (!tray) return;
    tray->set_tooltip(recording ? kTrayTooltipRecording : kTrayTooltipIdle);
    if (!shell.set_tray_recording_state) return;
    if (auto r = shell.set_tray_recording_state(app, recording); !r)
        cmd_recording_log()->warn("[Tray] menu not updated: {}", r.error().message);
}

void set_spotlight_hooks(SpotlightHooks hooks) {
    std::lock_guard lk(g_protection_mutex);
    g_spotlight = std::move(hooks);
}

void toggle_spotlight(app::AppHandle app) {
    SpotlightHooks h;
    {
        std::lock_guard lk(g_protection_mutex);
        h = g_spotlight;
    }
    if (app.shell) (void)app::emit_event(*app.shell, "toggle-drag-style", "spotlight");
    bool running = h.magnifier_running ? h.magnifier_running() : g_standin_magnifier.load();
    if (running) {
        if (h.stop_magnifier) h.stop_magnifier();
        else g_standin_magnifier.store(false);
    } else {
        double size = 800, zoom = 2;
        std::string shape = "rect";
        if (app.state) {
            auto lock = app.state->lock_settings();
            const Json& s = app.state->settings();
            if (s.is_object()) {
                if (auto it = s.find("magnifierSize"); it != s.end() && it->is_number()) size = it->get<double>();
                if (auto it = s.find("magnifierZoom"); it != s.end() && it->is_number()) zoom = it->get<double>();
                if (auto it = s.find("magnifierShape"); it != s.end() && it->is_string()) shape = it->get<std::string>();
            }
        }
        if (h.start_magnifier) {
            h.start_magnifier(size, zoom, shape);
        } else {
            cmd_recording_log()->info("[Magnifier] stand-in: magnifier started (size {}, zoom {}, shape {})", size, zoom, shape);
            g_standin_magnifier.store(true);
        }
    }
    if (app.shell) (void)app::emit_event(*app.shell, "toggle-magnifier", nullptr);
}

bool payload_flag(const Json& p, bool def) {
    if (p.is_boolean()) return p.get<bool>();
    if (p.is_object()) {
        auto it = p.find("payload");
        if (it != p.end() && it->is_boolean()) return it->get<bool>();
    }
    return def;
}

bool fullscreen_payload_flag(const Json& p) {
    if (p.is_object()) {
        auto it = p.find("enabled");
        if (it != p.end() && it->is_boolean()) return it->get<bool>();
    }
    return true;
}

std::optional<bool> content_protection_of(const std::string& label) {
    std::lock_guard lk(g_protection_mutex);
    auto it = g_protection.find(label);
    std::optional<bool> own;
    if (it != g_protection.end()) own = it->second;
    // The presenter window is kept out when either asks: the main page (while nothing
    // records) or its own page (while the day browser shows).
    if (label == "daily" && g_daily_protection) return own.value_or(false) || *g_daily_protection;
    return own;
}

platform::LeftOut own_windows_left_out(platform::Shell* shell, const std::vector<std::string>& always) {
    platform::LeftOut out{platform::windows_kept_out_of_recordings(), {}};
    if (!shell) return out;
    std::map<std::string, std::vector<platform::ScreenRect>> parts;
    {
        std::lock_guard lk(g_protection_mutex);
        parts = g_protected_parts;
    }
    for (const auto& label : shell->window_labels()) {
        const auto w = shell->window(label);
        bool leave = std::find(always.begin(), always.end(), label) != always.end() ||
                     content_protection_of(label).value_or(false) || (w && w->options.own_overlay);
        if (!leave && w) leave = platform::window_capture_excluded(w->options.title).value_or(false);
        const auto id = shell->native_window_id(label);
        if (id == 0) continue;
        if (leave) out.windows.push_back(id);
        else if (auto p = parts.find(label); p != parts.end())
            for (const auto& r : p->second) out.parts.push_back({id, r});
    }
    return out;
}

void apply_content_protection_parts(const std::string& window, std::vector<platform::ScreenRect> rects) {
    std::lock_guard lk(g_protection_mutex);
    if (rects.empty()) g_protected_parts.erase(window);
    else g_protected_parts[window] = std::move(rects);
}

Result<std::vector<platform::ScreenRect>> protection_parts_from(const Json& payload) {
    constexpr std::size_t kMostParts = 16;
    const auto rects = payload.is_object() ? payload.find("rects") : payload.end();
    if (rects == payload.end() || !rects->is_array()) return fail_text("the parts are {\"rects\": [[x, y, width, height], ...]}");
    if (rects->size() > kMostParts) return fail("at most {} parts", kMostParts);
    double scale = 1;
    if (auto s = payload.find("dpiScale"); s != payload.end() && s->is_number()) scale = s->get<double>();
    if (!std::isfinite(scale) || scale <= 0 || scale > 8) return fail_text("dpiScale is a number above 0 and at most 8");
    std::vector<platform::ScreenRect> out;
    for (const auto& r : *rects) {
        if (!r.is_array() || r.size() != 4 || !std::all_of(r.begin(), r.end(), [](const Json& v) { return v.is_number(); }))
            return fail_text("each part is [x, y, width, height]");
        const double x = r[0].get<double>() * scale, y = r[1].get<double>() * scale;
        const double x1 = x + r[2].get<double>() * scale, y1 = y + r[3].get<double>() * scale;
        constexpr double kFar = 1 << 20;
        if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(x1) || !std::isfinite(y1) || std::abs(x) > kFar ||
            std::abs(y) > kFar || std::abs(x1) > kFar || std::abs(y1) > kFar)
            return fail_text("a part lies off any screen");
        const int ix = static_cast<int>(std::floor(x)), iy = static_cast<int>(std::floor(y));
        const int ix1 = static_cast<int>(std::ceil(x1)), iy1 = static_cast<int>(std::ceil(y1));
        if (ix1 <= ix || iy1 <= iy) continue;
        out.push_back({ix, iy, static_cast<std::uint32_t>(ix1 - ix), static_cast<std::uint32_t>(iy1 - iy)});
    }
    return out;
}

void apply_content_protection(app::AppHandle app, const std::string& window, bool exclude) {
    if (!app.shell || !app.shell->window(window)) return;
    {
        std::lock_guard lk(g_protection_mutex);
        g_protection[window] = exclude;
    }
    cmd_recording_log()->info("[Anti-Loop] Content protection = {} for window '{}' (X11 has no capture exclusion: the program's "
                   "own captures leave the window out)",
                   exclude, window);
}

void apply_daily_content_protection(app::AppHandle app, bool exclude) {
    cmd_recording_log()->info("[Anti-Loop] set_daily_content_protection({}) called from background window", exclude);
    if (!app.shell || !app.shell->window("daily")) {
        cmd_recording_log()->info("[Anti-Loop] daily window not found (DailyMode closed), skip content protection");
        return;
    }
    {
        std::lock_guard lk(g_protection_mutex);
        g_daily_protection = exclude;
    }
    cmd_recording_log()->info("[Anti-Loop] daily window content protection = {}", exclude);
}

void apply_daily_clickthrough(app::AppHandle app, const std::string& window, bool clickthrough) {
    if (app.shell) {
        if (auto w = app.shell->window(window); w && w->ignore_cursor_events != clickthrough)
            (void)app.shell->set_ignore_cursor_events(window, clickthrough);
        make_vfx_overlay_click_through(*app.shell);
    }
    // The tools are closed: the still behind them is no longer needed.
    if (clickthrough) forget_cached_still();
    cmd_recording_log()->info("[SNIP-DEBUG] clickthrough={}", clickthrough);
}

Result<std::string> select_folder(app::AppHandle app, std::string title) {
    if (!app.shell) return fail("No folder selected");
    platform::DialogRequest rq;
    rq.kind = platform::DialogRequest::Kind::PickFolder;
    rq.title = title.empty() ? std::string("Choose a folder for recordings") : std::move(title);
    auto answer = app.shell->show_dialog(rq);
    if (answer.paths.empty()) return fail("No folder selected");
    // A folder chosen through a link is the folder it leads to: a recordings folder stored
    // as a link would have every recording refused as one.
    std::error_code ec;
    const auto real = std::filesystem::weakly_canonical(answer.paths.front(), ec);
    const std::string folder = ec || real.empty() ? answer.paths.front() : real.string();
    // The person chose it: pages may use it from now on (config/path_rule.h).
    config::remember_chosen_folder(folder);
    return folder;
}

Result<std::vector<std::string>> list_audio_devices() {
    auto pactl = platform::find_program_on_path("pactl");
    if (!pactl) return fail_coded("NO_PACTL", "pactl is not installed: the sound sources cannot be listed");
    auto out = media_io::run_captured(pactl->string(), {"list", "short", "sources"}, std::chrono::seconds(8), "pactl");
    if (!out || out->exit_code != 0) return fail_coded("NO_SOUND_SERVER", "Failed to enumerate audio devices or FFmpeg not found");
    std::vector<std::string> names;
    std::string text = out->stdout_text();
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto nl = text.find('\n', pos);
        std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        pos = nl == std::string::npos ? text.size() : nl + 1;
        auto t1 = line.find('\t');
        if (t1 == std::string::npos) continue;
        auto t2 = line.find('\t', t1 + 1);
        std::string name = line.substr(t1 + 1, t2 == std::string::npos ? std::string::npos : t2 - t1 - 1);
        // Monitor sources are listed too: they are what "System sound" records.
        if (name.empty()) continue;
        names.push_back(name);
    }
    cmd_recording_log()->info("[Audio] Found {} dshow audio devices: {}", names.size(), fmt::join(names, ", "));
    return names;
}

fs::path default_recordings_dir() {
    fs::path videos;
    if (const char* x = std::getenv("XDG_VIDEOS_DIR"); x && *x) videos = x;
    if (videos.empty()) {
        // ~/.config/user-dirs.dirs: XDG_VIDEOS_DIR="$HOME/Videos"
        std::ifstream in(platform::config_home() / "user-dirs.dirs");
        std::string line;
        while (std::getline(in, line)) {
            if (line.rfind("XDG_VIDEOS_DIR=", 0) != 0) continue;
            std::string v = line.substr(15);
            if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
            if (v.rfind("$HOME", 0) == 0) v = platform::home_dir().string() + v.substr(5);
            if (!v.empty() && v.front() == '/') videos = v;
        }
    }
    if (videos.empty()) {
        auto home = platform::home_dir();
        videos = home.empty() ? fs::path("Videos") : home / "Videos";
    }
    fs::path dir = videos / "Velkaro Recordings";
    std::error_code ec;
    fs::create_directories(dir, ec);
    return dir;
}

void allow_recording_folder(const fs::path& folder) {
    std::lock_guard lk(g_protection_mutex);
    g_recording_folders.push_back(folder);
}

Result<void> append_bytes_to_file(const std::vector<std::uint8_t>& chunk, const std::string& path) {
    fs::path p(path);
    if (!p.is_absolute() || !p.filename().string().ends_with("_webcam.webm"))
        return fail("Failed to open webcam file for append: not a webcam recording file: {}", path);
    std::error_code ec;
    fs::path parent = fs::canonical(p.parent_path(), ec);
    if (ec) return fail("Failed to open webcam file for append: {}", ec.message());
    std::vector<fs::path> allowed;
    {
        std::lock_guard lk(g_protection_mutex);
        allowed = g_recording_folders;
    }
    allowed.push_back(default_recordings_dir());
    bool inside = false;
    for (const auto& a : allowed) {
        fs::path root = fs::canonical(a, ec);
        if (ec) continue;
        auto rel = parent.lexically_relative(root);
        if (!rel.empty() && *rel.begin() != "..") inside = true;
    }
    if (!inside) return fail("Failed to open webcam file for append: {} is not in a recordings folder", path);
    fs::path file = parent / p.filename();
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return fail("Failed to open webcam file for append: {}", std::strerror(errno));
    if (auto w = platform::write_all(fd, chunk.data(), chunk.size()); !w) {
        ::close(fd);
        return fail("Failed to append chunk to webcam file: {}", w.error().message);
    }
    ::close(fd);
    return {};
}

}  // namespace velkaro::capture
