#include "director_rules/text_rules_pass.h"

namespace velkaro::director {

void run_musing_rules(TextRulesRun&) {}
void run_musing_limit_rules(TextRulesRun&) {}

}  // namespace velkaro::director
