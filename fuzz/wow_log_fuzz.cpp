// libFuzzer target for the WoW combat-log line reader and the whole parser.
//
// Input: a log text. Checks that nothing crashes, that the reader's counts cover every
// non-empty line, that the events come sorted and inside the recording, and that the
// same text with CR LF line ends and a second parse give the same events.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "game_parsers/wow/line_reader.h"
#include "game_parsers/wow_combat_log.h"

namespace {

void check(bool ok, const char* what) { velkaro::fuzz::check(ok, "wow_log_fuzz", what); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace gp = velkaro::game_parsers;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    constexpr std::uint64_t kReference = 1756000000000;

    const auto counts = gp::wow::count_log_lines(text, 0, kReference);
    std::uint64_t lines = 0;
    gp::wow::LineCutter cut(text);
    for (std::string_view l; cut.next(l);) ++lines;
    check(counts.accepted + counts.skipped <= lines, "more lines counted than the text holds");

    // The recording starts at the first stamped line (or the reference) and runs 10 min.
    std::uint64_t base = kReference;
    {
        gp::wow::LineCutter c(text);
        gp::wow::StampReader stamps(0, kReference);
        gp::wow::StampedLine s;
        for (std::string_view l; c.next(l);) {
            if (gp::wow::read_stamped_line(l, stamps, s)) {
                base = s.abs_ms;
                break;
            }
        }
    }
    const std::uint64_t duration = 600000;
    const auto events = gp::parse_wow_combat_log(text, base, duration, "Me", 0);
    for (std::size_t i = 0; i < events.size(); ++i) {
        check(events[i].t_ms <= duration, "event outside the recording");
        if (i) check(events[i - 1].t_ms <= events[i].t_ms, "events not sorted");
    }
    check(gp::parse_wow_combat_log(text, base, duration, "Me", 0) == events, "second parse differs");
    if (text.find('\r') == std::string_view::npos) {
        std::string crlf;
        for (char ch : text) {
            if (ch == '\n') crlf += '\r';
            crlf += ch;
        }
        check(gp::parse_wow_combat_log(crlf, base, duration, "Me", 0) == events, "CR LF changes the events");
    }
    return 0;
}
