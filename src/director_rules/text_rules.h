// The text-rules core pass as the post-processing pass calls it: the evidence record the
// rules read and the pass itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "director_rules/building_blocks.h"
#include "director_rules/requests.h"

namespace velkaro::director {

// One numeric reading found in the on-screen texts, with the time of its scene.
struct SceneReading {
    std::uint32_t value = 0;
    double t = 0;
};

// What the text rules check narrations against, in this order.
struct TextRulesEvidence {
    std::optional<double> marker_time;
    std::optional<double> out_dur;
    std::string brief;
    std::string scene_text;
    std::vector<std::pair<std::string, double>> scene_captures;
    std::optional<std::vector<double>> kill_times, death_times, flag_times;
    std::optional<std::vector<TimedText>> own_casts;
    std::optional<std::vector<TimeSpan>> flag_held;
    std::optional<std::vector<TimedText>> foe_casts;
    std::optional<std::vector<double>> own_flag_times, flag_returns;
    std::optional<std::string> theme_text;
    std::optional<std::vector<double>> captures, duel_ends, heal_times;
    std::optional<std::vector<std::string>> typed_texts, heal_words;
    std::optional<std::vector<TimedText>> typed_at;
    std::optional<std::vector<TimedNames>> duel_foes;
    std::optional<std::vector<std::string>> race_evidence;
    std::optional<std::vector<TimeSpan>> moving;
    std::optional<std::string> daypart;
    std::vector<SceneReading> text_times;
    std::vector<std::string> scene_and_cast_words;
    std::optional<std::vector<TimedText>> review_notes, loot_notes;
    std::optional<bool> no_red_names;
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
