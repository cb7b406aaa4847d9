// Traditional-to-Simplified Chinese: the character and phrase tables looked up by code
// point.
#include "util/zh_t2s.h"

#include "util/text.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace velkaro {
namespace {

struct CharPair {
    std::uint32_t from;
    std::uint32_t to;
};
struct PhrasePair {
    const char* phrase;
    const char* replacement;
};

#include "util/zh_t2s_tables.inc"

struct Decoded {
    char32_t cp;
    std::size_t len;
    bool valid;
};
Decoded decode_at(std::string_view s, std::size_t i) {
    char32_t cp = 0;
    const std::size_t len = decode_utf8_scalar(s, i, cp);
    return {cp, len, !(len == 1 && static_cast<unsigned char>(s[i]) >= 0x80)};
}

const CharPair* find_char(char32_t c) {
    const auto* end = std::end(kCharTable);
    const auto* it = std::lower_bound(std::begin(kCharTable), end, c,
                                      [](const CharPair& p, char32_t v) { return p.from < v; });
    return it != end && it->from == c ? it : nullptr;
}

// Phrases grouped by their first code point, in table order (longest first), so that
// the first match at a position is the one a walk over the whole table would find.
struct PhraseIndex {
    struct Entry {
        char32_t first;
        std::string_view phrase;
        std::string_view replacement;
    };
    std::vector<Entry> entries;  // sorted by first code point, stable in table order

    PhraseIndex() {
        for (const auto& p : kPhraseTable) {
            std::string_view phrase = p.phrase;
            entries.push_back({decode_at(phrase, 0).cp, phrase, p.replacement});
        }
        std::stable_sort(entries.begin(), entries.end(),
                         [](const Entry& a, const Entry& b) { return a.first < b.first; });
    }
};

const PhraseIndex& phrase_index() {
    static const PhraseIndex index;
    return index;
}

// The first phrase of the table (in table order) that starts at byte i, if any.
const PhraseIndex::Entry* phrase_at(const PhraseIndex& index, std::string_view text, std::size_t i, char32_t first) {
    auto it = std::lower_bound(index.entries.begin(), index.entries.end(), first,
                               [](const PhraseIndex::Entry& e, char32_t v) { return e.first < v; });
    for (; it != index.entries.end() && it->first == first; ++it)
        if (text.substr(i).starts_with(it->phrase)) return &*it;
    return nullptr;
}

// One walk over the text: a character of the table, or a phrase starting at a character
// (every phrase is valid UTF-8, so it can only start where a character does).
bool needs_conversion(std::string_view text) {
    const auto& index = phrase_index();
    for (std::size_t i = 0; i < text.size();) {
        const auto d = decode_at(text, i);
        if (d.valid && ((d.cp >= 0x80 && find_char(d.cp)) || phrase_at(index, text, i, d.cp))) return true;
        i += d.len;
    }
    return false;
}

}  // namespace

bool has_traditional_chinese(std::string_view text) {
    // a table row may keep a character as it is: only a real change counts
    return needs_conversion(text) && to_simplified_chinese(text) != text;
}

char32_t simplified_char(char32_t c) {
    const auto* row = find_char(c);
    return row ? static_cast<char32_t>(row->to) : c;
}

std::string to_simplified_chinese(std::string_view text) {
    if (!needs_conversion(text)) return std::string(text);
    const auto& index = phrase_index();
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto d = decode_at(text, i);
        if (!d.valid) {
            out += text[i];
            ++i;
            continue;
        }
        if (const auto* hit = phrase_at(index, text, i, d.cp)) {
            out += hit->replacement;
            i += hit->phrase.size();
            continue;
        }
        append_utf8(out, simplified_char(d.cp));
        i += d.len;
    }
    return out;
}

}  // namespace velkaro
