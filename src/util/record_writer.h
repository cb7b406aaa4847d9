// The writer of records as JSON objects, the counterpart of record_reader.h for records
// whose members go out as they stand: a record lists its members once as (key, member)
// pairs and each is written as `out[key] = record.*member`, in the order given (Json keeps
// insertion order, so the pairs' order is the object's).
//
//     return records::write_fields(span, "first", &Span::first, "last", &Span::last);
//
// An optional member goes out as its value, or as null when it holds none; put_finite_fields
// writes numbers that may be NaN or infinite (null for those, which JSON cannot carry). A
// member that needs another conversion (a list of pairs, a nested record) is written by hand
// between or after the listed ones.
#pragma once

#include <cmath>
#include <optional>
#include <type_traits>

#include "util/json.h"

namespace velkaro::records {

// A number, or null when it is NaN or infinite.
inline Json finite_or_null(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

template <typename T>
inline constexpr bool is_optional_v = false;
template <typename T>
inline constexpr bool is_optional_v<std::optional<T>> = true;

template <typename R>
void put_fields(Json&, const R&) {}

// Sets `out[key] = r.*member` for each pair in turn; keys already in `out` are replaced.
template <typename R, typename T, typename... Rest>
void put_fields(Json& out, const R& r, const char* key, T R::*member, Rest... rest) {
    if constexpr (is_optional_v<T>)
        out[key] = (r.*member) ? Json(*(r.*member)) : Json(nullptr);
    else
        out[key] = r.*member;
    put_fields(out, r, rest...);
}

template <typename R>
void put_given_fields(Json&, const R&) {}

// Sets `out[key]` for each listed member that is given, leaving the others out of the
// object: an optional (or any member that tests as given and is read through `*`) goes out
// as its value, a flag as true when it is set.
template <typename R, typename T, typename... Rest>
void put_given_fields(Json& out, const R& r, const char* key, T R::*member, Rest... rest) {
    const T& value = r.*member;
    if constexpr (std::is_same_v<T, bool>) {
        if (value) out[key] = true;
    } else if (value) {
        out[key] = *value;
    }
    put_given_fields(out, r, rest...);
}

template <typename R>
void put_finite_fields(Json&, const R&) {}

// Sets `out[key]` to each listed number member, or to null where it is not finite.
template <typename R, typename T, typename... Rest>
void put_finite_fields(Json& out, const R& r, const char* key, T R::*member, Rest... rest) {
    out[key] = finite_or_null(r.*member);
    put_finite_fields(out, r, rest...);
}

// A new object holding the listed members of `r`.
template <typename R, typename... Pairs>
Json write_fields(const R& r, Pairs... pairs) {
    Json out = Json::object();
    put_fields(out, r, pairs...);
    return out;
}

}  // namespace velkaro::records
