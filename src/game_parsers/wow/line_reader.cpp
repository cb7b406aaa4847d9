// Cutting a WoW combat log into lines, reading their stamps and splitting their fields
// without copies.
#include "game_parsers/wow/line_reader.h"

#include <bit>
#include <cstring>
#include <fmt/format.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "game_parsers/common/log_time.h"
#include "util/text.h"

namespace velkaro::game_parsers::wow {
namespace {

// Space, or one of the five control bytes from tab to carriage return.
bool ascii_blank(char c) { return c == ' ' || static_cast<unsigned char>(c - '\t') <= '\r' - '\t'; }

// Unicode white-space trim with an ASCII fast path.
std::string_view trim_line(std::string_view s) {
    while (!s.empty() && ascii_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && ascii_blank(s.back())) s.remove_suffix(1);
    if (!s.empty() && (static_cast<unsigned char>(s.front()) >= 0x80 || static_cast<unsigned char>(s.back()) >= 0x80)) {
        return trim_unicode_white(s);
    }
    return s;
}

// The first white-space token and the position after it; Unicode white space inside a
// token is left to the slow path of the caller.
std::string_view next_token(std::string_view s, std::size_t& pos) {
    while (pos < s.size() && ascii_blank(s[pos])) ++pos;
    const std::size_t start = pos;
#if defined(__SSE2__)
    // Sixteen bytes at a time while they lie inside the text: spaces, and the bytes from
    // tab to carriage return (those less by 9 than at most 4, unsigned).
    const __m128i space = _mm_set1_epi8(' '), tab = _mm_set1_epi8('\t'), four = _mm_set1_epi8(4);
    for (; pos + 16 <= s.size(); pos += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + pos));
        const __m128i x = _mm_sub_epi8(v, tab);
        const __m128i blank = _mm_or_si128(_mm_cmpeq_epi8(v, space), _mm_cmpeq_epi8(_mm_min_epu8(x, four), x));
        if (const auto m = static_cast<unsigned>(_mm_movemask_epi8(blank))) {
            pos += static_cast<std::size_t>(std::countr_zero(m));
            return s.substr(start, pos - start);
        }
    }
#endif
    while (pos < s.size() && !ascii_blank(s[pos])) ++pos;
    return s.substr(start, pos - start);
}

// Eight bytes at a time: a byte of 0x80 or more sets its word's high bit.
bool has_non_ascii(std::string_view s) {
    std::uint64_t high = 0;
    std::size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
        std::uint64_t w;
        std::memcpy(&w, s.data() + i, 8);
        high |= w;
    }
    for (; i < s.size(); ++i) high |= static_cast<unsigned char>(s[i]);
    return (high & 0x8080808080808080ULL) != 0;
}

}  // namespace

bool LineCutter::next(std::string_view& line) {
    if (pos_ > text_.size() || (pos_ == text_.size() && pos_ != 0 && text_[pos_ - 1] == '\n')) return false;
    if (text_.empty()) return false;
    const void* nl = std::memchr(text_.data() + pos_, '\n', text_.size() - pos_);
    const std::size_t end = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - text_.data()) : text_.size();
    line = text_.substr(pos_, end - pos_);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    pos_ = nl ? end + 1 : text_.size() + 1;
    return true;
}

std::optional<std::uint64_t> read_clock_ms(std::string_view t) {
    // The log's own form, "H:MM:SS.fff" or "HH:MM:SS.fff", read at fixed places.
    if (t.size() >= 11) {
        const auto digit = [&](std::size_t k) { return static_cast<unsigned>(t[k] - '0'); };
        const std::size_t o = t[1] == ':' ? 1 : 2;  // the first colon
        if (t.size() >= o + 10 && digit(0) <= 9 && (o == 1 || digit(1) <= 9) && t[o] == ':' && digit(o + 1) <= 9 &&
            digit(o + 2) <= 9 && t[o + 3] == ':' && digit(o + 4) <= 9 && digit(o + 5) <= 9 && t[o + 6] == '.' &&
            digit(o + 7) <= 9 && digit(o + 8) <= 9 && digit(o + 9) <= 9) {
            std::size_t k = o + 10;
            while (k < t.size() && digit(k) <= 9) ++k;
            bool plain = true;
            for (; k < t.size(); ++k) {
                if (t[k] == ':' || t[k] == '.') plain = false;
            }
            if (plain) {
                const std::uint64_t h = o == 1 ? digit(0) : digit(0) * 10 + digit(1);
                return h * 3600000 + (digit(o + 1) * 10 + digit(o + 2)) * 60000 + (digit(o + 4) * 10 + digit(o + 5)) * 1000 +
                       digit(o + 7) * 100 + digit(o + 8) * 10 + digit(o + 9);
            }
        }
    }
    // Fast form: 1-2 digit hours, 2 digit minutes and seconds, then "." and digits.
    std::size_t i = 0;
    std::uint64_t h = 0, m = 0, s = 0;
    auto digits = [&](std::uint64_t& v, std::size_t max) {
        const std::size_t start = i;
        while (i < t.size() && i - start < max && t[i] >= '0' && t[i] <= '9') v = v * 10 + static_cast<unsigned>(t[i++] - '0');
        return i > start;
    };
    if (digits(h, 2) && i < t.size() && t[i] == ':' && (++i, digits(m, 2)) && i < t.size() && t[i] == ':' &&
        (++i, digits(s, 2))) {
        if (i == t.size()) return h * 3600000 + m * 60000 + s * 1000;
        if (t[i] == '.') {
            ++i;
            std::uint64_t frac = 0;
            std::size_t n = 0;
            while (i < t.size() && n < 3 && t[i] >= '0' && t[i] <= '9') {
                frac = frac * 10 + static_cast<unsigned>(t[i++] - '0');
                ++n;
            }
            // Three digits then more digits, a zone suffix or the end: the fast form holds
            // when nothing after the fraction's first three characters can change the answer.
            if (n == 3) {
                while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
                bool plain = true;
                for (std::size_t k = i; k < t.size(); ++k) {
                    if (t[k] == ':' || t[k] == '.') plain = false;
                }
                if (plain) return h * 3600000 + m * 60000 + s * 1000 + frac;
            }
        }
    }
    return parse_clock_ms(t);
}

std::optional<std::uint64_t> StampReader::read(std::string_view date, std::string_view time) {
    const auto clock = read_clock_ms(time);
    if (!clock) return std::nullopt;
    if (!same_field(date, cached_date_)) {
        cached_date_.assign(date);
        cached_ok_ = false;
        // The date's midnight through the log-time rules, with the zone offset.
        if (auto v = parse_log_datetime(date, "0:0:0", 0)) {
            cached_ok_ = true;
            cached_day_ms_ = static_cast<std::int64_t>(*v) + static_cast<std::int64_t>(tz_) * 60000;
        } else if (split_on_date_separators(date).size() == 2 && date.find('/') != std::string_view::npos) {
            const std::int64_t local_ref = static_cast<std::int64_t>(reference_) - static_cast<std::int64_t>(tz_) * 60000;
            const std::int64_t y = civil_year_of(local_ref);
            std::optional<std::int64_t> best;
            for (std::int64_t year : {y - 1, y, y + 1}) {
                const auto v = parse_log_datetime(fmt::format("{}/{}", date, year), "0:0:0", 0);
                if (!v) continue;
                const std::int64_t day = static_cast<std::int64_t>(*v) + static_cast<std::int64_t>(tz_) * 60000;
                const auto dist = [&](std::int64_t d) {
                    const std::int64_t x = d + 43200000 - static_cast<std::int64_t>(reference_);
                    return x < 0 ? -x : x;
                };
                if (!best || dist(day) < dist(*best)) best = day;
            }
            if (best) {
                cached_ok_ = true;
                cached_day_ms_ = *best;
            }
        }
    }
    if (!cached_ok_) return std::nullopt;
    const __int128 total = static_cast<__int128>(cached_day_ms_) + static_cast<__int128>(*clock);
    if (total < 0 || total > static_cast<__int128>(UINT64_MAX)) return std::nullopt;
    return static_cast<std::uint64_t>(total);
}

bool read_stamped_line(std::string_view raw, StampReader& stamps, StampedLine& out) {
    const std::string_view line = trim_line(raw);
    if (line.empty()) return false;
    std::size_t pos = 0;
    std::string_view date = next_token(line, pos);
    std::string_view time = next_token(line, pos);
    std::size_t after = pos;
    if (has_non_ascii(line.substr(0, pos))) {
        // Tokens cut at Unicode white space.
        const auto tokens = split_unicode_white(line);
        if (tokens.size() < 2) return false;
        date = tokens[0];
        time = tokens[1];
        after = static_cast<std::size_t>(time.data() - line.data()) + time.size();
    }
    if (time.empty()) return false;
    const auto abs = stamps.read(date, time);
    if (!abs) return false;
    // The rest follows the first occurrence of the time token: the token itself or an
    // earlier one, which must start before it.
    const auto token_at = static_cast<std::size_t>(time.data() - line.data());
    std::size_t at = token_at;
    const auto time_at = [&](std::size_t q) {
        if (q + time.size() > line.size()) return false;
        for (std::size_t k = 0; k < time.size(); ++k)
            if (line[q + k] != time[k]) return false;
        return true;
    };
    for (std::size_t q = 0; q < token_at; ++q) {
        if (line[q] == time[0] && time_at(q)) {
            at = q;
            break;
        }
    }
    after = at + time.size();
    std::string_view rest = trim_line(line.substr(after));
    if (rest.empty()) return false;
    out.abs_ms = *abs;
    out.rest = rest;
    const auto comma = rest.find(',');
    out.event = rest.substr(0, comma);
    return true;
}

namespace {

// The cut of split_fields; with `kLimited` it stops once `limit` fields (limit > 0) are out.
// With `kAppend` the fields are added to those already in `out`.
template <bool kLimited, bool kAppend = false>
void cut_fields(std::string_view rest, std::vector<std::string_view>& out, std::size_t limit) {
    if constexpr (!kAppend) out.clear();
    const char* p = rest.data();
    const char* end = p + rest.size();
    const char* start = p;
    bool quoted = false;
    const auto byte = [&](const char* at) {
        const char c = *at;
        if (c == '"') {
            quoted = !quoted;
        } else if (c == ',' && !quoted) {
            out.emplace_back(start, static_cast<std::size_t>(at - start));
            start = at + 1;
        }
    };
    const auto full = [&] { return kLimited && out.size() == limit; };
#if defined(__SSE2__)
    // Thirty-two bytes at a time: the masks of commas and quotes; the running xor of the
    // quote mask marks the bytes inside quotes, so quoted names cost no byte loop.
    const __m128i comma = _mm_set1_epi8(','), quote = _mm_set1_epi8('"');
    const auto mask = [](__m128i lo, __m128i hi, __m128i c) {
        return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(lo, c))) |
               static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(hi, c))) << 16;
    };
    // The bytes of one block from `base` on, given by their comma and quote masks; false
    // once the limit is reached.
    const auto block = [&](const char* base, std::uint32_t commas, std::uint32_t quotes) {
        if (quotes) {
            std::uint32_t inside = quotes;
            inside ^= inside << 1;
            inside ^= inside << 2;
            inside ^= inside << 4;
            inside ^= inside << 8;
            inside ^= inside << 16;
            // The top bit of the running xor is the parity of the block's quotes.
            const bool odd = inside >> 31;
            if (quoted) inside = ~inside;
            commas &= ~inside;
            if (odd) quoted = !quoted;
        } else if (quoted) {
            return true;
        }
        while (commas) {
            const char* at = base + std::countr_zero(commas);
            out.emplace_back(start, static_cast<std::size_t>(at - start));
            if (full()) return false;
            start = at + 1;
            commas &= commas - 1;
        }
        return true;
    };
    const auto load = [](const char* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); };
    for (; p + 32 <= end; p += 32) {
        const __m128i lo = load(p), hi = load(p + 16);
        if (!block(p, mask(lo, hi, comma), mask(lo, hi, quote))) return;
    }
    if (p < end) {
        // The last bytes: the block that ends with the text, its bytes already read shifted
        // out, or for a short text a zero-padded copy (zeros are neither commas nor quotes).
        const auto left = static_cast<unsigned>(end - p);
        std::uint32_t commas, quotes;
        if (rest.size() >= 32) {
            const __m128i lo = load(end - 32), hi = load(end - 16);
            commas = mask(lo, hi, comma) >> (32 - left);
            quotes = mask(lo, hi, quote) >> (32 - left);
        } else {
            alignas(16) char pad[32] = {};
            std::memcpy(pad, p, left);
            const __m128i lo = load(pad), hi = load(pad + 16);
            commas = mask(lo, hi, comma);
            quotes = mask(lo, hi, quote);
        }
        if (!block(p, commas, quotes)) return;
        p = end;
    }
#else
    if constexpr (std::endian::native == std::endian::little) {
        // Eight bytes at a time: the exact masks of commas and quotes in a word; a word
        // without quotes cuts at its commas (or skips them inside a quoted name).
        constexpr std::uint64_t kOnes = 0x0101010101010101ULL, kLow7 = 0x7F7F7F7F7F7F7F7FULL;
        const auto zero_bytes = [](std::uint64_t x) {
            const std::uint64_t t = (x & kLow7) + kLow7;
            return ~(t | x | kLow7);
        };
        for (; p + 8 <= end; p += 8) {
            std::uint64_t w;
            std::memcpy(&w, p, 8);
            std::uint64_t commas = zero_bytes(w ^ (kOnes * ','));
            if (zero_bytes(w ^ (kOnes * '"')) == 0) {
                if (quoted) continue;
                while (commas) {
                    const char* at = p + (std::countr_zero(commas) >> 3);
                    out.emplace_back(start, static_cast<std::size_t>(at - start));
                    if (full()) return;
                    start = at + 1;
                    commas &= commas - 1;
                }
            } else {
                for (int k = 0; k < 8; ++k) {
                    byte(p + k);
                    if (full()) return;
                }
            }
        }
    }
#endif
    for (; p < end; ++p) {
        byte(p);
        if (full()) return;
    }
    out.emplace_back(start, static_cast<std::size_t>(end - start));
}

}  // namespace

void split_fields(std::string_view rest, std::vector<std::string_view>& out) { cut_fields<false>(rest, out, 0); }

void split_head_fields(std::string_view rest, std::size_t n, std::vector<std::string_view>& out) {
    if (n == 0) {
        out.clear();
        return;
    }
    cut_fields<true>(rest, out, n);
}

void split_more_fields(std::string_view rest, std::vector<std::string_view>& out) {
    if (out.empty()) {
        split_fields(rest, out);
        return;
    }
    // The head's last field ends at a comma outside quotes, or at the end of the text.
    const std::string_view last = out.back();
    const std::size_t end = static_cast<std::size_t>(last.data() - rest.data()) + last.size();
    if (end >= rest.size()) return;
    cut_fields<false, true>(rest.substr(end + 1), out, 0);
}

std::string_view unquote(std::string_view f) {
    while (!f.empty() && f.front() == '"') f.remove_prefix(1);
    while (!f.empty() && f.back() == '"') f.remove_suffix(1);
    return f;
}

LineCounts count_log_lines(std::string_view text, std::int32_t tz_minutes, std::uint64_t reference_ms) {
    LineCounts c;
    LineCutter cut(text);
    StampReader stamps(tz_minutes, reference_ms);
    std::vector<std::string_view> fields;
    std::string_view line;
    while (cut.next(line)) {
        StampedLine s;
        if (!read_stamped_line(line, stamps, s)) {
            if (!trim_line(line).empty()) ++c.skipped;
            continue;
        }
        split_fields(s.rest, fields);
        if (fields.size() < 2) ++c.skipped;
        else ++c.accepted;
    }
    return c;
}

}  // namespace velkaro::game_parsers::wow
