// When narration is heard: voice starts, spoken clause lengths, and claims spoken before
// their evidence.
#include "director/rules/timing.h"
#include "director/rules/utf8_step.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "director/rules/clauses.h"
#include "director/rules/loot_duel.h"
#include "director/rules/text_forms.h"
#include "util/protected.h"
#include "util/text.h"

namespace velkaro::director {

namespace {

VK_PROTECTED_TEXT(kTrimOpen, "✂");
VK_PROTECTED_TEXT(kTrimOutcome, "…删去一句：");
VK_PROTECTED_TEXT(kTrimClose, "]");
VK_PROTECTED_TEXT(kDropOpen, "✗");
VK_PROTECTED_TEXT(kDropOutcome, "…整段删除：");
VK_PROTECTED_TEXT(kDropClose, "]");

bool has_numeric_pre(const DirSeg& seg) {
    const Json* pre = seg.extra_value("pre");
    return pre && pre->is_number();
}

}  // namespace

double spoken_clause_seconds(std::string_view clause) {
    // the ASCII bytes of a spoken word: letters, digits and the apostrophe
    static constexpr auto kWordByte = [] {
        std::array<bool, 128> w{};
        for (int b = 0; b < 128; ++b)
            w[b] = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '\'';
        return w;
    }();
    std::size_t ideographs = 0, words = 0;
    bool in_word = false;
    const auto* p = reinterpret_cast<const unsigned char*>(clause.data());
    const std::size_t n = clause.size();
    for (std::size_t i = 0; i < n;) {
        const unsigned char b0 = p[i];
#if defined(__SSE2__)
        // Sixteen ASCII bytes at a time: the word bytes as a mask, a word starting at each
        // word byte whose byte before is none.
        if (b0 < 0x80 && i + 16 <= n) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
            if (_mm_movemask_epi8(v) == 0) {
                const __m128i lower = _mm_or_si128(v, _mm_set1_epi8(0x20));
                const __m128i letter = _mm_and_si128(_mm_cmpgt_epi8(lower, _mm_set1_epi8('a' - 1)),
                                                     _mm_cmplt_epi8(lower, _mm_set1_epi8('z' + 1)));
                const __m128i digit = _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('0' - 1)),
                                                    _mm_cmplt_epi8(v, _mm_set1_epi8('9' + 1)));
                const __m128i word = _mm_or_si128(_mm_or_si128(letter, digit), _mm_cmpeq_epi8(v, _mm_set1_epi8('\'')));
                const auto m = static_cast<unsigned>(_mm_movemask_epi8(word));
                words += static_cast<std::size_t>(std::popcount(m & ~((m << 1) | (in_word ? 1u : 0u))));
                in_word = (m >> 15) & 1;
                i += 16;
                continue;
            }
        }
#endif
        if (b0 < 0x80) {
            const bool word_char = kWordByte[b0];
            if (word_char && !in_word) ++words;
            in_word = word_char;
            ++i;
            continue;
        }
        // Any other character ends a word. U+4E00-U+9FFF is told by its bytes in place; the
        // rest are passed over whole.
        in_word = false;
        if (is_unified_ideograph_at(p, n, i)) {
            ++ideographs;
            i += 3;
            continue;
        }
        char32_t c;
        i += utf8_step(clause, i, c);
    }
    return static_cast<double>(words) / kWordsPerSecond + static_cast<double>(ideographs) / kCjkCharsPerSecond;
}

double estimate_voice_start(const DirSeg& seg) {
    const Json* kw = seg.extra_value("keyWord");
    const bool pre = has_numeric_pre(seg);
    if (kw && kw->is_string() && seg.at && std::isfinite(*seg.at) && !pre) {
        const double lead = estimate_spoken_offset(seg.narration, kw->get_ref<const std::string&>());
        return std::max(0.0, *seg.at + kLandingDelay - lead);
    }
    if (!seg.at || pre || !std::isfinite(*seg.at)) return seg.t_start;
    const double at = *seg.at;
    if (seg.t_start < at && at < seg.t_end) return std::max(seg.t_start, std::min(at + kLandingDelay, seg.t_end - 1));
    return seg.t_start;
}

ClauseTiming ClauseTiming::for_segment(const DirSeg& seg) {
    ClauseTiming t;
    t.base = estimate_voice_start(seg);
    t.duration = seg.t_end - seg.t_start;
    if (!(t.duration >= 0.5)) t.duration = 0.5;
    return t;
}

double ClauseTiming::next(std::string_view clause) {
    const double t = base + (std::isnan(offset) ? duration : std::min(offset, duration));
    offset += spoken_clause_seconds(clause);
    return t;
}

std::vector<bool> flag_premature_clauses(const std::vector<std::string_view>& clauses, const DirSeg& seg,
                                         const std::vector<double>& evidence, PrematureWindows windows,
                                         const ClauseTest& test) {
    auto timing = ClauseTiming::for_segment(seg);
    const auto kw = key_word_of(seg);
    std::vector<bool> flags;
    flags.reserve(clauses.size());
    for (auto clause : clauses) {
        const double t = timing.next(clause);
        bool flag = false;
        if (test(clause) && !(kw && clause.find(*kw) != std::string_view::npos)) {
            const bool backed = std::any_of(evidence.begin(), evidence.end(),
                                            [&](double u) { return u >= t - windows.lookback && u <= t + 1; });
            const bool later = std::any_of(evidence.begin(), evidence.end(),
                                           [&](double v) { return v > t + 1 && v <= t + windows.lookahead; });
            flag = !backed && later;
        }
        flags.push_back(flag);
    }
    return flags;
}

std::vector<std::string> apply_premature_claim_rule(std::vector<DirSeg>& segs, const std::vector<double>& evidence,
                                                    PrematureWindows windows, const ClauseTest& test,
                                                    std::string_view label) {
    std::vector<std::string> notes;
    if (evidence.empty()) return notes;
    for (auto& seg : segs) {
        if (!seg.keep || !test(seg.narration)) continue;
        const std::string before = seg.narration;
        const auto clauses = split_clauses(before);
        const auto flags = flag_premature_clauses(clauses, seg, evidence, windows, test);
        if (std::find(flags.begin(), flags.end(), true) == flags.end()) continue;
        std::string rebuilt = rejoin_clauses(drop_flagged_clauses(clauses, flags));
        const std::string excerpt = first_chars(before, 16);
        if (rewrite_or_drop(seg, std::move(rebuilt))) {
            notes.push_back(std::string(kTrimOpen.get()) + excerpt + std::string(kTrimOutcome.get()) +
                            std::string(label) + std::string(kTrimClose.get()));
        } else {
            notes.push_back(std::string(kDropOpen.get()) + excerpt + std::string(kDropOutcome.get()) +
                            std::string(label) + std::string(kDropClose.get()));
        }
    }
    return notes;
}

double end_talk_evidence_time(const std::vector<DirSeg>& segs) {
    double largest = 0;
    for (const auto& s : segs)
        if (s.t_end > largest) largest = s.t_end;
    return largest - 20;
}

}  // namespace velkaro::director
