#include "director_rules/text_rules_pass.h"

namespace velkaro::director {

void run_game_claim_rules(TextRulesRun&) {}

}  // namespace velkaro::director
