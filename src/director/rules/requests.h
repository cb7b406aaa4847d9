// Request records of the director rule commands and the phrase routines they share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "director/rules/building_blocks.h"
#include "util/json.h"
#include "util/result.h"

namespace velkaro {
class Regex;
}

namespace velkaro::director {

// One labelled moment of the evidence index: {"t", "label"} or [t, label].
struct EvMark {
    double t = 0;
    std::string label;
};
Result<EvMark> read_ev_mark(const Json& v);

using TimedText = std::pair<double, std::string>;
using TimeSpan = std::pair<double, double>;
using TimedNames = std::pair<double, std::vector<std::string>>;

// The game evidence and the brief that both rule commands take, one run of fields in the
// array forms. The optional fields are not given when their key is missing or null.
struct RuleEvidenceReq {
    std::optional<std::vector<double>> kill_times, death_times, flag_times;
    std::optional<std::vector<TimedText>> own_casts;
    std::optional<std::vector<TimeSpan>> flag_held;
    std::optional<std::vector<TimedText>> foe_casts;
    std::optional<std::vector<double>> own_flag_times, flag_returns;
    std::optional<std::string> theme_text;
    std::optional<std::vector<double>> captures_any, duel_ends, heal_times;
    std::optional<std::vector<std::string>> typed_texts, heal_words;
    std::optional<bool> no_red_names;
    std::optional<std::vector<TimedText>> typed_at;
    std::optional<std::vector<TimedNames>> duel_foes;
    std::optional<std::vector<std::string>> race_evidence;
    std::optional<std::vector<TimeSpan>> moving;
    std::optional<double> out_dur;
    std::optional<std::vector<TimedText>> review_notes, loot_notes;
    std::optional<std::string> daypart;
    std::string brief;
};

// The request of `director_postprocess`. The array form's positions: the fields here up to
// `cutscenes`, then those of RuleEvidenceReq, then the rest.
struct PostprocessReq : RuleEvidenceReq {
    std::vector<DirSeg> segments;
    double min_slot = 0;
    std::vector<VisibleScene> scenes_raw;
    std::vector<VisibleScene> dense_evid;
    std::vector<double> result_clicks;
    std::vector<double> quest_dialog_times;
    std::vector<EvMark> ev_index;
    double tol_sec = 2.0;
    double proof_win = 3.5;
    double hole_win = 3.5;
    std::string style;
    std::string title;
    std::string lang;
    std::vector<TimeSpan> cutscenes;
    std::string opener;
    std::string opener_kind;
    std::optional<double> hook_at;
    std::string persona;
    std::string my_class;
    std::string game_ver;
};

// The request of `director_text_rules`: the plan, the writer's settings and the game
// evidence. The array form's positions: the fields here up to `game_ver`, then those of
// RuleEvidenceReq, then `scenes_raw`. Optional fields are not given when their key is
// missing or null, and stay apart from an empty list.
struct TextRulesReq : RuleEvidenceReq {
    std::vector<DirSeg> segments;
    std::string style;
    std::string lang;
    std::string persona;
    std::string my_class;
    std::string game_ver;
    std::vector<VisibleScene> scenes_raw;
};

// From a JSON object by key; "missing field `segments`" after every member converted.
Result<TextRulesReq> read_text_rules_req(const Json& v);
// From the command's payload: an array by position (1 to 31 elements), an object by key,
// any other kind fails with "expected struct TextRulesReq".
Result<TextRulesReq> read_text_rules_req_seq(const Json& v);

// A list of any JSON values, each kept as it is; "a sequence" when not an array.
Result<std::vector<Json>> read_json_values(const Json& v);

// From a JSON object by key.
Result<PostprocessReq> read_postprocess_req(const Json& v);
// From the command's payload: an array by position, an object by key, any other kind
// fails with "expected struct PostprocessReq".
Result<PostprocessReq> read_postprocess_req_seq(const Json& v);

// The pieces of a text cut after each of ，,。.；;！!？? (each piece keeps its mark; a
// rest without a mark is the last piece; no empty piece).
std::vector<std::string_view> split_phrases(std::string_view text);

// The first `n` texts, each written 「text」, in order.
std::vector<std::string> format_first_items(const std::vector<std::string>& texts, std::size_t n);

// Group 1 of every leftmost-first, non-overlapping match, in order (a match whose group 1
// took no part adds nothing).
std::vector<std::string> capture_group_texts(const Regex& re, std::string_view text);
// Group 1 of every match read by parse_chinese_number; counts of 2 or more, in order.
std::vector<std::uint32_t> capture_group_counts(const Regex& re, std::string_view text);

// The value a command reads its request from: the member "payload" of an object that has
// one (whatever its kind; one level only), else the value itself.
const Json& unwrap_payload(const Json& v);
// The member of a request object; JSON null when the request is no object or lacks it.
const Json& request_member(const Json& request, std::string_view key);
// The member when it is a JSON string, else the empty text.
std::string string_member(const Json& object, std::string_view key);

}  // namespace velkaro::director
