// The input log's pointer fields for the behaviour metrics: a reader of its own that
// takes only the pointer's members of each event and refuses a log whose event does not
// read, as the metrics rely on.
#include <cstdint>
#include <limits>
#include <string_view>
#include <vector>

#include "input/input_log_reader.h"
#include "util/json_sax.h"
#include "util/log.h"
#include "util/result_try.h"
#include "util/text.h"

namespace velkaro::input {

namespace {

Result<std::uint64_t> pointer_u64(const Json& v) {
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    if (v.is_number_integer()) return fail("invalid value: integer `{}`, expected u64", v.get<std::int64_t>());
    return fail("invalid type: {}, expected u64", describe_json_value(v));
}

Result<std::int32_t> pointer_i32(const Json& v) {
    if (v.is_number_integer() || v.is_number_unsigned()) {
        if (v.is_number_unsigned() && v.get<std::uint64_t>() > 2147483647ULL) {
            return fail("invalid value: integer `{}`, expected i32", v.get<std::uint64_t>());
        }
        const auto i = v.get<std::int64_t>();
        if (i < -2147483648LL || i > 2147483647LL) return fail("invalid value: integer `{}`, expected i32", i);
        return static_cast<std::int32_t>(i);
    }
    return fail("invalid type: {}, expected i32", describe_json_value(v));
}

}  // namespace

namespace {

// Finds the first event object of a top-level array that gives "t", "x", "y" or "type"
// twice (other keys may repeat: they are skipped anyway). Run over text that parses.
struct PointerDuplicateFinder : JsonScalarsAsValue<PointerDuplicateFinder> {
    int depth = 0;
    std::size_t index = 0;   // of the event object being read
    unsigned seen = 0;       // the four keys given so far in it
    std::optional<std::pair<std::string, std::size_t>> found;

    bool value() {
        if (depth == 1) ++index;  // an element that is no event (refused by the reader itself)
        return true;
    }
    bool start_object(std::size_t) {
        if (++depth == 2) seen = 0;
        return true;
    }
    bool key(Json::string_t& k) {
        if (depth != 2) return true;
        static constexpr const char* kFields[] = {"t", "x", "y", "type"};
        for (unsigned i = 0; i < 4; ++i) {
            if (k != kFields[i]) continue;
            if (seen & (1u << i)) {
                found = std::pair{k, index};
                return false;
            }
            seen |= 1u << i;
        }
        return true;
    }
    bool end_object() {
        if (depth-- == 2) ++index;
        return true;
    }
    bool start_array(std::size_t) {
        ++depth;
        return true;
    }
    bool end_array() {
        if (depth-- == 2) ++index;
        return true;
    }
    template <class Exception>
    bool parse_error(std::size_t, const std::string&, const Exception&) {
        return false;
    }
};

}  // namespace

Result<std::vector<PointerFields>> parse_input_log_pointer_fields(std::string_view text) {
    auto parsed = parse_json(text);
    if (!parsed) return std::unexpected(parsed.error());
    // A field given twice makes the log unreadable, as a missing one does.
    if (parsed->is_array()) {
        PointerDuplicateFinder finder;
        Json::sax_parse(text.begin(), text.end(), &finder);
        if (finder.found) return fail("duplicate field `{}` (event {})", finder.found->first, finder.found->second);
    }
    if (!parsed->is_array()) return fail("invalid type: {}, expected a sequence", describe_json_value(*parsed));
    std::vector<PointerFields> out;
    std::size_t index = 0;
    for (const auto& e : *parsed) {
        const Json *t = nullptr, *x = nullptr, *y = nullptr, *type = nullptr;
        if (e.is_array()) {
            if (e.size() != 4) {
                return fail("invalid length {}, expected struct SimpleMouseEvent with 4 elements (event {})", e.size(),
                            index);
            }
            t = &e[0], x = &e[1], y = &e[2], type = &e[3];
        } else if (e.is_object()) {
            for (auto [key, ptr] : {std::pair{"t", &t}, std::pair{"x", &x}, std::pair{"y", &y}, std::pair{"type", &type}}) {
                auto it = e.find(key);
                if (it == e.end()) return fail("missing field `{}` (event {})", key, index);
                *ptr = &*it;
            }
        } else {
            return fail("invalid type: {}, expected struct SimpleMouseEvent (event {})", describe_json_value(e), index);
        }
        auto tv = pointer_u64(*t);
        if (!tv) return fail("{} (event {})", tv.error().message, index);
        auto xv = pointer_i32(*x);
        if (!xv) return fail("{} (event {})", xv.error().message, index);
        auto yv = pointer_i32(*y);
        if (!yv) return fail("{} (event {})", yv.error().message, index);
        if (!type->is_string()) {
            return fail("invalid type: {}, expected a string (event {})", describe_json_value(*type), index);
        }
        out.push_back({*tv, *xv, *yv, type->get<std::string>()});
        ++index;
    }
    return out;
}

}  // namespace velkaro::input
