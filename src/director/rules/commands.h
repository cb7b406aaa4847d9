// The director rule commands of the pages.
#pragma once

namespace velkaro::director {

// Registers `director_postprocess` and the rule commands that edit narration plans.
void register_director_rules_commands();

}  // namespace velkaro::director
