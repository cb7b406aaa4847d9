#include "director_rules/text_rules_pass.h"

namespace velkaro::director {

void run_pattern_and_class_rules(TextRulesRun&) {}
void run_game_style_text_rules(TextRulesRun&) {}

}  // namespace velkaro::director
