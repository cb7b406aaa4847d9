// The cursor-effects overlay window: shown and hidden with the system cursor shrunk and
// restored, its worker and its settings.
#include "app/vfx_overlay.h"

#include <array>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include <unistd.h>

#include "app/project_files.h"
#include "app/watchdog.h"
#include "app/window_sources.h"
#include "kernel/app_state.h"
#include "kernel/command_names.h"
#include "kernel/commands.h"
#include "kernel/cursor_lane.h"
#include "kernel/run_state.h"
#include "platform/display_affinity.h"
#include "platform/paths.h"
#include "platform/screen_capture.h"
#include "platform/system_cursors.h"
#include "util/log.h"
#include "util/text.h"

namespace velkaro::app {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::atomic<bool> VFX_ACTIVE{false};
std::atomic<bool> VFX_HOOK_FORWARDING{false};

namespace {
// The overlay's own flag and the program-wide one (screenshots, the capture path and the
// mouse hook read the latter) always move together.
void mark_vfx_active(bool on) {
    VFX_ACTIVE.store(on);
    set_vfx_overlay_active(on);
}
}  // namespace
std::atomic<bool> VFX_SHELL_SUSPENDED{false};

namespace {

auto vfx_log() { return log_for("vfx"); }

std::mutex g_saved_mutex;
std::optional<std::uint32_t> g_saved_size;

std::mutex g_vfx_services_mutex;
VfxServices g_vfx_services;

// The overlay's one worker: it builds the window, then tracks it until stopped. Each start
// gets a new worker and a new generation; a stop moves the generation on, wakes the worker
// and waits for it, so no worker outlives the application handle it was given (or lingers
// into the next start).
struct OverlayWorker {
    std::mutex mutex;
    std::condition_variable wake;
    std::uint64_t generation = 0;
    std::thread thread;
};
// Never destroyed: a worker let go at exit must not meet a destroyed record.
OverlayWorker& g_worker = *new OverlayWorker;

VfxServices vfx_services() {
    std::lock_guard lock(g_vfx_services_mutex);
    return g_vfx_services;
}

constexpr std::array<std::string_view, 7> kShellClasses{"searchui", "searchhost", "shell_traywnd", "taskmanagerwindow",
                                                        "shell_secondarytraywnd", "windows.ui.core.corewindow",
                                                        "xamlexplorerhostislandwindow"};
constexpr std::array<std::string_view, 5> kShellPrograms{"searchapp.exe", "searchhost.exe", "textinputhost.exe",
                                                         "shellexperiencehost.exe", "startmenuexperiencehost.exe"};

std::optional<ForegroundInfo> default_foreground() {
    auto w = active_desktop_window();
    if (!w) return std::nullopt;
    return ForegroundInfo{w->pid, w->wm_class, w->desktop_or_dock};
}

std::optional<ForegroundInfo> current_foreground() {
    auto s = vfx_services();
    return s.foreground ? s.foreground() : default_foreground();
}

bool window_exists(AppHandle app) { return app.shell && app.shell->window(kVfxLabel).has_value(); }

// Writes the settings document now (through the settings writer's own path, so an older
// copy can never land after this one).
void write_settings_now(AppHandle app) {
    if (app.state) (void)write_settings(*app.state);
}

// The logical size of the primary screen.
std::pair<int, int> overlay_size() {
    const auto r = platform::primary_output_rect();
    double scale = 1.0;
    if (const char* gdk = std::getenv("GDK_SCALE")) scale = std::max(1.0, std::atof(gdk));
    const auto w = static_cast<std::int64_t>(r.width / scale), h = static_cast<std::int64_t>(r.height / scale);
    return {static_cast<int>(std::max<std::int64_t>(w, 0)), static_cast<int>(std::max<std::int64_t>(h, 0))};
}

void suspend(AppHandle app, std::uint32_t size) {
    const bool ran = run_on_cursor_lane(
        [app, size] {
            if (VFX_ACTIVE.load() && saved_vfx_cursor_size()) (void)set_vfx_cursor_size(app, size, "shell fallback");
        },
        3s);
    if (!ran) return;
    VFX_SHELL_SUSPENDED.store(true);
    if (window_exists(app)) (void)app.shell->hide_window(kVfxLabel);
}

void resume(AppHandle app) {
    if (window_exists(app)) (void)app.shell->show_window(kVfxLabel);
    const bool ran = run_on_cursor_lane(
        [app] {
            if (VFX_ACTIVE.load() && saved_vfx_cursor_size()) (void)set_vfx_cursor_size(app, 1, "vfx overlay");
        },
        3s);
    if (ran) VFX_SHELL_SUSPENDED.store(false);
}

// Sleeps up to `d`; false once the worker of generation `mine` is told to stop.
bool worker_pause(std::uint64_t mine, std::chrono::milliseconds d) {
    std::unique_lock lock(g_worker.mutex);
    return !g_worker.wake.wait_for(lock, d, [mine] { return g_worker.generation != mine; });
}

bool worker_current(std::uint64_t mine) {
    std::lock_guard lock(g_worker.mutex);
    return g_worker.generation == mine;
}

void track_vfx_overlay(AppHandle app, std::uint64_t mine) {
    while (VFX_ACTIVE.load() && worker_current(mine)) {
        make_vfx_overlay_click_through(app);
        check_vfx_foreground(app);
        if (!worker_pause(mine, 120ms)) return;
    }
}

void build_vfx_overlay_window(AppHandle app, std::uint64_t mine) {
    const auto [width, height] = overlay_size();
    Result<void> built = app.shell ? app.shell->create_window(vfx_window_options(width, height))
                                   : fail_text("no window system");
    if (!built) {
        mark_vfx_active(false);
        VFX_HOOK_FORWARDING.store(false, std::memory_order_release);
        restore_vfx_cursor_size(app);
        vfx_log()->error("[VFX] Failed to create window: {}", built.error().message);
        return;
    }
    if (!VFX_ACTIVE.load() || !worker_current(mine)) {
        (void)app.shell->destroy_window(kVfxLabel);
        VFX_HOOK_FORWARDING.store(false, std::memory_order_release);
        restore_vfx_cursor_size(app);
        vfx_log()->info("[VFX] Overlay startup cancelled before show");
        return;
    }
    platform::standin_register_window(kVfxTitle, true);
    (void)app.shell->set_ignore_cursor_events(kVfxLabel, true);
    (void)app.shell->show_window(kVfxLabel);
    make_vfx_overlay_click_through(app);
    check_vfx_foreground(app);
    vfx_log()->info("[VFX] Overlay started ({}x{})", width, height);
    track_vfx_overlay(app, mine);
}

// Waits for a worker that was told to stop. On the worker itself, or on the shell's UI
// thread (whose window calls the worker may be waiting on), it is let go instead: it sees
// the new generation at its next step and ends by itself.
void finish_worker(AppHandle app, std::thread worker) {
    if (!worker.joinable()) return;
    const bool self = worker.get_id() == std::this_thread::get_id();
    const bool ui = app.shell && app.shell->on_ui_thread();
    if (self || ui) worker.detach();
    else worker.join();
}

void stop_overlay_worker(AppHandle app) {
    std::thread worker;
    {
        std::lock_guard lock(g_worker.mutex);
        ++g_worker.generation;
        worker = std::move(g_worker.thread);
    }
    g_worker.wake.notify_all();
    finish_worker(app, std::move(worker));
}

void start_overlay_worker(AppHandle app) {
    std::thread earlier;
    {
        std::lock_guard lock(g_worker.mutex);
        const std::uint64_t mine = ++g_worker.generation;
        earlier = std::move(g_worker.thread);
        g_worker.thread = std::thread([app, mine] { build_vfx_overlay_window(app, mine); });
    }
    g_worker.wake.notify_all();
    finish_worker(app, std::move(earlier));
}

}  // namespace

platform::WindowOptions vfx_window_options(int width, int height) {
    auto o = platform::click_through_screen_options(kVfxLabel, "index.html#/vfx?cursorOnly=1", kVfxTitle, width, height);
    // The cursor's effects live on the desktop are a recording's content unless the person
    // keeps them out (set_vfx_content_protection).
    o.own_overlay = false;
    return o;
}

std::uint32_t vfx_cursor_size_from(const Json& settings) {
    std::uint64_t size = 32;
    if (settings.is_object()) {
        auto it = settings.find("cursorBaseSize");
        if (it != settings.end() && it->is_number_integer() && it->get<std::int64_t>() >= 0)
            size = static_cast<std::uint32_t>(it->get<std::uint64_t>());
    }
    if (size < 33) return 32;
    if (size >= 256) return 256;
    return static_cast<std::uint32_t>(size);
}

fs::path vfx_marker_file(AppHandle app) {
    const fs::path dir = app.state ? app.state->data_dir : platform::app_data_dir();
    return dir / "vfx_cursor_watchdog.flag";
}

void arm_vfx_cursor_restore(AppHandle app) {
    {
        std::lock_guard saved_lock(g_saved_mutex);
        if (!g_saved_size) {
            const std::uint32_t size = vfx_cursor_size_from(app.state ? app.state->settings_snapshot() : Json());
            g_saved_size = size;
            bool marked = false;
            if (app.state) {
                auto lock = app.state->lock_settings();
                auto& doc = app.state->settings();
                if (doc.is_object()) {
                    doc["vfxCursorRestorePending"] = true;
                    doc["vfxCursorRestoreSize"] = size;
                    marked = true;
                }
            }
            if (marked) {
                write_settings_now(app);
                vfx_log()->info("[VFX] Persisted crash restore marker size={}", size);
            }
        }
    }
    if (!saved_vfx_cursor_size()) return;
    const fs::path marker = vfx_marker_file(app);
    std::error_code ec;
    fs::create_directories(marker.parent_path(), ec);
    if (ec) {
        vfx_log()->warn("[VFX] Failed to create watchdog dir: {}", ec.message());
        return;
    }
    if (auto written = replace_file_contents(marker, "1", false); !written) {
        vfx_log()->warn("[VFX] Failed to write watchdog flag: {}", written.error().message);
        return;
    }
    auto s = vfx_services();
    auto started = s.start_cursor_watchdog ? s.start_cursor_watchdog(marker)
                                           : relaunch_self_as_watchdog(CURSOR_WATCHDOG_SWITCH, marker);
    if (!started) {
        vfx_log()->warn("[VFX] Failed to start native cursor watchdog: {}", started.error().message);
        fs::remove(marker, ec);
        return;
    }
    vfx_log()->info("[VFX] Native cursor watchdog launched (orphaned)");
}

std::optional<std::uint32_t> saved_vfx_cursor_size() {
    std::lock_guard lock(g_saved_mutex);
    return g_saved_size;
}

bool set_vfx_cursor_size(AppHandle, std::uint32_t size, const std::string& reason) {
    auto s = vfx_services();
    auto resized = s.resize_system_cursors ? s.resize_system_cursors(size, true)
                                           : platform::set_system_cursor_size(static_cast<int>(size), true);
    if (!resized) {
        vfx_log()->warn("[VFX] Failed to set cursor size to {} for {}: {}", size, reason, resized.error().message);
        return false;
    }
    vfx_log()->info("[VFX] Set cursor size to {} for {}", size, reason);
    return true;
}

void restore_vfx_cursor_size(AppHandle app) {
    std::optional<std::uint32_t> size;
    {
        std::lock_guard lock(g_saved_mutex);
        size = std::exchange(g_saved_size, std::nullopt);
    }
    if (!size) {
        vfx_log()->info("[VFX] No remembered cursor size to restore");
        return;
    }
    VFX_SHELL_SUSPENDED.store(false);
    (void)run_on_cursor_lane(
        [app, size = *size] {
            if (set_vfx_cursor_size(app, size, "restore")) clear_vfx_cursor_marker(app);
        },
        10s);
}

void clear_vfx_cursor_marker(AppHandle app) {
    std::error_code ec;
    fs::remove(vfx_marker_file(app), ec);
    if (!app.state) return;
    bool removed = false;
    {
        auto lock = app.state->lock_settings();
        auto& doc = app.state->settings();
        if (doc.is_object()) {
            removed |= doc.erase("vfxCursorRestorePending") > 0;
            removed |= doc.erase("vfxCursorRestoreSize") > 0;
        }
    }
    if (removed) {
        write_settings_now(app);
        vfx_log()->info("[VFX] Cleared crash restore marker");
    }
}

void recover_vfx_cursor_marker(AppHandle app) {
    if (!app.state) return;
    const Json pending = app.state->setting("vfxCursorRestorePending");
    if (!(pending.is_boolean() && pending.get<bool>())) return;
    auto s = vfx_services();
    if (s.reload_system_cursors) s.reload_system_cursors();
    else reload_system_cursors();
    vfx_log()->warn("[VFX] Stale cursor-hide marker found on startup; reloaded system cursors (crash recovery)");
    clear_vfx_cursor_marker(app);
}

void launch_vfx_overlay(AppHandle app) {
    if (VFX_ACTIVE.load()) {
        VFX_HOOK_FORWARDING.store(true, std::memory_order_release);
        if (window_exists(app)) {
            (void)app.shell->show_window(kVfxLabel);
            make_vfx_overlay_click_through(app);
            check_vfx_foreground(app);
        }
        return;
    }
    arm_vfx_cursor_restore(app);
    mark_vfx_active(true);
    VFX_HOOK_FORWARDING.store(true, std::memory_order_release);
    if (auto s = vfx_services(); s.start_mouse_hook) s.start_mouse_hook();
    start_overlay_worker(app);
}

void shut_vfx_overlay_window(AppHandle app) {
    mark_vfx_active(false);
    VFX_SHELL_SUSPENDED.store(false);
    VFX_HOOK_FORWARDING.store(false, std::memory_order_release);
    stop_overlay_worker(app);
    if (window_exists(app)) (void)app.shell->destroy_window(kVfxLabel);
    platform::standin_register_window(kVfxTitle, false);
    restore_vfx_cursor_size(app);
    vfx_log()->info("[VFX] Overlay stopped");
}

void make_vfx_overlay_click_through(AppHandle app) {
    if (!window_exists(app)) return;
    (void)app.shell->set_ignore_cursor_events(kVfxLabel, true);
    (void)app.shell->set_always_on_top(kVfxLabel, true);
}

bool process_more_privileged(std::uint32_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    if (!in) return true;
    for (std::string line; std::getline(in, line);) {
        if (!line.starts_with("Uid:")) continue;
        const auto uid = std::strtoul(line.c_str() + 4, nullptr, 10);
        const auto own = ::geteuid();
        return uid == 0 && own != 0;
    }
    return true;
}

bool is_shell_surface(const ForegroundInfo& info) {
    if (info.panel) return true;
    const auto cls = ascii_lower(info.window_class);
    for (auto c : kShellClasses)
        if (cls == c) return true;
    if (info.pid == 0) return false;
    std::error_code ec;
    const auto exe = fs::read_symlink("/proc/" + std::to_string(info.pid) + "/exe", ec);
    if (ec) return false;
    const auto name = ascii_lower(exe.filename().string());
    for (auto p : kShellPrograms)
        if (name == p) return true;
    return false;
}

void check_vfx_foreground(AppHandle app) {
    const auto front = current_foreground();
    if (!front) {
        if (VFX_SHELL_SUSPENDED.load() && saved_vfx_cursor_size()) resume(app);
        return;
    }
    if (front->pid != 0 && static_cast<pid_t>(front->pid) != ::getpid() && process_more_privileged(front->pid)) {
        if (VFX_SHELL_SUSPENDED.load()) return;
        if (auto size = saved_vfx_cursor_size()) suspend(app, *size);
        return;
    }
    const bool shell = is_shell_surface(*front);
    if (shell == VFX_SHELL_SUSPENDED.load()) return;
    const auto size = saved_vfx_cursor_size();
    if (!size) return;
    if (shell) suspend(app, *size);
    else resume(app);
}

bool on_vfx_window_event(AppHandle app, const platform::WindowEvent& event) {
    if (event.label != kVfxLabel) return false;
    if (event.kind == platform::WindowEvent::Kind::CloseRequested) {
        mark_vfx_active(false);
        VFX_HOOK_FORWARDING.store(false, std::memory_order_release);
        if (app.shell) (void)app.shell->destroy_window(kVfxLabel);
        platform::standin_register_window(kVfxTitle, false);
        restore_vfx_cursor_size(app);
    }
    return true;
}

bool content_protection_value(const Json& payload) {
    if (payload.is_boolean()) return payload.get<bool>();
    if (payload.is_object()) {
        auto it = payload.find("payload");
        if (it != payload.end() && it->is_boolean()) return it->get<bool>();
    }
    return false;
}

void apply_vfx_content_protection(AppHandle app, bool on) {
    if (!window_exists(app)) return;
    if (auto r = platform::set_window_capture_excluded(kVfxTitle, on); !r) {
        vfx_log()->warn("[VFX] SetWindowDisplayAffinity failed: {}", r.error().message);
        return;
    }
    vfx_log()->info("[VFX] Content protection = {}", on);
}

Json read_vfx_cursor_position() {
    auto s = vfx_services();
    const auto pos = s.last_cursor_position ? s.last_cursor_position() : std::pair<int, int>{0, 0};
    const auto offset = s.hook_border_offset ? s.hook_border_offset() : std::pair<int, int>{0, 0};
    const std::string kind = s.current_cursor_kind ? s.current_cursor_kind() : "default";
    return Json{{"x", pos.first - offset.first}, {"y", pos.second - offset.second}, {"t", kind}};
}

void set_vfx_services(VfxServices s) {
    std::lock_guard lock(g_vfx_services_mutex);
    g_vfx_services = std::move(s);
}

void register_vfx_overlay_commands() {
    (void)register_command({cmd::start_vfx_overlay, CommandKind::Sync, [](const CommandContext& ctx, const Json&) -> Result<Json> {
                                launch_vfx_overlay({ctx.shell, ctx.state});
                                return nullptr;
                            }});
    (void)register_command({cmd::stop_vfx_overlay, CommandKind::Sync, [](const CommandContext& ctx, const Json&) -> Result<Json> {
                                shut_vfx_overlay_window({ctx.shell, ctx.state});
                                return nullptr;
                            }});
    (void)register_command({cmd::set_vfx_content_protection, CommandKind::Sync,
                            [](const CommandContext& ctx, const Json& args) -> Result<Json> {
                                auto payload = arg<Json>(ctx, args, "payload");
                                if (!payload) return std::unexpected(payload.error());
                                apply_vfx_content_protection({ctx.shell, ctx.state}, content_protection_value(*payload));
                                return nullptr;
                            }});
    (void)register_command({cmd::get_vfx_cursor_position, CommandKind::Sync,
                            [](const CommandContext&, const Json&) -> Result<Json> { return read_vfx_cursor_position(); }});
}

}  // namespace velkaro::app
