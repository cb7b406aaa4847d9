// The director rule commands of the pages.
#pragma once

namespace velkaro::director {

// Registers `director_postprocess`.
void register_director_rules_commands();

}  // namespace velkaro::director
