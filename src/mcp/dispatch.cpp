// Dispatching a tools/call by its catalogue row: native bodies, editor calls under their
// locks, background tasks with the project check; the card media check.
#include "mcp/dispatch.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "config/path_rule.h"
#include "kernel/events.h"
#include "mcp/catalogue.h"
#include "mcp/exchange.h"
#include "mcp/tasks.h"
#include "util/text.h"

namespace velkaro::mcp {
namespace {

namespace fs = std::filesystem;

bool in(std::string_view name, std::span<const std::string_view> list) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

constexpr std::string_view kNoEditor =
    "No editor is open. Open a recording in it from the home window (list_ui_targets with window "
    "\"settings\", click tab.recording, then ui_click the recording's recordings.N.open), or ask the user to open one; "
    "then retry.";

Result<Json> editor_call(const DispatchServices& s, const ToolRow& row, const Json& args) {
    if (!s.editor_open || !s.editor_open()) return fail_text(std::string(row.no_editor.empty() ? kNoEditor : row.no_editor));
    std::unique_lock<std::mutex> guard(ui_editor_lock(), std::defer_lock);
    if (row.editor_lock) guard.lock();
    auto reply = s.call_editor(std::string(row.name), args, row.timeout_secs);
    if (reply && row.complete) row.complete(*reply);
    return reply;
}

// A background tool that changes the project checks its token with the page before it
// starts, as every other write does: a wrong or missing one is refused now, not after the
// agent was told the task runs. Without an editor the task's own refusal answers.
Result<void> expect_project(const DispatchServices& s, const Json& args) {
    if (!s.editor_open || !s.editor_open()) return {};
    const Json token = args.is_object() && args.contains("expectProject") ? args.at("expectProject") : Json();
    std::lock_guard guard(ui_editor_lock());
    auto checked = s.call_editor(std::string(kExpectProjectRequest), Json{{"expectProject", token}}, 10);
    if (!checked) return std::unexpected(checked.error());
    return {};
}

Result<Json> native_call(const DispatchServices& s, const ToolRow& row, const Json& args) {
    if (s.native) {
        std::unique_lock<std::mutex> guard(ui_input_lock(), std::defer_lock);
        if (row.sends_input) guard.lock();
        if (auto answer = s.native(std::string(row.name), args)) return *answer;
    }
    return fail("{} is not available in this version of Velkaro.", row.name);
}

}  // namespace

Result<void> check_insert_media(const Json& args) {
    if (!args.is_object() || !args.contains("ops") || !args.at("ops").is_array()) return {};
    static constexpr std::array<std::string_view, 11> kAccepted = {"png", "jpg", "jpeg", "webp", "bmp", "gif",
                                                                   "mp4", "mov", "webm", "mkv",  "avi"};
    for (const auto& op : args.at("ops")) {
        if (!op.is_object() || !op.contains("op") || op.at("op") != "add_insert") continue;
        std::string path;
        if (op.contains("path") && op.at("path").is_string()) path = std::string(trim_unicode_white(op.at("path").get<std::string>()));
        if (path.empty()) return fail("add_insert: \"path\" is required — the local image or video file you rendered.");
        // Only a file the program may read, and never through a link out of its folders.
        auto readable = config::check_page_path(path, config::PathUse::Read);
        if (!readable) return std::unexpected(readable.error());
        std::error_code ec;
        if (!fs::is_regular_file(*readable, ec)) return fail("add_insert: no such file: {}", path);
        const std::string file = fs::path(path).filename().string();
        const auto dot = file.rfind('.');
        std::string ext;
        if (dot != std::string::npos && dot != 0) ext = file.substr(dot + 1);
        if (!is_valid_utf8(ext)) ext.clear();
        ext = ascii_lower(ext);
        if (!in(ext, kAccepted)) {
            return fail("add_insert: unsupported card media \".{}\" — use png/jpg/webp or mp4/mov/webm.", ext);
        }
    }
    return {};
}

void mark_stitch_project(Json& reply) {
    if (!reply.is_object() || !reply.contains("sourcePath") || !reply.at("sourcePath").is_string()) return;
    std::error_code ec;
    const bool stitched = fs::exists(reply.at("sourcePath").get<std::string>() + ".manifest.json", ec);
    reply["isStitchProject"] = stitched;
}

int tool_timeout_secs(std::string_view tool) {
    const ToolRow* row = find_tool_row(tool);
    return row ? row->timeout_secs : 10;
}

std::mutex& ui_editor_lock() {
    static std::mutex m;
    return m;
}

std::mutex& ui_input_lock() {
    static std::mutex m;
    return m;
}

DispatchServices default_dispatch_services() {
    DispatchServices s;
    s.editor_open = [] {
        auto* shell = app::event_shell();
        return shell && shell->window("zoom-export").has_value();
    };
    s.call_editor = [](const std::string& tool, const Json& args, int secs) {
        return call_editor(tool, args, std::chrono::seconds(secs));
    };
    s.native = [](const std::string& tool, const Json& args) -> std::optional<Result<Json>> {
        const ToolRow* row = find_tool_row(tool);
        if (!row || !row->run) return std::nullopt;
        return row->run(args);
    };
    return s;
}

Result<void> check_tool_paths(const ToolRow& row, const Json& args) {
    if (auto checked = config::check_path_arguments(args); !checked) return checked;
    if (!args.is_object()) return {};
    // The arguments the catalogue names as paths, whatever their names.
    for (const std::string_view name : row.paths) {
        const auto given = args.find(std::string(name));
        if (given == args.end()) continue;
        if (auto checked = config::check_path_arguments(Json{{"path", *given}}); !checked) return checked;
    }
    return {};
}

Result<Json> dispatch_tool_call(const DispatchServices& s, const std::string& called, const Json& args) {
    const ToolRow* row = find_tool_row(called);
    if (!row) return fail("unknown tool: {}", called);
    // Every path an agent names goes through the path rule before the tool runs.
    if (auto checked = check_tool_paths(*row, args); !checked) return std::unexpected(checked.error());
    if (row->check) {
        if (auto checked = row->check(args); !checked) return std::unexpected(checked.error());
    }
    switch (row->route) {
        case ToolRoute::Native: return native_call(s, *row, args);
        case ToolRoute::Editor: return editor_call(s, *row, args);
        case ToolRoute::Background:
            if (tool_requires(*row, "expectProject")) {
                if (auto checked = expect_project(s, args); !checked) return std::unexpected(checked.error());
            }
            return start_editor_task(std::string(row->name), args, row->timeout_secs, s.editor_open);
        case ToolRoute::Frame: break;
    }
    return fail("{} is not available in this version of Velkaro.", row->name);
}

}  // namespace velkaro::mcp
