// The forms lines are compared in: comparable forms, opening keys, unit bigram and shingle
// sets.
#include "director/rules/compare_forms.h"

#include <algorithm>

#include "director/rules/clauses.h"
#include "director/rules/utf8_step.h"
#include "director/rules/text_forms.h"
#include "util/text.h"

namespace velkaro::director {

namespace {

constexpr std::string_view kStopWords[] = {
    "the",  "and",  "but",  "for",  "with", "that",  "this",  "then",  "than",  "from",  "into", "onto", "just",
    "still", "even", "my",  "me",   "you",  "your",  "his",   "her",   "its",   "our",   "their", "they", "them",
    "she",  "him",  "was",  "were", "are",  "is",    "be",    "been",  "has",   "have",  "had",  "not",  "all",
    "any",  "one",  "out",  "off",  "over", "again", "every", "some",  "what",  "when",  "while", "who", "how",
    "it's", "i'm",  "i've", "i'd",  "don't", "can't", "a",    "an",    "of",    "to",    "in",   "on",   "at",
    "by",   "up",   "as",   "so",   "or",   "if",    "no",    "i",     "it",    "do",    "get",  "got"};
constexpr std::u32string_view kFunctionChars = U"的了是我你他她它这那一不在有着就也都还又被把给和与吗呢吧啊么个们上下来去说";

bool is_wide_east_asian(std::string_view text) {
    for (char32_t c : utf8_code_points(text))
        if (is_east_asian_char(c) || (c >= 0x3400 && c <= 0x4DBF)) return true;
    return false;
}

}  // namespace

std::uint32_t fnv1a_32(std::string_view bytes) {
    std::uint32_t h = 0x811C9DC5u;
    for (unsigned char b : bytes) {
        h ^= b;
        h *= 0x01000193u;
    }
    return h;
}

std::vector<std::string> lower_words(std::string_view text) {
    std::vector<std::string> out;
    std::string cur;
    for (char32_t c : utf8_code_points(text)) {
        if (is_alphanumeric(c) || c == U'\'') {
            append_utf8(cur, c);
        } else if (!cur.empty()) {
            out.push_back(lower_full(cur));
            cur.clear();
        }
    }
    if (!cur.empty()) out.push_back(lower_full(cur));
    return out;
}

std::u32string alnum_chars(std::string_view text) {
    std::u32string out;
    for (char32_t c : utf8_code_points(text))
        if (is_alphanumeric(c)) out.push_back(c);
    return out;
}

std::size_t append_letters_and_digits(std::string_view text, std::string& out) {
    const std::size_t base = out.size();
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    std::size_t n = 0, run = 0;  // run: where the stretch of kept characters being gathered began
    const auto skip = [&](std::size_t at, std::size_t len) {
        if (run < at) out.append(text.data() + run, at - run);
        run = at + len;
    };
    for (std::size_t i = 0; i < size;) {
        // The common characters first: an ASCII one is told by its byte, an ideograph of
        // U+4E00-U+9FFF (every one a letter, kept) by its bytes; the rest are decoded.
        const unsigned char b0 = p[i];
        if (b0 < 0x80) {
            if (is_alphanumeric(b0)) ++n;
            else skip(i, 1);
            ++i;
            continue;
        }
        if (is_unified_ideograph_at(p, size, i)) {
            ++n;
            i += 3;
            continue;
        }
        char32_t c;
        const std::size_t len = utf8_step(text, i, c);
        if (len == 1 && c >= 0x80) {
            // a broken sequence: decoded as a whole, each broken stretch one replacement character
            out.resize(base);
            n = 0;
            for (char32_t d : utf8_code_points(text))
                if (is_alphanumeric(d)) {
                    append_utf8(out, d);
                    ++n;
                }
            return n;
        }
        if (is_alphanumeric(c)) ++n;
        else skip(i, len);
        i += len;
    }
    if (run < size) out.append(text.data() + run, size - run);
    return n;
}

ComparableForm comparable_form(std::string_view text) {
    if (is_east_asian_text(text)) {
        ComparableForm form;
        form.text.reserve(text.size());
        form.units = append_letters_and_digits(text, form.text);
        return form;
    }
    const auto words = lower_words(text);
    std::string form = " ";
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i) form += ' ';
        form += words[i];
    }
    form += ' ';
    if (words.empty()) form = "  ";
    return {std::move(form), words.size()};
}

std::optional<std::string> opening_key(std::string_view text) {
    const auto form = comparable_form(text);
    if (!form.text.empty() && form.text.front() == ' ') {
        if (form.units < 4) return std::nullopt;
        const auto words = split_unicode_white(form.text);
        std::string key;
        for (std::size_t i = 0; i < 4; ++i) {
            if (i) key += ' ';
            key.append(words[i]);
        }
        return key;
    }
    if (form.units < 5) return std::nullopt;
    return first_chars(form.text, 5);
}

namespace {

// The comparison units of a text: code points of wide East-Asian text (lower-cased), else
// FNV-1a hashes of the lower-cased words with the top bit set.
bool is_wide_east_asian_char(char32_t c) { return is_east_asian_char(c) || (c >= 0x3400 && c <= 0x4DBF); }

// The units of a valid wide East-Asian text made in one reading of it: its letters and
// digits, each ASCII one lower-cased, when all are ASCII or unified ideographs. False
// (nothing made) for a text that is broken, not wide or holds other letters.
bool simple_wide_units(std::string_view text, std::vector<std::uint32_t>& units) {
    bool wide = false;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    for (std::size_t i = 0; i < text.size();) {
        if (is_unified_ideograph_at(p, text.size(), i)) {
            // an ideograph of U+4E00-U+9FFF, decoded in place
            wide = true;
            units.push_back((char32_t{p[i]} & 0x0F) << 12 | (char32_t{p[i + 1]} & 0x3F) << 6 | (char32_t{p[i + 2]} & 0x3F));
            i += 3;
            continue;
        }
        char32_t c;
        const std::size_t len = utf8_step(text, i, c);
        if (len == 1 && c >= 0x80) return false;
        i += len;
        if (c < 0x80) {
            if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z')) units.push_back(c);
            else if (c >= 'A' && c <= 'Z') units.push_back(c + 32);
            continue;
        }
        if (c >= 0x4E00 && c <= 0x9FFF) {
            wide = true;
            units.push_back(c);
            continue;
        }
        wide = wide || is_wide_east_asian_char(c);
        if (is_alphanumeric(c)) return false;
    }
    return wide;
}

std::vector<std::uint32_t> comparison_units(std::string_view text) {
    std::vector<std::uint32_t> units;
    units.reserve(text.size() / 2 + 1);
    if (simple_wide_units(text, units)) return units;
    units.clear();
    if (is_wide_east_asian(text)) {
        const std::u32string chars = alnum_chars(text);
        // ASCII and ideographs alone (the common narration) lower in place; anything else
        // goes through the full mapping.
        if (std::all_of(chars.begin(), chars.end(), [](char32_t c) { return c < 0x80 || (c >= 0x4E00 && c <= 0x9FFF); })) {
            units.reserve(chars.size());
            for (char32_t c : chars) units.push_back(c >= U'A' && c <= U'Z' ? c + 32 : c);
        } else {
            for (char32_t c : utf8_code_points(lower_full(utf8_from_code_points(chars)))) units.push_back(c);
        }
    } else {
        std::string cur;
        auto flush = [&] {
            if (!cur.empty()) units.push_back(fnv1a_32(lower_full(cur)) | 0x80000000u);
            cur.clear();
        };
        for (char32_t c : utf8_code_points(text)) {
            if (is_alphanumeric(c) || (c == U'\'' && !cur.empty())) append_utf8(cur, c);
            else flush();
        }
        flush();
    }
    return units;
}

}  // namespace

BigramSet bigram_set_of(std::string_view text) {
    const std::vector<std::uint32_t> units = comparison_units(text);
    BigramSet set;
    if (units.size() == 1) set.insert({units[0], 0});
    for (std::size_t i = 1; i < units.size(); ++i) set.insert({units[i - 1], units[i]});
    return set;
}

std::vector<std::uint64_t> bigram_keys_of(std::string_view text) {
    const std::vector<std::uint32_t> units = comparison_units(text);
    std::vector<std::uint64_t> keys;
    keys.reserve(units.size());  // one pair per unit at most, made without growing
    const auto key = [](std::uint32_t a, std::uint32_t b) { return std::uint64_t{a} << 32 | b; };
    if (units.size() == 1) keys.push_back(key(units[0], 0));
    for (std::size_t i = 1; i < units.size(); ++i) keys.push_back(key(units[i - 1], units[i]));
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    return keys;
}

bool is_content_word(std::string_view word) {
    if (char_count(word) < 3) return false;
    if (std::find(std::begin(kStopWords), std::end(kStopWords), word) != std::end(kStopWords)) return false;
    return std::any_of(word.begin(), word.end(), [](char c) { return c < '0' || c > '9'; });
}

void insert_content_word_pairs(const std::vector<std::string>& words, ShingleSet& out) {
    for (std::size_t i = 1; i < words.size(); ++i)
        if (is_content_word(words[i - 1]) && is_content_word(words[i])) out.insert(words[i - 1] + " " + words[i]);
}

void insert_char_window(const std::u32string& chars, std::size_t i, ShingleSet& out) {
    if (i + 3 > chars.size()) return;
    for (std::size_t k = i; k < i + 3; ++k)
        if ((chars[k] >= U'0' && chars[k] <= U'9') || kFunctionChars.find(chars[k]) != std::u32string_view::npos) return;
    out.insert(utf8_from_code_points(std::u32string_view(chars).substr(i, 3)));
}

void insert_char_windows(const std::u32string& chars, std::size_t n, ShingleSet& out, std::optional<std::size_t> first,
                         std::optional<std::size_t> last) {
    if (n == 0 || chars.size() < n) return;
    const std::size_t lo = first.value_or(0);
    const std::size_t hi = std::min(last.value_or(chars.size() - n), chars.size() - n);
    for (std::size_t i = lo; i <= hi && i + n <= chars.size(); ++i)
        out.insert(utf8_from_code_points(std::u32string_view(chars).substr(i, n)));
}

void insert_word_window(const std::vector<std::string>& words, std::size_t start, std::size_t k, ShingleSet& out) {
    std::string w = " ";
    for (std::size_t i = start; i < start + k && i < words.size(); ++i) {
        if (i > start) w += ' ';
        w += words[i];
    }
    w += ' ';
    out.insert(std::move(w));
}

ShingleSet shingle_set_of(bool word_mode, std::string_view text) {
    ShingleSet out;
    if (word_mode) {
        insert_content_word_pairs(lower_words(text), out);
        return out;
    }
    const auto chars = alnum_chars(text);
    for (std::size_t i = 0; i + 3 <= chars.size(); ++i) insert_char_window(chars, i, out);
    return out;
}

ShingleSet keep_counts_above(std::unordered_map<std::string, std::size_t> counts, std::size_t limit) {
    ShingleSet out;
    for (auto& [text, n] : counts)
        if (n > limit) out.insert(text);
    return out;
}

std::optional<std::string> long_clause_form_of(std::string_view clause, std::size_t min_units) {
    auto form = comparable_form(clause);
    if (form.units < min_units) return std::nullopt;
    return std::move(form.text);
}

void take_word_chars(std::u32string_view chars, std::string& out) {
    for (char32_t c : chars) {
        if (!is_alphanumeric(c) && c != U'\'') break;
        append_utf8(out, c);
    }
}

void append_chars_reversed(std::u32string_view chars, std::string& out) {
    for (auto it = chars.rbegin(); it != chars.rend(); ++it) append_utf8(out, *it);
}

}  // namespace velkaro::director
