// A base for nlohmann SAX handlers that only note where a value stands, not what it is:
// every scalar event (null, bool, number, string, binary) goes to the handler's value().
#pragma once

#include "util/json.h"

namespace velkaro {

template <class Handler>
class JsonScalarsAsValue {
public:
    bool null() { return self().value(); }
    bool boolean(bool) { return self().value(); }
    bool number_integer(Json::number_integer_t) { return self().value(); }
    bool number_unsigned(Json::number_unsigned_t) { return self().value(); }
    bool number_float(Json::number_float_t, const Json::string_t&) { return self().value(); }
    bool string(Json::string_t&) { return self().value(); }
    bool binary(Json::binary_t&) { return self().value(); }

private:
    Handler& self() { return static_cast<Handler&>(*this); }
};

}  // namespace velkaro
