// Reading the text of a ".velkaro" project: the one check every project load and the
// automatic project writer apply before anything else looks at it.
#pragma once

#include <cstddef>
#include <string_view>

#include "util/json.h"
#include "util/result.h"

namespace velkaro::settings {

// Pages keep pictures in a project as data URLs, so it may be large, but never deeper
// than any JSON read from outside.
inline constexpr JsonLimits kProjectJsonLimits{.what = "project file", .max_bytes = std::size_t{512} << 20};

// The project as JSON: valid UTF-8, strict JSON within kProjectJsonLimits. Errors:
// "stream did not contain valid UTF-8", or the reader's own text.
Result<Json> parse_project_text(std::string_view text);

}  // namespace velkaro::settings
