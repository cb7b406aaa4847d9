// Parses the lines of the day's input log itself.
#include "util/json.h"
std::optional<Json> day_line(std::string_view line) {
    return parse_json_value(line, {.what = "input log line"});
}
