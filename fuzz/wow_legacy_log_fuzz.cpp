// libFuzzer target for the 3.3.5 combat-log converter.
//
// Input: a log text. Checks that nothing crashes, that a text that is not recognised comes
// back unchanged and that every line of the input is answered by at least one line of
// the output.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "game_parsers/wow_review.h"

namespace {

void check(bool ok, const char* what) { velkaro::fuzz::check(ok, "wow_legacy_log_fuzz", what); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace gp = velkaro::game_parsers;
    const std::string text(reinterpret_cast<const char*>(data), size);
    constexpr std::uint64_t kBase = 1767225600000;  // 2026-01-01 UTC
    const bool legacy = gp::is_legacy_wow_log(text);
    const auto [out, converted] = gp::convert_legacy_wow_log(text, kBase, -480);
    check(converted == legacy, "conversion and recognition disagree");
    if (!converted) {
        check(out == text, "an unrecognised text was changed");
        return 0;
    }
    std::size_t in_lines = 0, out_lines = 0;
    for (std::size_t i = 0; i < text.size(); ++i) in_lines += text[i] == '\n';
    if (!text.empty() && text.back() != '\n') ++in_lines;
    for (const char c : out) out_lines += c == '\n';
    check(out_lines >= in_lines, "lines were lost");
    check(!out.empty() && out.back() == '\n', "the output does not end a line");
    return 0;
}
