// What the editor page tells the back end: its open project, a finished agent job, effect
// presets and recent projects.
#include "app/editor_handover.h"

#include <cerrno>
#include <fstream>
#include <mutex>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include "kernel/command_names.h"
#include "kernel/commands.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "util/atomic_json.h"
#include "util/log.h"
#include "util/task_runtime.h"
#include "util/user_file.h"

namespace velkaro::app {
namespace fs = std::filesystem;

namespace {

std::mutex g_project_mutex;
std::optional<std::string> g_editor_project;

std::mutex& recent_lock() {
    static std::mutex m;
    return m;
}

std::string sys_error(int err) { return std::error_code(err, std::generic_category()).message(); }

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes the code point starting at `i` (length in `len`); invalid bytes decode as
// themselves with length 1, which is never white space above 0x7F.
char32_t decode_at(std::string_view s, std::size_t i, std::size_t& len) {
    const auto b = static_cast<unsigned char>(s[i]);
    len = 1;
    if (b < 0x80) return b;
    int extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
    if (extra == 0) return 0xFFFD;
    char32_t cp = b & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
        if (i + k >= s.size()) return 0xFFFD;
        const auto c = static_cast<unsigned char>(s[i + k]);
        if ((c & 0xC0) != 0x80) return 0xFFFD;
        cp = (cp << 6) | (c & 0x3F);
    }
    len = static_cast<std::size_t>(extra) + 1;
    return cp;
}

bool plain_file_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

}  // namespace

std::atomic<bool> EDITOR_JOB_DONE{false};
std::atomic<bool> EDITOR_CLOSE_GUARD{false};

bool take_editor_close_guard(std::string_view label) {
    return label == "zoom-export" && EDITOR_CLOSE_GUARD.exchange(false);
}

std::optional<std::string> editor_project() {
    std::lock_guard lock(g_project_mutex);
    return g_editor_project;
}

void set_editor_project(std::optional<std::string> path) {
    std::lock_guard lock(g_project_mutex);
    g_editor_project = std::move(path);
}

std::string_view trim_unicode_space(std::string_view text) {
    std::size_t begin = 0, len = 0;
    while (begin < text.size() && is_unicode_space(decode_at(text, begin, len))) begin += len;
    std::size_t end = begin;
    for (std::size_t i = begin; i < text.size(); i += len) {
        if (!is_unicode_space(decode_at(text, i, len))) end = i + len;
    }
    return text.substr(begin, end - begin);
}

std::optional<std::string> editor_project_candidate(const Json& path, const Json& payload) {
    std::optional<std::string> candidate;
    if (!path.is_null()) {
        if (path.is_string()) candidate = path.get<std::string>();
    } else if (payload.is_object()) {
        auto it = payload.find("path");
        if (it != payload.end() && it->is_string()) candidate = it->get<std::string>();
    }
    if (candidate && trim_unicode_space(*candidate).empty()) return std::nullopt;
    return candidate;
}

std::vector<fs::path> effect_preset_folders() {
    fs::path resources = ".";
    if (auto exe = platform::current_executable()) resources = exe->parent_path();
    return {resources / "resources" / "effect-presets", resources / "effect-presets",
            fs::path("resources") / "effect-presets"};
}

Result<std::string> load_effect_preset(std::string_view filename, const std::vector<fs::path>& folders) {
    // Only a plain name: a page must not reach files outside the preset folders.
    if (!plain_file_name(filename)) return fail("Effect preset not found: {}", filename);
    for (const auto& folder : folders) {
        const fs::path candidate = folder / std::string(filename);
        std::error_code ec;
        if (!fs::exists(candidate, ec)) continue;
        const fs::path real = fs::canonical(candidate, ec);
        const fs::path root = fs::canonical(folder, ec);
        if (ec || real.parent_path() != root) return fail("Effect preset not found: {}", filename);
        if (fs::is_directory(real, ec)) return fail("Failed to read {}: {}", filename, sys_error(EISDIR));
        // A regular file only (a FIFO placed there must not hold the reader).
        auto read = read_regular_file(real, 64u << 20, "effect preset");
        if (!read) return fail("Failed to read {}: {}", filename, read.error().message);
        const std::string& bytes = *read;
        const auto lower = ascii_lower(filename);
        const char* mime = lower.ends_with(".gif")   ? "image/gif"
                           : lower.ends_with(".png") ? "image/png"
                                                     : "application/octet-stream";
        return fmt::format("data:{};base64,{}", mime, base64_encode(bytes));
    }
    return fail("Effect preset not found: {}", filename);
}

fs::path recent_projects_path() { return platform::app_data_dir() / "recent_projects.json"; }

std::vector<std::string> load_recent_projects(const fs::path& list_file) {
    std::vector<std::string> out;
    auto doc = read_json_file(list_file.string());
    if (!doc || !doc->is_array()) return out;
    for (const auto& v : *doc) {
        if (!v.is_string()) return {};
        out.push_back(v.get<std::string>());
    }
    return out;
}

Result<void> push_recent_project(std::string_view path, const fs::path& list_file) {
    const auto trimmed = std::string(trim_unicode_space(path));
    if (trimmed.empty()) return {};
    std::lock_guard lock(recent_lock());
    auto list = load_recent_projects(list_file);
    const auto key = ascii_lower(trimmed);
    std::erase_if(list, [&](const std::string& e) { return ascii_lower(e) == key; });
    list.insert(list.begin(), trimmed);
    if (list.size() > 50) list.resize(50);
    std::error_code ec;
    fs::create_directories(list_file.parent_path(), ec);
    auto text = dump_json(Json(list), 2);
    if (!text) return fail("the list of recent projects could not be written: {}", text.error().message);
    // Through "recent_projects.json.tmp", created exclusively in the folder held by its
    // handle, renamed within it.
    if (auto written = write_text_atomic(list_file, *text); !written) return fail("the list of recent projects could not be written: {}", written.error().message);
    return {};
}

Result<void> push_recent_project(std::string_view path) { return push_recent_project(path, recent_projects_path()); }

void register_editor_handover_commands() {
    (void)register_command({cmd::set_editor_project, CommandKind::Async,
                            [](const CommandContext& ctx, const Json& args) -> Result<Json> {
                                auto path = optional_arg<std::string>(ctx, args, "path");
                                if (!path) return std::unexpected(path.error());
                                auto payload = optional_arg_value(ctx, args, "payload");
                                if (!payload) return std::unexpected(payload.error());
                                set_editor_project(editor_project_candidate(*path ? Json(**path) : Json(),
                                                                            payload->value_or(Json())));
                                return nullptr;
                            }});
    (void)register_command({cmd::set_editor_close_guard, CommandKind::Sync,
                            [](const CommandContext& ctx, const Json& args) -> Result<Json> {
                                auto guard = arg<bool>(ctx, args, "guard");
                                if (!guard) return std::unexpected(guard.error());
                                EDITOR_CLOSE_GUARD.store(*guard);
                                return nullptr;
                            }});
    (void)register_command({cmd::editor_job_done, CommandKind::Async, [](const CommandContext&, const Json&) -> Result<Json> {
                                EDITOR_JOB_DONE.store(true);
                                return nullptr;
                            }});
    (void)register_command({cmd::load_effect_preset, CommandKind::Blocking,
                            [](const CommandContext& ctx, const Json& args) -> Result<Json> {
                                auto payload = optional_arg_value(ctx, args, "payload");
                                if (!payload) return std::unexpected(payload.error());
                                const Json p = payload->value_or(Json());
                                if (!p.is_object() || !p.contains("filename") || !p["filename"].is_string())
                                    return fail_text("Missing 'filename' in payload");
                                return run_guarded("worker join failed: ", [&]() -> Result<Json> {
                                    auto url = load_effect_preset(p["filename"].get<std::string>(), effect_preset_folders());
                                    if (!url) return std::unexpected(url.error());
                                    return Json(std::move(*url));
                                });
                            }});
}

}  // namespace velkaro::app
