// How the director's prompt parts read the evidence of a recording: which game events are
// key or situation events, the player's side of an event, labelled descriptions, fight
// spans, quest dialogs, creator marks, the selectors over game events, the clean-up of
// on-screen system messages and the number forms of the projected timeline. Everything
// here is a pure function of its input and never fails: items of the wrong shape are
// skipped.
#pragma once

#include <charconv>
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/json.h"

namespace velkaro::director {

// ---- reading one game event ----

// The member as text ("" when missing or not a string).
std::string_view json_text(const Json& obj, std::string_view key);
// The text after a leading ":" or "：", or none when it starts with neither.
std::optional<std::string_view> after_label_colon(std::string_view rest);
// A count as the game texts write it: an optional "+", then ASCII digits only, within T.
template <std::unsigned_integral T>
std::optional<T> read_plus_count(std::string_view s) {
    if (s.starts_with('+')) s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    T v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}
// The count in "{label}{count})" at the start of the event's "desc" (white space around the
// count is allowed), or none.
std::optional<std::uint64_t> read_count_after(const Json& e, std::string_view label);
// "t" when it is a number (any form) and finite.
std::optional<double> finite_time(const Json& e);
// "self" when it is a JSON integer within the signed 64-bit range.
std::optional<std::int64_t> self_integer(const Json& e);
// The other side: "self" is an integer other than 1. Everything else (missing, fractional,
// out of range, 1) is the player's own.
bool is_other_side(const Json& e);
inline bool is_own_side(const Json& e) { return !is_other_side(e); }

// ---- key and situation events ----

bool is_key_event(const Json& e);
bool is_situation_event(const Json& e);
// True when a "【" tag of the text begins with anything but the cooldown, diminishing-returns
// or reset words.
bool has_other_bracket_tag(std::string_view text);
// (situation events, the rest), copies, input order kept.
std::pair<std::vector<Json>, std::vector<Json>> partition_situation_events(const std::vector<Json>& events);

// ---- labelled descriptions ----

// The value of a description "<label>:<value>" (or "："), cut before "(" / "（", trimmed;
// none when empty or not labelled.
std::optional<std::string> read_desc_entries(const Json& e);
std::vector<std::string> collect_labelled_desc_values(const std::vector<Json>& events);
struct LabelledDescItem {
    double t = 0;
    std::string value;
};
std::optional<LabelledDescItem> parse_labelled_desc(const Json& e);
std::vector<LabelledDescItem> collect_labelled_desc_items(const std::vector<Json>& events);
// The first text holding an arena keyword.
std::optional<std::string> find_first_keyword_match(const std::vector<std::string>& texts);
// The line without its leading list marker (digits, space, ")", "-", ".", "、", "·", "•").
std::string_view trim_list_marker(std::string_view line);

// ---- spans, dialogs, marks ----

struct EngageSpan {
    double start = 0;
    double end = 0;
};
// The fight span of an "engage" description ("<prefix><seconds> ..."), whatever its side.
std::optional<EngageSpan> read_engage_span(const Json& e);
// The spans of the player's own "engage" events, in event order.
std::vector<EngageSpan> collect_engage_spans(const std::vector<Json>& events);
// {"t": time to 0.1 s, "text": the desc (else "description"), first 220 characters} per
// "quest_dialog" event with a finite time.
std::vector<Json> collect_quest_dialogs(const std::vector<Json>& events);
// The creator's marks less the "note" marks whose note is missing, null, false, 0 or "".
std::vector<Json> collect_user_notes(const Json& items);
// "typed" events and "click" events with a non-blank "underCursor", copied in order.
Json condense_input_events(const Json& list);

// ---- selectors (the player's side from "self") ----

std::vector<double> select_own_action_times(const std::vector<Json>& events);
std::vector<double> select_death_times(const std::vector<Json>& events);
std::vector<double> select_own_death_times(const std::vector<Json>& events);
struct MarkedName {
    double t = 0;
    std::string name;
};
// Own "spell_cast" events whose desc carries the cast marker.
std::vector<MarkedName> select_own_marked_casts(const std::vector<Json>& events);
// Other-side events (any type) whose desc carries the other-side marker.
std::vector<MarkedName> select_other_side_marked_events(const std::vector<Json>& events);
// The name in "actor: name (rank)【note】".
std::string cast_name_from_desc(std::string_view desc);
// The marker that the WoW parser's cast notes put in a notable own cast.
std::string_view own_cast_marker();
std::string_view other_side_marker();

// ---- on-screen counters and system messages ----

// One counter that the scene texts show (a skill and its level, as the game's chat and the
// director scan write it), with every sighting (count, scene time) in scene order, then
// match order within a scene (a scene showing the counter twice gives two samples).
struct SceneCaptureGroup {
    std::string name;
    std::vector<std::pair<std::uint32_t, double>> samples;
};
// The counters of the scene objects whose "text" carries the counter marker: each match of
// the counter pattern adds (count, the scene's "t", 0 when it has none) to the group of
// exactly its name, a new name making a new group at the end. A count is an optional "+"
// and ASCII digits within 32 bits; a match whose count does not read adds nothing. The
// scenes are left alone; anything but an array gives no groups.
std::vector<SceneCaptureGroup> extract_scene_captures(const Json& scenes);
// One value per scene entry: entries whose text carries the counter marker have every
// counter match removed (counted into `tally` as extract_scene_captures counts them) and
// their white space collapsed; the other entries are copied unchanged.
std::vector<Json> clean_system_messages(const Json& scenes, std::vector<SceneCaptureGroup>& tally);
// One progress line per counter: the first and last count with their times and the tens
// passed in between.
std::vector<std::string> render_counter_lines(const std::vector<SceneCaptureGroup>& counters);
// (the scenes that remain, the system-message lines found in the scene texts).
std::pair<Json, std::vector<std::string>> format_system_messages(const Json& scenes);

// ---- numbers ----

// Whole finite floats below 1e15 in magnitude as integers, at every depth; order kept.
Json integerize_json_numbers(const Json& v);
// The run of ASCII digits at the start.
std::string_view leading_digits(std::string_view text);
// A whole value below 1e15 in magnitude as an integer, else the shortest float form.
std::string format_number_text(double x);
// [[start,end],...] with each number to the nearest tenth (halves away from zero), whole
// values as integers, non-finite as null.
std::string format_time_ranges(const std::vector<std::pair<double, double>>& pairs);
// Stable sort by "t" (missing or non-number counts as 0).
void order_events_by_t(std::vector<Json>& events);
// Compact JSON text, invalid UTF-8 replaced.
std::string compact_json(const Json& v);

}  // namespace velkaro::director
