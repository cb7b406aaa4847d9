// Writing the page's draft trace beside a recording, the previous one kept.
#include "director/prompt/trace.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "util/atomic_json.h"
#include "util/protected.h"

namespace velkaro::director {

namespace {

VK_PROTECTED_TEXT(kBadTraceName, "director_save_trace: the trace file name must end with _draft_trace.json");

constexpr std::string_view kTraceSuffix = "_draft_trace.json";

}  // namespace

std::string kept_trace_path(std::string_view path) {
    while (path.ends_with(".json")) path.remove_suffix(5);
    return std::string(path) + ".prev.json";
}

Result<void> write_draft_trace(const std::string& path, std::string_view text) {
    const std::filesystem::path target(path);
    const std::string kept = kept_trace_path(path);
    bool moved = false;
    AtomicTextWrite how;
    how.create_folders = false;
    how.before_replace = [&] {
        std::error_code ec;
        // symlink_status: a link at the name is itself moved aside, its target untouched.
        if (!std::filesystem::exists(std::filesystem::symlink_status(target, ec))) return;
        moved = std::rename(path.c_str(), kept.c_str()) == 0;
    };
    auto written = write_text_atomic(target, text, how);
    if (!written) {
        // The new trace could not take the name: put the current one back.
        if (moved) std::rename(kept.c_str(), path.c_str());
        return fail("write trace: {}", written.error().message);
    }
    return {};
}

Result<Json> director_save_trace(const std::string& path, std::string_view text) {
    if (!path.ends_with(kTraceSuffix)) return fail_text(std::string(kBadTraceName.get()));
    auto r = write_draft_trace(path, text);
    if (!r) return std::unexpected(std::move(r.error()));
    return Json(nullptr);
}

}  // namespace velkaro::director
