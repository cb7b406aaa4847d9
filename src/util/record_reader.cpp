// Reading typed fields from the JSON records pages and agents send, with the error texts
// that name the field and what was wrong.
#include "util/record_reader.h"

#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace velkaro::records {

std::string describe_json(const Json& v) { return describe_json_value(v); }

Error invalid_type(const Json& v, std::string_view expected) {
    return Error{fmt::format("invalid type: {}, expected {}", describe_json(v), expected)};
}
Error invalid_value(const Json& v, std::string_view expected) {
    return Error{fmt::format("invalid value: {}, expected {}", describe_json(v), expected)};
}
Error invalid_length(std::size_t n, std::string_view expected) {
    return Error{fmt::format("invalid length {}, expected {}", n, expected)};
}
Error missing_field(std::string_view key) { return Error{fmt::format("missing field `{}`", key)}; }
Error duplicate_field(std::string_view key) { return Error{fmt::format("duplicate field `{}`", key)}; }

Result<double> read_number(const Json& v) {
    if (!v.is_number()) return std::unexpected(invalid_type(v, "f64"));
    const double d = v.get<double>();
    if (!std::isfinite(d)) return std::unexpected(invalid_value(v, "a finite f64"));
    return d;
}
Result<std::string> read_text(const Json& v) {
    if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
    return v.get<std::string>();
}
Result<bool> read_flag(const Json& v) {
    if (!v.is_boolean()) return std::unexpected(invalid_type(v, "a boolean"));
    return v.get<bool>();
}

namespace {
template <typename T>
Result<T> read_int(const Json& v, std::string_view name) {
    if (!v.is_number_integer()) return std::unexpected(invalid_type(v, name));
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return std::unexpected(invalid_value(v, name));
        return static_cast<T>(u);
    }
    auto i = v.get<std::int64_t>();
    if (i < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
        (i > 0 && static_cast<std::uint64_t>(i) > static_cast<std::uint64_t>(std::numeric_limits<T>::max())))
        return std::unexpected(invalid_value(v, name));
    return static_cast<T>(i);
}
}  // namespace

Result<std::uint8_t> read_u8(const Json& v) { return read_int<std::uint8_t>(v, "u8"); }
Result<std::uint32_t> read_u32(const Json& v) { return read_int<std::uint32_t>(v, "u32"); }
Result<std::uint64_t> read_u64(const Json& v) { return read_int<std::uint64_t>(v, "u64"); }
Result<std::uint64_t> read_usize(const Json& v) { return read_int<std::uint64_t>(v, "usize"); }
Result<std::int32_t> read_i32(const Json& v) { return read_int<std::int32_t>(v, "i32"); }
Result<std::int64_t> read_i64(const Json& v) { return read_int<std::int64_t>(v, "i64"); }

Result<std::vector<double>> read_number_list(const Json& v) { return read_list_of<double>(v, &read_number); }
Result<std::vector<std::string>> read_text_list(const Json& v) { return read_list_of<std::string>(v, &read_text); }

}  // namespace velkaro::records
