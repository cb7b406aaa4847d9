// Reading records that the pages send as JSON: a record reads from a JSON object by key
// (unknown keys skipped, each field converted as it is met, missing required fields
// reported after the last member) or from a JSON array by position, with the fixed
// failure texts the pages know:
//
//     "invalid type: {found}, expected {what}"     wrong JSON kind (found per describe_json_value)
//     "invalid length {n}, expected {what}"        an array too short or too long
//     "missing field `{key}`"                       a required key that never came
//
// A record type lists its fields once (key, presence, converter) and calls read_record.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace velkaro::records {

Error invalid_type(const Json& v, std::string_view expected);
Error invalid_length(std::size_t n, std::string_view expected);
Error missing_field(std::string_view key);

// Value kinds. Numbers accept any JSON number and hold it as a double.
Result<double> read_number(const Json& v);       // "f64"
Result<std::string> read_text(const Json& v);     // "a string"
Result<bool> read_flag(const Json& v);            // "a boolean"
Result<std::vector<double>> read_number_list(const Json& v);
Result<std::vector<std::string>> read_text_list(const Json& v);

// A JSON array of values each read by `reader`; the first bad element fails the list.
template <typename T>
Result<std::vector<T>> read_list_of(const Json& v, Result<T> (*reader)(const Json&)) {
    if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
    std::vector<T> out;
    out.reserve(v.size());
    for (const auto& e : v) {
        auto r = reader(e);
        if (!r) return std::unexpected(std::move(r.error()));
        out.push_back(std::move(*r));
    }
    return out;
}

// A two-element array [a, b]: "a tuple of size 2" for a non-array or a short one,
// "fewer elements in array" for a longer one.
template <typename A, typename B>
Result<std::pair<A, B>> read_pair(const Json& v, Result<A> (*first)(const Json&),
                                  Result<B> (*second)(const Json&)) {
    if (!v.is_array()) return std::unexpected(invalid_type(v, "a tuple of size 2"));
    if (v.size() < 2) return std::unexpected(invalid_length(v.size(), "a tuple of size 2"));
    auto a = first(v[0]);
    if (!a) return std::unexpected(std::move(a.error()));
    auto b = second(v[1]);
    if (!b) return std::unexpected(std::move(b.error()));
    if (v.size() > 2) return std::unexpected(invalid_length(v.size(), "fewer elements in array"));
    return std::pair<A, B>{std::move(*a), std::move(*b)};
}

enum class Presence {
    Required,  // a missing key fails the read; null is converted (and so fails for most kinds)
    Default,   // a missing key keeps the record's default; null is converted
    Optional,  // a missing key and null both leave the field not given
};

template <typename R>
struct Field {
    const char* key;
    Presence presence;
    std::function<Result<void>(const Json&, R&)> read;
};

template <typename R, typename T>
Field<R> field(const char* key, Presence presence, T R::*member, Result<T> (*reader)(const Json&)) {
    return {key, presence, [member, reader](const Json& v, R& r) -> Result<void> {
                auto x = reader(v);
                if (!x) return std::unexpected(std::move(x.error()));
                r.*member = std::move(*x);
                return {};
            }};
}
template <typename R, typename T>
Field<R> optional_field(const char* key, std::optional<T> R::*member, Result<T> (*reader)(const Json&)) {
    return {key, Presence::Optional, [member, reader](const Json& v, R& r) -> Result<void> {
                auto x = reader(v);
                if (!x) return std::unexpected(std::move(x.error()));
                r.*member = std::move(*x);
                return {};
            }};
}

// How a record reads from an array.
struct ArrayForm {
    // Fewer elements than this fails with "invalid length {n}, expected struct {name}
    // with {field count} elements"; the fields behind a shorter array keep their defaults.
    std::size_t min_elements = 0;
    // When true, the elements that map to fields are converted before an over-long array
    // is refused (a bad element is reported instead of the length); when false the length
    // is checked first.
    bool convert_before_length = true;
};

// Reads record R by its fields. `name` is the record's name in the texts ("struct {name}").
// Object form: members in their order, a member whose key matches no field is skipped,
// a conversion error ends the read at once, missing required fields are reported after
// the last member in field order. Other JSON kinds fail with "expected struct {name}".
template <typename R>
Result<R> read_record(const Json& v, std::string_view name, const std::vector<Field<R>>& fields,
                      ArrayForm array_form = {}, R rec = R{}) {
    if (v.is_object()) {
        std::vector<bool> seen(fields.size(), false);
        for (auto it = v.begin(); it != v.end(); ++it) {
            for (std::size_t i = 0; i < fields.size(); ++i) {
                if (it.key() != fields[i].key) continue;
                seen[i] = true;
                if (!(it.value().is_null() && fields[i].presence == Presence::Optional)) {
                    if (auto r = fields[i].read(it.value(), rec); !r) return std::unexpected(std::move(r.error()));
                }
                break;
            }
        }
        for (std::size_t i = 0; i < fields.size(); ++i)
            if (!seen[i] && fields[i].presence == Presence::Required)
                return std::unexpected(missing_field(fields[i].key));
        return rec;
    }
    if (v.is_array()) {
        if (v.size() < array_form.min_elements)
            return std::unexpected(invalid_length(v.size(), "struct " + std::string(name) + " with " +
                                                                std::to_string(fields.size()) + " elements"));
        const bool too_long = v.size() > fields.size();
        if (too_long && !array_form.convert_before_length)
            return std::unexpected(invalid_length(v.size(), "fewer elements in array"));
        const std::size_t n = too_long ? fields.size() : v.size();
        for (std::size_t i = 0; i < n; ++i) {
            if (v[i].is_null() && fields[i].presence == Presence::Optional) continue;
            if (auto r = fields[i].read(v[i], rec); !r) return std::unexpected(std::move(r.error()));
        }
        if (too_long) return std::unexpected(invalid_length(v.size(), "fewer elements in array"));
        return rec;
    }
    return std::unexpected(invalid_type(v, "struct " + std::string(name)));
}

}  // namespace velkaro::records
