// The editor window: opening it visible or hidden for an agent, replacing it, its
// addresses and its services.
#include "app/editor_windows.h"

#include <algorithm>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "app/editor_handover.h"
#include "app/shell_commands.h"
#include "config/path_rule.h"
#include "kernel/command_names.h"
#include "kernel/commands.h"
#include "kernel/events.h"
#include "platform/paths.h"
#include "platform/screen_capture.h"
#include "util/atomic_json.h"
#include "util/json.h"
#include "util/log.h"
#include "util/text.h"

namespace velkaro::app {
namespace {

auto editor_log() { return log_for("app"); }

struct EditorTimings {
    std::chrono::milliseconds replace_pause{450};
    std::chrono::milliseconds studio_pause{200};
    std::chrono::milliseconds blank_wait{8000};
};

std::mutex g_editor_mutex;
EditorServices g_editor_services;
EditorTimings g_editor_timings;
std::optional<EditorGeometry> g_editor_geometry;  // the visible editor's last size and place
bool g_editor_geometry_read = false;              // taken from its file once per run
std::atomic<std::uint64_t> g_editor_geometry_change{0};
std::atomic<bool> g_editor_geometry_file{false};  // kept in its file (a desktop's windows)

EditorServices editor_services() {
    std::lock_guard lock(g_editor_mutex);
    return g_editor_services;
}
EditorTimings editor_timings() {
    std::lock_guard lock(g_editor_mutex);
    return g_editor_timings;
}

std::int64_t wall_clock_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

bool editor_exists(AppHandle app) {
    return app.shell && app.shell->window(std::string(kEditorLabel)).has_value();
}

// Removes an existing editor window and gives the shell time to let go of it.
void remove_editor(AppHandle app) {
    if (!editor_exists(app)) return;
    remember_editor_size(app);
    (void)app.shell->destroy_window(std::string(kEditorLabel));
    std::this_thread::sleep_for(editor_timings().replace_pause);
}

// The automatic save of the editor window that is open now.
std::string g_editor_autosave;  // under g_editor_mutex

// When each window's page last ended, for a page that keeps ending.
std::map<std::string, std::deque<std::chrono::steady_clock::time_point>> g_page_ends;  // under g_editor_mutex

Result<void> build_window(AppHandle app, const platform::WindowOptions& options) {
    if (!app.shell) return fail("no window system");
    if (options.label == kEditorLabel) {
        std::lock_guard lock(g_editor_mutex);
        g_editor_autosave.clear();
    }
    return app.shell->create_window(options);
}

// The common procedure of the visible openers.
void open_visible_editor(AppHandle app, std::string url, std::string_view tag, const std::string& opened_line) {
    if (auto opened = open_editor_url(app, std::move(url)); !opened) {
        editor_log()->error("[{}] editor window failed: {}", tag, opened.error().message);
        return;
    }
    editor_log()->info("[{}] {}", tag, opened_line);
}

}  // namespace

std::atomic<bool> HIDDEN_EDITOR_ACTIVE{false};
std::atomic<std::uint64_t> EDITOR_WINDOW_GENERATION{0};

std::string form_urlencode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (unsigned char c : text) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
            c == '.' || c == '_') {
            out.push_back(static_cast<char>(c));
        } else if (c == ' ') {
            out.push_back('+');
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

bool is_project_path(std::string_view path) { return ascii_lower(path).ends_with(".velkaro"); }

std::string editor_video_url(std::string_view video, std::int64_t offset_ms) {
    return fmt::format("index.html#/zoom-export?video={}&offset={}", form_urlencode(video), offset_ms);
}
std::string editor_stitch_url(std::string_view clips_json) {
    return fmt::format("index.html#/zoom-export?stitch={}", form_urlencode(clips_json));
}
std::string editor_project_url(std::string_view project) {
    return fmt::format("index.html#/zoom-export?project={}", form_urlencode(project));
}
std::string hidden_editor_url(std::string_view path) {
    if (is_project_path(path)) return fmt::format("index.html#/zoom-export?project={}&hidden=1", form_urlencode(path));
    return fmt::format("index.html#/zoom-export?video={}&offset=0&hidden=1", form_urlencode(path));
}
std::string studio_url(std::string_view path) {
    if (!is_project_path(path)) return "index.html#/zoom-export?fxonly=1";
    // Forward slashes as the page expects them; the whole value form-encoded so that
    // "&", "%", "+" and "?" in a path reach the page intact.
    std::string slashed(path);
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    return fmt::format("index.html#/zoom-export?fxonly=1&project={}", form_urlencode(slashed));
}

std::pair<double, double> hidden_editor_size(double width, double height, double scale) {
    if (width <= 0 || height <= 0) return {1920, 1032};
    const double s = std::max(scale, 1.0);
    return {std::max(width / s, 1100.0), std::max(height / s - 48.0, 700.0)};
}

namespace {

platform::WindowOptions editor_options(std::string url, int width, int height) {
    // Titled by its page once the page names what it holds ("demo.mp4 — Velkaro Editor").
    platform::WindowOptions o = platform::window_options(std::string(kEditorLabel), std::move(url), "Velkaro Editor", width, height);
    o.title_from_page = true;
    return o;
}

}  // namespace

std::filesystem::path editor_geometry_path() { return platform::app_data_dir() / "editor_window.json"; }

std::optional<EditorGeometry> read_editor_geometry(const std::filesystem::path& file) {
    auto text = read_file_limited(file.string(), 4096, "the editor window's size");
    if (!text) return std::nullopt;
    // not an input log: the editor window's size and place
    auto j = parse_json(*text);
    if (!j || !j->is_object()) return std::nullopt;
    const auto number = [&](const char* key, int lo, int hi) -> std::optional<int> {
        const auto it = j->find(key);
        if (it == j->end() || !it->is_number_integer()) return std::nullopt;
        const auto v = it->get<std::int64_t>();
        return v < lo || v > hi ? std::nullopt : std::optional<int>(static_cast<int>(v));
    };
    const auto width = number("width", 200, 16384), height = number("height", 200, 16384);
    if (!width || !height) return std::nullopt;
    EditorGeometry g{*width, *height, number("x", -16384, 16384), number("y", -16384, 16384)};
    if (!g.x || !g.y) g.x = g.y = std::nullopt;
    return g;
}

Result<void> write_editor_geometry(const std::filesystem::path& file, const EditorGeometry& g) {
    Json j{{"width", g.width}, {"height", g.height}};
    if (g.x && g.y) {
        j["x"] = *g.x;
        j["y"] = *g.y;
    }
    return write_json_atomic(file, j);
}

namespace {

// Under g_editor_mutex.
const std::optional<EditorGeometry>& editor_geometry_locked() {
    if (!g_editor_geometry_read && g_editor_geometry_file.load()) {
        g_editor_geometry_read = true;
        if (!g_editor_geometry) g_editor_geometry = read_editor_geometry(editor_geometry_path());
    }
    return g_editor_geometry;
}

// The visible editor's size and place as the person left them; false when its window
// says nothing of that (hidden, minimised, maximised, frameless, or gone).
bool take_editor_geometry(AppHandle app) {
    if (!app.shell || HIDDEN_EDITOR_ACTIVE.load()) return false;
    const auto w = app.shell->window(std::string(kEditorLabel));
    if (!w || !w->visible || w->minimized || w->maximized || !w->options.decorations || w->width <= 0 || w->height <= 0)
        return false;
    std::lock_guard lock(g_editor_mutex);
    g_editor_geometry_read = true;
    g_editor_geometry = EditorGeometry{w->width, w->height, w->x, w->y};
    return true;
}

void save_editor_geometry() {
    if (!g_editor_geometry_file.load()) return;
    std::optional<EditorGeometry> g;
    {
        std::lock_guard lock(g_editor_mutex);
        g = g_editor_geometry;
    }
    if (!g) return;
    if (auto w = write_editor_geometry(editor_geometry_path(), *g); !w)
        editor_log()->warn("[Editor] the window's size was not kept: {}", w.error().message);
}

}  // namespace

platform::WindowOptions visible_editor_options(std::string url, int width, int height) {
    // A reopened editor comes back at the size and place the person gave it, also in
    // the next run of the program (after a crash too).
    std::lock_guard lock(g_editor_mutex);
    const auto& g = editor_geometry_locked();
    auto o = platform::centred_window_options(editor_options(std::move(url), width, height), 1100, 700,
                                              g ? std::optional<std::pair<int, int>>({g->width, g->height}) : std::nullopt);
    if (g && g->x && g->y) {
        o.x = g->x;
        o.y = g->y;
        o.center = false;
    }
    return o;
}

void keep_editor_geometry_in_file(bool keep) { g_editor_geometry_file.store(keep); }

void remember_editor_size(AppHandle app) {
    if (take_editor_geometry(app)) save_editor_geometry();
}

void editor_window_changed(AppHandle app) {
    if (!take_editor_geometry(app)) return;
    // A drag reports every step: the file is written once it rests.
    const auto mine = ++g_editor_geometry_change;
    std::thread([mine] {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        if (g_editor_geometry_change.load() == mine) save_editor_geometry();
    }).detach();
}

platform::WindowOptions hidden_editor_options(std::string url, int width, int height) {
    platform::WindowOptions o = editor_options(std::move(url), width, height);
    o.min_width = 1100;
    o.min_height = 700;
    o.visible = false;
    o.focus = false;
    o.skip_taskbar = true;
    return o;
}

platform::WindowOptions studio_options(std::string url) {
    platform::WindowOptions o = editor_options(std::move(url), 1400, 1000);
    o.decorations = false;
    o.center = true;
    return o;
}

// What the program opens in the editor is the editor's to read, and its project is saved
// beside it.
static void remember_for_editor(const std::string& path) {
    std::error_code ec;
    const auto absolute = std::filesystem::absolute(path, ec);
    if (!ec) config::remember_opened_in_editor(absolute);
}

void open_editor_for_video(AppHandle app, std::string video, std::int64_t offset_ms) {
    remember_for_editor(video);
    std::thread([app, video = std::move(video), offset_ms] {
        open_visible_editor(app, editor_video_url(video, offset_ms), "OpenEditor",
                            fmt::format("editor opened for {} (offset={}ms)", video, offset_ms));
    }).detach();
}

Result<void> open_stitch_editor(AppHandle app, const std::vector<std::string>& clips) {
    for (const auto& clip : clips) remember_for_editor(clip);
    auto text = dump_json(Json(clips));
    if (!text) return std::unexpected(text.error());
    std::thread([app, json = std::move(*text), count = clips.size()] {
        open_visible_editor(app, editor_stitch_url(json), "OpenStitch", fmt::format("editor opened with {} clips", count));
    }).detach();
    return {};
}

void open_editor_for_project(AppHandle app, const std::string& project) {
    remember_for_editor(project);
    open_visible_editor(app, editor_project_url(project), "OpenProject", fmt::format("editor opened for {}", project));
}

void open_hidden_editor(AppHandle app, std::string path) {
    remember_for_editor(path);
    std::thread([app, path = std::move(path)] {
        remove_editor(app);
        HIDDEN_EDITOR_ACTIVE.store(false);
        const auto monitor = platform::primary_output_rect();
        // The X server reports physical pixels; the scale comes from the display's
        // configured factor when there is one.
        double scale = 1.0;
        if (const char* gdk = std::getenv("GDK_SCALE")) scale = std::max(1.0, std::atof(gdk));
        const auto [w, h] = hidden_editor_size(monitor.width, monitor.height, scale);
        const int width = static_cast<int>(w), height = static_cast<int>(h);
        const auto armed_at = wall_clock_ms();
        EDITOR_JOB_DONE.store(false);
        if (auto built = build_window(app, hidden_editor_options(hidden_editor_url(path), width, height)); !built) {
            editor_log()->error("[HiddenEditor] the window could not be made: {}", built.error().message);
            return;
        }
        HIDDEN_EDITOR_ACTIVE.store(true);
        start_editor_blank_watchdog(app, armed_at);
        editor_log()->info("[HiddenEditor] hidden export window made ({}×{}): {}", width, height, path);
    }).detach();
}

void open_highlight_studio_window(AppHandle app, const std::string& path) {
    if (reveal_hidden_editor_if_busy(app)) return;
    if (editor_exists(app)) {
        (void)app.shell->request_close(std::string(kEditorLabel));
        std::this_thread::sleep_for(editor_timings().studio_pause);
    }
    const auto armed_at = wall_clock_ms();
    if (auto built = build_window(app, studio_options(studio_url(path))); !built) {
        if (auto s = editor_services(); s.select_output_in_explorer) s.select_output_in_explorer(path);
        else (void)show_in_explorer(path);
        return;
    }
    (void)app.shell->focus_window(std::string(kEditorLabel));
    start_editor_blank_watchdog(app, armed_at);
}

bool reveal_hidden_editor_if_busy(AppHandle app) {
    if (!HIDDEN_EDITOR_ACTIVE.load()) return false;
    if (editor_exists(app) && !EDITOR_JOB_DONE.load()) {
        editor_log()->info("[HiddenEditor] the person opens the editor while the hidden one is still at work: it is shown instead of a new one");
        return reveal_hidden_editor(app);
    }
    HIDDEN_EDITOR_ACTIVE.store(false);
    return false;
}

bool reveal_hidden_editor(AppHandle app) {
    if (!HIDDEN_EDITOR_ACTIVE.exchange(false)) return false;
    if (!editor_exists(app)) return false;
    const std::string label(kEditorLabel);
    (void)app.shell->show_window(label);
    (void)app.shell->set_minimized(label, false);
    (void)app.shell->focus_window(label);
    (void)emit_event(*app.shell, "editor-revealed", nullptr);
    editor_log()->info("[HiddenEditor] the hidden export window is shown");
    return true;
}

void start_editor_blank_watchdog(AppHandle app, std::int64_t armed_at_ms) {
    const auto generation = EDITOR_WINDOW_GENERATION.fetch_add(1) + 1;
    const auto wait = editor_timings().blank_wait;
    std::thread([app, armed_at_ms, generation, wait] {
        auto started = [] {
            auto s = editor_services();
            return s.editor_page_started_ms ? s.editor_page_started_ms() : 0;
        };
        std::this_thread::sleep_for(wait);
        if (started() >= armed_at_ms || EDITOR_WINDOW_GENERATION.load() != generation || !editor_exists(app)) return;
        editor_log()->error("[Editor] blank webview: no js-start 8s after create → reload");
        app.shell->post_to_ui([app] {
            const std::string label(kEditorLabel);
            if (auto w = app.shell->window(label)) (void)app.shell->navigate(label, w->options.url);
        });
        std::this_thread::sleep_for(wait);
        if (EDITOR_WINDOW_GENERATION.load() != generation) return;
        if (started() < armed_at_ms) {
            editor_log()->error("[Editor] blank webview persists after reload (close the editor and reopen the project)");
        } else {
            editor_log()->info("[Editor] blank webview recovered by reload");
        }
    }).detach();
}

void note_editor_autosave(const std::string& path) {
    std::lock_guard lock(g_editor_mutex);
    g_editor_autosave = path;
}

void reload_ended_page(AppHandle app, const std::string& label) {
    if (!app.shell) return;
    auto window = app.shell->window(label);
    if (!window) return;
    constexpr std::size_t kEndsInAMinute = 3;
    std::string project;
    {
        std::lock_guard lock(g_editor_mutex);
        auto& ends = g_page_ends[label];
        const auto now = std::chrono::steady_clock::now();
        while (!ends.empty() && now - ends.front() > std::chrono::minutes(1)) ends.pop_front();
        ends.push_back(now);
        if (ends.size() > kEndsInAMinute) {
            editor_log()->error("[Shell] the page of window '{}' ended {} times within a minute; it is not loaded again",
                                label, ends.size());
            return;
        }
        if (label == kEditorLabel) project = g_editor_autosave;
    }
    std::string url = window->options.url;
    // The editor's unsaved work is in its recovery file: the page comes back with what it
    // had open and takes that file up again (the project itself holds only what was saved).
    const bool offers = url.find("#/zoom-export?") != std::string::npos && url.find("stitch=") == std::string::npos &&
                        url.find("fxonly=") == std::string::npos;
    if (!project.empty() && offers) {
        for (const char* key : {"&recovery=", "&restore="})
            if (const auto at = url.find(key); at != std::string::npos) url.erase(at, url.find('&', at + 1) - at);
        url += "&recovery=" + form_urlencode(project) + "&restore=1";
        editor_log()->warn("[Editor] the page ended; opening it again with the unsaved work of its recovery file {}", project);
    } else {
        editor_log()->warn("[Shell] the page of window '{}' ended; loading it again", label);
    }
    if (auto r = app.shell->navigate(label, url); !r)
        editor_log()->error("[Shell] the page of window '{}' could not be loaded again: {}", label, r.error().message);
}

Result<void> open_editor_url(AppHandle app, std::string url) { return open_editor_window(app, visible_editor_options(std::move(url))); }

Result<void> open_editor_window(AppHandle app, platform::WindowOptions options) {
    if (reveal_hidden_editor_if_busy(app)) return {};
    const std::string& url = options.url;
    // An editor with unsaved work is not replaced: its page asks first (save, don't save,
    // cancel) and opens the new work itself.
    const std::string label(kEditorLabel);
    if (editor_exists(app) && take_editor_close_guard(label) && emit_to(label, "open-requested", Json{{"url", url}})) {
        (void)app.shell->show_window(label);
        (void)app.shell->focus_window(label);
        editor_log()->info("[OpenEditor] the open editor holds unsaved work: its page asks before it opens {}", url);
        return {};
    }
    remove_editor(app);
    const auto armed_at = wall_clock_ms();
    if (auto built = build_window(app, std::move(options)); !built) return built;
    (void)app.shell->focus_window(label);
    start_editor_blank_watchdog(app, armed_at);
    return {};
}

void set_editor_services(EditorServices s) {
    std::lock_guard lock(g_editor_mutex);
    g_editor_services = std::move(s);
}

void set_editor_timings(std::chrono::milliseconds replace_pause, std::chrono::milliseconds studio_pause,
                        std::chrono::milliseconds blank_wait) {
    std::lock_guard lock(g_editor_mutex);
    g_editor_timings = {replace_pause, studio_pause, blank_wait};
}

void register_editor_windows_commands() {
    // The stitch editor: replies at once; the window opens on its own thread.
    (void)register_command({cmd::open_editor_stitch, CommandKind::Sync, [](const CommandContext& ctx, const Json& args) -> Result<Json> {
                                auto paths = arg<std::vector<std::string>>(ctx, args, "paths");
                                if (!paths) return std::unexpected(paths.error());
                                if (auto r = open_stitch_editor(AppHandle{ctx.shell, ctx.state}, *paths); !r) return std::unexpected(r.error());
                                return Json(nullptr);
                            }});
    (void)register_command({cmd::is_highlight_editor_open, CommandKind::Sync,
                            [](const CommandContext& ctx, const Json&) -> Result<Json> {
                                return Json(ctx.shell && ctx.shell->window(std::string(kEditorLabel)).has_value());
                            }});
}

}  // namespace velkaro::app
