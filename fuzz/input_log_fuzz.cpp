// libFuzzer target for the input-log readers: the strict read, the salvage read of a
// damaged log, and the list of marks the recording lookups read.
//
// Checks that nothing crashes; that a log the strict read takes is taken whole by the
// salvage read too; that what either read keeps is written back as a log the strict
// read takes unchanged; and that the salvage read never keeps more events than it saw.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "input/input_log_reader.h"
#include "input/mouse_event.h"
#include "util/log.h"

namespace {

void check(bool ok, const char* what) { velkaro::fuzz::check(ok, "input_log_fuzz", what); }

void check_round_trip(const velkaro::MouseLog& events) {
    const auto written = velkaro::dump_json(velkaro::mouse_log_to_json(events));
    check(written.has_value(), "events that do not serialise");
    const auto again = velkaro::input::parse_input_log_strict(*written);
    check(again.has_value(), "a written log the strict read refuses");
    check(*again == events, "events that do not round-trip");
}

}  // namespace

// The decoders log what they refuse; the console would only slow the run.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    velkaro::set_log_console(velkaro::LogConsole::None);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    const auto strict = velkaro::input::parse_input_log_strict(text);
    const auto salvage = velkaro::input::parse_input_log_salvage(text);
    if (strict) {
        check(salvage.has_value(), "the salvage read refuses a log the strict read takes");
        check(salvage->events == *strict, "the salvage read differs on a sound log");
        check(salvage->elements == strict->size(), "the salvage read counts a sound log wrong");
        check_round_trip(*strict);
    } else {
        check(!strict.error().message.empty(), "a strict error without a text");
    }
    if (salvage) {
        check(salvage->events.size() <= salvage->elements, "more events kept than elements seen");
        check_round_trip(salvage->events);
    } else {
        check(!salvage.error().message.empty(), "a salvage error without a text");
    }

    // The generic reading of one event agrees with the log reader on a single element.
    if (auto doc = velkaro::parse_json(text, velkaro::kInputLogJsonLimits); doc && doc->is_array() && doc->size() == 1) {
        const auto one = velkaro::mouse_event_from_json((*doc)[0]);
        if (one && strict) check(strict->size() == 1 && (*strict)[0] == *one, "the two event readers disagree");
    }
    return 0;
}
