// The shortcuts of the repeat rules and of the clause shape: each answers as the plain way
// it stands for, on broken texts and changed narrations too.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "director/rules/building_blocks.h"
#include "director/rules/clauses.h"
#include "director/rules/compare_forms.h"
#include "director/rules/filters.h"
#include "director/rules/list_ops.h"
#include "director/rules/repeat_rules.h"
#include "director/rules/text_forms.h"
#include "director/rules/text_rules.h"
#include "director/rules/text_rules_pass.h"
#include "director/rules/utf8_step.h"
#include "director/rules/wording.h"
#include "director/rules/word_set.h"
#include "text_rules_group.h"
#include "util/text.h"

namespace velkaro::director {
namespace {

// The letters and digits of every decoded character (a broken stretch decodes to U+FFFD).
std::string decoded_letters_and_digits(std::string_view text) {
    std::string out;
    for (char32_t c : utf8_code_points(text))
        if (is_alphanumeric(c)) append_utf8(out, c);
    return out;
}

// Kept bytes are the characters' own; a broken byte never reads as the Latin-1 letter of
// its value (\xC3 alone is not "Ã", \xFF not "ÿ").
TEST(TextRulesRepeatSpeed, LettersAndDigitsAsDecoded) {
    std::vector<std::string> texts = {
        "",
        "，。！",
        "我们继续走，天黑了。",
        "I cast Frostbolt, then 2 more!",
        "Ça va? Ünd 中文 ok",
        "中\xFF文",
        "abc\xC3",
        "\xE4\xB8",  // a cut-off ideograph
        "中文\xED\xA0\x80尾",  // a surrogate's bytes
        "全角ＡＢ１２，ｶﾀｶﾅ",
        "\xC3\xA9t\xE9 \xAA\xB5",  // broken bytes of the values of Latin-1 letters
        "一二三四五六七八九十",
    };
    // Longer texts: every kind of character after runs of ideographs and of ASCII, at every
    // offset (一 is E4 B8 80; ䷀ E4 B7 80 is no letter, 䀀 E4 80 80 is one).
    const std::string parts[] = {"一二三四五六七八", "abcXYZ0189", "，", "。", " ", "䷀", "䀀", "é", "😀", "ｶ",
                                 "\xE4\xB8", "\xBF", "9", "龥", "丁丁丁丁丁丁丁丁丁丁丁丁"};
    for (std::size_t pad = 0; pad < 18; ++pad) {
        for (const std::string& part : parts) {
            std::string t = std::string(pad % 7, 'q') + std::string("中文字").substr(0, pad % 4 * 3);
            for (int k = 0; k < 3; ++k) t += "我们继续往前走吧" + part + "Go go 2" + part;
            texts.push_back(t);
            texts.push_back(t.substr(0, t.size() - pad % 3) + "\xE5\xA5");  // cut off at the end
        }
        // an ideograph cut off at the very end of a text of 16 bytes or a few more
        texts.push_back(std::string(pad, 'a') + "\xE5\xA5");
        texts.push_back(std::string(pad, '7') + "丁\xE5");
    }
    for (const auto& t : texts) {
        SCOPED_TRACE(t);
        std::string out = "kept:";
        const std::size_t n = append_letters_and_digits(t, out);
        const std::string want = decoded_letters_and_digits(t);
        EXPECT_EQ(out, "kept:" + want);
        EXPECT_EQ(n, char_count(want));
        for (std::size_t limit : {0u, 1u, 4u, 7u, 1000u})
            EXPECT_EQ(count_alphanumeric_up_to(t, limit), std::min(count_alphanumeric(t), limit)) << limit;
        EXPECT_EQ(count_alphanumeric(t), char_count(want));
        const ComparableForm form = comparable_form(t);
        if (is_east_asian_text(t)) {
            EXPECT_EQ(form.text, want);
            EXPECT_EQ(form.units, n);
        }
    }
}

std::uint64_t pair_key(std::uint32_t a, std::uint32_t b) { return std::uint64_t{a} << 32 | b; }

// The pairs of a wide text: ASCII and ideographs alone lower in place; another letter,
// or a broken byte, sends the text the long way, where a broken stretch is no letter.
TEST(TextRulesRepeatSpeed, WideUnitPairs) {
    struct Case {
        std::string text;
        std::vector<std::uint64_t> keys;
    };
    const std::vector<Case> cases = {
        {"AB中", {pair_key('a', 'b'), pair_key('b', U'中')}},
        {"中，中。", {pair_key(U'中', U'中')}},
        {"中", {pair_key(U'中', 0)}},
        {"中\xFF文", {pair_key(U'中', U'文')}},
        {"中\xC3\xA9", {pair_key(U'中', U'é')}},
        {"\xC3\x89中", {pair_key(U'é', U'中')}},  // É lowers through the full mapping
        {"かな中", {pair_key(U'か', U'な'), pair_key(U'な', U'中')}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<std::uint64_t> want = c.keys;
        std::sort(want.begin(), want.end());
        EXPECT_EQ(bigram_keys_of(c.text), want);
        const BigramSet set = bigram_set_of(c.text);
        EXPECT_EQ(set.size(), want.size());
        for (auto k : want) EXPECT_TRUE(set.contains({static_cast<std::uint32_t>(k >> 32), static_cast<std::uint32_t>(k)}));
    }
}

// A text passed as having no cased letter is its own lower case; the full-width capitals,
// Latin letters with marks and broken bytes are not passed.
TEST(TextRulesRepeatSpeed, CaselessTextsLowerToThemselves) {
    struct Case {
        std::string text;
        bool caseless;
    };
    const std::vector<Case> cases = {
        {"", true},
        {"我们继续走，天黑了。", true},
        {"打了3个，好！「对」", true},
        {"１２３，ok", true},
        {"全服第一 w", true},
        {"我们Win了", false},
        {"全角Ａ", false},
        {"ｶﾀｶﾅ", false},
        {"É中", false},
        {"中\xE4\xB8", false},
        {"中\xFF", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(holds_no_cased_letter(c.text), c.caseless);
        if (c.caseless) {
            EXPECT_EQ(lower_full(c.text), c.text);
        }
    }
    // a clause holding a word of either exclusion list, in a narration or alone, is left out
    const std::string narration = "我们Win了，我觉得不错，也许吧，天黑了。";
    const std::vector<std::string_view> clauses = split_clauses(narration);
    EXPECT_EQ(collect_unlisted_clauses(clauses), (std::vector<std::string>{"我们win了，", "天黑了。"}));
    EXPECT_FALSE(clause_avoids_excluded_words("可能吧"));
    EXPECT_FALSE(clause_avoids_excluded_words("感觉"));
    EXPECT_TRUE(clause_avoids_excluded_words("可以的，感到很好"));
}

// East-Asian text: an ideograph, kana or Hangul anywhere, told the same whether its bytes
// are read as an ideograph at once or decoded (䷀ U+4DC0 and 㐀 U+3400 are neither).
TEST(TextRulesRepeatSpeed, EastAsianTextAsDecoded) {
    const std::vector<std::string> texts = {"", "abc", "abc中", "䷀", "㐀x", "ア", "x한", "\xE4\xB8", "\xE4\xB8\x80",
                                            "é😀，。", "Go，好", "\xE9\xBF", "\xED\xA0\x80", "龥"};
    for (const auto& t : texts) {
        SCOPED_TRACE(t);
        const auto cps = utf8_code_points(t);
        EXPECT_EQ(is_east_asian_text(t), std::any_of(cps.begin(), cps.end(), is_east_asian_char));
    }
}

// Word windows: " w1 … wk " for every run of k = max(⌊2n/3⌋, 3) neighbouring words, each once.
TEST(TextRulesRepeatSpeed, PhraseWindowsOfWords) {
    const std::vector<std::string> texts = {"Go go go go go now!", "I can't stop, we push it now and then again",
                                            "one two three", "ÀB c'd EF gh", "a  b\tc, d — e"};
    for (const auto& t : texts) {
        SCOPED_TRACE(t);
        const std::vector<std::string> words = lower_words(t);
        for (std::size_t n : {3u, 6u, 9u}) {
            const std::size_t k = std::max<std::size_t>(2 * n / 3, 3);
            ShingleSet want;
            for (std::size_t i = 0; i + k <= words.size(); ++i) {
                std::string w = " ";
                for (std::size_t j = i; j < i + k; ++j) w += words[j] + " ";
                want.insert(w);
            }
            EXPECT_EQ(collect_phrase_windows(t, n), want) << n;
        }
    }
}

// The phrase windows of a wide text are its letters' and digits' runs of n characters,
// a broken stretch no character of them.
TEST(TextRulesRepeatSpeed, PhraseWindowsOfCharacters) {
    const std::vector<std::string> texts = {"我们继续往前走吧。", "打了3个，好！", "中\xFF文字很多呢", "五个字而已", "é中文字母表格"};
    for (const auto& t : texts) {
        SCOPED_TRACE(t);
        const auto cps = utf8_code_points(comparable_form(t).text);
        for (std::size_t n : {1u, 3u, 6u}) {
            ShingleSet want;
            for (std::size_t i = 0; i + n <= cps.size(); ++i)
                want.insert(utf8_from_code_points(std::span(cps).subspan(i, n)));
            EXPECT_EQ(collect_phrase_windows(t, n), want) << n;
        }
    }
}

// Casts in time order are read within the window only; out of order, or at a time that is
// not a number, every cast is read, and the answer is the same.
TEST(TextRulesRepeatSpeed, ColonFieldsInOrderOrNot) {
    const std::vector<TimedText> sorted = {
        {84.9, "施放: 早了"}, {85.0, "施放: 火球术"}, {92.0, "施放: 寒冰箭"}, {100.0, "施放: 冰环"},
        {100.04, "施放: 闪现"}, {100.06, "施放: 晚了"},
    };
    std::vector<TimedText> shuffled = {sorted[3], sorted[0], sorted[5], sorted[1], sorted[4], sorted[2]};
    std::vector<TimedText> with_nan = sorted;
    with_nan.insert(with_nan.begin() + 2, {std::numeric_limits<double>::quiet_NaN(), "施放: 无时"});
    const std::vector<std::string> in_window = {"火球术", "寒冰箭", "冰环", "闪现"};
    EXPECT_EQ(collect_colon_fields(sorted, 100.0), in_window);
    EXPECT_EQ(collect_colon_fields(with_nan, 100.0), in_window);
    EXPECT_EQ(collect_colon_fields(shuffled, 100.0),
              (std::vector<std::string>{"冰环", "火球术", "闪现", "寒冰箭"}));
    EXPECT_TRUE(collect_colon_fields(sorted, std::numeric_limits<double>::quiet_NaN()).empty());
    EXPECT_TRUE(collect_colon_fields({}, 100.0).empty());
}

// Texts alike in length, ending and middle, differing only near their start, get their
// own numbers; equal texts share one.
TEST(TextRulesRepeatSpeed, CastTextsNumberedByEveryByte) {
    test::TextRulesGroup g;
    const std::string tail = " [对手] 施放: 寒冰箭 (法术)";
    g.ev.foe_casts = std::vector<TimedText>{
        {1, "A" + tail}, {2, "B" + tail}, {3, "A" + tail}, {4, "短"}, {5, "C" + tail}, {6, "短"}, {7, ""}, {8, ""},
    };
    auto run = g.run_record();
    const auto& ids = run.foe_text_ids();
    EXPECT_EQ(ids.of_cast, (std::vector<std::uint32_t>{0, 1, 0, 2, 3, 2, 4, 4}));
    EXPECT_EQ(ids.distinct, 5u);
    EXPECT_TRUE(run.own_text_ids().of_cast.empty());
}

// Clauses as read character by character: cut after each mark of ，,。.；;！!？?— with the em
// dashes right after it.
std::vector<std::string_view> clauses_read_by_character(std::string_view text) {
    const std::u32string_view marks = U"，,。.；;！!？?—";
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size();) {
        char32_t c;
        i += utf8_step(text, i, c);
        if (marks.find(c) == std::u32string_view::npos) continue;
        for (char32_t d; i < text.size();) {
            const std::size_t len = utf8_step(text, i, d);
            if (d != U'—') break;
            i += len;
        }
        out.push_back(text.substr(start, i - start));
        start = i;
    }
    if (start < text.size()) out.push_back(text.substr(start));
    return out;
}

// The split reads bytes, not characters: marks written any other way, characters sharing a
// mark's first byte, broken and cut-off sequences split as the characters read.
TEST(TextRulesRepeatSpeed, ClauseSplitAsReadByCharacter) {
    const std::vector<std::string> texts = {
        "",
        "我们继续走，天黑了。好！",
        "“引号”…「括号」ＡＢ，对吗？是；",
        "开打。——然后——，再来—",
        "a,b.c;d!e?f",
        "\xE3,中\xEF\xBC。",
        "末尾断了\xEF\xBC",
        "\xE2\x80\x94\xE2\x80",
        "中\xE4\xB8，\xE9\xBF",
        "\xC0\xAF。\xED\xA0\x80，",
        "一二三四五，六七八九十。abcdefghijklmnop,qrstuvwxyz。——尾巴",
    };
    // Texts read sixteen bytes at a time: each mark, dash run and broken lead at every
    // place against the block edges.
    std::vector<std::string> shifted = texts;
    for (std::size_t pad = 0; pad < 34; ++pad)
        shifted.push_back(std::string(pad, 'x') + "甲，——乙。丙!—丁\xE2\x80" + std::string(pad % 5, 'y') + "；戊——");
    for (const auto& t : shifted) {
        SCOPED_TRACE(t);
        EXPECT_EQ(split_clauses(t), clauses_read_by_character(t));
        std::vector<std::string_view> into = {"stale", "stale", "stale", "stale", "stale", "stale", "stale", "stale", "x"};
        split_clauses_into(t, into);
        EXPECT_EQ(into, clauses_read_by_character(t));
    }
}

// The clause cache grows with the plan: clauses asked before a segment was added stay
// where they were, and every segment, old or new, gets its own narration's clauses.
TEST(TextRulesRepeatSpeed, ClauseCacheGrowsWithThePlan) {
    std::vector<DirSeg> segs = {new_dir_seg(0, 1, "甲，乙。"), new_dir_seg(2, 3, "丙。丁！")};
    ClauseCache cache{split_clauses};
    const std::vector<std::string_view>* first = &cache.of(segs, segs[0]);
    const std::size_t first_count = first->size();
    for (int k = 0; k < 40; ++k) segs.push_back(new_dir_seg(4 + k, 5 + k, "戊，己" + std::to_string(k) + "。庚"));
    EXPECT_EQ(&cache.of(segs, segs[0]), first);  // the same list, split again for the moved text
    EXPECT_EQ(first->size(), first_count);
    for (std::size_t k = 0; k < segs.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(cache.of(segs, segs[k]), split_clauses(segs[k].narration));
    }
    segs.resize(3);
    segs[2].narration = "短。";
    EXPECT_EQ(cache.of(segs, segs[2]), split_clauses("短。"));
}

// A clause closes its sentence as its last character, white space passed over, tells:
// the endings told by their bytes agree with reading the characters.
TEST(TextRulesRepeatSpeed, ClosesSentenceAsReadByCharacter) {
    const std::u32string_view ends = U"。.！!？?";
    const auto read = [&](std::string_view t) {
        std::vector<char32_t> cps;
        for (std::size_t i = 0; i < t.size();) {
            char32_t c;
            i += utf8_step(t, i, c);
            cps.push_back(c);
        }
        while (!cps.empty() && is_unicode_white_space(cps.back())) cps.pop_back();
        return !cps.empty() && ends.find(cps.back()) != std::u32string_view::npos;
    };
    const std::vector<std::string> texts = {
        "", " ", "好。", "好。 ", "好。\xE3\x80\x80", "ok.", "ok. \t", "ok,", "天黑了", "对吗？", "好！",
        "好！\xC2\xA0", "\x82", "\x80\x82", "好\xE3\x80", "。\xE9\xBF", "ok?\n", "a\x85", "“好。”", "好…",
    };
    for (const auto& t : texts) {
        SCOPED_TRACE(t);
        EXPECT_EQ(closes_sentence(t), read(t));
    }
}

// Rejoining trims the white space around the clauses and the joining marks at the end, and
// closes the text with a mark of its script.
TEST(TextRulesRepeatSpeed, RejoinTable) {
    struct Case {
        std::vector<std::string_view> clauses;
        std::string text;
    };
    const std::vector<Case> cases = {
        {{" 甲，", "乙 "}, "甲，乙。"},
        {{"  ", "\t"}, ""},
        {{}, ""},
        {{"ok, ", "go"}, "ok, go."},
        {{"\xE3\x80\x80好，"}, "好。"},
        {{"好了！ "}, "好了！"},
    };
    for (std::size_t k = 0; k < cases.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(rejoin_clauses(cases[k].clauses), cases[k].text);
    }
}

// Dropping flagged clauses drops the rest of their sentence, and a kept remnant that
// ends leaning on what was cut goes with it.
TEST(TextRulesRepeatSpeed, DropFlaggedClausesTable) {
    struct Case {
        std::vector<std::string_view> clauses;
        std::vector<bool> flags;
        std::vector<std::string_view> kept;
    };
    const std::vector<Case> cases = {
        {{"甲，", "乙，", "丙。", "丁。"}, {false, true, false, false}, {"甲，", "丁。"}},
        {{"我们走，但是", "乙。", "丁。"}, {false, true, false}, {"丁。"}},
        {{"甲，", "乙。", "丙，", "丁"}, {false, false, false, true}, {"甲，", "乙。", "丙，"}},
        {{"甲，", "而且", "乙"}, {false, false, true}, {}},
        {{"甲。", "乙，", "丙。"}, {true, false, false}, {"乙，", "丙。"}},
        {{"甲，", "乙。"}, {false}, {"甲，"}},
    };
    for (std::size_t k = 0; k < cases.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(drop_flagged_clauses(cases[k].clauses, cases[k].flags), cases[k].kept);
    }
}

// A narration said again is quoted in the note by its first twelve characters, whatever
// their widths; a broken byte counts as one.
TEST(TextRulesRepeatSpeed, RepeatNoteQuotesTwelveCharacters) {
    const std::vector<std::string> texts = {
        "我们继续往前走吧走吧走吧走吧",
        "ab你好世界Привет😀x是吗对对",
        "中\xFF文字母和数字再来十二个字",
        "éèabc一二三四五六七八九十",
        "短短",
    };
    for (const auto& t : texts) {
        SCOPED_TRACE(t);
        std::vector<DirSeg> segs = {new_dir_seg(0, 2, t), new_dir_seg(300, 302, t)};
        std::vector<std::string> log;
        run_text_rules(segs, "story", "zh", "", "", "", TextRulesEvidence{}, log);
        ASSERT_FALSE(segs[1].keep);
        const std::string quoted = "「" + first_chars(segs[1].narration, 12) + "」";
        EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&](const std::string& line) {
            return line.find(quoted) != std::string::npos;
        }));
    }
}

// The pass over segments of the given narrations, `gap` seconds apart, two seconds each.
std::vector<DirSeg> run_plan(const std::vector<std::string>& texts, double gap, std::string_view style) {
    std::vector<DirSeg> segs;
    for (std::size_t i = 0; i < texts.size(); ++i)
        segs.push_back(new_dir_seg(gap * static_cast<double>(i), gap * static_cast<double>(i) + 2, texts[i]));
    std::vector<std::string> log;
    run_text_rules(segs, style, "zh", "", "", "", TextRulesEvidence{}, log);
    return segs;
}

// A narration said word for word again takes the letters of its first saying; any other
// text is read for its own, however alike its bytes, length or letters.
TEST(TextRulesRepeatSpeed, RepeatedNarrationKeysByText) {
    struct Case {
        std::string_view style;
        std::vector<std::string> texts;
        std::vector<bool> kept;
    };
    const std::vector<Case> cases = {
        {"story", {"我们到了山顶", "我们到了山顶"}, {true, false}},
        {"story", {"我们到了山顶", "我们看见大海"}, {true, true}},  // same length and opening, other letters
        {"story", {"我们到了山顶", "我们，到了山顶！"}, {true, false}},  // other text, same letters
        {"story", {"我们到了山顶", "风景非常不错呀", "我们到了山顶"}, {true, true, true}},
        {"story", {"Go north now", "Go north now", "Go north now."}, {true, false, false}},
        {"game_musing", {"我们到了山顶", "风景非常不错呀", "我们到了山顶。"}, {true, true, false}},
    };
    for (std::size_t k = 0; k < cases.size(); ++k) {
        SCOPED_TRACE(k);
        const std::vector<DirSeg> segs = run_plan(cases[k].texts, 100, cases[k].style);
        std::vector<bool> kept;
        for (const DirSeg& seg : segs) kept.push_back(seg.keep);
        EXPECT_EQ(kept, cases[k].kept);
    }
}

// A sentence is compared with the previous kept segment as that segment stands after its
// own turn: one the rule has just cut from it no longer counts as said just before.
TEST(TextRulesRepeatSpeed, SentenceSaidJustBeforeReadsThePreviousAsItStands) {
    struct Case {
        std::vector<std::string> texts;
        std::vector<std::string> after;
    };
    const std::vector<Case> cases = {
        {{"我们先去城堡看看吧。然后慢慢打回来。", "然后慢慢打回来。我们再去码头看看。", "大家一起休息一下。然后慢慢打回来。"},
         {"我们先去城堡看看吧。然后慢慢打回来。", "我们再去码头看看。", "大家一起休息一下。然后慢慢打回来。"}},
        {{"我们先去城堡看看吧。今天的海面很平静。", "大家一起休息一下。我们先去城堡看看吧。"},
         {"我们先去城堡看看吧。今天的海面很平静。", "大家一起休息一下。"}},
    };
    for (std::size_t k = 0; k < cases.size(); ++k) {
        SCOPED_TRACE(k);
        const std::vector<DirSeg> segs = run_plan(cases[k].texts, 10, "story");
        std::vector<std::string> after;
        for (const DirSeg& seg : segs) after.push_back(seg.keep ? seg.narration : "-");
        EXPECT_EQ(after, cases[k].after);
    }
}

}  // namespace
}  // namespace velkaro::director
