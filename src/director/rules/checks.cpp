// Claim checks on single clauses (claimed numbers, capture claims) and the priority of
// evidence items.
#include "director/rules/checks.h"
#include "director/rules/utf8_step.h"

#include <algorithm>
#include <array>

#include "director/rules/numerals.h"
#include "director/rules/text_forms.h"
#include "util/protected.h"
#include "util/regex.h"
#include "util/text.h"

namespace velkaro::director {

namespace {

// Verbs of taking a flag: a clause with one of them is judged only when it names the flag.
VK_PROTECTED_WORDS(kCaptureWords, "夺下", "占领", "拿下", "夺得");
VK_WORD_LIST_VIEW(kCaptureWordView, kCaptureWords);
VK_PROTECTED_PATTERN(kCaptureClaim,
                     R"((第)?(\+?[0-9]+|[零一二两兩三四五六七八九十]+)\s*(面旗|杆旗|桿旗|次夺旗|次奪旗|次夺下旗|次奪下旗|次拿下旗|次占旗|次佔旗))");

VK_PROTECTED_TEXT(kStrongPrefix, "击败首领");
VK_PROTECTED_TEXT(kStrongPhraseOne, "夺得了旗帜");
VK_PROTECTED_TEXT(kStrongPhraseTwo, "完成任务目标");
VK_PROTECTED_TEXT(kMiddlePhrase, "拾取了物品");
VK_PROTECTED_TEXT(kWeakPrefix, "路过");

constexpr std::string_view kFlagChar = "旗";

std::optional<std::uint64_t> read_claimed_number(std::string_view g) {
    if (auto v = parse_decimal_u64(g)) return v;
    const auto cps = utf8_code_points(g);
    if (cps.size() == 1) {
        if (cps[0] == U'十') return 10;
        if (auto d = cjk_digit_value(cps[0])) return *d;
        return std::nullopt;
    }
    if (cps.size() == 2 && cps[0] == U'十') {
        if (auto d = cjk_digit_value(cps[1])) return 10 + *d;
    }
    return std::nullopt;
}

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool contains(std::string_view s, std::string_view p) { return s.find(p) != std::string_view::npos; }

}  // namespace

const Regex& capture_claim_pattern() { return kCaptureClaim.get(); }

bool flag_capture_claim_check(std::string_view clause, const Regex& pattern, std::uint64_t count) {
    for (std::string_view w : kCaptureWordView.get()) {
        if (!w.empty() && contains(clause, w)) {
            if (!contains(clause, kFlagChar)) return false;
            break;
        }
    }
    const auto m = pattern.find(clause);
    if (!m) return false;
    const auto claim = read_claimed_number(m->group(2).value_or(std::string_view()));
    if (!claim) return false;
    return m->group(1) ? *claim != count : *claim > count;
}

std::string rewrite_capture_claim(std::string_view clause, const Regex& pattern, std::uint64_t count) {
    if (count > 10 || !flag_capture_claim_check(clause, pattern, count)) return std::string(clause);
    const auto m = pattern.find(clause);
    std::string out(clause.substr(0, m->start));
    out += count_numeral_replacement(static_cast<std::uint32_t>(count), *m);
    out += clause.substr(m->end);
    return out;
}

std::uint8_t evidence_item_priority(std::string_view kind, std::string_view text) {
    if (kind == "duel" || kind == "kill" || kind == "flag" || kind == "death" || kind == "assist") return 5;
    if (kind == "pointer" || kind == "written") return 4;
    if (starts_with(text, kStrongPrefix.get())) return 4;
    if (contains(text, kStrongPhraseOne.get())) return 4;
    if (contains(text, kStrongPhraseTwo.get())) return 4;
    if (contains(text, kMiddlePhrase.get())) return 3;
    if (starts_with(text, kWeakPrefix.get())) return 2;
    if (kind == "heal" || kind == "typed") return 2;
    return 1;
}

namespace {

// The characters a clause keeps and their spaces folded, in one pass; lowered by ASCII alone
// when every kept character but ASCII is a CJK ideograph (which has no case), else answers
// nothing and the full form is made.
std::optional<std::string> normalize_ascii_and_ideographs(std::string_view text) {
    static const auto kKeepAscii = [] {
        std::array<bool, 0x80> keep{};
        for (char32_t c = 0; c < 0x80; ++c) keep[c] = keeps_in_normalized_clause(c);
        return keep;
    }();
    std::string out;
    out.reserve(text.size());
    bool space = false;  // a space is owed before the next kept character
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            ++i;
            if (!kKeepAscii[b]) continue;
            if (b == ' ') {
                space = !out.empty();
                continue;
            }
            if (space) out.push_back(' ');
            space = false;
            out.push_back(b >= 'A' && b <= 'Z' ? static_cast<char>(b | 0x20) : static_cast<char>(b));
            continue;
        }
        char32_t c;
        const std::size_t len = utf8_step(text, i, c);
        if (len == 1) return std::nullopt;  // an invalid byte
        if (keeps_in_normalized_clause(c)) {
            if (!(c >= 0x3400 && c <= 0x9FFF)) return std::nullopt;
            if (space) out.push_back(' ');
            space = false;
            out.append(text.data() + i, len);
        }
        i += len;
    }
    return out;
}

}  // namespace

std::string normalize_clause_text(std::string_view text) {
    if (auto simple = normalize_ascii_and_ideographs(text)) return std::move(*simple);
    std::string kept;
    kept.reserve(text.size());
    std::size_t run = 0;  // start of the stretch of kept characters being gathered
    for (std::size_t i = 0; i < text.size();) {
        char32_t c;
        const std::size_t len = utf8_step(text, i, c);
        const bool invalid = len == 1 && static_cast<unsigned char>(text[i]) >= 0x80;
        if (invalid || !keeps_in_normalized_clause(c)) {  // the stretch ends before this character
            kept.append(text.data() + run, i - run);
            run = i + len;
        }
        i += len;
    }
    kept.append(text.data() + run, text.size() - run);
    if (kept.find(' ') == std::string::npos) return lower_full(kept);  // no spaces to fold
    std::string joined;
    std::size_t start = 0;
    while (start <= kept.size()) {
        std::size_t end = kept.find(' ', start);
        if (end == std::string::npos) end = kept.size();
        if (end > start) {
            if (!joined.empty()) joined.push_back(' ');
            joined.append(kept, start, end - start);
        }
        start = end + 1;
    }
    return lower_full(joined);
}

std::vector<bool> flag_pieces_with_context(const std::vector<SentencePiece>& pieces, const PiecePredicate& pred) {
    std::vector<std::string> normalized;
    normalized.reserve(pieces.size());
    for (const auto& p : pieces) normalized.push_back(normalize_clause_text(p.text));
    return flag_normalized_pieces_with_context(pieces, normalized, pred);
}

std::vector<bool> flag_normalized_pieces_with_context(const std::vector<SentencePiece>& pieces,
                                                      const std::vector<std::string>& normalized,
                                                      const PiecePredicate& pred) {
    return flag_normalized_pieces_with_context(
        pieces, [&](std::size_t i) -> const std::string& { return normalized[i]; }, [](std::size_t) { return true; },
        pred);
}

bool marks_end_sentence(std::string_view punct) {
    static constexpr std::string_view kSentenceEnds[] = {"。", "！", "？", "…", ".", "!", "?"};
    return std::any_of(std::begin(kSentenceEnds), std::end(kSentenceEnds), [&](std::string_view m) { return contains(punct, m); });
}

std::vector<bool> flag_normalized_pieces_with_context(const std::vector<SentencePiece>& pieces,
                                                      const std::function<const std::string&(std::size_t)>& normalized,
                                                      const std::function<bool(std::size_t)>& may_flag,
                                                      const PiecePredicate& pred) {
    std::vector<bool> flags;
    flags.reserve(pieces.size());
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (!may_flag(i)) {
            flags.push_back(false);
            continue;
        }
        const std::string& current = normalized(i);
        std::optional<std::string_view> context;
        if (i > 0 && !marks_end_sentence(pieces[i - 1].punct)) context = normalized(i - 1);
        flags.push_back(!current.empty() && pred(current, context));
    }
    return flags;
}

bool clause_quotes_unlisted_number(std::string_view clause, const Regex& a, const Regex& b,
                                   const std::vector<std::int32_t>& allowed) {
    auto fails = [&](const RegexMatch& m) {
        const std::string_view quoted = m.group(1).value_or(std::string_view());
        if (auto n = parse_chinese_number(quoted)) {
            if (*n < 10) return false;
            return std::none_of(allowed.begin(), allowed.end(),
                                [&](std::int32_t x) { return static_cast<std::uint32_t>(x) == *n; });
        }
        return utf8_code_points(quoted).size() >= 2;
    };
    for (const Regex* re : {&a, &b})
        for (const auto& m : re->find_all(clause))
            if (fails(m)) return true;
    return false;
}

}  // namespace velkaro::director
