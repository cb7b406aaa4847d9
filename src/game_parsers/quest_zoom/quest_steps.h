// Short names for the steps of a quest line, proposed by the text model: the prompt that
// asks for them and the strict check of the model's answer against the steps.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace velkaro::quest_zoom {

// One quest of the line; every field may be empty.
struct QuestStep {
    std::string name;
    std::string objective;  // as read from the quest's panel
    std::string npc;        // whom the quest is turned in to
};

// The longest name, in characters, that a CJK-kind name may have for n steps: 10 when the
// steps split into groups of fewer than five, else 6.
std::size_t step_name_limit(std::size_t n);

// "#{i} quest「{name}」 — objective: {objective}" with " — turned in to: {npc}" when known.
std::string format_step_line(std::size_t i, const QuestStep& step);

// The prompt: the pack's "questStepNames" template filled with the steps, their count and
// the language name, then the naming rules, then a retry section when `rejected` says why
// an earlier answer was refused.
Result<std::string> build_step_names_prompt(const Json& pack, const std::vector<QuestStep>& steps,
                                            std::string_view lang, std::string_view rejected);

// The names of the model's answer in step order, or the refusal naming the rule that failed.
Result<std::vector<std::string>> check_step_names(const std::vector<QuestStep>& steps, std::string_view raw);

// The command bodies; `payload` may be wrapped once more in {"payload": ...}.
Result<Json> quest_step_names_prompt(const Json& payload);
Result<Json> quest_step_names_apply(const Json& payload);

}  // namespace velkaro::quest_zoom
