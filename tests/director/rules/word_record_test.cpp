#include "director/rules/word_record.h"

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "director/rules/word_set.h"

namespace velkaro::director {
namespace {

using Sets = std::vector<std::vector<std::string>>;

// Every (begin, end, word) of the union's words in `text`, found by searching each word.
std::vector<std::tuple<std::size_t, std::size_t, std::string>> searched_hits(std::string_view text, const Sets& sets) {
    std::vector<std::string> words;
    for (const auto& s : sets)
        for (const auto& w : s)
            if (!w.empty() && std::find(words.begin(), words.end(), w) == words.end()) words.push_back(w);
    std::vector<std::tuple<std::size_t, std::size_t, std::string>> out;
    for (const auto& w : words)
        for (std::size_t p = text.find(w); p != std::string_view::npos; p = text.find(w, p + 1))
            out.emplace_back(p, p + w.size(), w);
    std::sort(out.begin(), out.end());
    return out;
}

bool set_searched(std::string_view text, const std::vector<std::string>& words) {
    return std::any_of(words.begin(), words.end(),
                       [&](const std::string& w) { return !w.empty() && text.find(w) != std::string_view::npos; });
}

struct UnionCase {
    const char* name;
    Sets sets;
    std::vector<std::string> texts;
};
class WordUnionTable : public ::testing::TestWithParam<UnionCase> {};

// find_all gives every occurrence of every word, overlapping ones included, and each
// record answers every set over every piece of its text as searching the piece would.
TEST_P(WordUnionTable, FindsWhatSearchingEachWordFinds) {
    const auto& c = GetParam();
    const auto words = std::make_shared<const WordUnion>(c.sets);
    for (const auto& t : c.texts) {
        std::vector<WordUnion::Hit> hits;
        words->find_all(t, hits);
        std::vector<std::tuple<std::size_t, std::size_t, std::string>> found;
        for (const auto& h : hits) found.emplace_back(h.begin, h.end, words->words()[h.word]);
        std::sort(found.begin(), found.end());
        EXPECT_EQ(found, searched_hits(t, c.sets)) << t;
    }
    WordRecords records(words);
    std::vector<std::string_view> views(c.texts.begin(), c.texts.end());
    records.add_all(views);
    for (const auto& t : c.texts)
        for (std::size_t a = 0; a < t.size(); ++a)
            for (std::size_t b = a + 1; b <= t.size(); ++b) {
                const std::string_view piece = std::string_view(t).substr(a, b - a);
                for (std::size_t k = 0; k < c.sets.size(); ++k)
                    ASSERT_EQ(records.answer(k, piece), set_searched(piece, c.sets[k]) ? 1 : 0)
                        << t << " [" << a << ", " << b << ") set " << k;
            }
}

INSTANTIATE_TEST_SUITE_P(
    Table, WordUnionTable,
    ::testing::Values(
        // a word beginning inside another's match; the same word in two sets; a word inside a longer one
        UnionCase{"overlapping_words", {{"死了", "了吧"}, {"了吧", "阵亡"}, {"阵亡了"}}, {"他死了吧", "阵亡了吧阵亡", "了了吧吧", "死"}},
        UnionCase{"word_at_text_start_and_end", {{"冷却", "码"}, {"s"}, {"秒s"}}, {"冷却时间三十码", "码", "冷却", "5秒s", "s"}},
        // words sharing their first character (three bytes), and a one-character word
        UnionCase{"shared_first_character", {{"人生就像", "人们"}, {"人"}, {"人生"}}, {"人生就像钓鱼，人们都来了", "人生不易", "人", "们人"}},
        // two-byte words (é) and words begun by a character's inner bytes
        UnionCase{"utf8_bytes", {{"é", "ab"}, {"\x85\xa8服"}, {"café"}}, {"café au lait", "cafe\xcc\x81", "全服第一", "ab", "\xe5\x85全服"}},
        // bytes, not letters: no case is folded
        UnionCase{"case_is_kept", {{"Cooldown", "w"}, {"W"}, {"cooldown"}}, {"Cooldown is 30s", "COOLDOWN", "wait, What", "cooldown W"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A text changed where it lies, or bytes no record holds, are not answered: the set scans.
TEST(WordRecords, AnswersOnlyTheBytesItRead) {
    const auto words = std::make_shared<const WordUnion>(Sets{{"阵亡"}, {"了"}});
    std::string narration = "我阵亡了，继续";
    const std::string other = narration;  // the same bytes elsewhere
    WordRecords records(words);
    records.add_all({narration});
    EXPECT_EQ(records.answer(0, narration), 1);
    EXPECT_EQ(records.answer(1, std::string_view(narration).substr(0, 9)), 0);  // 我阵亡
    EXPECT_EQ(records.answer(0, other), -1);
    EXPECT_EQ(records.answer(2, narration), -1);  // a set the union does not have
    narration.replace(3, 6, "没事");              // same buffer, other bytes
    EXPECT_EQ(records.answer(0, narration), -1);
    EXPECT_EQ(records.answer(0, std::string_view(narration).substr(0, 3)), 0);  // 我, unchanged
}

// A narration recorded anew is answered where it lies now, over every stretch, and the record
// of the memory it took over answers no more; one changed again where it lies is recorded
// again; the next narration's record is still found after it.
TEST(WordRecords, RefreshRecordsAChangedNarrationInPlaceOfTheOld) {
    const Sets sets{{"阵亡"}, {"了"}, {"继续"}};
    const auto words = std::make_shared<const WordUnion>(sets);
    std::vector<std::string> narrations{"我阵亡了，继续往前走吧，大家跟上。", "队友们都在后面跟着，继续。"};
    WordRecords records(words);
    records.add_all(std::vector<std::string_view>(narrations.begin(), narrations.end()));
    const auto agrees = [&](std::string_view text) {
        for (std::size_t a = 0; a < text.size(); a += 3)
            for (std::size_t b = a + 3; b <= text.size(); b += 3) {
                const std::string_view stretch = text.substr(a, b - a);
                for (std::size_t k = 0; k < sets.size(); ++k)
                    if (records.answer(k, stretch) != (set_searched(stretch, sets[k]) ? 1 : 0)) return false;
            }
        return true;
    };
    narrations[0] = "他们都阵亡了，我们撤退吧，先回去。";  // a new buffer, or the old one rewritten
    EXPECT_EQ(records.answer(2, narrations[0]), -1);
    records.refresh(narrations[0], 0);
    EXPECT_TRUE(agrees(narrations[0]));
    EXPECT_TRUE(agrees(narrations[1]));
    narrations[0].replace(0, 6, "继续");  // same buffer, other bytes
    EXPECT_EQ(records.answer(2, narrations[0]), -1);
    records.refresh(narrations[0], 0);
    EXPECT_EQ(records.answer(2, narrations[0]), 1);
    EXPECT_TRUE(agrees(narrations[0]));
    records.refresh(narrations[0], 0);  // unchanged: kept as it is
    EXPECT_TRUE(agrees(narrations[0]));
    EXPECT_TRUE(agrees(narrations[1]));
    const std::string elsewhere = narrations[0];  // the same bytes elsewhere are still not known
    EXPECT_EQ(records.answer(2, elsewhere), -1);
}

// While a run's records are active, any_in of a joined set answers as its scan does, for
// narrations, their pieces, narrations changed since and other texts.
TEST(WordRecords, AnyInAgreesWithTheScan) {
    const WordSet set = joined_word_set(WordSet(std::vector<std::string>{"总而言之", "不是", "w"}));
    std::vector<std::string> narrations{"今天打得很顺利。总而言之，我们赢了，对吧，这不是运气而是实力的体现。",
                                        "我们继续往前走吧，队友们都在后面跟着，先看看四周的风景吧。",
                                        "We push into the arena again, the healer runs behind the pillar."};
    WordRecords records(WordUnion::current());
    records.add_all(std::vector<std::string_view>(narrations.begin(), narrations.end()));
    const WordRecordScope scope(records);
    const auto agrees = [&](std::string_view t) { return set.any_in(t) == set.scan(t); };
    for (std::size_t pass = 0; pass < 2; ++pass) {
        for (const auto& n : narrations)
            for (std::size_t a = 0; a < n.size(); a += 3)
                for (std::size_t b = a; b <= n.size(); ++b) ASSERT_TRUE(agrees(std::string_view(n).substr(a, b - a)));
        if (pass > 0) break;
        narrations[1].replace(0, 6, "不是");  // changed in place: asked again, scanned
        narrations[0].replace(narrations[0].find("总而言之"), 12, "一二三四");
    }
    EXPECT_TRUE(set.any_in(narrations[1]));
    EXPECT_FALSE(set.any_in(std::string_view(narrations[0]).substr(0, 30)));
}

}  // namespace
}  // namespace velkaro::director
