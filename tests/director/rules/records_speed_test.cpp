#include <algorithm>
#include <cctype>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "director/rules/word_search.h"

#include "director/rules/text_forms.h"
#include "director/rules/utf8_step.h"
#include "util/text.h"
#include "director/rules/word_record.h"
#include "director/rules/word_set.h"

namespace velkaro::director {
namespace {

using test::searched;

// `word`, whole and cut short, placed at every offset of a stretch of `filler` (0 to 20 bytes
// before it, 0 to 18 after): `check` is given each text and a note of where the word lies.
template <class Check>
void for_each_placement(const std::string& word, const std::string& filler, Check check) {
    for (std::size_t before = 0; before <= 20; ++before)
        for (std::size_t after = 0; after <= 18; ++after)
            for (std::size_t cut = 0; cut <= word.size(); ++cut)
                check(filler.substr(0, before) + word.substr(0, cut) + filler.substr(0, after),
                      std::to_string(before) + " " + std::to_string(cut) + " " + std::to_string(after));
}

struct PlacedCase {
    const char* name;
    std::vector<std::string> words;
    std::string word;    // placed at every offset of the filler
    std::string filler;  // bytes that begin no word of the set
};
class WordAtEveryPlace : public ::testing::TestWithParam<PlacedCase> {};

// A scan passes over bytes sixteen or four at a time: a word at any offset from a block's
// start, across two blocks, at the text's end, or cut short by it is found as searching
// finds it, by both scans.
TEST_P(WordAtEveryPlace, IsFoundAsSearchingFindsIt) {
    const auto& c = GetParam();
    const WordSet set(c.words);
    for_each_placement(c.word, c.filler, [&](const std::string& text, const std::string& where) {
        ASSERT_EQ(set.scan(text), searched(text, c.words)) << where;
        ASSERT_EQ(set.scan_ascii_folded(text), searched(ascii_lower(text), c.words)) << where;
    });
}

INSTANTIATE_TEST_SUITE_P(
    Table, WordAtEveryPlace,
    ::testing::Values(PlacedCase{"one_byte_word", {"w", "阵亡"}, "w", std::string(24, '.')},
                      PlacedCase{"two_byte_word", {"é", "zz"}, "é", "abcdefghijklmnopqrstuvxy"},
                      PlacedCase{"cjk_word", {"阵亡", "了吧"}, "阵亡", "我我我我我我我我我我我"},
                      PlacedCase{"ascii_word_in_any_case", {"cooldown", "k"}, "CoolDown", std::string(24, '-')},
                      PlacedCase{"lower_case_one_byte_word", {"k"}, "K", "我我我我我我我我我我我"},
                      // lead bytes under ten high halves: some share a bit, so the filler's
                      // bytes look like leads to the sixteen-byte test and must be read again
                      PlacedCase{"high_halves_sharing_bits",
                                 {"\x01" "a", "\x11" "b", "!c", "1d", "Ae", "Qf", "ag", "qh", "é", "阵"},
                                 "\x11" "b",
                                 std::string(24, '\xE1')}),
    [](const auto& info) { return std::string(info.param.name); });

// The words are numbered in the order first seen, set 0 first, the empty word left out:
// callers map word k back to the k-th non-empty word of set 0.
TEST(WordRecordsSpeed, UnionNumbersWordsInOrderFirstSeen) {
    const WordUnion words({{"寒冰箭", "", "火球术", "Frost"}, {"火球术", "冰霜新星", "寒冰箭"}, {"", "Nova"}});
    EXPECT_EQ(words.words(), (std::vector<std::string>{"寒冰箭", "火球术", "Frost", "冰霜新星", "Nova"}));
    EXPECT_TRUE(words.word_in_set(0, 1));
    EXPECT_TRUE(words.word_in_set(3, 1));
    EXPECT_FALSE(words.word_in_set(2, 1));
}

struct UnionPlacedCase {
    const char* name;
    std::vector<std::vector<std::string>> sets;
    std::string word;    // placed at every offset of the filler
    std::string filler;
};
class UnionWordAtEveryPlace : public ::testing::TestWithParam<UnionPlacedCase> {};

// The union reads sixteen bytes at a time, compares the eight bytes after a word's first
// three in one step and any past them after: a word at any offset from a block's start,
// across two blocks, at the text's end or cut short by it, and words differing only in a
// byte past the eleventh, are found as searching each word finds them.
TEST_P(UnionWordAtEveryPlace, FindsWhatSearchingEachWordFinds) {
    const auto& c = GetParam();
    const WordUnion words(c.sets);
    for_each_placement(c.word, c.filler, [&](const std::string& text, const std::string& where) {
        std::vector<WordUnion::Hit> hits;
        words.find_all(text, hits);
        ASSERT_TRUE(std::is_sorted(hits.begin(), hits.end(), [](const auto& a, const auto& b) { return a.begin < b.begin; }))
            << where;
        std::vector<std::tuple<std::size_t, std::size_t, std::string>> found, expected;
        for (const auto& h : hits) found.emplace_back(h.begin, h.end, words.words()[h.word]);
        for (const auto& w : words.words())
            for (std::size_t p = text.find(w); p != std::string::npos; p = text.find(w, p + 1))
                expected.emplace_back(p, p + w.size(), w);
        std::sort(found.begin(), found.end());
        std::sort(expected.begin(), expected.end());
        ASSERT_EQ(found, expected) << where;
    });
}

INSTANTIATE_TEST_SUITE_P(
    Table, UnionWordAtEveryPlace,
    ::testing::Values(
        // words of one character to seven, sharing their first, in two sets
        UnionPlacedCase{"cjk_words_sharing_a_first_character",
                        {{"人", "人生", "人生就像钓鱼"}, {"人生就", "人生就像钓鱼吧", "人们"}},
                        "人生就像钓鱼吧",
                        "我我我我我我我我我我我"},
        // words of twelve bytes and more that differ only past their eleventh byte
        UnionPlacedCase{"long_words_differing_late",
                        {{"abcdefghijklm", "abcdefghijkl"}, {"abcdefghijkx", "abcdefghijklmnopq"}},
                        "abcdefghijklmnopq",
                        std::string(24, '-')},
        // one-byte, two-byte and longer words led by the same byte
        UnionPlacedCase{"every_length_from_one_lead", {{"k", "ki"}, {"kil", "kill", "killed"}, {"é"}}, "killed", "éééééééééééé"}),
    [](const auto& info) { return std::string(info.param.name); });

struct FoldCase {
    const char* name;
    std::vector<std::string> words;
    std::string text;
    bool found;  // in the text with A-Z lowered
};
class FoldedScan : public ::testing::TestWithParam<FoldCase> {};

// The folded scan reads the text as if A-Z were lowered: a capital in a word can never be
// met, and only A-Z fold (not the other bytes sharing their low bits).
TEST_P(FoldedScan, ReadsTheTextWithAToZLowered) {
    const auto& c = GetParam();
    const WordSet set(c.words);
    EXPECT_EQ(set.scan_ascii_folded(c.text), c.found);
    EXPECT_EQ(set.scan_ascii_folded(c.text), set.scan(ascii_lower(c.text)));
}

INSTANTIATE_TEST_SUITE_P(
    Table, FoldedScan,
    ::testing::Values(FoldCase{"capitals_folded", {"got killed"}, "I GOT Killed there", true},
                      FoldCase{"a_capital_in_the_word_is_never_met", {"Ab", "W"}, "Ab and W", false},
                      FoldCase{"bytes_beside_the_letters_stay", {"[", "`"}, "{ @ ~", false},
                      FoldCase{"bracket_next_to_z", {"z["}, "Z[", true},
                      FoldCase{"non_ascii_kept", {"é"}, "É", false},
                      FoldCase{"empty_word_everywhere", {"", "x"}, "", true}),
    [](const auto& info) { return std::string(info.param.name); });

// A narration the records hold is answered whole from the sets it holds a word of, and a
// stretch of it from the hits inside it; the same narration rewritten in place (as many
// bytes) must not be answered from the old record, whole or in stretches.
TEST(WordRecordsSpeed, WholeAndStretchesFollowTheBytes) {
    const std::vector<std::vector<std::string>> sets{{"阵亡"}, {"继续"}, {"ab"}};
    const auto words = std::make_shared<const WordUnion>(sets);
    std::string narration = "我阵亡了，继续往前ab";
    WordRecords records(words);
    records.add_all({narration});
    for (std::size_t k = 0; k < sets.size(); ++k) EXPECT_EQ(records.answer(k, narration), 1) << k;
    const std::string_view view(narration);
    EXPECT_EQ(records.answer(0, view.substr(3, 6)), 1);   // 阵亡 exactly
    EXPECT_EQ(records.answer(0, view.substr(3, 5)), 0);   // cut inside 亡
    EXPECT_EQ(records.answer(1, view.substr(0, 15)), 0);  // ends before 继续
    EXPECT_EQ(records.answer(2, view.substr(view.size() - 2)), 1);
    narration.replace(3, 6, "没事");
    EXPECT_EQ(records.answer(0, narration), -1);
    EXPECT_EQ(records.answer(1, view.substr(15, 6)), 1);  // 继续, bytes unchanged
}

// A question about a narration the quick looks (the record last found, the next one) miss
// is answered from the narration's own record, found among all of them; the same bytes
// elsewhere in memory, which no record read, are not answered.
TEST(WordRecordsSpeed, NarrationsAskedOutOfOrderAreFoundAmongAll) {
    const std::vector<std::vector<std::string>> sets{{"阵亡"}, {"继续"}};
    const auto words = std::make_shared<const WordUnion>(sets);
    std::vector<std::string> narrations;
    for (int k = 0; k < 40; ++k)
        narrations.push_back((k % 3 == 0 ? std::string("我阵亡了，") : std::string("大家跟上，")) + std::to_string(k) +
                             (k % 5 == 0 ? "继续往前" : "慢慢走吧"));
    WordRecords records(words);
    records.add_all(std::vector<std::string_view>(narrations.begin(), narrations.end()));
    for (const int k : {37, 2, 19, 0, 39, 11, 26, 5, 33, 14}) {
        const std::string& n = narrations[static_cast<std::size_t>(k)];
        for (std::size_t set = 0; set < sets.size(); ++set) {
            EXPECT_EQ(records.answer(set, n), searched(n, sets[set]) ? 1 : 0) << k << " set " << set;
            EXPECT_EQ(records.answer(set, std::string_view(n).substr(3)), searched(n.substr(3), sets[set]) ? 1 : 0)
                << k << " set " << set;
        }
        const std::string copy = n;  // the same bytes where no record lies
        EXPECT_EQ(records.answer(0, copy), -1) << k;
    }
}

// The sets a narration holds a word of are kept as bits, 64 sets to a word: every set of a
// union of one word's worth, of two, and of more is answered as searching answers.
TEST(WordRecordsSpeed, EverySetOfAnyNumberAnswers) {
    for (const std::size_t count : {1, 64, 65, 128, 129, 200}) {
        std::vector<std::vector<std::string>> sets;
        for (std::size_t k = 0; k < count; ++k) sets.push_back({"w" + std::to_string(k) + "_"});
        const auto words = std::make_shared<const WordUnion>(sets);
        std::string narration = "开始";
        for (std::size_t k = 0; k < count; k += 3) narration += "w" + std::to_string(k) + "_，";
        WordRecords records(words);
        records.add_all({narration});
        for (std::size_t k = 0; k < count; ++k)
            ASSERT_EQ(records.answer(k, narration), searched(narration, sets[k]) ? 1 : 0) << count << " set " << k;
    }
}

struct EditCase {
    const char* name;
    std::string before, after;  // a narration, and the form a rule gave it
};
class RefreshedNarration : public ::testing::TestWithParam<EditCase> {};

// A narration recorded anew takes the hits of the bytes it shares with its old form at its
// start and end from the old record: every set over every stretch of the new form is
// answered as searching the stretch answers, words across the edge of a change included.
TEST_P(RefreshedNarration, AnswersAsSearchingTheNewForm) {
    const auto& c = GetParam();
    const std::vector<std::vector<std::string>> sets{{"阵亡了", "a"}, {"继续往前走", "ab"}, {"走吧", "吧大"}, {"b", "了，"}};
    const auto words = std::make_shared<const WordUnion>(sets);
    std::vector<std::string> narrations{c.before, "别的旁白，继续往前走吧"};
    WordRecords records(words);
    records.add_all(std::vector<std::string_view>(narrations.begin(), narrations.end()));
    narrations[0] = c.after;
    records.refresh(narrations[0], 0);
    const std::string_view text(narrations[0]);
    for (std::size_t a = 0; a < text.size(); ++a)
        for (std::size_t b = a + 1; b <= text.size(); ++b)
            for (std::size_t k = 0; k < sets.size(); ++k)
                ASSERT_EQ(records.answer(k, text.substr(a, b - a)), searched(text.substr(a, b - a), sets[k]) ? 1 : 0)
                    << "[" << a << ", " << b << ") set " << k;
    EXPECT_EQ(records.answer(1, narrations[1]), 1);  // the next narration's record still answers
}

INSTANTIATE_TEST_SUITE_P(
    Table, RefreshedNarration,
    ::testing::Values(EditCase{"clause_dropped_inside", "我阵亡了，继续往前走吧，大家跟上", "我阵亡了，大家跟上"},
                      EditCase{"clause_dropped_at_start", "我阵亡了，继续往前走吧，大家跟上", "继续往前走吧，大家跟上"},
                      EditCase{"clause_dropped_at_end", "我阵亡了，继续往前走吧，大家跟上", "我阵亡了，继续往前走吧"},
                      // the change makes a word across its edges, and unmakes one
                      EditCase{"word_made_across_the_change", "继续往x走吧ab", "继续往前走吧ab"},
                      EditCase{"word_unmade_across_the_change", "继续往前走吧ab", "继续往x走吧ab"},
                      EditCase{"longer_and_shifted", "ab阵亡了ab", "ab阵亡了，继续往前走吧大家ab"},
                      EditCase{"one_byte_changed", "aaaaaaaaaaaaaaaaaaaab", "aaaaaaaaaaaaaaaaaaaaa"},
                      EditCase{"nothing_shared", "阵亡了", "ab继续"},
                      EditCase{"the_same_bytes", "阵亡了，继续往前走吧", "阵亡了，继续往前走吧"}),
    [](const auto& info) { return std::string(info.param.name); });

// The last bytes of a text are read as the block that ends with it: a letter or a sign
// lowering to one among them, after any number of letterless bytes, is seen.
TEST(LowerMayHoldAsciiLetters, SeesTheLastBytesOfEveryLength) {
    for (const std::string_view last : {"Z", "\u212A", "\u0130", "\xE2\x84", "\xC4", "7", "\uFF21"})
        for (std::size_t k = 0; k <= 40; ++k) {
            const std::string text = std::string(k, '1') + std::string(last);
            const std::string lower = lower_full(text);
            const bool letter = std::any_of(lower.begin(), lower.end(), [](char c) { return c >= 'a' && c <= 'z'; });
            EXPECT_EQ(lower_may_hold_ascii_letters(text), letter) << k << ": " << last;
        }
}

// The counts read ASCII and three-byte characters in place: they agree with decoding each
// character, for every kind of lead byte, broken and cut sequences included.
TEST(CountsInPlace, AgreeWithDecodingEachCharacter) {
    for (const std::string_view text :
         {"我们3个, ok!", "ｏｋ１，。「」", "かなカナ한국어", "\xE1\x80\x80\xEC\xBF\xBF\xEE\x80\x80\xEF\xBF\xBD",
          "\xED\x9F\xBF\xED\xA0\x80", "\xE0\xA0\x80\xE0\x9F\xBF", "é𝐀ǅ", "\xE4\xB8", "\xE4\xB8x好", "\xAA\xE4\xB8\xAD"}) {
        std::size_t chars = 0, alnum = 0;
        for (std::size_t i = 0; i < text.size(); ++chars) {
            char32_t c;
            const std::size_t len = utf8_step(text, i, c);
            if (len == 1 && static_cast<unsigned char>(text[i]) >= 0x80) c = 0xFFFD;
            alnum += is_unicode_alphanumeric_slow(c) || (c < 0x80 && std::isalnum(static_cast<int>(c)));
            i += len;
        }
        EXPECT_EQ(char_count(text), chars) << text;
        EXPECT_EQ(count_alphanumeric(text), alnum) << text;
    }
}

// A caseless list's ASCII words sought in the narration as it stands: every case of the
// text, and the two signs lowering to ASCII letters, as lowering the text finds them.
TEST(LowerCaseWordsSpeed, AsciiWordsInAnyCaseOfTheText) {
    static constexpr std::string_view kWords[] = {"got killed", "k", "阵亡"};
    const LowerCaseWords words{std::span<const std::string_view>(kWords)};
    for (const std::string_view text : {"I GOT KILLED", "i got Killed!", "gotkilled", "\xE2\x84\xAA", "\xC4\xB0",
                                        "全服阵亡", "nothing here", "OK"}) {
        const std::string lower = lower_full(text);
        const bool expected = lower.find("got killed") != std::string::npos || lower.find('k') != std::string::npos ||
                              lower.find("阵亡") != std::string::npos;
        EXPECT_EQ(words.any_in_lower_of(text), expected) << text;
    }
}

}  // namespace
}  // namespace velkaro::director
