// The pages' small desktop commands: log lines, showing a file, resizing a window, opening
// with the default program, pausing the shortcuts.
#include "kernel/command_names.h"
#include "settings/shell_commands.h"

#include <chrono>
#include <limits>
#include <mutex>
#include <system_error>

#include "config/command_access.h"
#include "kernel/app_state.h"
#include "kernel/commands.h"
#include "platform/process.h"
#include "settings/settings_commands.h"
#include "util/log.h"
#include "util/text.h"

namespace velkaro::settings {
namespace fs = std::filesystem;

std::atomic<std::int64_t> settings_page_started_ms{0};
std::atomic<std::int64_t> recorder_page_ready_ms{0};
std::atomic<std::int64_t> editor_page_started_ms{0};

namespace {

auto cmd_log() { return log_for("cmd_settings"); }

std::int64_t now_unix_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::mutex g_opener_mutex;
std::vector<std::string> g_opener;

std::mutex g_shortcut_mutex;
ShortcutControl g_shortcuts;

ShortcutControl shortcut_control() {
    std::lock_guard lock(g_shortcut_mutex);
    return g_shortcuts;
}

// Starts the opener on one argument and leaves it running (the process runner reaps it).
Result<platform::Child> spawn_opener(const std::string& argument) {
    auto argv = opener_command();
    if (argv.empty()) return fail_text("no program to open files with");
    platform::Command cmd(argv.front(), std::vector<std::string>(argv.begin() + 1, argv.end()));
    cmd.args.push_back(argument);
    cmd.stdin_mode = platform::Stdio::Null;
    cmd.stdout_mode = platform::Stdio::Null;
    cmd.stderr_mode = platform::Stdio::Null;
    cmd.die_with_parent = false;  // what the user opened outlives the program
    return platform::spawn(cmd);
}

Result<void> start_opener(const std::string& argument) {
    auto child = spawn_opener(argument);
    if (!child) return std::unexpected(child.error());
    return {};
}

}  // namespace

void frontend_log(std::string_view text) {
    constexpr std::string_view kSettingsStart = "[Boot] #/settings js-start";
    constexpr std::string_view kEditorPrefix = "[Boot] #/zoom-export";
    constexpr std::string_view kEditorSuffix = " js-start";
    if (text.starts_with(kSettingsStart)) settings_page_started_ms.store(now_unix_ms());
    if (text.starts_with(kEditorPrefix) && text.ends_with(kEditorSuffix)) editor_page_started_ms.store(now_unix_ms());
    if (text == kRecorderPageReady) recorder_page_ready_ms.store(now_unix_ms());
    cmd_log()->info("[Frontend] {}", decode_utf8_lossy(text));
}

std::pair<std::uint32_t, std::uint32_t> resize_request(const Json& payload) {
    std::uint32_t w = 800, h = 600;
    auto clamp_u32 = [](double v) -> std::uint32_t {
        if (!(v > 0)) return 0;
        if (v >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
        return static_cast<std::uint32_t>(v);
    };
    if (payload.is_array()) {
        if (payload.size() > 0 && payload[0].is_number()) w = clamp_u32(payload[0].get<double>());
        if (payload.size() > 1 && payload[1].is_number()) h = clamp_u32(payload[1].get<double>());
    }
    return {w, h};
}

void set_opener_command(std::vector<std::string> argv_prefix) {
    std::lock_guard lock(g_opener_mutex);
    g_opener = std::move(argv_prefix);
}

std::vector<std::string> opener_command() {
    {
        std::lock_guard lock(g_opener_mutex);
        if (!g_opener.empty()) return g_opener;
    }
    if (platform::find_program_on_path("xdg-open")) return {"xdg-open"};
    if (platform::find_program_on_path("gio")) return {"gio", "open"};
    return {"xdg-open"};
}

Result<void> open_with_default_app(std::string_view target) {
    // Only web and mail addresses or existing files and folders that are not programs.
    if (auto ok = config::check_shell_open_target(target); !ok) return ok;
    if (!target.starts_with("/")) return start_opener(std::string(target));
    // A file with no program for its kind: xdg-open and gio give up at once, after the
    // start succeeded. Their failure within the first moments is the answer, so the page
    // can say so; an opener still running by then has handed the file on.
    auto child = spawn_opener(std::string(target));
    if (!child) return std::unexpected(child.error());
    auto ended = child->wait_for(std::chrono::milliseconds(2500));
    if (ended && *ended && !(*ended)->success()) {
        cmd_log()->warn("[Shell] no program opened {} ({})", decode_utf8_lossy(target), (*ended)->describe());
        return fail("NO_OPENER: {}", target);
    }
    return {};
}

std::optional<fs::path> reveal_in_explorer(std::string_view path_text) {
    const fs::path path{std::string(path_text)};
    std::error_code ec;
    std::optional<fs::path> folder;
    const auto st = fs::status(path, ec);
    if (!ec && fs::is_regular_file(st)) folder = path.parent_path();
    else if (!ec && fs::is_directory(st)) folder = path;
    else if (path.has_parent_path() && fs::is_directory(path.parent_path(), ec)) folder = path.parent_path();
    if (!folder || folder->empty() || !folder->is_absolute()) {
        cmd_log()->warn("[Reveal] path not found, nothing to show: {}", decode_utf8_lossy(path_text));
        return std::nullopt;
    }
    if (auto r = start_opener(folder->string()); !r)
        cmd_log()->warn("[Reveal] could not start the file manager: {}", r.error().message);
    return folder;
}

void set_shortcut_control(ShortcutControl control) {
    std::lock_guard lock(g_shortcut_mutex);
    g_shortcuts = std::move(control);
}

void pause_shortcuts() {
    auto control = shortcut_control();
    if (!control.unregister_all) {
        cmd_log()->warn("[Shortcut] Failed to unregister all: {}", "global shortcuts are not available");
        return;
    }
    if (auto r = control.unregister_all(); r) cmd_log()->info("[Shortcut] All shortcuts paused (unregistered)");
    else cmd_log()->warn("[Shortcut] Failed to unregister all: {}", r.error().message);
}

int resume_shortcuts(const Json& settings) {
    auto control = shortcut_control();
    int count = 0;
    if (control.effective_shortcuts && control.register_chord) {
        for (const auto& row : control.effective_shortcuts(settings)) {
            if (row.chord.empty()) continue;
            std::string chord = row.chord;
            for (auto& c : chord)
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            auto [outcome, error] = control.register_chord(row.action, chord);
            if (outcome == ChordRegistration::Registered) ++count;
            else if (outcome == ChordRegistration::Failed)
                cmd_log()->warn("[Shortcut] Failed to re-register '{}': {}", row.action, error);
        }
    }
    cmd_log()->info("[Shortcut] Resumed: {} shortcuts re-registered", count);
    return count;
}

void register_shell_commands() {
    using app::CommandContext;
    using app::CommandKind;
    must(app::register_command({cmd::frontend_log, CommandKind::Sync,
                                [](const CommandContext& ctx, const Json& args) -> Result<Json> {
                                    auto text = app::arg<std::string>(ctx, args, "payload");
                                    if (!text) return std::unexpected(text.error());
                                    frontend_log(*text);
                                    return nullptr;
                                }}));
    must(app::register_command({cmd::reveal_in_explorer, CommandKind::Sync,
                                [](const CommandContext& ctx, const Json& args) -> Result<Json> {
                                    auto path = app::arg<std::string>(ctx, args, "path");
                                    if (!path) return std::unexpected(path.error());
                                    (void)reveal_in_explorer(*path);
                                    return nullptr;
                                }}));
    must(app::register_command({cmd::resize_window, CommandKind::Sync,
                                [](const CommandContext& ctx, const Json& args) -> Result<Json> {
                                    auto payload = app::arg<Json>(ctx, args, "payload");
                                    if (!payload) return std::unexpected(payload.error());
                                    auto [w, h] = resize_request(*payload);
                                    constexpr auto kMax = static_cast<std::uint32_t>(std::numeric_limits<int>::max());
                                    if (ctx.shell)
                                        (void)ctx.shell->set_window_size(ctx.window, static_cast<int>(std::min(w, kMax)),
                                                                         static_cast<int>(std::min(h, kMax)));
                                    return nullptr;
                                }}));
    must(app::register_command({cmd::open_external, CommandKind::Blocking,
                                [](const CommandContext& ctx, const Json& args) -> Result<Json> {
                                    auto target = app::arg<std::string>(ctx, args, "payload");
                                    if (!target) return std::unexpected(target.error());
                                    if (auto r = open_with_default_app(*target); !r)
                                        cmd_log()->warn("[Shell] open_external: {}", r.error().message);
                                    return nullptr;
                                }}));
    must(app::register_command({cmd::pause_shortcuts, CommandKind::Sync,
                                [](const CommandContext&, const Json&) -> Result<Json> {
                                    pause_shortcuts();
                                    return nullptr;
                                }}));
    must(app::register_command({cmd::resume_shortcuts, CommandKind::Sync,
                                [](const CommandContext& ctx, const Json&) -> Result<Json> {
                                    resume_shortcuts(ctx.state ? ctx.state->settings_snapshot() : Json::object());
                                    return nullptr;
                                }}));
}

}  // namespace velkaro::settings
