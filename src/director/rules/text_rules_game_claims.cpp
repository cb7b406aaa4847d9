// The claim rules of the game styles: gathering, action, kill and death claims held against
// the player's casts, kills and deaths; anchoring of segments to the deaths and kills they
// tell of; payoff marks; clauses that do not fit the player's repeated activity; daypart
// and duration wording; counts the scenes had not reached yet or had already passed.
#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <limits>
#include <optional>
#include <span>

#include <fmt/format.h>

#include "director/rules/utf8_step.h"
#include "director/rules/classifiers.h"
#include "director/rules/claims.h"
#include "director/rules/clauses.h"
#include "director/rules/evidence_checks.h"
#include "director/rules/list_ops.h"
#include "director/rules/numerals.h"
#include "director/rules/pattern_cells.h"
#include "director/rules/requests.h"
#include "director/rules/scene_evidence.h"
#include "director/rules/text_forms.h"
#include "director/rules/text_rules_pass.h"
#include "director/rules/time_index.h"
#include "director/rules/topics.h"
#include "director/rules/word_set.h"
#include "director/rules/word_utils.h"
#include "util/protected.h"
#include "util/regex.h"
#include "util/text.h"

namespace velkaro::director {

namespace {

// --- shared note pieces ---
VK_PROTECTED_TEXT(kPlacesTail, "处：");
VK_PROTECTED_TEXT(kRewrittenTag, "改「");
VK_PROTECTED_TEXT(kDroppedTag, "删「");
VK_PROTECTED_TEXT(kNoteTail, "」");

// --- gathering claims and kill contradictions ---
VK_PROTECTED_WORDS(kGatherQualifiers, "没有", "没", "沒", "不会", "不能", "不用", "别", "想", "打算", "准备", "如果",
                   "要是", "don't", "didn't", "not ", "never", "if ");
VK_PROTECTED_WORDS(kKillContradictions, "没打死", "沒打死", "没杀掉", "让它跑了", "还活着", "没能击杀", "got away",
                   "still alive");
VK_PROTECTED_TEXT(kGatherLeadIn, "采集与击杀矛盾：删去无施法佐证的短句，共");
// --- action claims ---
VK_PROTECTED_WORDS(kActionWords, "正在施法", "开始读条", "读条", "施放", "放技能", "按下", "casting", "i cast");
VK_PROTECTED_WORDS(kActionQualifiers, "如果", "要是", "等", "准备", "打算", "想", "if ", "before ");
VK_PROTECTED_WORDS(kIgnoredCasts, "自动攻击", "自动射击", "攻击", "Auto Attack", "Auto Shot");
VK_PROTECTED_TEXT(kActionLeadIn, "动作声明：片段附近没有施法记录，删去说成正在发生的动作短句，共");
// --- listed phrases, cast order, kill wording ---
VK_PROTECTED_TEXT(kListedLeadIn, "套话短句：删去列表中的说法，共");
VK_PROTECTED_WORDS(kKillStatementWords, "一套带走", "秒了", "收掉", "击杀", "拿下了", "finished him",
                   "took him down");
VK_PROTECTED_TEXT(kCastOrderLeadIn, "击杀前的施法顺序：把施法短句挪到击杀陈述之前，共");
VK_PROTECTED_WORDS(kKillMarks, "击杀确认", "【击杀】");
VK_PROTECTED_TEXT(kKillWordingLeadIn, "无佐证的击杀措辞：删去第三人称说法，共");
// --- sent-home claims ---
VK_PROTECTED_WORDS(kContinuationOpeners, "然后", "顺便");
VK_PROTECTED_TEXT(kSentHomeLeadIn, "送回家的说法：附近没有击杀，删去，共");
VK_PROTECTED_TEXT(kSentHomeClosing, " 段；这些片段里的说法没有击杀记录支撑");
// --- death claims, death and kill anchoring ---
VK_PROTECTED_TEXT(kDeathClaimLeadIn, "死亡说法：按死亡记录改写或删去，共");
VK_PROTECTED_TEXT(kDeathMaskOne, "死亡骑士");
VK_PROTECTED_TEXT(kDeathMaskTwo, "不死族");
VK_PROTECTED_TEXT(kExceptionMaskOne, "没想到");
VK_PROTECTED_TEXT(kExceptionMaskTwo, "没错");
// The bare "死了" (kBareDeath) comes last: a clause without a subject ("最后还是死了")
// tells of the player's death as well, unless the death is someone else's doing
// ("打死了", "杀死了").
VK_PROTECTED_WORDS(kDeathStatements, "我死了", "阵亡", "倒下了", "挂了", "躺了", "被击杀", "被杀", "died", "i'm dead",
                   "死了");
VK_PROTECTED_TEXT(kBareDeath, "死了");
VK_PROTECTED_TEXT(kDeathAnchorLeadIn, "死亡锚定：片段对准死亡时刻，删去之前的话，共");
VK_PROTECTED_TEXT(kKillAnchorLeadIn, "击杀锚定：片段对准击杀时刻并记下关键词，共");
VK_PROTECTED_TEXT(kKillAnchorClosing, " 段");
VK_PROTECTED_TEXT(kRepeatKillLeadIn, "重复击杀陈述：击杀后二十秒内不再重说，共");
VK_PROTECTED_TEXT(kRepeatKillClosing, " 段");
// --- payoff marks ---
VK_PROTECTED_TEXT(kPayoffLeadIn, "回报标记：为复盘里的高光时刻标记片段，共标记 ");
VK_PROTECTED_TEXT(kPayoffClosing, " 段（这些片段将在剪辑时作为高光回报保留）。");
// --- activity topics and report ---
VK_PROTECTED_TEXT(kActivityName, "钓鱼");
VK_PROTECTED_WORDS(kLookBackNarration, "之前说过", "回头看", "回想起来");
VK_PROTECTED_TEXT(kMovingLabel, "移动中");
VK_PROTECTED_TEXT(kWalkedAwayLabel, "已离开");
VK_PROTECTED_TEXT(kBeforeLabel, "开始前");
VK_PROTECTED_TEXT(kDuringLabel, "进行中");
VK_PROTECTED_TEXT(kOtherLabel, "其他");
VK_PROTECTED_TEXT(kTopicChangedOpen, "改「");
VK_PROTECTED_TEXT(kTopicChangedMiddle, "」话题不合：");
VK_PROTECTED_TEXT(kTopicChangedClose, "」");
VK_PROTECTED_TEXT(kTopicDroppedOpen, "删「");
VK_PROTECTED_TEXT(kTopicDroppedMiddle, "」话题不合：");
VK_PROTECTED_TEXT(kTopicDroppedClose, "」");
VK_PROTECTED_TEXT(kReportLeadIn, "活动话题：重复动作 ");
VK_PROTECTED_TEXT(kSpanFirst, "@");
VK_PROTECTED_TEXT(kSpanTo, "至");
VK_PROTECTED_TEXT(kSpanStop, " 停于");
VK_PROTECTED_TEXT(kSpanTail, " 秒之后");
VK_PROTECTED_TEXT(kSpanAbsent, "（没有找到重复动作）");
VK_PROTECTED_TEXT(kReportMoving, "，移动区间 ");
VK_PROTECTED_TEXT(kReportNotesA, " 个，");
VK_PROTECTED_TEXT(kReportNotesB, " 处：");
// --- clauses before the last repeated cast ---
VK_PROTECTED_TEXT(kLastCastAction, "钓鱼");
VK_PROTECTED_TEXT(kLastCastLeadIn, "最后一次重复动作之前：删去提前下结论的话，动作最后出现于 ");
VK_PROTECTED_TEXT(kLastCastSeconds, "秒");
// --- daypart words ---
VK_PROTECTED_TEXT(kDaypartLeadIn, "昼夜用词：与录像的时段不符，删去（");
VK_PROTECTED_TEXT(kNightLabel, "夜晚录像");
VK_PROTECTED_TEXT(kDayLabel, "白天录像");
VK_PROTECTED_TEXT(kAnyTimeLabel, "时段不明的录像");
VK_PROTECTED_TEXT(kDaypartMiddle, "）");
// --- long durations ---
VK_PROTECTED_TEXT(kDurationLeadIn, "时长说法：录像只有 ");
VK_PROTECTED_TEXT(kDurationMiddle, " 秒，改掉夸大时长的说法，共");
// --- scene counts ---
VK_PROTECTED_TEXT(kEarlyCountLeadIn, "计数超前：说出的数尚未出现，共");
VK_PROTECTED_TEXT(kEarlyItemLeadIn, "计数物品超前：物品出现在画面前就说了，共");
VK_PROTECTED_TEXT(kLaggingCountLeadIn, "计数落后：说出的数比画面上已有的小，删去，共");

bool contains_word(std::string_view text, std::string_view needle) {
    return !needle.empty() && text.find(needle) != std::string_view::npos;
}
bool within_window(double t, double lo, double hi) { return t >= lo && t <= hi; }
bool any_within_window(const std::vector<double>& times, double lo, double hi) {
    return std::any_of(times.begin(), times.end(), [&](double t) { return within_window(t, lo, hi); });
}
const std::vector<double>& times_or_empty(const std::optional<std::vector<double>>& times) {
    static const std::vector<double> kNone;
    return times ? *times : kNone;
}
const std::vector<TimedText>& texts_or_empty(const std::optional<std::vector<TimedText>>& items) {
    static const std::vector<TimedText> kNone;
    return items ? *items : kNone;
}
bool held_back(const DirSeg& seg) { return extra_flag_true(seg, hold_key()); }
double seg_end(const DirSeg& seg) { return std::max(seg.t_start, seg.t_end); }
bool has_cjk_ideograph(std::string_view text) {
    for (char32_t c : utf8_code_points(text))
        if (c >= 0x4E00 && c <= 0x9FFF) return true;
    return false;
}
// The text with every occurrence of `cut` removed.
std::string without_all(std::string_view text, std::string_view cut) {
    std::string out(text);
    if (cut.empty()) return out;
    for (std::size_t p = out.find(cut); p != std::string::npos; p = out.find(cut, p)) out.erase(p, cut.size());
    return out;
}
std::string concat(const std::vector<std::string_view>& pieces) {
    std::string out;
    for (auto p : pieces) out += p;
    return out;
}
std::string quoted_list(const std::vector<std::string>& phrases, std::size_t shown) {
    std::string out;
    for (std::size_t i = 0; i < std::min(shown, phrases.size()); ++i) {
        if (i) out += ' ';
        out += fmt::format("「{}」", phrases[i]);
    }
    return out;
}
std::string joined_notes(const std::vector<std::string>& notes, std::size_t shown, std::string_view sep = " | ") {
    std::string out;
    for (std::size_t i = 0; i < std::min(shown, notes.size()); ++i) {
        if (i) out += sep;
        out += notes[i];
    }
    return out;
}
constexpr std::size_t kAll = std::numeric_limits<std::size_t>::max();

// A word list lower-cased once, for lists matched in lower-cased text.
std::vector<std::string> lowered_words(std::span<const std::string_view> words) {
    std::vector<std::string> out;
    for (auto w : words)
        if (!w.empty()) out.push_back(lower_full(w));
    return out;
}
const std::vector<std::string>& lowered_kill_contradictions() {
    static const std::vector<std::string> kLowered = lowered_words(kKillContradictions.get());
    return kLowered;
}
const std::vector<std::string>& lowered_action_words() {
    static const std::vector<std::string> kLowered = lowered_words(kActionWords.get());
    return kLowered;
}

// The phrase rules' ending: trimmed, trailing ，,：:、 removed; nothing when fewer than
// `min_chars` characters are left, else ended with 。 unless it closes a sentence.
std::optional<std::string> finish_phrases(std::string_view joined_text, std::size_t min_chars) {
    std::string_view t = trim_unicode_white(joined_text);
    for (bool cut = true; cut;) {
        cut = false;
        for (std::string_view mark : {"，", ",", "：", ":", "、"}) {
            if (t.ends_with(mark)) {
                t.remove_suffix(mark.size());
                cut = true;
            }
        }
    }
    // no character takes more than four bytes: a text of 4n bytes or more has n characters
    if (t.size() < 4 * min_chars && char_count(t) < min_chars) return std::nullopt;
    std::string out(t);
    if (!ends_sentence(out)) out += "。";
    return out;
}

// A clause rule whose acceptance or note differs from the common shape: scope, flags per
// segment, kept clauses by method, acceptance, and a note maker.
struct OwnClauseRule {
    std::function<bool(const DirSeg&)> exempt;
    // False when `flags` would flag no clause of the segment: it is then passed over unsplit.
    std::function<bool(const DirSeg&)> may_flag;
    std::function<std::vector<bool>(const DirSeg&, const std::vector<std::string_view>&)> flags;
    KeepMethod method = KeepMethod::DropSentence;
    std::function<bool(const DirSeg&, const std::vector<std::string_view>&, std::string_view)> accept;
    PreviewForm preview = PreviewForm::First16;
    // (accepted, preview) -> note; the tags and tails of the common shape when unset.
    std::function<std::string(bool, const std::string&)> note;
};
std::vector<std::string> run_own_clause_rule(TextRulesRun& run, const OwnClauseRule& rule) {
    std::vector<std::string> notes;
    for (DirSeg& seg : run.segs) {
        if (!seg.keep || is_unicode_blank(seg.narration)) continue;
        if (rule.exempt && rule.exempt(seg)) continue;
        if (rule.may_flag && !rule.may_flag(seg)) continue;
        const std::vector<std::string_view>& clauses = run.clauses_of(seg);
        std::vector<bool> flags = rule.flags(seg, clauses);
        if (std::none_of(flags.begin(), flags.end(), [](bool f) { return f; })) continue;
        const auto kept = rule.method == KeepMethod::DropSentence ? drop_flagged_clauses(clauses, flags)
                                                                   : keep_unflagged_clauses(clauses, flags);
        std::string text = rejoin_clauses(kept);
        const std::string preview = rule_preview(seg.narration, rule.preview);
        const bool ok = rule.accept(seg, kept, text);
        if (ok) seg.narration = std::move(text);
        else seg.keep = false;
        if (rule.note) notes.push_back(rule.note(ok, preview));
        else
            notes.push_back(fmt::format("{}{}{}", ok ? kRewrittenTag.get() : kDroppedTag.get(), preview, kNoteTail.get()));
    }
    return notes;
}
bool dangles_after_comma(const std::vector<std::string_view>& kept, std::string_view text) {
    return is_dangling_after_comma(kept, kept.size(), text);
}
template <typename Test>
std::vector<bool> flags_each(const std::vector<std::string_view>& clauses, const Test& test) {
    std::vector<bool> out;
    out.reserve(clauses.size());
    for (auto c : clauses) out.push_back(test(c));
    return out;
}

// How a phrase rule picks the phrases that stay.
using PhraseKeep = std::vector<std::string_view> (*)(const std::vector<std::string_view>&, const std::vector<bool>&);

// Takes the flagged phrases out of the segment's narration, each noted trimmed in `removed`:
// `keep` picks the phrases that stay, and a rest too short to finish drops the segment.
// Nothing changes when no phrase is flagged.
void remove_flagged_phrases(DirSeg& seg, const std::vector<std::string_view>& phrases, const std::vector<bool>& flags,
                            PhraseKeep keep, std::vector<std::string>& removed) {
    if (std::none_of(flags.begin(), flags.end(), [](bool f) { return f; })) return;
    for (std::size_t i = 0; i < phrases.size(); ++i)
        if (flags[i]) removed.emplace_back(trim_unicode_white(phrases[i]));
    if (auto text = finish_phrases(concat(keep(phrases, flags)), 3)) seg.narration = *text;
    else seg.keep = false;
}

// The summary line of a phrase rule: lead-in, count, the first six removed phrases quoted.
void log_removed_phrases(TextRulesRun& run, std::string_view lead_in, const std::vector<std::string>& removed) {
    if (removed.empty()) return;
    run.log.push_back(fmt::format("{}{}{}{}", lead_in, removed.size(), kPlacesTail.get(), quoted_list(removed, 6)));
}

// ---------------------------------------------------------------------------------------
// Gathering claims and kill contradictions.

struct GatheringRow {
    std::vector<std::string_view> claims;
    std::vector<std::string_view> casts;
};
const std::vector<GatheringRow>& gathering_rows() {
    static const std::vector<GatheringRow> kTable{
        {{"剥皮", "剝皮", "剥了皮", "剝了皮", "剥个皮", "剝個皮", "剥张皮", "剝張皮", "剥下皮", "剝下皮", "剥一下皮",
          "剝一下皮", "skin it", "skinned", "skinning"},
         {"剥皮", "剝皮", "Skinning"}},
        {{"采矿", "採礦", "挖矿", "挖礦", "mined", "mining"}, {"采矿", "採礦", "Mining"}},
        {{"采药", "採藥", "采草", "採草", "picked the herb", "herbalism"}, {"草药", "草藥", "采集", "採集", "Herb"}},
        {{"开锁", "開鎖", "撬锁", "撬鎖", "picked the lock"}, {"开锁", "開鎖", "Pick Lock"}},
    };
    return kTable;
}

// Whether any cast of the recording backs each gathering group, sought over the casts once
// per pass, on the first claim of the group.
class GatherBacking {
public:
    explicit GatherBacking(const std::vector<TimedText>& casts)
        : casts_(casts), state_(gathering_rows().size(), kUnknown) {}

    bool backed(std::size_t group) {
        if (state_[group] == kUnknown) {
            const GatheringRow& g = gathering_rows()[group];
            const bool any = std::any_of(casts_.begin(), casts_.end(), [&](const TimedText& c) {
                return std::any_of(g.casts.begin(), g.casts.end(), [&](std::string_view w) { return contains_word(c.second, w); });
            });
            state_[group] = any ? kBacked : kUnbacked;
        }
        return state_[group] == kBacked;
    }

private:
    static constexpr char kUnknown = 0, kBacked = 1, kUnbacked = 2;
    const std::vector<TimedText>& casts_;
    std::vector<char> state_;
};

// Every claim word of every group.
const std::vector<std::string_view>& gathering_claim_list() {
    static const std::vector<std::string_view> kWords = [] {
        std::vector<std::string_view> words;
        for (const GatheringRow& g : gathering_rows()) words.insert(words.end(), g.claims.begin(), g.claims.end());
        return words;
    }();
    return kWords;
}

// The claim words as a word set, so that a phrase naming none is passed over in one read.
const WordSet& gathering_claim_words() {
    static const WordSet kWords = joined_word_set(WordSet(gathering_claim_list()));
    return kWords;
}

// The claim words and the kill contradictions, sought in the phrases' lower case.
const GatedLowerCaseWords& gathering_claim_lower() {
    static const GatedLowerCaseWords kWords(gathering_claim_list());
    return kWords;
}
const GatedLowerCaseWords& kill_contradiction_lower() {
    static const GatedLowerCaseWords kWords(kKillContradictions.get());
    return kWords;
}

bool unbacked_gathering_claim(std::string_view lower, GatherBacking& backing) {
    if (!gathering_claim_words().any_in(lower)) return false;
    const auto& table = gathering_rows();
    for (std::size_t k = 0; k < table.size(); ++k) {
        const GatheringRow& g = table[k];
        std::size_t earliest = std::string_view::npos;
        for (auto w : g.claims) earliest = std::min(earliest, lower.find(w));
        if (earliest == std::string_view::npos) continue;
        if (word_set_of<kGatherQualifiers>().any_in(lower.substr(0, earliest))) continue;
        if (backing.backed(k)) continue;
        return true;
    }
    return false;
}

void gathering_claims(TextRulesRun& run, const std::vector<char>& quiet) {
    const auto& casts = texts_or_empty(run.evidence.own_casts);
    const auto& kills = times_or_empty(run.evidence.kill_times);
    GatherBacking backing(casts);
    const TimeIndex kill_index(kills);
    std::vector<std::string> removed;
    for (std::size_t at = 0; at < run.segs.size(); ++at) {
        DirSeg& seg = run.segs[at];
        if (quiet[at] || !seg.keep || held_back(seg)) continue;
        // lowered only when a claim word, or near a kill a contradiction, can be in it
        const GatedLowerCaseWords& kClaimWords = gathering_claim_lower();
        const GatedLowerCaseWords& kContradictions = kill_contradiction_lower();
        const bool kill_near = kill_index.any_in(seg.t_start - 3, seg.t_end + 3);
        if (!kClaimWords.may_be_in_part_of(seg.narration) &&
            !(kill_near && kContradictions.may_be_in_part_of(seg.narration)))
            continue;  // no phrase can hold either
        const auto& phrases = run.phrases_of(seg);
        const auto flags = flags_each(phrases, [&](std::string_view p) {
            if (!kClaimWords.any_in_lower_of(p) && !(kill_near && kContradictions.any_in_lower_of(p))) return false;
            const std::string lower = lower_full(p);
            if (unbacked_gathering_claim(lower, backing)) return true;
            if (!kill_near) return false;
            const auto& words = lowered_kill_contradictions();
            return std::any_of(words.begin(), words.end(), [&](const std::string& w) { return contains_word(lower, w); });
        });
        remove_flagged_phrases(seg, phrases, flags, &drop_flagged_clauses, removed);
    }
    log_removed_phrases(run, kGatherLeadIn.get(), removed);
}

// ---------------------------------------------------------------------------------------
// Action claims not phrased as a when or before clause.

bool counting_cast_near(const DirSeg& seg, std::span<const TimedText> casts) {
    return std::any_of(casts.begin(), casts.end(), [&](const TimedText& c) {
        return within_window(c.first, seg.t_start - 2, seg.t_end + 1) && !word_set_of<kIgnoredCasts>().any_in(c.second);
    });
}

bool present_action_claim(std::string_view lower) {
    std::size_t at = std::string_view::npos, len = 0;
    for (const std::string& word : lowered_action_words()) {
        const std::size_t p = lower.find(word);
        if (p == std::string_view::npos) continue;
        if (p < at || (p == at && word.size() < len)) {
            at = p;
            len = word.size();
        }
    }
    if (at == std::string_view::npos) return false;
    if (word_set_of<kActionQualifiers>().any_in(lower.substr(0, at))) return false;
    const std::string_view rest = lower.substr(at + len);
    if (rest.size() < 3) return true;
    for (std::string_view when : {"时", "時", "的时候", "的時候", "前", "之前"})
        if (rest.starts_with(when)) return false;
    return true;
}

const GatedLowerCaseWords& action_lower() {
    static const GatedLowerCaseWords kWords(kActionWords.get());
    return kWords;
}

// The gathering claims, the kill contradictions and the action words in one gated list: a
// narration its gate passes over holds none of them in any case, and so passes neither the
// gathering nor the action gate; one question answers both.
const GatedLowerCaseWords& gather_and_action_words() {
    static const GatedLowerCaseWords kWords([] {
        std::vector<std::string_view> words(gathering_claim_list());
        words.insert(words.end(), kKillContradictions.get().begin(), kKillContradictions.get().end());
        words.insert(words.end(), kActionWords.get().begin(), kActionWords.get().end());
        return words;
    }());
    return kWords;
}

// Each segment's answer: it is kept, not held, and holds no key of the gathering and action
// gates. Asked before the gathering rule; the action rule that follows reads it too, as the
// gathering rule changes only narrations that hold a key.
std::vector<char> quiet_for_gathering_and_actions(const TextRulesRun& run) {
    std::vector<char> quiet(run.segs.size(), 0);
    const GatedLowerCaseWords& words = gather_and_action_words();
    for (std::size_t k = 0; k < run.segs.size(); ++k) {
        const DirSeg& seg = run.segs[k];
        quiet[k] = seg.keep && !held_back(seg) && !words.may_hold(seg.narration);
    }
    return quiet;
}

void action_claims(TextRulesRun& run, const std::vector<char>& quiet) {
    const auto& casts = *run.evidence.own_casts;
    const bool ascending = times_ascend(casts);
    const GatedLowerCaseWords& kWords = action_lower();
    std::vector<std::string> removed;
    for (std::size_t at = 0; at < run.segs.size(); ++at) {
        DirSeg& seg = run.segs[at];
        if (quiet[at] || !seg.keep || held_back(seg)) continue;
        // a narration without an action word holds no claim; the full test, which lowers,
        // waits until no cast near the segment has already cleared it
        if (!kWords.may_hold(seg.narration)) continue;
        if (counting_cast_near(seg, time_stretch(casts, ascending, seg.t_start - 2, seg.t_end + 1))) continue;
        if (!kWords.any_in_lower_of(seg.narration)) continue;
        const auto& phrases = run.phrases_of(seg);
        const auto flags = flags_each(phrases, [&](std::string_view p) {
            return kWords.any_in_lower_of(p) && present_action_claim(lower_full(p));
        });
        remove_flagged_phrases(seg, phrases, flags, &keep_unflagged_clauses, removed);
    }
    log_removed_phrases(run, kActionLeadIn.get(), removed);
}

// ---------------------------------------------------------------------------------------
// Listed phrases, cast order around a kill, unbacked kill wording.

void listed_phrases(TextRulesRun& run) {
    std::vector<std::string> removed;
    for (DirSeg& seg : run.segs) {
        if (!seg.keep || held_back(seg) || !may_flag_listed_a_in(seg.narration)) continue;
        const auto& phrases = run.phrases_of(seg);
        const auto flags = flag_clauses_listed_a(phrases);
        remove_flagged_phrases(seg, phrases, flags, &keep_unflagged_clauses, removed);
    }
    log_removed_phrases(run, kListedLeadIn.get(), removed);
}

void cast_order_around_kill(TextRulesRun& run) {
    const auto& kills = times_or_empty(run.evidence.kill_times);
    if (kills.empty()) return;
    const auto& casts = texts_or_empty(run.evidence.own_casts);
    // Casts in time order are looked up by a binary search of the kill's window, and the
    // names of one kill are gathered once for all the segments that find it.
    const bool ascending = times_ascend(casts);
    const double* names_kill = nullptr;
    std::vector<std::string> names;
    std::vector<std::string> notes;
    // kills in time order: the first in a window is found by a binary search
    const bool kills_ascending =
        std::none_of(kills.begin(), kills.end(), [](double k) { return std::isnan(k); }) &&
        std::is_sorted(kills.begin(), kills.end());
    for (DirSeg& seg : run.segs) {
        if (!seg.keep || held_back(seg)) continue;
        const double lo = seg.t_start - 3, hi = seg.t_end + 3;
        auto kill = kills.end();
        if (kills_ascending) {
            if (lo <= hi) kill = std::lower_bound(kills.begin(), kills.end(), lo);
            if (kill != kills.end() && !(*kill <= hi)) kill = kills.end();
        } else {
            kill = std::find_if(kills.begin(), kills.end(), [&](double t) { return within_window(t, lo, hi); });
        }
        if (kill == kills.end()) continue;
        if (names_kill != &*kill) {
            names_kill = &*kill;
            names.clear();
            for (const TimedText& c : time_stretch(casts, ascending, *kill - 15, *kill + 0.05))
                if (auto name = colon_field_of(c, *kill)) names.push_back(std::move(*name));
        }
        if (names.empty()) continue;
        const auto& phrases = run.phrases_of(seg);
        const auto names_in = [&](std::string_view p) {
            return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return contains_word(p, n); });
        };
        std::size_t k = 0;
        const WordSet& statements = word_set_of<kKillStatementWords>();
        while (k < phrases.size() && !(statements.any_in(phrases[k]) && !names_in(phrases[k]))) ++k;
        if (k == phrases.size()) continue;
        const std::vector<std::size_t> moved = collect_clause_indices_mentioning(phrases, names, k + 1, phrases.size());
        if (moved.empty()) continue;
        std::vector<std::size_t> order;
        for (std::size_t i = 0; i < k; ++i) order.push_back(i);
        order.insert(order.end(), moved.begin(), moved.end());
        order.push_back(k);
        for (std::size_t i = k + 1; i < phrases.size(); ++i)
            if (std::find(moved.begin(), moved.end(), i) == moved.end()) order.push_back(i);
        const bool cjk = has_cjk_ideograph(seg.narration);
        std::string text;
        for (std::size_t i : order) {
            const std::string_view piece = trim_unicode_white(trim_end_punct(phrases[i]));
            if (piece.empty()) continue;
            if (!text.empty()) text += cjk ? "，" : ", ";
            text += piece;
        }
        text += cjk ? "。" : ".";
        notes.push_back(fmt::format("「{}」→「{}」", trim_unicode_white(seg.narration), text));
        seg.narration = std::move(text);
    }
    if (notes.empty()) return;
    run.log.push_back(
        fmt::format("{}{}{}{}", kCastOrderLeadIn.get(), notes.size(), kPlacesTail.get(), joined_notes(notes, kAll)));
}

void unbacked_kill_wording(TextRulesRun& run) {
    const auto& kills = *run.evidence.kill_times;
    std::vector<double> marked;
    for (const auto& [t, text] : texts_or_empty(run.evidence.review_notes))
        if (word_set_of<kKillMarks>().any_in(text)) marked.push_back(t);
    // the kills of each window found by a binary search of them sorted, the marks likewise
    const TimeIndex kill_index(kills), mark_index(marked);
    ClauseRule rule;
    rule.exempt = [&](const DirSeg& seg) {
        const double hi = seg_end(seg) + 3;
        // A kill is marked by a mark from half a second before it to the window's end; a later
        // kill's stretch lies inside an earlier one's, so the window's last kill is unmarked
        // when any of its kills is.
        const auto last = kill_index.last_in(seg.t_start - 20, hi);
        if (!last) return true;
        return mark_index.any_in(*last - 0.5, hi) || mark_index.any_in(seg.t_start - 2, hi);
    };
    rule.flag = [](const DirSeg&, const std::vector<std::string_view>& clauses, std::size_t i) {
        return missing_first_person_test_b(clauses[i]);
    };
    rule.method = KeepMethod::DropSentence;
    rule.acceptance = Acceptance::StillMeaningful;
    rule.preview = PreviewForm::First16;
    rule.rewritten_label = kRewrittenTag.get();
    rule.dropped_label = kDroppedTag.get();
    rule.note_tail = kNoteTail.get();
    append_rule_summary(run.log, kKillWordingLeadIn.get(), run_clause_rule(run, rule), kPlacesTail.get(), 6);
}

// ---------------------------------------------------------------------------------------
// Sent-home claims.

void sent_home_claims(TextRulesRun& run) {
    const std::vector<double> backed =
        collect_listed_times(run.evidence.kill_times, texts_or_empty(run.evidence.review_notes));
    const TimeIndex backed_index(backed);
    std::size_t changed = 0;
    for (DirSeg& seg : run.segs) {
        if (!seg.keep) continue;
        if (backed_index.any_in(seg.t_start - 6, seg.t_start + 3)) continue;
        if (!may_hold_sent_home_claim(seg.narration)) continue;  // then no phrase is one
        const auto& phrases = run.phrases_of(seg);
        std::vector<bool> claims = flags_each(phrases, [](std::string_view p) { return check_sent_home_claims(p); });
        if (std::none_of(claims.begin(), claims.end(), [](bool f) { return f; })) continue;
        std::string kept;
        bool removed_before = false;
        for (std::size_t i = 0; i < phrases.size(); ++i) {
            bool remove = claims[i];
            if (!remove && removed_before) {
                const std::string_view lead = trim_unicode_white(phrases[i]);
                remove = std::any_of(kContinuationOpeners.get().begin(), kContinuationOpeners.get().end(),
                                     [&](std::string_view o) { return !o.empty() && lead.starts_with(o); });
            }
            removed_before = remove;
            if (!remove) kept += phrases[i];
        }
        if (auto text = finish_phrases(kept, 4)) seg.narration = *text;
        else seg.keep = false;
        ++changed;
    }
    if (changed == 0) return;
    run.log.push_back(fmt::format("{}{}{}", kSentHomeLeadIn.get(), changed, kSentHomeClosing.get()));
}

// ---------------------------------------------------------------------------------------
// Death claims, death anchoring, kill anchoring, repeated kill statements.

void death_claims(TextRulesRun& run) {
    const auto notes = apply_death_claim_rules(run.segs, *run.evidence.death_times,
                                               times_or_empty(run.evidence.kill_times));
    append_rule_summary(run.log, kDeathClaimLeadIn.get(), notes, kPlacesTail.get(), 6);
}

std::optional<std::string_view> first_entry_in(std::string_view text, std::span<const std::string_view> list) {
    for (auto w : list)
        if (contains_word(text, w)) return w;
    return std::nullopt;
}

// "被" before the first `word`: the player suffered it ("被人打死了").
bool passive_before(std::string_view text, std::string_view word) {
    const auto at = text.find(word);
    return at != std::string_view::npos && contains_word(text.substr(0, at), "被");
}

// Anchors the segment at the event time `t`, with the words that tell the event as its key word.
void anchor_on(DirSeg& seg, double t, std::string_view key_word) {
    seg.at = t;
    seg.set_extra("keyWord", Json(std::string(key_word)));
}

// The death statement of a clause: the first listed statement it makes about the player.
std::optional<std::string_view> death_statement_in(std::string_view clause) {
    const std::string t1 = without_all(without_all(clause, kDeathMaskOne.get()), kDeathMaskTwo.get());
    const auto p = first_entry_in(t1, kDeathStatements.get());
    if (!p) return std::nullopt;
    const std::string t2 = without_all(without_all(t1, kExceptionMaskOne.get()), kExceptionMaskTwo.get());
    if (contains_any_word(t2, statement_exception_words())) return std::nullopt;
    if (mentions_active_phrase(t1)) return std::nullopt;
    if (*p == kBareDeath.get() && !claims_own_death(t1) && !passive_before(t1, *p)) return std::nullopt;
    return p;
}

std::vector<double> sorted_copy(const std::vector<double>& times) {
    std::vector<double> out(times);
    std::sort(out.begin(), out.end());
    return out;
}

void death_anchoring(TextRulesRun& run) {
    const std::vector<double> deaths = sorted_copy(*run.evidence.death_times);
    if (deaths.empty()) return;
    std::vector<bool> used(deaths.size(), false);
    std::vector<std::string> notes;
    for (DirSeg& seg : run.segs) {
        if (!seg.keep || is_unicode_blank(seg.narration)) continue;
        std::size_t d = 0;
        while (d < deaths.size() && (used[d] || !within_window(deaths[d], seg.t_start - 20, seg_end(seg)))) ++d;
        if (d == deaths.size()) continue;
        const auto& clauses = run.clauses_of(seg);
        for (std::size_t k = 0; k < clauses.size(); ++k) {
            const auto p = death_statement_in(clauses[k]);
            if (!p) continue;
            used[d] = true;
            anchor_on(seg, deaths[d], *p);
            if (k > 0 && seg.t_start >= deaths[d] - 0.3) {
                const std::vector<std::string_view> before(clauses.begin(), clauses.begin() + k);
                const std::vector<std::string_view> rest(clauses.begin() + k, clauses.end());
                std::string text = rejoin_clauses(rest);
                notes.push_back(fmt::format("「{}」→「{}」", trim_unicode_white(concat(before)), note_excerpt(text)));
                seg.narration = std::move(text);
            }
            break;
        }
    }
    append_rule_summary(run.log, kDeathAnchorLeadIn.get(), notes, kPlacesTail.get(), kAll);
}

// What was said before a kill that counts what is left: the earlier clauses stay.
bool tells_what_is_left(std::string_view clause) {
    for (std::string_view w : {"剩", "没打死", "沒打死", "星", "%", "％"})
        if (contains_word(clause, w)) return true;
    const auto cps = utf8_code_points(clause);
    static constexpr std::u32string_view kNumerals = U"一二两三四五六七八九";
    for (std::size_t i = 0; i + 1 < cps.size(); ++i)
        if (kNumerals.find(cps[i]) != std::u32string_view::npos && cps[i + 1] == U'成') return true;
    return false;
}

void kill_anchoring(TextRulesRun& run) {
    const std::vector<double> kills = sorted_copy(*run.evidence.kill_times);
    const auto& deaths = times_or_empty(run.evidence.death_times);
    std::vector<bool> used(kills.size(), false);
    for (const DirSeg& seg : run.segs) {
        if (kills.empty()) break;
        if (!seg.keep || !seg.extra_value("keyWord") || !seg.at) continue;
        for (std::size_t i = 0; i < kills.size(); ++i)
            if (std::abs(kills[i] - *seg.at) < 0.5) {
                used[i] = true;
                break;
            }
    }
    // The deaths in order without NaN (never in a window), and whether the kills, sorted,
    // hold none: then each window is found by a binary search instead of a read of them all.
    std::vector<double> death_order;
    std::copy_if(deaths.begin(), deaths.end(), std::back_inserter(death_order),
                 [](double d) { return !std::isnan(d); });
    std::sort(death_order.begin(), death_order.end());
    const bool kills_ordered = std::none_of(kills.begin(), kills.end(), [](double k) { return std::isnan(k); });
    const auto first_at_least = [&](double lo) {
        return static_cast<std::size_t>(std::lower_bound(kills.begin(), kills.end(), lo) - kills.begin());
    };
    std::size_t anchored = 0, repeats = 0;
    for (DirSeg& seg : run.segs) {
        if (!seg.keep || is_unicode_blank(seg.narration) || seg.extra_value("keyWord")) continue;
        const double lo = seg.t_start - 8, hi = seg_end(seg) + 3;
        const bool searchable = !std::isnan(lo) && !std::isnan(hi);
        if (searchable) {
            const auto d = std::lower_bound(death_order.begin(), death_order.end(), lo);
            if (d != death_order.end() && *d <= hi) continue;
        } else if (any_within_window(deaths, lo, hi)) {
            continue;
        }
        if (kills.empty()) continue;
        std::size_t i = 0;
        if (kills_ordered && searchable) {
            // the first unused kill of the window, or none
            for (i = first_at_least(lo); i < kills.size() && kills[i] <= hi && used[i];) ++i;
            if (i < kills.size() && !(kills[i] <= hi)) i = kills.size();
        } else {
            while (i < kills.size() && (used[i] || !within_window(kills[i], lo, hi))) ++i;
        }
        const auto& clauses = run.clauses_of(seg);
        if (i == kills.size()) {
            // A kill already told: the same statement again within 20 s goes.
            bool recent = false;
            if (kills_ordered && !std::isnan(seg.t_start)) {
                // a kill 21 s or more before the start is more than 20 s before it however it rounds
                for (std::size_t u = first_at_least(seg.t_start - 21);
                     u < kills.size() && kills[u] <= seg.t_start + 3; ++u)
                    if (used[u] && seg.t_start - kills[u] <= 20) recent = true;
            } else {
                for (std::size_t u = 0; u < kills.size(); ++u)
                    if (used[u] && kills[u] <= seg.t_start + 3 && seg.t_start - kills[u] <= 20) recent = true;
            }
            if (!recent) continue;
            const auto flags = flag_first_person_clauses(clauses);
            if (std::none_of(flags.begin(), flags.end(), [](bool f) { return f; })) continue;
            std::string text = rejoin_clauses(drop_flagged_clauses(clauses, flags));
            rewrite_or_drop(seg, std::move(text));
            ++repeats;
            continue;
        }
        for (std::size_t j = 0; j < clauses.size(); ++j) {
            const auto p = missing_first_person_test(clauses[j]);
            if (!p) continue;
            used[i] = true;
            anchor_on(seg, kills[i], *p);
            ++anchored;
            const bool keeps_before = std::any_of(clauses.begin(), clauses.begin() + j, tells_what_is_left);
            if (j > 0 && seg.t_start >= kills[i] - 0.3 && !keeps_before)
                seg.narration = rejoin_clauses(std::vector<std::string_view>(clauses.begin() + j, clauses.end()));
            break;
        }
    }
    if (anchored > 0) run.log.push_back(fmt::format("{}{}{}", kKillAnchorLeadIn.get(), anchored, kKillAnchorClosing.get()));
    if (repeats > 0) run.log.push_back(fmt::format("{}{}{}", kRepeatKillLeadIn.get(), repeats, kRepeatKillClosing.get()));
}

// ---------------------------------------------------------------------------------------
// Payoff marks.

void payoff_marks(TextRulesRun& run, const std::vector<double>& payoff_times) {
    std::size_t marked = 0;
    for (double p : payoff_times) {
        for (DirSeg& seg : run.segs) {
            if (!seg.keep || is_unicode_blank(seg.narration) || !within_window(seg.t_start, p - 2, p + 5) ||
                extra_flag_true(seg, "opener"))
                continue;
            if (!seg.extra_value("payoff")) {
                seg.set_extra("payoff", Json(true));
                ++marked;
            }
            break;
        }
    }
    if (marked > 0) run.log.push_back(fmt::format("{}{}{}", kPayoffLeadIn.get(), marked, kPayoffClosing.get()));
}

// ---------------------------------------------------------------------------------------
// Activity topics.

std::vector<std::string> activity_topic_clauses(TextRulesRun& run) {
    const auto& act = run.activity;
    const bool match = act && act->spell == kActivityName.get();
    const std::vector<TimeSpan> moving_spans = run.evidence.moving.value_or(std::vector<TimeSpan>{});
    std::vector<std::string> notes;
    for (DirSeg& seg : run.segs) {
        if (!seg.keep || is_unicode_blank(seg.narration)) continue;
        const double hi = seg_end(seg);
        bool before = false, stopped_early = false, stopped_late = false, during = false, walked_away = false;
        if (match) {
            before = act->gap_max < act->first && hi <= act->first;
            stopped_early = act->gap_max < act->stop - act->last && seg.t_start > act->last + act->gap_min;
            stopped_late = act->gap_max < act->stop - act->last && seg.t_start > act->last + act->gap_max;
            std::optional<double> away;
            for (const auto& [from, to] : moving_spans)
                if (from >= act->last && (!away || from < *away)) away = from;
            walked_away = away && *away + 1 <= seg.t_start;
        }
        if (act) during = act->first <= seg.t_start && seg.t_start <= act->last + act->gap_max;
        const bool moving = std::any_of(moving_spans.begin(), moving_spans.end(), [&](const TimeSpan& m) {
            return m.first + 1 <= seg.t_start && hi <= m.second + 1;
        });
        if (!(before || stopped_early || stopped_late || moving || during || walked_away)) continue;
        // Without a match or a move no topic is sought, and only a rule phrase flags a clause:
        // a narration that, taken as one clause, holds none has no clause flagged, and is
        // passed over unsplit. The look-back words matter only when topics are sought.
        const bool topics = match || moving;
        if (!topics && !(during && holds_topic_rule_phrase(seg.narration))) continue;
        const auto& clauses = run.clauses_of(seg);
        const bool listed = topics && word_set_of<kLookBackNarration>().any_in(seg.narration);
        const auto flags = flag_clauses_by_topic_b(
            clauses, {listed, match, before, moving, walked_away, stopped_early, stopped_late, during});
        if (std::none_of(flags.begin(), flags.end(), [](bool f) { return f; })) continue;
        const std::string_view label = moving        ? kMovingLabel.get()
                                       : walked_away ? kWalkedAwayLabel.get()
                                       : before      ? kBeforeLabel.get()
                                       : during      ? kDuringLabel.get()
                                                     : kOtherLabel.get();
        std::string text = rejoin_clauses(drop_flagged_clauses(clauses, flags));
        const std::string preview = rule_preview(seg.narration, PreviewForm::First16);
        if (count_alphanumeric(text) < 4) {
            seg.keep = false;
            notes.push_back(fmt::format("{}{}{}{}{}", kTopicDroppedOpen.get(), preview, kTopicDroppedMiddle.get(), label,
                                        kTopicDroppedClose.get()));
        } else {
            seg.narration = std::move(text);
            notes.push_back(fmt::format("{}{}{}{}{}", kTopicChangedOpen.get(), preview, kTopicChangedMiddle.get(), label,
                                        kTopicChangedClose.get()));
        }
    }
    return notes;
}

// ---------------------------------------------------------------------------------------
// Clauses before the last repeated cast, activity report, daypart words, long durations.

void clauses_before_last_cast(TextRulesRun& run) {
    if (!run.activity || run.activity->spell != kLastCastAction.get()) return;
    const double last = run.activity->last;
    OwnClauseRule rule;
    rule.exempt = [&](const DirSeg& seg) { return !(seg.t_start < last - 3); };
    rule.flags = [](const DirSeg&, const std::vector<std::string_view>& clauses) {
        return flag_clauses_listed_d(clauses);
    };
    rule.accept = [](const DirSeg& seg, const std::vector<std::string_view>& kept, std::string_view text) {
        return !dangles_after_comma(kept, text) && narration_still_meaningful(seg, text);
    };
    rule.preview = PreviewForm::First14;
    const auto notes = run_own_clause_rule(run, rule);
    if (notes.empty()) return;
    run.log.push_back(fmt::format("{}{:.1f}{}{}{}{}", kLastCastLeadIn.get(), last, kLastCastSeconds.get(), notes.size(),
                                  kPlacesTail.get(), joined_notes(notes, kAll)));
}

void activity_report(TextRulesRun& run, const std::vector<std::string>& topic_notes) {
    if (topic_notes.empty()) return;
    std::string span;
    if (const auto& a = run.activity)
        span = fmt::format("{}{}{:.1f}{}{:.1f}{}{:.0f}{}", a->spell, kSpanFirst.get(), a->first, kSpanTo.get(), a->last,
                           kSpanStop.get(), a->last + a->gap_max, kSpanTail.get());
    else span = kSpanAbsent.get();
    const std::size_t moving = run.evidence.moving ? run.evidence.moving->size() : 0;
    run.log.push_back(fmt::format("{}{}{}{}{}{}{}{}", kReportLeadIn.get(), span, kReportMoving.get(), moving,
                                  kReportNotesA.get(), topic_notes.size(), kReportNotesB.get(), joined_notes(topic_notes, 8)));
}

// The night words, the day words and both: the lists are fixed, so each set is built once.
struct DaypartSets {
    WordSet night = joined_word_set(WordSet(night_phrases()));
    WordSet day = joined_word_set(WordSet(day_phrases()));
    WordSet any = joined_word_set(WordSet(concat_word_lists(day_phrases(), night_phrases())));
};
const DaypartSets& daypart_sets() {
    static const DaypartSets kSets;
    return kSets;
}

// The words that contradict the recording's part of the day: in a night recording the day
// words, in a day recording the night words, and both when the part is not known.
void daypart_words(TextRulesRun& run) {
    const std::optional<std::string>& part = run.evidence.daypart;
    std::vector<std::string_view> words;
    std::string_view label;
    const WordSet& kNightWords = daypart_sets().night;
    const WordSet& kDayWords = daypart_sets().day;
    const WordSet& kAnyWords = daypart_sets().any;
    const WordSet* any = &kAnyWords;
    if (part && *part == "night") {
        words.assign(day_phrases().begin(), day_phrases().end());
        label = kNightLabel.get();
        any = &kDayWords;
    } else if (part && *part == "day") {
        words.assign(night_phrases().begin(), night_phrases().end());
        label = kDayLabel.get();
        any = &kNightWords;
    } else {
        words = concat_word_lists(day_phrases(), night_phrases());
        label = kAnyTimeLabel.get();
    }
    const WordSet& any_word = *any;
    OwnClauseRule rule;
    // a narration holding none of the words mentions none of them
    rule.may_flag = [&](const DirSeg& seg) { return any_word.any_in(seg.narration); };
    rule.flags = [&](const DirSeg&, const std::vector<std::string_view>& clauses) {
        return flag_clauses_mentioning_phrases(clauses, words, &any_word);
    };
    rule.accept = [](const DirSeg&, const std::vector<std::string_view>& kept, std::string_view text) {
        std::size_t need = 4;
        if (kept.size() == 1) {
            const std::string_view last = trim_unicode_white(kept.front());
            if (last.ends_with(",") || last.ends_with("，")) need = 6;
        }
        return count_alphanumeric(text) >= need;
    };
    const auto notes = run_own_clause_rule(run, rule);
    if (notes.empty()) return;
    run.log.push_back(fmt::format("{}{}{}{}{}{}", kDaypartLeadIn.get(), label, kDaypartMiddle.get(), notes.size(),
                                  kPlacesTail.get(), joined_notes(notes, kAll)));
}

struct DurationRow {
    std::string_view pattern, replacement, exemption;
};
constexpr DurationRow kDurationRows[] = {
    {"这好几个钟头", "这一会儿", "钟头"}, {"这好几个小时", "这一会儿", "小时"}, {"这几个钟头", "这一会儿", "钟头"},
    {"这几个小时", "这一会儿", "小时"},   {"好几个钟头", "好一会儿", "钟头"},   {"好几个小时", "好一会儿", "小时"},
    {"几个钟头", "一会儿", "钟头"},       {"几个小时", "一会儿", "小时"},       {"两个钟头", "一会儿", "钟头"},
    {"两个小时", "一会儿", "小时"},       {"三个钟头", "一会儿", "钟头"},       {"三个小时", "一会儿", "小时"},
    {"这一晚上", "这一会儿", "一晚上"},   {"这一整晚", "这一会儿", "整晚"},     {"一整晚", "一会儿", "整晚"},
    {"一晚上", "一会儿", "一晚上"},       {"一下午", "一会儿", "一下午"},       {"一整天", "一会儿", "一整天"},
};

std::string with_replaced(std::string text, std::string_view from, std::string_view to) {
    for (std::size_t p = text.find(from); p != std::string::npos; p = text.find(from, p + to.size()))
        text.replace(p, from.size(), to);
    return text;
}

void long_durations(TextRulesRun& run) {
    const double out_dur = *run.evidence.out_dur;
    const std::string reference = fmt::format("{}\n{}", run.persona, run.evidence.brief);
    std::vector<std::string> notes;
    for (DirSeg& seg : run.segs) {
        if (!seg.keep || is_unicode_blank(seg.narration)) continue;
        std::string text = seg.narration;
        for (const DurationRow& row : kDurationRows)
            if (contains_word(text, row.pattern) && !contains_word(reference, row.exemption))
                text = with_replaced(std::move(text), row.pattern, row.replacement);
        if (text == seg.narration) continue;
        notes.push_back(fmt::format("「{}」→「{}」", first_chars(seg.narration, 16), first_chars(text, 16)));
        seg.narration = std::move(text);
    }
    if (notes.empty()) return;
    run.log.push_back(fmt::format("{}{:.0f}{}{}{}{}", kDurationLeadIn.get(), out_dur, kDurationMiddle.get(),
                                  notes.size(), kPlacesTail.get(), joined_notes(notes, kAll)));
}

// ---------------------------------------------------------------------------------------
// Scene counts.

void counts_before_reached(TextRulesRun& run) {
    const auto& readings = run.evidence.text_times;
    if (readings.empty()) return;
    std::vector<std::pair<std::uint32_t, double>> timeline;
    std::uint32_t highest = 0;
    for (const auto& r : readings) {
        timeline.emplace_back(r.value, r.t);
        highest = std::max(highest, r.value);
    }
    OwnClauseRule rule;
    rule.flags = [&](const DirSeg& seg, const std::vector<std::string_view>& clauses) {
        const double end = std::isnan(seg.t_end) ? seg.t_start : seg_end(seg);
        return flag_clauses_by_captured_amount(clauses, cell_re(Cell::AMOUNT_CLAIM_RE), timeline, highest, end);
    };
    rule.method = KeepMethod::DropClause;
    rule.accept = [](const DirSeg&, const std::vector<std::string_view>&, std::string_view text) {
        return count_alphanumeric(text) >= 2;
    };
    append_rule_summary(run.log, kEarlyCountLeadIn.get(), run_own_clause_rule(run, rule), kPlacesTail.get(), kAll);
}

void items_before_shown(TextRulesRun& run) {
    std::vector<TimedText> captures;
    for (const auto& [text, t] : run.evidence.scene_captures) captures.emplace_back(t, text);
    const auto items = collect_regex_counts(cell_re(Cell::EVIDENCE_COUNT_RE), captures);
    if (items.empty()) return;
    std::vector<std::pair<std::vector<std::string>, double>> forms;
    for (const auto& item : items) forms.push_back({{item.digits, item.numeral}, item.t});
    OwnClauseRule rule;
    rule.flags = [&](const DirSeg& seg, const std::vector<std::string_view>& clauses) {
        return flag_clauses_naming_later_counts(clauses, forms, seg.t_start);
    };
    rule.accept = [](const DirSeg& seg, const std::vector<std::string_view>& kept, std::string_view text) {
        return !dangles_after_comma(kept, text) && narration_still_meaningful(seg, text);
    };
    rule.preview = PreviewForm::First14;
    append_rule_summary(run.log, kEarlyItemLeadIn.get(), run_own_clause_rule(run, rule), kPlacesTail.get(), kAll);
}

void counts_lagging(TextRulesRun& run) {
    const auto& readings = run.evidence.text_times;
    if (readings.empty()) return;
    std::uint32_t lowest = readings.front().value, highest = readings.front().value;
    for (const auto& r : readings) {
        lowest = std::min(lowest, r.value);
        highest = std::max(highest, r.value);
    }
    const auto reached_by = [&](double t) {
        std::optional<std::uint32_t> c0;
        for (const auto& r : readings)
            if (r.t <= t) c0 = std::max(c0.value_or(0), r.value);
        return c0;
    };
    OwnClauseRule rule;
    rule.exempt = [&](const DirSeg& seg) {
        const auto c0 = reached_by(seg.t_start - 2);
        return !c0 || *c0 == 0;
    };
    rule.flags = [&](const DirSeg& seg, const std::vector<std::string_view>& clauses) {
        return flag_clauses_by_captured_number(clauses, cell_re(Cell::COUNT_CLAIM_RE), lowest, highest,
                                               *reached_by(seg.t_start - 2));
    };
    rule.method = KeepMethod::DropClause;
    rule.accept = [](const DirSeg&, const std::vector<std::string_view>& kept, std::string_view text) {
        return count_alphanumeric(text) >= 4 && !dangles_after_comma(kept, text);
    };
    append_rule_summary(run.log, kLaggingCountLeadIn.get(), run_own_clause_rule(run, rule), kPlacesTail.get(), kAll);
}

// The group's fixed word sets, built when the program starts rather than on first use: so
// they are in the union the first run's narration records are made with, and that run's
// questions are answered from its records too, not by scanning.
[[maybe_unused]] const bool kGameClaimSetsJoined = [] {
    gathering_claim_words();
    gathering_claim_lower();
    kill_contradiction_lower();
    action_lower();
    gather_and_action_words();
    daypart_sets();
    word_set_of<kGatherQualifiers>();
    word_set_of<kActionQualifiers>();
    word_set_of<kIgnoredCasts>();
    word_set_of<kKillStatementWords>();
    word_set_of<kKillMarks>();
    word_set_of<kLookBackNarration>();
    return true;
}();

}  // namespace

void run_game_claim_rules(TextRulesRun& run) {
    const TextRulesEvidence& ev = run.evidence;
    const bool kills = ev.kill_times.has_value();
    const bool casts = ev.own_casts.has_value();
    if (kills || casts) {
        const std::vector<char> quiet = quiet_for_gathering_and_actions(run);
        gathering_claims(run, quiet);
        if (casts) action_claims(run, quiet);
    }
    if (kills || casts) {
        listed_phrases(run);
        cast_order_around_kill(run);
        if (kills) unbacked_kill_wording(run);
    }
    if (kills) sent_home_claims(run);
    if (ev.death_times) {
        death_claims(run);
        death_anchoring(run);
        if (kills) kill_anchoring(run);
    }
    const std::vector<double> payoff_times = collect_prefixed_times_b(texts_or_empty(ev.review_notes));
    if (!payoff_times.empty()) payoff_marks(run, payoff_times);
    // The activity-topic notes are reported after the next rule, in the activity report.
    const std::vector<std::string> topic_notes = activity_topic_clauses(run);
    clauses_before_last_cast(run);
    activity_report(run, topic_notes);
    daypart_words(run);
    if (ev.out_dur && run.style != "game_epic" && *ev.out_dur < 1800) long_durations(run);
    counts_before_reached(run);
    items_before_shown(run);
    counts_lagging(run);
}

// Decodes every protected text of the group and compiles its patterns.
std::size_t build_game_claim_literals() {
    return build_cells(kPlacesTail, kRewrittenTag, kDroppedTag, kNoteTail, kGatherQualifiers, kKillContradictions,
                       kGatherLeadIn, kActionWords, kActionQualifiers, kIgnoredCasts, kActionLeadIn, kListedLeadIn,
                       kKillStatementWords, kCastOrderLeadIn, kKillMarks, kKillWordingLeadIn, kContinuationOpeners,
                       kSentHomeLeadIn, kSentHomeClosing, kDeathClaimLeadIn, kDeathMaskOne, kDeathMaskTwo,
                       kExceptionMaskOne, kExceptionMaskTwo, kDeathStatements, kBareDeath, kDeathAnchorLeadIn, kKillAnchorLeadIn,
                       kKillAnchorClosing, kRepeatKillLeadIn, kRepeatKillClosing, kPayoffLeadIn, kPayoffClosing,
                       kActivityName, kLookBackNarration, kMovingLabel, kWalkedAwayLabel, kBeforeLabel, kDuringLabel,
                       kOtherLabel, kTopicChangedOpen, kTopicChangedMiddle, kTopicChangedClose, kTopicDroppedOpen,
                       kTopicDroppedMiddle, kTopicDroppedClose, kReportLeadIn, kSpanFirst, kSpanTo, kSpanStop, kSpanTail,
                       kSpanAbsent, kReportMoving, kReportNotesA, kReportNotesB, kLastCastAction, kLastCastLeadIn,
                       kLastCastSeconds, kDaypartLeadIn, kNightLabel, kDayLabel, kAnyTimeLabel, kDaypartMiddle,
                       kDurationLeadIn, kDurationMiddle, kEarlyCountLeadIn, kEarlyItemLeadIn, kLaggingCountLeadIn);
}

}  // namespace velkaro::director
