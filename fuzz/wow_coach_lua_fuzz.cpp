// libFuzzer target for the coach add-on's saved-variables reader.
//
// Input: a Lua text. Checks that nothing crashes or recurses without bound, that every
// string in the tree is valid UTF-8, and that a second read gives the same answer.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "fuzz_check.h"
#include "game_parsers/wow_coach_lua.h"
#include "util/text.h"

namespace {

void check(bool ok, const char* what) { velkaro::fuzz::check(ok, "wow_coach_lua_fuzz", what); }

void check_strings(const velkaro::Json& v) {
    if (v.is_string()) check(velkaro::is_valid_utf8(v.get_ref<const std::string&>()), "string is not UTF-8");
    if (v.is_object()) {
        for (auto it = v.begin(); it != v.end(); ++it) {
            check(velkaro::is_valid_utf8(it.key()), "key is not UTF-8");
            check_strings(it.value());
        }
    } else if (v.is_array()) {
        for (const auto& item : v) check_strings(item);
    }
    for (const auto* item : velkaro::game_parsers::coach_value_as_list(v)) check(item != nullptr, "null list item");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace gp = velkaro::game_parsers;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto first = gp::read_lua_assignments(text);
    const auto second = gp::read_lua_assignments(text);
    check(first.has_value() == second.has_value(), "two reads disagree");
    if (first) {
        check(first->is_object(), "globals are not an object");
        check(first->dump() == second->dump(), "two reads give different trees");
        check_strings(*first);
    } else {
        check(first.error().message == second.error().message, "two reads give different errors");
    }
    return 0;
}
