// Character counts, previews and simple case folds shared by the director's passes.
#include "director/rules/text_forms.h"
#include "director/rules/utf8_step.h"

#include <algorithm>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "util/text.h"

namespace velkaro::director {

std::u32string u32_chars(std::string_view text) {
    const auto v = utf8_code_points(text);
    return {v.begin(), v.end()};
}

std::string utf8_text(std::u32string_view chars) { return utf8_from_code_points({chars.data(), chars.size()}); }

std::size_t char_count(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    std::size_t n = 0;
    for (std::size_t i = 0; i < size; ++n) {
        const unsigned char b = p[i];
        if (b < 0x80) {
            ++i;
        } else if (b >= 0xE1 && b <= 0xEC && i + 2 < size && (p[i + 1] & 0xC0) == 0x80 && (p[i + 2] & 0xC0) == 0x80) {
            i += 3;  // a lead byte whose two continuations may be any (U+1000-U+CFFF)
        } else {
            char32_t c;
            i += utf8_step(text, i, c);
        }
    }
    return n;
}

std::string join_words(std::string_view text) {
    std::string joined;
    for (auto w : split_unicode_white(text)) {
        if (w.empty()) continue;
        if (!joined.empty()) joined.push_back(' ');
        joined.append(w);
    }
    return joined;
}

std::string note_excerpt(std::string_view text) { return first_chars(join_words(text), 18); }

}  // namespace velkaro::director

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace velkaro::director {

bool is_unicode_alphanumeric_slow(char32_t c) {
    if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC)) return true;
    const auto type = u_charType(static_cast<UChar32>(c));
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

namespace {
// One scalar; an invalid byte reads as a non-character.
char32_t scalar_at(std::string_view text, std::size_t i, std::size_t& len) {
    char32_t c;
    len = utf8_step(text, i, c);
    if (len == 1 && static_cast<unsigned char>(text[i]) >= 0x80) return 0xFFFD;
    return c;
}
}  // namespace

std::size_t count_alphanumeric(std::string_view text) { return count_alphanumeric_up_to(text, static_cast<std::size_t>(-1)); }

std::size_t count_alphanumeric_up_to(std::string_view text, std::size_t limit) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    std::size_t n = 0;
    for (std::size_t i = 0, len; i < size && n < limit; i += len) {
        const unsigned char b = p[i];
        if (b < 0x80) {
            n += is_alphanumeric(b);
            len = 1;
        } else if (b >= 0xE1 && b <= 0xEF && b != 0xED && i + 2 < size && (p[i + 1] & 0xC0) == 0x80 &&
                   (p[i + 2] & 0xC0) == 0x80) {
            // a lead whose two continuation bytes may be any: U+5000-U+9FFF are unified
            // ideographs, every one a letter; the CJK and full-width marks are answered inline too
            if (b < 0xE5 || b > 0xE9)
                n += is_alphanumeric(static_cast<char32_t>((b & 0x0F) << 12 | (p[i + 1] & 0x3F) << 6 | (p[i + 2] & 0x3F)));
            else
                ++n;
            len = 3;
        } else if (is_alphanumeric(scalar_at(text, i, len))) {
            ++n;
        }
    }
    return n;
}

std::string_view skip_to_alphanumeric(std::string_view text) {
    for (std::size_t i = 0, len; i < text.size(); i += len)
        if (is_alphanumeric(scalar_at(text, i, len))) return text.substr(i);
    return {};
}

namespace {

// Scripts without letter case: CJK punctuation, kana, ideographs, Hangul syllables, the
// general punctuation block and the full-width marks that are not letters.
bool caseless(char32_t c) {
    return (c >= 0x2000 && c <= 0x206F) || (c >= 0x3000 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) ||
           (c >= 0xFF01 && c <= 0xFF20) || (c >= 0xFF3B && c <= 0xFF40) || (c >= 0xFF5B && c <= 0xFF65);
}

// The full lower-case form without a trip through UTF-16, for valid UTF-8 without the two
// characters whose full lower case is not their simple one in the root locale (U+0130,
// which lowers to two characters, and U+03A3, whose form depends on its place in the
// word): there the full mapping is the simple one, character by character. nullopt for
// anything else. The text is copied once and lowered in place, up to the first character
// whose lower case is not as long as it is: there the copy is cut and the rest appended.
std::optional<std::string> lower_simple(std::string_view text) {
    std::string out(text);
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    bool appending = false;  // out ends at text[i] rather than holding all of the text
    for (std::size_t i = 0; i < n;) {
        const unsigned char b = p[i];
        if (b < 0x80) {
            const char lowered = static_cast<char>(b >= 'A' && b <= 'Z' ? b + 32 : b);
            if (appending) out.push_back(lowered);
            else if (b >= 'A' && b <= 'Z') out[i] = lowered;
            ++i;
            continue;
        }
        // E3-E9 and two continuation bytes: U+3000-U+9FFF, CJK marks, kana and ideographs
        if (b >= 0xE3 && b <= 0xE9 && continued_twice(p, n, i)) {
            if (appending) out.append(text.data() + i, 3);
            i += 3;
            continue;
        }
        char32_t c;
        const std::size_t len = utf8_step(text, i, c);
        if (len == 1) return std::nullopt;
        char32_t lower = c;
        if (!caseless(c)) {
            if (c == 0x130 || c == 0x3A3) return std::nullopt;
            lower = static_cast<char32_t>(u_tolower(static_cast<UChar32>(c)));
        }
        if (appending) {
            append_utf8(out, lower);
        } else if (lower != c) {
            std::string encoded;
            append_utf8(encoded, lower);
            if (encoded.size() == len) {
                out.replace(i, len, encoded);
            } else {
                out.resize(i);
                out.append(encoded);
                appending = true;
            }
        }
        i += len;
    }
    return out;
}

}  // namespace

namespace {

// Whether any of the 16 bytes at `p` is an ASCII letter or E2 or C4, without a branch per byte.
bool block_may_hold_ascii_letters(const unsigned char* p) {
#if defined(__SSE2__)
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // (ch | 0x20) - 'a' is at most 25 for A-Z and a-z only (bytes from 0x80 fold to 0xA0 and up)
    const __m128i from_a = _mm_sub_epi8(_mm_or_si128(v, _mm_set1_epi8(0x20)), _mm_set1_epi8('a'));
    const __m128i letter = _mm_cmpeq_epi8(_mm_min_epu8(from_a, _mm_set1_epi8(25)), from_a);
    const __m128i lead = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(0xE2))),
                                      _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(0xC4))));
    return _mm_movemask_epi8(_mm_or_si128(letter, lead)) != 0;
#else
    unsigned char seen = 0;
    for (std::size_t k = 0; k < 16; ++k) {
        const unsigned char ch = p[k];
        // (ch | 0x20) - 'a' is below 26 for A-Z and a-z only (bytes from 0x80 fold to 0xA0 and up)
        seen |= static_cast<unsigned char>(static_cast<unsigned char>((ch | 0x20) - 'a') < 26) |
                static_cast<unsigned char>(ch == 0xE2) | static_cast<unsigned char>(ch == 0xC4);
    }
    return seen != 0;
#endif
}

}  // namespace

bool lower_may_hold_ascii_letters(std::string_view text) {
    // an ASCII letter, or the lead byte of U+212A (E2 84 AA) or U+0130 (C4 B0): blocks of 16
    // bytes holding neither kind of byte are passed over whole, the others read byte by byte
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    const auto holds = [p, n](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) {
            const unsigned char ch = p[i];
            if (ch < 0x80) {
                if ((ch | 0x20) >= 'a' && (ch | 0x20) <= 'z') return true;
            } else if (ch == 0xE2) {
                if (i + 2 < n && p[i + 1] == 0x84 && p[i + 2] == 0xAA) return true;
            } else if (ch == 0xC4) {
                if (i + 1 < n && p[i + 1] == 0xB0) return true;
            }
        }
        return false;
    };
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16)
        if (block_may_hold_ascii_letters(p + i) && holds(i, i + 16)) return true;
    // the last bytes: the block ending with the text, whose first bytes were read already
    if (i < n && n >= 16 && !block_may_hold_ascii_letters(p + n - 16)) return false;
    return holds(i, n);
}

namespace {

// How lowering treats a word sought in a text's lower case: a word of ideographs alone, or
// of ASCII without letters, lowering neither changes nor makes anywhere else (it is in the
// lower case where it is in the text); the other ASCII words; any other word.
enum class WordCase { Caseless, Ascii, Other };

WordCase word_case(std::string_view w) {
    const bool ascii_only = std::all_of(w.begin(), w.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x80; });
    if (ascii_only)
        return std::any_of(w.begin(), w.end(), [](char ch) { return (ch | 0x20) >= 'a' && (ch | 0x20) <= 'z'; })
                   ? WordCase::Ascii
                   : WordCase::Caseless;
    for (std::size_t i = 0; i < w.size();) {
        char32_t c;
        i += utf8_step(w, i, c);
        if (c < 0x3400 || c > 0x9FFF) return WordCase::Other;
    }
    return WordCase::Caseless;
}

}  // namespace

LowerCaseWords::LowerCaseWords(std::span<const std::string_view> words) {
    std::vector<std::string_view> caseless;
    for (auto w : words) {
        if (w.empty()) continue;
        switch (word_case(w)) {
            case WordCase::Caseless: caseless.push_back(w); break;
            case WordCase::Ascii: ascii_.push_back(lower_full(w)); break;
            case WordCase::Other: other_.push_back(lower_full(w)); break;
        }
    }
    for (const auto& w : other_)
        has_sigma_ = has_sigma_ || w.find("σ") != std::string::npos || w.find("ς") != std::string::npos;
    caseless_ = WordSet(caseless);
    ascii_set_ = WordSet(ascii_);
    std::vector<std::string_view> lowered(ascii_.begin(), ascii_.end());
    lowered.insert(lowered.end(), other_.begin(), other_.end());
    lowered_set_ = WordSet(lowered);
}

LowerCaseWords fixed_lower_case_words(std::span<const std::string_view> words) {
    LowerCaseWords out(words);
    join_word_union(out.caseless_);
    return out;
}

WordSet lower_case_word_starts(std::span<const std::string_view> words) {
    std::vector<std::string> out{"\xE2\x84\xAA", "\xC4\xB0"};
    for (std::string_view w : words) {
        if (w.empty()) continue;
        const WordCase kind = word_case(w);
        if (kind == WordCase::Caseless) {
            out.emplace_back(w);
        } else if (kind == WordCase::Ascii) {
            // Lowering keeps ASCII bytes in order and makes no other ASCII byte but from the
            // two signs, so the lower case holds the word only where the text holds its
            // first four bytes in some case.
            std::vector<std::string> forms{std::string()};
            for (const char ch : w.substr(0, 4)) {
                const char lo = (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch | 0x20) : ch;
                const char up = (lo >= 'a' && lo <= 'z') ? static_cast<char>(lo & ~0x20) : lo;
                std::vector<std::string> longer;
                for (const auto& f : forms) {
                    longer.push_back(f + lo);
                    if (up != lo) longer.push_back(f + up);
                }
                forms = std::move(longer);
            }
            out.insert(out.end(), forms.begin(), forms.end());
        } else {
            out.emplace_back();  // cannot tell: every text may hold it
        }
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return WordSet(out);
}

GatedLowerCaseWords::GatedLowerCaseWords(std::span<const std::string_view> words)
    : words_(fixed_lower_case_words(words)), keys_(lower_case_word_starts(words)) {
    // a set holding the empty word, as the starts of a word of another cased script make
    // it, is held by every text: it does not join the union
    open_ = keys_.any_in(std::string_view{});
    if (!open_) join_word_union(keys_);
}

namespace {

// Whether `text` holds U+212A or U+0130, the only characters but A-Z that lower to an ASCII letter.
bool holds_sign_lowering_to_ascii(std::string_view text) {
    return text.find("\xE2\x84\xAA") != std::string_view::npos || text.find("\xC4\xB0") != std::string_view::npos;
}

}  // namespace

bool LowerCaseWords::any_in_lower_of(std::string_view text) const {
    if (caseless_.any_in(text)) return true;
    if (other_.empty() && (ascii_.empty() || !lower_may_hold_ascii_letters(text))) return false;
    if (other_.empty() && !holds_sign_lowering_to_ascii(text)) {
        // Lowering keeps the ASCII bytes in place, lowers A-Z and makes no other ASCII byte,
        // so an ASCII word is in the lower case where it is in the text in any ASCII case.
        return ascii_set_.scan_ascii_folded(text);
    }
    return lowered_set_.any_in(lower_full(text));
}

std::string lower_full(std::string_view text) {
    if (auto simple = lower_simple(text)) return std::move(*simple);
    std::string out;
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(out);
    return out;
}

}  // namespace velkaro::director

namespace velkaro::director {

std::string upper_full(std::string_view text) {
    std::string out;
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
        .toUpper(icu::Locale::getRoot())
        .toUTF8String(out);
    return out;
}

}  // namespace velkaro::director
