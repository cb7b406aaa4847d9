// The stand-in capture exclusion: windows registered by title and their exclusion flag.
#include "platform/display_affinity.h"

#include <map>
#include <mutex>

#include "util/log.h"

namespace velkaro::platform {
namespace {
std::mutex g_mutex;
std::map<std::string, bool, std::less<>> g_windows;  // title -> excluded
}  // namespace

void standin_register_window(std::string_view title, bool present) {
    std::lock_guard lk(g_mutex);
    if (present) g_windows.try_emplace(std::string(title), false);
    else if (auto it = g_windows.find(title); it != g_windows.end()) g_windows.erase(it);
}

bool window_with_title_exists(std::string_view title) {
    std::lock_guard lk(g_mutex);
    return g_windows.find(title) != g_windows.end();
}

Result<void> set_window_capture_excluded(std::string_view title, bool excluded) {
    std::lock_guard lk(g_mutex);
    auto it = g_windows.find(title);
    if (it == g_windows.end()) return fail("no window titled \"{}\"", title);
    it->second = excluded;
    log_for("platform")->info("[DisplayAffinity] \"{}\" {} (stand-in: kept in memory)", title,
                              excluded ? "excluded from capture" : "visible to capture");
    return {};
}

std::optional<bool> window_capture_excluded(std::string_view title) {
    std::lock_guard lk(g_mutex);
    auto it = g_windows.find(title);
    if (it == g_windows.end()) return std::nullopt;
    return it->second;
}

}  // namespace velkaro::platform
