#include "director_rules/text_rules_pass.h"

namespace velkaro::director {

void run_flag_and_cast_rules(TextRulesRun&) {}

}  // namespace velkaro::director
