#include "util/json.h"

#include <set>
#include <vector>

#include <cmath>
#include <cstdint>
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

std::string describe_json_value(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
        case Json::value_t::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
        case Json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<std::uint64_t>());
        case Json::value_t::number_float: return fmt::format("floating point `{}`", v.get<double>());
        case Json::value_t::string: return fmt::format("string {}", v.dump(-1, ' ', false, Json::error_handler_t::replace));
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        case Json::value_t::binary: return "byte array";
        default: return "value";
    }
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

namespace {
class DuplicateKeyFinder : public nlohmann::json_sax<Json> {
public:
    std::optional<std::string> duplicate;
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override {
        keys_.emplace_back();
        return true;
    }
    bool key(string_t& k) override {
        if (!keys_.back().insert(k).second) {
            duplicate = k;
            return false;  // the first one found is enough
        }
        return true;
    }
    bool end_object() override {
        keys_.pop_back();
        return true;
    }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    std::vector<std::set<std::string>> keys_;
};
}  // namespace

std::optional<std::string> find_duplicate_key(std::string_view text) {
    DuplicateKeyFinder finder;
    (void)Json::sax_parse(text, &finder);
    return finder.duplicate;
}

}  // namespace velkaro
