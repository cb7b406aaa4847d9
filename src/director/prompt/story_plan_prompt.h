// The story-plan prompt (`director_story_plan_prompt`): a reduced copy of the timeline, the
// language, the film's length, the brief and a style-dependent flavour (style head, PvP
// brief, comic game notes, musing facts, small notes, numbered story-moment candidates and
// closing instructions) in the template "storyPlanPrompt".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "director/prompt/requests.h"
#include "director/prompt_parts/story_moments.h"
#include "util/json.h"
#include "util/result.h"

namespace velkaro::director {

// "{n}. [{kind}] @{t}s — {text}", numbered from 1.
std::vector<std::string> format_plan_candidate_lines(const std::vector<StoryMoment>& moments);

// The prompt for a timeline that has already passed through add_moving_events.
Result<std::string> build_story_plan_prompt(const Json& pack, const Json& projected, std::string_view lang,
                                            std::string_view style, std::string_view brief, double out_dur);

Result<Json> director_story_plan_prompt(const Json& payload, const Json& pack);

}  // namespace velkaro::director
