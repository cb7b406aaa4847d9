#include <charconv>
#include <cstring>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "game_parsers/wow/context.h"

namespace velkaro::game_parsers::wow {
namespace {

// What std::from_chars makes of the field after the trim and the "+", bit for bit.
bool reference_f64(std::string_view s, double& v) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return false;
    const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return ec == std::errc{} && p == s.data() + s.size();
}

std::uint64_t bits_of(double d) {
    std::uint64_t b;
    std::memcpy(&b, &d, sizeof b);
    return b;
}

TEST(WowNumbers, DecimalsReadBitForBitAsFromChars) {
    // Positions and facings as the log writes them, the edges of the fifteen-digit fast
    // form, and texts it must hand on or refuse.
    const char* cases[] = {"-1234.56",         "2451.39",          "0.1",         "0.3",        "4.7124",
                           "-0.00",            "0",                "-0",          "007.50",     ".5",
                           "5.",               "-.5",              "+12.5",       " 3.25 ",     "999999999999999",
                           "99999999999999.9", "0.000000000000001", "1234567890123456", "1.0000000000000001",
                           "123456789.123456789", "1e5",            "1.5e-3",      "inf",        "nan",
                           "",                 "-",                "+",           ".",          "1.2.3",
                           "1,5",              "--1",              "0x1p3",       "12a",        "١٢"};
    for (const char* text : cases) {
        double want = 0, got = 0;
        const bool want_ok = reference_f64(text, want);
        ASSERT_EQ(read_f64(text, got), want_ok) << text;
        if (want_ok) EXPECT_EQ(bits_of(got), bits_of(want)) << text;
    }
}

TEST(WowNumbers, EveryShortDecimalOfAGridMatches) {
    // Decimals of up to four places on a grid of whole parts, both signs: the fast form's
    // one division must round as from_chars does for each of them.
    for (int whole : {0, 1, 9, 10, 99, 123, 4096, 9999}) {
        for (int places = 1; places <= 4; ++places) {
            const int limit = places == 1 ? 10 : places == 2 ? 100 : places == 3 ? 1000 : 10000;
            for (int frac = 0; frac < limit; frac += places == 4 ? 7 : 1) {
                for (const char* sign : {"", "-"}) {
                    const std::string text = fmt::format("{}{}.{:0{}}", sign, whole, frac, places);
                    double want = 0, got = 0;
                    ASSERT_TRUE(reference_f64(text, want)) << text;
                    ASSERT_TRUE(read_f64(text, got)) << text;
                    ASSERT_EQ(bits_of(got), bits_of(want)) << text;
                }
            }
        }
    }
}

}  // namespace
}  // namespace velkaro::game_parsers::wow
