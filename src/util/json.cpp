#include "util/json.h"

#include <cmath>
#include <fstream>
#include <sstream>

namespace velkaro {

Result<Json> parse_json(std::string_view text) {
    try {
        return Json::parse(text.begin(), text.end());
    } catch (const Json::exception& e) {
        return fail("invalid JSON: {}", e.what());
    }
}

bool json_has_non_finite(const Json& value) {
    switch (value.type()) {
        case Json::value_t::number_float:
            return !std::isfinite(value.get<double>());
        case Json::value_t::array:
        case Json::value_t::object:
            for (const auto& item : value) {
                if (json_has_non_finite(item)) return true;
            }
            return false;
        default:
            return false;
    }
}

Result<std::string> dump_json(const Json& value, int indent) {
    if (json_has_non_finite(value)) return fail_text("JSON value holds a non-finite number");
    return value.dump(indent, ' ', false, Json::error_handler_t::replace);
}

Result<Json> read_json_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail("cannot open {}", path);
    std::ostringstream buf;
    buf << in.rdbuf();
    if (in.bad()) return fail("cannot read {}", path);
    auto parsed = parse_json(buf.str());
    if (!parsed) return fail("{}: {}", path, parsed.error().message);
    return parsed;
}

}  // namespace velkaro
