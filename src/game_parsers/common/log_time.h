// Reading the time stamps that games write at the start of their log lines, and turning
// them into positions in a recorded video. Pure functions: text that does not fit gives
// nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace velkaro::game_parsers {

// "HH:MM:SS[.fff]" to ms since midnight: exactly three ":"-pieces, each trimmed and read
// as an unsigned decimal (optional "+"); the first three digits of a fraction are ms.
// Hours and minutes are not range-checked; a total beyond 64 bits gives nothing.
std::optional<std::uint64_t> parse_clock_ms(std::string_view text);

// The pieces between every `sep`, empty ones kept ("" gives one empty piece).
std::vector<std::string_view> split_on(std::string_view text, char sep);

// The pieces between every "-", "." and "/", empty ones kept.
std::vector<std::string_view> split_on_date_separators(std::string_view text);

// A date token (year first when its first piece has 4 bytes, else month/day/year with a
// year of 99 or less in 20xx) and a clock token to Unix ms, read as local time and
// shifted by `tz_minutes` (minutes to add to get UTC). Negative results give nothing.
std::optional<std::uint64_t> parse_log_datetime(std::string_view date, std::string_view time,
                                                std::int32_t tz_minutes);

// The same, and for a date without a year ("4/21", as WoW clients before 11.0 write it)
// the instant of the year (of the three around `reference_ms`) nearest that instant.
std::optional<std::uint64_t> parse_log_datetime_near(std::string_view date, std::string_view time,
                                                     std::int32_t tz_minutes, std::optional<std::uint64_t> reference_ms);

// The proleptic Gregorian date of a Unix ms instant (UTC; shift it first for local time).
struct CivilDate {
    std::int64_t year = 1970;
    std::int32_t month = 1, day = 1;
};
CivilDate civil_date_of(std::int64_t unix_ms);
std::int64_t civil_year_of(std::int64_t unix_ms);

// The local clock time of a base instant: (base - tz * 60000) remainder one day.
std::int64_t base_clock_ms(std::uint64_t base_ms, std::int32_t tz_minutes);

// The clock rule: the video time of a clock time against the base clock, taking the
// nearest day; nothing when it falls outside 0..duration.
std::optional<std::uint64_t> clock_to_video_ms(std::uint64_t clock_ms, std::int64_t base_clock,
                                               std::uint64_t duration_ms);

// The dated rule: log time minus base when it lies within 0..duration.
std::optional<std::uint64_t> dated_to_video_ms(std::optional<std::uint64_t> log_ms, std::uint64_t base_ms,
                                               std::uint64_t duration_ms);

// The video time of a line in any of the forms "[date time] ...", "dateTtime ...", a
// clock token among the first three, or "[seconds] ...".
std::optional<std::uint64_t> find_line_time_ms(std::string_view line, std::uint64_t base_ms,
                                               std::uint64_t duration_ms, std::int32_t tz_minutes);

// Removes every "[", "]" and "-" from both ends.
std::string_view trim_time_brackets(std::string_view text);

// Removes quotes, full stops, commas and blanks (ASCII and CJK forms) from both ends.
std::string_view trim_quote_punct(std::string_view text);

// A decimal floating-point number in standard syntax (sign, fraction, exponent, "inf",
// "nan"), the whole text, no white space.
std::optional<double> parse_float_exact(std::string_view text);

// Seconds to ms as an unsigned 64-bit value: negative and NaN give 0, values beyond the
// range the largest value.
std::uint64_t seconds_to_ms_saturating(double seconds);

}  // namespace velkaro::game_parsers
