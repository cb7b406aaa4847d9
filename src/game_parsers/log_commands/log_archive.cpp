// The paths of a recording's combat-log copy and its metadata.
#include "game_parsers/log_commands/log_archive.h"

#include <filesystem>

#include "game_parsers/log_commands/game_log_window.h"
#include "input/mouse_event.h"
#include "util/atomic_json.h"
#include "util/file_stem.h"
#include "util/json.h"
#include "util/text.h"

namespace fs = std::filesystem;

namespace velkaro::analysis {

std::string log_archive_path(const std::string& video_path) {
    const fs::path video(video_path);
    const std::string stem = decode_utf8_lossy(video_file_stem(video));
    return (video.parent_path() / (stem + "_WoWCombatLog.txt")).string();
}

std::string log_archive_meta_path(const std::string& copy_path) {
    return fs::path(copy_path).replace_extension("json").string();
}

std::pair<std::string, std::size_t> select_archive_lines(std::string_view text, std::uint64_t base_ms,
                                                         std::uint64_t duration_ms, std::int32_t tz_minutes) {
    const auto window = LogCopyWindow::around(base_ms, duration_ms);
    std::string out;
    std::size_t count = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t nl = text.find('\n', start);
        if (nl == std::string_view::npos) nl = text.size();
        std::string_view line = text.substr(start, nl - start);
        start = nl + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const auto ts = line_timestamp(line, tz_minutes, base_ms);
        if (!ts || !window.keeps(line, ts->instant_ms)) continue;
        out.append(line);
        out.push_back('\n');
        ++count;
    }
    return {std::move(out), count};
}

Result<ArchiveOutcome> write_log_archive(std::string_view text, const std::string& log_path,
                                         const std::string& video_path, std::int64_t skew_ms, std::uint64_t base_ms,
                                         std::uint64_t duration_ms, std::int32_t tz_minutes) {
    const std::string copy = log_archive_path(video_path);
    const std::string meta_path = log_archive_meta_path(copy);
    const auto meta = read_log_archive_meta(copy);
    std::error_code ec;
    const bool copy_exists = fs::is_regular_file(copy, ec);
    if (meta && meta->source == log_path && copy_exists) return ArchiveOutcome{ArchiveAlreadyPresent{}};

    const bool meta_present = fs::exists(fs::symlink_status(meta_path, ec));
    const bool copy_present = fs::exists(fs::symlink_status(copy, ec));
    if (!meta && (meta_present || copy_present)) {
        return fail("{} is not a combat-log copy written by this program; left as it is",
                    meta_present ? meta_path : copy);
    }

    auto [lines, count] = select_archive_lines(text, base_ms, duration_ms, tz_minutes);
    if (count == 0) return ArchiveOutcome{ArchiveWritten{0}};

    if (auto w = write_text_atomic(copy, lines); !w) return std::unexpected(w.error());
    Json m = Json::object();
    m["source"] = log_path;
    m["skew_ms"] = skew_ms;
    if (auto w = write_text_atomic(meta_path, m.dump(2)); !w) return std::unexpected(w.error());
    return ArchiveOutcome{ArchiveWritten{count}};
}

}  // namespace velkaro::analysis
