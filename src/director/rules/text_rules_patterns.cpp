// Rules of the text-rules pass that hold narration against fixed patterns, the player's
// class and the spell cooldown table (the end of the game block), and the rules that run
// for the game styles after the repeat rules: typed texts, listed words, pattern clauses,
// persona patterns, repeated phrase groups and seated-posture words.
#include "director/rules/utf8_step.h"
#include "director/rules/text_rules_patterns.h"

#include <algorithm>
#include <array>
#include <bit>
#include <memory>
#include <optional>
#include <span>

#include <fmt/format.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "director/rules/building_blocks.h"
#include "director/rules/classifiers.h"
#include "director/rules/clauses.h"
#include "director/rules/filters.h"
#include "director/rules/pattern_cells.h"
#include "director/rules/list_ops.h"
#include "director/rules/repeat_rules.h"
#include "director/rules/text_forms.h"
#include "director/rules/text_rules_pass.h"
#include "director/rules/word_set.h"
#include "director/rules/word_utils.h"
#include "director/rules/wording.h"
#include "game_parsers/wow_pvp_table.h"
#include "game_parsers/wow_spell_table.h"
#include "util/protected.h"
#include "util/regex.h"
#include "util/text.h"

namespace velkaro::director {

namespace {

// Note pieces of the clause rules that quote the old narration: a tag, the preview, a
// middle text, an optional detail and a closer; one set for a rewrite, one for a drop.
// Pattern clauses and class-ability claims share one set.
VK_PROTECTED_WORDS(kClaimNote, "[-]", " -> trimmed.", "[x]", " -> dropped.");
VK_PROTECTED_WORDS(kPatternRewriteLog, "清掉口播漏出的秒数时间码，共", " 段");
VK_PROTECTED_WORDS(kPatternClauseLog, "删去求关注求点赞的分句，共", "段: ");
VK_PROTECTED_WORDS(kClassClaimLog, "删去叫别人交别的职业技能的分句，共", "段: ");
VK_PROTECTED_WORDS(kCooldownNote, "「", "」已改写(", ")", "『", "』整段删(", ")");
VK_PROTECTED_WORDS(kCooldownLog, "冷却时长与冷却表不符的段落，共", "段: ");
VK_PROTECTED_TEXT(kCooldownGameVer, "泰坦怀旧服");
VK_PROTECTED_TEXT(kRetailGameVer, "正式服");

VK_PROTECTED_WORDS(kQuoteNote, "「", "」删未打过的字:", " 不在打字记录里", "『", "』只剩未打的字:", " 不在打字记录里");
VK_PROTECTED_WORDS(kQuoteLog, "引用玩家没打过的字，共", "段: ");
VK_PROTECTED_WORDS(kListedWordNote, "「", "」无据", "『", "』无据弃");
VK_PROTECTED_WORDS(kListedWordMusingNote, "「", "」照抄", "『", "』照抄弃");
VK_PROTECTED_WORDS(kListedWordLog, "含全程始终类断言无打字为证的句，共", "段: ");
VK_PROTECTED_WORDS(kMusingClauseNote, "「", "」已改写", "『", "』整段删");
VK_PROTECTED_WORDS(kMusingClauseLog, "删去我觉得一类的自述分句，共", "段: ");
VK_PROTECTED_WORDS(kPersonaClauseNote, "「", "」已改写", "『", "』整段删");
VK_PROTECTED_WORDS(kPersonaClauseLog, "人设没提职业(打法)，旁白却谈这个职业类话题，共", "段: ");
// Each summary opener is followed by the count and its own "段: " (5 bytes); the openers
// are 27, 33, 37 and 33 bytes.
VK_PROTECTED_WORDS(kPhraseGroupLog, "删去重复前文长分句", "段: ",       // the three unbounded styles
                   "同一短语三次起分句已删", "段: ",                     // their phrase groups
                   "2分钟内重复前文长分句已删", "段: ",                // game_epic
                   "史诗同一短语三次起已删", "段: ");
VK_PROTECTED_TEXT(kSeatedMarker, "坐骑");
// 36 and 46 bytes, around the count.
VK_PROTECTED_WORDS(kPostureLog, "施放坐骑技能，改坐姿词共", " 段（坐着、坐下改成站着、待着）");

// The seated-posture rewrites, in the order they apply: each found text (a plain
// pattern) and its replacement.
VK_PATTERN_RECORD(kPostureFound, ::velkaro::vk_plain("坐在"), ::velkaro::vk_plain("坐着"), ::velkaro::vk_plain("坐下"),
                  ::velkaro::vk_plain("坐一会儿"), ::velkaro::vk_plain("坐会儿"), ::velkaro::vk_plain("坐了一会儿"));
constexpr std::string_view kPostureReplacements[] = {"待在", "站着", "站定", "待一会儿", "待会儿", "待了一会儿"};

// Fixed word sets of the pattern rules. They are built with the program, so that they are in
// the union of fixed sets before the first narration record is made and every record
// answers them (a set built on its first use would be scanned over each narration of the
// first run).
//
// Every leaked time code holds its unit (秒 or s) and then a comma or colon.
const WordSet kTimeCodeUnits = joined_word_set(WordSet(std::array<std::string_view, 2>{"秒", "s"}));
const WordSet kTimeCodeMarks = joined_word_set(WordSet(std::array<std::string_view, 4>{"，", ",", "：", ":"}));
// The words of the drop-clause pattern, an alternation of them without anchors.
const WordSet kDropClauseWords =
    joined_word_set(WordSet(std::array<std::string_view, 15>{
        "订阅", "点赞", "关注我", "一键三连", "投币", "评论区", "訂閱", "點讚", "點贊", "關注我", "一鍵三連",
        "subscribe", "Subscribe", "hit the like", "smash that"}));
// The musing pattern is a subject and then one of these verbs: a clause holds one to match.
const WordSet kMusingVerbs =
    joined_word_set(WordSet(std::array<std::string_view, 15>{
        "在想", "觉得", "感觉", "寻思", "认为", "以为", "猜", "估计", "琢磨", "心想", "覺得", "感覺", "認為", "尋思",
        "估計"}));
// The words of the reference-subject pattern, an alternation of them without anchors: a
// text matches it exactly when it holds one of them.
const WordSet kReferenceSubjects =
    joined_word_set(WordSet(std::array<std::string_view, 16>{
        "这个职业", "这个天赋", "这套打法", "这个专精", "这套天赋", "这个流派", "这套配装", "这套输出手法",
        "這個職業", "這個天賦", "這套打法", "這個專精", "this class", "this build", "This class",
        "This build"}));

struct NoteForm {
    std::string_view tag, mid, close;
};

// Runs a clause rule whose notes are tag + preview + middle + detail + closer, the pieces
// chosen by whether the segment was rewritten or dropped. `details`, when given, holds one
// text per noted segment, in segment order.
std::vector<std::string> run_noted_clause_rule(TextRulesRun& run, ClauseRule rule, NoteForm rewritten, NoteForm dropped,
                                               const std::vector<std::string>* details = nullptr) {
    rule.rewritten_label = rewritten.tag;
    rule.dropped_label = dropped.tag;
    rule.note_tail = {};
    rule.acceptance = Acceptance::StillMeaningful;
    rule.preview = PreviewForm::First16;
    std::vector<std::string> notes = run_clause_rule(run, rule);
    // Both tags are decoded from one list, so a note begins with the dropped tag exactly
    // when it was written for a drop (the tags differ).
    for (std::size_t k = 0; k < notes.size(); ++k) {
        const NoteForm& f = notes[k].starts_with(dropped.tag) ? dropped : rewritten;
        notes[k] += f.mid;
        if (details && k < details->size()) notes[k] += (*details)[k];
        notes[k] += f.close;
    }
    return notes;
}

NoteForm note_form(std::span<const std::string_view> w, std::size_t first, bool with_close) {
    return {w[first], w[first + 1], with_close ? w[first + 2] : std::string_view()};
}

// Adapts a classifier of a whole clause list to the clause rule's per-clause call: the
// list is classified at the segment's first clause and read back for the others.
template <class Classify>
std::function<bool(const DirSeg&, const std::vector<std::string_view>&, std::size_t)> per_segment(Classify classify) {
    auto flags = std::make_shared<std::vector<bool>>();
    return [flags, classify](const DirSeg& seg, const std::vector<std::string_view>& clauses, std::size_t i) mutable {
        if (i == 0) *flags = classify(seg, clauses);
        return i < flags->size() && (*flags)[i];
    };
}

void append_count_line(std::vector<std::string>& log, std::span<const std::string_view> w, std::size_t n) {
    if (n > 0) log.push_back(fmt::format("{}{}{}", w[0], n, w[1]));
}

// --- pattern rewrite, pattern clauses, class abilities, cooldowns ---

// Whether the time-code pattern (three or four digits, white space, the unit 秒 or s, white
// space, then a comma or colon) may match `text`: some unit stands between a digit and a mark,
// white space passed over. The pattern's digits and white space are those of every script,
// so only an ASCII byte that is no digit (before) or no comma or colon (after) rules a unit
// out; any other character leaves the place to the pattern.
bool may_hold_time_code(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    const auto ascii_space = [](unsigned char b) { return b == ' ' || (b >= 0x09 && b <= 0x0D); };
    // whether a unit at `i` stands between a digit and a mark as the pattern wants them
    const auto unit_fits = [&](std::size_t i) {
        std::size_t unit = 0;
        if (p[i] == 's') unit = 1;
        else if (p[i] == 0xE7 && i + 2 < n && p[i + 1] == 0xA7 && p[i + 2] == 0x92) unit = 3;  // 秒
        if (unit == 0) return false;
        std::size_t before = i;
        while (before > 0 && ascii_space(p[before - 1])) --before;
        if (before == 0) return false;
        const unsigned char b = p[before - 1];
        if (b < 0x80 && (b < '0' || b > '9')) return false;
        std::size_t after = i + unit;
        while (after < n && ascii_space(p[after])) ++after;
        if (after == n) return false;
        const unsigned char a = p[after];
        return a >= 0x80 || a == ',' || a == ':';
    };
    std::size_t i = 0;
#if defined(__SSE2__)
    // the places of 's' and of 秒's lead byte, sixteen bytes at a time while they lie inside the text
    const __m128i ess = _mm_set1_epi8('s'), lead = _mm_set1_epi8(static_cast<char>(0xE7));
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        for (auto bits = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, ess), _mm_cmpeq_epi8(v, lead))));
             bits != 0; bits &= bits - 1)
            if (unit_fits(i + static_cast<std::size_t>(std::countr_zero(bits)))) return true;
    }
#endif
    for (; i < n; ++i)
        if (unit_fits(i)) return true;
    return false;
}

void rewrite_leaked_time_codes(TextRulesRun& run) {
    std::size_t n = 0;
    for (DirSeg& seg : run.segs) {
        // a narration without a unit and a mark holds no time code
        if (!seg.keep || !kTimeCodeUnits.any_in(seg.narration) || !kTimeCodeMarks.any_in(seg.narration) ||
            !may_hold_time_code(seg.narration))
            continue;
        // the walk over the bytes answers, or else the pattern (one search for both questions:
        // whether it matches, and the rewrite)
        std::string out;
        const std::optional<std::size_t> walked = replace_leaked_time_codes(seg.narration, out);
        const std::size_t matches =
            walked ? *walked : cell_re(Cell::LEAKED_SECONDS_RE).replace_all_into(seg.narration, "$1", out);
        if (matches == 0) continue;
        ++n;
        // A narration that was nothing but the time code must not reach voicing blank.
        if (count_alphanumeric(out) == 0) {
            seg.keep = false;
        } else {
            seg.narration = std::move(out);
        }
    }
    append_count_line(run.log, kPatternRewriteLog.get(), n);
}

void drop_pattern_clauses(TextRulesRun& run) {
    ClauseRule rule;
    // The drop-clause pattern is an alternation of the set's words without anchors: a text
    // matches it exactly when it holds one of them. A clause matches only inside a narration
    // that holds one, so the narration's record spares the clauses of the others, and a
    // clause (a slice of the narration) is answered from the same record.
    rule.exempt = [](const DirSeg& seg) { return !kDropClauseWords.any_in(seg.narration); };
    rule.flag = [](const DirSeg&, const std::vector<std::string_view>& clauses, std::size_t i) {
        return kDropClauseWords.any_in(clauses[i]);
    };
    const auto w = kClaimNote.get();
    const auto notes = run_noted_clause_rule(run, rule, note_form(w, 0, false), note_form(w, 2, false));
    const auto log = kPatternClauseLog.get();
    append_rule_summary(run.log, log[0], notes, log[1], 6);
}

void drop_foreign_ability_claims(TextRulesRun& run) {
    if (is_unicode_blank(run.my_class)) return;
    const auto class_key = game_parsers::normalize_wow_class(run.my_class);
    if (!class_key) return;
    const std::vector<std::string> own = own_ability_names(*class_key, pvp_table_version(run.game_ver));
    const Regex& re = cell_re(Cell::CLASS_CLAIM_RE);
    ClauseRule rule;
    rule.flag = per_segment([&](const DirSeg&, const std::vector<std::string_view>& clauses) {
        return flag_second_person_clauses(clauses, re, own);
    });
    const auto w = kClaimNote.get();
    const auto notes = run_noted_clause_rule(run, rule, note_form(w, 0, false), note_form(w, 2, false));
    const auto log = kClassClaimLog.get();
    append_rule_summary(run.log, log[0], notes, log[1], 6);
}

void drop_wrong_cooldown_claims(TextRulesRun& run) {
    if (run.game_ver != kCooldownGameVer.get()) return;
    const Regex& cue = cell_re(Cell::COOLDOWN_CUE_RE);
    const SpellCooldownByName& ranges = build_cooldown_name_ranges();
    std::vector<std::string> details;
    ClauseRule rule;
    rule.flag = per_segment([&](const DirSeg&, const std::vector<std::string_view>& clauses) {
        std::string detail;
        auto flags = flag_cooldown_claim_clauses(clauses, cue, ranges, detail);
        if (std::find(flags.begin(), flags.end(), true) != flags.end()) details.push_back(std::move(detail));
        return flags;
    });
    const auto w = kCooldownNote.get();
    const auto notes = run_noted_clause_rule(run, rule, note_form(w, 0, true), note_form(w, 3, true), &details);
    const auto log = kCooldownLog.get();
    append_rule_summary(run.log, log[0], notes, log[1], notes.size());
}

// --- typed texts, listed words, pattern and persona clauses ---

// A quote is backed when a typed text equals it or shares two consecutive letters or
// digits with it.
bool quote_backed(const std::vector<std::u32string>& typed, const std::u32string& quote) {
    for (const auto& t : typed) {
        if (t == quote) return true;
        for (std::size_t i = 0; i + 2 <= t.size(); ++i)
            if (quote.find(std::u32string_view(t).substr(i, 2)) != std::u32string::npos) return true;
    }
    return false;
}

void drop_untyped_quotes(TextRulesRun& run) {
    if (!run.evidence.typed_texts || run.evidence.typed_texts->empty()) return;
    const std::vector<std::u32string> typed = collect_alnum_char_seqs_b(*run.evidence.typed_texts);
    if (typed.empty()) return;
    const Regex& re = cell_re(Cell::LISTED_ITEM_RE);
    const std::optional<int> q = re.group_index("q");
    if (!q) return;
    struct Span {
        std::size_t start, end;
    };
    std::vector<Span> spans;  // the unbacked quotes of the segment at hand
    std::vector<std::string> quotes;
    ClauseRule rule;
    rule.exempt = [&](const DirSeg& seg) {
        spans.clear();
        std::string joined;
        for (const auto& m : re.find_all(seg.narration)) {
            const auto g = m.group(static_cast<std::size_t>(*q));
            if (!g) continue;
            const std::u32string letters = alnum_chars(*g);
            if (letters.size() < 2 || quote_backed(typed, letters)) continue;
            spans.push_back({m.start, m.end});
            if (!joined.empty()) joined += "、";
            joined += m.text();
        }
        if (spans.empty()) return true;
        quotes.push_back(std::move(joined));
        return false;
    };
    rule.flag = [&](const DirSeg& seg, const std::vector<std::string_view>& clauses, std::size_t i) {
        const auto start = static_cast<std::size_t>(clauses[i].data() - seg.narration.data());
        const auto end = start + clauses[i].size();
        return std::any_of(spans.begin(), spans.end(), [&](const Span& s) { return s.start < end && start < s.end; });
    };
    const auto w = kQuoteNote.get();
    const auto notes = run_noted_clause_rule(run, rule, note_form(w, 0, true), note_form(w, 3, true), &quotes);
    const auto log = kQuoteLog.get();
    append_rule_summary(run.log, log[0], notes, log[1], notes.size());
}

void drop_unbacked_listed_word_sentences(TextRulesRun& run) {
    const bool musing = run.style == "game_musing";
    BackingTexts backing;
    std::vector<std::u32string> typed_runs;
    if (musing) {
        backing.reference = normalize_cjk_numerals(run.evidence.scene_text);
        if (run.evidence.typed_texts) backing.evidence = collect_normalized_numbers(*run.evidence.typed_texts);
    } else if (run.evidence.typed_texts) {
        typed_runs = collect_alnum_char_seqs(*run.evidence.typed_texts);
    }
    const auto w = musing ? kListedWordMusingNote.get() : kListedWordNote.get();
    std::vector<std::string> notes;
    for (DirSeg& seg : run.segs) {
        if (!seg.keep || !holds_backing_claim(seg.narration)) continue;
        const std::vector<std::string_view> sentences = split_sentences(seg.narration);
        const std::vector<std::string_view> kept =
            musing ? collect_items_by_list_a(sentences, backing) : collect_items_by_list_b(sentences, typed_runs);
        if (kept.size() == sentences.size()) continue;
        std::string joined;
        for (auto s : kept) joined += s;
        const std::string text(trim_unicode_white(joined));
        const std::string old16 = first_chars(seg.narration, 16);
        notes.push_back(rewrite_or_drop(seg, text) ? fmt::format("{}{}{}", w[0], old16, w[1])
                                                   : fmt::format("{}{}{}", w[2], old16, w[3]));
    }
    const auto log = kListedWordLog.get();
    append_rule_summary(run.log, log[0], notes, log[1], 6);
}

void drop_musing_pattern_clauses(TextRulesRun& run) {
    const bool musing = run.style == "game_musing";
    const Regex& re = cell_re(Cell::MUSING_RE);
    ClauseRule rule;
    // A clause lies inside its narration: it matches only where the narration holds one of
    // the pattern's verbs.
    rule.exempt = [](const DirSeg& seg) { return !kMusingVerbs.any_in(seg.narration); };
    rule.flag = per_segment([&](const DirSeg&, const std::vector<std::string_view>& clauses) {
        return flag_clauses_regex_group_unless_exempt(clauses, re, musing);
    });
    const auto w = kMusingClauseNote.get();
    const auto notes = run_noted_clause_rule(run, rule, note_form(w, 0, false), note_form(w, 2, false));
    const auto log = kMusingClauseLog.get();
    append_rule_summary(run.log, log[0], notes, log[1], 6);
}

void drop_persona_pattern_clauses(TextRulesRun& run) {
    // The reference-subject pattern is an alternation of the set's words: the set answers it.
    if (kReferenceSubjects.any_in(run.persona)) return;
    const auto w = kPersonaClauseNote.get();
    std::vector<std::string> notes;
    for (DirSeg& seg : run.segs) {
        // the narration's record answers the pattern, an alternation of the set's words
        if (!seg.keep || !kReferenceSubjects.any_in(seg.narration)) continue;
        const std::string old16 = first_chars(seg.narration, 16);
        const std::vector<std::string_view>& clauses = run.clauses_of(seg);
        std::vector<bool> flags;
        flags.reserve(clauses.size());
        for (auto c : clauses) flags.push_back(kReferenceSubjects.any_in(c));
        // A match across a clause boundary flags nothing; the narration is still rebuilt.
        std::string text = rejoin_clauses(drop_flagged_clauses(clauses, flags));
        notes.push_back(rewrite_or_drop(seg, std::move(text)) ? fmt::format("{}{}{}", w[0], old16, w[1])
                                                              : fmt::format("{}{}{}", w[2], old16, w[3]));
    }
    const auto log = kPersonaClauseLog.get();
    append_rule_summary(run.log, log[0], notes, log[1], 6);
}

// --- repeated phrase groups, posture words ---

void drop_repeated_phrase_groups(TextRulesRun& run) {
    const std::optional<double> lookback = repeat_rules_lookback(run.style);
    if (!lookback) return;
    const std::size_t first = run.style == "game_epic" ? 4 : 0;
    const auto w = kPhraseGroupLog.get();
    const auto repeats = apply_cross_segment_repeat_rule(run.segs, *lookback);
    append_rule_summary(run.log, w[first], repeats, w[first + 1], 6);
    const auto phrases = apply_repeated_phrase_rule(run.segs);
    append_rule_summary(run.log, w[first + 2], phrases, w[first + 3], 6);
}

void rewrite_seated_posture(TextRulesRun& run) {
    if (!run.evidence.own_casts) return;
    const std::string_view marker = kSeatedMarker.get();
    const auto& casts = *run.evidence.own_casts;
    // each distinct cast text is read once (a long log repeats a few texts many times)
    const auto& ids = run.own_text_ids();
    std::vector<bool> read(ids.distinct, false);
    bool seated = false;
    for (std::size_t i = 0; i < casts.size() && !seated; ++i) {
        if (read[ids.of_cast[i]]) continue;
        read[ids.of_cast[i]] = true;
        seated = name_cut(casts[i].second).find(marker) != std::string_view::npos;
    }
    if (!seated) return;
    std::size_t n = 0;
    for (DirSeg& seg : run.segs) {
        if (!seg.keep || extra_flag_true(seg, hold_key())) continue;
        std::string text = seg.narration;
        const auto found = kPostureFound.get();
        for (std::size_t i = 0; i < found.size(); ++i) text = found[i].replace_all(text, kPostureReplacements[i]);
        if (text != seg.narration) {
            seg.narration = std::move(text);
            ++n;
        }
    }
    append_count_line(run.log, kPostureLog.get(), n);
}

}  // namespace

void find_game_version_word(std::vector<std::string>& list, const std::vector<std::string>& texts) {
    list.insert(list.end(), texts.begin(), texts.end());
}

std::string_view pvp_table_version(std::string_view game_ver) {
    return game_ver == kRetailGameVer.get() ? "retail" : "titan";
}

std::vector<std::string> own_ability_names(std::string_view class_key, std::string_view version) {
    const std::vector<game_parsers::PvpSpellRow> rows = game_parsers::load_pvp_spell_table(version);
    std::vector<std::string> names = collect_class_spell_names(rows, class_key);
    if (class_key == "druid") find_game_version_word(names, druid_class_words());
    return names;
}

const SpellCooldownByName& build_cooldown_name_ranges() {
    // The names are lower-cased before the merge, so that two spellings of one name share
    // one range.
    static const SpellCooldownByName ranges = [] {
        game_parsers::SpellCooldownTable table = game_parsers::spell_cooldown_table();
        for (auto& [id, row] : table) {
            row.zh_name = lower_full(row.zh_name);
            row.en_name = lower_full(row.en_name);
        }
        return build_spell_cooldown_by_name(table);
    }();
    return ranges;
}

void run_pattern_and_class_rules(TextRulesRun& run) {
    rewrite_leaked_time_codes(run);
    drop_pattern_clauses(run);
    drop_foreign_ability_claims(run);
    drop_wrong_cooldown_claims(run);
}

void run_game_style_text_rules(TextRulesRun& run) {
    if (is_game_style(run.style)) {
        drop_untyped_quotes(run);
        drop_unbacked_listed_word_sentences(run);
        drop_musing_pattern_clauses(run);
        drop_persona_pattern_clauses(run);
    }
    drop_repeated_phrase_groups(run);
    rewrite_seated_posture(run);
}

// Decodes every protected text of the group and compiles its patterns.
std::size_t build_pattern_and_class_literals() {
    return build_cells(kClaimNote, kPatternRewriteLog, kPatternClauseLog, kClassClaimLog, kCooldownNote, kCooldownLog,
                       kCooldownGameVer, kRetailGameVer, kQuoteNote, kQuoteLog, kListedWordNote, kListedWordMusingNote,
                       kListedWordLog, kMusingClauseNote, kMusingClauseLog, kPersonaClauseNote, kPersonaClauseLog,
                       kPhraseGroupLog, kSeatedMarker, kPostureLog, kPostureFound);
}

}  // namespace velkaro::director
