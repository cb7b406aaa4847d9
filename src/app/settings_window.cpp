#include "app/settings_window.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <utility>

#include "util/log.h"

namespace velkaro::app {
namespace {
std::mutex g_size_mutex;
std::optional<std::pair<int, int>> g_remembered_size;
}  // namespace

platform::WindowOptions settings_window_options() {
    platform::WindowOptions o;
    o.label = "settings";
    o.url = "index.html#/settings";
    o.title = "Velkaro Pro";
    o.width = 780;
    o.height = 800;
    o.min_width = 540;
    o.min_height = 600;
    o.center = true;
    std::lock_guard lock(g_size_mutex);
    if (g_remembered_size) {
        o.width = std::max(g_remembered_size->first, o.min_width);
        o.height = std::max(g_remembered_size->second, o.min_height);
    }
    return o;
}

void remember_settings_window_size(int width, int height) {
    if (width <= 0 || height <= 0) return;
    std::lock_guard lock(g_size_mutex);
    g_remembered_size = {width, height};
}

Result<void> get_or_recreate_settings_window(AppHandle app) {
    if (!app.shell) return fail("no shell");
    if (app.shell->window("settings")) return {};
    auto built = app.shell->create_window(settings_window_options());
    if (!built) log_for("app")->error("[Settings] cannot build the settings window: {}", built.error().message);
    return built;
}

Result<void> show_settings_window(AppHandle app) {
    auto got = get_or_recreate_settings_window(app);
    if (!got) return got;
    (void)app.shell->show_window("settings");
    (void)app.shell->focus_window("settings");
    return {};
}

}  // namespace velkaro::app
