// Parses JSON, but handles no input log.
#include "util/json.h"
Result<Json> settings(std::string_view text) { return parse_json(text); }
