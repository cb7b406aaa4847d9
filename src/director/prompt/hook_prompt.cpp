#include "director/prompt/hook_prompt.h"

#include <cmath>

#include "director/prompt/frame.h"
#include "director/prompt_parts/story_moments.h"

namespace velkaro::director {

Result<Json> director_hook_kind(const Json& payload, const Json&) {
    if (!payload.is_object()) return fail_text("director_hook_kind: at");
    const auto at = payload.find("at");
    if (at == payload.end() || !at->is_number() || !std::isfinite(at->get<double>()))
        return fail_text("director_hook_kind: at");
    const auto projected = payload.find("projected");
    const auto style = payload.find("style");
    return Json(classify_hook_kind(projected == payload.end() ? Json() : *projected,
                                   style != payload.end() && style->is_string() ? style->get_ref<const std::string&>()
                                                                                : std::string_view(),
                                   at->get<double>()));
}

}  // namespace velkaro::director
