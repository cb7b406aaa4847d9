// Narration claims held against the game evidence: deaths, sent-home claims, the active
// voice and strike percentages.
#include "director/rules/utf8_step.h"
#include "director/rules/claims.h"

#include <algorithm>
#include <cmath>
#include <span>

#include "director/rules/clauses.h"
#include "director/rules/filters.h"
#include "director/rules/numerals.h"
#include "director/rules/text_forms.h"
#include "director/rules/pattern_cells.h"
#include "director/rules/word_set.h"
#include "util/protected.h"
#include "util/regex.h"
#include "util/text.h"

namespace velkaro::director {

namespace {

// --- death talk -------------------------------------------------------------------

// Words holding 死 that never speak of a death.
VK_PROTECTED_TEXT(kDeathMaskA, "死角");
VK_PROTECTED_TEXT(kDeathMaskB, "死磕");
VK_PROTECTED_WORDS(kDeathPhrases, "阵亡", "死了", "挂了", "倒地", "躺了", "被击杀", "被干掉", "被秒了", "扑街", "暴毙",
                   "died", "got killed");
VK_PROTECTED_WORDS(kAfterDeathPhrases, "复活", "跑尸", "释放灵魂", "灵魂医者", "回到尸体", "墓地");
VK_PROTECTED_WORDS(kDeathExemptions, "差点死", "险些", "没死", "不死", "装死", "假死", "死亡骑士", "死亡之翼", "如果死");
// Cut before the exemption test: "不死不休" fights to the death, it does not survive.
VK_PROTECTED_TEXT(kExemptionMaskA, "死不");
VK_PROTECTED_TEXT(kExemptionMaskB, "不休");
VK_PROTECTED_TEXT(kSurvivalA, "活了下来");
VK_PROTECTED_TEXT(kSurvivalB, "死里逃生");
VK_PROTECTED_WORDS(kOwnDeathWords, "阵亡", "挂了", "倒地", "扑街", "暴毙", "被秒", "跪了", "凉了", "被击杀", "被干掉",
                   "倒下了");
VK_PROTECTED_WORDS(kDeathBlockers, "不死", "没死", "差点死", "死亡骑士", "死角", "死磕", "死守", "打死", "杀死", "弄死",
                   "死敌", "要死", "死活");
VK_PROTECTED_TEXT(kDeathTrimLead, "删「");
VK_PROTECTED_TEXT(kDeathTrimTail, "」里的死亡说法");
VK_PROTECTED_TEXT(kDeathDropLead, "弃「");
VK_PROTECTED_TEXT(kDeathDropTail, "」：死亡无据");

// --- active voice, sent home ------------------------------------------------------

VK_PROTECTED_WORDS(kActivePhrases, "击杀了", "干掉了", "杀了", "反杀", "秒了", "带走了", "打死了");
VK_PROTECTED_WORDS(kSentHomeClaims, "打回老家", "让他回家", "请他回城", "打回泉水", "回老家了");
VK_PROTECTED_WORDS(kSentHomeBlockers, "差点", "没能", "想要", "准备", "如果", "可惜");
VK_PROTECTED_WORDS(kSentHomeActions, "打回", "赶回", "逼回", "劝退");
VK_PROTECTED_WORDS(kCompletionMarkers, "一套带走", "直接带走", "成功", "了", "又", "已经", "终于");

// --- percentages ------------------------------------------------------------------

// Six alternatives: 1 digits + %, 2 百分之 + numeral, 3 tenths + 4 rest, 5 fraction, 6 half.
VK_PROTECTED_PATTERN(kClaimPattern,
                     R"(([0-9]+)\s*[%％]|百分之([零一二两兩三四五六七八九十百]+)|([一二两兩三四五六七八九十])成([半多一二三四五六七八九])?|(四分之三|四分之一|三分之二|三分之一)|(一半))");
// A kill the narration claims; a clause that says the kill almost happened, did not, or
// was the player's own death claims none.
VK_PROTECTED_WORDS(kKillWords, "击杀", "杀了", "杀掉", "秒杀", "秒了", "一套带走", "直接带走", "带走了", "打死", "干掉",
                   "收掉", "收了他", "拿下人头", "拿到人头", "斩杀", "killed", "one-shot", "one shot");
VK_PROTECTED_WORDS(kKillMisses, "差点", "差一点", "险些", "没能", "没杀", "没带走", "没打死", "未能", "被", "almost",
                   "nearly");
VK_PROTECTED_TEXT(kKillTrimLead, "删「");
VK_PROTECTED_TEXT(kKillTrimTail, "」里无据的击杀：目标还剩");
VK_PROTECTED_TEXT(kKillDropLead, "弃「");
VK_PROTECTED_TEXT(kKillDropTail, "」：击杀无据，目标还剩");
VK_PROTECTED_TEXT(kMisleadLead, "误导「");
VK_PROTECTED_TEXT(kMisleadA, "」：");
VK_PROTECTED_TEXT(kMisleadB, "说的是剩余，但出手前是");
VK_PROTECTED_TEXT(kMisleadC, "%，这一下只打掉");
VK_PROTECTED_TEXT(kMisleadClose, "%");
VK_PROTECTED_TEXT(kChangeLead, "改「");
VK_PROTECTED_TEXT(kChangeMid, "」百分比：");
VK_PROTECTED_TEXT(kPercentTrimLead, "删「");
VK_PROTECTED_TEXT(kPercentTrimTail, "」里无据的百分比");
VK_PROTECTED_TEXT(kPercentDropLead, "弃「");
VK_PROTECTED_TEXT(kPercentDropTail, "」：百分比无据");

constexpr std::string_view kStrikePhrases[] = {"刺骨", "打完", "打上去", "打出去", "按下去", "按出去",
                                               "砸下去", "甩了", "按了", "放了", "交了", "出手了"};
constexpr std::string_view kAfterContext[] = {"的时候", "的時候", "时", "時", "才", "再按",
                                              "就按", "身上", "的目标", "的目標", "血的"};
constexpr std::string_view kBeforeContext[] = {"出手时", "出手時", "出手的时候", "出手的時候", "出手前", "出手之前",
                                               "下手前", "下手之前", "按下去之前", "按之前", "打之前"};
constexpr std::string_view kRemainingEndings[] = {"还剩", "還剩", "剩下", "只剩", "就剩", "剩"};
constexpr std::u32string_view kClauseMarkChars = U"，,。.；;！!？?—";
constexpr std::string_view kNumerals[] = {"零", "一", "二", "三", "四", "五", "六", "七", "八", "九", "十"};

bool has(std::string_view text, std::string_view phrase) { return text.find(phrase) != std::string_view::npos; }

bool has_any(std::string_view text, const WordSet& words) { return words.any_in(text); }

std::string delete_all(std::string text, std::string_view phrase) {
    if (phrase.empty()) return text;
    const std::size_t first = text.find(phrase);
    if (first == std::string::npos) return text;  // the common case: nothing to delete, nothing copied
    std::string out(text, 0, first);
    for (std::size_t i = first + phrase.size();;) {
        const auto at = text.find(phrase, i);
        if (at == std::string::npos) {
            out.append(text, i);
            break;
        }
        out.append(text, i, at - i);
        i = at + phrase.size();
    }
    return out;
}

std::string without_death_masks(std::string_view text) {
    return delete_all(delete_all(std::string(text), kDeathMaskA.get()), kDeathMaskB.get());
}

// The smallest start of any listed phrase.
template <typename List>
std::optional<std::size_t> earliest(std::string_view text, const List& list) {
    std::optional<std::size_t> best;
    for (std::string_view p : list) {
        if (p.empty()) continue;
        const auto at = text.find(p);
        if (at != std::string_view::npos && (!best || at < *best)) best = at;
    }
    return best;
}

bool in_window(double t, double lo, double hi) { return t >= lo && t <= hi; }

double span_end(const DirSeg& s) { return std::isfinite(s.t_end) ? std::max(s.t_start, s.t_end) : s.t_start; }

bool kept_text_passes(std::string_view text) {
    if (text.empty()) return false;
    const std::size_t n = count_alphanumeric(text);
    const bool ends = text.ends_with("。") || text.ends_with("！") || text.ends_with("？");
    return (ends && n >= 2) || n >= 4;
}

// Every word a clause needs before it can be flagged or claim a death. Without 死 a
// narration holds no mask, so its masked clauses are its own clauses and a narration
// holding none of these words leaves every clause unflagged.
const WordSet& death_trigger_words() {
    static const WordSet kAnyTrigger = [] {
        std::vector<std::string_view> words{"躺", "死", kSurvivalA.get(), kSurvivalB.get()};
        for (const auto* list : {&kOwnDeathWords, &kDeathPhrases, &kAfterDeathPhrases})
            for (std::string_view w : list->get())
                if (!w.empty()) words.push_back(w);
        return joined_word_set(WordSet(words));
    }();
    return kAnyTrigger;
}

// The claim words and the action words in one set: a text holding neither claims nothing.
const WordSet& sent_home_leads() {
    static const WordSet kLeads = [] {
        std::vector<std::string_view> words;
        for (const auto* list : {&kSentHomeClaims, &kSentHomeActions})
            for (std::string_view w : list->get())
                if (!w.empty()) words.push_back(w);
        return joined_word_set(WordSet(words));
    }();
    return kLeads;
}

// The fixed word sets of the death and sent-home checks, built when the program starts
// rather than on first use: so they are in the union the first run's narration records are
// made with, and that run's questions are answered from its records too.
[[maybe_unused]] const bool kClaimSetsJoined = [] {
    death_trigger_words();
    sent_home_leads();
    word_set_of<kOwnDeathWords>();
    word_set_of<kDeathBlockers>();
    word_set_of<kDeathPhrases>();
    word_set_of<kAfterDeathPhrases>();
    word_set_of<kDeathExemptions>();
    word_set_of<kSentHomeClaims>();
    word_set_of<kSentHomeBlockers>();
    word_set_of<kSentHomeActions>();
    word_set_of<kCompletionMarkers>();
    return true;
}();

}  // namespace

bool claims_own_death(std::string_view text) {
    if (has(text, "躺") || has_any(text, word_set_of<kOwnDeathWords>())) return true;
    if (!has(text, "死")) return false;
    return !has_any(text, word_set_of<kDeathBlockers>());
}

std::vector<std::string> apply_death_claim_rules(std::vector<DirSeg>& segs, const std::vector<double>& death_times,
                                                 const std::vector<double>& kill_times) {
    const std::vector<double> deaths = sorted_times(death_times);
    std::vector<std::size_t> claimed;
    std::vector<std::string> notes;
    const auto& count_re = cell_re(Cell::DEATH_ORDINAL_RE);
    const WordSet& kAnyTrigger = death_trigger_words();
    for (auto& seg : segs) {
        if (!seg.keep || !kAnyTrigger.any_in(seg.narration) || is_unicode_blank(seg.narration)) continue;
        const double start = seg.t_start, end = span_end(seg);
        const auto so_far = static_cast<std::uint64_t>(
            std::count_if(deaths.begin(), deaths.end(), [&](double d) { return d <= end + 3; }));
        std::optional<std::size_t> near;
        for (std::size_t k = 0; k < deaths.size() && !near; ++k)
            if (in_window(deaths[k], start - 8, end + 8)) near = k;
        for (std::size_t k = 0; k < deaths.size() && !near; ++k)
            if (deaths[k] >= start - 20 && deaths[k] < start - 8 &&
                std::find(claimed.begin(), claimed.end(), k) == claimed.end())
                near = k;
        const bool recent = std::any_of(deaths.begin(), deaths.end(),
                                        [&](double d) { return in_window(d, start - 90, start + 3); });
        const bool kill_nearby = !near && std::any_of(kill_times.begin(), kill_times.end(), [&](double k) {
            return in_window(k, start - 8, end + 3);
        });
        // The narration itself, not a copy: it stays as it is until the rewrite below, and
        // its record answers the word sets' questions about it and its clauses.
        const std::string_view before = seg.narration;
        const auto clauses = split_clauses(before);
        std::vector<bool> flags(clauses.size(), false);

        // Each clause without the masks, made once: a narration holding neither mask is its
        // own masked text, and so is each of its clauses.
        const bool maskable = has(before, kDeathMaskA.get()) || has(before, kDeathMaskB.get());
        std::vector<std::string> masked_copies;
        std::vector<std::string_view> masked;
        if (maskable) {
            masked_copies.reserve(clauses.size());
            for (auto c : clauses) masked_copies.push_back(without_death_masks(c));
            masked.assign(masked_copies.begin(), masked_copies.end());
        } else {
            masked = clauses;
        }
        // each masked clause's own-death answer, asked once for the death talk and the verdicts
        std::vector<bool> own_death(masked.size());
        bool own_clause = false;
        for (std::size_t i = 0; i < masked.size(); ++i)
            if ((own_death[i] = claims_own_death(masked[i]))) own_clause = true;
        const bool death_talk =
            (has_any(maskable ? std::string_view(without_death_masks(before)) : before, word_set_of<kDeathPhrases>()) ||
             own_clause) &&
            !kill_nearby && !has(before, "旗");

        bool claims_near = false;
        for (std::size_t i = 0; i < clauses.size(); ++i) {
            const std::string_view s = masked[i];
            // The count test: flag, keep, or pass on.
            enum { Pass, Keep, Flag } verdict = Pass;
            auto read_count = [&]() -> std::optional<std::uint64_t> {
                // every count the pattern reads ends in one of these: a clause without any holds none
                if (!has(s, "次") && !has(s, "回") && !has(s, "遍")) return std::nullopt;
                const auto m = count_re.find(s);
                if (!m || !m->group(1)) return std::nullopt;
                return parse_death_count(*m->group(1));
            };
            if (own_death[i]) {
                if (auto n = read_count()) {
                    if (*n > so_far) verdict = Flag;
                    else if (!has(s, "第")) verdict = Keep;
                }
            } else if (death_talk) {
                if (auto n = read_count()) {
                    if (has(s, "第") ? *n != so_far : *n > so_far) verdict = Flag;
                }
            }
            if (verdict == Flag) flags[i] = true;
            if (verdict != Pass) continue;
            // Death decisions.
            if (near && (has(s, kSurvivalA.get()) || has(s, kSurvivalB.get()))) {
                flags[i] = true;
                continue;
            }
            const bool death_phrase = has_any(s, word_set_of<kDeathPhrases>());
            const bool after_phrase = has_any(s, word_set_of<kAfterDeathPhrases>());
            if (!death_phrase && !after_phrase) continue;
            const std::string t = delete_all(delete_all(std::string(s), kExemptionMaskA.get()), kExemptionMaskB.get());
            if (has_any(t, word_set_of<kDeathExemptions>()) || mentions_active_phrase(s)) continue;
            if (!death_phrase) {
                flags[i] = !recent;
            } else if (!near) {
                flags[i] = !kill_nearby;
            } else if (std::find(claimed.begin(), claimed.end(), *near) != claimed.end()) {
                flags[i] = true;
            } else {
                claims_near = true;
            }
        }
        if (claims_near && std::find(claimed.begin(), claimed.end(), *near) == claimed.end()) claimed.push_back(*near);
        if (std::find(flags.begin(), flags.end(), true) == flags.end()) continue;
        std::string rebuilt = rejoin_clauses(drop_flagged_clauses(clauses, flags));
        const std::string excerpt = first_chars(before, 16);
        if (kept_text_passes(rebuilt)) {
            seg.narration = std::move(rebuilt);
            notes.push_back(std::string(kDeathTrimLead.get()) + excerpt + std::string(kDeathTrimTail.get()));
        } else {
            seg.keep = false;
            notes.push_back(std::string(kDeathDropLead.get()) + excerpt + std::string(kDeathDropTail.get()));
        }
    }
    return notes;
}

bool mentions_active_phrase(std::string_view text) {
    const auto p = earliest(text, kActivePhrases.get());
    if (!p) return false;
    return !has(text.substr(0, *p), "被");
}

bool check_sent_home_claims(std::string_view clause) {
    // a clause with neither a claim nor an action word claims nothing, whatever else it holds
    if (!sent_home_leads().any_in(clause)) return false;
    if (has(clause, "被") || has(clause, "送")) return false;
    const bool claim_word = word_set_of<kSentHomeClaims>().any_in(clause);
    // one pass of a word set tells whether any claim is there before each is sought
    if (const auto p = claim_word ? earliest(clause, kSentHomeClaims.get()) : std::nullopt) {
        if (!has_any(clause.substr(0, *p), word_set_of<kSentHomeBlockers>())) return true;
    }
    if (has_any(clause, word_set_of<kSentHomeBlockers>())) return false;
    // the leads are the claim words and the action words: without a claim word it holds an action word
    return (!claim_word || has_any(clause, word_set_of<kSentHomeActions>())) &&
           has_any(clause, word_set_of<kCompletionMarkers>());
}

bool may_hold_sent_home_claim(std::string_view text) {
    // one question for most narrations, which hold neither a claim nor an action word
    if (!has_any(text, sent_home_leads())) return false;
    // holding a lead but no claim word, it holds an action word
    return has_any(text, word_set_of<kSentHomeClaims>()) || has_any(text, word_set_of<kCompletionMarkers>());
}

std::vector<std::string> rebuild_clauses_with_rewrites(const std::vector<std::string_view>& clauses,
                                                       std::string_view narration,
                                                       const std::vector<TextRewrite>& rewrites) {
    std::vector<std::string> out;
    out.reserve(clauses.size());
    const char* base = narration.data();
    for (auto c : clauses) {
        const bool inside = c.data() >= base && c.data() + c.size() <= base + narration.size();
        if (!inside) {
            out.emplace_back(c);
            continue;
        }
        const std::size_t cs = static_cast<std::size_t>(c.data() - base), ce = cs + c.size();
        std::string text;
        std::size_t at = cs;
        for (const auto& r : rewrites) {
            if (r.start < at || r.end > ce || r.start > r.end) continue;
            text.append(narration.substr(at, r.start - at));
            text += r.replacement;
            at = r.end;
        }
        text.append(narration.substr(at, ce - at));
        out.push_back(std::move(text));
    }
    return out;
}

std::optional<PercentClaim> read_percent_claim(const RegexMatch& m) {
    if (auto g = m.group(1)) {
        auto v = parse_decimal_u32(*g);
        if (!v) return std::nullopt;
        return PercentClaim{*v, 3, true, true};
    }
    if (auto g = m.group(2)) {
        auto v = parse_chinese_number(*g);
        if (!v) return std::nullopt;
        return PercentClaim{*v, 3, true, false};
    }
    if (auto g = m.group(3)) {
        auto tenths = parse_chinese_number(*g);
        if (!tenths) return std::nullopt;
        const std::uint32_t v = 10 * *tenths;
        const auto rest = m.group(4);
        if (!rest) return PercentClaim{v, 6, false, false};
        if (*rest == "半") return PercentClaim{v + 5, 3, false, false};
        if (*rest == "多") return PercentClaim{v + 4, 6, false, false};
        auto d = parse_chinese_number(*rest);
        if (!d) return std::nullopt;
        return PercentClaim{v + *d, 3, false, false};
    }
    if (auto g = m.group(5)) {
        std::uint32_t v = 33;
        if (*g == "四分之三") v = 75;
        else if (*g == "四分之一") v = 25;
        else if (*g == "三分之二") v = 67;
        return PercentClaim{v, 8, false, false};
    }
    if (m.group(6)) return PercentClaim{50, 8, false, false};
    return std::nullopt;
}

std::vector<std::uint32_t> narration_claim_values(std::string_view narration) {
    std::vector<std::uint32_t> out;
    for (const auto& m : kClaimPattern.get().find_all(narration))
        if (auto c = read_percent_claim(m)) out.push_back(c->value);
    return out;
}

std::vector<std::string_view> notes_in_window(const std::vector<std::pair<double, std::string>>& notes, double t_start,
                                              double t_end) {
    const double end = std::isfinite(t_end) ? std::max(t_start, t_end) : t_start;
    std::vector<std::string_view> out;
    for (const auto& [t, text] : notes)
        if (in_window(t, t_start - 15, end + 4)) out.emplace_back(text);
    return out;
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs_near_value(
    const std::vector<std::pair<std::uint32_t, std::uint32_t>>& pairs, std::uint32_t value, std::uint32_t tolerance) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
    for (const auto& p : pairs)
        if ((p.second > value ? p.second - value : value - p.second) <= tolerance) out.push_back(p);
    return out;
}

namespace {

bool near_value(std::uint32_t x, const PercentClaim& c) {
    return (x > c.value ? x - c.value : c.value - x) <= c.tolerance;
}

std::string percent_text(std::uint32_t r, bool digits) {
    if (digits) return std::to_string(r) + "%";
    if (r < 10) return "百分之" + std::string(kNumerals[r]);
    if (r < 100) {
        std::string out = r / 10 == 2 ? std::string("两") : std::string(kNumerals[r / 10]);
        out += "成";
        if (r % 10) out += kNumerals[r % 10];
        return out;
    }
    return "满";
}

bool is_clause_mark_at(std::string_view text, std::size_t i, std::size_t& len) {
    char32_t c;
    len = utf8_step(text, i, c);
    return kClauseMarkChars.find(c) != std::u32string_view::npos;
}

}  // namespace

HitEvidence read_hit_evidence(const std::vector<std::string_view>& texts) {
    const auto members = cell(Cell::HIT_EVIDENCE_PATTERNS);
    HitEvidence ev;
    for (auto text : texts) {
        // A capture that does not read is evidence of nothing: it is skipped, never 0.
        for (const auto& m : members[0].find_all(text)) {
            auto b = parse_decimal_u32(m.group(1).value_or(""));
            auto a = parse_decimal_u32(m.group(2).value_or(""));
            if (!b || !a) continue;
            ev.afters.push_back(*a);
            ev.pairs.emplace_back(*b, *a);
            ev.amounts.push_back(*b > *a ? *b - *a : 0);
        }
        for (const auto& m : members[1].find_all(text))
            if (auto a = parse_decimal_u32(m.group(1).value_or(""))) ev.afters.push_back(*a);
        for (const Regex* re : {&members[2], &members[3]})
            for (const auto& m : re->find_all(text))
                if (auto a = parse_decimal_u32(m.group(1).value_or(""))) ev.amounts.push_back(*a);
        for (const auto& m : members[4].find_all(text))
            if (auto a = parse_decimal_u32(m.group(1).value_or(""))) ev.percents.push_back(*a);
        for (const auto clause : split_clauses(text))
            if (clause.find_first_of("0123456789") == std::string_view::npos && claims_kill(clause)) ev.kill_noted = true;
    }
    return ev;
}

std::optional<std::uint32_t> kill_contradicted(const HitEvidence& ev) {
    if (ev.afters.empty()) return std::nullopt;  // the notes say nothing of what the target had left
    if (ev.kill_noted) return std::nullopt;      // one of the hits they note killed
    const auto zero = [](std::uint32_t v) { return v == 0; };
    if (std::any_of(ev.afters.begin(), ev.afters.end(), zero) || std::any_of(ev.percents.begin(), ev.percents.end(), zero))
        return std::nullopt;
    return *std::min_element(ev.afters.begin(), ev.afters.end());
}

bool claims_kill(std::string_view clause) {
    const std::string lower = ascii_lower(clause);
    return has_any(lower, word_set_of<kKillWords>()) && !has_any(lower, word_set_of<kKillMisses>());
}

std::vector<std::string> check_percent_claims(std::vector<DirSeg>& segs,
                                              const std::vector<std::pair<double, std::string>>& review_notes,
                                              const std::vector<double>& kill_times) {
    std::vector<std::string> notes;
    const auto& claim_re = kClaimPattern.get();
    const auto& kill_claim_re = cell_re(Cell::KILL_CLAIM_RE);
    for (auto& seg : segs) {
        if (!seg.keep || is_unicode_blank(seg.narration)) continue;
        if (extra_flag_true(seg, hold_key()) || extra_flag_true(seg, "opener")) continue;
        const auto window = notes_in_window(review_notes, seg.t_start, seg.t_end);
        if (window.empty()) continue;
        // Only a narration that claims a kill or a hit is held against the notes.
        if (!kill_claim_re.is_match(seg.narration)) continue;
        const HitEvidence ev = read_hit_evidence(window);

        // A kill the notes contradict (the target still had health after every hit) goes
        // with its clause, or with the segment when nothing worth saying is left. A kill the
        // log records in the same window is the one the line speaks of: what the notes say
        // another target was left with does not tell against it.
        const double end = std::isfinite(seg.t_end) ? std::max(seg.t_start, seg.t_end) : seg.t_start;
        const bool kill_logged = std::any_of(kill_times.begin(), kill_times.end(),
                                             [&](double k) { return in_window(k, seg.t_start - 15, end + 4); });
        if (const auto left = kill_logged ? std::nullopt : kill_contradicted(ev)) {
            const std::string narration = seg.narration;
            const auto clauses = split_clauses(narration);
            std::vector<bool> flags(clauses.size());
            for (std::size_t i = 0; i < clauses.size(); ++i) flags[i] = claims_kill(clauses[i]);
            if (std::find(flags.begin(), flags.end(), true) != flags.end()) {
                // Only the clause that claims the kill: what else its sentence says may hold.
                const auto kept = keep_unflagged_clauses(clauses, flags);
                std::string text = rejoin_clauses(kept);
                const std::string excerpt = note_excerpt(narration);
                if (count_alphanumeric(text) >= 4) {
                    notes.push_back(std::string(kKillTrimLead.get()) + excerpt + std::string(kKillTrimTail.get()) +
                                    std::to_string(*left) + "%");
                    seg.narration = std::move(text);
                } else {
                    notes.push_back(std::string(kKillDropLead.get()) + excerpt + std::string(kKillDropTail.get()) +
                                    std::to_string(*left) + "%");
                    seg.keep = false;
                    continue;
                }
            }
        }

        const std::string narration = seg.narration;
        const auto matches = claim_re.find_all(narration);
        if (matches.empty()) continue;
        const auto& afters = ev.afters;
        const auto& amounts = ev.amounts;
        const auto& pairs = ev.pairs;
        if (amounts.empty()) continue;

        const std::string excerpt = note_excerpt(narration);
        const auto claim_values = narration_claim_values(narration);
        std::vector<TextRewrite> rewrites;
        std::vector<std::string> changes;
        std::vector<std::size_t> drops;
        for (const auto& m : matches) {
            const auto c = read_percent_claim(m);
            if (!c) continue;
            const bool strike = std::any_of(std::begin(kStrikePhrases), std::end(kStrikePhrases),
                                            [&](std::string_view p) { return has(narration.substr(0, m.start), p); });
            std::size_t from = 0;
            for (std::size_t i = 0, len; i < m.start; i += len)
                if (is_clause_mark_at(narration, i, len)) from = i + len;
            std::string_view before = std::string_view(narration).substr(from, m.start - from);
            while (!before.empty()) {
                const auto cps = utf8_code_points(before);
                if (!is_unicode_white_space(cps.back())) break;
                std::string last;
                append_utf8(last, cps.back());
                before.remove_suffix(last.size());
            }
            std::size_t to = narration.size();
            for (std::size_t i = m.end, len; i < narration.size(); i += len)
                if (is_clause_mark_at(narration, i, len)) {
                    to = i;
                    break;
                }
            const std::string after_head = first_chars(std::string_view(narration).substr(m.end, to - m.end), 7);
            const bool context = std::any_of(std::begin(kAfterContext), std::end(kAfterContext),
                                             [&](std::string_view p) { return has(after_head, p); }) ||
                                 std::any_of(std::begin(kBeforeContext), std::end(kBeforeContext),
                                             [&](std::string_view p) { return has(before, p); });
            const bool remaining =
                !context && std::any_of(std::begin(kRemainingEndings), std::end(kRemainingEndings),
                                        [&](std::string_view p) { return before.ends_with(p); });

            enum class Verdict { Keep, Rewrite, Drop, Misleading } verdict = Verdict::Keep;
            std::uint32_t target = 0, mis_before = 0, mis_loss = 0;
            auto plain_check = [&] {
                if (!c->explicit_number) return Verdict::Keep;
                return std::any_of(amounts.begin(), amounts.end(), [&](auto a) { return near_value(a, *c); })
                           ? Verdict::Keep
                           : Verdict::Drop;
            };
            const bool after_near = std::any_of(afters.begin(), afters.end(), [&](auto a) { return near_value(a, *c); });
            if (c->value >= 100) {
                verdict = Verdict::Keep;
            } else if (!remaining || afters.empty()) {
                verdict = plain_check();
            } else if (after_near) {
                if (strike) {
                    const auto p = pairs_near_value(pairs, c->value, c->tolerance);
                    bool passes = !p.empty();
                    for (const auto& pair : p) {
                        const auto b = pair.first;
                        if (b > 94 || std::any_of(claim_values.begin(), claim_values.end(), [b](std::uint32_t v) {
                                return (b > v ? b - v : v - b) <= 3;
                            })) {
                            passes = false;
                            break;
                        }
                    }
                    if (passes) {
                        verdict = Verdict::Misleading;
                        mis_before = p.front().first;
                        mis_loss = p.front().first > p.front().second ? p.front().first - p.front().second : 0;
                    }
                }
            } else if (!strike) {
                verdict = plain_check();
            } else {
                verdict = Verdict::Drop;
                auto pair = std::find_if(pairs.begin(), pairs.end(), [&](auto& p) { return near_value(p.first, *c); });
                if (pair != pairs.end()) {
                    verdict = Verdict::Rewrite;
                    target = pair->second;
                } else if (std::any_of(amounts.begin(), amounts.end(), [&](auto a) { return near_value(a, *c); })) {
                    verdict = Verdict::Keep;
                } else {
                    for (auto v : afters)
                        if (near_value(v > 100 ? 0 : 100 - v, *c)) {
                            verdict = Verdict::Rewrite;
                            target = v;
                            break;
                        }
                }
            }
            switch (verdict) {
                case Verdict::Keep: break;
                case Verdict::Rewrite: {
                    std::string repl = percent_text(target, c->digits);
                    changes.push_back(std::string(m.text()) + "→" + repl);
                    rewrites.push_back({m.start, m.end, std::move(repl)});
                    break;
                }
                case Verdict::Drop: drops.push_back(m.start); break;
                case Verdict::Misleading:
                    notes.push_back(std::string(kMisleadLead.get()) + excerpt + std::string(kMisleadA.get()) +
                                    std::string(m.text()) + std::string(kMisleadB.get()) + std::to_string(mis_before) +
                                    std::string(kMisleadC.get()) + std::to_string(mis_loss) +
                                    std::string(kMisleadClose.get()));
                    drops.push_back(m.start);
                    break;
            }
        }
        if (!changes.empty()) {
            std::string joined;
            for (std::size_t i = 0; i < changes.size(); ++i) joined += (i ? "、" : "") + changes[i];
            notes.push_back(std::string(kChangeLead.get()) + excerpt + std::string(kChangeMid.get()) + joined);
        }
        if (!drops.empty()) {
            const auto clauses = split_clauses(narration);
            std::vector<bool> flags(clauses.size(), false);
            for (std::size_t i = 0; i < clauses.size(); ++i) {
                const std::size_t cs = static_cast<std::size_t>(clauses[i].data() - narration.data());
                const std::size_t ce = cs + clauses[i].size();
                flags[i] = std::any_of(drops.begin(), drops.end(), [&](std::size_t d) { return d >= cs && d < ce; });
            }
            const auto kept = drop_flagged_clauses(clauses, flags);
            const auto rebuilt = rebuild_clauses_with_rewrites(kept, narration, rewrites);
            std::vector<std::string_view> views(rebuilt.begin(), rebuilt.end());
            std::string text = rejoin_clauses(views);
            if (!is_dangling_after_comma(views, views.size(), text) && count_alphanumeric(text) >= 4) {
                notes.push_back(std::string(kPercentTrimLead.get()) + excerpt + std::string(kPercentTrimTail.get()));
                seg.narration = std::move(text);
            } else {
                notes.push_back(std::string(kPercentDropLead.get()) + excerpt + std::string(kPercentDropTail.get()));
                seg.keep = false;
            }
        } else if (!rewrites.empty()) {
            std::string text;
            std::size_t at = 0;
            for (const auto& r : rewrites) {
                text.append(narration, at, r.start - at);
                text += r.replacement;
                at = r.end;
            }
            text.append(narration, at);
            seg.narration = std::move(text);
        }
    }
    return notes;
}

}  // namespace velkaro::director
