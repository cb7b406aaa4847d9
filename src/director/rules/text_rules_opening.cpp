// The opening rules of the text-rules pass, in the order they run: full-width punctuation
// next to CJK text, the two sentence filters, the clause-pair patterns, the review-note
// claims and digest numbers, loot timing with the loot-roll claims, the thinning of
// rationed phrases in plain game recordings, and the count words.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "director/rules/utf8_step.h"
#include "director/rules/checks.h"
#include "director/rules/claims.h"
#include "director/rules/clauses.h"
#include "director/rules/game_text.h"
#include "director/rules/loot_duel.h"
#include "director/rules/numerals.h"
#include "director/rules/pattern_cells.h"
#include "director/rules/text_forms.h"
#include "director/rules/text_rules_pass.h"
#include "director/rules/word_set.h"
#include "director/rules/wording.h"
#include "util/protected.h"
#include "util/regex.h"
#include "util/text.h"

namespace velkaro::director {
namespace {

// --- full-width punctuation
VK_PROTECTED_TEXT(kWidenLeadIn, "中文旁半角标点改全角，共");
VK_PROTECTED_TEXT(kWidenTail, " 段");

// --- sentence filters
VK_PROTECTED_TEXT(kListALeadIn, "删去无从证实的排名纪录类句，改动");
VK_PROTECTED_TEXT(kListAMiddle, "段，其中整段删");
VK_PROTECTED_TEXT(kListBLeadIn, "删去把游戏机制当事实断言的句，改动");
VK_PROTECTED_TEXT(kListBMiddle, "段，其中整段删");
VK_PROTECTED_TEXT(kFilterTail, ": ");
// The record claims and the mechanic facts of the two sentence-pattern lists, each list as
// one alternation (every member in its own group, so a member's inline flags stay its own):
// a piece is read once instead of once per member. The filter test holds them equal.
VK_PROTECTED_PATTERN(kRecordClaimAny,
                     R"((?:全服(?:第一|首杀))|(?:世界(?:纪录|第一))|(?:(?:第一次|首次)(?:通关|单刷))|(?:百分之百(?:掉落|成功))|(?:必(?:掉|出|中))|(?:\d+\s*连胜)|(?:(?i)world first))");
VK_PROTECTED_PATTERN(kMechanicFactAny,
                     R"((?:冷却(?:时间)?(?:是|只有|为)\s*\d+)|(?:\d+\s*秒(?:的)?冷却)|(?:伤害(?:提高|提升|增加)了?\s*\d+)|(?:\d+\s*码(?:的)?(?:射程|范围))|(?:持续\s*\d+\s*秒)|(?:(?i)\d+\s*(?:sec(?:ond)?s?)\s*cooldown)|(?:(?i)cooldown\s+(?:is|of)\s+\d+))");

// --- clause-pair patterns
VK_PROTECTED_TEXT(kPairLeadIn, "删总结腔与不是而是式分句，共");
VK_PROTECTED_TEXT(kPairMiddle, "段: ");
VK_PROTECTED_TEXT(kRewrittenLabel, "改：");
VK_PROTECTED_TEXT(kDroppedLabel, "删：");
VK_PROTECTED_TEXT(kPairRewritten, "「");
VK_PROTECTED_TEXT(kPairDropped, "『");
VK_PROTECTED_TEXT(kPairTail, "」已改写");
VK_PROTECTED_TEXT(kPairDroppedTail, "』整段删");
VK_PROTECTED_TEXT(kPreviewOpen, "「");

// --- review-note claims
VK_PROTECTED_TEXT(kPercentLeadIn, "按复盘记录核对血量百分比说法，共");
VK_PROTECTED_TEXT(kCountMiddle, "处: ");

// --- review digest numbers
VK_PROTECTED_TEXT(kDigestMarker, "【复盘摘要】");
VK_PROTECTED_TEXT(kDigestSection, "｜");
VK_PROTECTED_TEXT(kDigestLeadIn, "删去复盘摘要里没有出现的数字说法：");
VK_PROTECTED_TEXT(kDigestChanged, "」改短");
VK_PROTECTED_TEXT(kDigestDropped, "」整段删除");

// --- loot timing
VK_PROTECTED_WORDS(kLootBlocking, "下一件", "另一件", "换个话题", "next drop", "another item");
VK_PROTECTED_WORDS(kLootRoom, "房间", "门口", "走廊", "room", "hallway");
VK_PROTECTED_TEXT(kLootEvMiddle, " 物品");
VK_PROTECTED_TEXT(kLootEvTail, "掉落");
VK_PROTECTED_TEXT(kLootJoiner, "，");
VK_PROTECTED_TEXT(kLootLabelKept, "留：");
VK_PROTECTED_TEXT(kLootLabelMoved, "移：");
VK_PROTECTED_TEXT(kLootLabelInserted, "插：");
VK_PROTECTED_TEXT(kLootTailKept, "」提到物品太早，后面掉落时的段落已经说了，去掉前面的说法");
VK_PROTECTED_TEXT(kLootTailMoved, "」提到物品太早，物品说法挪到掉落时的段落开头");
VK_PROTECTED_TEXT(kLootTailInserted, "」提到物品太早，在掉落时刻新加一段来说这件物品");
VK_PROTECTED_TEXT(kLootLeadIn, "拾取时机与摇点说法：物品说早了就挪到掉落时刻，摇点说错的改正：");

// --- thinning
VK_PROTECTED_TEXT(kThinLeadIn, "游戏录像里同类口头禅太多，只留均匀分布的几处：");
VK_PROTECTED_TEXT(kThinChanged, "」删了口头禅");
VK_PROTECTED_TEXT(kThinDropped, "」删后无话");

// --- count words
VK_PROTECTED_TEXT(kCountLeadIn, "进度计数改成还差几个的说法，共 ");
VK_PROTECTED_TEXT(kCountTail, " 处改写（只改字面，不改段落去留）");

bool is_opener(const DirSeg& seg) { return extra_flag_true(seg, "opener"); }
bool is_held(const DirSeg& seg) { return extra_flag_true(seg, hold_key()); }

std::string join_with(const std::vector<std::string>& items, std::size_t shown, std::string_view sep,
                      std::string_view open = {}, std::string_view close = {}) {
    std::string out;
    for (std::size_t i = 0; i < std::min(shown, items.size()); ++i) {
        if (i) out += sep;
        out += open;
        out += items[i];
        out += close;
    }
    return out;
}

// 1. Full-width punctuation next to CJK text.
void widen_punctuation(TextRulesRun& run) {
    if (!run.lang.empty() && !is_chinese_lang(run.lang)) return;
    const std::size_t changed = widen_cjk_punct(run.segs);
    if (changed > 0) run.log.push_back(fmt::format("{}{}{}", kWidenLeadIn.get(), changed, kWidenTail.get()));
}

void log_sentence_filter(TextRulesRun& run, const BodyDropResult& r, std::string_view lead_in,
                         std::string_view middle, std::string_view sep) {
    if (r.excerpts.empty()) return;
    run.log.push_back(fmt::format("{}{}{}{}{}{}", lead_in, r.excerpts.size(), middle, r.dropped, kFilterTail.get(),
                                  join_with(r.excerpts, 4, sep, "「", "」")));
}

// --- the two sentence filters
//
// Each narration is cut into pieces at the marks that end one (，,。.！!？?；;：:—…); a
// piece goes when its filter flags its normalized text (normalize_clause_text), given the
// piece before it in the same sentence. The two filters read each segment in turn, the
// second after the first: a segment's pieces are cut once and each piece normalized at
// most once while the first leaves the narration as it was.

bool is_piece_mark(char32_t c) {
    if (c < 0x80) return c == U',' || c == U'.' || c == U'!' || c == U'?' || c == U';' || c == U':';
    switch (c) {
        case U'，': case U'。': case U'！': case U'？': case U'；': case U'：': case U'—': case U'…': return true;
        default: return false;
    }
}

// The needed first characters of the two filters, one character each.
constexpr std::array<std::string_view, 9> kClaimFirstChars{"全", "世", "第", "首", "百", "必", "连", "w", "W"};
constexpr std::array<std::string_view, 6> kFactFirstChars{"冷", "伤", "码", "持", "w", "W"};
constexpr std::uint8_t kMark = 1, kClaimFirst = 2, kFactFirst = 4;

// Bits for each of a few characters: a table for ASCII, and for the rest of the BMP a bit
// per character held and the sorted list of their bits.
template <class Bits>
class CharBits {
public:
    void add(char32_t c, Bits bits) {
        if (c < 0x80) {
            ascii_[c] |= bits;
            return;
        }
        bmp_[c >> 6] |= std::uint64_t{1} << (c & 63);
        const auto it = std::lower_bound(others_.begin(), others_.end(), std::pair<char32_t, Bits>{c, 0});
        if (it != others_.end() && it->first == c) it->second |= bits;
        else others_.insert(it, {c, bits});
    }
    // of a one-character word
    void add(std::string_view w, Bits bits) {
        char32_t c = 0;
        utf8_step(w, 0, c);
        add(c, bits);
    }
    Bits of(char32_t c) const {
        if (c < 0x80) return ascii_[c];
        if (c > 0xFFFF || !(bmp_[c >> 6] >> (c & 63) & 1)) return 0;
        return std::lower_bound(others_.begin(), others_.end(), std::pair<char32_t, Bits>{c, 0})->second;
    }

private:
    std::array<Bits, 0x80> ascii_{};
    std::array<std::uint64_t, 1024> bmp_{};  // the characters of others_, as bits
    std::vector<std::pair<char32_t, Bits>> others_;
};

// The class of each character for the cut: a piece mark, or a first character of a filter.
CharBits<std::uint8_t> piece_classes() {
    CharBits<std::uint8_t> t;
    for (char32_t c = 0; c < 0x80; ++c)
        if (is_piece_mark(c)) t.add(c, kMark);
    for (char32_t c : std::u32string_view(U"，。！？；：—…")) t.add(c, kMark);
    for (auto w : kClaimFirstChars) t.add(w, kClaimFirst);
    for (auto w : kFactFirstChars) t.add(w, kFactFirst);
    return t;
}

struct PieceView {
    std::string_view text, punct;
    std::uint8_t firsts = 0;  // the filters whose first characters the text holds
};

// The pieces of one narration, viewing its own bytes where it is valid UTF-8; an invalid
// narration's pieces are its characters decoded and written again, kept in `owned`.
void cut_piece_views(std::string_view text, std::vector<PieceView>& out, std::vector<SentencePiece>& owned,
                     const WordSet& claim_first, const WordSet& fact_first) {
    static const CharBits<std::uint8_t> kClasses = piece_classes();
    out.clear();
    owned.clear();
    // In valid text a one-character word is held where the character is; a byte that
    // begins no valid character sends the text the other way.
    bool valid = true;
    std::size_t piece = 0, marks = std::string_view::npos;
    std::uint8_t firsts = 0;
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n;) {
        char32_t c;
        const std::size_t len = utf8_step(text, i, c);
        if (len == 1 && c >= 0x80) {
            valid = false;
            break;
        }
        const std::uint8_t cls = kClasses.of(c);
        const bool mark = cls & kMark;
        if (mark && marks == std::string_view::npos) {
            marks = i;
        } else if (!mark && marks != std::string_view::npos) {
            out.push_back({text.substr(piece, marks - piece), text.substr(marks, i - marks), firsts});
            piece = i;
            marks = std::string_view::npos;
            firsts = 0;
        }
        firsts |= cls;
        i += len;
    }
    if (valid) {
        if (marks == std::string_view::npos) marks = text.size();
        if (marks > piece || text.size() > marks)
            out.push_back({text.substr(piece, marks - piece), text.substr(marks), firsts});
        for (auto& p : out) p.firsts &= static_cast<std::uint8_t>(~kMark);
        return;
    }
    out.clear();
    SentencePiece cur;
    bool in_marks = false;
    for (char32_t c : utf8_code_points(text)) {
        const bool mark = is_piece_mark(c);
        if (!mark && in_marks) {
            owned.push_back(std::move(cur));
            cur = {};
            in_marks = false;
        }
        append_utf8(mark ? cur.punct : cur.text, c);
        in_marks = in_marks || mark;
    }
    if (!cur.text.empty() || !cur.punct.empty()) owned.push_back(std::move(cur));
    // a filter asks the pieces only of a narration that holds one of its first characters
    const bool claims = claim_first.any_in(text), facts = fact_first.any_in(text);
    for (const auto& p : owned) {
        const std::uint8_t firsts = (claims && claim_first.any_in(p.text) ? kClaimFirst : 0) |
                                    (facts && fact_first.any_in(p.text) ? kFactFirst : 0);
        out.push_back({p.text, p.punct, firsts});
    }
}

// One segment's pieces and their normalized texts, made on first use.
struct SegmentPieces {
    std::vector<PieceView> pieces;
    std::vector<SentencePiece> owned;
    std::vector<std::string> normalized;
    std::vector<char> made;
    std::uint8_t firsts = 0;  // of all pieces

    void cut(std::string_view narration, const WordSet& claim_first, const WordSet& fact_first) {
        cut_piece_views(narration, pieces, owned, claim_first, fact_first);
        if (normalized.size() < pieces.size()) normalized.resize(pieces.size());
        made.assign(pieces.size(), 0);
        firsts = 0;
        for (const auto& p : pieces) firsts |= p.firsts;
    }
    const std::string& normal(std::size_t i) {
        if (!made[i]) {
            normalized[i] = normalize_clause_text(pieces[i].text);
            made[i] = 1;
        }
        return normalized[i];
    }
};

// Applies one filter to one segment: `first` holds the first character of every needed
// word (a piece holding none is not flagged), `flags_piece` tests a normalized piece with
// the piece before it in the sentence. Answers whether the narration changed or the
// segment went.
template <class Test>
bool filter_segment(DirSeg& s, SegmentPieces& sp, std::uint8_t first, const Test& flags_piece, BodyDropResult& result,
                    std::vector<bool>& flags) {
    // (a narration holds a first character where one of its pieces does)
    if (!(sp.firsts & first)) return false;
    const auto& pieces = sp.pieces;
    if (pieces.empty()) return false;
    flags.assign(pieces.size(), false);
    bool any = false;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (!(pieces[i].firsts & first)) continue;
        const std::string& current = sp.normal(i);
        if (current.empty()) continue;
        std::optional<std::string_view> context;
        if (i > 0 && !marks_end_sentence(pieces[i - 1].punct)) context = sp.normal(i - 1);
        if (flags_piece(current, context)) flags[i] = any = true;
    }
    if (!any) return false;
    std::vector<const PieceView*> kept;
    for (std::size_t i = 0; i < pieces.size(); ++i)
        if (!flags[i]) kept.push_back(&pieces[i]);
    const bool has_content =
        std::any_of(kept.begin(), kept.end(), [](const PieceView* p) { return count_alphanumeric_up_to(p->text, 1) > 0; });
    result.excerpts.push_back(note_excerpt(s.narration));
    if (!has_content) {
        s.keep = false;
        ++result.dropped;
        return true;
    }
    std::string joined;
    for (const auto* p : kept) {
        joined += p->text;
        joined += p->punct;
    }
    std::string text(trim_unicode_white(joined));
    if (flags.back() && !kept.back()->punct.empty()) {
        const auto marks = utf8_code_points(kept.back()->punct);
        while (!text.empty()) {
            const auto cps = utf8_code_points(text);
            if (std::find(marks.begin(), marks.end(), cps.back()) == marks.end()) break;
            std::string last;
            append_utf8(last, cps.back());
            text.resize(text.size() - last.size());
        }
        if (pieces.back().punct.empty()) text += "。";
        else text += pieces.back().punct;
    }
    s.narration = std::move(text);
    return true;
}

// The piece before, in the same sentence, makes the claim a condition or a past state.
bool opens_a_condition(std::string_view prev) {
    if (prev.size() > 5) {
        for (std::string_view w : {"如果", "要是", "假如", "已经", "已經"})
            if (prev.starts_with(w)) return true;
        if (prev.ends_with("的话") || prev.ends_with("的話")) return true;
    }
    if (prev.size() > 2 && (prev.starts_with("if ") || prev.ends_with("的"))) return true;
    if (prev.size() > 4 && (prev.starts_with("when ") || prev.starts_with("once "))) return true;
    return false;
}

// The word sets of the sentence filters. The first-character sets are built with the
// program so that they are in the union of fixed sets before the first narration record is
// made; the needed words are sought in normalized pieces, copies no record holds, so those
// sets are scanned and stay out of the union.
//
// Every claim form holds one of these (the English one "world", as a normalized piece is
// lowered and the pattern's case folding gives those five letters no other form); a piece
// without any is not matched against the alternation.
const WordSet kClaimNeeds(std::array<std::string_view, 8>{"全服", "世界", "第一次", "首次", "百分之百", "必", "连胜", "world"});
// A piece is its narration's letters, digits, spaces and apostrophes, lowered: it holds a
// needed word only where the narration holds the word's first character (an ideograph has
// no case, and only "W" lowers to "w").
const WordSet kClaimFirstSet = joined_word_set(WordSet(kClaimFirstChars));
// Every fact form holds one of these (the English ones "cooldown", lowered as above).
const WordSet kFactNeeds(std::array<std::string_view, 5>{"冷却", "伤害", "码", "持续", "cooldown"});
// A piece holding one of these is about the interface, not a mechanic.
const WordSet kInterfaceWords(
    std::array<std::string_view, 9>{"键", "鍵", "按钮", "按鈕", "设成", "設成", "功能", "进度条", "進度條"});
const WordSet kFactFirstSet = joined_word_set(WordSet(kFactFirstChars));
// either filter's first characters: a narration with none is passed over by both
const WordSet kEitherFirst = joined_word_set(WordSet([] {
    std::array<std::string_view, kClaimFirstChars.size() + kFactFirstChars.size()> all{};
    std::copy(kFactFirstChars.begin(), kFactFirstChars.end(), std::copy(kClaimFirstChars.begin(), kClaimFirstChars.end(), all.begin()));
    return all;
}()));

// Which of the two filters may flag a piece of a narration, told from the characters it
// holds before it is cut. A piece goes only where its normalized text matches its filter's
// alternation, and a normalized text holds only characters of its narration (ASCII letters
// lowered): each form needs all its characters somewhere in the narration, and each English
// form its word among the kept characters in a row. The test asks less than the forms do
// (全 and 服 for 全服第一 and 全服首杀), never more.
class FilterGate {
public:
    FilterGate() {
        for (std::size_t k = 0; k < kChars.size(); ++k) needed_.add(kChars[k], std::uint64_t{1} << k);
        for (char32_t c = 0; c < 0x80; ++c) {
            if (keeps_in_normalized_clause(c))
                ascii_[c] = (c | 0x20) >= U'a' && (c | 0x20) <= U'z' ? static_cast<char>(c | 0x20) : 1;
            flags_[c] = (c >= U'0' && c <= U'9' ? kDigit : 0) | ((c | 0x20) == U'w' ? kW : 0);
        }
    }

    // kClaimFirst and kFactFirst, as the filters may flag a piece of `text`.
    std::uint8_t of(std::string_view text) const {
        // One pass: the needed characters held, as bits; whether an ASCII digit and a "w"
        // (of "world first", and of "cooldown" in both English forms) are; and the kept
        // characters in a row, ASCII letters lowered and any other kept character as 1.
        const std::size_t n = text.size();
        letters_.resize(n);
        char* out = letters_.data();
        std::size_t kept = 0;
        std::uint64_t held = 0;
        unsigned seen = 0;  // kDigit, kW
        for (std::size_t i = 0; i < n;) {
            const auto b0 = static_cast<unsigned char>(text[i]);
            if (b0 < 0x80) {
                const char kind = ascii_[b0];
                out[kept] = kind;
                kept += kind != 0;
                seen |= flags_[b0];
                ++i;
                continue;
            }
            char32_t c;
            const std::size_t len = utf8_step(text, i, c);
            i += len;
            if (len == 1) continue;  // an invalid byte, which the normalizing drops
            held |= needed_.of(c);
            if (keeps_in_normalized_clause(c)) out[kept++] = 1;
        }
        const auto has = [&](std::size_t k) { return (held >> k & 1) != 0; };
        const std::string_view row(out, kept);
        const bool w = seen & kW;
        // \d is any decimal digit, which the normalizing keeps: beside the ASCII ones, any
        // character that may be one counts, looked for only where a form needs it
        const auto digit = [&] { return (seen & kDigit) || holds_other_digit(text); };
        const bool claims = (has(kQuan) && has(kFu)) || (has(kShi) && has(kJie)) ||
                            (has(kCi) && (has(kDi) || has(kShou)) &&
                             ((has(kTong) && has(kGuan)) || (has(kDan) && has(kShua)))) ||
                            (has(kBai) && has(kFen) && has(kZhi)) ||
                            (has(kBi) && (has(kDiao) || has(kChu) || has(kZhong))) ||
                            (has(kLian) && has(kSheng) && digit()) || (w && row.find("world") != row.npos);
        // every fact form holds a decimal digit
        const bool facts = ((has(kLeng) && has(kQue)) || (has(kShang) && has(kHai)) || has(kMa) ||
                            (has(kChi) && has(kXu) && has(kMiao)) || (w && row.find("cooldown") != row.npos)) &&
                           digit();
        return (claims ? kClaimFirst : 0) | (facts ? kFactFirst : 0);
    }

private:
    // Whether the text holds a character outside ASCII that may be a decimal digit.
    static bool holds_other_digit(std::string_view text) {
        for (std::size_t i = 0; i < text.size();) {
            char32_t c;
            const std::size_t len = utf8_step(text, i, c);
            i += len;
            if (len > 1 && digit_kind(c) != Digit::No) return true;
        }
        return false;
    }

    // the characters the forms need, and the number of each
    static constexpr std::array<std::string_view, 28> kChars{
        "全", "服", "世", "界", "次", "第", "首", "通", "关", "单", "刷", "百", "分", "之",
        "必", "掉", "出", "中", "连", "胜", "冷", "却", "伤", "害", "码", "持", "续", "秒"};
    enum : std::size_t {
        kQuan, kFu, kShi, kJie, kCi, kDi, kShou, kTong, kGuan, kDan, kShua, kBai, kFen, kZhi, kBi, kDiao,
        kChu, kZhong, kLian, kSheng, kLeng, kQue, kShang, kHai, kMa, kChi, kXu, kMiao
    };
    CharBits<std::uint64_t> needed_;  // of each needed character, its bit
    static constexpr std::uint8_t kDigit = 1, kW = 2;
    std::array<char, 0x80> ascii_{};  // of each ASCII byte: 0 dropped, 1 kept, not a letter, else the letter lowered
    std::array<std::uint8_t, 0x80> flags_{};  // of each ASCII byte: kDigit for a digit, kW for w and W
    mutable std::string letters_;     // the row of kept characters of the text last read
};

// 2. Sentences that claim rankings and records; 3. sentences that state game mechanics as
// fact, unless about the interface or conditional.
void run_sentence_filters(TextRulesRun& run) {
    const Regex& claims = kRecordClaimAny.get();
    const Regex& facts = kMechanicFactAny.get();
    const auto claim = [&](std::string_view piece, std::optional<std::string_view>) {
        return kClaimNeeds.scan(piece) && claims.is_match(piece);
    };
    const auto fact = [&](std::string_view piece, std::optional<std::string_view> prev) {
        if (!kFactNeeds.scan(piece) || kInterfaceWords.scan(piece)) return false;
        if (prev && opens_a_condition(*prev)) return false;
        return facts.is_match(piece);
    };
    FilterGate gate;
    BodyDropResult claimed, stated;
    SegmentPieces sp;
    std::vector<bool> flags;
    for (DirSeg& s : run.segs) {
        if (!s.keep || !kEitherFirst.any_in(s.narration) || is_held(s) || is_opener(s)) continue;
        std::uint8_t may = gate.of(s.narration);
        if (!may) continue;
        sp.cut(s.narration, kClaimFirstSet, kFactFirstSet);
        if ((may & kClaimFirst) && filter_segment(s, sp, kClaimFirst, claim, claimed, flags)) {
            if (!s.keep) continue;
            // the narration is new
            may = gate.of(s.narration);
            if (!(may & kFactFirst)) continue;
            sp.cut(s.narration, kClaimFirstSet, kFactFirstSet);
        }
        if (may & kFactFirst) filter_segment(s, sp, kFactFirst, fact, stated, flags);
    }
    log_sentence_filter(run, claimed, kListALeadIn.get(), kListAMiddle.get(), " ");
    log_sentence_filter(run, stated, kListBLeadIn.get(), kListBMiddle.get(), " | ");
}

// The summing-up and "not this" patterns are alternations of these words: a clause holding
// none of them is not matched against either, and a narration holding none has no such
// clause. Built with the program, so that it is in the union before the first record.
// (For the English forms, a part every spelling of them holds.)
const WordSet kPairOpeners = joined_word_set(WordSet(std::array<std::string_view, 25>{
    "总而言之", "综上所述", "一句话总结", "总的来说", "总结一下", "简而言之", "一言以蔽之", "归纳一下", "總而言之",
    "綜上所述", "一句話總結", "總的來說", "總結一下", "簡而言之", "歸納一下", "summary", "sum up", "ll in all",
    "story short", "a nutshell", "不是", "并非", "並非", "绝非", "絕非"}));

// 4. Clauses that sum up or set up a "not this but that" pair.
void drop_clause_pair_patterns(TextRulesRun& run) {
    const auto p = cell(Cell::CLAUSE_PAIR_PATTERNS);
    const Regex& a = p[0];
    const Regex& b = p[1];
    const Regex& c = p[2];
    ClauseRule rule;
    rule.exempt = [](const DirSeg& seg) { return !kPairOpeners.any_in(seg.narration) || is_held(seg) || is_opener(seg); };
    rule.flag = [&](const DirSeg&, const std::vector<std::string_view>& clauses, std::size_t i) {
        return kPairOpeners.any_in(clauses[i]) && clause_matches_patterns(clauses, a, b, c, i);
    };
    rule.keep = [&](const std::vector<std::string_view>& clauses, const std::vector<bool>& flags) {
        std::vector<std::string_view> kept;
        for (std::size_t i = 0; i < clauses.size();) {
            if (!flags[i]) {
                kept.push_back(clauses[i]);
                ++i;
            } else if (open_clause_continues_with(clauses, c, i)) {
                i += 2;
            } else {
                std::size_t j = i;
                while (j < clauses.size() && !closes_sentence(clauses[j])) ++j;
                i = j + 1;
            }
        }
        return kept;
    };
    rule.acceptance = Acceptance::NotDangling;
    rule.min_alnum = 4;
    rule.preview = PreviewForm::Collapsed18;
    rule.rewritten_label = kPairRewritten.get();
    rule.dropped_label = kPairDropped.get();
    rule.note_tail = kPairTail.get();
    rule.dropped_tail = kPairDroppedTail.get();
    append_rule_summary(run.log, kPairLeadIn.get(), run_clause_rule(run, rule), kPairMiddle.get(), 4);
}

// 5. Percentages held against the review notes.
void check_review_note_claims(TextRulesRun& run) {
    const auto texts = check_percent_claims(run.segs, *run.evidence.review_notes,
                                            run.evidence.kill_times.value_or(std::vector<double>{}));
    append_rule_summary(run.log, kPercentLeadIn.get(), texts, kCountMiddle.get(), 4);
}

// An optional sign and decimal digits that fit a signed 32-bit integer.
std::optional<std::int32_t> parse_signed_decimal(std::string_view text) {
    std::size_t i = 0;
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        i = 1;
    }
    if (i == text.size()) return std::nullopt;
    std::int64_t v = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        v = v * 10 + (text[i] - '0');
        if (v > 2147483648LL) return std::nullopt;
    }
    if (negative) v = -v;
    if (v > std::numeric_limits<std::int32_t>::max() || v < std::numeric_limits<std::int32_t>::min())
        return std::nullopt;
    return static_cast<std::int32_t>(v);
}

// The numbers the review digest states: the second section of the first digest note, up to
// "。"; nothing when no note is a digest.
std::optional<std::vector<std::int32_t>> digest_numbers(const std::vector<TimedText>& notes, const Regex& number) {
    const auto it = std::find_if(notes.begin(), notes.end(),
                                 [](const TimedText& n) { return n.second.starts_with(kDigestMarker.get()); });
    if (it == notes.end()) return std::nullopt;
    std::vector<std::int32_t> out;
    const std::string_view text = it->second;
    const std::string_view marker = kDigestSection.get();
    std::string_view digest;
    if (const std::size_t first = text.find(marker); first != std::string_view::npos) {
        digest = text.substr(first + marker.size());
        if (const std::size_t next = digest.find(marker); next != std::string_view::npos) digest = digest.substr(0, next);
    }
    if (const std::size_t stop = digest.find("。"); stop != std::string_view::npos) digest = digest.substr(0, stop);
    for (const RegexMatch& m : number.find_all(digest)) {
        if (auto v = parse_signed_decimal(m.group(1).value_or(std::string_view()))) out.push_back(*v);
    }
    return out;
}

bool states_unbacked_number(std::string_view clause, const Regex& a, const Regex& b,
                            const std::vector<std::int32_t>& collected) {
    for (const Regex* re : {&a, &b}) {
        for (const RegexMatch& m : re->find_all(clause)) {
            const std::string_view stated = m.group(1).value_or(std::string_view());
            if (auto n = parse_signed_decimal(stated)) {
                if (*n >= 0 && *n <= 9) continue;
                if (std::find(collected.begin(), collected.end(), *n) == collected.end()) return true;
            } else if (char_count(stated) > 1) {
                return true;
            }
        }
    }
    return false;
}

// 6. Counts that the review digest does not back.
void drop_numbers_outside_digest(TextRulesRun& run) {
    const auto p = cell(Cell::NUMBER_CLAIM_PATTERNS);
    const auto digest = digest_numbers(*run.evidence.review_notes, p[0]);
    if (!digest) return;
    const std::vector<std::int32_t>& collected = *digest;
    std::vector<std::string> notes;
    for (DirSeg& seg : run.segs) {
        if (!seg.keep || is_unicode_blank(seg.narration)) continue;
        const auto& clauses = run.clauses_of(seg);
        std::vector<bool> flags(clauses.size());
        bool any = false;
        for (std::size_t i = 0; i < clauses.size(); ++i) {
            flags[i] = states_unbacked_number(clauses[i], p[1], p[2], collected);
            any = any || flags[i];
        }
        if (!any) continue;
        std::string text = rejoin_clauses(keep_unflagged_clauses(clauses, flags));
        const std::string preview = first_chars(seg.narration, 16);
        if (count_alphanumeric(text) < 2) {
            seg.keep = false;
            notes.push_back(fmt::format("{}{}{}{}", kDroppedLabel.get(), kPreviewOpen.get(), preview,
                                        kDigestDropped.get()));
        } else {
            seg.narration = std::move(text);
            notes.push_back(fmt::format("{}{}{}{}", kRewrittenLabel.get(), kPreviewOpen.get(), preview,
                                        kDigestChanged.get()));
        }
    }
    append_rule_summary(run.log, kDigestLeadIn.get(), notes, kCountMiddle.get(), 4);
}

bool names_item(std::string_view item, std::string_view text) { return longest_mentioned_suffix(item, text).first; }

// The record the naming tail is about: the longest named one, else the earliest near T.
std::optional<std::size_t> choose_loot_record(const std::vector<LootRollRecord>& records, std::string_view tail,
                                              double t_start) {
    std::optional<std::size_t> best;
    std::size_t best_len = 0;
    for (std::size_t r = 0; r < records.size(); ++r) {
        const auto [found, len] = longest_mentioned_suffix(records[r].item, tail);
        if (found && len >= best_len) {
            best = r;
            best_len = len;
        }
    }
    if (best) return best;
    for (std::size_t r = 0; r < records.size(); ++r) {
        const double t = records[r].time;
        if (t < t_start - 1 || t > t_start + 25) continue;
        if (!best || t < records[*best].time) best = r;
    }
    return best;
}

bool is_loot_target(const DirSeg& cand, const LootRollRecord& rec, const std::vector<LootRollRecord>& records) {
    if (contains_any_word(cand.narration, kLootBlocking.get())) return false;
    if (names_item(rec.item, cand.narration)) return true;
    if (cand.ev && cand.ev->starts_with(loot_event_prefix()) && cand.ev->find(rec.item) != std::string::npos) return true;
    if (cand.at && std::abs(*cand.at - rec.time) <= 1.5) return true;
    if (cand.t_start < rec.time - 1.5 || cand.t_start > rec.time + 4) return false;
    if (contains_any_word(cand.narration, kLootRoom.get())) return false;
    return std::none_of(records.begin(), records.end(), [&](const LootRollRecord& other) {
        return other.item != rec.item && names_item(other.item, cand.narration);
    });
}

std::optional<std::size_t> find_loot_target(const std::vector<DirSeg>& segs, std::size_t from,
                                            const LootRollRecord& rec, const std::vector<LootRollRecord>& records) {
    int met = 0;
    for (std::size_t j = from; j < segs.size() && met < 2; ++j) {
        if (!segs[j].keep || is_unicode_blank(segs[j].narration)) continue;
        ++met;
        if (is_loot_target(segs[j], rec, records)) return j;
    }
    return std::nullopt;
}

// 7. Loot named before it drops moves to the drop: into the segment there, or a new one.
std::vector<std::string> move_early_loot_mentions(TextRulesRun& run, const std::vector<LootRollRecord>& records) {
    std::vector<std::string> notes;
    auto& segs = run.segs;
    for (std::size_t i = 0; i < segs.size(); ++i) {
        if (!segs[i].keep || is_unicode_blank(segs[i].narration)) continue;
        const std::string narration = segs[i].narration;
        const auto clauses = split_clauses(narration);
        const auto naming = find_roll_talk_clause(clauses, records);
        if (!naming) continue;
        std::string tail;
        for (std::size_t k = *naming; k < clauses.size(); ++k) tail += clauses[k];
        const double t_start = segs[i].t_start;
        const auto chosen = choose_loot_record(records, tail, t_start);
        if (!chosen) continue;
        const LootRollRecord& rec = records[*chosen];
        if (rec.time < 0 || !(rec.time > t_start + 2)) continue;
        std::string moved(strip_trailing_clause_punct(trim_unicode_white(tail)));
        const std::string head =
            rejoin_clauses(std::vector<std::string_view>(clauses.begin(), clauses.begin() + *naming));
        const std::string preview = first_chars(narration, 16);
        if (const auto target = find_loot_target(segs, i + 1, rec, records)) {
            DirSeg& tg = segs[*target];
            if (names_item(rec.item, tg.narration) && names_item(rec.item, moved)) {
                notes.push_back(fmt::format("{}{}{}{}", kLootLabelKept.get(), kPreviewOpen.get(), preview,
                                            kLootTailKept.get()));
            } else {
                tg.narration = moved + std::string(kLootJoiner.get()) + std::string(trim_unicode_white(tg.narration));
                notes.push_back(fmt::format("{}{}{}{}", kLootLabelMoved.get(), kPreviewOpen.get(), preview,
                                            kLootTailMoved.get()));
            }
            if (!tg.at) tg.at = rec.time;
        } else {
            const double new_start = rec.time + 0.8;
            std::size_t later = i + 1;
            while (later < segs.size() && !(segs[later].t_start > new_start)) ++later;
            if (later < segs.size() && segs[later].t_start - new_start < 2) continue;
            const double new_end = later < segs.size() ? std::min(new_start + 4.5, segs[later].t_start) : new_start + 4.5;
            DirSeg added = new_dir_seg(new_start, new_end, rejoin_clauses({std::string_view(moved)}));
            added.at = rec.time;
            added.ev = fmt::format("{}{}{}{}", loot_event_prefix(), kLootEvMiddle.get(), rec.item, kLootEvTail.get());
            if (later > 0 && segs[later - 1].t_end > new_start) segs[later - 1].t_end = new_start;
            segs.insert(segs.begin() + static_cast<std::ptrdiff_t>(later), std::move(added));
            notes.push_back(fmt::format("{}{}{}{}", kLootLabelInserted.get(), kPreviewOpen.get(), preview,
                                        kLootTailInserted.get()));
        }
        segs[i].narration = head;
    }
    return notes;
}

// 7 and 8. Loot timing, then the loot-roll claims, under one summary.
void run_loot_rules(TextRulesRun& run) {
    if (!run.evidence.loot_notes || run.evidence.loot_notes->empty()) return;
    const std::vector<LootRollRecord> records = parse_loot_notes(*run.evidence.loot_notes);
    if (records.empty()) return;
    std::vector<std::string> notes = move_early_loot_mentions(run, records);
    std::vector<std::string> claims = check_loot_roll_claims(run.segs, *run.evidence.loot_notes);
    notes.insert(notes.end(), std::make_move_iterator(claims.begin()), std::make_move_iterator(claims.end()));
    append_rule_summary(run.log, kLootLeadIn.get(), notes, kCountMiddle.get(), 6);
}

// How many rationed clauses a recording of this length may keep: round(outDur / 25), at least 2.
std::uint64_t rationed_clause_cap(double out_dur) {
    const double r = std::round(out_dur / 25.0);
    std::uint64_t m = 0;
    if (std::isnan(r) || r <= 0) m = 0;
    else if (r >= 18446744073709551615.0) m = std::numeric_limits<std::uint64_t>::max();
    else m = static_cast<std::uint64_t>(r);
    return m < 3 ? 2 : m;
}

// The last kept clause takes a full stop when the removed clause ended the sentence.
void close_last_kept_clause(std::string& clause) {
    const std::string_view whole = clause;
    const std::string_view inner = trim_unicode_white(whole);
    const std::string_view trimmed = whole.substr(0, static_cast<std::size_t>(inner.data() - whole.data()) + inner.size());
    if (trimmed.ends_with(",") || trimmed.ends_with(";")) {
        clause = std::string(trimmed.substr(0, trimmed.size() - 1)) + ".";
    } else {
        for (std::string_view mark : {"，", "、", "；"}) {
            if (trimmed.ends_with(mark)) {
                clause = std::string(trimmed.substr(0, trimmed.size() - mark.size())) + "。";
                return;
            }
        }
    }
}

// 9. Plain game recordings keep an evenly spread few of the rationed phrases.
void thin_rationed_phrases(TextRulesRun& run) {
    if (run.style != "game" || !run.evidence.out_dur || !(*run.evidence.out_dur > 0)) return;
    const std::uint64_t m = rationed_clause_cap(*run.evidence.out_dur);
    const Regex& pattern = cell_re(Cell::RATIONED_PHRASE_RE);
    std::vector<std::pair<std::size_t, std::size_t>> candidates;
    for (std::size_t i = 0; i < run.segs.size(); ++i) {
        const DirSeg& seg = run.segs[i];
        if (!seg.keep || is_unicode_blank(seg.narration) || is_held(seg) || is_opener(seg)) continue;
        const auto& clauses = run.clauses_of(seg);
        for (std::size_t j = 0; j < clauses.size(); ++j)
            if (pattern.is_match(clauses[j])) candidates.emplace_back(i, j);
    }
    const std::uint64_t n = candidates.size();
    if (n <= m) return;
    std::vector<bool> picked(n, false);
    for (std::uint64_t j = 0; j < m; ++j) picked[(j * (n - 1) + (m - 1) / 2) / (m - 1)] = true;
    picked.front() = picked.back() = true;
    std::map<std::size_t, std::vector<std::size_t>> removal;
    for (std::uint64_t k = 0; k < n; ++k)
        if (!picked[k]) removal[candidates[k].first].push_back(candidates[k].second);
    std::vector<std::string> notes;
    for (const auto& [i, removed] : removal) {
        DirSeg& seg = run.segs[i];
        const auto& clauses = run.clauses_of(seg);
        std::vector<std::string> kept;
        for (std::size_t c = 0; c < clauses.size(); ++c) {
            if (std::find(removed.begin(), removed.end(), c) == removed.end()) {
                kept.emplace_back(clauses[c]);
            } else if (closes_sentence(clauses[c]) && !kept.empty()) {
                close_last_kept_clause(kept.back());
            }
        }
        const std::vector<std::string_view> views(kept.begin(), kept.end());
        std::string text = rejoin_clauses(views);
        const std::string preview = note_excerpt(seg.narration);
        if (is_dangling_after_comma(views, views.size(), text) || count_alphanumeric(text) < 4) {
            seg.keep = false;
            notes.push_back(fmt::format("{}{}{}{}", kDroppedLabel.get(), kPreviewOpen.get(), preview,
                                        kThinDropped.get()));
        } else {
            seg.narration = std::move(text);
            notes.push_back(fmt::format("{}{}{}{}", kRewrittenLabel.get(), kPreviewOpen.get(), preview,
                                        kThinChanged.get()));
        }
    }
    std::sort(notes.begin(), notes.end());
    append_rule_summary(run.log, kThinLeadIn.get(), notes, kCountMiddle.get(), 4);
}

// 10. Count words, in every segment but the opener, kept or not.
void rewrite_count_words(TextRulesRun& run) {
    // a narration that can hold no count form is left as it is, without being copied and read again
    std::size_t total = 0;
    for (DirSeg& seg : run.segs) {
        if (!may_hold_count_form(seg.narration) || is_opener(seg)) continue;
        CountRewriteResult r = apply_count_rules(seg.narration, run.lang);
        if (r.count == 0) continue;
        seg.narration = std::move(r.text);
        total += r.count;
    }
    if (total > 0) run.log.push_back(fmt::format("{}{}{}", kCountLeadIn.get(), total, kCountTail.get()));
}

}  // namespace

void run_opening_rules(TextRulesRun& run) {
    widen_punctuation(run);
    run_sentence_filters(run);
    drop_clause_pair_patterns(run);
    const bool has_review = run.evidence.review_notes && !run.evidence.review_notes->empty();
    if (has_review) check_review_note_claims(run);
    if (has_review) drop_numbers_outside_digest(run);
    run_loot_rules(run);
    thin_rationed_phrases(run);
    rewrite_count_words(run);
}

// Decodes every protected text of the group and compiles its patterns.
std::size_t build_opening_literals() {
    return build_cells(kWidenLeadIn, kWidenTail, kListALeadIn, kListAMiddle, kListBLeadIn, kListBMiddle, kFilterTail,
                       kPairLeadIn, kPairMiddle, kRewrittenLabel, kDroppedLabel, kPairRewritten, kPairDropped, kPairTail,
                       kPairDroppedTail, kPreviewOpen, kPercentLeadIn,
                       kCountMiddle, kDigestMarker, kDigestSection, kDigestLeadIn, kDigestChanged, kDigestDropped,
                       kLootBlocking, kLootRoom, kLootEvMiddle, kLootEvTail, kLootJoiner, kLootLabelKept, kLootLabelMoved,
                       kLootLabelInserted, kLootTailKept, kLootTailMoved, kLootTailInserted, kLootLeadIn, kThinLeadIn,
                       kThinChanged, kThinDropped, kCountLeadIn, kCountTail);
}

}  // namespace velkaro::director
