// Parses the log on its own: two ways the check must find.
#include "input/input_log_files.h"
Json pointer(const std::filesystem::path& video) {
    auto doc = parse_json(slurp(input::locate_input_log(video).path));  // parse_json( in a comment is not a parse
    return doc ? *doc : Json();
}
Json again(const std::string& input_log_path) { return nlohmann::json::parse(slurp(input_log_path)); }
