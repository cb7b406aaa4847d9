#include "director_rules/game_text.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "director_rules/clauses.h"
#include "director_rules/text_forms.h"
#include "util/protected.h"
#include "util/text.h"

namespace velkaro::director {

namespace {

VK_PROTECTED_WORDS(kCopulaMarkers, "就是", "算是", "成了", "变成");

bool neighbour(char32_t c) {
    return (c >= 0x3000 && c <= 0x303F) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xFF00 && c <= 0xFFEF);
}

// The marks that widen: ! , : ; ? (all below 64).
constexpr std::uint64_t kMarkBits = (std::uint64_t{1} << '!') | (std::uint64_t{1} << ',') | (std::uint64_t{1} << ':') |
                                    (std::uint64_t{1} << ';') | (std::uint64_t{1} << '?');

bool is_mark(unsigned char b) { return b < 64 && (kMarkBits >> b & 1); }

char32_t widened(char ch) {
    switch (ch) {
        case '!': return U'！';
        case ',': return U'，';
        case ':': return U'：';
        case ';': return U'；';
        case '?': return U'？';
        default: return 0;
    }
}

// Every neighbour is a three-byte character. A byte that is no continuation byte always
// begins a character of the text's reading, so the character before a mark at `i` is a
// neighbour exactly when a valid three-byte neighbour begins at i - 3.
bool neighbour_at(std::string_view s, std::size_t i) {
    if (i + 3 > s.size()) return false;
    char32_t c;
    return decode_utf8_scalar(s, i, c) == 3 && neighbour(c);
}

bool widens_at(std::string_view s, std::size_t i) {
    return (i >= 3 && neighbour_at(s, i - 3)) || neighbour_at(s, i + 1);
}

// The byte of the first mark that widens, at or after `from`, or npos. Eight bytes at a time
// are passed over while none is below 64 (letters and multi-byte characters never are).
std::size_t next_widening(std::string_view s, std::size_t from) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    std::size_t i = from;
    while (i < n) {
        if (i + 8 <= n) {
            std::uint64_t w;
            std::memcpy(&w, p + i, 8);
            // a byte below 64 in `w` (the usual "has a byte less than" test)
            if (((w - 0x4040404040404040ULL) & ~w & 0x8080808080808080ULL) == 0) {
                i += 8;
                continue;
            }
        }
        const std::size_t stop = std::min(n, i + 8);
        for (; i < stop; ++i)
            if (is_mark(p[i]) && widens_at(s, i)) return i;
    }
    return std::string_view::npos;
}

}  // namespace

std::size_t widen_cjk_punct(std::vector<DirSeg>& segs) {
    std::size_t changed = 0;
    for (auto& s : segs) {
        if (extra_flag_true(s, "opener")) continue;
        std::size_t at = next_widening(s.narration, 0);
        if (at == std::string_view::npos) continue;
        // A widened narration is written anew: invalid bytes come out as U+FFFD. Those never
        // neighbour a mark, so the marks that widen are the same in the mended text.
        std::string mended;
        std::string_view text = s.narration;
        if (!is_valid_utf8(text)) {
            mended = decode_utf8_lossy(text);
            text = mended;
            at = next_widening(text, 0);
        }
        std::string out;
        out.reserve(text.size() + 16);
        std::size_t copied = 0;
        for (; at != std::string_view::npos; at = next_widening(text, at + 1)) {
            out.append(text.substr(copied, at - copied));
            append_utf8(out, widened(text[at]));
            copied = at + 1;
        }
        out.append(text.substr(copied));
        s.narration = std::move(out);
        ++changed;
    }
    return changed;
}

std::vector<std::string> copula_subjects(std::string_view text) {
    static constexpr std::u32string_view kMarks = U"，,。.；;！!？?";
    std::vector<std::string> out;
    std::vector<std::string> pieces(1);
    for (char32_t c : utf8_code_points(text)) {
        if (kMarks.find(c) != std::u32string_view::npos) pieces.emplace_back();
        else append_utf8(pieces.back(), c);
    }
    for (const auto& p : pieces) {
        std::optional<std::size_t> first;
        auto consider = [&](std::string_view m) {
            const auto at = p.find(m);
            if (!m.empty() && at != std::string::npos && (!first || at < *first)) first = at;
        };
        for (auto m : kCopulaMarkers.get()) consider(m);
        consider("是");
        consider("像");
        if (first) out.push_back(p.substr(0, *first));
    }
    return out;
}

}  // namespace velkaro::director
