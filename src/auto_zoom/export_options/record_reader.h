// The one reader of the export option records: a record reads from a JSON object by key
// (exact keys, unknown keys skipped, the last of a repeated key wins because the whole
// call arrives as one parsed document) or from a JSON array by position, with fixed
// failure texts. A record is described by its name and its fields in declaration
// order; each field is required, optional (null or missing: none) or has a default.
// Other modules describe their own records with the same field makers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "kernel/commands.h"
#include "util/json.h"
#include "util/result.h"

namespace velkaro::export_options {

// The text naming a JSON value in failure messages: "null", "boolean `true`",
// "integer `5`", "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string describe_json(const Json& v);
// "invalid type: {found}, expected {expected}".
Error invalid_type(const Json& v, std::string_view expected);
// "invalid value: {found}, expected {expected}".
Error invalid_value(const Json& v, std::string_view expected);
// "invalid length {n}, expected {expected}".
Error invalid_length(std::size_t n, std::string_view expected);

// Value kinds.
Result<double> read_number(const Json& v);
Result<std::string> read_text(const Json& v);
Result<bool> read_flag(const Json& v);
Result<std::uint8_t> read_u8(const Json& v);
Result<std::uint32_t> read_u32(const Json& v);
Result<std::int32_t> read_i32(const Json& v);
Result<std::int64_t> read_i64(const Json& v);
Result<std::uint64_t> read_u64(const Json& v);
Result<std::uint64_t> read_usize(const Json& v);
Result<std::vector<double>> read_number_list(const Json& v);

enum class Presence { Required, Optional, Default };

// One field of a record: its key, presence, whether the array form may leave it off,
// and how a non-null value is stored.
template <typename R>
struct Field {
    const char* key;
    Presence presence;
    bool array_may_omit;
    std::function<Result<void>(const Json&, R&)> read;
};

template <typename T, typename R>
Field<R> required(const char* key, T R::*member, Result<T> (*reader)(const Json&)) {
    return {key, Presence::Required, false, [member, reader](const Json& v, R& r) -> Result<void> {
                auto x = reader(v);
                if (!x) return std::unexpected(x.error());
                r.*member = std::move(*x);
                return {};
            }};
}
// A field with a default: the member's initial value stands when the key is missing;
// null is refused as a value of the wrong kind.
template <typename T, typename R>
Field<R> with_default(const char* key, T R::*member, Result<T> (*reader)(const Json&)) {
    auto f = required(key, member, reader);
    f.presence = Presence::Default;
    f.array_may_omit = true;
    return f;
}
// An optional field: missing or null gives none. In the array form it may be left off
// only when `array_may_omit` says so (otherwise it must stand, as null at least).
template <typename T, typename R>
Field<R> optional(const char* key, std::optional<T> R::*member, Result<T> (*reader)(const Json&),
                  bool array_may_omit = true) {
    return {key, Presence::Optional, array_may_omit, [member, reader](const Json& v, R& r) -> Result<void> {
                auto x = reader(v);
                if (!x) return std::unexpected(x.error());
                r.*member = std::move(*x);
                return {};
            }};
}

// Reads a record by the shared rules.
template <typename R>
Result<R> read_record(const Json& v, std::string_view name, const std::vector<Field<R>>& fields) {
    R rec{};
    if (v.is_object()) {
        std::vector<bool> seen(fields.size(), false);
        for (auto it = v.begin(); it != v.end(); ++it) {
            for (std::size_t i = 0; i < fields.size(); ++i) {
                if (it.key() != fields[i].key) continue;
                seen[i] = true;
                if (it.value().is_null() && fields[i].presence == Presence::Optional) break;
                if (auto r = fields[i].read(it.value(), rec); !r) return std::unexpected(r.error());
                break;
            }
        }
        for (std::size_t i = 0; i < fields.size(); ++i)
            if (!seen[i] && fields[i].presence == Presence::Required) return fail("missing field `{}`", fields[i].key);
        return rec;
    }
    if (v.is_array()) {
        if (v.size() > fields.size()) return std::unexpected(invalid_length(v.size(), "fewer elements in array"));
        for (std::size_t i = 0; i < v.size(); ++i) {
            if (v[i].is_null() && fields[i].presence == Presence::Optional) continue;
            if (auto r = fields[i].read(v[i], rec); !r) return std::unexpected(r.error());
        }
        for (std::size_t i = v.size(); i < fields.size(); ++i)
            if (!fields[i].array_may_omit)
                return std::unexpected(invalid_length(i, fmt::format("struct {} with {} elements", name, fields.size())));
        return rec;
    }
    return std::unexpected(invalid_type(v, fmt::format("struct {}", name)));
}

// The same with the array form's rule given as a count: the fields from `min_elements`
// on may be left off, those before may not.
template <typename R>
Result<R> read_record(const Json& v, std::string_view name, std::vector<Field<R>> fields, std::size_t min_elements) {
    for (std::size_t i = 0; i < fields.size(); ++i) fields[i].array_may_omit = i >= min_elements;
    return read_record(v, name, fields);
}

// A list: a JSON array whose every element reads; the first bad element fails it.
template <typename T>
Result<std::vector<T>> read_json_list(const Json& v, Result<T> (*reader)(const Json&)) {
    if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
    std::vector<T> out;
    out.reserve(v.size());
    for (const auto& e : v) {
        auto r = reader(e);
        if (!r) return std::unexpected(r.error());
        out.push_back(std::move(*r));
    }
    return out;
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
        if (!r) return std::unexpected(r.error());
        out[i] = std::move(*r);
    }
    return out;
}

// One optional argument of an IPC call, read with `reader`: none when the key is missing
// or null; a bytes payload or a value that does not read fails with the dispatch's text
// "invalid args `{key}` for command `{command}`: {reason}".
template <typename T, typename Reader>
Result<std::optional<T>> take_optional_argument(const app::CommandContext& ctx, const Json& args, std::string_view key,
                                                Reader&& reader) {
    auto value = app::optional_arg_value(ctx, args, key);
    if (!value) return std::unexpected(value.error());
    if (!*value) return std::optional<T>{};
    Result<T> r = reader(**value);
    if (!r) return fail_text(app::invalid_args_text(key, ctx.command, r.error().message));
    return std::optional<T>(std::move(*r));
}

}  // namespace velkaro::export_options
