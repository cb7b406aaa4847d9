// The home window: rebuilt at its last size, watched until its page starts, and its size
// remembered.
#include "app/settings_window.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "util/log.h"

namespace velkaro::app {
namespace {

auto settings_log() { return log_for("app"); }

constexpr const char* kLabel = "settings";

struct Timings {
    std::chrono::milliseconds blank_wait{8000};
    std::chrono::milliseconds recreate_pause{600};
    std::chrono::milliseconds hung_wait{15000};
};

std::mutex g_size_mutex;
std::optional<std::pair<int, int>> g_remembered_size;

std::mutex g_mutex;
Timings g_timings;
std::function<std::int64_t()> g_page_started;

Timings timings() {
    std::lock_guard lock(g_mutex);
    return g_timings;
}

std::int64_t page_started_ms() {
    std::function<std::int64_t()> source;
    {
        std::lock_guard lock(g_mutex);
        source = g_page_started;
    }
    return source ? source() : 0;
}

// Wall-clock Unix milliseconds; 0 when the clock stands before 1970.
std::int64_t now_ms() {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    return std::max<std::int64_t>(ms, 0);
}

// Whether `app` is still the running application (its shell has not been let go of).
bool still_running(AppHandle app) { return current_app().shell == app.shell; }

void start_hung_build_watchdog(std::int64_t armed_at_ms) {
    const auto wait = timings().hung_wait;
    std::thread([armed_at_ms, wait] {
        std::this_thread::sleep_for(wait);
        if (SETTINGS_BUILD_RETURNED_MS.load() < armed_at_ms) {
            settings_log()->error(
                "[Settings] webview creation appears HUNG: build() has not returned 15s after recreate (main thread "
                "stuck in WebView2 creation)");
        }
    }).detach();
}

// The watchdog's last resort: the blank window goes (its size remembered) and, after a
// pause that lets the shell let go of it, a new one is built that may not be rebuilt again.
void destroy_and_recreate(AppHandle app, std::chrono::milliseconds pause) {
    app.shell->post_to_ui([app, pause] {
        if (app.shell->window(kLabel)) {
            remember_settings_size(app);
            (void)app.shell->destroy_window(kLabel);
        }
        std::thread([app, pause] {
            std::this_thread::sleep_for(pause);
            if (!still_running(app)) return;
            app.shell->post_to_ui([app] {
                if (get_or_recreate_settings_window(app, false)) {
                    (void)app.shell->show_window(kLabel);
                    (void)app.shell->focus_window(kLabel);
                }
            });
        }).detach();
    });
}

}  // namespace

std::atomic<std::int64_t> SETTINGS_BUILD_RETURNED_MS{0};
std::atomic<std::uint64_t> SETTINGS_WINDOW_GENERATION{0};

platform::WindowOptions settings_window_options() {
    std::lock_guard lock(g_size_mutex);
    return platform::centred_window_options(
        platform::window_options(kLabel, "index.html#/settings", "Velkaro Pro", 780, 800), 540, 600, g_remembered_size);
}

void remember_settings_window_size(int width, int height) {
    if (width <= 0 || height <= 0) return;
    std::lock_guard lock(g_size_mutex);
    g_remembered_size = {width, height};
}

void remember_settings_size(AppHandle app) {
    if (!app.shell) return;
    // A minimised window's size is not the one to come back to.
    if (auto w = app.shell->window(kLabel); w && !w->minimized) remember_settings_window_size(w->width, w->height);
}

Result<void> get_or_recreate_settings_window(AppHandle app, bool allow_recreate) {
    if (!app.shell) return fail("no shell");
    if (app.shell->window(kLabel)) return {};
    const auto options = settings_window_options();
    settings_log()->info("[Settings] Recreating destroyed window at {}x{}", options.width, options.height);
    const auto armed_at = now_ms();
    start_hung_build_watchdog(armed_at);
    auto built = app.shell->create_window(options);
    SETTINGS_BUILD_RETURNED_MS.store(now_ms());
    if (!built) {
        settings_log()->error("[Settings] Failed to recreate window: {}", built.error().message);
        return built;
    }
    start_settings_blank_watchdog(app, armed_at, allow_recreate);
    return {};
}

void watch_settings_window(AppHandle app, const platform::WindowEvent& event) {
    if (event.kind != platform::WindowEvent::Kind::Resized || event.label != kLabel || !app.shell) return;
    // A window that cannot be asked counts as not minimised.
    const auto w = app.shell->window(kLabel);
    const bool minimized = w && w->minimized;
    app.shell->post_to_ui([shell = app.shell, minimized] { (void)shell->set_page_visible(kLabel, !minimized); });
}

Result<void> show_settings_window(AppHandle app) {
    auto got = get_or_recreate_settings_window(app, true);
    if (!got) return got;
    (void)app.shell->show_window(kLabel);
    (void)app.shell->focus_window(kLabel);
    return {};
}

void start_settings_blank_watchdog(AppHandle app, std::int64_t armed_at_ms, bool allow_recreate) {
    if (!app.shell) return;
    const auto generation = SETTINGS_WINDOW_GENERATION.fetch_add(1) + 1;  // older watchdogs stand down
    // Without a web view no page ever reports its start: there is nothing blank to mend,
    // and a rebuild would only cut off the clients attached to the window.
    if (!app.shell->hosts_web_views()) return;
    const auto t = timings();
    std::thread([app, armed_at_ms, allow_recreate, generation, t] {
        // A newer watchdog watches a newer window, or the application has let go of its
        // shell: this one has nothing left to do.
        auto superseded = [app, generation] {
            return SETTINGS_WINDOW_GENERATION.load() != generation || !still_running(app);
        };
        std::this_thread::sleep_for(t.blank_wait);
        if (page_started_ms() >= armed_at_ms || superseded()) return;
        settings_log()->error("[Settings] blank webview: no js-start 8s after (re)create → reload");
        app.shell->post_to_ui([app] {
            if (auto w = app.shell->window(kLabel)) (void)app.shell->navigate(kLabel, w->options.url);
        });
        std::this_thread::sleep_for(t.blank_wait);
        if (superseded()) return;
        if (page_started_ms() >= armed_at_ms) {
            settings_log()->info("[Settings] blank webview recovered by reload");
            return;
        }
        if (!allow_recreate) {
            settings_log()->error(
                "[Settings] blank webview persists after reload; not recreating again (already recreated once)");
            return;
        }
        settings_log()->error("[Settings] blank webview persists → destroy + recreate once");
        destroy_and_recreate(app, t.recreate_pause);
    }).detach();
}

void set_settings_page_start_source(std::function<std::int64_t()> source) {
    std::lock_guard lock(g_mutex);
    g_page_started = std::move(source);
}

void set_settings_window_timings(std::chrono::milliseconds blank_wait, std::chrono::milliseconds recreate_pause,
                                 std::chrono::milliseconds hung_wait) {
    std::lock_guard lock(g_mutex);
    g_timings = {blank_wait, recreate_pause, hung_wait};
}

}  // namespace velkaro::app
