// Small WoW combat-log fixtures: lines stamped at chosen instants, files with chosen
// modification times.
#pragma once

#include <time.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "support/files.h"

namespace velkaro::test {

// The instant the fixtures' logs are stamped around (2025-04-21 19:32:05 UTC), and a
// minute and an hour, in ms.
inline constexpr std::uint64_t kT0 = 1745263925000;
inline constexpr std::uint64_t kMin = 60000, kHour = 3600000;

// "M/D/YYYY HH:MM:SS.mmm" of a Unix ms instant in UTC (read back with offset 0).
inline std::string wow_stamp(std::uint64_t ms, bool with_year = true) {
    const time_t secs = static_cast<time_t>(ms / 1000);
    struct tm tm {};
    gmtime_r(&secs, &tm);
    const std::string date = with_year ? fmt::format("{}/{}/{}", tm.tm_mon + 1, tm.tm_mday, tm.tm_year + 1900)
                                       : fmt::format("{}/{}", tm.tm_mon + 1, tm.tm_mday);
    return fmt::format("{} {:02}:{:02}:{:02}.{:03}", date, tm.tm_hour, tm.tm_min, tm.tm_sec, ms % 1000);
}

inline std::string wow_line(std::uint64_t ms, const std::string& event, bool with_year = true) {
    return wow_stamp(ms, with_year) + "  " + event;
}

// Sets a file's modification time to a Unix ms instant.
inline void set_mtime_ms(const std::filesystem::path& p, std::uint64_t ms) {
    using namespace std::chrono;
    const auto sys = system_clock::time_point(milliseconds(ms));
    std::filesystem::last_write_time(p, std::filesystem::file_time_type::clock::from_sys(sys));
}

// Writes the lines (each ended by "\n") and sets the modification time.
inline void write_log(const std::filesystem::path& p, const std::vector<std::string>& lines, std::uint64_t mtime_ms) {
    std::string text;
    for (const auto& l : lines) text += l + "\n";
    std::filesystem::create_directories(p.parent_path());
    write(p, text);
    set_mtime_ms(p, mtime_ms);
}

}  // namespace velkaro::test
