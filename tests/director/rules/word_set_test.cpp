#include "director/rules/word_set.h"

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "director/rules/word_search.h"

namespace velkaro::director {
namespace {

using test::searched;

struct SetCase {
    const char* name;
    std::vector<std::string> words;
    std::vector<std::string> texts;
};
class WordSetTable : public ::testing::TestWithParam<SetCase> {};

TEST_P(WordSetTable, AgreesWithSearchingEachWord) {
    const WordSet set(GetParam().words);
    for (const auto& t : GetParam().texts) EXPECT_EQ(set.any_in(t), searched(t, GetParam().words)) << t;
}

INSTANTIATE_TEST_SUITE_P(
    Table, WordSetTable,
    ::testing::Values(
        // 人生 and 人们 share their first two bytes (and 人 its first three): both are compared
        SetCase{"shared_lead_bytes", {"人生就像", "人们", "意义"},
                {"人生就像钓鱼", "人生不易", "人们都来了", "人", "", "这很有意义", "意", "义意"}},
        SetCase{"word_at_the_very_end", {"ab", "努力"}, {"xxab", "xxa", "b", "要努力", "要努"}},
        SetCase{"one_byte_words", {"x", "好的"}, {"abc", "wxy", "好", "好的", ""}},
        SetCase{"empty_word_is_everywhere", {"", "zz"}, {"", "abc"}},
        SetCase{"no_words", {}, {"", "abc"}},
        SetCase{"longer_than_the_rest", {"abcdef"}, {"abcde", "xabcdef", "abcdeF"}},
        // a word that begins inside another word's match, and one that ends the text
        SetCase{"overlapping_words", {"死了", "了吧", "阵亡"}, {"他死", "他死了", "了吧", "快了吧", "阵", "亡阵", "阵亡"}},
        // two-byte words: any third byte may follow them, or none (the text's last two bytes)
        SetCase{"two_byte_words", {"ab", "é"}, {"ab", "abc", "xab", "café", "cafe", "é", "e\xcc\x81", "a", "b a"}},
        SetCase{"word_at_the_start_and_end", {"冷却", "码"}, {"冷却时间", "三十码", "码", "冷", "却冷", "码的"}},
        // bytes, not letters: the set folds no case
        SetCase{"case_is_kept", {"Cooldown", "w"}, {"cooldown", "COOLDOWN", "Cooldown!", "W", "wait"}},
        // a truncated character in front of a word does not hide it
        SetCase{"broken_utf8_before_a_word", {"全服"}, {"\xe5\x85全服", "\xe5全服第一", "\xe5\x85\xa8"}},
        // a listed word that begins inside a character is still found there
        SetCase{"word_from_inside_a_character", {"\x85\xa8服", "z"}, {"全服", "服", "全", "\x85\xa8服"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Every word of a mixed list, and many texts cut from a run of them with a stray byte here
// and there, against searching each word: a position the hashed table wrongly passed over
// would show here.
TEST(WordSet, AgreesWithSearchingOverManyCutTexts) {
    const std::vector<std::string> words{"阵亡", "死了", "被击杀", "got killed", "w", "Ab", "人生", "人们", "é", "了"};
    std::vector<std::string> without_one = words;  // no one-byte word, so the pair scan answers alone
    std::erase(without_one, "w");
    const std::string run = "我阵亡了被击got killed杀人生人Ab们é死了wxyz人们\xe4\xba阵亡被击杀";
    for (const auto* list : std::array<const std::vector<std::string>*, 2>{&words, &without_one}) {
        const WordSet set(*list);
        for (std::size_t a = 0; a < run.size(); ++a)
            for (std::size_t b = a; b <= run.size(); ++b) {
                const std::string_view t = std::string_view(run).substr(a, b - a);
                ASSERT_EQ(set.any_in(t), searched(t, *list)) << a << ".." << b;
            }
    }
}

}  // namespace
}  // namespace velkaro::director
