// A test program's console shows the log's warnings and errors only, so that when a test
// fails its assertion's message stands near the top of the output and is not buried under
// the info lines of exports and the camera (what a CI log keeps of a failure is its head).
// The loggers keep their levels: captured lines (log_capture.h) and the log files the
// programs under test write are as complete as before. VELKARO_TEST_LOG=info (or debug,
// trace, ...) shows more on the console.
#include <cstdlib>
#include <string>

#include "util/log.h"

namespace {

const bool console_level_set = [] {
    auto level = spdlog::level::warn;
    if (const char* asked = std::getenv("VELKARO_TEST_LOG"); asked != nullptr && *asked != '\0') {
        const std::string name = asked;
        const auto named = spdlog::level::from_str(name);
        if (named != spdlog::level::off || name == "off") level = named;  // an unknown name keeps warnings
    }
    velkaro::set_log_console_level(level);
    return true;
}();

}  // namespace
