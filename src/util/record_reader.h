// The one reader of records that pages and agents send as JSON (export options, director
// requests, film checks, media requests). A record reads from a JSON object by key
// (exact keys, unknown keys skipped, the last of a repeated key wins because a call
// arrives as one parsed document; each field converted as it is met, missing required
// fields reported after the last member) or from a JSON array by position, with the
// fixed failure texts the pages know:
//
//     "invalid type: {found}, expected {what}"     wrong JSON kind (found per describe_json)
//     "invalid value: {found}, expected {what}"    right kind, out of range
//     "invalid length {n}, expected {what}"        an array too short or too long
//     "missing field `{key}`"                       a required key that never came
//
// A record type lists its fields once (key, presence, converter) and calls read_record.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace velkaro::records {

// The text naming a JSON value in failure messages: "null", "boolean `true`",
// "integer `5`", "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string describe_json(const Json& v);

Error invalid_type(const Json& v, std::string_view expected);
Error invalid_value(const Json& v, std::string_view expected);
Error invalid_length(std::size_t n, std::string_view expected);
Error missing_field(std::string_view key);
Error duplicate_field(std::string_view key);

// Value kinds. Numbers accept any finite JSON number and hold it as a double (a number
// too large for a double, read as infinity, is refused as an invalid value). Integers
// take only JSON integers (no fraction, no exponent) within the type's range.
Result<double> read_number(const Json& v);       // "f64"
Result<std::string> read_text(const Json& v);     // "a string"
Result<bool> read_flag(const Json& v);            // "a boolean"
Result<std::uint8_t> read_u8(const Json& v);
Result<std::uint32_t> read_u32(const Json& v);
Result<std::int32_t> read_i32(const Json& v);
Result<std::int64_t> read_i64(const Json& v);
Result<std::uint64_t> read_u64(const Json& v);
Result<std::uint64_t> read_usize(const Json& v);
Result<std::vector<double>> read_number_list(const Json& v);
Result<std::vector<std::string>> read_text_list(const Json& v);

// A JSON array of values each read by `reader`; the first bad element fails the list.
template <typename T, typename Reader>
Result<std::vector<T>> read_list_of(const Json& v, Reader&& reader) {
    if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
    std::vector<T> out;
    out.reserve(v.size());
    for (const auto& e : v) {
        Result<T> r = reader(e);
        if (!r) return std::unexpected(std::move(r.error()));
        out.push_back(std::move(*r));
    }
    return out;
}
template <typename T>
Result<std::vector<T>> read_list_of(const Json& v, Result<T> (*reader)(const Json&)) {
    return read_list_of<T, Result<T> (*)(const Json&)>(v, std::move(reader));
}

// A two-element array [a, b]: "a tuple of size 2" for a non-array or a short one,
// "fewer elements in array" for a longer one (after both elements converted).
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

// A fixed-size array or tuple of one kind: too few elements name the count given and
// `expected`, too many the full length and "fewer elements in array".
template <typename T, std::size_t N>
Result<std::array<T, N>> read_fixed(const Json& v, Result<T> (*reader)(const Json&), std::string_view expected) {
    if (!v.is_array()) return std::unexpected(invalid_type(v, expected));
    if (v.size() < N) return std::unexpected(invalid_length(v.size(), expected));
    if (v.size() > N) return std::unexpected(invalid_length(v.size(), "fewer elements in array"));
    std::array<T, N> out{};
    for (std::size_t i = 0; i < N; ++i) {
        auto r = reader(v[i]);
        if (!r) return std::unexpected(std::move(r.error()));
        out[i] = std::move(*r);
    }
    return out;
}

enum class Presence {
    Required,  // a missing key fails the read; null is converted (and so fails for most kinds)
    Default,   // a missing key keeps the record's default; null is converted
    Optional,  // a missing key and null both leave the field not given
};

// One field of a record: its key, presence, whether the array form may leave it off,
// and how a value is stored.
template <typename R>
struct Field {
    const char* key;
    Presence presence;
    bool array_may_omit;
    std::function<Result<void>(const Json&, R&)> read;
};

template <typename R, typename T, typename Reader>
std::function<Result<void>(const Json&, R&)> store_into(T R::*member, Reader reader) {
    return [member, reader](const Json& v, R& r) -> Result<void> {
        Result<T> x = reader(v);
        if (!x) return std::unexpected(std::move(x.error()));
        r.*member = std::move(*x);
        return {};
    };
}
template <typename R, typename T, typename Reader>
std::function<Result<void>(const Json&, R&)> store_into(std::optional<T> R::*member, Reader reader) {
    return [member, reader](const Json& v, R& r) -> Result<void> {
        Result<T> x = reader(v);
        if (!x) return std::unexpected(std::move(x.error()));
        r.*member = std::move(*x);
        return {};
    };
}

// A field with the presence given; in the array form only a required field must stand.
template <typename R, typename T>
Field<R> field(const char* key, Presence presence, T R::*member, Result<T> (*reader)(const Json&)) {
    return {key, presence, presence != Presence::Required, store_into<R, T>(member, reader)};
}
// An optional field: missing or null gives none.
template <typename R, typename T>
Field<R> optional_field(const char* key, std::optional<T> R::*member, Result<T> (*reader)(const Json&)) {
    return {key, Presence::Optional, true, store_into<R, T>(member, reader)};
}
// A required field.
template <typename T, typename R>
Field<R> required(const char* key, T R::*member, Result<T> (*reader)(const Json&)) {
    return field<R, T>(key, Presence::Required, member, reader);
}
// A field with a default: the member's initial value stands when the key is missing;
// null is refused as a value of the wrong kind.
template <typename T, typename R>
Field<R> with_default(const char* key, T R::*member, Result<T> (*reader)(const Json&)) {
    return field<R, T>(key, Presence::Default, member, reader);
}
// An optional field whose array form may be told to stand (as null at least).
template <typename T, typename R>
Field<R> optional(const char* key, std::optional<T> R::*member, Result<T> (*reader)(const Json&),
                  bool array_may_omit = true) {
    auto f = optional_field<R, T>(key, member, reader);
    f.array_may_omit = array_may_omit;
    return f;
}

// How a record reads from an array.
struct ArrayForm {
    // The fields before this index must stand; with `min_elements` 0 each field's own
    // `array_may_omit` says. A short array fails with "invalid length {i}, expected
    // struct {name} with {field count} elements", i the first field that must stand and
    // does not, once the elements it has are converted.
    std::size_t min_elements = 0;
    // When true, the elements that map to fields are converted before an over-long array
    // is refused (a bad element is reported instead of the length); when false the length
    // is checked first.
    bool convert_before_length = true;
};

// Reads record R by its fields. `name` is the record's name in the texts ("struct {name}").
// Object form: members in their order, a member whose key matches no field is skipped,
// a conversion error ends the read at once, missing required fields are reported after
// the last member in field order. Array form: elements in field order, null leaves an
// optional field not given. Other JSON kinds fail with "expected struct {name}".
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
        const bool too_long = v.size() > fields.size();
        if (too_long && !array_form.convert_before_length)
            return std::unexpected(invalid_length(v.size(), "fewer elements in array"));
        const std::size_t n = too_long ? fields.size() : v.size();
        for (std::size_t i = 0; i < n; ++i) {
            if (v[i].is_null() && fields[i].presence == Presence::Optional) continue;
            if (auto r = fields[i].read(v[i], rec); !r) return std::unexpected(std::move(r.error()));
        }
        if (too_long) return std::unexpected(invalid_length(v.size(), "fewer elements in array"));
        for (std::size_t i = v.size(); i < fields.size(); ++i)
            if (i < array_form.min_elements || (array_form.min_elements == 0 && !fields[i].array_may_omit))
                return std::unexpected(invalid_length(i, "struct " + std::string(name) + " with " +
                                                                    std::to_string(fields.size()) + " elements"));
        return rec;
    }
    return std::unexpected(invalid_type(v, "struct " + std::string(name)));
}

// The same with the array form's rule given as a count: the fields from `min_elements`
// on may be left off, those before may not.
template <typename R>
Result<R> read_record(const Json& v, std::string_view name, std::vector<Field<R>> fields, std::size_t min_elements) {
    for (std::size_t i = 0; i < fields.size(); ++i) fields[i].array_may_omit = i >= min_elements;
    return read_record(v, name, fields);
}

}  // namespace velkaro::records
