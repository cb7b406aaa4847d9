// The frame every director prompt command shares: read the request record from the payload
// (one level down for the nested commands), put the command's name before a reader error,
// and pass a builder's error on as it is.
#pragma once

#include <string_view>
#include <utility>

#include "director/prompt/commands.h"
#include "util/json.h"
#include "util/result.h"

namespace velkaro::director {

template <typename Req, typename Build>
Result<Json> run_frame(std::string_view command, const Json& payload, Result<Req> (*read)(const Json&),
                       Build&& build) {
    const Json& value = takes_nested_payload(command) ? unwrap_nested_payload(payload) : payload;
    auto req = read(value);
    if (!req) return fail("{}: {}", command, req.error().message);
    return build(*req);
}

template <typename T>
Result<Json> as_json(Result<T> r) {
    if (!r) return std::unexpected(std::move(r.error()));
    return Json(std::move(*r));
}

}  // namespace velkaro::director
