// Parses JSON, and has nothing to do with recordings.
#include "util/json.h"
Result<Json> settings(std::string_view text) { return parse_json(text); }
