// The small notes of the director's prompts: loot rolls, a combat-log review, a quest
// route, cuts, visual notes, the feel, the musing facts, the epic trial and rest, the
// length budget of a short musing film and the teaching note. Each builder gives a filled
// template of the pack, the empty text when the note does not apply, or the fill error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace velkaro::director {

Result<std::string> build_loot_roll_note(const Json& pack, const Json& projected);
Result<std::string> build_log_review_note(const Json& pack, const Json& projected);
Result<std::string> build_quest_route_note(const Json& pack, const Json& projected);
Result<std::string> build_cuts_note(const Json& pack, const Json& projected);
Result<std::string> build_visual_notes_note(const Json& pack, const Json& projected);
// "feel_precise" for the feel "precise" (trimmed); else "feel_auto" for teach, summary,
// game_teach and talkthrough; else nothing.
Result<std::string> build_feel_note(const Json& pack, std::string_view feel, std::string_view style);
// "settingMusing" with the situations' descriptions; nothing without situations.
Result<std::string> build_musing_facts(const Json& pack, const std::vector<Json>& situations, bool others_present);
// "shortForm" for a "game_musing" film of more than 0 and at most 60 seconds.
Result<std::string> build_length_budget(const Json& pack, std::string_view form, double out_dur,
                                        bool counts_characters);

struct EpicPicks {
    std::optional<std::pair<double, std::string>> trial;
    std::optional<std::pair<double, double>> rest;
};
// The own combat event with the highest score and the longest compressed stretch of 20 s
// or more.
EpicPicks pick_epic_trial_and_rest(const Json& projected);

// The count in "<count label><n>)...".
std::optional<std::uint64_t> read_labelled_count(const Json& e);

struct TeachNote {
    std::string key;
    std::string why;
};
std::optional<TeachNote> pick_teach_note(const std::vector<Json>& events, const Json& projected);

}  // namespace velkaro::director
