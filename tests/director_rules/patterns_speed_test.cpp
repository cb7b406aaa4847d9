// The punctuation widening finds its marks by a byte walk over the narration, passing eight
// bytes at a time that hold no byte below 64, and tests the characters next to a mark by their
// bytes. These cases hold it against widening read character by character: marks at both
// ends, at eight-byte block edges, beside the first and last characters of each neighbouring
// range and just outside them, beside cut-short and invalid bytes, and next to each other.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "director_rules/game_text.h"
#include "util/text.h"

namespace velkaro::director {
namespace {

std::string widened_by_characters(const std::string& text) {
    const auto near = [](char32_t c) {
        return (c >= 0x3000 && c <= 0x303F) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xFF00 && c <= 0xFFEF);
    };
    const auto wide = [](char32_t c) -> char32_t {
        switch (c) {
            case '!': return U'！';
            case ',': return U'，';
            case ':': return U'：';
            case ';': return U'；';
            case '?': return U'？';
            default: return 0;
        }
    };
    const auto cps = utf8_code_points(text);
    auto out = cps;
    bool any = false;
    for (std::size_t i = 0; i < cps.size(); ++i) {
        if (!wide(cps[i])) continue;
        if ((i > 0 && near(cps[i - 1])) || (i + 1 < cps.size() && near(cps[i + 1]))) {
            out[i] = wide(cps[i]);
            any = true;
        }
    }
    return any ? utf8_from_code_points(out) : text;
}

TEST(WidenCjkPunctBytes, AgreesWithReadingByCharacters) {
    const std::vector<std::string> texts = {
        "我们赢了,打得好!",
        ",开场",
        "开场,",
        "abcdefg,中",        // the mark ends the first block of eight
        "abcdefgh,中",       // and begins the second
        "abcdefghijklmno中:",
        "中:abcdefghijklmnopqrstuvwxyz,中",
        "\xE3\x80\x80!\xE3\x80\xBF?\xE3\x81\x80;x",   // U+3000, U+303F, then U+3040 (no neighbour)
        "\xE4\xB8\x80,\xE9\xBF\xBF:\xEA\x80\x80!",    // U+4E00, U+9FFF, then U+A000
        "\xEF\xBC\x80,\xEF\xBF\xAF;\xEF\xBF\xB0?",    // U+FF00, U+FFEF, then U+FFF0
        "\xE4\xB8,\xE4\xB8\xAD",                       // a cut-short character before the mark
        "\xB8\xAD,x",                                  // continuation bytes that read alone
        "\xFF中,\xFE",                                 // invalid bytes kept as U+FFFD when written anew
        "\xFF,x",                                      // invalid bytes and nothing to widen
        "\xC3\xA9,\xC3\xA9",                           // two-byte characters are no neighbours
        "中,,中",
        "中!?;:,中",
        "Score: 3:2, ok?",
        "",
    };
    for (const auto& t : texts) {
        std::vector<DirSeg> segs = {new_dir_seg(0, 1, t)};
        const std::size_t n = widen_cjk_punct(segs);
        const std::string want = widened_by_characters(t);
        EXPECT_EQ(segs[0].narration, want) << testing::PrintToString(t);
        EXPECT_EQ(n, want != t ? 1u : 0u)
            << testing::PrintToString(t);
    }
}

}  // namespace
}  // namespace velkaro::director
