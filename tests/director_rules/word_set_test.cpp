#include "director_rules/word_set.h"

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace velkaro::director {
namespace {

// Whether any word is a substring, the way the rules asked it before the set existed.
bool searched(std::string_view text, const std::vector<std::string>& words) {
    for (const auto& w : words)
        if (text.find(w) != std::string_view::npos) return true;
    return false;
}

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
        SetCase{"longer_than_the_rest", {"abcdef"}, {"abcde", "xabcdef", "abcdeF"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velkaro::director
