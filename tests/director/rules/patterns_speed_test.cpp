// The pattern rules' shortcuts against the plain way each stands for. The punctuation
// widening finds the marks sixteen bytes at a time and tests the characters next to each by
// their bytes; these cases hold it against widening read character by character: marks at
// both ends, at the edges of the sixteen-byte blocks, of several kinds in one text, beside
// the first and last characters of each neighbouring range and just outside them, beside
// cut-short and invalid bytes, and next to each other. Then the time-code and pattern word
// sets (with and without narration records), the speaking time of a clause, the phrase cuts
// by bytes, and taking the held segments.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "director/rules/game_text.h"
#include "director/rules/requests.h"
#include "director/rules/rules_fixture.h"
#include "director/rules/text_rules_group.h"
#include "director/rules/text_rules_pass.h"
#include "director/rules/text_rules_patterns.h"
#include "director/rules/timing.h"
#include "director/rules/word_record.h"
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
        "abcdefghijklmno,中",  // the mark ends the first block of sixteen bytes
        "abcdefghijklmnop,中", // and begins the second
        "中中中中中,中中中中中!x中中中中中?",  // marks at bytes 15, 31 and 47
        "中中中中中x:中中中中中;",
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
        // blocks without a byte of the marks' range are passed over whole; digits and other
        // bytes of the range are no marks
        "中中中中中中中中中中中中中中中中,中",
        "中中中中中!中中中中中中", "中中中中中?中中中中中中",  // the only byte of its block in the range, at each end of it
        "中中中中中:中中中中中中", "中中中中中;中中中中中中",
        "0123456789012345中,0123456789\"#$%&'()*+-./<=>中",
        "\xE2\x80\x94,\xE2\x80\x94!\xF0\x9F\x98\x80;\xF0\x9F\x98\x80",  // U+2014 and an emoji beside marks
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

// The pattern rules pass over a narration by the fixed word sets of their patterns (the time
// code's unit and mark, the drop-clause words, the musing verbs, the reference subjects), which
// the narration records answer. Each case runs with the records, as the pass does, and
// without them, where every set scans: a set that missed one of its pattern's words, or a
// record that answered for bytes since rewritten, would leave the narration as it was.
struct PatternCase {
    std::string style, narration, out;
    bool keep = true;
};

struct RuleGroup : test::TextRulesGroup {
    void run_rules(bool with_records) {
        TextRulesRun run = run_record();
        WordRecords words(WordUnion::current());
        std::vector<std::string_view> texts;
        for (const DirSeg& seg : segs) texts.push_back(seg.narration);
        words.add_all(texts);
        std::optional<WordRecordScope> asked;
        if (with_records) {
            asked.emplace(words);
            run.clause_cache.set_records(&words);
            run.phrase_cache.set_records(&words);
        }
        run_pattern_and_class_rules(run);
        run_game_style_text_rules(run);
    }
};

TEST(PatternRuleWordSets, AgreeWithThePatternsWithAndWithoutRecords) {
    const std::vector<PatternCase> cases = {
        // the time code goes first; the clause rule then reads the rewritten narration
        {"game", "好。120秒，记得点赞。对面已经没蓝了。", "好。对面已经没蓝了。"},
        {"game", "好。1200s, 一键三连走一波。对面已经没蓝了。", "好。对面已经没蓝了。"},
        {"game", "120秒：", "120秒：", false},
        // the pattern's digits and white space are those of every script
        {"game", "好。１２０秒，对面已经没蓝了。", "好。对面已经没蓝了。"},
        {"game", "好。120\u3000秒\u3000，对面已经没蓝了。", "好。对面已经没蓝了。"},
        {"game", "好。120\u00A0s\t:对面已经没蓝了。", "好。对面已经没蓝了。"},
        {"game", "Yes! this is 1200 s , go on now.", "Yes! this is 1200 s , go on now."},  // no mark before the digits
        {"game", "Yes, guards! 1200 s , go on now.", "Yes, guards! go on now."},
        {"game", "Yes! 1200s. go on, it is fine.", "Yes! 1200s. go on, it is fine."},  // no comma or colon after
        {"game", "好。120秒钟，对面已经没蓝了。", "好。120秒钟，对面已经没蓝了。"},
        // units past the first sixteen bytes, at the edges of the blocks the unit search reads
        {"game", "Yes, guards say! 1200 s , go on now.", "Yes, guards say! go on now."},
        {"game", "Yes, guard says! 120 s: go on now.", "Yes, guard says! go on now."},
        {"game", "Yes, guardsmen! 123s, go on now.", "Yes, guardsmen! go on now."},
        {"game", "对面已经没蓝了好。120秒，对面已经没蓝了。", "对面已经没蓝了好。对面已经没蓝了。"},
        {"game", "对面已经没蓝了好吧。120秒，对面已经没蓝了。", "对面已经没蓝了好吧。对面已经没蓝了。"},
        {"game", "Yes, guards say! go on now 1200s", "Yes, guards say! go on now 1200s"},  // a unit at the end
        {"game", "关注我吧。对面已经没蓝了。", "对面已经没蓝了。"},
        {"game", "关注一下。对面已经没蓝了。", "关注一下。对面已经没蓝了。"},  // 关注 without 我
        // a clause is flagged by the words inside it: one cut across two clauses flags neither
        {"game", "点，赞一下。对面已经没蓝了。", "点，赞一下。对面已经没蓝了。"},
        {"game", "这个，职业太强了。对面已经没蓝了。", "这个，职业太强了。对面已经没蓝了。"},
        // every verb of the musing pattern, and a subject without one
        {"game", "我们在想怎么打。对面已经没蓝了。", "对面已经没蓝了。"},
        {"game", "自己感觉能赢。对面已经没蓝了。", "对面已经没蓝了。"},
        {"game", "我寻思能打。对面已经没蓝了。", "对面已经没蓝了。"},
        {"game", "我想这波能赢。对面已经没蓝了。", "我想这波能赢。对面已经没蓝了。"},
        {"game", "觉得这波能赢。对面已经没蓝了。", "觉得这波能赢。对面已经没蓝了。"},  // a verb without its subject
        // every word of the reference-subject pattern, and a near miss
        {"game", "这个天赋真好用。对面已经没蓝了。", "对面已经没蓝了。"},
        {"game", "对面已经没蓝了。还是这套打法舒服。", "对面已经没蓝了。"},
        {"game", "这个职务太累了。对面已经没蓝了。", "这个职务太累了。对面已经没蓝了。"},
    };
    for (const bool with_records : {true, false}) {
        for (const auto& c : cases) {
            RuleGroup g;
            g.style = c.style;
            g.segs = test::spaced_segs({c.narration}, 10, 5);
            g.run_rules(with_records);
            EXPECT_EQ(g.segs[0].narration, c.out) << c.narration << (with_records ? " (records)" : " (scans)");
            EXPECT_EQ(g.segs[0].keep, c.keep) << c.narration;
        }
    }
}

// The speaking time of a clause counts CJK ideographs by their bytes and reads every other
// character whole; these cases hold it against counting read character by character,
// at the edges of the ideograph range and beside cut-short characters.
TEST(SpokenClauseSeconds, AgreesWithReadingByCharacters) {
    const auto by_characters = [](std::string_view s) {
        std::size_t ideographs = 0, words = 0;
        bool in_word = false;
        for (std::size_t i = 0; i < s.size();) {
            char32_t c;
            i += decode_utf8_scalar(s, i, c);
            if (c >= 0x4E00 && c <= 0x9FFF) ++ideographs;
            const bool w = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '\'';
            if (w && !in_word) ++words;
            in_word = w;
        }
        return std::pair{ideographs, words};
    };
    const std::vector<std::string> texts = {
        "", "中文字", "abc中def", "it's 3 words", "\xE4\xB7\xBF\xE4\xB8\x80\xE9\xBF\xBF\xEA\x80\x80",
        "\xE4\xB8", "\xE4\xB8x", "ab\xE4\xB8\xAD" "cd\xE9", "\xE9\xBF", "\xB8\x80" "ab", "中，go！好", "\xE5\x41\x80\xE5\x80\x80",
        // ASCII read sixteen bytes at a time: words across the edges of the blocks, bytes just
        // outside the letter and digit ranges, and blocks cut by another character
        "abcdefghijklmnopqrstuvwxyz0123456789", "fifteen bytes. word", "sixteen bytes...word", "0123456789abcde f",
        "@[`{/:'AZaz09 x@y[z`w{v/u:t", "It's 12 o'clock, we push again now.中国 I keep casting Frostbolt!",
        "aaaaaaaaaaaaaaa中bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb", "a b c d e f g h i j k l m n o p q r s t u v",
        "\x7F\x01 x\x1F\x20y                 z"};
    for (const auto& t : texts) {
        // two texts with the same counts take the same time; one more ideograph or word takes longer
        const auto [ideographs, words] = by_characters(t);
        std::string same;
        for (std::size_t k = 0; k < ideographs; ++k) same += "中";
        for (std::size_t k = 0; k < words; ++k) same += " w";
        EXPECT_DOUBLE_EQ(spoken_clause_seconds(t), spoken_clause_seconds(same)) << testing::PrintToString(t);
        EXPECT_LT(spoken_clause_seconds(t), spoken_clause_seconds(same + "中")) << testing::PrintToString(t);
    }
}

// Phrases are cut after each mark by a walk that tests only the bytes a mark may begin with,
// found sixteen bytes at a time: leads of other characters, and marks cut short at the end,
// cut nothing; a mark across two blocks cuts once.
TEST(SplitPhrasesBytes, LeadsThatBeginNoMark) {
    struct Case {
        std::string text;
        std::vector<std::string> phrases;
    };
    const std::vector<Case> cases = {
        {"先打\xEF\xBC\x9A再跑", {"先打\xEF\xBC\x9A再跑"}},      // full-width colon: no mark
        {"先打\xEF\xBC", {"先打\xEF\xBC"}},                      // a full-width comma cut short
        {"先打\xE3\x80", {"先打\xE3\x80"}},                      // an ideographic full stop cut short
        {"先打\xE3\x80\x81再跑", {"先打\xE3\x80\x81再跑"}},      // the ideographic comma is no mark
        {"a\xEF\xBC\x81" "b\xE3\x80\x82" "c?", {"a\xEF\xBC\x81", "b\xE3\x80\x82", "c?"}},
        {"1,2,3,4,5,6,7,8,9,10", {"1,", "2,", "3,", "4,", "5,", "6,", "7,", "8,", "9,", "10"}},
        // marks across the edges of the sixteen-byte blocks the walk reads
        {"abcdefghijklmno，x", {"abcdefghijklmno，", "x"}},
        {"abcdefghijklmn。，x", {"abcdefghijklmn。", "，", "x"}},
        {"abcdefghijklmnop!", {"abcdefghijklmnop!"}},
        {"先打一波，再跑一段。然后回来！好?", {"先打一波，", "再跑一段。", "然后回来！", "好?"}},
    };
    for (const auto& c : cases) {
        const auto got = split_phrases(c.text);
        EXPECT_EQ(std::vector<std::string>(got.begin(), got.end()), c.phrases) << testing::PrintToString(c.text);
    }
}

// Taking the held segments out leaves a list with none held where it is; a list with one
// held still gives it up, with its place.
TEST(TakeHeldSegments, NoneHeldStaysInPlace) {
    std::vector<DirSeg> segs = {new_dir_seg(0, 1, "第一段旁白，足够长，不在短串里。"), new_dir_seg(1, 2, "第二段")};
    segs[1].set_extra(hold_key(), Json(false));
    const DirSeg* before = segs.data();
    EXPECT_TRUE(take_held_segments(segs).empty());
    EXPECT_EQ(segs.data(), before);
    ASSERT_EQ(segs.size(), 2u);
    EXPECT_EQ(segs[1].narration, "第二段");

    segs[1].set_extra(hold_key(), Json(true));
    const auto held = take_held_segments(segs);
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0].former_position, 1u);
    EXPECT_EQ(held[0].seg.narration, "第二段");
    ASSERT_EQ(segs.size(), 1u);
    EXPECT_EQ(segs[0].narration, "第一段旁白，足够长，不在短串里。");
}

}  // namespace
}  // namespace velkaro::director
