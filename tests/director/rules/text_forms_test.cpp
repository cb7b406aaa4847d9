#include <gtest/gtest.h>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <string>

#include "director/rules/text_forms.h"
#include "util/text.h"

using namespace velkaro;
using namespace velkaro::director;

namespace {

std::string icu_lower(const std::string& text) {
    std::string out;
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(out);
    return out;
}

}  // namespace

// Lower-casing reads most text without ICU's UTF-16 round trip; every character, alone and
// inside words, must come out as ICU's full root-locale mapping gives it.
TEST(LowerFull, EveryCharacterAsTheFullMappingGivesIt) {
    for (char32_t c = 1; c < 0x30000; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        std::string one;
        append_utf8(one, c);
        const std::string word = "Ab" + one + "Z" + one;
        ASSERT_EQ(lower_full(one), icu_lower(one)) << std::hex << static_cast<unsigned>(c);
        ASSERT_EQ(lower_full(word), icu_lower(word)) << std::hex << static_cast<unsigned>(c);
        // Rules that look for ASCII phrases in the lower case skip texts without Latin
        // letters; only these two characters lower to one.
        const std::string low = lower_full(one);
        const bool ascii_letter = std::any_of(low.begin(), low.end(), [](char ch) { return ch >= 'a' && ch <= 'z'; });
        if (c >= 0x80) ASSERT_EQ(ascii_letter, c == 0x212A || c == 0x130) << std::hex << static_cast<unsigned>(c);
        ASSERT_EQ(lower_may_hold_ascii_letters(one), ascii_letter) << std::hex << static_cast<unsigned>(c);
    }
    const std::string texts[] = {"ΟΔΥΣΣΕΥΣ ΣΑΣ", "İstanbul", "Straße ÅNGSTRÖM", "Молния → Бархат", "施放 首领战报",
                                 "KELVIN \xE2\x84\xAA", "bad \xC3\x28 byte", "\xF0\x90\x90\x80 Deseret", "",
                                 // lower cases of another length, then more to lower after them
                                 "\xE2\x84\xAA" "elvin 施放 ÅB Ⱥx 首领 \xE2\x84\xAA!", "ȺȾ 战报 KELVIN Ω"};
    for (const auto& t : texts) EXPECT_EQ(lower_full(t), icu_lower(t)) << t;
}

// Letters and digits: the unified ideographs are taken as letters without asking ICU, which
// must agree; broken bytes count as nothing.
// The marks answered without the library are those the library holds to be neither letters
// nor numbers, and the characters around them are still asked (々 and 〇 are letters).
TEST(IsAlphanumeric, TheMarksAnsweredInlineAgreeWithTheLibrary) {
    for (const auto& [from, to] : {std::pair<char32_t, char32_t>{0x2FF0, 0x303F}, {0xFEF0, 0xFF5F}})
        for (char32_t c = from; c <= to; ++c) {
            const bool library = u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC) ||
                                 u_charType(static_cast<UChar32>(c)) == U_DECIMAL_DIGIT_NUMBER ||
                                 u_charType(static_cast<UChar32>(c)) == U_LETTER_NUMBER ||
                                 u_charType(static_cast<UChar32>(c)) == U_OTHER_NUMBER;
            ASSERT_EQ(is_alphanumeric(c), library) << std::hex << static_cast<std::uint32_t>(c);
        }
    EXPECT_TRUE(is_alphanumeric(U'々'));
    EXPECT_TRUE(is_alphanumeric(U'〇'));
    EXPECT_TRUE(is_alphanumeric(U'１'));
    EXPECT_FALSE(is_alphanumeric(U'，'));
}

TEST(CountAlphanumeric, IdeographsLettersAndBrokenBytes) {
    for (char32_t c = 0x4E00; c <= 0x9FFF; ++c) {
        ASSERT_TRUE(u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC)) << std::hex << static_cast<unsigned>(c);
        ASSERT_TRUE(is_alphanumeric(c));
    }
    EXPECT_EQ(count_alphanumeric("我们3个, ok!"), 6u);
    EXPECT_EQ(count_alphanumeric("\xAA\xE4\xB8"), 0u);  // broken bytes, one would read as U+00AA
    EXPECT_EQ(count_alphanumeric("\xC2\xAA"), 1u);      // U+00AA itself is a letter
}
