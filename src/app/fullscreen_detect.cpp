// The fullscreen detector: its thread, the covering test and the suspend events for the
// overlays.
#include "app/fullscreen_detect.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include <unistd.h>

#include "kernel/events.h"
#include "util/log.h"
#include "util/owned_thread.h"
#include "util/task_runtime.h"

namespace velkaro::app {

namespace {

auto detect_log() { return log_for("fullscreen_detect"); }

std::mutex g_app_mutex;
AppHandle g_app;

// The monitor thread; it ends when asked (at exit, before the shell it reports to goes).
std::mutex g_thread_mutex;
std::condition_variable g_wake;
bool g_stop = false;
// Let go, never destroyed while joinable, when the process ends without the stop.
OwnedThread g_owned_thread;
std::thread& g_thread = g_owned_thread.t;

void emit_state(bool suspended) {
    AppHandle app;
    {
        std::lock_guard lock(g_app_mutex);
        app = g_app;
    }
    // The detector's shell, or the program's event shell before the detector runs.
    if (app.shell) (void)emit_event(*app.shell, "fullscreen-suspend", Json{{"suspended", suspended}});
    else (void)emit_event("fullscreen-suspend", Json{{"suspended", suspended}});
}

}  // namespace

std::atomic<bool>& fullscreen_suspend_enabled() {
    static std::atomic<bool> v{true};
    return v;
}
std::atomic<bool>& fullscreen_suspended() {
    static std::atomic<bool> v{false};
    return v;
}
std::atomic<bool>& fullscreen_detector_running() {
    static std::atomic<bool> v{false};
    return v;
}

void set_suspend_enabled(bool enabled) {
    fullscreen_suspend_enabled().store(enabled);
    if (!enabled && fullscreen_suspended().exchange(false)) emit_state(false);
}

bool covers_screen(const DesktopWindow& front, std::uint32_t own_pid, int screen_width, int screen_height) {
    if (front.pid == own_pid) return false;
    if (front.desktop_or_dock) return false;
    return front.y <= 0 && front.x <= 0 && front.width >= screen_width && front.height >= screen_height;
}

bool detect_fullscreen() {
    const auto front = active_desktop_window();
    if (!front) return false;
    const auto screen = primary_screen_size();
    if (!screen) return false;
    return covers_screen(*front, static_cast<std::uint32_t>(::getpid()), screen->first, screen->second);
}

bool is_desktop_covered() {
    const auto front = active_desktop_window();
    const bool state = fullscreen_suspend_enabled().load() && fullscreen_suspended().load();
    if (!front || front->pid == static_cast<std::uint32_t>(::getpid())) return state;
    if (!front->desktop_or_dock) return true;
    return state;
}

void start_fullscreen_detector(AppHandle app, std::chrono::milliseconds interval) {
    if (fullscreen_detector_running().exchange(true)) return;
    {
        std::lock_guard lock(g_app_mutex);
        if (!g_app.shell) g_app = app;
    }
    std::lock_guard lock(g_thread_mutex);
    g_stop = false;
    g_thread = std::thread([interval] {
        guard_thread("FullscreenDetect", [&] {
            detect_log()->info("[FullscreenDetect] Monitor started");
            for (;;) {
                {
                    std::unique_lock wait(g_thread_mutex);
                    if (g_wake.wait_for(wait, interval, [] { return g_stop; })) return;
                }
                if (!fullscreen_suspend_enabled().load()) continue;
                const bool now = detect_fullscreen();
                if (now == fullscreen_suspended().load()) continue;
                fullscreen_suspended().store(now);
                detect_log()->info("[FullscreenDetect] State changed: suspended={}", now);
                emit_state(now);
            }
        });
    });
}

void stop_fullscreen_detector() {
    std::thread t;
    {
        std::lock_guard lock(g_thread_mutex);
        g_stop = true;
        t = std::move(g_thread);
    }
    g_wake.notify_all();
    if (t.joinable()) t.join();
    {
        std::lock_guard lock(g_app_mutex);
        g_app = {};
    }
    fullscreen_detector_running().store(false);
}

}  // namespace velkaro::app
