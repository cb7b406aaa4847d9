// The pages' desktop commands: cursor over a window, showing a file, click-through and
// window shapes, overlay settings, data URLs written to files.
#include "app/shell_commands.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <chrono>
#include <cstdlib>
#include <mutex>

#include "app/project_files.h"
#include "config/path_rule.h"
#include "export/render/compositor_choice.h"
#include "kernel/command_names.h"
#include "kernel/commands.h"
#include "kernel/events.h"
#include "platform/process.h"
#include "platform/screen_capture.h"
#include "recording/ffmpeg_recorder.h"
#include "recording/recording_session.h"
#include "util/log.h"

namespace velkaro::app {
namespace fs = std::filesystem;

namespace {

std::mutex g_commands_mutex;
ShellCommandServices g_command_services;
std::vector<std::string> g_file_manager{"xdg-open"};

ShellCommandServices command_services() {
    std::lock_guard lock(g_commands_mutex);
    return g_command_services;
}

// What pages save from data URLs: pictures, sound and video.
constexpr std::array<std::string_view, 16> kDataUrlExtensions{"png", "jpg", "jpeg", "gif", "webp", "bmp", "wav", "mp3",
                                                              "ogg", "m4a", "aac", "flac", "webm", "mp4", "mov", "mkv"};

// Makes the folders missing above a page's file when the first of them is one a page may
// write (the path rule passes it as a write): a save into a folder not made yet goes there,
// and no folder is made where a page's file could not go anyway.
void make_missing_folders_above(std::string_view path) {
    const fs::path given{std::string(path)};
    if (!given.is_absolute()) return;
    for (const auto& part : given)
        if (part == "..") return;
    std::error_code ec;
    fs::path first_missing;
    for (fs::path f = given.lexically_normal().parent_path(); f.has_relative_path(); f = f.parent_path()) {
        if (fs::exists(fs::symlink_status(f, ec))) break;
        first_missing = f;
    }
    if (first_missing.empty() || !config::check_page_path(first_missing.string(), config::PathUse::Write)) return;
    fs::create_directories(given.lexically_normal().parent_path(), ec);
}

}  // namespace

Result<void> write_data_url_file(std::string_view path, std::string_view data_url) {
    const auto comma = data_url.find(',');
    if (comma == std::string_view::npos) return fail_text("Invalid data URL");
    auto bytes = base64_decode(data_url.substr(comma + 1));
    if (!bytes) return fail("base64: {}", bytes.error().message);
    if (extension_allowed(path, kDataUrlExtensions)) make_missing_folders_above(path);
    auto target = resolve_write_path(path, kDataUrlExtensions);
    if (!target) return std::unexpected(target.error());
    return replace_file_contents(*target, *bytes);
}

bool cursor_inside(const platform::WindowState& w, int x, int y) {
    return x >= w.x && y >= w.y && static_cast<long>(x) < static_cast<long>(w.x) + w.width &&
           static_cast<long>(y) < static_cast<long>(w.y) + w.height;
}

bool ignore_mouse_value(const Json& payload) {
    if (payload.is_boolean()) return payload.get<bool>();
    if (payload.is_array() && !payload.empty() && payload.front().is_boolean()) return payload.front().get<bool>();
    return true;
}

void set_file_manager_command(std::vector<std::string> argv_prefix) {
    std::lock_guard lock(g_commands_mutex);
    g_file_manager = std::move(argv_prefix);
}

namespace {

// xdg-open opens a folder only when the desktop names a program for folders; without
// one it fails after the command has answered. Then a file manager found on the path
// is used instead, and with none the caller hears it.
std::vector<std::string> usable_file_manager(std::vector<std::string> argv) {
    if (argv.size() != 1 || argv.front() != "xdg-open") return argv;
    if (platform::find_program_on_path("xdg-open") && platform::find_program_on_path("xdg-mime")) {
        platform::Command q("xdg-mime", {"query", "default", "inode/directory"});
        q.stdin_mode = platform::Stdio::Null;
        q.stderr_mode = platform::Stdio::Null;
        platform::WaitOptions w;
        w.timeout = std::chrono::seconds(3);
        auto out = platform::run_to_completion(q, w);
        if (out && out->status.code == 0 && out->stdout_text().find_first_not_of(" \t\r\n") != std::string::npos)
            return argv;
    }
    for (const char* fm : {"nautilus", "nemo", "caja", "dolphin", "thunar", "pcmanfm", "pcmanfm-qt", "spacefm"})
        if (platform::find_program_on_path(fm)) return {fm};
    return {};
}

}  // namespace

Result<void> show_in_explorer(std::string_view path) {
    std::vector<std::string> argv;
    {
        std::lock_guard lock(g_commands_mutex);
        argv = g_file_manager;
    }
    // Only an existing local path: option-like and URL values are refused.
    if (path.empty() || path.front() == '-' || path.find("://") != std::string_view::npos)
        return fail("The file manager cannot show this: not a local path: {}", path);
    std::error_code ec;
    const fs::path target = fs::canonical(fs::path(std::string(path)), ec);
    if (ec) return fail("The file manager cannot show {}: {}", path, ec.message());
    // The folder of the file (the file manager opens folders), absolute, as one argument.
    const fs::path folder = fs::is_directory(target, ec) ? target : target.parent_path();
    // Without a file manager the pages say so in the person's language, with the folder
    // to go to some other way.
    argv = usable_file_manager(std::move(argv));
    if (argv.empty()) return fail("NO_FILE_MANAGER: {}", folder.string());
    platform::Command cmd(argv.front(), std::vector<std::string>(argv.begin() + 1, argv.end()));
    cmd.args.push_back(folder.string());
    cmd.stdin_mode = platform::Stdio::Null;
    cmd.stdout_mode = platform::Stdio::Null;
    cmd.stderr_mode = platform::Stdio::Null;
    cmd.die_with_parent = false;
    auto child = platform::spawn(cmd);
    if (!child) return fail("The file manager did not start: {}", child.error().message);
    return {};
}

Result<platform::WindowShape> window_shape_from(const Json& payload) {
    if (!payload.is_object()) return fail_text("a window shape is an object");
    const std::string kind = payload.value("kind", std::string());
    platform::WindowShape shape;
    if (kind == "auto") return shape;
    if (kind == "whole") {
        shape.kind = platform::WindowShape::Kind::Whole;
        return shape;
    }
    if (kind != "parts") return fail("unknown window shape kind \"{}\"", kind);
    shape.kind = platform::WindowShape::Kind::Parts;
    const auto it = payload.find("parts");
    if (it == payload.end() || !it->is_array()) return fail_text("a window shape of parts needs the list \"parts\"");
    if (it->size() > kMaxShapeParts) return fail("a window shape has at most {} parts ({} given)", kMaxShapeParts, it->size());
    constexpr double kLimit = 1 << 20;  // far beyond any screen
    shape.parts.reserve(it->size());
    for (const auto& r : *it) {
        if (!r.is_array() || r.size() != 4 || !std::all_of(r.begin(), r.end(), [](const Json& v) {
                return v.is_number() && std::isfinite(v.get<double>());
            })) {
            return fail_text("a shape part is [x, y, width, height] in numbers");
        }
        const double x0 = std::clamp(r[0].get<double>(), -kLimit, kLimit);
        const double y0 = std::clamp(r[1].get<double>(), -kLimit, kLimit);
        const double x1 = std::clamp(x0 + std::max(0.0, r[2].get<double>()), -kLimit, kLimit);
        const double y1 = std::clamp(y0 + std::max(0.0, r[3].get<double>()), -kLimit, kLimit);
        const int left = static_cast<int>(std::floor(x0)), top = static_cast<int>(std::floor(y0));
        const int right = static_cast<int>(std::ceil(x1)), bottom = static_cast<int>(std::ceil(y1));
        if (right > left && bottom > top) shape.parts.push_back({left, top, right - left, bottom - top});
    }
    return shape;
}

void set_shell_command_services(ShellCommandServices s) {
    std::lock_guard lock(g_commands_mutex);
    g_command_services = std::move(s);
}

// A command that switches something of the calling window on or off (payload true or false).
auto window_switch(const char* name, Result<void> (platform::Shell::*set)(const std::string&, bool)) {
    return [name, set](const CommandContext& ctx, const Json& args) -> Result<Json> {
        const Json on = args.is_object() ? args.value("payload", Json()) : Json();
        if (!on.is_boolean()) return fail("{}: payload must be true or false", name);
        if (ctx.shell) {
            if (auto done = (ctx.shell->*set)(ctx.window, on.get<bool>()); !done) return std::unexpected(done.error());
        }
        return Json(nullptr);
    };
}

void register_shell_commands() {
    // The record HUD's way back once hidden: whether it is on screen, and showing it again
    // while a recording runs (replies whether it is on screen now).
    (void)register_command({cmd::record_hud_shown, CommandKind::Sync, [](const CommandContext& ctx, const Json&) -> Result<Json> {
                                return Json(ctx.shell && ctx.shell->window("record-hud").has_value());
                            }});
    (void)register_command({cmd::show_record_hud, CommandKind::Sync, [](const CommandContext& ctx, const Json&) -> Result<Json> {
                                if (!ctx.shell) return Json(false);
                                if (recording::recording_in_progress().load()) recording::open_record_hud(ctx.shell);
                                return Json(ctx.shell->window("record-hud").has_value());
                            }});
    (void)register_command({cmd::is_cursor_inside_window, CommandKind::Sync,
                            [](const CommandContext& ctx, const Json& args) -> Result<Json> {
                                auto label = arg<std::string>(ctx, args, "payload");
                                if (!label) return std::unexpected(label.error());
                                if (!ctx.shell) return Json(false);
                                auto w = ctx.shell->window(*label);
                                if (!w) return Json(false);
                                auto p = platform::pointer_position();
                                return Json(p && cursor_inside(*w, p->first, p->second));
                            }});
    (void)register_command({cmd::open_file_location, CommandKind::Sync,
                            [](const CommandContext& ctx, const Json& args) -> Result<Json> {
                                auto path = arg<std::string>(ctx, args, "path");
                                if (!path) return std::unexpected(path.error());
                                if (auto shown = show_in_explorer(*path); !shown) return std::unexpected(shown.error());
                                return nullptr;
                            }});
    (void)register_command({cmd::set_ignore_mouse_events, CommandKind::Sync,
                            [](const CommandContext& ctx, const Json& args) -> Result<Json> {
                                auto payload = arg<Json>(ctx, args, "payload");
                                if (!payload) return std::unexpected(payload.error());
                                if (ctx.shell) (void)ctx.shell->set_ignore_cursor_events(ctx.window, ignore_mouse_value(*payload));
                                return nullptr;
                            }});
    (void)register_command({cmd::update_overlay_settings, CommandKind::Sync,
                            [](const CommandContext& ctx, const Json& args) -> Result<Json> {
                                auto payload = arg<Json>(ctx, args, "payload");
                                if (!payload) return std::unexpected(payload.error());
                                if (ctx.shell) (void)emit_event(*ctx.shell, "settings-changed", *payload);
                                return nullptr;
                            }});
    (void)register_command({cmd::is_remote_session_cmd, CommandKind::Sync, [](const CommandContext&, const Json&) -> Result<Json> {
                                // A remote desktop session on Linux: xrdp marks its sessions.
                                const char* xrdp = std::getenv("XRDP_SESSION");
                                return Json(xrdp != nullptr && *xrdp != '\0');
                            }});
    (void)register_command({cmd::export_gpu_available, CommandKind::Blocking, [](const CommandContext&, const Json&) -> Result<Json> {
                                if (!exporting::export_gpu_enabled()) return Json(false);
                                auto s = command_services();
                                return Json(s.gpu_adapter_available && s.gpu_adapter_available());
                            }});
    for (const char* name : {cmd::set_app_loading, cmd::set_ignore_mouse_effects, cmd::log}) {
        (void)register_command({name, CommandKind::Sync, [](const CommandContext& ctx, const Json& args) -> Result<Json> {
                                    auto payload = arg<Json>(ctx, args, "payload");
                                    if (!payload) return std::unexpected(payload.error());
                                    return nullptr;
                                }});
    }
    (void)register_command({cmd::set_window_shape, CommandKind::Sync,
                            [](const CommandContext& ctx, const Json& args) -> Result<Json> {
                                auto payload = arg<Json>(ctx, args, "payload");
                                if (!payload) return std::unexpected(payload.error());
                                auto shape = window_shape_from(*payload);
                                if (!shape) return std::unexpected(shape.error());
                                if (ctx.shell) {
                                    if (auto set = ctx.shell->set_window_shape(ctx.window, *shape); !set) {
                                        return std::unexpected(set.error());
                                    }
                                }
                                return nullptr;
                            }});
    (void)register_command({cmd::repaint_window, CommandKind::Sync,
                            [](const CommandContext& ctx, const Json&) -> Result<Json> {
                                if (ctx.shell) {
                                    if (auto done = ctx.shell->repaint_window(ctx.window); !done) return std::unexpected(done.error());
                                }
                                return nullptr;
                            }});
    (void)register_command({cmd::set_keyboard_focus, CommandKind::Sync, window_switch(cmd::set_keyboard_focus, &platform::Shell::set_keyboard_focus)});
    (void)register_command({cmd::set_keyboard_grab, CommandKind::Sync, window_switch(cmd::set_keyboard_grab, &platform::Shell::set_keyboard_grab)});
    (void)register_command({cmd::is_desktop_composited, CommandKind::Sync,
                            [](const CommandContext& ctx, const Json&) -> Result<Json> {
                                return Json(!ctx.shell || ctx.shell->desktop_composited());
                            }});
    (void)register_command({cmd::stop_fluid_desktop, CommandKind::Sync, [](const CommandContext&, const Json&) -> Result<Json> {
                                auto s = command_services();
                                if (s.stop_fluid_desktop) s.stop_fluid_desktop();
                                if (s.shut_vfx_overlay_window) s.shut_vfx_overlay_window();
                                return nullptr;
                            }});
}

}  // namespace velkaro::app
