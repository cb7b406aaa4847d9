// The UTF-8 helpers read ASCII and three-byte characters by fast paths; these cases hold
// them against a plain byte-by-byte reading of RFC 3629, at every cut of each text, so that
// a sequence near the end of the buffer (where the paths read fewer bytes) is covered too.
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "util/text.h"

namespace velkaro {
namespace {

// One scalar at s[i] by the table of well-formed sequences: its length, or 0 when invalid.
std::size_t reference_length(std::string_view s, std::size_t i, char32_t& cp) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
    const unsigned char b0 = b(0);
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) len = 2;
    else if (b0 == 0xE0) len = 3, lo = 0xA0;
    else if (b0 == 0xED) len = 3, hi = 0x9F;
    else if (b0 >= 0xE1 && b0 <= 0xEF) len = 3;
    else if (b0 == 0xF0) len = 4, lo = 0x90;
    else if (b0 == 0xF4) len = 4, hi = 0x8F;
    else if (b0 >= 0xF1 && b0 <= 0xF3) len = 4;
    else return 0;
    if (i + len > s.size()) return 0;
    if (b(1) < lo || b(1) > hi) return 0;
    for (std::size_t k = 2; k < len; ++k)
        if (b(k) < 0x80 || b(k) > 0xBF) return 0;
    cp = b0 & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
    for (std::size_t k = 1; k < len; ++k) cp = cp << 6 | (b(k) & 0x3F);
    return len;
}

std::size_t reference_error_offset(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        char32_t cp;
        const std::size_t n = reference_length(s, i, cp);
        if (n == 0) return i;
        i += n;
    }
    return std::string_view::npos;
}

std::string reference_first_chars(std::string_view s, std::size_t n) {
    std::size_t i = 0;
    for (std::size_t k = 0; k < n && i < s.size(); ++k) {
        char32_t cp;
        const std::size_t len = reference_length(s, i, cp);
        i += len == 0 ? 1 : len;
    }
    return std::string(s.substr(0, i));
}

const std::vector<std::string> kTexts = {
    "",
    "plain ascii text that runs past thirty-two bytes, twice over: plain ascii text",
    "\xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97",                  // three CJK characters
    "\xE0\xA0\x80|\xE0\x9F\xBF|\xED\x9F\xBF|\xED\xA0\x80|\xED\xBF\xBF|",  // least valid E0, overlong, last before and first surrogate
    "\xEF\xBF\xBF\xEF\xBF\xBD\xE1\x80\x80",
    // pairs of three-byte characters, with an overlong or a surrogate first or second in a pair
    "\xE4\xB8\xAD\xED\xA0\x80\xE4\xB8\xAD\xE4\xB8\xAD",
    "\xE4\xB8\xAD\xE0\x9F\xBF\xE4\xB8\xAD\xE4\xB8\xAD",
    "\xED\xBF\xBF\xE4\xB8\xAD\xE4\xB8\xAD\xE4\xB8\xAD",
    "\xE0\x80\x80\xE4\xB8\xAD\xE4\xB8\xAD\xE4\xB8\xAD",
    "\xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97\xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97\xE4\xB8\xAD\xE6\x96\x87x",
    "\xE4\xB8\xAD\xE6\x96\x41\xE5\xAD\x97\xE4\xB8\xAD\xE6\x96",
    "\xE4\xB8" "z\xE4\xB8\xAD",                               // a cut-short character before a whole one
    "\xE4\xB8\xAD\xE4\xB8",                                   // cut short at the end
    "\xE4\xB8\xAD\xE4",
    "\xE4\xB8\xE4\xB8\xAD\xE4",
    "\xE4\x41\x80\xE4\xB8\x41",                               // ASCII where a continuation byte belongs
    "\xC3\xA9t\xC3\xA9 \xC2\x80\xDF\xBF\xC1\xBF\xC0\x80",     // two-byte characters and overlong leads
    "\xF0\x9F\x98\x80\xF0\x8F\xBF\xBF\xF4\x8F\xBF\xBF\xF4\x90\x80\x80\xF5\x80\x80\x80",
    "\xF0\x9F\x98",                                           // a four-byte character cut short
    "\x80\xBF\xFE\xFF",
    "\xE4\xB8\xAD,\xE6\x96\x87!\xE5\xAD\x97? ok: \xE3\x80\x82;\xEF\xBC\x81",
    // white space of both kinds at both ends, and bytes that only look like it
    " \t\xE4\xB8\xAD \xC2\xA0\r\n",
    "\xE3\x80\x80x\xE3\x80\x80\xE2\x80\xA8 \xC2\x85",
    "\x85 a \xA0",
    "\xE2\x80\x8A\xE2\x80\x8B\x0B",
    // characters told from white space by their first or last byte alone, and white space
    // that shares bytes with them
    "\xE2\x80\x81\xE4\xB8\xAD\xE3\x80\x82\xE2\x80\x82",          // U+2001, then 。 before U+2002
    "\xE3\x80\x82\xE3\x80\x80\xE3\x80\x8C\xE3\x80\x80",          // 。 U+3000 「 U+3000
    "\xE3\x80\x80\xE3\x80\x82x\xE3\x81\x80\xE3\x80\x81",
    "x\x80\x83 \xC2\x82\xE2\x81\x9F\xE1\x9A\x80\x86\x8A",
    "\xE2\x80\xA9\xEF\xBC\x8C\xE2\x80\xAF\xE2\x82\x80\xE2\x80",
};

// Strips the white space the Unicode property names from both ends, character by character.
std::string reference_trim(std::string_view s) {
    const auto white = [](char32_t c) {
        return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
               (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
               c == 0x3000;
    };
    std::vector<std::pair<std::size_t, std::size_t>> chars;  // start, length
    std::vector<bool> is_white;
    for (std::size_t i = 0; i < s.size();) {
        char32_t cp = 0;
        std::size_t n = reference_length(s, i, cp);
        if (n == 0) {
            n = 1;
            cp = static_cast<unsigned char>(s[i]);
        }
        chars.emplace_back(i, n);
        is_white.push_back(white(cp));
        i += n;
    }
    std::size_t b = 0, e = chars.size();
    while (b < e && is_white[b]) ++b;
    while (e > b && is_white[e - 1]) --e;
    if (b == e) return {};
    return std::string(s.substr(chars[b].first, chars[e - 1].first + chars[e - 1].second - chars[b].first));
}

TEST(Utf8FastPaths, AgreeWithTheByteTableAtEveryCut) {
    for (const std::string& full : kTexts) {
        for (std::size_t cut = 0; cut <= full.size(); ++cut) {
            // the text cut short at every byte: a fast path must stop at the cut (a character
            // cut off there is an error), not read on as if the rest were there
            const std::string text = full.substr(0, cut);
            SCOPED_TRACE(testing::PrintToString(text));
            EXPECT_EQ(utf8_error_offset(text), reference_error_offset(text));
            EXPECT_EQ(std::string(trim_unicode_white(text)), reference_trim(text));

            std::vector<char32_t> want;
            std::string lossy;
            for (std::size_t i = 0; i < text.size();) {
                char32_t cp;
                if (const std::size_t n = reference_length(text, i, cp); n > 0) {
                    want.push_back(cp);
                    lossy.append(text, i, n);
                    i += n;
                    continue;
                }
                want.push_back(0xFFFD);
                lossy += "\xEF\xBF\xBD";
                // the maximal invalid prefix: the bytes that could still begin a valid sequence
                std::size_t k = 1;
                while (i + k < text.size() && k < 4) {
                    std::string probe = text.substr(i, k + 1);
                    probe.append(4, '\x80');
                    char32_t ignored;
                    const std::size_t n = reference_length(probe, 0, ignored);
                    if (n == 0 || n <= k) break;
                    ++k;
                }
                i += k;
            }
            EXPECT_EQ(utf8_code_points(text), want);
            EXPECT_EQ(decode_utf8_lossy(text), lossy);
            EXPECT_EQ(utf8_from_code_points(utf8_code_points(text)), lossy);
            for (std::size_t n : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 16u, 200u}) EXPECT_EQ(first_chars(text, n), reference_first_chars(text, n));
        }
    }
}

TEST(Utf8FastPaths, EncodesEveryLength) {
    const std::vector<std::pair<char32_t, std::string>> cases = {
        {U'a', "a"},          {0x7F, "\x7F"},         {0x80, "\xC2\x80"},         {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"}, {0x4E2D, "\xE4\xB8\xAD"}, {0xFFFF, "\xEF\xBF\xBF"}, {0x10000, "\xF0\x90\x80\x80"},
        {0x10FFFF, "\xF4\x8F\xBF\xBF"},
    };
    std::string all;
    std::vector<char32_t> cps;
    for (const auto& [cp, bytes] : cases) {
        std::string out = "x";
        append_utf8(out, cp);
        EXPECT_EQ(out, "x" + bytes);
        all += bytes;
        cps.push_back(cp);
    }
    EXPECT_EQ(utf8_from_code_points(cps), all);
    EXPECT_EQ(utf8_code_points(all), cps);
}

// A word is sought as bytes anywhere in the text; an empty word in a list matches nothing,
// so a list read with blank entries does not flag every text.
TEST(ContainsAnyWord, BytesAnywhereAndNoEmptyWord) {
    struct Row {
        std::string_view text;
        std::vector<std::string_view> words;
        bool held;
    };
    const std::vector<Row> rows = {
        {"我们全服第一", {"第一"}, true},      {"我们全服第一", {"第二", "服第"}, true},
        {"我们全服第一", {"第二"}, false},     {"anything", {""}, false},
        {"", {"", "a"}, false},                {"a", {"", "a"}, true},
        {"\xE7\xAC\xAC", {"\xE7\xAC"}, true},  // a word that is the start of a character
        {"abc", {}, false},
    };
    for (const auto& r : rows) EXPECT_EQ(contains_any_word(r.text, r.words), r.held) << r.text;
}

TEST(TextLines, EndingsAndLastLine) {
    EXPECT_EQ(text_lines("a\r\nb\nc"), (std::vector<std::string_view>{"a", "b", "c"}));
    EXPECT_EQ(text_lines("a\n\n"), (std::vector<std::string_view>{"a", ""}));
    EXPECT_TRUE(text_lines("").empty());
}

// Marks come off both ends until neither holds one; marks inside stay, and an empty mark
// takes nothing.
TEST(TrimMarks, BothEndsUntilNoneIsLeft) {
    static constexpr std::string_view kQuotes[] = {"「", "」", "\"", ""};
    EXPECT_EQ(trim_marks("「\"走吧\"」", kQuotes), "走吧");
    EXPECT_EQ(trim_marks("「a」b「c」", kQuotes), "a」b「c");
    EXPECT_EQ(trim_marks("「」", kQuotes), "");
    EXPECT_EQ(trim_marks("plain", kQuotes), "plain");
}

TEST(ReplaceEvery, ReplacesEachHitOnceLeftToRight) {
    EXPECT_EQ(replace_every("a-b-c", "-", "+"), "a+b+c");
    EXPECT_EQ(replace_every("aaa", "aa", "b"), "ba");          // hits do not overlap
    EXPECT_EQ(replace_every("ab", "a", "aa"), "aab");          // a replacement is not searched again
    EXPECT_EQ(replace_every("正在赶路呢", "正在赶路", ""), "呢");
    EXPECT_EQ(replace_every("abc", "", "x"), "abc");           // nothing to find
    EXPECT_EQ(replace_every("", "a", "b"), "");
}

TEST(JoinTexts, PutsTheSeparatorBetweenEachTwo) {
    EXPECT_EQ(join_texts(std::vector<std::string>{}, "、"), "");
    EXPECT_EQ(join_texts(std::vector<std::string>{"甲"}, "、"), "甲");
    EXPECT_EQ(join_texts(std::vector<std::string>{"甲", "乙", "丙"}, " | "), "甲 | 乙 | 丙");
    // An empty text still has its separators, so the pieces keep their places.
    EXPECT_EQ(join_texts(std::vector<std::string>{"", "b", ""}, ","), ",b,");
}

}  // namespace
}  // namespace velkaro
