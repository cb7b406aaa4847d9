// The writing prompts: one window of the film (`director_window_prompt`) and the whole film in
// one piece (`director_build_prompt`), each the writer prompt followed by the story-plan
// block, the opening rules and their own sections.
#pragma once

#include <cstdint>
#include <string>

#include "director/prompt/requests.h"
#include "util/json.h"
#include "util/result.h"

namespace velkaro::director {

struct WindowPromptResult {
    std::string prompt;
    std::int64_t seg_min = 0;
    std::int64_t seg_max = 0;
    double pace_secs = 0;
    std::int64_t need_spoken = 0;
};

// The window's prompt and segment budget; the first failing template ends it with its error.
Result<WindowPromptResult> build_window_prompt(const Json& pack, const WindowReq& req);
// {"prompt", "segMin", "segMax", "paceSecs", "needSpoken"}.
Json window_prompt_reply(const WindowPromptResult& r);

// The whole film's prompt: writer prompt, story-plan block (the film as one window), opening
// rules for the first window, then the agent-pacing text when asked for.
Result<std::string> build_whole_film_prompt(const Json& pack, const BuildReq& req);

Result<Json> director_window_prompt(const Json& payload, const Json& pack);
Result<Json> director_build_prompt(const Json& payload, const Json& pack);

}  // namespace velkaro::director
