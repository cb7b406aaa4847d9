// Matching a WoW combat log to a recording by the times of the candidate logs.
#include "game_parsers/log_commands/log_matching.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "analysis/base_time.h"
#include "analysis/file_times.h"
#include "analysis/log_scan.h"
#include "game_parsers/log_commands/game_log_window.h"
#include "game_parsers/log_commands/log_archive.h"
#include "game_parsers/wow_review.h"
#include "game_parsers/wow_logcheck.h"
#include "media_io/ffmpeg_child.h"
#include "media_io/media_facts.h"
#include "util/log.h"
#include "util/text.h"

namespace fs = std::filesystem;

namespace velkaro::analysis {
namespace {

std::string lossy_path(const fs::path& p) { return decode_utf8_lossy(p.string()); }

std::int64_t ms_of(std::int64_t ns) { return ns < 0 ? 0 : ns / 1000000; }

}  // namespace

std::vector<fs::path> merge_wow_client_dirs(std::vector<fs::path> listed, const std::vector<fs::path>& running_exes) {
    for (const auto& exe : running_exes) game_parsers::add_client_dir(listed, exe.parent_path());
    return listed;
}

std::vector<fs::path> known_wow_client_dirs() {
    std::vector<fs::path> exes;
    for (auto& c : game_parsers::find_running_exe_paths()) exes.push_back(std::move(c.exe_path));
    return merge_wow_client_dirs(game_parsers::read_wow_client_dirs(), exes);
}

void collect_combat_logs(const fs::path& folder, std::vector<LogCandidate>& out) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return;
    fs::directory_iterator it(folder, ec);
    if (ec) return;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::error_code fec;
        if (!it->is_regular_file(fec)) continue;
        const std::string name = it->path().filename().string();
        if (!is_valid_utf8(name)) continue;
        const std::string lower = unicode_lower(name);
        if (lower.find("wowcombatlog") == std::string::npos || !lower.ends_with(".txt")) continue;
        const fs::path p = folder / it->path().filename();
        const auto times = read_file_times(p);
        if (!times) continue;
        out.push_back({p, times->created_ns.value_or(times->modified_ns), times->modified_ns});
    }
}

void collect_client_folder_logs(const fs::path& folder, std::vector<LogCandidate>& out) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return;
    std::vector<fs::path> flavours;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::error_code fec;
        if (!it->is_directory(fec)) continue;
        const std::string name = it->path().filename().string();
        if (!is_valid_utf8(name) || !is_flavor_folder_name(name)) continue;
        flavours.push_back(folder / it->path().filename());
    }
    for (const auto& f : flavours) collect_combat_logs(f / "Logs", out);
}

std::optional<std::string> log_copy_for_video(const std::string& video_path) {
    const std::string copy = log_archive_path(video_path);
    std::error_code ec;
    if (!fs::is_regular_file(copy, ec)) return std::nullopt;
    if (auto meta = read_log_archive_meta(copy); meta && fs::is_regular_file(meta->source, ec)) return std::nullopt;
    return copy;
}

std::string format_gap(std::int64_t ns) {
    const auto trim = [](std::string s) {
        if (s.find('.') != std::string::npos) {
            while (s.back() == '0') s.pop_back();
            if (s.back() == '.') s.pop_back();
        }
        return s;
    };
    if (ns >= 1000000000) return trim(fmt::format("{}.{:09}", ns / 1000000000, ns % 1000000000)) + "s";
    if (ns >= 1000000) return trim(fmt::format("{}.{:06}", ns / 1000000, ns % 1000000)) + "ms";
    if (ns >= 1000) return trim(fmt::format("{}.{:03}", ns / 1000, ns % 1000)) + "µs";
    return fmt::format("{}ns", ns);
}

std::optional<fs::path> choose_log_by_time(const std::vector<LogCandidate>& candidates, std::int64_t base_ns,
                                           std::uint64_t duration_ms) {
    auto log = log_for("mouse_analysis");
    if (candidates.empty()) return std::nullopt;
    const __int128 start = ms_of(base_ns);
    const __int128 end = start + duration_ms;
    const LogCandidate* best = nullptr;
    __int128 best_overlap = 0;
    for (const auto& c : candidates) {
        const __int128 overlap = std::min<__int128>(end, ms_of(c.modified_ns)) - std::max<__int128>(start, ms_of(c.created_ns));
        if (overlap > 0 && (!best || overlap > best_overlap)) {
            best = &c;
            best_overlap = overlap;
        }
    }
    if (best) {
        log->info("[MouseAnalysis] Time-matched log by max overlap: {} ({}ms overlap, win=[{}..{}])",
                  lossy_path(best->path.filename()), static_cast<std::int64_t>(best_overlap),
                  static_cast<std::int64_t>(start), static_cast<std::int64_t>(end));
        return best->path;
    }
    std::int64_t best_gap = 0;
    for (const auto& c : candidates) {
        if (c.modified_ns < base_ns) continue;
        const std::int64_t gap = c.modified_ns - base_ns;
        if (!best || gap < best_gap) {
            best = &c;
            best_gap = gap;
        }
    }
    if (best) {
        log->info("[MouseAnalysis] Time-matched log by closest-modified: {} (gap={})", lossy_path(best->path.filename()),
                  format_gap(best_gap));
        return best->path;
    }
    std::vector<const LogCandidate*> sorted;
    for (const auto& c : candidates) sorted.push_back(&c);
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const LogCandidate* a, const LogCandidate* b) { return a->modified_ns > b->modified_ns; });
    const LogCandidate* newest = sorted.front();
    const __int128 distance = start - ms_of(newest->modified_ns);
    log->warn(
        "[MouseAnalysis] no log overlaps, so the newest is taken: {} lies wholly outside the recording ({} minutes apart) and will most likely give no events; "
        "usually another WoW client was played, or /combatlog was off for that session. {} logs were looked at.",
        lossy_path(newest->path.filename()), static_cast<std::int64_t>((distance < 0 ? -distance : distance) / 60000),
        candidates.size());
    return newest->path;
}

Result<std::optional<std::string>> find_game_log_by_video_time(const FindLogRequest& rq,
                                                               const std::vector<fs::path>& known_dirs) {
    std::error_code ec;
    if (fs::is_regular_file(rq.dir, ec)) return std::optional<std::string>{};
    const bool wow = ascii_lower(rq.game_type) == "wow";
    if (wow) {
        if (auto copy = log_copy_for_video(rq.video_path)) {
            log_for("mouse_analysis")->info("[MouseAnalysis] the original log is gone; using the copy beside the recording: {}", *copy);
            return std::optional<std::string>(*copy);
        }
    }
    std::int64_t base_ns = 0;
    if (auto base = recording_base_time(rq.video_path)) {
        base_ns = static_cast<std::int64_t>(*base) * 1000000;
    } else {
        const auto times = read_file_times(rq.video_path);
        if (!times) {
            const int err = errno;
            return fail("Cannot read video metadata: {} (os error {})", std::strerror(err), err);
        }
        base_ns = times->created_ns.value_or(times->modified_ns);
    }
    if (unicode_lower(rq.game_type) != "wow") return std::optional<std::string>{};

    std::vector<LogCandidate> candidates;
    const fs::path dir(rq.dir);
    collect_combat_logs(dir, candidates);
    collect_combat_logs(dir / "Logs", candidates);
    collect_client_folder_logs(dir, candidates);
    if (dir.has_relative_path() && dir.has_parent_path() && dir.parent_path() != dir) {
        const fs::path parent = dir.parent_path();
        collect_client_folder_logs(parent, candidates);
        if (parent.has_relative_path() && parent.has_parent_path() && parent.parent_path() != parent) {
            collect_client_folder_logs(parent.parent_path(), candidates);
        }
    }
    for (const auto& known : known_dirs) collect_combat_logs(known / "Logs", candidates);
    if (candidates.empty()) return std::optional<std::string>{};

    std::uint64_t duration_ms = 0;
    if (auto ffmpeg = media_io::find_ffmpeg()) {
        if (auto secs = media_io::duration_seconds(media_io::media_facts(*ffmpeg, rq.video_path))) {
            const double ms = *secs * 1000.0;
            duration_ms = std::isnan(ms) || ms <= 0 ? 0 : ms >= 1.8e19 ? UINT64_MAX : static_cast<std::uint64_t>(ms);
        }
    }
    auto chosen = choose_log_by_time(candidates, base_ns, duration_ms);
    if (!chosen) return std::optional<std::string>{};
    return std::optional<std::string>(lossy_path(*chosen));
}

}  // namespace velkaro::analysis
