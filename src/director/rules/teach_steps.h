// Teaching steps of a tutorial recording: labels from the narration around quest
// dialogues and from the step texts the player typed, and the command `director_teach_steps`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "director/rules/building_blocks.h"
#include "director/rules/filters.h"
#include "util/json.h"
#include "util/result.h"

namespace velkaro::director {

struct TeachStepsReq {
    std::vector<Json> game_events;
    std::vector<Json> events;
    std::vector<DirSeg> segments;
    double min_gap = 15;
    std::uint64_t max_n = 12;
};
Result<TeachStepsReq> read_teach_steps_req(const Json& v);
Result<TeachStepsReq> read_teach_steps_req_seq(const Json& v);

// A label and whether it is strong (a quoted phrase or a run of capitalised words).
struct TeachText {
    std::string label;
    bool strong = false;
};
std::vector<std::string> split_teach_words(std::string_view text);
std::vector<std::string> split_teach_clauses(std::string_view text);
TeachText extract_teach_text(std::string_view narration, std::string_view quest);

struct QuestDialogItem {
    double t = 0;
    std::string desc;
};
struct TypedItem {
    double t = 0;
    std::string text;
};
std::optional<QuestDialogItem> read_quest_dialog_item(const Json& v);
std::optional<TypedItem> read_typed_item(const Json& v);
// The text behind a step label ("第3步", a step prefix, "2)"), or none without one.
std::optional<std::string> strip_step_label(std::string_view text);
std::vector<const DirSeg*> find_teach_candidates(const std::vector<DirSeg>& segs, double t);
void drop_narration_steps_near(std::vector<TeachStep>& steps, double g, double min_gap);
std::vector<TeachStep> pick_teach_steps(const std::vector<Json>& game_events, const std::vector<Json>& events,
                                        const std::vector<DirSeg>& segs, double min_gap, std::uint64_t max_n);

// The steps as a JSON array, or "director_teach_steps: bad payload: {}".
Result<Json> director_teach_steps(const Json& payload);

}  // namespace velkaro::director
