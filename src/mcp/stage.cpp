// The filming stage: other windows minimised and panels hidden, the restore file, and
// everything put back.
#include "mcp/stage.h"

#include <chrono>
#include <mutex>
#include <system_error>

#include <unistd.h>

#include "platform/desktop_stage.h"
#include "platform/paths.h"
#include "util/atomic_json.h"
#include "util/log.h"

namespace velkaro::mcp {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kAlready =
    "A stage is already in effect. Call stage_end first (or stage_restore to force a restore).";
constexpr std::string_view kNote =
    "Stage is set. ALWAYS finish with stage_end — if the app is killed first, the next launch restores everything "
    "from the file this call just wrote. Not covered yet: a solid / gradient backdrop window.";

// Held for a whole stage_begin or stage_end: two calls never interleave.
std::mutex& stage_lock() {
    static std::mutex m;
    return m;
}
bool g_stage_active = false;

spdlog::logger& slog() {
    static const auto logger = log_for("mcp_shoot");
    return *logger;
}

bool option(const Json& args, const char* key) {
    if (!args.is_object() || !args.contains(key) || !args.at(key).is_boolean()) return true;
    return args.at(key).get<bool>();
}

std::optional<std::int64_t> handle_of(const Json& v) {
    if (v.is_number_unsigned() && v.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX))
        return static_cast<std::int64_t>(v.get<std::uint64_t>());
    if (v.is_number_integer()) return v.get<std::int64_t>();
    return std::nullopt;
}

bool file_present(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

}  // namespace

StageServices default_stage_services() {
    StageServices s;
    s.state_path = []() -> std::optional<fs::path> {
        const fs::path home = platform::config_home();
        if (home.empty()) return std::nullopt;
        return home / "com.velkaro.app" / "mcp_stage_state.json";
    };
    s.own_pid = static_cast<std::uint32_t>(::getpid());
    return s;
}

Result<Json> stage_begin(const StageServices& s, const Json& args) {
    const bool hide_taskbar = option(args, "hideTaskbar");
    const bool minimize_others = option(args, "minimizeOthers");
    const bool center = option(args, "centerEditor");
    std::lock_guard lock(stage_lock());
    if (g_stage_active) return fail_text(std::string(kAlready));
    const auto path = s.state_path ? s.state_path() : std::nullopt;
    if (path && file_present(*path)) return fail_text(std::string(kAlready));
    if (!path) return fail_text("no app data dir");

    Json taskbars = Json::array(), minimized = Json::array();
    for (const auto w : platform::managed_windows_front_first()) {
        if (hide_taskbar && platform::is_dock_window(w)) {
            taskbars.push_back(static_cast<std::int64_t>(w));
        } else if (minimize_others && platform::is_ordinary_shown_window(w) && platform::window_process(w) != s.own_pid) {
            minimized.push_back(static_cast<std::int64_t>(w));
        }
    }
    Json editor_rect = nullptr;
    if (center && s.editor_position) {
        if (auto at = s.editor_position()) editor_rect = Json{{"x", at->first}, {"y", at->second}};
    }
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    const Json state = {{"taskbars", taskbars},
                        {"minimized", minimized},
                        {"editorRect", editor_rect},
                        {"atUnix", static_cast<std::uint64_t>(now > 0 ? now : 0)}};
    if (auto written = write_text_atomic(*path, state.dump(), 0600); !written)
        return fail("could not write the restore file, so nothing was changed: {}", written.error().message);
    g_stage_active = true;
    for (const auto& w : minimized) platform::minimize_window(static_cast<platform::NativeWindow>(w.get<std::int64_t>()));
    for (const auto& w : taskbars) platform::hide_window(static_cast<platform::NativeWindow>(w.get<std::int64_t>()));
    if (center && s.center_editor) s.center_editor();
    slog().info("[MCP] stage_begin: {} windows collapsed, {} taskbars hidden", minimized.size(), taskbars.size());
    return Json{{"staged", true},
                {"windowsCollapsed", minimized.size()},
                {"taskbarsHidden", taskbars.size()},
                {"editorCentered", center && !editor_rect.is_null()},
                {"note", kNote}};
}

Json stage_end(const StageServices& s) {
    std::lock_guard lock(stage_lock());
    const auto path = s.state_path ? s.state_path() : std::nullopt;
    if (!path) return Json{{"restored", false}};
    auto text = read_file_limited(path->string(), 1u << 20, "stage restore file");
    if (!text) {
        // No file, no stage: a flag left without its file no longer blocks stage_begin.
        g_stage_active = false;
        return Json{{"restored", false}, {"note", "No stage in effect."}};
    }
    const Json state = parse_json_value(*text).value_or(Json());
    bool taskbar_shown = false;
    std::size_t restored = 0;
    if (state.is_object() && state.contains("taskbars") && state.at("taskbars").is_array()) {
        taskbar_shown = !state.at("taskbars").empty();
        for (const auto& v : state.at("taskbars")) {
            const auto h = handle_of(v);
            const auto w = static_cast<platform::NativeWindow>(h.value_or(0));
            // Only a window that still is a dock is shown: the file could name another.
            if (h && platform::window_exists(w) && platform::is_dock_window(w)) platform::show_window(w);
        }
    }
    if (state.is_object() && state.contains("minimized") && state.at("minimized").is_array()) {
        const Json& list = state.at("minimized");
        for (auto it = list.rbegin(); it != list.rend(); ++it) {
            const auto h = handle_of(*it);
            if (!h) continue;
            ++restored;
            const auto w = static_cast<platform::NativeWindow>(*h);
            if (platform::window_exists(w) && platform::window_minimized(w)) platform::restore_window(w);
        }
    }
    if (state.is_object() && state.contains("editorRect") && state.at("editorRect").is_object() && s.move_editor) {
        const Json& r = state.at("editorRect");
        const auto x = r.contains("x") ? handle_of(r.at("x")) : std::nullopt;
        const auto y = r.contains("y") ? handle_of(r.at("y")) : std::nullopt;
        if (x && y) s.move_editor(static_cast<int>(*x), static_cast<int>(*y));
    }
    std::error_code ec;
    fs::remove(*path, ec);
    g_stage_active = false;
    slog().info("[MCP] stage restored ({} windows)", restored);
    return Json{{"restored", true}, {"windowsRestored", restored}, {"taskbarShown", taskbar_shown}};
}

void restore_leftover_stage(const StageServices& s) {
    const auto path = s.state_path ? s.state_path() : std::nullopt;
    if (!path || !file_present(*path)) return;
    slog().warn("[MCP] leftover stage state found at startup — restoring");
    (void)stage_end(s);
}

}  // namespace velkaro::mcp
