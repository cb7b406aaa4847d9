// The shape of the text-rules run: its previews, clause cache, cast text ids, the clause
// rule runner and apply_text_rules.
#include <cstring>

#include <fmt/format.h>

#include "director/rules/utf8_step.h"
#include "director/rules/cast_text_numbers.h"
#include "director/rules/clauses.h"
#include "director/rules/text_forms.h"
#include "director/rules/text_rules_pass.h"
#include "director/rules/word_record.h"
#include "util/text.h"

namespace velkaro::director {

bool is_chinese_lang(std::string_view lang) {
    return lang.size() >= 2 && (lang[0] == 'z' || lang[0] == 'Z') && (lang[1] == 'h' || lang[1] == 'H');
}

bool is_game_style(std::string_view style) { return style.starts_with("game"); }

void append_rule_summary(std::vector<std::string>& log, std::string_view lead_in, const std::vector<std::string>& notes,
                         std::string_view count_tail, std::size_t shown, std::string_view separator) {
    if (notes.empty()) return;
    std::string line = fmt::format("{}{}{}", lead_in, notes.size(), count_tail);
    const std::size_t n = std::min(shown, notes.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (i) line += separator;
        line += notes[i];
    }
    log.push_back(std::move(line));
}

std::string rule_preview(std::string_view narration, PreviewForm form) {
    switch (form) {
        case PreviewForm::Collapsed18: return note_excerpt(narration);
        case PreviewForm::First16: return first_chars(narration, 16);
        case PreviewForm::First14: return first_chars(narration, 14);
        case PreviewForm::First12: return first_chars(narration, 12);
    }
    return std::string(narration);
}

bool clause_rewrite_accepted(const DirSeg& seg, const std::vector<std::string_view>& kept, std::string_view text,
                             Acceptance acceptance, std::size_t min_alnum) {
    if (acceptance == Acceptance::StillMeaningful) return narration_still_meaningful(seg, text);
    if (text.empty()) return false;
    if (is_dangling_after_comma(kept, kept.size(), text)) return false;
    return count_alphanumeric(text) >= min_alnum;
}

void ClauseCache::split_into(std::string_view narration, std::vector<std::string_view>& clauses) const {
    if (split_ == &split_clauses) {
        split_clauses_into(narration, clauses);  // the entry's room kept
        return;
    }
    clauses = split_(narration);
}

const std::vector<std::string_view>& ClauseCache::of(const std::vector<DirSeg>& segs, const DirSeg& seg) {
    const std::string& narration = seg.narration;
    Entry* e = &other_;
    std::size_t place = static_cast<std::size_t>(-1);
    if (!segs.empty() && &seg >= segs.data() && &seg < segs.data() + segs.size()) {
        const auto k = static_cast<std::size_t>(&seg - segs.data());
        place = k;
        if (at_.size() < segs.size()) {  // at_ holds every entry: its size is the deque's, read at once
            entries_.resize(segs.size());  // growth at the end keeps the entries in place
            at_.clear();
            for (Entry& entry : entries_) at_.push_back(&entry);
        }
        e = at_[k];
    }
    const bool same_place = e->filled && e->data == narration.data() && e->size == narration.size();
    if (records_) {
        if (!same_place || !records_->still_holds(e->record, narration)) {
            e->record = records_->refresh(narration, place);
            e->filled = true;
            e->data = narration.data();
            e->size = narration.size();
            split_into(narration, e->clauses);
        }
        return e->clauses;
    }
    if (!same_place || std::memcmp(copies_.data() + e->copy_at, narration.data(), narration.size()) != 0) {
        if (narration.size() > e->room) {
            e->copy_at = copies_.size();
            e->room = narration.size();
            copies_.append(narration);
        } else {
            copies_.replace(e->copy_at, narration.size(), narration);
        }
        e->filled = true;
        e->data = narration.data();
        e->size = narration.size();
            split_into(narration, e->clauses);
    }
    return e->clauses;
}

const TextRulesRun::TextIds& TextRulesRun::foe_text_ids() {
    if (!foe_text_ids_) foe_text_ids_ = evidence.foe_casts ? number_cast_texts(*evidence.foe_casts) : TextIds{};
    return *foe_text_ids_;
}

const TextRulesRun::TextIds& TextRulesRun::own_text_ids() {
    if (!own_text_ids_) own_text_ids_ = evidence.own_casts ? number_cast_texts(*evidence.own_casts) : TextIds{};
    return *own_text_ids_;
}

std::vector<std::string> run_clause_rule(TextRulesRun& run, const ClauseRule& rule) {
    std::vector<std::string> notes;
    std::vector<bool> flags;  // one buffer for every segment
    for (DirSeg& seg : run.segs) {
        if (!seg.keep || is_unicode_blank(seg.narration)) continue;
        if (rule.exempt && rule.exempt(seg)) continue;
        const std::vector<std::string_view>& clauses = run.clauses_of(seg);
        flags.assign(clauses.size(), false);
        bool any = false;
        for (std::size_t i = 0; i < clauses.size(); ++i) {
            flags[i] = rule.flag(seg, clauses, i);
            any = any || flags[i];
        }
        if (!any) continue;
        const std::vector<std::string_view> kept =
            rule.keep ? rule.keep(clauses, flags)
                      : (rule.method == KeepMethod::DropSentence ? drop_flagged_clauses(clauses, flags)
                                                                 : keep_unflagged_clauses(clauses, flags));
        std::string text = rejoin_clauses(kept);
        const std::string preview = rule_preview(seg.narration, rule.preview);
        if (clause_rewrite_accepted(seg, kept, text, rule.acceptance, rule.min_alnum)) {
            seg.narration = std::move(text);
            notes.push_back(fmt::format("{}{}{}", rule.rewritten_label, preview, rule.note_tail));
        } else if (!rule.keep_old_on_reject) {
            seg.keep = false;
            notes.push_back(fmt::format("{}{}{}", rule.dropped_label, preview,
                                        rule.dropped_tail.empty() ? rule.note_tail : rule.dropped_tail));
        }
    }
    return notes;
}

void apply_text_rules(std::vector<DirSeg>& segs, std::string_view style, std::string_view lang,
                      std::string_view persona, std::string_view my_class, std::string_view game_ver,
                      const TextRulesEvidence& evidence, std::vector<std::string>& log) {
    TextRulesRun run{segs, style, lang, persona, my_class, game_ver, evidence, log, std::nullopt};
    // every narration read once for the words of the fixed word sets; the rules' questions
    // about these bytes are answered from the records
    WordRecords words(WordUnion::current());
    {
        std::vector<std::string_view> texts;
        texts.reserve(segs.size());
        for (const DirSeg& seg : segs) texts.push_back(seg.narration);
        words.add_all(texts);
    }
    const WordRecordScope asked(words);
    run.clause_cache.set_records(&words);
    run.phrase_cache.set_records(&words);
    if (evidence.own_casts && evidence.out_dur) {
        run.activity = analysis::find_activity_span(*evidence.own_casts, *evidence.out_dur);
    }
    run_opening_rules(run);
    if (is_game_style(style)) {
        run_game_claim_rules(run);
        if (style == "game_musing") run_musing_rules(run);
        run_flag_and_cast_rules(run);
        run_pattern_and_class_rules(run);
    }
    run_repeat_rules(run);
    run_game_style_text_rules(run);
    run_musing_limit_rules(run);
    run_closing_rules(run);
}

}  // namespace velkaro::director
