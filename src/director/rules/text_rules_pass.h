// The inside of the text-rules pass: what every rule receives, the shape most rules share
// (split into clauses, flag, keep or drop, rejoin, note), the summary line each rule
// writes, and the groups of rules in the order the pass runs them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/activity_span.h"
#include "director/rules/building_blocks.h"  // split_clauses
#include "director/rules/requests.h"        // split_phrases
#include "director/rules/text_rules.h"

namespace velkaro::director {

class WordRecords;

// Each segment's clauses (or phrases), split once and read by every rule while its narration stays the
// same (the same bytes at the same address); a changed narration is split again. The
// clauses view the segment's own narration, so they last until it changes.
class ClauseCache {
public:
    using Split = std::vector<std::string_view> (*)(std::string_view);
    explicit ClauseCache(Split split) : split_(split) {}
    // Not copied: its index points into its own entries.
    ClauseCache(const ClauseCache&) = delete;
    ClauseCache& operator=(const ClauseCache&) = delete;

    // The run's narration records: with them, a narration is known unchanged by its record
    // (so the rules' questions about its clauses next read bytes just read), and one split
    // again, as it changed, is recorded anew, so those questions are answered from the record.
    void set_records(WordRecords* records) { records_ = records; }

    const std::vector<std::string_view>& of(const std::vector<DirSeg>& segs, const DirSeg& seg);

private:
    void split_into(std::string_view narration, std::vector<std::string_view>& clauses) const;
    struct Entry {
        bool filled = false;
        const char* data = nullptr;
        std::size_t copy_at = 0, size = 0, room = 0;  // the copy of the bytes split, in copies_
        std::uint32_t record = 0xFFFFFFFFu;           // or the narration's record, with records_
        std::vector<std::string_view> clauses;
    };
    Split split_;
    WordRecords* records_ = nullptr;
    std::deque<Entry> entries_;  // by segment index; a deque, so references outlive growth
    std::vector<Entry*> at_;     // entries_[k] for each k, read without the deque's arithmetic
    Entry other_;                // a segment outside the list
    std::string copies_;         // every entry's copy, one buffer for the run (without records_)
};

// One run of the pass: the segments it changes, the request's texts, the evidence and the
// change log. Rules keep nothing between runs.
struct TextRulesRun {
    std::vector<DirSeg>& segs;
    std::string_view style;
    std::string_view lang;
    std::string_view persona;
    std::string_view my_class;
    std::string_view game_ver;
    const TextRulesEvidence& evidence;
    std::vector<std::string>& log;
    // The player's repeated action, sought once per run when the evidence has both the
    // own casts and the output length; read, unchanged, by every rule that needs it.
    std::optional<analysis::ActivitySpan> activity;
    ClauseCache clause_cache{split_clauses};
    ClauseCache phrase_cache{split_phrases};

    // split_clauses(seg.narration), from the cache.
    const std::vector<std::string_view>& clauses_of(const DirSeg& seg) { return clause_cache.of(segs, seg); }
    // split_phrases(seg.narration), from the cache.
    const std::vector<std::string_view>& phrases_of(const DirSeg& seg) { return phrase_cache.of(segs, seg); }

    // The enemy (own) casts' texts numbered 0, 1, ... in order of first appearance (equal
    // texts share a number), one per cast of the evidence; made on first use.
    struct TextIds {
        std::vector<std::uint32_t> of_cast;
        std::size_t distinct = 0;
    };
    const TextIds& foe_text_ids();
    const TextIds& own_text_ids();
    std::optional<TextIds> foe_text_ids_, own_text_ids_;
};

// `lang`, lower-cased, is at least two bytes long and begins with "zh".
bool is_chinese_lang(std::string_view lang);
// The style begins with the four bytes "game".
bool is_game_style(std::string_view style);

// Appends a rule's summary line when it has notes: lead-in, the count (notes.size() unless
// `count` is given), the count tail, then the first `shown` notes joined by `separator`.
void append_rule_summary(std::vector<std::string>& log, std::string_view lead_in, const std::vector<std::string>& notes,
                         std::string_view count_tail, std::size_t shown = 4, std::string_view separator = " | ");

// How a clause rule quotes the old narration in its note.
enum class PreviewForm { Collapsed18, First16, First14, First12 };
std::string rule_preview(std::string_view narration, PreviewForm form);

// How a clause rule builds the clauses it keeps.
enum class KeepMethod { DropSentence, DropClause };
// How a clause rule decides whether the rejoined text may stand.
enum class Acceptance { NotDangling, StillMeaningful };

// A rule of the common clause shape. Scope: kept segments with a narration that is not
// blank after trimming, minus those `exempt` names. `flag` sees the segment, the clauses
// and the clause index. `keep` overrides `method` when set. A rejected rewrite drops the
// segment unless `keep_old_on_reject` is set.
struct ClauseRule {
    std::function<bool(const DirSeg&)> exempt;
    std::function<bool(const DirSeg&, const std::vector<std::string_view>&, std::size_t)> flag;
    KeepMethod method = KeepMethod::DropSentence;
    std::function<std::vector<std::string_view>(const std::vector<std::string_view>&, const std::vector<bool>&)> keep;
    Acceptance acceptance = Acceptance::NotDangling;
    std::size_t min_alnum = 4;
    PreviewForm preview = PreviewForm::Collapsed18;
    bool keep_old_on_reject = false;
    std::string_view rewritten_label;  // the note's label when the rewrite stands
    std::string_view dropped_label;    // the note's label when the segment is dropped
    std::string_view note_tail;
    std::string_view dropped_tail;     // the tail of a drop's note, when it differs from `note_tail`
};
// Runs the rule over the run's segments; returns its rule notes (the caller writes the
// summary with its own lead-in).
std::vector<std::string> run_clause_rule(TextRulesRun& run, const ClauseRule& rule);
// The acceptance test of the common shape for one rejoined text.
bool clause_rewrite_accepted(const DirSeg& seg, const std::vector<std::string_view>& kept, std::string_view text,
                             Acceptance acceptance, std::size_t min_alnum);

// The groups of the pipeline, in the order the pass calls them. Each checks the run
// conditions of its own rules; the pass itself checks the game and musing blocks.
void run_opening_rules(TextRulesRun& run);          // 1-10: punctuation, sentence filters, review notes, loot, digest, counts
void run_game_claim_rules(TextRulesRun& run);       // 11-29: gathering, actions, kills, deaths, activity, daypart, scene counts
void run_musing_rules(TextRulesRun& run);           // 30-38: the musing block
void run_flag_and_cast_rules(TextRulesRun& run);    // 39-61: flags, enemy casts, duels, keywords, early mentions, own casts
void run_pattern_and_class_rules(TextRulesRun& run);  // 62-65: pattern rewrite and clauses, class abilities, cooldowns
void run_repeat_rules(TextRulesRun& run);           // 66-69: repeated and overlapping narration
void run_game_style_text_rules(TextRulesRun& run);  // 70-75: typed texts, listed words, patterns, phrase groups, posture
void run_musing_limit_rules(TextRulesRun& run);     // 76-78: musing limits and persona echo
void run_closing_rules(TextRulesRun& run);          // 79-80: fragment repair, keyWord clean-up

// Decodes each protected cell (text, word list, pattern) once; answers how many there were.
template <typename... Cells>
std::size_t build_cells(const Cells&... cells) {
    (static_cast<void>(cells.get()), ...);
    return sizeof...(Cells);
}

// Each group's protected texts decoded and its patterns compiled; each answers its cell count.
std::size_t build_opening_literals();
std::size_t build_game_claim_literals();
std::size_t build_musing_literals();
std::size_t build_pattern_and_class_literals();
std::size_t build_repeat_literals();
std::size_t build_closing_literals();

// The pipeline itself.
void apply_text_rules(std::vector<DirSeg>& segs, std::string_view style, std::string_view lang,
                      std::string_view persona, std::string_view my_class, std::string_view game_ver,
                      const TextRulesEvidence& evidence, std::vector<std::string>& log);

}  // namespace velkaro::director
