// The pieces of the window prompt that only it uses: the window block, the counter progress
// lines of the musing style, the stock formulas and the ledger of what earlier windows said,
// the names already in use, the epic style's per-window duty and the spoken-segment count.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "director/prompt_parts/game_events.h"
#include "director/prompt_parts/timeline_lines.h"
#include "util/json.h"
#include "util/result.h"

namespace velkaro::director {

// "windowOverride" (bounds to one decimal, counts in decimal), "windowContinue" with the
// previous tail after the first window, the objectives block and a line break, then
// "windowNotLast" or "windowLast".
Result<std::string> build_window_block(const Json& pack, double w0, double w1, std::int64_t seg_min,
                                       std::int64_t seg_max, std::uint64_t k, std::uint64_t n,
                                       std::string_view prev_tail, std::string_view objectives);

// One counter's line for the window [w0, w1): how it moved over the whole film (first value,
// the multiples of ten it passed, last value) and what of that falls inside the window.
std::string build_progress_line(const SceneCaptureGroup& group, double w0, double w1);
// One line per group that has a sample, in group order.
std::vector<std::string> collect_progress_lines(const std::vector<SceneCaptureGroup>& groups, double w0, double w1);
// The progress lines of the counters captured in a "scenes" array (none for another value).
std::vector<std::string> progress_lines_of_scenes(const Json& scenes, double w0, double w1);

struct UsedFormula {
    std::string_view phrase;
    std::uint64_t count = 0;
};
// Every phrase of formula list A, then of list B, with its non-overlapping occurrences over
// all the narrations, when it occurs at all.
std::vector<UsedFormula> count_used_formulas(const std::vector<std::string>& narrations);
// "「phrase」×count" items joined by one space.
std::string render_used_formulas(const std::vector<UsedFormula>& used);
// The narration less its sentences that hold a phrase of list B, trimmed.
std::string strip_formula_sentences(std::string_view narration);
// "- {}" for every narration that keeps text after stripping, joined by line breaks.
std::string render_said_lines(const std::vector<std::string>& narrations);

// The names the narrations already use, in order of first appearance, at most 40: runs of
// Latin letters (at least 4 letters), the first 「」 and 『』 quotes (2 to 20 characters) and
// "given·family" names around a middle dot. For a language written in words a Latin run is a
// run of capitalised words, less a single capitalised word that opens a sentence.
std::vector<std::string> collect_names_in_use(const std::vector<std::string>& narrations, bool word_language = false);

// min(27, ceil(segMin × 0.6)) for "game_teach", min(27, ceil(segMin × 0.85)) otherwise.
std::int64_t compute_need_spoken(std::string_view style, std::int64_t seg_min);

// The text of one entry of the activity counts; empty when there is none.
std::string pick_count_text(const ActivityCounts& counts, std::string_view name);

// The epic style's duty text for window k of n; `kills` is the film's kill count text.
std::string epic_ledger_text(std::uint64_t k, std::uint64_t n, std::string_view kills);

}  // namespace velkaro::director
