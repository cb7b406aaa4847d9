// Caption re-timing: normalisation, bigram scores, segment splitting at pauses, the
// matching and the boundary placement.
#include <gtest/gtest.h>

#include "media/voice_align.h"

namespace velkaro::media {
namespace {

TEST(VoiceAlign, NormalisationAndScores) {
    EXPECT_EQ(normalized_chars("Ab, 1-Ü!"), (std::vector<char32_t>{U'a', U'b', U'1', U'ü'}));
    EXPECT_EQ(normalized_chars("你好。"), (std::vector<char32_t>{U'你', U'好'}));
    EXPECT_EQ(normalized_chars("İ").size(), 2u);  // a full lower-case mapping
    auto bg = [](const char* s) { return char_bigrams(normalized_chars(s)); };
    EXPECT_DOUBLE_EQ(bigram_dice(bg("abcd"), bg("a b c d")), 1.0);
    std::vector<BigramCounts> pieces{bg("ab"), bg("cd")};
    auto scores = line_match_scores({bg("abcd"), bg("x"), bg("zz")}, pieces, {{0, 2}, {0, 0}, {1, 2}});
    EXPECT_NEAR(scores[0], 0.8, 1e-12);
    EXPECT_EQ(scores[1], 0);
    EXPECT_EQ(scores[2], 0);
    EXPECT_EQ(bigram_dice({}, bg("ab")), 0);
}

TEST(VoiceAlign, Guards) {
    const std::vector<VoicePiece> seg{{"hello world", 0, 2}};
    EXPECT_FALSE(align_captions_to_voice({"hello"}, seg, {}, 2));
    EXPECT_FALSE(align_captions_to_voice({"hello", "world"}, {}, {}, 2));
    EXPECT_FALSE(align_captions_to_voice({"hello", "world"}, seg, {}, 0.3));
    // A poor match gives nothing.
    EXPECT_FALSE(align_captions_to_voice({"qqqq", "zzzz", "xxxx"}, {{"hello there", 0, 1}, {"general", 1, 2}}, {}, 2));
}

TEST(VoiceAlign, SplitsAtPausesAndPlacesBounds) {
    // ABCDEF from 0 to 2 s split at the pause in the middle; each line gets its half.
    auto r = align_captions_to_voice({"abc", "def"}, {{"ABCDEF", 0, 2}}, {{1.0, 0.3}}, 2.0);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->bounds, (std::vector<double>{0, 1.0, 2.0}));
    EXPECT_EQ(r->methods, (std::vector<std::string>{"txt+sil"}));
    EXPECT_EQ(r->scores, (std::vector<double>{1, 1}));
    // A short segment is never split: the first line gets it, the second none ("est").
    auto s = align_captions_to_voice({"abcdef", "gh", "ijkl"}, {{"ABCDEF", 0, 0.6}, {"IJKL", 2, 3}}, {{0.3, 0.4}}, 4.0);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->scores[1], 0);
    ASSERT_EQ(s->methods.size(), 2u);
    EXPECT_EQ(s->methods[0], "txt+sil");
    EXPECT_EQ(s->methods[1], "txt");
    // Without pauses, text boundaries: the midpoint between neighbouring pieces.
    auto t = align_captions_to_voice({"one two", "three four", "five"}, {{"one two", 0, 1}, {"three four", 1.2, 2}, {"five", 2.4, 3}},
                                     {}, 3.2);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->methods, (std::vector<std::string>{"txt", "txt"}));
    EXPECT_NEAR(t->bounds[1], 1.1, 1e-12);
    EXPECT_NEAR(t->bounds[2], 2.2, 1e-12);
    EXPECT_DOUBLE_EQ(t->bounds.back(), 3.2);
    EXPECT_DOUBLE_EQ(t->mean, 1.0);
    // Bounds keep 0.15 s apart and stop at d - 0.05.
    auto u = align_captions_to_voice({"ab", "cd", "ef"}, {{"ab", 0, 0.4}, {"cd", 0.4, 0.45}, {"ef", 0.45, 0.5}}, {}, 0.5);
    ASSERT_TRUE(u);
    EXPECT_NEAR(u->bounds[1], 0.4, 1e-12);
    EXPECT_NEAR(u->bounds[2], 0.45, 1e-12);  // 0.55 wanted, capped at d - 0.05
}

}  // namespace
}  // namespace velkaro::media
