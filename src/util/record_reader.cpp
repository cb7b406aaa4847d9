#include "util/record_reader.h"

#include <fmt/format.h>

namespace velkaro::records {

Error invalid_type(const Json& v, std::string_view expected) {
    return Error{fmt::format("invalid type: {}, expected {}", describe_json_value(v), expected)};
}
Error invalid_length(std::size_t n, std::string_view expected) {
    return Error{fmt::format("invalid length {}, expected {}", n, expected)};
}
Error missing_field(std::string_view key) { return Error{fmt::format("missing field `{}`", key)}; }

Result<double> read_number(const Json& v) {
    if (!v.is_number()) return std::unexpected(invalid_type(v, "f64"));
    return v.get<double>();
}
Result<std::string> read_text(const Json& v) {
    if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
    return v.get<std::string>();
}
Result<bool> read_flag(const Json& v) {
    if (!v.is_boolean()) return std::unexpected(invalid_type(v, "a boolean"));
    return v.get<bool>();
}
Result<std::vector<double>> read_number_list(const Json& v) { return read_list_of<double>(v, &read_number); }
Result<std::vector<std::string>> read_text_list(const Json& v) { return read_list_of<std::string>(v, &read_text); }

}  // namespace velkaro::records
