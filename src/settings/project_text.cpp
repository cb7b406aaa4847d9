#include "settings/project_text.h"

#include "util/text.h"

namespace velkaro::settings {

Result<Json> parse_project_text(std::string_view text) {
    if (!is_valid_utf8(text)) return fail_text("stream did not contain valid UTF-8");
    return parse_json(text, kProjectJsonLimits);
}

}  // namespace velkaro::settings
