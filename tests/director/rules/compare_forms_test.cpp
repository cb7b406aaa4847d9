#include "director/rules/compare_forms.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velkaro::director {
namespace {

TEST(Fnv1a32, PublishedVectors) {
    EXPECT_EQ(fnv1a_32(""), 0x811c9dc5u);
    EXPECT_EQ(fnv1a_32("a"), 0xe40c292cu);
    EXPECT_EQ(fnv1a_32("foobar"), 0xbf9cf968u);
}

TEST(ComparableForm, LatinAndEastAsian) {
    struct Row {
        std::string text, form;
        std::size_t units;
    };
    const std::vector<Row> rows = {
        {"Hello, World! It's fine.", " hello world it's fine ", 4},
        {"我们赢了，GG!", "我们赢了GG", 6},
        {"", "  ", 0},
        {"… —", "  ", 0},
        {"Don't STOP—now!", " don't stop now ", 3},
        {"\u0130stanbul", " i\u0307stanbul ", 1},  // full lower-casing grows the word
    };
    for (const auto& r : rows) {
        const auto f = comparable_form(r.text);
        EXPECT_EQ(f.text, r.form) << r.text;
        EXPECT_EQ(f.units, r.units) << r.text;
    }
    EXPECT_EQ(opening_key("We did it, we really did it"), "we did it we");
    EXPECT_EQ(opening_key("We did it"), std::nullopt);
    EXPECT_EQ(opening_key("今天我们去打副本"), "今天我们去");
    EXPECT_EQ(opening_key("打副本"), std::nullopt);
    EXPECT_EQ(long_clause_form_of("one two three four", 5), std::nullopt);
    EXPECT_EQ(long_clause_form_of("one two three four five", 5), " one two three four five ");
}

TEST(BigramSet, UnitsAndPairs) {
    const std::uint32_t go = fnv1a_32("go") | 0x80000000u;
    EXPECT_EQ(bigram_set_of("Go go GO"), (BigramSet{{go, go}}));
    EXPECT_EQ(bigram_set_of("好"), (BigramSet{{0x597D, 0}}));
    EXPECT_TRUE(bigram_set_of("").empty());
    EXPECT_EQ(bigram_set_of("'tis rock'n'roll"),
              (BigramSet{{fnv1a_32("tis") | 0x80000000u, fnv1a_32("rock'n'roll") | 0x80000000u}}));
    // Extension A counts as wide East-Asian text; the Kelvin sign lower-cases to k.
    EXPECT_EQ(bigram_set_of("\u3400\u212A"), (BigramSet{{0x3400, U'k'}}));
    EXPECT_EQ(bigram_set_of("\u212Aa"), (BigramSet{{fnv1a_32("ka") | 0x80000000u, 0}}));
}

TEST(ShingleSet, WordsAndCharacters) {
    EXPECT_EQ(shingle_set_of(true, "the boss fight was long"), (ShingleSet{"boss fight"}));
    EXPECT_TRUE(shingle_set_of(false, "我的天哪").empty());
    EXPECT_EQ(shingle_set_of(false, "打副本"), (ShingleSet{"打副本"}));
    EXPECT_TRUE(shingle_set_of(false, "GG").empty());
    EXPECT_TRUE(shingle_set_of(false, "打3本").empty());
    EXPECT_FALSE(is_content_word("123"));
    EXPECT_TRUE(is_content_word("12a"));
    EXPECT_FALSE(is_content_word("while"));
    ShingleSet w;
    insert_char_windows(U"abcd", 2, w);
    EXPECT_EQ(w, (ShingleSet{"ab", "bc", "cd"}));
    ShingleSet none;
    insert_char_windows(U"a", 2, none);
    insert_char_windows(U"abcd", 2, none, 2, 1);
    EXPECT_TRUE(none.empty());
    ShingleSet words;
    insert_word_window({"a", "b", "c"}, 1, 2, words);
    EXPECT_EQ(words, (ShingleSet{" b c "}));
    EXPECT_EQ(keep_counts_above({{"x", 3}, {"y", 2}}, 2), (ShingleSet{"x"}));
}

TEST(CharRuns, WordCharsAndReversed) {
    std::string out;
    take_word_chars(U"Then, he", out);
    EXPECT_EQ(out, "Then");
    std::string rev;
    append_chars_reversed(U"cba", rev);
    EXPECT_EQ(rev, "abc");
}

}  // namespace
}  // namespace velkaro::director
