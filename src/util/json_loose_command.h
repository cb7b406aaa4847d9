// The command through which the pages hand a model reply to the lenient JSON reader.
#pragma once

#include "util/json.h"
#include "util/result.h"

namespace velkaro {

// "director_parse_json" (asynchronous; argument `payload`, any JSON value). The reply
// text is `payload.raw`, or `payload.payload.raw` when the argument came wrapped twice;
// a missing or non-string `raw` reads as empty. Answers the value parse_json_loose
// finds; fails with "not JSON that can be mended (len=<bytes>): <first characters>".
Result<Json> director_parse_json(const Json& payload);

}  // namespace velkaro
