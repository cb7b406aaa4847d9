// The story-beat commands the pages drive a narration in beats with. Each takes the call's
// "payload" (an object holding "payload" is unwrapped once), keeps nothing between calls
// and replies with JSON or an error text.
#pragma once

#include <vector>

#include "director/beat_story/prompts.h"
#include "director/beat_story/records.h"
#include "util/json.h"
#include "util/result.h"

namespace velkaro::director {

// "lines" read as a list of Line; failure "lines: <reader's message>".
Result<std::vector<Line>> read_payload_lines(const Json& payload);
// "issues" read as a list of Issue; empty when missing or unreadable.
std::vector<Issue> read_payload_issues(const Json& payload);
// The prompt values of the payload beside its sheet: strings default empty, cps is taken
// only above 0.5 (else 4).
BeatPromptInput read_beat_prompt_input(const Json& payload, Sheet sheet);
double read_payload_cps(const Json& payload);
// "scenesRaw" when it reads and holds a scene; else the projected timeline's "scenes"
// when they read; else none.
std::vector<VisibleScene> read_visible_scenes(const Json& payload);

Result<Json> director_beat_sheet(const Json& payload);
Result<Json> director_beat_writer_prompt(const Json& payload, const Json& pack);
Result<Json> director_beat_critic_prompt(const Json& payload, const Json& pack);
Result<Json> director_beat_revise_prompt(const Json& payload, const Json& pack);

// {"accept", "fixed", "regress"} for the versions "prev" and "next"; never fails.
Result<Json> director_beat_compare(const Json& payload);
// {"segments", "log", "title"}: the lines finalised into narration segments; a title that
// names a duration the film cannot back is cleared.
Result<Json> director_beat_finalize(const Json& payload);
// The beat check's reply object for the whole argument.
Result<Json> director_beat_check(const Json& payload);

Result<void> register_beat_story_commands();

}  // namespace velkaro::director
