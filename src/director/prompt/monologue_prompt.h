// The whole-film narration (monologue) prompt and the prompt that fills the gaps left in a
// monologue once it was cut into timed segments.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "director/prompt/requests.h"
#include "util/json.h"
#include "util/result.h"

namespace velkaro::director {

// The writer prompt over the whole film with the monologue task, the story-plan block, the
// opening rules of the first window, the player's state lines over the film and, for the
// musing style, the beat sheet's visible facts under "visibleFacts".
Result<std::string> build_monologue_prompt(const Json& pack, const MonologueReq& req);

struct MonologueGap {
    std::size_t index = 0;  // the first segment of the hole
    double start = 0;
    double end = 0;
};
struct MonologueRepair {
    std::string prompt;  // empty when there is no gap
    std::vector<MonologueGap> gaps;
};

// The holes of the plan outside the cutscenes, less those that lie on a moving stretch
// (start at least 1 s into it, end at most 1 s past it). With gaps: "monologueRepair", the
// foreign-names note for word languages, the brief (2500 characters), the plan's
// through-line and stance, the state lines and the narration with each gap marked and sized.
Result<MonologueRepair> build_monologue_repair_prompt(const Json& pack, const MonoRepairReq& req);

// One gap line: "[s–es] ⟨GAP #k, d s: sentences, about MIN–MAX unit; data here: …⟩".
std::string format_gap_line(const MonologueGap& gap, std::size_t number, double cps, bool counts_characters,
                            const std::vector<std::string>& facts);

Result<Json> director_monologue_prompt(const Json& payload, const Json& pack);
// {"prompt": text, "gaps": [[index, start, end], ...]}.
Result<Json> director_monologue_repair_prompt(const Json& payload, const Json& pack);

}  // namespace velkaro::director
