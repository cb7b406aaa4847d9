#include "director/rules/filters.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "director/rules/list_ops.h"

namespace velkaro::director {
namespace {

TEST(TimedTextFilters, NamesRecordsAndAliases) {
    EXPECT_EQ(timed_text_name({1, "Name: hello (x)"})->name, "hello");
    EXPECT_FALSE(timed_text_name({1, "Name: h"}));
    EXPECT_FALSE(timed_text_name({1, "系统: 公告"}));
    EXPECT_EQ(named_text_record({1, "范克里夫"})->short_name, "里夫");
    EXPECT_FALSE(named_text_record({1, "巨龙之魂"})->short_name);
    EXPECT_FALSE(named_text_record({1, "霍格勒"})->short_name);
    EXPECT_FALSE(named_text_record({1, "未知目标"}));
    EXPECT_EQ(collect_named_texts({{1, "甲乙"}}, {{2, "丙丁"}}).size(), 2u);

    EXPECT_FALSE(text_matches_alias_gate({0, "首领 精英 稀有"}));
    EXPECT_TRUE(text_matches_alias_gate({0, "目标 精英 稀有"}));
    EXPECT_FALSE(text_matches_alias_gate({0, "目标 精英"}));
    const auto no_sep = alias_hit({3, "目标 首领"});
    ASSERT_TRUE(no_sep);
    EXPECT_EQ(no_sep->aliases, (std::vector<std::string>{"首领", "boss", "BOSS", "老板", "大怪"}));
    const auto named = alias_hit({3, "目标:霍格【精英】 首领"});
    EXPECT_EQ(named->aliases, (std::vector<std::string>{"霍格", "首领", "精英", "boss", "BOSS", "老板", "大怪"}));
    EXPECT_EQ(alias_hit({3, "目标:范克里夫【x】首领"})->aliases[1], "里夫");
    EXPECT_EQ(collect_phrase_times({{1, "进入战斗"}, {2, "无"}, {3, "发起攻击"}}), (std::vector<double>{1, 3}));
}

TEST(WordListFilters, DigitsClausesAndBacking) {
    EXPECT_FALSE(is_digitless_name("x"));
    EXPECT_FALSE(is_digitless_name("x1"));
    EXPECT_TRUE(is_digitless_name("第三名"));
    EXPECT_EQ(collect_unlisted_clauses({"ABC", "我觉得ABC"}), (std::vector<std::string>{"abc"}));
    const BackingTexts backing{normalize_cjk_numerals("他始终在打霍格"), {normalize_cjk_numerals("在打霍格")}};
    EXPECT_TRUE(sentence_backed_musing(backing, "普通的一句话"));
    EXPECT_FALSE(sentence_backed_musing(backing, "全程都在打"));
    EXPECT_TRUE(sentence_backed_musing(backing, "始终在打霍格"));   // 在打霍格 is in the evidence
    const BackingTexts unbacked{normalize_cjk_numerals("他始终在打霍格"), {}};
    EXPECT_FALSE(sentence_backed_musing(unbacked, "始终在打霍格"));
    EXPECT_TRUE(sentence_backed_musing(unbacked, "始终打别人啊"));  // runs nowhere in the reference
    const auto runs = collect_alnum_char_seqs({"打霍格的"});
    EXPECT_TRUE(sentence_backed_by_evidence(runs, "全程打霍格的时候"));
    EXPECT_FALSE(sentence_backed_by_evidence({}, "全程都在打"));
    EXPECT_TRUE(sentence_backed_by_evidence({}, "普通"));
}

TEST(BodySegments, HoldOpenerAndBlank) {
    std::vector<DirSeg> segs = {new_dir_seg(0, 1, "a"), new_dir_seg(1, 2, "b"), new_dir_seg(2, 3, " "), new_dir_seg(3, 4, "c")};
    segs[0].set_extra("opener", Json("true"));
    segs[1].set_extra("opener", Json(true));
    segs[3].set_extra(hold_key(), Json(true));
    EXPECT_TRUE(is_body_segment(segs, 0));
    EXPECT_FALSE(is_body_segment(segs, 1));
    EXPECT_FALSE(is_body_segment(segs, 2));
    EXPECT_FALSE(is_body_segment(segs, 3));
}

TEST(SortOrders, StableAndNanSafe) {
    std::vector<TimedName> names = {{12, "b"}, {3, "a"}, {12, "c"}};
    sort_by_time(names);
    EXPECT_EQ(names[1].name, "b");
    EXPECT_EQ(names[2].name, "c");
    // in order already (ties and NaN at the end kept), or not (a NaN before a time, a fall)
    const std::vector<std::vector<TimedName>> lists = {
        {{1, "a"}, {1, "b"}, {2, "c"}, {NAN, "d"}, {NAN, "e"}},
        {{NAN, "a"}, {1, "b"}},
        {{1, "a"}, {NAN, "b"}, {0.5, "c"}, {1, "d"}},
        {{2, "a"}, {2, "b"}, {1, "c"}},
        {}};
    for (auto list : lists) {
        std::vector<TimedName> expected = list;
        std::stable_sort(expected.begin(), expected.end(), [](const TimedName& a, const TimedName& b) {
            return std::isnan(a.t) || std::isnan(b.t) ? !std::isnan(a.t) && std::isnan(b.t) : a.t < b.t;
        });
        sort_by_time(list);
        ASSERT_EQ(list.size(), expected.size());
        for (std::size_t i = 0; i < list.size(); ++i) EXPECT_EQ(list[i].name, expected[i].name) << i;
    }
    std::vector<std::pair<std::size_t, std::size_t>> m = {{2, 0}, {4, 1}, {4, 2}, {3, 3}};
    sort_loot_mentions(m);
    EXPECT_EQ(m, (std::vector<std::pair<std::size_t, std::size_t>>{{4, 1}, {4, 2}, {3, 3}, {2, 0}}));
    EXPECT_TRUE(sorted_times({}).empty());
    EXPECT_EQ(sorted_finite_times({5, NAN, 1, INFINITY}), (std::vector<double>{1, 5}));
    // Start times that are not numbers go last, the rest keep the numeric order.
    std::vector<DirSeg> segs;
    for (double t : std::vector<double>{5.0, NAN, 1.0, NAN, 3.0, 1.0}) segs.push_back(new_dir_seg(t, t, ""));
    std::vector<std::size_t> idx = {0, 1, 2, 3, 4, 5};
    sort_indices_by_start(idx, segs);
    EXPECT_EQ(idx, (std::vector<std::size_t>{2, 5, 4, 0, 1, 3}));
    std::vector<DirSeg> many;
    for (int i = 0; i < 200; ++i) many.push_back(new_dir_seg(i % 3 == 0 ? std::nan("") : 200.0 - i, 0, ""));
    std::vector<std::size_t> all(200);
    for (std::size_t i = 0; i < 200; ++i) all[i] = i;
    sort_indices_by_start(all, many);
    bool seen_nan = false;
    for (std::size_t k = 0; k < 200; ++k) {
        const double t = many[all[k]].t_start;
        if (std::isnan(t)) seen_nan = true;
        else EXPECT_FALSE(seen_nan) << k;  // every number before every non-number
        if (k > 0 && !std::isnan(t)) EXPECT_LE(many[all[k - 1]].t_start, t);
    }
}

TEST(ResultRecords, KeysAndOrder) {
    EXPECT_EQ(write_fill_point({3, 12}).dump(), R"({"idx":3,"t":12.0})");
    EXPECT_EQ(write_teach_step({1, "", ""}).dump(), R"({"t":1.0,"label":"","from":""})");
    EXPECT_EQ(write_related_event({2, "d", "n", "k", ""}).dump(), R"({"t":2.0,"desc":"d","name":"n","kind":"k"})");
    EXPECT_EQ(write_related_event({2, "d", "n", "k", "healer"}).dump(),
              R"({"t":2.0,"desc":"d","name":"n","kind":"k","role":"healer"})");
    EXPECT_EQ(write_record_list(std::vector<FillPoint>{}, write_fill_point).dump(), "[]");
    EXPECT_EQ(write_record_list(std::vector<FillPoint>{{0, 1}, {1, 2}}, write_fill_point).dump(),
              R"([{"idx":0,"t":1.0},{"idx":1,"t":2.0}])");
}

}  // namespace
}  // namespace velkaro::director
