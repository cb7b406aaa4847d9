// A plan of narration segments for one group of the text-rules pass: the evidence, the log
// and the words of the run that the group reads.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis/activity_span.h"
#include "director_rules/building_blocks.h"
#include "director_rules/text_rules_pass.h"

namespace velkaro::test {

struct TextRulesGroup {
    std::vector<director::DirSeg> segs;
    director::TextRulesEvidence ev;
    std::vector<std::string> log;
    std::string style = "game";
    std::string lang = "zh";
    std::string persona;
    std::string my_class;
    std::string game_ver;

    // The pass's run over these segments; it refers to the fields above.
    director::TextRulesRun run_record(std::optional<analysis::ActivitySpan> activity = std::nullopt) {
        return director::TextRulesRun{segs, style, lang, persona, my_class, game_ver, ev, log, std::move(activity)};
    }
};

// How often `part` stands in `text`, the places not overlapping.
inline std::size_t count_of(const std::string& text, std::string_view part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

}  // namespace velkaro::test
