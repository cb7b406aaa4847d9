// Clause machinery of the narration rules: sentence tests, punctuation trims, meaningful
// and dangling tests, the cut-off rule.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "director/rules/building_blocks.h"
#include "director/rules/clauses.h"
#include "director/rules/utf8_step.h"
#include "director/rules/text_forms.h"
#include "util/protected.h"
#include "util/regex.h"
#include "util/text.h"

namespace velkaro::director {

namespace {

// Sentence remnants ending with one of these lean on what was cut after them.
VK_PROTECTED_WORDS(kDanglingEndings, "但是", "可是", "然而", "不过", "而且", "并且", "所以", "因此", "因为", "于是",
                   "然后", "结果", "but", "and", "so", "because", "then", "while");
VK_WORD_LIST_VIEW(kDanglingView, kDanglingEndings);
// Openers that carry no content of their own.
VK_PROTECTED_WORDS(kFillers, "嗯", "啊", "哎", "那么", "好的", "其实", "Well", "well", "Um", "um", "So", "so", "Okay", "okay");
VK_WORD_LIST_VIEW(kFillerView, kFillers);
constexpr std::u32string_view kClauseMarkChars = U"，,。.；;！!？?—";
constexpr std::u32string_view kSentenceEndChars = U"。.！!？?";
constexpr std::u32string_view kSentenceSplitChars = U"。.！!？?；;";
constexpr std::u32string_view kJoinerChars = U"，,；;—";
constexpr std::u32string_view kClauseMarksEllipsis = U"，,。.！!？?；;—…· ";
constexpr std::u32string_view kStripTrailing = U"。.！!？?，,；;—";
constexpr std::u32string_view kEndPunct = U"，,。.；;！!？?";
constexpr std::u32string_view kTrailingPunctuation = U".,!?;:…—-– ";
constexpr std::u32string_view kCommas = U"，,";

bool in_set(std::u32string_view set, char32_t c) { return set.find(c) != std::u32string_view::npos; }

// The last scalar of a text and its start offset.
std::size_t last_char_start(std::string_view s) {
    std::size_t i = s.size() - 1;
    while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80 && s.size() - i < 4) --i;
    return i;
}

char32_t last_char(std::string_view s, std::size_t& start) {
    start = last_char_start(s);
    char32_t c;
    utf8_step(s, start, c);
    return c;
}

std::string_view trim_end_set(std::string_view s, std::u32string_view set) {
    while (!s.empty()) {
        std::size_t start;
        if (!in_set(set, last_char(s, start))) break;
        s = s.substr(0, start);
    }
    return s;
}

std::string_view trim_start_set(std::string_view s, std::u32string_view set) {
    while (!s.empty()) {
        char32_t c;
        const std::size_t len = utf8_step(s, 0, c);
        if (!in_set(set, c)) break;
        s.remove_prefix(len);
    }
    return s;
}

std::string_view trim_end_white(std::string_view s) {
    while (!s.empty()) {
        std::size_t start;
        if (!is_unicode_white_space(last_char(s, start))) break;
        s = s.substr(0, start);
    }
    return s;
}

bool ends_with_dangling(std::string_view clause) {
    const std::string_view rest = trim_end_clause_marks(clause);
    for (auto e : kDanglingView.get())
        if (!e.empty() && rest.ends_with(e)) return true;
    return false;
}

std::string_view prepared_clause(std::string_view clause) { return trim_clause_marks(trim_unicode_white(clause)); }

}  // namespace

bool is_east_asian_char(char32_t c) {
    return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3040 && c <= 0x30FF) || (c >= 0xAC00 && c <= 0xD7AF);
}

bool is_east_asian_text(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    for (std::size_t i = 0; i < text.size();) {
        // told by their bytes: ASCII (none East-Asian) and an ideograph of U+4E00-U+9FFF
        const unsigned char b0 = p[i];
        if (b0 < 0x80) {
            ++i;
            continue;
        }
        if (is_unified_ideograph_at(p, text.size(), i)) return true;
        char32_t c;
        i += utf8_step(text, i, c);
        if (is_east_asian_char(c)) return true;
    }
    return false;
}

bool ends_sentence(std::string_view text) {
    if (text.empty()) return false;
    std::size_t start;
    return in_set(kSentenceEndChars, last_char(text, start));
}

bool closes_sentence(std::string_view clause) {
    // The common endings told by their bytes: an ASCII byte that is not white space, or a
    // whole three-byte 。！？ or character of U+4000-U+9FFF, none of them white.
    if (!clause.empty()) {
        const auto b = static_cast<unsigned char>(clause.back());
        if (b < 0x80 && b != ' ' && (b < 0x09 || b > 0x0D)) return b == '.' || b == '!' || b == '?';
        if (clause.size() >= 3 && (b & 0xC0) == 0x80) {
            const auto b0 = static_cast<unsigned char>(clause[clause.size() - 3]);
            const auto b1 = static_cast<unsigned char>(clause[clause.size() - 2]);
            if ((b1 & 0xC0) == 0x80) {
                if (b0 >= 0xE4 && b0 <= 0xE9) return false;
                if (b0 == 0xE3 && b1 == 0x80 && b == 0x82) return true;                 // 。
                if (b0 == 0xEF && b1 == 0xBC && (b == 0x81 || b == 0x9F)) return true;  // ！？
            }
        }
    }
    return ends_sentence(trim_end_white(clause));
}

std::string_view trim_end_clause_marks(std::string_view text) { return trim_end_set(text, kClauseMarksEllipsis); }
std::string_view trim_clause_marks(std::string_view text) {
    return trim_end_set(trim_start_set(text, kClauseMarksEllipsis), kClauseMarksEllipsis);
}
std::string_view strip_trailing_clause_punct(std::string_view text) { return trim_end_set(text, kStripTrailing); }
std::string_view trim_end_punct(std::string_view text) { return trim_end_set(text, kEndPunct); }
std::string_view trim_trailing_punctuation(std::string_view text) { return trim_end_set(text, kTrailingPunctuation); }
std::string_view trim_start_punct(std::string_view text) { return trim_start_set(text, kCommas); }

std::string_view skip_leading_white(std::string_view s) {
    while (!s.empty()) {
        char32_t c;
        const std::size_t len = utf8_step(s, 0, c);
        if (!is_unicode_white_space(c)) break;
        s.remove_prefix(len);
    }
    return s;
}

bool is_unicode_blank(std::string_view s) {
    // Most texts open with a printable ASCII character or with the lead byte of an ideograph
    // (U+4000-U+9FFF, or that byte alone when the sequence is broken): none of them is white.
    if (!s.empty()) {
        const auto b0 = static_cast<unsigned char>(s[0]);
        if ((b0 >= 0x21 && b0 <= 0x7E) || (b0 >= 0xE4 && b0 <= 0xE9)) return false;
    }
    for (std::size_t i = 0; i < s.size();) {
        char32_t c;
        i += utf8_step(s, i, c);
        if (!is_unicode_white_space(c)) return false;
    }
    return true;
}

// The bytes a clause mark can begin with (the marks are ASCII or begin with E2, E3 or EF).
// No other byte of a text, continuation bytes included, starts one, so the split looks at
// these alone; a byte that is not a character's first is never one of them.
static constexpr std::array<char, 8> kClauseMarkLeads = {',', '.', ';', '!', '?', '\xE2', '\xE3', '\xEF'};
static constexpr auto kMayStartClauseMark = [] {
    std::array<bool, 256> t{};
    for (const char b : kClauseMarkLeads) t[static_cast<unsigned char>(b)] = true;
    return t;
}();

// The length of the clause mark at byte i (one of kClauseMarkChars, told by its bytes:
// UTF-8 writes each character one way only), or 0.
static std::size_t clause_mark_length(std::string_view text, std::size_t i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) return b == ',' || b == '.' || b == ';' || b == '!' || b == '?' ? 1 : 0;
    if (i + 2 >= text.size()) return 0;
    const auto b1 = static_cast<unsigned char>(text[i + 1]), b2 = static_cast<unsigned char>(text[i + 2]);
    if (b == 0xEF && b1 == 0xBC) return b2 == 0x8C || b2 == 0x9B || b2 == 0x81 || b2 == 0x9F ? 3 : 0;  // ，；！？
    if (b == 0xE3) return b1 == 0x80 && b2 == 0x82 ? 3 : 0;                                           // 。
    if (b == 0xE2) return b1 == 0x80 && b2 == 0x94 ? 3 : 0;                                           // —
    return 0;
}

std::vector<std::string_view> split_clauses(std::string_view text) {
    std::vector<std::string_view> out;
    split_clauses_into(text, out);
    return out;
}

namespace {

// The bits of the bytes among the 16 at `p` that may begin a clause mark (kMayStartClauseMark).
unsigned clause_mark_lead_bits(const unsigned char* p) {
#if defined(__SSE2__)
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const auto is = [&v](std::size_t k) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(kClauseMarkLeads[k])); };
    const __m128i ascii = _mm_or_si128(_mm_or_si128(is(0), is(1)), _mm_or_si128(is(2), _mm_or_si128(is(3), is(4))));
    const __m128i leads = _mm_or_si128(_mm_or_si128(is(5), is(6)), is(7));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(ascii, leads)));
#else
    unsigned bits = 0;
    for (unsigned k = 0; k < 16; ++k) bits |= static_cast<unsigned>(kMayStartClauseMark[p[k]]) << k;
    return bits;
#endif
}

}  // namespace

void split_clauses_into(std::string_view text, std::vector<std::string_view>& out) {
    out.clear();
    if (out.capacity() == 0) out.reserve(8);
    // Every byte that may begin a mark is looked at, sixteen at a time; a mark's own later
    // bytes are continuation bytes, never one of them, so no byte needs the character it is in.
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t start = 0;  // the clause being gathered; bytes before it are taken
    const auto consider = [&](std::size_t i) {
        if (i < start) return;  // inside the mark (or the dashes after it) just cut
        const std::size_t len = clause_mark_length(text, i);
        if (len == 0) return;
        i += len;
        // Em dashes right after a mark stay with it.
        while (i + 3 <= n && p[i] == 0xE2 && p[i + 1] == 0x80 && p[i + 2] == 0x94) i += 3;
        out.push_back(text.substr(start, i - start));
        start = i;
    };
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16)
        for (unsigned bits = clause_mark_lead_bits(p + i); bits != 0; bits &= bits - 1)
            consider(i + static_cast<std::size_t>(std::countr_zero(bits)));
    for (; i < n; ++i)
        if (kMayStartClauseMark[p[i]]) consider(i);
    if (start < n) out.push_back(text.substr(start));
}

std::vector<std::string_view> split_sentences(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size();) {
        char32_t c;
        i += utf8_step(text, i, c);
        if (!in_set(kSentenceSplitChars, c)) continue;
        out.push_back(text.substr(start, i - start));
        start = i;
    }
    if (start < text.size()) out.push_back(text.substr(start));
    return out;
}

std::vector<std::string_view> drop_flagged_clauses(const std::vector<std::string_view>& clauses,
                                                   const std::vector<bool>& flags) {
    std::vector<std::string_view> out;
    const std::size_t n = std::min(clauses.size(), flags.size());
    out.reserve(n);
    // The clauses kept since the last sentence end: always a stretch [pending, pending_end)
    // of the list, as none is gathered while a sentence is being dropped.
    std::size_t pending = 0, pending_end = 0;
    bool dropping = false;
    auto flush = [&](bool ending_test) {
        if (!(ending_test && pending < pending_end && ends_with_dangling(clauses[pending_end - 1])))
            out.insert(out.end(), clauses.begin() + static_cast<std::ptrdiff_t>(pending),
                       clauses.begin() + static_cast<std::ptrdiff_t>(pending_end));
        pending = pending_end;
    };
    for (std::size_t i = 0; i < n; ++i) {
        const std::string_view c = clauses[i];
        if (dropping || flags[i]) {
            dropping = true;
            if (closes_sentence(c)) {
                flush(true);
                dropping = false;
            }
            continue;
        }
        if (pending == pending_end) pending = pending_end = i;
        pending_end = i + 1;
        if (closes_sentence(c)) flush(false);
    }
    flush(dropping);
    return out;
}

std::vector<std::string_view> keep_unflagged_clauses(const std::vector<std::string_view>& clauses,
                                                     const std::vector<bool>& flags) {
    std::vector<std::string_view> out;
    for (std::size_t i = 0; i < clauses.size(); ++i)
        if (i >= flags.size() || !flags[i]) out.push_back(clauses[i]);
    return out;
}

std::string rejoin_clauses(const std::vector<std::string_view>& clauses) {
    std::size_t size = 0;
    for (auto c : clauses) size += c.size();
    std::string text;
    text.reserve(size + 3);  // room for the closing mark
    for (auto c : clauses) text.append(c);
    // trimmed in place: the white space around the joined clauses cut off
    if (const std::string_view kept = trim_unicode_white(text); kept.empty()) {
        text.clear();
    } else {
        const std::size_t lead = static_cast<std::size_t>(kept.data() - text.data()), kept_size = kept.size();
        text.resize(lead + kept_size);
        text.erase(0, lead);
    }
    while (!text.empty()) {
        std::size_t start;
        if (!in_set(kJoinerChars, last_char(text, start))) break;
        text.resize(start);
    }
    if (text.empty() || ends_sentence(text)) return text;
    text += is_east_asian_text(text) ? "。" : ".";
    return text;
}

std::optional<std::string_view> key_word_of(const DirSeg& seg) {
    const Json* kw = seg.extra_value("keyWord");
    if (!kw || !kw->is_string()) return std::nullopt;
    return std::string_view(kw->get_ref<const std::string&>());
}

bool extra_flag_true(const DirSeg& seg, std::string_view key) {
    const Json* v = seg.extra_value(key);
    return v && v->is_boolean() && v->get<bool>();
}

bool narration_still_meaningful(const DirSeg& seg, std::string_view candidate) {
    const std::size_t n = count_alphanumeric_up_to(candidate, 7);  // no count above 7 is told apart
    if (n >= 7) return true;
    const std::string_view lead = skip_leading_white(candidate);
    for (auto f : kFillerView.get())
        if (!f.empty() && lead.starts_with(f)) return false;
    if (n >= 4) return true;
    if (n <= 1) return false;
    const std::string_view tail = trim_end_white(candidate);
    if (tail.ends_with("！") || tail.ends_with("!")) return true;
    const auto kw = key_word_of(seg);
    return kw && candidate.find(*kw) != std::string_view::npos;
}

bool rewrite_or_drop(DirSeg& seg, std::string rebuilt) {
    if (!narration_still_meaningful(seg, rebuilt)) {
        seg.keep = false;
        return false;
    }
    seg.narration = std::move(rebuilt);
    return true;
}

bool is_dangling_after_comma(const std::vector<std::string_view>& clauses, std::size_t index, std::string_view text) {
    if (index == 0 || index > clauses.size()) return false;
    const std::string_view prev = trim_end_white(clauses[index - 1]);
    if (prev.empty()) return false;
    std::size_t start;
    if (!in_set(kCommas, last_char(prev, start))) return false;
    return count_alphanumeric(text) < 9;
}

bool open_clause_continues_with(const std::vector<std::string_view>& clauses, const Regex& pattern, std::size_t index) {
    if (index + 1 >= clauses.size()) return false;
    if (closes_sentence(clauses[index])) return false;
    return pattern.is_match(prepared_clause(clauses[index + 1]));
}

bool clause_matches_patterns(const std::vector<std::string_view>& clauses, const Regex& a, const Regex& b,
                             const Regex& c, std::size_t index) {
    if (index >= clauses.size()) return false;
    const std::string_view clause = prepared_clause(clauses[index]);
    if (a.is_match(clause)) return true;
    if (b.is_match(clause)) return open_clause_continues_with(clauses, c, index);
    return false;
}

void collect_trimmed_clauses_except(const std::vector<std::string_view>& clauses, std::size_t first, std::size_t last,
                                    const std::vector<std::size_t>& excluded, std::vector<std::string>& out) {
    last = std::min(last, clauses.size());
    for (std::size_t i = first; i < last; ++i) {
        if (std::find(excluded.begin(), excluded.end(), i) != excluded.end()) continue;
        out.emplace_back(trim_unicode_white(trim_end_punct(clauses[i])));
    }
}

std::vector<std::string> snapshot_narrations(const std::vector<DirSeg>& segs) {
    std::vector<std::string> out;
    out.reserve(segs.size());
    for (const auto& s : segs) out.push_back(s.narration);
    return out;
}

std::vector<std::size_t> kept_segment_indices(const std::vector<DirSeg>& segs, std::size_t first, std::size_t last) {
    std::vector<std::size_t> out;
    last = std::min(last, segs.size());
    for (std::size_t i = first; i < last; ++i)
        if (segs[i].keep && !is_unicode_blank(segs[i].narration)) out.push_back(i);
    return out;
}

void drop_empty_strings(std::vector<std::string>& texts) {
    std::erase_if(texts, [](const std::string& t) { return t.empty(); });
}

}  // namespace velkaro::director
