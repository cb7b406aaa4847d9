#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "director/rules/classifiers.h"
#include "director/rules/text_forms.h"
#include "director/rules/utf8_step.h"
#include "util/text.h"

namespace velkaro::director {
namespace {

// Each list answers, for every text, what lowering the text and every word and searching
// would answer.
TEST(LowerCaseWords, AgreesWithLoweringEveryText) {
    struct Lists {
        const char* name;
        std::vector<std::string_view> words, texts;
    };
    const Lists lists[] = {
        {"ideographs", {"不得不说", "读条"}, {"我不得不说", "开始读条了", "不得不", "", "BU DE"}},
        {"ascii_words",
         {"let me tell you", "i cast"},
         {"LET ME TELL YOU", "So I Cast it", "icast", "没有字母", "\u0130 cast", "I\u00a0cast"}},
        // U+212A KELVIN SIGN lowers to an ASCII k, U+0130 to i and a combining dot
        {"signs_that_lower_to_ascii", {"kill", "ok"}, {"\u212Aill", "O\u212A", "\u212A", "kil"}},
        // ASCII words read in the text as it stands: at its start and end, after a false start,
        // beside a broken character, next to a letter that only looks alike
        {"ascii_words_in_place",
         {"cast", "heal"},
         {"CAST", "xxHeAl", "cacast", "ca st", "\xE4" "cast", "cas", "h\u00E9al", "he\xC4" "al"}},
        {"letterless_ascii", {"123", "!!"}, {"打了123个", "好!!", "12 3", "没有"}},
        {"other_scripts", {"ΣΟΦΟΣ", "ＡＢ"}, {"σοφος", "ΣΟΦΟΣ", "ａｂ", "AB", "ＡＢＣ"}},
        {"mixed", {"casting", "施放", "Flash Heal"}, {"正在CASTING", "flash heal!", "施放了", "flash"}},
        {"empty_words_only", {""}, {"anything", ""}},
    };
    for (const Lists& l : lists) {
        const LowerCaseWords words(l.words);
        for (auto t : l.texts) {
            const std::string lower = lower_full(t);
            const bool expected = std::any_of(l.words.begin(), l.words.end(), [&](std::string_view w) {
                return !w.empty() && lower.find(lower_full(w)) != std::string::npos;
            });
            EXPECT_EQ(words.any_in_lower_of(t), expected) << l.name << ": " << t;
        }
    }
}

TEST(LowerCaseWords, AsciiLettersInTheLowerCaseAreForeseen) {
    for (std::string_view t : {"abc", "好Z", "\u212A", "x\u0130", "@[`{", "好", "\u00C4\u00D6", "\xE2\x84", "\xC4",
                               "\uFF21\uFF22", "12!"}) {
        const std::string lower = lower_full(t);
        const bool ascii_letter = std::any_of(lower.begin(), lower.end(), [](char c) { return c >= 'a' && c <= 'z'; });
        EXPECT_EQ(lower_may_hold_ascii_letters(t), ascii_letter) << t;
    }
}

TEST(LowerCaseWords, AsciiLettersAreForeseenAcrossBlocksOfLongTexts) {
    // each sign at every offset of a long letterless text, so it falls at the start, the
    // end and across the boundary of a block of bytes read at once
    for (std::string_view t : {"Z", "q", "\u212A", "\u0130", "\xE2\x84", "\xC4", "\u00C4", "@", "\uFF21", ""}) {
        for (std::size_t k = 0; k <= 34; ++k) {
            const std::string text = std::string(k, '1') + "好好好好好好" + std::string(t) + "好好好好好好7";
            const std::string lower = lower_full(text);
            const bool ascii_letter =
                std::any_of(lower.begin(), lower.end(), [](char c) { return c >= 'a' && c <= 'z'; });
            EXPECT_EQ(lower_may_hold_ascii_letters(text), ascii_letter) << k << ": " << t;
        }
    }
}

TEST(LowerCaseWords, ListedPhrasesKeepTheirCaseRules) {
    using Flags = std::vector<bool>;
    EXPECT_EQ(flag_clauses_listed_a({"AS YOU CAN SEE", "我不得不说", "不得", "as you can"}),
              (Flags{true, true, false, false}));
}

TEST(GoalTalk, OnlyTextsNamingAGoalAreRead) {
    struct Case {
        const char* text;
        bool goal;
    };
    for (const Case& c : {Case{"My GOAL is to win", true}, Case{"mY gOaL wAs simple", true},
                          Case{"no goalpost here", false}, Case{"今天的目标是通关", true},
                          Case{"目标点在前面", false}, Case{"没有目标", true}, Case{"我们继续往前走吧", false},
                          Case{"go al", false}, Case{"G", false}})
        EXPECT_EQ(mentions_goal(c.text), c.goal) << c.text;
}

// The in-place step the rules read text with gives the library decoder's answer for every
// lead byte followed by every pair of bytes (and a cut-off tail).
TEST(Utf8Step, AgreesWithTheLibraryDecoder) {
    std::string bytes(4, '\0');
    std::size_t differ = 0;
    for (int b0 = 0; b0 < 256; ++b0)
        for (int b1 = 0; b1 < 256; ++b1)
            for (int b2 : {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xFF}) {
                bytes[0] = static_cast<char>(b0);
                bytes[1] = static_cast<char>(b1);
                bytes[2] = static_cast<char>(b2);
                bytes[3] = static_cast<char>(0x80 + (b1 & 0x3F));
                for (std::size_t n : {std::size_t{2}, std::size_t{3}, std::size_t{4}}) {
                    const std::string_view s(bytes.data(), n);
                    char32_t a = 0, b = 0;
                    const std::size_t la = utf8_step(s, 0, a);
                    const std::size_t lb = decode_utf8_scalar(s, 0, b);
                    if (la != lb || a != b) ++differ;
                }
            }
    EXPECT_EQ(differ, 0u);
}

}  // namespace
}  // namespace velkaro::director
