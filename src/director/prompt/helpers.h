// Small list helpers that the director's prompt builders share: script lines, timed texts,
// event notes, scene notes, window slices of the timeline's lists and ranges. Each is a
// pure function of its inputs and never fails; the order is always the input order.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "director/prompt_parts/prompt_parts.h"  // collect_number_pairs
#include "director/rules/building_blocks.h"
#include "util/json.h"
#include "util/result.h"

namespace velkaro::director {

// Appends a builder's text to `to`; a failed builder leaves `to` as it was, hands its
// error to `error` and gives false (so a chain of appends stops at the first failure).
bool append_piece(std::string& to, Result<std::string> piece, Error& error);

// One digit after the point with a tie rounded from its exact stored value (12.35 -> "12.3").
std::string format_one_decimal(double x);

// "#{i} [{start}–{end}s] {narration}" for every kept line with a non-blank narration, i
// counted over the whole list; times through format_tenths.
std::vector<std::string> collect_script_lines(const std::vector<DirSeg>& segs);
// "#{i} [{start}s] {narration}" for the kept, non-blank lines starting at t - 0.5 or later.
std::vector<std::string> collect_script_lines_from(const std::vector<DirSeg>& segs, double t);

struct EventNote {
    double t = 0;
    std::string text;
};

// (t, first 60 characters of "desc") of the objects with a numeric "t" and a string "desc",
// less the player's own casts ("type" "spell_cast" with "self" the integer 1).
std::vector<EventNote> collect_event_notes(const Json& list);
// The notes with s - 1 <= t < e, at most `n`, each "{t:.1}s {text}".
std::vector<std::string> format_window_event_notes(const std::vector<EventNote>& notes, double s, double e,
                                                   std::size_t n);
// Of the first `n` entries, those with a numeric "t" and a string "text" whose first 160
// characters are not blank, as {"t": t to 0.1 s, "text": those 160 characters}.
Json compact_scene_notes(const Json& list, std::size_t n);
// Each (start, end) pair clipped to [a, b], kept when longer than 0.2 s, as [start, end].
Json clip_ranges_to_window(const std::vector<std::pair<Json, Json>>& ranges, double a, double b);
// Copies of the objects with a numeric "t" in [a, b).
Json keep_entries_in_window(const Json& list, double a, double b);
// "typed" events and "click" events with a non-blank "underCursor".
bool is_typed_or_labelled_click(const Json& event);
Json collect_input_events(const Json& list);
// False only for style exactly "game_teach" and the kinds "near", "habit", "stolen", "hanging".
bool moment_fits_style(std::string_view style, std::string_view kind);
// The game events of the kinds an opener may be built on.
Json keep_opener_event_types(const Json& list);


// The review-note marker that the page's review notes carry.
std::string_view review_note_marker();
// The second item of every entry of `notes` that is an array of at least two items whose
// second item is a string holding the review-note marker; nothing for other values.
std::vector<std::string> collect_review_notes(const Json& notes);

// True when an anchor with no ASCII digit occurs in `text` (exact, case-sensitive). An
// empty anchor names nothing and never counts.
bool ending_lands(std::string_view text, const std::vector<std::string>& anchors);

// The timeline with its lists and ranges cut to the window [w0, w1); other keys copied.
Json window_view(const Json& timeline, double w0, double w1);

}  // namespace velkaro::director
