// The musing rules of the text-rules pass: filler around the repeated cast, segments that
// only repeat names, the two musing rewrites, preaching, once-only actions, repeated
// numbers, the theme said once and mentions the persona does not make (the musing block),
// then the musing phrase and theme-term limits and the persona echo limit.
#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "director/rules/utf8_step.h"
#include "director/rules/classifiers.h"
#include "director/rules/clauses.h"
#include "director/rules/compare_forms.h"
#include "director/rules/evidence_checks.h"
#include "director/rules/filters.h"
#include "director/rules/list_ops.h"
#include "director/rules/numerals.h"
#include "director/rules/pattern_cells.h"
#include "director/rules/text_forms.h"
#include "director/rules/text_rules_pass.h"
#include "director/rules/topics.h"
#include "director/rules/word_set.h"
#include "director/rules/wording.h"
#include "util/protected.h"
#include "util/regex.h"
#include "util/text.h"

namespace velkaro::director {

namespace {

constexpr std::size_t kAllNotes = std::numeric_limits<std::size_t>::max();

// --- filler around the repeated cast ---
VK_PROTECTED_TEXT(kMusingAction, "钓鱼");
VK_PROTECTED_TEXT(kFillerDroppedTag, "删「");
VK_PROTECTED_TEXT(kFillerDroppedText, "」只剩抛竿收竿的空话，整段不要");
VK_PROTECTED_TEXT(kFillerReplacedTag, "改「");
VK_PROTECTED_TEXT(kFillerReplacedText, "」去掉了空话");
VK_PROTECTED_TEXT(kFillerLeadIn, "重复动作期间的空话已删去：");
VK_PROTECTED_TEXT(kFillerCountTail, " 段： ");

// --- segments that only repeat names ---
VK_PROTECTED_WORDS(kNameFiller, "又是", "还是", "依旧", "依然", "再次", "又", "再", "还", "这个", "那个", "这里",
                   "那里", "看到", "看见", "来到", "到了", "经过", "路过", "回到", "我们", "我", "的", "了", "啊",
                   "呀", "吧", "呢", "嗯", "哦", "again", "still", "here", "there", "the", "we");
VK_PROTECTED_TEXT(kNamesDroppedTag, "删「");
VK_PROTECTED_TEXT(kNamesDroppedText, "」只是把说过的地名再说一遍");
VK_PROTECTED_TEXT(kNamesLeadIn, "只重复已提过名字的段落已去掉：");
VK_PROTECTED_TEXT(kNamesCountTail, " 段： ");

// --- the two musing rewrites ---
VK_PROTECTED_TEXT(kExemptFishName, "钓鱼");
VK_PROTECTED_TEXT(kFishReplacement, "这条鱼");
VK_PROTECTED_TEXT(kFishLeadIn, "画面里钓上来的鱼有名字，旁白里认错的鱼名已改成泛称：");
VK_PROTECTED_TEXT(kFishCountTail, " 段： ");
VK_PROTECTED_TEXT(kAudienceFixFrom1, "我一起");
VK_PROTECTED_TEXT(kAudienceFixTo1, "我");
VK_PROTECTED_TEXT(kAudienceFixFrom2, "带我看看");
VK_PROTECTED_TEXT(kAudienceFixTo2, "看看");
VK_PROTECTED_TEXT(kAudienceLeadIn, "自言自语的旁白不向观众喊话，称呼已改成第一人称：");
VK_PROTECTED_TEXT(kAudienceCountTail, " 段： ");

// --- preaching and goal talk ---
VK_PROTECTED_TEXT(kGoalWord, "目标");
// Sermon openers: a clause holding one lectures the viewer, in both Chinese scripts and English.
VK_PROTECTED_WORDS(kPreachPhrases,
                   "人生就像", "人生就是", "这就是人生", "我们要学会", "我们应该", "做人要", "要懂得", "要明白",
                   "由此可见", "这件事告诉我们", "道理很简单", "记住一句话", "归根结底", "说到底", "這就是人生",
                   "我們要學會", "我們應該", "由此可見", "這件事告訴我們", "道理很簡單", "記住一句話", "歸根結底",
                   "you should always", "never forget that", "the lesson here", "life is like");
// Words of life wisdom, allowed only where the persona or the brief uses them itself.
VK_PROTECTED_WORDS(kWisdomPhrases,
                   "意义", "成长", "初心", "坚持", "努力", "梦想", "价值", "修行", "心态", "感悟", "领悟", "哲理",
                   "真谛", "平常心", "知足", "学会放下", "治愈", "慢生活", "岁月静好", "内心的平静", "与自己和解",
                   "享受过程", "活在当下", "灵魂", "诗和远方", "信念", "释然", "豁达", "沉淀", "情怀", "初衷", "救赎",
                   "意義", "成長", "堅持", "夢想", "價值", "心態", "領悟", "真諦", "治癒", "歲月靜好", "內心的平靜",
                   "與自己和解", "享受過程", "活在當下", "靈魂", "詩和遠方", "釋然", "豁達", "沉澱", "情懷", "救贖",
                   "meaning of", "inner peace", "mindfulness", "the journey itself", "live in the moment",
                   "self-discovery", "what truly matters", "the real treasure");
VK_PROTECTED_TEXT(kPreachDroppedTag, "删「");
VK_PROTECTED_TEXT(kPreachDroppedText, "」说教整段去掉");
VK_PROTECTED_TEXT(kPreachReplacedTag, "改「");
VK_PROTECTED_TEXT(kPreachReplacedText, "」删去说教句");
VK_PROTECTED_TEXT(kPreachLeadIn, "说教与没人定过的目标已删去：");
VK_PROTECTED_TEXT(kPreachCountTail, " 段： ");

// --- standing up and mounting said once ---
constexpr std::array<std::array<std::string_view, 3>, 2> kOnceOnlyGroups{{
    {"站起来", "站起身", "起身"},
    {"上马", "骑上坐骑", "上坐骑"},
}};
VK_PROTECTED_TEXT(kOnceDroppedTag, "删「");
VK_PROTECTED_TEXT(kOnceDroppedText, "」只剩重复的动作");
VK_PROTECTED_TEXT(kOnceReplacedTag, "改「");
VK_PROTECTED_TEXT(kOnceReplacedText, "」动作已说过");
VK_PROTECTED_TEXT(kOnceLeadIn, "起身和上马只说第一次，后面的已删去：");
VK_PROTECTED_TEXT(kOnceCountTail, " 段： ");

// --- repeated numbers ---
VK_PROTECTED_TEXT(kNumberDroppedTag, "删「");
VK_PROTECTED_TEXT(kNumberDroppedText, "」只剩重复的数");
VK_PROTECTED_TEXT(kNumberReplacedTag, "改「");
VK_PROTECTED_TEXT(kNumberReplacedText, "」这个数说过了");
VK_PROTECTED_TEXT(kNumberLeadIn, "同一个数字只说一次，后面重复的已删去：");
VK_PROTECTED_TEXT(kNumberCountTail, " 段： ");

// --- theme once ---
VK_PROTECTED_TEXT(kThemeLeadIn, "同一主题只留第一段，后面再提的已删 ");
VK_PROTECTED_TEXT(kThemeCountTail, "段: ");

// --- mentions outside the persona ---
VK_PROTECTED_TEXT(kMentionLeftovers, "「」『』“”");
VK_PROTECTED_TEXT(kMentionDroppedTag, "『");
VK_PROTECTED_TEXT(kMentionDroppedText, "』整段删");
VK_PROTECTED_TEXT(kMentionReplacedTag, "「");
VK_PROTECTED_TEXT(kMentionReplacedText, "」已改写");
VK_PROTECTED_TEXT(kMentionLeadIn, "人设里没有的提法已删去，共");
VK_PROTECTED_TEXT(kMentionCountTail, "段: ");

// --- musing phrase limit ---
VK_PROTECTED_TEXT(kPhraseDroppedTag, "删「");
VK_PROTECTED_TEXT(kPhraseDroppedText, "」短语用超三次");
VK_PROTECTED_TEXT(kPhraseReplacedTag, "改「");
VK_PROTECTED_TEXT(kPhraseReplacedText, "」删去重复短语");
VK_PROTECTED_TEXT(kPhraseLeadIn, "短语最多出现在三段里：");
VK_PROTECTED_TEXT(kPhraseCountTail, " 段： ");

// --- musing theme-term limit ---
VK_PROTECTED_WORDS(kTopicMarkers, "讲的是", "说的是", "关于", "主题");
VK_PROTECTED_WORDS(kThemeTermExclusions, "今天", "时候", "游戏", "感觉", "觉得", "可以", "一个", "没有", "什么",
                   "怎么", "自己", "东西", "时间", "地方", "开始", "继续");
VK_PROTECTED_TEXT(kTermDroppedTag, "删「");
VK_PROTECTED_TEXT(kTermDroppedText, "」主题词超额：");
VK_PROTECTED_TEXT(kTermDroppedCloser, "]");
VK_PROTECTED_TEXT(kTermReplacedTag, "改「");
VK_PROTECTED_TEXT(kTermReplacedText, "」删去主题词：");
VK_PROTECTED_TEXT(kTermReplacedCloser, ")");
VK_PROTECTED_TEXT(kTermLeadIn, "主题词每个最多出现在两段里（结尾处三段），超出的已删去：");
VK_PROTECTED_TEXT(kTermCountTail, " 段： ");

// --- persona echo limit ---
VK_PROTECTED_TEXT(kEchoDroppedTag, "『");
VK_PROTECTED_TEXT(kEchoDroppedText, "』整段删");
VK_PROTECTED_TEXT(kEchoReplacedTag, "「");
VK_PROTECTED_TEXT(kEchoReplacedText, "」删复述");
VK_PROTECTED_TEXT(kEchoLeadIn, "人设同一段描述只复述一次：");
VK_PROTECTED_TEXT(kEchoCountTail, "段: ");

constexpr std::u32string_view kThemeFunctionChars =
    U"的了是我你他她它这那一不在有着就也都还又被把给和与吗呢吧啊么个们上下来去说到想";

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

bool is_han(char32_t c) { return c >= 0x4E00 && c <= 0x9FFF; }

bool holds_han(std::string_view text) {
    for (char32_t c : utf8_code_points(text))
        if (is_han(c)) return true;
    return false;
}

bool in_scope(const DirSeg& seg) { return seg.keep && !is_unicode_blank(seg.narration); }

// The letters and digits of a text, in order.
std::string letters_only(std::string_view text) {
    std::string out;
    for (char32_t c : utf8_code_points(text))
        if (is_alphanumeric(c)) append_utf8(out, c);
    return out;
}

std::string replace_text(std::string text, std::string_view from, std::string_view to) {
    if (from.empty()) return text;
    std::size_t i = text.find(from);
    if (i == std::string::npos) return text;  // most often: the text as it is, not copied
    std::string out;
    out.reserve(text.size());
    out.append(text, 0, i);
    out.append(to);
    i += from.size();
    for (std::size_t at; (at = text.find(from, i)) != std::string::npos; i = at + from.size()) {
        out.append(text, i, at - i);
        out.append(to);
    }
    out.append(text, i);
    return out;
}

// Deletes every entry of the list, entry by entry, each from what the earlier ones left.
std::string remove_entries(std::string text, std::span<const std::string_view> entries) {
    for (auto e : entries) text = replace_text(std::move(text), e, "");
    return text;
}

std::size_t letters_beyond(std::string_view text, std::span<const std::string_view> filler) {
    return char_count(remove_entries(letters_only(text), filler));
}

struct NoteTexts {
    std::string_view replaced_tag, replaced_text, dropped_tag, dropped_text;
};

// A clause rewrite that is kept or refused: the narration is replaced, or the segment
// dropped with its narration as it was; one note either way.
void settle_rewrite(DirSeg& seg, std::string text, bool accepted, std::size_t preview_chars, const NoteTexts& n,
                    std::vector<std::string>& notes, std::string_view detail = {}, std::string_view closer_ok = {},
                    std::string_view closer_dropped = {}) {
    const std::string preview = first_chars(seg.narration, preview_chars);
    const std::string_view parts[] = {accepted ? n.replaced_tag : n.dropped_tag, preview,
                                      accepted ? n.replaced_text : n.dropped_text, detail,
                                      accepted ? closer_ok : closer_dropped};
    std::string note;
    std::size_t size = 0;
    for (auto p : parts) size += p.size();
    note.reserve(size);
    for (auto p : parts) note += p;
    notes.push_back(std::move(note));
    if (accepted) seg.narration = std::move(text);
    else seg.keep = false;
}

// A narration a musing rule rewrote is split at once, which records the new text: the many
// rules after the musing block ask its record then, where they would scan it.
void split_rewritten(TextRulesRun& run, const DirSeg& seg) {
    if (seg.keep) run.clauses_of(seg);
}

bool not_dangling_min_alnum(const std::vector<std::string_view>& kept, std::string_view text, std::size_t min) {
    return !text.empty() && !is_dangling_after_comma(kept, kept.size(), text) && count_alphanumeric_up_to(text, min) >= min;
}

// ---------------------------------------------------------------------------------------
// Filler around the repeated cast: while the player repeats the musing action, clauses of
// the casting, travelling and stopping topics that say nothing else go, unless they open a
// sentence that goes on to say something.

void drop_filler_around_repeated_cast(TextRulesRun& run) {
    if (!run.activity || run.activity->spell != kMusingAction.get()) return;
    const double lo = run.activity->first + run.activity->gap_min;
    const double hi = run.activity->last - 0.5;
    std::vector<std::string> notes;
    for (DirSeg& seg : run.segs) {
        if (!in_scope(seg) || !(seg.t_start > lo && seg.t_start < hi)) continue;
        const auto& clauses = run.clauses_of(seg);
        std::vector<bool> flags = flag_clauses_by_topic(clauses);
        for (std::size_t i = 0; i < clauses.size(); ++i) {
            if (!flags[i] || closes_sentence(clauses[i])) continue;
            if (i > 0 && !closes_sentence(clauses[i - 1])) continue;
            std::string rest;
            for (std::size_t j = i + 1; j < clauses.size(); ++j) {
                rest += clauses[j];
                if (closes_sentence(clauses[j])) break;
            }
            if (letters_beyond_topic_filler(rest) >= 6) flags[i] = false;
        }
        if (std::none_of(flags.begin(), flags.end(), [](bool f) { return f; })) continue;
        std::string text = rejoin_clauses(keep_unflagged_clauses(clauses, flags));
        const bool accepted = letters_beyond_topic_filler(text) >= 2;
        settle_rewrite(seg, std::move(text), accepted, 16,
                       {kFillerReplacedTag.get(), kFillerReplacedText.get(), kFillerDroppedTag.get(),
                        kFillerDroppedText.get()},
                       notes);
        split_rewritten(run, seg);
    }
    append_rule_summary(run.log, kFillerLeadIn.get(), notes, kFillerCountTail.get(), 8);
}

// Segments that only repeat names: a segment whose clauses, apart from filler, only name
// again scene names said before goes, unless it runs straight on into the next one.

void drop_segments_repeating_names(TextRulesRun& run) {
    const std::vector<std::string_view> names = collect_digitless_names(run.evidence.scene_and_cast_words);
    if (names.empty()) return;
    const std::vector<bool> runs_on = flag_run_on_segments(run.segs, 0, run.segs.size());
    const auto filler = kNameFiller.get();
    std::unordered_set<std::string_view> mentioned;
    std::vector<std::string> notes;
    for (std::size_t s = 0; s < run.segs.size(); ++s) {
        DirSeg& seg = run.segs[s];
        if (!in_scope(seg)) continue;
        const auto& clauses = run.clauses_of(seg);
        std::vector<bool> flags(clauses.size(), false);
        for (std::size_t i = 0; i < clauses.size(); ++i) {
            const auto found = collect_names_in_text(names, clauses[i]);
            if (found.size() == 1 && mentioned.contains(found[0])) {
                const std::string rest = remove_entries(replace_text(letters_only(clauses[i]), found[0], ""), filler);
                flags[i] = char_count(rest) < 2;
            }
            mentioned.insert(found.begin(), found.end());
        }
        if (std::none_of(flags.begin(), flags.end(), [](bool f) { return f; }) || runs_on[s]) continue;
        std::string unflagged;
        for (std::size_t i = 0; i < clauses.size(); ++i)
            if (!flags[i]) unflagged += clauses[i];
        if (letters_beyond(unflagged, filler) >= 2) continue;
        notes.push_back(fmt::format("{}{}{}", kNamesDroppedTag.get(), first_chars(seg.narration, 16),
                                    kNamesDroppedText.get()));
        seg.keep = false;
    }
    append_rule_summary(run.log, kNamesLeadIn.get(), notes, kNamesCountTail.get(), 8);
}

// A rewrite of the two musing rewrites: a text left without a letter or digit does not go
// to the voice; the segment is dropped with its narration as it was.
// Answers whether the segment changed.
bool settle_plain_rewrite(DirSeg& seg, std::string text, std::size_t preview_chars, std::vector<std::string>& notes) {
    if (text == seg.narration) return false;
    std::string note = "「";
    note += first_chars(seg.narration, preview_chars);
    note += "」";
    notes.push_back(std::move(note));
    if (skip_to_alphanumeric(text).empty()) {  // (read up to its first letter or digit only)
        seg.keep = false;
        return true;
    }
    seg.narration = std::move(text);
    return true;
}

// Fish names: once the scene shows a fish by name, the wrong fish the narration names is
// replaced by a plain word.
void rewrite_fish_names(TextRulesRun& run) {
    const auto& names = run.evidence.scene_and_cast_words;
    const std::string_view exempt = kExemptFishName.get();
    if (std::none_of(names.begin(), names.end(),
                     [&](const std::string& n) { return contains(n, "鱼") && n != exempt; }))
        return;
    const Regex& pattern = cell_re(Cell::TERM_REPLACE_RE);
    std::vector<std::string> notes;
    for (DirSeg& seg : run.segs) {
        if (!in_scope(seg)) continue;
        if (settle_plain_rewrite(seg, pattern.replace_all(seg.narration, kFishReplacement.get()), 16, notes))
            split_rewritten(run, seg);
    }
    append_rule_summary(run.log, kFishLeadIn.get(), notes, kFishCountTail.get(), kAllNotes);
}

// The audience address pattern is the alternation of these words. (This set and the two
// below are built with the program, so that they are in the union of fixed sets before the
// first narration record is made.)
const WordSet kAddressWords =
    joined_word_set(WordSet(std::array<std::string_view, 3>{"大家", "各位", "观众朋友们"}));

// Audience address: a musing narration talks to itself, so the clauses that call on the
// viewers speak in the first person instead.
void rewrite_audience_address(TextRulesRun& run) {
    const Regex& pattern = cell_re(Cell::LISTED_CLAUSE_REWRITE_RE);
    std::vector<std::string> notes;
    for (DirSeg& seg : run.segs) {
        if (!in_scope(seg) || !kAddressWords.any_in(seg.narration)) continue;
        // a clause without an address word has no match of the pattern: it stays as it is
        std::string text;
        text.reserve(seg.narration.size() + 16);
        for (std::string_view c : run.clauses_of(seg)) {
            if (kAddressWords.any_in(c)) text += rewrite_clauses_by_pattern({c}, pattern)[0];
            else text += c;
        }
        text = replace_text(std::move(text), kAudienceFixFrom1.get(), kAudienceFixTo1.get());
        text = replace_text(std::move(text), kAudienceFixFrom2.get(), kAudienceFixTo2.get());
        if (settle_plain_rewrite(seg, std::move(text), 14, notes)) split_rewritten(run, seg);
    }
    append_rule_summary(run.log, kAudienceLeadIn.get(), notes, kAudienceCountTail.get(), kAllNotes);
}

// The word sets of the preaching rule, built with the program so that they are in the union
// of fixed sets before the first narration record is made.
//
// Each form of the preaching pattern names one of these.
constexpr std::array<std::string_view, 9> kPatternWords{"人生", "道理", "教训", "教訓", "启示", "啟示", "告诉我们", "告訴我們",
                                                        "teaches us"};
const WordSet kPatternNeeds = joined_word_set(WordSet(kPatternWords));
// The set phrases alone, the listed phrases alone, and both lists in one set (a clause holds
// a phrase of either list where it holds one of the joined set's words).
const WordSet kSetPhrases = joined_word_set(WordSet(kPreachPhrases.get()));
const WordSet kWisdomNeeds = joined_word_set(WordSet(kWisdomPhrases.get()));
const WordSet kEitherPhrase = joined_word_set(WordSet([] {
    std::vector<std::string_view> words(kPreachPhrases.get().begin(), kPreachPhrases.get().end());
    words.insert(words.end(), kWisdomPhrases.get().begin(), kWisdomPhrases.get().end());
    return words;
}()));
// Every word a preaching clause needs in one set: the set phrases, the pattern's words,
// 目标, the listed phrases, and the starts of goal talk and of the English phrases in any case.
const WordSet kAnyNeeded = joined_word_set(WordSet([] {
    std::vector<std::string> words;
    for (auto p : kPreachPhrases.get()) words.emplace_back(p);
    for (auto w : kPatternWords) words.emplace_back(w);
    words.emplace_back(kGoalWord.get());
    for (auto p : kWisdomPhrases.get()) words.emplace_back(p);
    for (const auto& w : english_preaching_starts().words()) words.push_back(w);
    for (std::string_view w : {"go", "gO", "Go", "GO"}) words.emplace_back(w);
    return words;
}()));

// Preaching and goal talk, unless the persona or the brief sets a goal or uses the word.
void drop_preaching(TextRulesRun& run) {
    const std::string reference = fmt::format("{}\n{}", run.persona, run.evidence.brief);
    const bool goal_allowed = contains(reference, kGoalWord.get()) || contains(lower_full(reference), "goal");
    const Regex& pattern = cell_re(Cell::PREACHY_RE);
    // A clause preaches by a set phrase, or by one of the other listed phrases the reference
    // does not use. Most often the reference uses none of them, and one set answers for both
    // lists; else the listed phrases the reference uses are passed over one by one.
    std::vector<std::string_view> counted;
    for (auto p : kWisdomPhrases.get())
        if (!contains(reference, p)) counted.push_back(p);
    const bool all_counted = counted.size() == kWisdomPhrases.get().size();
    const auto holds_phrase = [&](std::string_view c) {
        return kSetPhrases.any_in(c) ||
               (kWisdomNeeds.any_in(c) &&
                std::any_of(counted.begin(), counted.end(), [&](std::string_view p) { return contains(c, p); }));
    };
    const NoteTexts texts{kPreachReplacedTag.get(), kPreachReplacedText.get(), kPreachDroppedTag.get(),
                          kPreachDroppedText.get()};
    std::vector<std::string> notes;
    for (DirSeg& seg : run.segs) {
        if (!in_scope(seg) || extra_flag_true(seg, "opener")) continue;
        // A clause preaches only by holding a listed phrase, a word the pattern needs, 目标,
        // "goal" in some case or the start of an English phrase; a narration holding none
        // has no such clause.
        if (!kAnyNeeded.any_in(seg.narration)) continue;
        const auto& clauses = run.clauses_of(seg);
        const auto flags = all_counted
                               ? flag_preachy_clauses(clauses, goal_allowed, kEitherPhrase, pattern, &kPatternNeeds,
                                                      &kAnyNeeded)
                               : flag_preachy_clauses(clauses, goal_allowed, holds_phrase, pattern, &kPatternNeeds,
                                                      &kAnyNeeded);
        if (std::none_of(flags.begin(), flags.end(), [](bool f) { return f; })) continue;
        const auto kept = drop_flagged_clauses(clauses, flags);
        std::string text = rejoin_clauses(kept);
        const bool accepted = not_dangling_min_alnum(kept, text, 4);
        settle_rewrite(seg, std::move(text), accepted, 16, texts, notes);
        split_rewritten(run, seg);
    }
    append_rule_summary(run.log, kPreachLeadIn.get(), notes, kPreachCountTail.get(), kAllNotes);
}

// A narration holding no word of either once-only group has no clause that does.
const WordSet kAnyOnceOnly = [] {
    std::vector<std::string_view> words;
    for (const auto& group : kOnceOnlyGroups) words.insert(words.end(), group.begin(), group.end());
    return joined_word_set(WordSet(words));
}();

// Standing up and mounting: only the first mention over the whole narration stays.
void keep_first_stand_and_mount(TextRulesRun& run) {
    std::array<bool, 2> seen{false, false};
    const NoteTexts texts{kOnceReplacedTag.get(), kOnceReplacedText.get(), kOnceDroppedTag.get(),
                          kOnceDroppedText.get()};
    std::vector<std::string> notes;
    for (DirSeg& seg : run.segs) {
        if (!in_scope(seg) || !kAnyOnceOnly.any_in(seg.narration)) continue;
        const auto& clauses = run.clauses_of(seg);
        std::vector<bool> flags(clauses.size(), false);
        for (std::size_t i = 0; i < clauses.size(); ++i) {
            if (!kAnyOnceOnly.any_in(clauses[i])) continue;  // (answered from the narration's record)
            for (std::size_t g = 0; g < kOnceOnlyGroups.size(); ++g) {
                const auto& words = kOnceOnlyGroups[g];
                if (std::none_of(words.begin(), words.end(), [&](std::string_view w) { return contains(clauses[i], w); }))
                    continue;
                if (seen[g]) flags[i] = true;
                else seen[g] = true;
            }
        }
        if (std::none_of(flags.begin(), flags.end(), [](bool f) { return f; })) continue;
        std::string text = rejoin_clauses(keep_unflagged_clauses(clauses, flags));
        const bool accepted = count_alphanumeric_up_to(text, 2) >= 2;
        settle_rewrite(seg, std::move(text), accepted, 14, texts, notes);
        split_rewritten(run, seg);
    }
    append_rule_summary(run.log, kOnceLeadIn.get(), notes, kOnceCountTail.get(), kAllNotes);
}

// The leads of the counted forms and the ASCII digits they end in, built with the program.
const WordSet kCountedLeads = joined_word_set(WordSet(std::array<std::string_view, 4>{"打", "还", "還", "剩"}));
const WordSet kAsciiDigits =
    joined_word_set(WordSet(std::array<std::string_view, 10>{"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"}));

// A counted number is said once over the whole narration.
void drop_repeated_numbers(TextRulesRun& run) {
    const Regex& pattern = cell_re(Cell::REPEATED_NUMBER_RE);
    std::unordered_set<std::uint32_t> said;
    const NoteTexts texts{kNumberReplacedTag.get(), kNumberReplacedText.get(), kNumberDroppedTag.get(),
                          kNumberDroppedText.get()};
    std::vector<std::string> notes;
    for (DirSeg& seg : run.segs) {
        if (!in_scope(seg)) continue;
        // a narration without a lead (打, 还, 還, 剩), or without an ASCII digit, has no clause with both
        if (!kCountedLeads.any_in(seg.narration) || !kAsciiDigits.any_in(seg.narration)) continue;
        const auto& clauses = run.clauses_of(seg);
        std::vector<bool> flags(clauses.size(), false);
        for (std::size_t i = 0; i < clauses.size(); ++i) {
            // the counted forms begin with one of the leads and end in an ASCII digit
            const std::string_view c = clauses[i];
            if (std::none_of(c.begin(), c.end(), [](char ch) { return ch >= '0' && ch <= '9'; }) ||
                !kCountedLeads.any_in(c))
                continue;
            std::string packed;
            for (char32_t c : utf8_code_points(clauses[i]))
                if (!is_unicode_white_space(c)) append_utf8(packed, c);
            const auto m = pattern.find(packed);
            if (!m) continue;
            const auto group = m->group(4);
            const auto n = group ? parse_chinese_number(*group) : std::nullopt;
            if (!n || *n < 2) continue;
            if (!said.insert(*n).second) flags[i] = true;
        }
        if (std::none_of(flags.begin(), flags.end(), [](bool f) { return f; })) continue;
        std::string text = rejoin_clauses(keep_unflagged_clauses(clauses, flags));
        const bool accepted = narration_still_meaningful(seg, text);
        settle_rewrite(seg, std::move(text), accepted, 14, texts, notes);
        split_rewritten(run, seg);
    }
    append_rule_summary(run.log, kNumberLeadIn.get(), notes, kNumberCountTail.get(), kAllNotes);
}

// Every form the once-only theme pattern matches: a narration holding none has no clause
// that matches.
const WordSet kThemeForms =
    joined_word_set(WordSet(std::array<std::string_view, 4>{"第一次来到", "第一次见到", "首次来到", "首次见到"}));

// The theme is touched by one segment only: the first that matches keeps it, later ones go.
void keep_theme_once(TextRulesRun& run) {
    const Regex& pattern = cell_re(Cell::ONCE_ONLY_PHRASE_RE);
    bool seen = false;
    std::vector<std::string> notes;
    for (DirSeg& seg : run.segs) {
        if (!in_scope(seg) || extra_flag_true(seg, "opener") || !kThemeForms.any_in(seg.narration)) continue;
        const auto& clauses = run.clauses_of(seg);
        if (std::none_of(clauses.begin(), clauses.end(), [&](std::string_view c) { return pattern.is_match(c); }))
            continue;
        if (!seen) {
            seen = true;
            continue;
        }
        notes.push_back(fmt::format("「{}」", first_chars(seg.narration, 14)));
        seg.keep = false;
    }
    append_rule_summary(run.log, kThemeLeadIn.get(), notes, kThemeCountTail.get(), kAllNotes);
}

// Mentions that the persona does not itself make go with the rest of their sentence.
void drop_mentions_outside_persona(TextRulesRun& run) {
    const Regex& pattern = cell_re(Cell::REFERENCE_NAME_RE);
    const std::vector<char32_t> leftovers = utf8_code_points(kMentionLeftovers.get());
    const NoteTexts texts{kMentionReplacedTag.get(), kMentionReplacedText.get(), kMentionDroppedTag.get(),
                          kMentionDroppedText.get()};
    std::vector<std::string> notes;
    for (DirSeg& seg : run.segs) {
        // every quoted name opens with 「: a narration without one quotes none
        if (!in_scope(seg) || seg.narration.find("「") == std::string::npos) continue;
        const auto& clauses = run.clauses_of(seg);
        const auto flags = flag_unbacked_pattern_matches(clauses, pattern, run.persona);
        if (std::none_of(flags.begin(), flags.end(), [](bool f) { return f; })) continue;
        const auto kept = drop_flagged_clauses(clauses, flags);
        std::string text = rejoin_clauses(kept);
        const auto chars = utf8_code_points(text);
        const bool clean = std::none_of(chars.begin(), chars.end(), [&](char32_t c) {
            return std::find(leftovers.begin(), leftovers.end(), c) != leftovers.end();
        });
        const bool accepted = clean && not_dangling_min_alnum(kept, text, 4);
        settle_rewrite(seg, std::move(text), accepted, 16, texts, notes);
        split_rewritten(run, seg);
    }
    append_rule_summary(run.log, kMentionLeadIn.get(), notes, kMentionCountTail.get(), kAllNotes);
}

// ---------------------------------------------------------------------------------------
// Musing phrase limit: a short phrase may appear in three segments; from the fourth on the
// clauses that hold it go.

void limit_repeated_phrases(TextRulesRun& run) {
    bool word_mode = true;
    for (const DirSeg& seg : run.segs)
        if (seg.keep && holds_han(seg.narration)) {
            word_mode = false;
            break;
        }
    // The key sets of the counting pass serve the trimming pass too: that pass changes only
    // the segment it visits, after reading its keys.
    std::vector<ShingleSet> keys(run.segs.size());
    std::unordered_map<std::string, std::size_t> segment_counts;
    for (std::size_t i = 0; i < run.segs.size(); ++i) {
        if (!run.segs[i].keep) continue;
        keys[i] = shingle_set_of(word_mode, run.segs[i].narration);
        for (const auto& key : keys[i]) ++segment_counts[key];
    }
    const ShingleSet overused = keep_counts_above(std::move(segment_counts), 3);
    if (overused.empty()) return;
    std::unordered_map<std::string, std::size_t> uses;
    const NoteTexts texts{kPhraseReplacedTag.get(), kPhraseReplacedText.get(), kPhraseDroppedTag.get(),
                          kPhraseDroppedText.get()};
    std::vector<std::string> notes;
    for (std::size_t i = 0; i < run.segs.size(); ++i) {
        DirSeg& seg = run.segs[i];
        if (!in_scope(seg)) continue;
        std::vector<std::string> over_quota;
        for (const auto& key : keys[i]) {
            if (!overused.contains(key)) continue;
            if (++uses[key] > 3) over_quota.push_back(key);
        }
        if (over_quota.empty()) continue;
        const auto& clauses = run.clauses_of(seg);
        const auto flags = flag_repeated_clauses(clauses, word_mode, over_quota);
        std::string text = rejoin_clauses(drop_flagged_clauses(clauses, flags));
        const bool accepted = narration_still_meaningful(seg, text);
        settle_rewrite(seg, std::move(text), accepted, 16, texts, notes);
    }
    append_rule_summary(run.log, kPhraseLeadIn.get(), notes, kPhraseCountTail.get(), 6);
}

// The topic string: in every piece of the theme text that holds a topic marker, the part
// before the earliest marker; joined by spaces.
std::string theme_topic_string(std::string_view theme) {
    static constexpr std::u32string_view kCuts = U"，,。.；;！!？?";
    std::vector<std::string_view> markers(kTopicMarkers.get().begin(), kTopicMarkers.get().end());
    markers.push_back("是");
    markers.push_back("像");
    std::string out;
    bool first_part = true;
    const auto take_piece = [&](std::string_view piece) {
        std::size_t earliest = std::string_view::npos;
        for (auto m : markers)
            if (!m.empty()) earliest = std::min(earliest, piece.find(m));
        if (earliest == std::string_view::npos) return;
        if (!first_part) out += ' ';
        out.append(piece.substr(0, earliest));
        first_part = false;
    };
    std::size_t start = 0;
    for (std::size_t i = 0; i < theme.size();) {
        char32_t c;
        const std::size_t len = utf8_step(theme, i, c);
        if (kCuts.find(c) != std::u32string_view::npos) {
            take_piece(theme.substr(start, i - start));
            start = i + len;
        }
        i += len;
    }
    take_piece(theme.substr(start));
    return out;
}

// The theme's terms in the order they first occur in the theme source: pairs of Chinese
// characters that are not function characters (minus the topic pairs the opener does not
// use, the excluded words and the pairs inside scene names), and ASCII words of four
// letters or more, lower-cased.
std::vector<std::string> collect_theme_terms(std::string_view source, std::string_view topic,
                                             std::string_view opener_narration,
                                             const std::vector<std::string>& scene_names) {
    const auto exclusions = kThemeTermExclusions.get();
    std::vector<std::string> terms;
    const auto add = [&](std::string term) {
        if (std::find(terms.begin(), terms.end(), term) == terms.end()) terms.push_back(std::move(term));
    };
    const std::vector<char32_t> chars = utf8_code_points(source);
    const auto usable = [&](char32_t c) { return is_han(c) && kThemeFunctionChars.find(c) == std::u32string_view::npos; };
    for (std::size_t i = 0; i < chars.size(); ++i) {
        const char32_t c = chars[i];
        if (c < 0x80 && std::isalpha(static_cast<unsigned char>(c))) {
            if (i > 0 && chars[i - 1] < 0x80 && std::isalpha(static_cast<unsigned char>(chars[i - 1]))) continue;
            std::string word;
            for (std::size_t j = i; j < chars.size() && chars[j] < 0x80 && std::isalpha(static_cast<unsigned char>(chars[j]));
                 ++j)
                word += static_cast<char>(std::tolower(static_cast<unsigned char>(chars[j])));
            if (word.size() >= 4) add(std::move(word));
            continue;
        }
        if (i + 1 >= chars.size() || !usable(c) || !usable(chars[i + 1])) continue;
        std::string pair;
        append_utf8(pair, c);
        append_utf8(pair, chars[i + 1]);
        if (contains(topic, pair) && !contains(opener_narration, pair)) continue;
        if (std::find(exclusions.begin(), exclusions.end(), std::string_view(pair)) != exclusions.end()) continue;
        if (std::any_of(scene_names.begin(), scene_names.end(), [&](const std::string& n) { return contains(n, pair); }))
            continue;
        add(std::move(pair));
    }
    return terms;
}

// Whether a narration holds a term as flag_clauses_listed_lower asks of one clause: a term
// of ASCII letters as one of the ASCII words of its lower case, any other term as bytes of
// the narration. The narration is lowered and its words gathered once, on the first
// letters-only term, for all the terms asked.
class NarrationTerms {
public:
    explicit NarrationTerms(std::string_view narration) : narration_(narration) {}
    bool holds(const std::string& term) const {
        if (!ascii_letters_term(term)) return contains(narration_, term);
        if (!lowered_) {
            lowered_ = true;
            lower_ = lower_full(narration_);
            ascii_letter_words(lower_, words_);
        }
        return std::find(words_.begin(), words_.end(), std::string_view(term)) != words_.end();
    }

private:
    std::string_view narration_;
    mutable bool lowered_ = false;
    mutable std::string lower_;
    mutable std::vector<std::string_view> words_;
};

// Musing theme-term limit: each theme term in two segments (three in the tail of a long
// recording); further mentions lose their clauses.
void limit_theme_terms(TextRulesRun& run) {
    const auto opener = std::find_if(run.segs.begin(), run.segs.end(),
                                     [](const DirSeg& s) { return extra_flag_true(s, "opener"); });
    const std::string_view theme = run.evidence.theme_text ? std::string_view(*run.evidence.theme_text) : "";
    const std::string_view opener_narration = opener != run.segs.end() ? std::string_view(opener->narration) : "";
    std::string source(theme);
    if (opener != run.segs.end()) {
        source += ' ';
        source += opener->narration;
    }
    if (is_unicode_blank(source)) return;
    const std::vector<std::string> terms =
        collect_theme_terms(source, theme_topic_string(theme), opener_narration, run.evidence.scene_and_cast_words);
    if (terms.empty()) return;
    double end = 0.0;
    for (const DirSeg& s : run.segs)
        if (s.keep) end = std::max(end, s.t_end);
    const double tail_start = end - std::max(0.15 * end, 20.0);
    std::unordered_map<std::string, std::size_t> uses;
    const NoteTexts texts{kTermReplacedTag.get(), kTermReplacedText.get(), kTermDroppedTag.get(),
                          kTermDroppedText.get()};
    std::vector<std::string> notes;
    for (auto it = run.segs.begin(); it != run.segs.end(); ++it) {
        DirSeg& seg = *it;
        if (it == opener || !in_scope(seg)) continue;
        const std::size_t quota = end > 60.0 && seg.t_start >= tail_start ? 3 : 2;
        std::vector<std::string> over_quota;
        const NarrationTerms held(seg.narration);
        for (const auto& term : terms) {
            if (!held.holds(term)) continue;
            if (++uses[term] > quota) over_quota.push_back(term);
        }
        if (over_quota.empty()) continue;
        const auto& clauses = run.clauses_of(seg);
        const auto kept = drop_flagged_clauses(clauses, flag_clauses_listed_lower(clauses, over_quota));
        std::string text = rejoin_clauses(kept);
        bool dangling = false;
        if (kept.size() == 1) {
            const std::string_view last = trim_unicode_white(kept[0]);
            dangling = (last.ends_with(",") || last.ends_with("，")) && (text.empty() || count_alphanumeric(text) < 6);
        }
        const bool accepted = !dangling && narration_still_meaningful(seg, text);
        std::string detail;
        for (const auto& t : over_quota) {
            if (!detail.empty()) detail += '/';
            detail += t;
        }
        settle_rewrite(seg, std::move(text), accepted, 16, texts, notes, detail, kTermReplacedCloser.get(),
                       kTermDroppedCloser.get());
    }
    append_rule_summary(run.log, kTermLeadIn.get(), notes, kTermCountTail.get(), 6);
}

ShingleSet letter_windows(std::string_view text, std::size_t n) {
    ShingleSet out;
    std::u32string chars;  // the letters and digits of the text, in order
    for (std::size_t i = 0; i < text.size();) {
        char32_t c;
        const std::size_t len = utf8_step(text, i, c);
        i += len;
        // a byte no valid sequence begins reads as itself: no letter of the text
        if ((len > 1 || c < 0x80) && is_alphanumeric(c)) chars.push_back(c);
    }
    insert_char_windows(chars, n, out);
    return out;
}

// Persona echo limit: a stretch of the persona may be echoed by one segment only.
void limit_persona_echo(TextRulesRun& run) {
    if (run.style == "game_teach" || is_unicode_blank(run.persona)) return;
    constexpr std::size_t kWindow = 6;
    const ShingleSet persona = letter_windows(run.persona, kWindow);
    if (persona.empty()) return;
    ShingleSet used;
    const NoteTexts texts{kEchoReplacedTag.get(), kEchoReplacedText.get(), kEchoDroppedTag.get(),
                          kEchoDroppedText.get()};
    std::vector<std::string> notes;
    for (DirSeg& seg : run.segs) {
        if (!in_scope(seg)) continue;
        const auto& clauses = run.clauses_of(seg);
        const auto flags = flag_clauses_reusing_reference_text(clauses, kWindow, persona, used);
        const auto kept = drop_flagged_clauses(clauses, flags);
        for (auto c : kept)
            if (count_alphanumeric(c) >= kWindow) record_reused_reference_windows(letter_windows(c, kWindow), persona, used);
        if (std::none_of(flags.begin(), flags.end(), [](bool f) { return f; })) continue;
        std::string text = rejoin_clauses(kept);
        const bool accepted = narration_still_meaningful(seg, text);
        settle_rewrite(seg, std::move(text), accepted, 16, texts, notes);
    }
    append_rule_summary(run.log, kEchoLeadIn.get(), notes, kEchoCountTail.get(), 6);
}

}  // namespace

void run_musing_rules(TextRulesRun& run) {
    if (run.style != "game_musing") return;
    drop_filler_around_repeated_cast(run);
    drop_segments_repeating_names(run);
    rewrite_fish_names(run);
    rewrite_audience_address(run);
    drop_preaching(run);
    keep_first_stand_and_mount(run);
    drop_repeated_numbers(run);
    keep_theme_once(run);
    drop_mentions_outside_persona(run);
}

void run_musing_limit_rules(TextRulesRun& run) {
    if (run.style == "game_musing") {
        limit_repeated_phrases(run);
        limit_theme_terms(run);
    }
    limit_persona_echo(run);
}

// Decodes every protected text of the group and compiles its patterns.
std::size_t build_musing_literals() {
    return build_cells(kMusingAction, kFillerDroppedTag, kFillerDroppedText, kFillerReplacedTag, kFillerReplacedText,
                       kFillerLeadIn, kFillerCountTail, kNameFiller, kNamesDroppedTag, kNamesDroppedText, kNamesLeadIn,
                       kNamesCountTail, kExemptFishName, kFishReplacement, kFishLeadIn, kFishCountTail, kAudienceFixFrom1,
                       kAudienceFixTo1, kAudienceFixFrom2, kAudienceFixTo2, kAudienceLeadIn, kAudienceCountTail,
                       kGoalWord, kPreachPhrases, kWisdomPhrases, kPreachDroppedTag, kPreachDroppedText,
                       kPreachReplacedTag, kPreachReplacedText, kPreachLeadIn, kPreachCountTail, kOnceDroppedTag,
                       kOnceDroppedText, kOnceReplacedTag, kOnceReplacedText, kOnceLeadIn, kOnceCountTail,
                       kNumberDroppedTag, kNumberDroppedText, kNumberReplacedTag, kNumberReplacedText, kNumberLeadIn,
                       kNumberCountTail, kThemeLeadIn, kThemeCountTail, kMentionLeftovers, kMentionDroppedTag,
                       kMentionDroppedText, kMentionReplacedTag, kMentionReplacedText, kMentionLeadIn, kMentionCountTail,
                       kPhraseDroppedTag, kPhraseDroppedText, kPhraseReplacedTag, kPhraseReplacedText, kPhraseLeadIn,
                       kPhraseCountTail, kTopicMarkers, kThemeTermExclusions, kTermDroppedTag, kTermDroppedText,
                       kTermDroppedCloser, kTermReplacedTag, kTermReplacedText, kTermReplacedCloser, kTermLeadIn,
                       kTermCountTail, kEchoDroppedTag, kEchoDroppedText, kEchoReplacedTag, kEchoReplacedText,
                       kEchoLeadIn, kEchoCountTail);
}

}  // namespace velkaro::director
