// The trimmed copy of a WoW combat log kept beside a recording
// (`<stem>_WoWCombatLog.txt`) with its metadata (`<stem>_WoWCombatLog.json`), so the
// recording can be analysed after the game rotates or deletes its log.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "util/result.h"

namespace velkaro::analysis {

// The video's folder joined with its stem and "_WoWCombatLog.txt".
std::string log_archive_path(const std::string& video_path);

// The metadata file of a copy path ("json" in place of "txt").
std::string log_archive_meta_path(const std::string& copy_path);

struct ArchiveAlreadyPresent {};
struct ArchiveWritten {
    std::size_t lines = 0;  // 0: nothing selected, nothing written
};
using ArchiveOutcome = std::variant<ArchiveAlreadyPresent, ArchiveWritten>;

// The lines of `text` the copy keeps: stamped lines within [base - 10 min, base + duration
// + 2 min], and earlier lines that carry a marker (COMBAT_LOG_VERSION, ZONE_CHANGE,
// MAP_CHANGE, COMBATANT_INFO, ARENA_MATCH_START, ENCOUNTER_START); each ends with "\n".
std::pair<std::string, std::size_t> select_archive_lines(std::string_view text, std::uint64_t base_ms,
                                                         std::uint64_t duration_ms, std::int32_t tz_minutes);

// Writes the copy for `log_path` unless the copy of that same source is there already.
// The copy is written first and the metadata after it, each through a temporary file
// renamed into place, so a failed write never leaves a copy that looks complete. Files
// at those names that this program did not write (no readable metadata beside them) are
// left alone and reported as an error.
Result<ArchiveOutcome> write_log_archive(std::string_view text, const std::string& log_path,
                                         const std::string& video_path, std::int64_t skew_ms, std::uint64_t base_ms,
                                         std::uint64_t duration_ms, std::int32_t tz_minutes);

}  // namespace velkaro::analysis
