// The three prompts of the story beats: the writer prompt (write lines for a beat sheet),
// the critic prompt (review lines already written) and the revise prompt (rewrite them in
// the light of the problems found). All share one body: the facts text and the rules text.
#pragma once

#include <string>
#include <vector>

#include "director/beat_story/records.h"
#include "util/json.h"
#include "util/result.h"

namespace velkaro::director {

struct BeatPromptInput {
    Sheet sheet;
    std::string brief;
    std::string opener;
    std::string story_plan;  // a story plan as JSON text
    std::string lang;
    double cps = 4;          // above 0.5
};

struct BeatPromptBody {
    std::string facts;
    std::string rules;
};

// The facts and rules texts, or the first failing template fill's error text.
Result<BeatPromptBody> build_beat_prompt_body(const Json& pack, const BeatPromptInput& in);

Result<std::string> build_beat_writer_prompt(const Json& pack, const BeatPromptInput& in);
Result<std::string> build_beat_critic_prompt(const Json& pack, const BeatPromptInput& in, const std::vector<Line>& lines);
Result<std::string> build_beat_revise_prompt(const Json& pack, const BeatPromptInput& in, const std::vector<Line>& lines,
                                             const std::vector<Issue>& issues);

// "L{i} [beat #{b} | stretch S{s} | ?] {text}" per line, joined with "\n".
std::string render_script(const std::vector<Line>& lines);

// The plan block of the story plan's chosen plan ("beatPlan"), empty without usable lines.
Result<std::string> build_beat_plan_block(const Json& pack, const Sheet& sheet, std::string_view story_plan);

}  // namespace velkaro::director
