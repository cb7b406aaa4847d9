// libFuzzer target for the lenient JSON reader.
//
// Input: the first byte picks the length (0..15) of a key taken from the next bytes;
// the rest is the text. Checks that nothing crashes, that every result is JSON that
// serialises and reads back, that find_json_with_key only answers objects holding the
// key, and that the reader agrees with the plain model of its rules (on inputs small
// enough for the model's slow search).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "json_loose_reference.h"
#include "util/json_loose.h"

namespace {

void check(bool ok, const char* what) { velkaro::fuzz::check(ok, "json_loose_fuzz", what); }

void check_value(const std::optional<velkaro::Json>& v) {
    if (!v) return;
    const std::string text = v->dump();
    const velkaro::Json again = velkaro::Json::parse(text, nullptr, false);
    check(!again.is_discarded() && again == *v, "result does not serialise to the same JSON");
}

std::size_t count(std::string_view text, std::string_view needle) {
    std::size_t n = 0;
    for (std::size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t key_length = std::min<std::size_t>(static_cast<unsigned char>(input[0]) & 0x0F, size - 1);
    const std::string_view key = input.substr(1, key_length);
    const std::string_view text = input.substr(1 + key_length);

    // The model repairs every cut on its own: compare on the smaller inputs only.
    const bool compare = text.size() <= 1024;

    const auto loose = velkaro::parse_json_loose(text);
    check_value(loose);
    if (compare) check(loose == velkaro::reference::parse_loose(text), "parse_json_loose differs from the model");

    const auto repaired = velkaro::repair_json_text(text);
    const auto model = velkaro::reference::repair(text);
    check(repaired.text == model.text && repaired.closed_open_string == model.closed_open_string,
          "repair_json_text differs from the model");

    const auto found = velkaro::find_json_with_key(text, key);
    check_value(found);
    if (found) check(found->is_object() && found->contains(std::string(key)), "find_json_with_key lost its key");
    if (compare && count(text, std::string("\"") + std::string(key) + "\"") <= 32)
        check(found == velkaro::reference::find_with_key(text, key), "find_json_with_key differs from the model");
    return 0;
}
