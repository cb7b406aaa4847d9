// libFuzzer target for the effects-config reader (the `_mouse.effects.json` side file).
//
// Checks that nothing crashes, that a record that reads is written as a side file that
// reads back to the same record, and that its JSON form is JSON.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "input/effects_config.h"

namespace {

void check(bool ok, const char* what) { velkaro::fuzz::check(ok, "effects_config_fuzz", what); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto config = velkaro::input::read_effects_config(text);
    if (!config) {
        check(!config.error().message.empty(), "an error without a text");
        return 0;
    }
    const std::string written = velkaro::input::write_effects_config(*config);
    const auto again = velkaro::input::read_effects_config(written);
    check(again.has_value(), "a written side file that does not read");
    check(*again == *config, "a record that does not round-trip");
    check(velkaro::dump_json(velkaro::input::effects_config_to_json(*config)).has_value(), "a JSON form that is not JSON");
    (void)velkaro::input::effects_config_text(*config);
    return 0;
}
