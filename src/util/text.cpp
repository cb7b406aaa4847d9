// UTF-8 checking, lossy decoding and code points; trimming and Unicode character classes
// of text.
#include "util/text.h"

#include <locale.h>
#include <string.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <wctype.h>

namespace velkaro {
namespace {

// Length of the valid sequence starting at s[i], or 0 when it is invalid. Every text of
// the rule passes goes through here character by character, so the common cases (ASCII and
// the three-byte characters of CJK text) are tested first, by bit masks.
[[gnu::always_inline]] inline std::size_t valid_sequence_length(std::string_view s, std::size_t i) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    const unsigned b0 = p[i];
    if (b0 < 0x80) return 1;
    if (std::endian::native == std::endian::little && i + 4 <= n) {
        // A lead 1110xxxx and two continuation bytes, read as one word (p[i] the low byte):
        // valid unless an overlong (E0 then below A0) or a surrogate (ED then A0 or above),
        // which bit 5 of the second byte and the lead's low nibble tell apart.
        std::uint32_t w;
        std::memcpy(&w, p + i, 4);
        if ((w & 0x00C0C0F0u) == 0x008080E0u) {
            const std::uint32_t x = w & 0x200Fu;
            return x == 0x0000u || x == 0x200Du ? 0 : 3;
        }
    }
    if (b0 < 0xC2) return 0;  // a continuation byte, or an overlong lead
    const auto cont = [](unsigned b) { return (b & 0xC0) == 0x80; };
    if (b0 < 0xE0) return i + 1 < n && cont(p[i + 1]) ? 2 : 0;
    if (b0 < 0xF0) {
        if (i + 2 >= n) return 0;
        const unsigned b1 = p[i + 1];
        if (!cont(b1) || !cont(p[i + 2])) return 0;
        if (b0 == 0xE0 && b1 < 0xA0) return 0;  // no overlongs
        if (b0 == 0xED && b1 > 0x9F) return 0;  // no surrogates
        return 3;
    }
    if (b0 > 0xF4 || i + 3 >= n) return 0;
    const unsigned b1 = p[i + 1];
    if (!cont(b1) || !cont(p[i + 2]) || !cont(p[i + 3])) return 0;
    if (b0 == 0xF0 && b1 < 0x90) return 0;  // no overlongs
    if (b0 == 0xF4 && b1 > 0x8F) return 0;  // nothing above U+10FFFF
    return 4;
}

// Whether two valid three-byte sequences (CJK text) begin at p[i], read as one word and each
// checked as valid_sequence_length checks one; false near the end of the text.
[[gnu::always_inline]] inline bool two_three_byte_at(const unsigned char* p, std::size_t i, std::size_t n) {
    if (std::endian::native != std::endian::little || i + 8 > n) return false;
    std::uint64_t w;
    std::memcpy(&w, p + i, 8);
    if ((w & 0x0000C0C0F0C0C0F0ULL) != 0x00008080E08080E0ULL) return false;
    const std::uint64_t x1 = w & 0x200Fu, x2 = (w >> 24) & 0x200Fu;
    return x1 != 0 && x1 != 0x200D && x2 != 0 && x2 != 0x200D;
}

// One scalar at s[i]: its value and byte length; an invalid byte reads as itself, length 1.
[[gnu::always_inline]] inline std::size_t decode_scalar(std::string_view s, std::size_t i, char32_t& out) {
    const std::size_t len = valid_sequence_length(s, i);
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (len <= 1) {
        out = b0;
        return 1;
    }
    char32_t c = len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out = c;
    return len;
}

// Length of the maximal prefix of an invalid sequence at s[i] (at least 1), as the
// Unicode "maximal subpart" practice replaces it by one U+FFFD.
std::size_t invalid_run_length(std::string_view s, std::size_t i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) len = 2;
    else if (b0 >= 0xE0 && b0 <= 0xEF) { len = 3; if (b0 == 0xE0) lo = 0xA0; else if (b0 == 0xED) hi = 0x9F; }
    else if (b0 >= 0xF0 && b0 <= 0xF4) { len = 4; if (b0 == 0xF0) lo = 0x90; else if (b0 == 0xF4) hi = 0x8F; }
    else return 1;
    std::size_t k = 1;
    for (; k < len && i + k < s.size(); ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        const unsigned char l = (k == 1) ? lo : 0x80, h = (k == 1) ? hi : 0xBF;
        if (b < l || b > h) break;
    }
    return k;
}

}  // namespace

namespace {

// Writes the UTF-8 form of a code point at `p` (one to four bytes); returns the end.
inline char* put_utf8(char* p, char32_t cp) {
    if (cp < 0x80) {
        *p++ = static_cast<char>(cp);
    } else if (cp < 0x800) {
        *p++ = static_cast<char>(0xC0 | (cp >> 6));
        *p++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        *p++ = static_cast<char>(0xE0 | (cp >> 12));
        *p++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *p++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        *p++ = static_cast<char>(0xF0 | (cp >> 18));
        *p++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        *p++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *p++ = static_cast<char>(0x80 | (cp & 0x3F));
    }
    return p;
}

}  // namespace

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
        return;
    }
    char buf[4];
    out.append(buf, static_cast<std::size_t>(put_utf8(buf, cp) - buf));
}

std::vector<char32_t> utf8_code_points(std::string_view s) {
    // At most one code point per byte: written in place, then cut to the count.
    std::vector<char32_t> out(s.size());
    char32_t* o = out.data();
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    for (std::size_t i = 0; i < n;) {
        if (p[i] < 0x80) {
            *o++ = p[i++];
            continue;
        }
        if (two_three_byte_at(p, i, n)) {
            o[0] = static_cast<char32_t>((p[i] & 0x0F) << 12 | (p[i + 1] & 0x3F) << 6 | (p[i + 2] & 0x3F));
            o[1] = static_cast<char32_t>((p[i + 3] & 0x0F) << 12 | (p[i + 4] & 0x3F) << 6 | (p[i + 5] & 0x3F));
            o += 2;
            i += 6;
            continue;
        }
        const std::size_t len = valid_sequence_length(s, i);
        if (len == 0) {
            *o++ = 0xFFFD;
            i += invalid_run_length(s, i);
            continue;
        }
        if (len == 3) {
            *o++ = static_cast<char32_t>((p[i] & 0x0F) << 12 | (p[i + 1] & 0x3F) << 6 | (p[i + 2] & 0x3F));
        } else {
            char32_t c = len == 2 ? (p[i] & 0x1F) : (p[i] & 0x07);
            for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (p[i + k] & 0x3F);
            *o++ = c;
        }
        i += len;
    }
    out.resize(static_cast<std::size_t>(o - out.data()));
    return out;
}

std::string utf8_from_code_points(std::span<const char32_t> cps) {
    // At most four bytes a code point: written in place, then cut to the length.
    std::string out(4 * cps.size(), '\0');
    char* p = out.data();
    for (const char32_t c : cps) p = put_utf8(p, c);
    out.resize(static_cast<std::size_t>(p - out.data()));
    return out;
}

std::size_t utf8_error_offset(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        if (p[i] >= 0x80) {
            while (two_three_byte_at(p, i, n)) i += 6;
            if (i >= n || p[i] < 0x80) continue;
            const std::size_t len = valid_sequence_length(bytes, i);
            if (len == 0) return i;
            i += len;
            continue;
        }
        // A run of ASCII: 32 bytes at a time, then eight, then one by one. Only a run is
        // passed over by blocks, so text of multi-byte characters pays no block test each.
        while (i + 32 <= n) {
            std::uint64_t w[4];
            std::memcpy(w, p + i, 32);
            if ((w[0] | w[1] | w[2] | w[3]) & 0x8080808080808080ULL) break;
            i += 32;
        }
        while (i + 8 <= n) {
            std::uint64_t word;
            std::memcpy(&word, p + i, 8);
            if (word & 0x8080808080808080ULL) break;
            i += 8;
        }
        while (i < n && p[i] < 0x80) ++i;
    }
    return std::string_view::npos;
}

std::string decode_utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::size_t n = valid_sequence_length(bytes, i);
        if (n > 0) {
            out.append(bytes.substr(i, n));
            i += n;
        } else {
            out.append("\xEF\xBF\xBD");
            i += invalid_run_length(bytes, i);
        }
    }
    return out;
}

std::string first_chars(std::string_view text, std::size_t n) {
    // every character takes at least one byte
    if (n >= text.size()) return std::string(text);
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t i = 0;
    for (std::size_t k = 0; k < n && i < text.size(); ++k) {
        if (p[i] < 0x80) {
            ++i;
            continue;
        }
        if (k + 4 <= n && two_three_byte_at(p, i, text.size()) && two_three_byte_at(p, i + 6, text.size())) {
            k += 3;  // four characters, while four are wanted
            i += 12;
            continue;
        }
        if (k + 2 <= n && two_three_byte_at(p, i, text.size())) {  // two characters, while two are wanted
            ++k;  // the loop counts the other
            i += 6;
            continue;
        }
        const std::size_t len = valid_sequence_length(text, i);
        i += len == 0 ? 1 : len;
    }
    return std::string(text.substr(0, i));
}

std::string_view trim_ascii(std::string_view s) {
    const char* ws = " \t\r\n\v\f";
    const auto b = s.find_first_not_of(ws);
    if (b == std::string_view::npos) return {};
    const auto e = s.find_last_not_of(ws);
    return s.substr(b, e - b + 1);
}

}  // namespace velkaro


namespace velkaro {
namespace {

// The C library's Unicode case table (the C.UTF-8 locale), made once.
locale_t unicode_ctype() {
    static const locale_t loc = [] {
        locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
        if (!l) l = newlocale(LC_CTYPE_MASK, "C.utf8", static_cast<locale_t>(0));
        return l;
    }();
    return loc;
}

}  // namespace

std::size_t decode_utf8_scalar(std::string_view s, std::size_t i, char32_t& out) { return decode_scalar(s, i, out); }

bool is_unicode_alnum(char32_t c) {
    if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const locale_t loc = unicode_ctype();
    return loc && iswalnum_l(static_cast<wint_t>(c), loc);
}

bool is_unicode_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

std::string_view trim_unicode_white(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const auto ascii_white = [](unsigned char b) { return b == 0x20 || (b >= 0x09 && b <= 0x0D); };
    // Beyond ASCII, white space is C2 85, C2 A0, E1 9A 80, E2 80 80-8A, E2 80 A8, A9 and AF,
    // E2 81 9F and E3 80 80, and a lone byte reads as itself (85 and A0 are white): a
    // character that starts or ends otherwise is no white space, and is told apart without
    // being read (CJK text starts with E4-E9, or E3 with a mark, and ends with a mark).
    const auto may_start_white = [&](std::size_t i) {
        const unsigned char b = p[i];
        if (b == 0xE3) return i + 2 < s.size() && p[i + 1] == 0x80 && p[i + 2] == 0x80;
        return b == 0x85 || b == 0xA0 || b == 0xC2 || b == 0xE1 || b == 0xE2;
    };
    const auto may_end_white = [&](std::size_t end) {
        const unsigned char b = p[end - 1];
        if (b == 0x80 || b == 0x85 || b == 0x9F || b == 0xA0 || b == 0xA8 || b == 0xA9 || b == 0xAF) return true;
        // 81-8A ends white space only as the last byte of U+2001-U+200A
        return b >= 0x81 && b <= 0x8A && end >= 3 && p[end - 2] == 0x80 && p[end - 3] == 0xE2;
    };
    std::size_t begin = 0;
    char32_t c;
    while (begin < s.size()) {
        if (p[begin] < 0x80) {  // an ASCII byte is a character of its own
            if (!ascii_white(p[begin])) break;
            ++begin;
            continue;
        }
        if (!may_start_white(begin)) break;
        const std::size_t n = decode_scalar(s, begin, c);
        if (!is_unicode_white_space(c)) break;
        begin += n;
    }
    // The end is found from the back. A byte that is not a continuation byte always begins a
    // scalar of the forward reading; a continuation byte belongs to the nearest lead byte
    // before it only when that lead's sequence is valid and reaches it, and otherwise reads
    // alone. So the last scalar is the nearest lead byte's sequence when it is valid and ends
    // at the end, else the last byte alone, as reading from the front would find.
    std::size_t end = s.size();
    while (end > begin) {
        if (p[end - 1] < 0x80) {  // the last character is this ASCII byte
            if (!ascii_white(p[end - 1])) break;
            --end;
            continue;
        }
        if (!may_end_white(end)) break;
        const std::string_view head = s.substr(0, end);
        std::size_t unit = 1;
        for (std::size_t k = 1; k <= 4 && k <= end - begin; ++k) {
            if ((p[end - k] & 0xC0) == 0x80) continue;
            if (k > 1 && valid_sequence_length(head, end - k) == k) unit = k;
            break;
        }
        decode_scalar(head, end - unit, c);
        if (!is_unicode_white_space(c)) break;
        end -= unit;
    }
    return s.substr(begin, end - begin);
}

std::vector<std::string_view> split_unicode_white(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t start = std::string_view::npos;
    char32_t c;
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t n = decode_scalar(s, i, c);
        if (is_unicode_white_space(c)) {
            if (start != std::string_view::npos) out.push_back(s.substr(start, i - start));
            start = std::string_view::npos;
        } else if (start == std::string_view::npos) {
            start = i;
        }
        i += n;
    }
    if (start != std::string_view::npos) out.push_back(s.substr(start));
    return out;
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& ch : out) {
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
    return out;
}

std::string unicode_lower(std::string_view s) {
    const locale_t loc = unicode_ctype();
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        char32_t c;
        const std::size_t len = valid_sequence_length(s, i);
        if (len == 0) {
            out.push_back(s[i]);
            ++i;
            continue;
        }
        decode_scalar(s, i, c);
        i += len;
        if (c < 0x80) {
            out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c));
            continue;
        }
        if (loc) c = static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), loc));
        append_utf8(out, c);
    }
    return out;
}

std::optional<std::uint32_t> parse_decimal_u32(std::string_view text) {
    std::string_view digits = !text.empty() && text.front() == '+' ? text.substr(1) : text;
    if (digits.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char ch : digits) {
        if (ch < '0' || ch > '9') return std::nullopt;
        v = v * 10 + static_cast<std::uint64_t>(ch - '0');
        if (v > 0xFFFFFFFFull) return std::nullopt;
    }
    return static_cast<std::uint32_t>(v);
}

bool contains_any_word(std::string_view text, std::span<const std::string_view> words) {
    for (std::string_view w : words)
        if (!w.empty() && text.find(w) != std::string_view::npos) return true;
    return false;
}

std::vector<std::string_view> text_lines(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.push_back(line);
        start = end + 1;
    }
    return out;
}

std::string_view trim_marks(std::string_view text, std::span<const std::string_view> marks) {
    bool changed = true;
    while (changed && !text.empty()) {
        changed = false;
        for (auto m : marks) {
            if (m.empty()) continue;
            if (text.starts_with(m)) {
                text.remove_prefix(m.size());
                changed = true;
            }
            if (text.ends_with(m)) {
                text.remove_suffix(m.size());
                changed = true;
            }
        }
    }
    return text;
}

std::string replace_every(std::string_view text, std::string_view from, std::string_view to) {
    if (from.empty()) return std::string(text);
    std::string out;
    std::size_t at = 0;
    for (auto hit = text.find(from); hit != std::string_view::npos; hit = text.find(from, at)) {
        out.append(text, at, hit - at);
        out += to;
        at = hit + from.size();
    }
    out.append(text, at);
    return out;
}

std::string join_texts(std::span<const std::string> parts, std::string_view sep) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += sep;
        out += parts[i];
    }
    return out;
}

}  // namespace velkaro
