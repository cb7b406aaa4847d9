// Reading a game log for the span of one recording: the whole text, its first and last
// time stamps, the clock skew against the file's time (or the copy's metadata), and the
// refusal of a log that does not touch the recording.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace velkaro::analysis {

// Metadata of the combat-log copy kept beside a recording.
struct ArchiveMeta {
    std::string source;   // the source log the copy was cut from
    std::int64_t skew_ms = 0;  // the skew measured on the source log
};

struct GameLogWindow {
    std::string text;
    std::string source_path;
    std::optional<ArchiveMeta> archive_meta;
    std::int64_t skew_ms = 0;
    std::uint64_t base_ms = 0;  // the base time in the log's clock
};

struct LineTimestamp {
    std::uint64_t instant_ms = 0;  // Unix ms, UTC
    std::string display;           // "4/21/2025 19:32:05"
};

// The part of a log that belongs to a recording, as the copy beside the recording keeps
// it: lines stamped from 10 minutes before the recording to 2 minutes after its end, and
// earlier lines that carry one of the markers of the log's setting (header, zone and map
// changes, combatants, arena and encounter starts).
struct LogCopyWindow {
    std::uint64_t lo = 0, hi = 0;
    static LogCopyWindow around(std::uint64_t base_ms, std::uint64_t duration_ms);
    bool keeps(std::string_view line, std::uint64_t instant_ms) const;
};

// The first two white-space separated tokens of a line as date and time. `reference_ms`
// completes a date without year ("4/21", as WoW clients before 11.0 write it) with the
// year that puts the date nearest that instant; without it such a line has no stamp.
std::optional<LineTimestamp> line_timestamp(std::string_view line, std::int32_t tz_minutes,
                                            std::optional<std::uint64_t> reference_ms = std::nullopt);

// The metadata beside a path ending in "_WoWCombatLog.txt"; none for other paths and
// for missing or malformed metadata.
std::optional<ArchiveMeta> read_log_archive_meta(const std::string& path);

// The copy's stored skew; else last stamp minus the file's modification time (0 when
// either is unknown or the time lies before 1970).
std::int64_t log_clock_skew_ms(const std::string& path, bool have_last, std::uint64_t last_ms);

// The base after the skew rule: shifted by the skew when |skew| > 5 min (never below 0,
// logged), else unchanged.
std::uint64_t compensate_skew(std::uint64_t base_ms, std::int64_t skew_ms);

// The last line with a time stamp, walking back from the end.
std::optional<LineTimestamp> last_timestamp(std::string_view text, std::int32_t tz_minutes,
                                            std::optional<std::uint64_t> reference_ms);

// A log's text as the readers take it. A current-format log is read whole. A 3.3.5
// client's log (hundreds of MB after a long session) is read twice in pieces and only the
// lines of the recording's LogCopyWindow are converted and kept; its first and last
// stamps are those of the whole log.
struct WowLogText {
    std::string text;
    bool converted = false;
    std::optional<LineTimestamp> first, last;  // of a converted log
};
// Errors: "Failed to read game log: {}" with the reader's text.
Result<WowLogText> read_wow_log_text(const std::string& path, std::uint64_t base_ms, std::uint64_t duration_ms,
                                     std::int32_t tz_minutes);

// Reads a log for a recording. Errors: "Failed to read game log: {}" and the bilingual
// no-overlap message.
Result<GameLogWindow> read_game_log_window(const std::string& path, std::uint64_t base_ms,
                                           std::uint64_t duration_ms, std::int32_t tz_minutes);

}  // namespace velkaro::analysis
