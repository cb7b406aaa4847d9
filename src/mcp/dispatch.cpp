#include "mcp/dispatch.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "kernel/events.h"
#include "mcp/catalogue.h"
#include "mcp/exchange.h"
#include "mcp/native_tools.h"
#include "mcp/tasks.h"
#include "util/text.h"

namespace velkaro::mcp {
namespace {

namespace fs = std::filesystem;

enum class Route { Native, Editor, EditorNoLock, Background };

constexpr std::array<std::string_view, 16> kEditorTools = {
    "get_video_status", "check_film", "get_timeline",  "apply_ops",      "get_transcript", "dub_subtitles",
    "refit_narration",  "get_persona", "review_cut",   "save_project",   "add_motion_card", "undo",
    "redo",             "get_project_info", "export",  "auto_fix",
};
constexpr std::array<std::string_view, 6> kBackgroundTools = {
    "draft_narration", "voice_narration", "auto_chapters", "cut_silence", "privacy_scan", "match_loudness",
};

bool in(std::string_view name, std::span<const std::string_view> list) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

bool catalogued(std::string_view name) {
    if (name == "stage_restore") return true;
    const auto rows = tool_annotations();
    return std::any_of(rows.begin(), rows.end(), [&](const ToolAnnotation& r) { return r.name == name; });
}

constexpr std::string_view kNoEditor =
    "No editor is open. Ask the user to open a project in the Velkaro editor first (record something or use \"Edit "
    "a video\" on the home screen), then retry.";
constexpr std::string_view kNoEditorWindow = "No editor window is open. Open the project that produced the file first.";

Result<void> check_insert_media(const Json& args) {
    if (!args.is_object() || !args.contains("ops") || !args.at("ops").is_array()) return {};
    static constexpr std::array<std::string_view, 11> kAccepted = {"png", "jpg", "jpeg", "webp", "bmp", "gif",
                                                                   "mp4", "mov", "webm", "mkv",  "avi"};
    for (const auto& op : args.at("ops")) {
        if (!op.is_object() || !op.contains("op") || op.at("op") != "add_insert") continue;
        std::string path;
        if (op.contains("path") && op.at("path").is_string()) path = std::string(trim_unicode_white(op.at("path").get<std::string>()));
        if (path.empty()) return fail("add_insert: \"path\" is required — the local image or video file you rendered.");
        std::error_code ec;
        if (!fs::is_regular_file(path, ec)) return fail("add_insert: no such file: {}", path);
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

Result<Json> editor_call(const DispatchServices& s, const std::string& name, const Json& args, bool lock) {
    const bool film = name == "auto_fix" || name == "check_film";
    if (!s.editor_open || !s.editor_open()) return fail_text(std::string(film ? kNoEditorWindow : kNoEditor));
    std::unique_lock<std::mutex> guard(ui_editor_lock(), std::defer_lock);
    if (lock) guard.lock();
    auto reply = s.call_editor(name, args, tool_timeout_secs(name));
    if (!reply) return reply;
    if (name == "get_project_info" && reply->is_object() && reply->contains("sourcePath") &&
        reply->at("sourcePath").is_string()) {
        std::error_code ec;
        const bool stitched = fs::exists(reply->at("sourcePath").get<std::string>() + ".manifest.json", ec);
        (*reply)["isStitchProject"] = stitched;
    }
    return reply;
}

}  // namespace

int tool_timeout_secs(std::string_view tool) {
    if (tool == "auto_fix") return 2400;
    if (tool == "check_film") return 600;
    if (tool == "dub_subtitles" || tool == "voice_narration") return 7200;
    if (tool == "draft_narration" || tool == "refit_narration" || tool == "cut_silence" || tool == "privacy_scan" ||
        tool == "auto_chapters" || tool == "match_loudness")
        return 1200;
    if (tool == "add_motion_card") return 300;
    return 10;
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
    s.native = [native = default_native_services()](const std::string& tool, const Json& args) {
        return native_tool(native, tool, args);
    };
    return s;
}

Result<Json> dispatch_tool_call(const DispatchServices& s, const std::string& called, const Json& args) {
    if (!catalogued(called)) return fail("unknown tool: {}", called);
    // "stage_restore" is a second name of "stage_end": the same body, the same answers.
    const std::string name = called == "stage_restore" ? std::string("stage_end") : called;
    if (name == "apply_ops") {
        if (auto checked = check_insert_media(args); !checked) return std::unexpected(checked.error());
    }
    if (s.native) {
        const bool input = name == "ui_hover" || name == "ui_click" || name == "ui_type" || name == "ui_key";
        std::unique_lock<std::mutex> guard(ui_input_lock(), std::defer_lock);
        if (input) guard.lock();
        if (auto answer = s.native(name, args)) return *answer;
    }
    if (name == "auto_fix") return editor_call(s, name, args, false);
    if (in(name, kEditorTools)) return editor_call(s, name, args, true);
    if (in(name, kBackgroundTools)) return start_editor_task(name, args, tool_timeout_secs(name), s.editor_open);
    if (name == "get_task_status") return get_task_status(args);
    return fail("{} is not available in this version of Velkaro.", name);
}

}  // namespace velkaro::mcp
