// libFuzzer target for the strict JSON reader that every reader of outside input uses.
//
// Input: the first byte picks the limits (nesting 1..512 or the default, a size limit,
// refusal of repeated keys); the rest is the text. Checks that the reader agrees with
// the JSON grammar (nlohmann's own acceptance) and the limits: a text within them reads,
// one beyond them is refused with an error naming the limit, and every value read
// serialises and reads back unchanged.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "util/json.h"

namespace {

void check(bool ok, const char* what) { velkaro::fuzz::check(ok, "json_strict_fuzz", what); }

// How deep brackets nest outside strings (meaningful for grammatical text only).
std::size_t bracket_depth(std::string_view text) {
    std::size_t depth = 0, deepest = 0;
    bool in_string = false, escaped = false;
    for (char c : text) {
        if (in_string) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const unsigned char mode = static_cast<unsigned char>(input[0]);
    const std::string_view text = input.substr(1);

    velkaro::JsonLimits limits{.what = "fuzz text"};
    if (mode & 0x80) limits.max_depth = 1 + (mode & 0x0F);
    if (mode & 0x40) limits.max_bytes = 64 + (mode & 0x30);
    limits.refuse_duplicate_keys = (mode & 0x20) != 0;

    const auto parsed = velkaro::parse_json(text, limits);
    // nlohmann's parser stops at a NUL byte; JSON text never holds one.
    const bool grammatical =
        text.find('\0') == std::string_view::npos && velkaro::Json::accept(text.begin(), text.end());
    if (!parsed) {
        const std::string& message = parsed.error().message;
        check(!message.empty(), "an error without a text");
        if (text.size() > limits.max_bytes) {
            check(message.find("over the limit of") != std::string::npos, "a size refusal does not name the limit");
        } else if (grammatical && bracket_depth(text) > limits.max_depth) {
            check(message.find("nested deeper than") != std::string::npos, "a depth refusal does not name the limit");
        } else if (grammatical) {
            check(limits.refuse_duplicate_keys && message.starts_with("duplicate field"),
                  "refused a grammatical text within the limits");
        }
        return 0;
    }
    check(text.size() <= limits.max_bytes, "read a text over the size limit");
    check(grammatical, "read a text the JSON grammar refuses");
    check(velkaro::json_depth(*parsed) <= limits.max_depth, "read a value deeper than the limit");
    check(velkaro::json_depth(*parsed) == bracket_depth(text), "the value's depth differs from the text's");

    // Every value read serialises (JSON text cannot carry NaN) and reads back unchanged.
    const auto dumped = velkaro::dump_json(*parsed);
    check(dumped.has_value(), "a value read does not serialise");
    const auto again = velkaro::parse_json(*dumped, {.what = "again", .max_bytes = SIZE_MAX, .max_depth = limits.max_depth});
    check(again.has_value() && *again == *parsed, "a value does not round-trip");
    return 0;
}
