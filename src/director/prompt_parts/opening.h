// How the narration opens and the moving stretches of the musing style: the routines stand
// in opening_rules.h; this adds the form that takes the cold-open value itself.
#pragma once

#include "director/prompt_parts/opening_rules.h"

namespace velkaro::director {

inline Result<std::string> build_opening_rules(const Json& pack, std::string_view style, std::string_view opener,
                                               std::string_view opener_kind, std::optional<double> hook_at,
                                               const Json& cold_open, bool first) {
    return build_opening_rules(pack, style, opener, opener_kind, hook_at, &cold_open, first);
}

}  // namespace velkaro::director
