// Logs of the old 3.3.5 client: recognised by their year-less dates and hexadecimal unit
// ids, and rewritten line by line into the current format.
#include <cctype>
#include <charconv>
#include <iterator>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "game_parsers/common/log_time.h"
#include "game_parsers/wow/line_reader.h"
#include "game_parsers/wow_review.h"
#include "util/text.h"

namespace velkaro::game_parsers {
namespace {

constexpr std::string_view kLegacyHeader = "  COMBAT_LOG_VERSION,0,ADVANCED_LOG_ENABLED,0,BUILD_VERSION,3.3.5,PROJECT_ID,1";
constexpr std::string_view kBlanks = " \t\r\n\f\v";

struct LegacyLine {
    std::string_view date, time, event;
};

std::string_view trim_leading_white(std::string_view s) {
    const auto p = s.find_first_not_of(kBlanks);
    return p == std::string_view::npos ? std::string_view{} : s.substr(p);
}

std::optional<LegacyLine> split_legacy_line(std::string_view line) {
    line = trim_unicode_white(line);
    const auto sp = line.find(' ');
    if (sp == std::string_view::npos) return std::nullopt;
    const auto rest = trim_leading_white(line.substr(sp + 1));
    const auto sp2 = rest.find(' ');
    if (sp2 == std::string_view::npos) return std::nullopt;
    return LegacyLine{line.substr(0, sp), rest.substr(0, sp2), trim_leading_white(rest.substr(sp2 + 1))};
}

bool all_digits(std::string_view s) {
    if (s.empty()) return false;
    for (const char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

template <class T>
std::optional<T> whole_number(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    T v{};
    if (s.empty()) return std::nullopt;
    const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc{} || p != s.data() + s.size()) return std::nullopt;
    return v;
}

bool is_legacy_unit_id(std::string_view field) {
    field = trim_unicode_white(field);
    if (field.size() != 18 || field[0] != '0' || (field[1] != 'x' && field[1] != 'X')) return false;
    for (const char c : field.substr(2))
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

// The second comma-separated field of an event text (quotes honoured).
std::string_view second_field(std::string_view event) {
    std::vector<std::string_view> f;
    wow::split_fields(event, f);
    return f.size() > 1 ? f[1] : std::string_view{};
}

std::optional<std::int32_t> legacy_line_month(std::string_view line) {
    const auto split = split_legacy_line(line);
    if (!split) return std::nullopt;
    const auto slash = split->date.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    if (!whole_number<std::int64_t>(split->date.substr(slash + 1))) return std::nullopt;
    return whole_number<std::int32_t>(split->date.substr(0, slash));
}

template <class F>
void for_each_raw_line(std::string_view text, F&& f) {
    for (std::size_t start = 0; start < text.size();) {
        auto nl = text.find('\n', start);
        if (nl == std::string_view::npos) nl = text.size();
        std::string_view line = text.substr(start, nl - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        f(line);
        start = nl + 1;
    }
}

}  // namespace

bool is_legacy_wow_log(std::string_view text) {
    int seen = 0;
    bool found = false;
    for (std::size_t start = 0; start < text.size() && seen < 5 && !found;) {
        auto nl = text.find('\n', start);
        if (nl == std::string_view::npos) nl = text.size();
        const auto line = text.substr(start, nl - start);
        start = nl + 1;
        if (trim_unicode_white(line).empty()) continue;
        ++seen;
        const auto split = split_legacy_line(line);
        if (!split) continue;
        const auto slash = split->date.find('/');
        if (slash == std::string_view::npos) continue;
        const auto month = split->date.substr(0, slash), day = split->date.substr(slash + 1);
        if (!all_digits(month) || !all_digits(day)) continue;
        found = is_legacy_unit_id(second_field(split->event));
    }
    return found;
}

std::string convert_legacy_unit_id(std::string_view field) {
    auto s = trim_unicode_white(field);
    while (s.starts_with("0x")) s.remove_prefix(2);
    while (s.starts_with("0X")) s.remove_prefix(2);
    std::uint64_t v = 0;
    const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 16);
    if (s.empty() || ec != std::errc{} || p != s.data() + s.size()) return std::string(field);
    if (v == 0) return "0000000000000000";
    if (v < (std::uint64_t{1} << 52)) return fmt::format("Player-0-{:08X}", v);
    std::string_view kind = "Creature";
    switch (v >> 52) {
        case 0xF11: kind = "GameObject"; break;
        case 0xF14: kind = "Pet"; break;
        case 0xF15: kind = "Vehicle"; break;
        default: break;
    }
    return fmt::format("{}-0-0-0-0-{}-{:010X}", kind, (v >> 24) & 0xFFFFFF, v & 0xFFFFFF);
}

LegacyLogConverter::LegacyLogConverter(std::uint64_t base_ms, std::int32_t tz_minutes) {
    const auto base = civil_date_of(static_cast<std::int64_t>(base_ms) - static_cast<std::int64_t>(tz_minutes) * 60000);
    base_year_ = base.year;
    base_month_ = base.month;
}

void LegacyLogConverter::learn(std::string_view line) {
    const auto month = legacy_line_month(line);
    if (!month) return;
    // A month greater than the next dated line's: the log crossed a new year there.
    if (last_learned_ && *last_learned_ > *month) ++crossings_;
    last_learned_ = month;
}

std::optional<std::int64_t> LegacyLogConverter::next_year(std::string_view line) {
    const auto month = legacy_line_month(line);
    if (!month) return std::nullopt;
    const std::int64_t x = *month;
    if (!year_) {
        // The latest dated line takes the year nearest the recording's date; every earlier
        // one steps back a year at each crossing after it.
        const std::int64_t last = last_learned_.value_or(*month);
        const std::int64_t latest = last > base_month_ + 6   ? base_year_ - 1
                                    : last + 6 < base_month_ ? base_year_ + 1
                                                             : base_year_;
        year_ = latest - crossings_;
    } else if (*prev_month_ > x) {
        ++*year_;
    }
    prev_month_ = static_cast<std::int32_t>(x);
    return year_;
}

void LegacyLogConverter::convert(std::string_view line, std::string& line_out, std::string& header_out) {
    line_out.clear();
    header_out.clear();
    const auto year = next_year(line);
    const auto split = year ? split_legacy_line(line) : std::nullopt;
    if (!split) {
        line_out.append(line);
        return;
    }
    fmt::format_to(std::back_inserter(line_out), "{}/{} {}", split->date, *year, split->time);
    if (!std::exchange(header_written_, true)) {
        header_out.append(line_out);
        header_out.append(kLegacyHeader);
    }
    line_out.append("  ");
    wow::split_fields(split->event, fields_);
    const auto& f = fields_;
    if (f.size() >= 7 && is_legacy_unit_id(f[1]) && is_legacy_unit_id(f[4])) {
        for (std::size_t i = 0; i < f.size(); ++i) {
            if (i) line_out.push_back(',');
            if (i == 1 || i == 4) line_out.append(convert_legacy_unit_id(f[i]));
            else line_out.append(f[i]);
            if (i == 3 || i == 6) line_out.append(",0x0");
        }
    } else {
        line_out.append(split->event);
    }
}

std::pair<std::string, bool> convert_legacy_wow_log(std::string text, std::uint64_t base_ms, std::int32_t tz_minutes) {
    if (!is_legacy_wow_log(text)) return {std::move(text), false};
    LegacyLogConverter converter(base_ms, tz_minutes);
    for_each_raw_line(text, [&](std::string_view line) { converter.learn(line); });
    std::string out;
    out.reserve(text.size() + text.size() / 4);
    std::string line_out, header;
    for_each_raw_line(text, [&](std::string_view line) {
        converter.convert(line, line_out, header);
        if (!header.empty()) {
            out.append(header);
            out.push_back('\n');
        }
        out.append(line_out);
        out.push_back('\n');
    });
    return {std::move(out), true};
}

}  // namespace velkaro::game_parsers
