// A recording's base time from its side file, its name or its file times.
#include "analysis/base_time.h"

#include <limits>

#include "analysis/file_times.h"
#include "input/input_log_files.h"
#include "input/mouse_event.h"
#include "util/log.h"
#include "util/text.h"

namespace velkaro::analysis {

Result<std::uint64_t> parse_basetime_text(std::string_view text) {
    std::string_view s = trim_unicode_white(text);
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return fail("cannot parse integer from empty string");
    std::uint64_t v = 0;
    bool overflow = false;
    for (char c : s) {
        if (c < '0' || c > '9') return fail("invalid digit found in string");
        const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
        if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) overflow = true;
        else v = v * 10 + d;
    }
    if (overflow) return fail("number too large to fit in target type");
    return v;
}

std::filesystem::path basetime_sidecar_path(const std::filesystem::path& input_log) {
    auto p = input_log;
    p.replace_extension("basetime");
    return p;
}

Result<std::uint64_t> read_basetime_sidecar(const std::filesystem::path& input_log) {
    auto text = read_text_file_strict(basetime_sidecar_path(input_log));
    if (!text) return fail("No basetime file found: {}", text.error().message);
    auto v = parse_basetime_text(*text);
    if (!v) return fail("Invalid basetime value: {}", v.error().message);
    return v;
}

std::optional<std::uint64_t> base_time_from_file_name(const std::filesystem::path& video) {
    const std::string stem = video.stem().string();
    if (!is_valid_utf8(stem) || unicode_lower(stem).find("recording") == std::string::npos) return std::nullopt;
    std::string_view best;
    std::size_t i = 0;
    while (i <= stem.size()) {
        std::size_t j = i;
        while (j < stem.size() && stem[j] >= '0' && stem[j] <= '9') ++j;
        const std::string_view run(stem.data() + i, j - i);
        if (run.size() >= best.size()) best = run;
        i = j + 1;
    }
    if (best.empty()) return std::nullopt;
    auto v = parse_basetime_text(best);
    if (!v) return std::nullopt;
    if (*v >= 1000000000ULL && *v <= 2000000000ULL) return *v * 1000;
    if (*v >= 1000000000000ULL && *v <= 2000000000000ULL) return *v;
    return std::nullopt;
}

Result<std::uint64_t> recording_base_time(const std::filesystem::path& video) {
    auto log = log_for("mouse_analysis");
    if (const auto input_log = input::locate_input_log(video)) {
        const auto side = basetime_sidecar_path(input_log.path);
        if (auto text = read_text_file_strict(side)) {
            if (auto v = parse_basetime_text(*text)) {
                log->info("[MouseAnalysis] Loaded basetime {}ms from sidecar: {}", *v, quoted_path(side.string()));
                return *v;
            }
        }
    }
    if (auto v = base_time_from_file_name(video)) {
        log->info("[MouseAnalysis] base time from filename ts: {}ms ({})", *v, video.string());
        return *v;
    }
    const auto times = read_file_times(video);
    if (times) {
        if (times->created_ns) {
            if (auto ms = unix_ms_of(*times->created_ns)) {
                log->info("[MouseAnalysis] Fallback to video created time {}ms: {}", *ms, quoted_path(video.string()));
                return *ms;
            }
        }
        if (auto ms = unix_ms_of(times->modified_ns)) {
            log->info("[MouseAnalysis] Fallback to video modified time {}ms: {}", *ms, quoted_path(video.string()));
            return *ms;
        }
    }
    return fail("Could not determine base system time");
}

}  // namespace velkaro::analysis
