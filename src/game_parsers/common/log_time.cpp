// Clock and date stamps of game-log lines read and placed on a recording's timeline.
#include "game_parsers/common/log_time.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "util/text.h"

namespace velkaro::game_parsers {
namespace {

// Optional "+", then ASCII digits only, no overflow.
std::optional<std::uint64_t> parse_unsigned(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
        if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

// Optional "+" or "-", ASCII digits, within the signed 32-bit range.
std::optional<std::int64_t> parse_i32(std::string_view s) {
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return std::nullopt;
    std::int64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
        if (v > 2147483648LL) return std::nullopt;
    }
    if (negative) v = -v;
    if (v < -2147483648LL || v > 2147483647LL) return std::nullopt;
    return v;
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// Days since 1970-01-01 of a proleptic Gregorian date (month and day unchecked).
std::int64_t days_from_civil(std::int64_t year, std::int64_t month, std::int64_t day) {
    const std::int64_t a = month < 3 ? 1 : 0;
    const std::int64_t y = year - a;
    const std::int64_t era = floor_div(y, 400);
    const std::int64_t yoe = y - era * 400;
    const std::int64_t mp = a == 1 ? month + 9 : month - 3;
    const std::int64_t doy = (153 * mp + 2) / 5 + day - 1;
    return era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy - 719468;
}

}  // namespace

std::vector<std::string_view> split_on(std::string_view s, char sep) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= s.size(); ++i) {
        if (i == s.size() || s[i] == sep) {
            out.push_back(s.substr(start, i - start));
            start = i + 1;
        }
    }
    return out;
}

std::optional<std::uint64_t> parse_clock_ms(std::string_view text) {
    const auto parts = split_on(text, ':');
    if (parts.size() != 3) return std::nullopt;
    const auto hours = parse_unsigned(trim_unicode_white(parts[0]));
    const auto minutes = parse_unsigned(trim_unicode_white(parts[1]));
    if (!hours || !minutes) return std::nullopt;
    const auto sec_parts = split_on(parts[2], '.');
    const auto seconds = parse_unsigned(trim_unicode_white(sec_parts[0]));
    if (!seconds) return std::nullopt;
    std::uint64_t fraction = 0;
    if (sec_parts.size() >= 2) {
        const std::string_view f = trim_unicode_white(sec_parts[1]);
        // The first three characters (a multi-byte character counts as one).
        std::string head;
        std::size_t chars = 0;
        for (std::size_t i = 0; i < f.size() && chars < 3; ++chars) {
            std::size_t n = 1;
            const auto b = static_cast<unsigned char>(f[i]);
            if (b >= 0xF0) n = 4;
            else if (b >= 0xE0) n = 3;
            else if (b >= 0xC0) n = 2;
            head.append(f.substr(i, n));
            i += n;
        }
        while (chars < 3) {
            head.push_back('0');
            ++chars;
        }
        fraction = parse_unsigned(head).value_or(0);
    }
    // Checked: a clock too large for 64 bits reads as no clock.
    std::uint64_t h = 0, m = 0, s = 0, total = 0;
    if (__builtin_mul_overflow(*hours, 3600000ULL, &h) || __builtin_mul_overflow(*minutes, 60000ULL, &m) ||
        __builtin_mul_overflow(*seconds, 1000ULL, &s) || __builtin_add_overflow(h, m, &total) ||
        __builtin_add_overflow(total, s, &total) || __builtin_add_overflow(total, fraction, &total)) {
        return std::nullopt;
    }
    return total;
}

std::vector<std::string_view> split_on_date_separators(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '-' || text[i] == '.' || text[i] == '/') {
            out.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    return out;
}

std::optional<std::uint64_t> parse_log_datetime(std::string_view date, std::string_view time,
                                                std::int32_t tz_minutes) {
    const auto pieces = split_on_date_separators(date);
    if (pieces.size() != 3) return std::nullopt;
    std::optional<std::int64_t> year, month, day;
    if (pieces[0].size() == 4) {
        year = parse_i32(pieces[0]);
        month = parse_i32(pieces[1]);
        day = parse_i32(pieces[2]);
    } else {
        month = parse_i32(pieces[0]);
        day = parse_i32(pieces[1]);
        year = parse_i32(pieces[2]);
        if (year && *year <= 99) *year += 2000;
    }
    if (!year || !month || !day) return std::nullopt;
    const auto clock = parse_clock_ms(time);
    if (!clock) return std::nullopt;
    const __int128 days = days_from_civil(*year, *month, *day);
    const __int128 total = days * 86400000 + static_cast<__int128>(*clock) +
                           static_cast<__int128>(tz_minutes) * 60000;
    if (total < 0 || total > static_cast<__int128>(std::numeric_limits<std::uint64_t>::max())) return std::nullopt;
    return static_cast<std::uint64_t>(total);
}

std::int64_t civil_year_of(std::int64_t unix_ms) { return civil_date_of(unix_ms).year; }

std::optional<std::uint64_t> parse_log_datetime_near(std::string_view date, std::string_view time,
                                                     std::int32_t tz_minutes, std::optional<std::uint64_t> reference_ms) {
    if (auto instant = parse_log_datetime(date, time, tz_minutes)) return instant;
    if (!reference_ms || split_on_date_separators(date).size() != 2 || date.find('/') == std::string_view::npos)
        return std::nullopt;
    const std::int64_t local_ref = static_cast<std::int64_t>(*reference_ms) - static_cast<std::int64_t>(tz_minutes) * 60000;
    const std::int64_t y = civil_year_of(local_ref);
    std::optional<std::uint64_t> best;
    const auto distance = [&](std::uint64_t x) { return x > *reference_ms ? x - *reference_ms : *reference_ms - x; };
    std::string dated;
    for (std::int64_t year : {y - 1, y, y + 1}) {
        dated.assign(date);
        dated += '/';
        dated += std::to_string(year);
        const auto v = parse_log_datetime(dated, time, tz_minutes);
        if (v && (!best || distance(*v) < distance(*best))) best = v;
    }
    return best;
}

CivilDate civil_date_of(std::int64_t unix_ms) {
    std::int64_t days = floor_div(unix_ms, 86400000);
    // Civil-from-days (inverse of the days-from-civil formula).
    days += 719468;
    const std::int64_t era = floor_div(days, 146097);
    const std::int64_t doe = days - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
    return {yoe + era * 400 + (month <= 2 ? 1 : 0), static_cast<std::int32_t>(month), static_cast<std::int32_t>(day)};
}

std::int64_t base_clock_ms(std::uint64_t base_ms, std::int32_t tz_minutes) {
    const __int128 local = static_cast<__int128>(base_ms) - static_cast<__int128>(tz_minutes) * 60000;
    return static_cast<std::int64_t>(local % 86400000);
}

std::optional<std::uint64_t> clock_to_video_ms(std::uint64_t clock_ms, std::int64_t base_clock,
                                               std::uint64_t duration_ms) {
    __int128 d = static_cast<__int128>(clock_ms) - base_clock;
    if (d < -43200000) d += 86400000;
    if (d > 43200000) d -= 86400000;
    if (d < 0 || d > static_cast<__int128>(duration_ms)) return std::nullopt;
    return static_cast<std::uint64_t>(d);
}

std::optional<std::uint64_t> dated_to_video_ms(std::optional<std::uint64_t> log_ms, std::uint64_t base_ms,
                                               std::uint64_t duration_ms) {
    if (!log_ms || *log_ms < base_ms || *log_ms - base_ms > duration_ms) return std::nullopt;
    return *log_ms - base_ms;
}

std::optional<double> parse_float_exact(std::string_view s) {
    if (s.empty()) return std::nullopt;
    std::string_view body = s;
    bool negative = false;
    if (body.front() == '+' || body.front() == '-') {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    const std::string lower = ascii_lower(body);
    if (lower == "inf" || lower == "infinity") {
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    }
    if (lower == "nan") return std::numeric_limits<double>::quiet_NaN();
    if (body.empty() || body.front() == '+' || body.front() == '-') return std::nullopt;
    double v = 0;
    const auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), v);
    if (ptr != body.data() + body.size()) return std::nullopt;
    if (ec == std::errc::result_out_of_range) {
        // Overflow reads as infinity, underflow as zero, as a standard parser does.
        bool has_exp_neg = lower.find("e-") != std::string::npos;
        v = has_exp_neg ? 0.0 : std::numeric_limits<double>::infinity();
    } else if (ec != std::errc()) {
        return std::nullopt;
    }
    return negative ? -v : v;
}

std::uint64_t seconds_to_ms_saturating(double seconds) {
    const double ms = seconds * 1000.0;
    if (std::isnan(ms) || ms <= 0) return 0;
    if (ms >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(ms);
}

std::optional<std::uint64_t> find_line_time_ms(std::string_view line, std::uint64_t base_ms,
                                               std::uint64_t duration_ms, std::int32_t tz_minutes) {
    const auto tokens = split_unicode_white(line);
    // 1. "[date time] ..."
    if (tokens.size() >= 2) {
        std::string_view date = tokens[0];
        while (!date.empty() && date.front() == '[') date.remove_prefix(1);
        std::string_view time = tokens[1];
        while (!time.empty() && time.back() == ']') time.remove_suffix(1);
        if (auto v = dated_to_video_ms(parse_log_datetime(date, time, tz_minutes), base_ms, duration_ms)) return v;
    }
    // 2. ISO "dateTtime"
    if (const auto tpos = line.find('T'); tpos != std::string_view::npos && tpos >= 6 && tpos + 5 < line.size()) {
        std::size_t digit = 0;
        while (digit < tpos && !(line[digit] >= '0' && line[digit] <= '9')) ++digit;
        const std::string_view date = line.substr(digit, tpos - digit);
        const std::string_view rest = line.substr(tpos + 1);
        const std::size_t end = rest.find_first_of(" +-Z|");
        const std::string_view time = rest.substr(0, end);
        if (auto v = dated_to_video_ms(parse_log_datetime(date, time, tz_minutes), base_ms, duration_ms)) return v;
    }
    // 3. A clock token among the first three.
    const std::int64_t base_clock = base_clock_ms(base_ms, tz_minutes);
    for (std::size_t i = 0; i < tokens.size() && i < 3; ++i) {
        const std::string_view token = trim_time_brackets(tokens[i]);
        if (token.size() < 7 || token.find(':') == std::string_view::npos) continue;
        if (const auto clock = parse_clock_ms(token)) {
            if (auto v = clock_to_video_ms(*clock, base_clock, duration_ms)) return v;
        }
    }
    // 4. "[seconds] ..."
    if (!line.empty() && line.front() == '[') {
        if (const auto close = line.find(']'); close != std::string_view::npos) {
            if (const auto secs = parse_float_exact(line.substr(1, close - 1))) {
                const std::uint64_t ms = seconds_to_ms_saturating(*secs);
                if (ms <= duration_ms) return ms;
            }
        }
    }
    return std::nullopt;
}

std::string_view trim_time_brackets(std::string_view text) {
    while (!text.empty() && (text.front() == '[' || text.front() == ']' || text.front() == '-')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == '[' || text.back() == ']' || text.back() == '-')) text.remove_suffix(1);
    return text;
}

std::string_view trim_quote_punct(std::string_view text) {
    static constexpr std::string_view kSet[] = {"\u300C", "\u300D", "\u300E", "\u300F", "\"", "'",  "\u201C",
                                                "\u201D", "\u3002", ".",      ",",      "\uFF0C", "\u3001", " "};
    return trim_marks(text, kSet);
}

}  // namespace velkaro::game_parsers
