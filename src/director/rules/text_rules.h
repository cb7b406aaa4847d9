// The text-rules core pass as the post-processing pass calls it: the evidence record the
// rules read and the pass itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "director/rules/building_blocks.h"
#include "director/rules/requests.h"

namespace velkaro::director {

// One numeric reading found in the on-screen texts, with the time of its scene.
struct SceneReading {
    std::uint32_t value = 0;
    double t = 0;
};

// What the text rules check narrations against: the request's game evidence and brief
// (the day part filled from the brief when the request gives none), and what its scenes
// show.
struct TextRulesEvidence : RuleEvidenceReq {
    std::optional<double> marker_time;
    std::string scene_text;
    std::vector<std::pair<std::string, double>> scene_captures;
    std::vector<SceneReading> text_times;
    std::vector<std::string> scene_and_cast_words;
};

// Runs the text rules over the segments in their fixed order (held segments left alone,
// then put back); outside Chinese, puts back the full stops the rules turned into commas
// and drops the leftovers. Appends one line to `log` per rule that changed something.
void run_text_rules(std::vector<DirSeg>& segs, std::string_view style, std::string_view lang,
                    std::string_view persona, std::string_view my_class, std::string_view game_ver,
                    const TextRulesEvidence& evidence, std::vector<std::string>& log);

// Decodes every protected text of the pass and compiles every pattern, so a defect shows
// in a test rather than in a user's pass; answers how many cells it built.
std::size_t build_text_rules_literals();

}  // namespace velkaro::director
