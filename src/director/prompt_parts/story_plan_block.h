// The story-plan block of the writing prompts: the chosen plan of the model's story-plan
// answer (headline, stance, metaphor, turns, callback), the chapter of the current window
// (or every chapter for a whole-film prompt), running gags, background, the window's place
// in the film, then the audience line and the riffs of the window.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "director/prompt_parts/prompt_parts.h"
#include "util/json.h"
#include "util/result.h"

namespace velkaro::director {

// The key of the chosen plan that carries its through-line (the word the story-plan prompt
// asks the model to write).
std::string_view story_plan_headline_key();

// Line renderers of the plan's lists.
std::string render_turn_line(const Json& turn);
std::string render_resonance_moment(const Json& moment);
std::string render_chapter_line(const StoryChapter& c);
std::string render_running_gag(const Json& gag, std::string_view position);
std::string format_riff_line(const Json& riff);

// The block for the window [w0, w1], window k of n; "" for a blank plan text.
Result<std::string> build_story_plan_block(const Json& pack, std::string_view plan_text, double w0, double w1,
                                           std::uint64_t k, std::uint64_t n);

}  // namespace velkaro::director
