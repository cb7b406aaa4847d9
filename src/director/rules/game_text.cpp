// CJK punctuation widening and copula subjects in mixed-script text.
#include "director/rules/game_text.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "director/rules/clauses.h"
#include "director/rules/text_forms.h"
#include "util/protected.h"
#include "util/text.h"

namespace velkaro::director {

namespace {

VK_PROTECTED_WORDS(kCopulaMarkers, "就是", "算是", "成了", "变成");

bool neighbour(char32_t c) {
    return (c >= 0x3000 && c <= 0x303F) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xFF00 && c <= 0xFFEF);
}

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
    // a neighbour's lead byte is E3 (U+3000-U+303F), E4-E9 (U+4E00-U+9FFF) or EF (U+FF00-U+FFEF)
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0xE3 || (b > 0xE9 && b != 0xEF)) return false;
    char32_t c;
    return decode_utf8_scalar(s, i, c) == 3 && neighbour(c);
}

bool widens_at(std::string_view s, std::size_t i) {
    return (i >= 3 && neighbour_at(s, i - 3)) || neighbour_at(s, i + 1);
}

bool is_mark(unsigned char b) { return b == '!' || b == ',' || b == ':' || b == ';' || b == '?'; }

// The bytes of the marks that widen, in order; sixteen bytes at a time are compared with
// the five marks while they lie inside the text.
void widening_marks(std::string_view s, std::vector<std::size_t>& out) {
    out.clear();
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i bang = _mm_set1_epi8('!'), comma = _mm_set1_epi8(','), colon = _mm_set1_epi8(':'),
                  semicolon = _mm_set1_epi8(';'), question = _mm_set1_epi8('?');
    // Every mark lies in 21-3F: a block without a byte there (most of CJK text) is passed
    // over by one range test.
    const __m128i low = _mm_set1_epi8(0x21), span = _mm_set1_epi8(0x3F - 0x21);
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const __m128i from_low = _mm_sub_epi8(v, low);
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(from_low, span), from_low)) == 0) continue;
        const __m128i hit = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(v, bang), _mm_cmpeq_epi8(v, comma)),
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, colon), _mm_cmpeq_epi8(v, semicolon)),
                         _mm_cmpeq_epi8(v, question)));
        for (auto bits = static_cast<unsigned>(_mm_movemask_epi8(hit)); bits != 0; bits &= bits - 1) {
            const std::size_t at = i + static_cast<std::size_t>(std::countr_zero(bits));
            if (widens_at(s, at)) out.push_back(at);
        }
    }
#endif
    for (; i < n; ++i)
        if (is_mark(p[i]) && widens_at(s, i)) out.push_back(i);
}

}  // namespace

std::size_t widen_cjk_punct(std::vector<DirSeg>& segs) {
    std::size_t changed = 0;
    std::vector<std::size_t> marks;
    for (auto& s : segs) {
        if (extra_flag_true(s, "opener")) continue;
        widening_marks(s.narration, marks);
        if (marks.empty()) continue;
        // A widened narration is written anew: invalid bytes come out as U+FFFD. Those never
        // neighbour a mark, so the marks that widen are the same in the mended text.
        std::string mended;
        std::string_view text = s.narration;
        if (!is_valid_utf8(text)) {
            mended = decode_utf8_lossy(text);
            text = mended;
            widening_marks(text, marks);
        }
        std::string out;
        out.reserve(text.size() + 2 * marks.size());
        std::size_t copied = 0;
        for (const std::size_t at : marks) {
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
