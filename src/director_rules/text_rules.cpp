#include "director_rules/text_rules.h"

#include "director_rules/text_rules_pass.h"

namespace velkaro::director {

void run_text_rules(std::vector<DirSeg>& segs, std::string_view style, std::string_view lang,
                    std::string_view persona, std::string_view my_class, std::string_view game_ver,
                    const TextRulesEvidence& evidence, std::vector<std::string>& log) {
    apply_text_rules(segs, style, lang, persona, my_class, game_ver, evidence, log);
}

void run_opening_rules(TextRulesRun&) {}
void run_repeat_rules(TextRulesRun&) {}
void run_closing_rules(TextRulesRun&) {}

}  // namespace velkaro::director
