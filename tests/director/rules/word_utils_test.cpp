#include "director/rules/word_utils.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velkaro::director {
namespace {

TEST(WordUtils, TokensFormsAndNgrams) {
    const auto recs = collect_normalized_tokens({new_dir_seg(0, 1, "we won the fight"), new_dir_seg(1, 2, "so we won the fight!")});
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[0].alnum_count, 13u);
    EXPECT_EQ(count_shared_pairs(recs[0].pairs, recs[1].pairs, 0), 3u);
    EXPECT_EQ(count_shared_pairs(recs[0].pairs, {}, 7), 7u);
    EXPECT_EQ(collect_token_forms({"two words", "我们赢了"}, 2), (std::vector<std::string>{" two words ", "我们赢了"}));
    ShingleSet set;
    insert_char_ngrams(set, U"abcdef", 3, 0, 0);
    EXPECT_EQ(set, (ShingleSet{"abc"}));
    insert_char_ngrams(set, U"abcdef", 3, 2, 1);
    EXPECT_EQ(set.size(), 1u);
    ShingleSet words;
    insert_word_ngrams(words, {"big", "boss", "fight"}, 3, 0);
    EXPECT_EQ(words, (ShingleSet{" big boss fight "}));
    ShingleSet pairs;
    insert_content_word_bigrams(pairs, {"won", "100", "gold"});
    EXPECT_TRUE(pairs.empty());
    for (const char* w : {"its", "it's", "gg", "2024"}) EXPECT_FALSE(is_content_word(w)) << w;
    for (const char* w : {"raid", "The"}) EXPECT_TRUE(is_content_word(w)) << w;
    ShingleSet over;
    collect_keys_over_count(over, {{"a", 3}, {"b", 2}}, 2);
    EXPECT_EQ(over, (ShingleSet{"a"}));
}

TEST(WordUtils, NamesClausesAndHeads) {
    EXPECT_EQ(collect_evidence_names_c({{1, "Mining"}, {2, "Kill: Hogger（精英）"}, {3, "a: b: c"}, {4, "x"}}),
              (std::vector<std::string>{"Mining", "Hogger", "c", "x"}));
    EXPECT_EQ(collect_evidence_names_b({{100, "12:05：击杀：霍格【完成】"}}, 100), (std::vector<std::string>{"05"}));
    EXPECT_EQ(collect_evidence_names_b({{85, "a:bc"}, {100.04, "a:de"}, {84.9, "a:fg"}, {100.1, "a:hi"}}, 100),
              (std::vector<std::string>{"bc", "de"}));
    EXPECT_EQ(trim_end_punct_each({"打完了！。", "好。 "}, {0, 1}), (std::vector<std::string>{"打完了", "好。"}));
    const std::string text = "甲乙，丙丁。";
    const std::vector<std::string_view> clauses = {std::string_view(text).substr(0, 9), std::string_view(text).substr(9)};
    EXPECT_EQ(clause_text_with_edits(clauses, text, {{6, 12, "X"}}), (std::vector<std::string>{"甲乙，", "丙丁。"}));
    EXPECT_EQ(clause_text_with_edits(clauses, text, {}), (std::vector<std::string>{"甲乙，", "丙丁。"}));
    EXPECT_FALSE(contains_word_head(U"暴风城", "暴"));
    EXPECT_TRUE(contains_word_head(U"去暴风", "暴风城"));
    EXPECT_TRUE(ends_with_sentence_punct("ok!"));
    EXPECT_FALSE(ends_with_sentence_punct("好…"));
    EXPECT_EQ(collect_normalized_numbers({"第一次", "第一百次"}), (std::vector<std::string>{"第1百次"}));
    ShingleSet tri;
    window_has_function_word(tri, U"打完了", 0);
    window_has_function_word(tri, U"大BOSS", 0);
    window_has_function_word(tri, U"第3波", 0);
    EXPECT_EQ(tri, (ShingleSet{"大BO"}));
}

}  // namespace
}  // namespace velkaro::director
