// Reading the text of a ".velkaro" project: the one check every project load and the
// automatic project writer apply before anything else looks at it.
//
// A project is refused when it is larger than anyone's edit (a 97 MB file of a million
// subtitles held the editor's page at 9.7 GB): by its size before it is read, then by
// the length of its lists, counted without building the document. The editor's edit
// model (web/src/lib/edit-model/limits.js) holds the same numbers.
#pragma once

#include <cstddef>
#include <string_view>

#include "util/json.h"
#include "util/result.h"

namespace velkaro::settings {

// Pictures may sit in a project as data URLs, so it may be large, but never deeper than
// any JSON read from outside.
inline constexpr JsonLimits kProjectJsonLimits{.what = "project file", .max_bytes = std::size_t{64} << 20};

// The longest lists a project may hold: captions, split points, the camera's zoom blocks
// ("camera"."segments"), and any other list anywhere in it.
inline constexpr std::size_t kProjectMaxSubtitles = 20000;
inline constexpr std::size_t kProjectMaxSplits = 10000;
inline constexpr std::size_t kProjectMaxZoomBlocks = 10000;
inline constexpr std::size_t kProjectMaxListItems = 100000;

// The project's text is one a reader here takes: within the size limit, valid UTF-8,
// strict JSON no deeper than kJsonMaxDepth, no list longer than its limit. Nothing is
// built. Errors: "TOO_LARGE: project file is N bytes, over the limit of M bytes",
// "TOO_LARGE: the project holds N subtitles, over the limit of M" (splits, zoom blocks,
// items), "stream did not contain valid UTF-8", or the JSON reader's own text.
Result<void> check_project_text(std::string_view text);

// check_project_text, then the project as JSON.
Result<Json> parse_project_text(std::string_view text);

}  // namespace velkaro::settings
