// Parses the log on its own: two ways the check must find.
#include "util/json.h"
Json pointer(const std::string& stem) {
    auto doc = parse_json(slurp(stem + "_mouse.json"));  // parse_json( in a comment is not a parse
    return doc ? *doc : Json();
}
Json again(const std::string& input_log_path) { return nlohmann::json::parse(slurp(input_log_path)); }
