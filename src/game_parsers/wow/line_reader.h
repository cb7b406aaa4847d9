// Reading WoW combat-log lines: cutting the text into lines, the date and time tokens,
// and the quote-aware split of the rest into borrowed field slices. Nothing is copied
// per line: the fields point into the log text and their list is reused.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velkaro::game_parsers::wow {

// The lines of a text: cut at every line feed, one carriage return before it removed;
// the last line need not end with a line feed.
class LineCutter {
public:
    explicit LineCutter(std::string_view text) : text_(text) {}
    bool next(std::string_view& line);

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

// Turns date and time tokens into Unix ms. A date of three pieces ("M/D/YYYY",
// "YYYY-MM-DD", ...) reads as the log-time rules say; a date "M/D" without a year takes
// the year that puts the line nearest `reference_ms`. The day of the last date token is
// kept, so a run of lines of one day costs one comparison.
class StampReader {
public:
    StampReader(std::int32_t tz_minutes, std::uint64_t reference_ms) : tz_(tz_minutes), reference_(reference_ms) {}
    std::optional<std::uint64_t> read(std::string_view date, std::string_view time);

private:
    std::int32_t tz_;
    std::uint64_t reference_;
    std::string cached_date_;
    bool cached_ok_ = false;
    std::int64_t cached_day_ms_ = 0;  // midnight of the date plus the zone offset
};

// The clock of "H:M:S[.fff...]" (a zone suffix after the fraction is ignored); the fast
// form of the log-time clock rule, the same answers.
std::optional<std::uint64_t> read_clock_ms(std::string_view time);

// One stamped line: time, the text after the time token, its event name.
struct StampedLine {
    std::uint64_t abs_ms = 0;
    std::string_view rest;   // trimmed; not empty
    std::string_view event;  // rest up to its first ","
};

// Steps 1 to 4 of the line rules: trim, two tokens, the stamp, the rest. False for a
// line that fails a step.
bool read_stamped_line(std::string_view line, StampReader& stamps, StampedLine& out);

// Cuts the rest at every "," outside double quotes (names are quoted and may hold
// commas). `out` is cleared first and reused.
void split_fields(std::string_view rest, std::vector<std::string_view>& out);
// The first `n` fields of split_fields' cut (all of them when there are fewer), without
// reading the text past the n-th comma.
void split_head_fields(std::string_view rest, std::size_t n, std::vector<std::string_view>& out);

// The rest of split_fields' cut after `out` got the first fields of `rest` from
// split_head_fields: `out` then holds every field, as split_fields would give them.
void split_more_fields(std::string_view rest, std::vector<std::string_view>& out);

// Whether two fields are equal, eight bytes at a time and the last eight first: GUIDs of
// one kind share their length and prefix and differ at the end.
inline bool same_field(std::string_view a, std::string_view b) {
    const std::size_t n = a.size();
    if (n != b.size()) return false;
    if (n < 8) {
        for (std::size_t i = 0; i < n; ++i)
            if (a[i] != b[i]) return false;
        return true;
    }
    const auto word = [](const char* p) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        return w;
    };
    if (word(a.data() + n - 8) != word(b.data() + n - 8)) return false;
    for (std::size_t i = 0; i + 8 < n; i += 8)
        if (word(a.data() + i) != word(b.data() + i)) return false;
    return true;
}

// The field without ASCII white space at either end (as velkaro::trim_ascii); fields
// mostly have none, which costs two byte tests.
inline bool ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
inline std::string_view trim_field(std::string_view s) {
    if (!s.empty() && !ascii_space(s.front()) && !ascii_space(s.back())) return s;
    while (!s.empty() && ascii_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && ascii_space(s.back())) s.remove_suffix(1);
    return s;
}

// A word of a field's last eight bytes and its length: equal fields have equal tags, so
// a list of recent fields is searched by its tags, and only a tag that matches is
// compared in full.
inline std::uint64_t field_tag(std::string_view s) {
    const std::size_t n = s.size();
    std::uint64_t w = 0;
    if (n >= 8) {
        std::memcpy(&w, s.data() + n - 8, 8);
    } else {
        for (std::size_t i = 0; i < n; ++i) w = w << 8 | static_cast<unsigned char>(s[i]);
    }
    return w ^ (std::uint64_t{n} * 0x9E3779B97F4A7C15ull);
}

// The slot of a field in a direct-mapped table of 2^bits recent answers: its first eight
// bytes (none for a shorter field, whose tag holds all of it) mixed with its tag.
inline unsigned field_slot(std::string_view s, std::uint64_t tag, unsigned bits) {
    std::uint64_t head = 0;
    if (s.size() >= 8) std::memcpy(&head, s.data(), 8);
    return static_cast<unsigned>(((head ^ tag) * 0x9E3779B97F4A7C15ull) >> (64 - bits));
}

// The field with every double quote at its start and end removed.
std::string_view unquote(std::string_view field);

// Counts of a whole text: lines the reader accepts (a stamp and at least two fields)
// and non-empty lines it skips.
struct LineCounts {
    std::uint64_t accepted = 0;
    std::uint64_t skipped = 0;
};
LineCounts count_log_lines(std::string_view text, std::int32_t tz_minutes, std::uint64_t reference_ms);

}  // namespace velkaro::game_parsers::wow
