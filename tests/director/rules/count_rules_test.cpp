#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "director/rules/building_blocks.h"
#include "director/rules/rules_fixture.h"
#include "director/rules/style_stages.h"

namespace velkaro::director {
namespace {

struct CountCase {
    const char* name;
    const char* lang;
    const char* text;
    const char* want;
    std::size_t count;
};

class ApplyCountRules : public ::testing::TestWithParam<CountCase> {};

TEST_P(ApplyCountRules, RewritesCountersIntoWhatIsLeft) {
    const auto& c = GetParam();
    auto r = apply_count_rules(c.text, c.lang);
    EXPECT_EQ(r.text, c.want);
    EXPECT_EQ(r.count, c.count);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ApplyCountRules,
    ::testing::Values(
        CountCase{"slash_after_words", "zh", "已完成 3/5", "已完成 还有两个", 1},
        CountCase{"slash_at_start", "zh", "3/5，继续打", "还有两个，继续打", 1},
        CountCase{"slash_full", "zh", "任务5/5", "任务完成", 1},
        CountCase{"english_to_go", "en", "Quest 3/5", "Quest 2 to go", 1},
        CountCase{"english_done", "en", "Quest 5/5", "Quest done", 1},
        CountCase{"date_left", "zh", "日期2024/12/31", "日期2024/12/31", 0},
        CountCase{"chain_left", "zh", "比分1/2/3", "比分1/2/3", 0},
        CountCase{"zero_total_left", "zh", "进度3/0", "进度3/0", 0},
        CountCase{"over_full_left", "zh", "进度5/3", "进度5/3", 0},
        CountCase{"spaces_after_comma_go", "zh", "进度，  3/5", "进度，还有两个", 1},
        CountCase{"spaces_without_comma_stay", "zh", "进度  3/5", "进度  还有两个", 1},
        CountCase{"bar", "zh", "三杠五", "还差两个", 1},
        CountCase{"slash_bar_full", "zh", "五斜杠五", "满了", 1},
        CountCase{"two_char_ratio_before_mark", "zh", "十二比十五，", "还差三个，", 1},
        CountCase{"ratio_before_word_left", "zh", "十二比十五了", "十二比十五了", 0},
        CountCase{"single_digit_ratio", "zh", "三比五", "还剩两个", 1},
        CountCase{"fraction_before_mark", "zh", "五分之三。", "还剩两个。", 1},
        CountCase{"fraction_before_word_left", "zh", "五分之三的人", "五分之三的人", 0},
        CountCase{"fraction_full", "zh", "三分之三", "齐了", 1},
        CountCase{"ten_of_eight_left", "zh", "十之八九", "十之八九", 0},
        CountCase{"eight_of_nine_left", "zh", "九分之八", "九分之八", 0},
        CountCase{"eight_to_nine_left", "zh", "八比九", "八比九", 0},
        CountCase{"traditional_by_code", "ZH-Hant", "三杠五", "還差兩個", 1},
        CountCase{"traditional_by_text", "zh", "進度三杠五", "進度還差兩個", 1},
        CountCase{"duplicate_copy_dropped", "zh", "三杠五，还差两个", "还差两个", 1},
        CountCase{"slash_duplicate_dropped", "zh", "进度3/5、还有两个", "进度还有两个", 1},
        CountCase{"two_counters", "zh", "三杠五，四杠九", "还差两个，还差五个", 2},
        CountCase{"none", "zh", "没有计数的句子", "没有计数的句子", 0}),
    [](const auto& info) { return std::string(info.param.name); });

std::vector<DirSeg> segs_of(const std::vector<std::string>& narrations) { return test::spaced_segs(narrations, 3, 2); }

TEST(SegmentCountRules, SkipsOnlyTheTrueOpenerAndRewritesMutedLines) {
    auto segs = segs_of({"开场三杠五", "假开场三杠五", "静音三杠五，四杠九", "没有计数"});
    segs[0].set_extra("opener", Json(true));
    segs[1].set_extra("opener", Json("yes"));
    segs[2].keep = false;
    std::vector<std::string> log;
    apply_segment_count_rules(segs, "zh", log);
    EXPECT_EQ(segs[0].narration, "开场三杠五");
    EXPECT_EQ(segs[1].narration, "假开场还差两个");
    EXPECT_EQ(segs[2].narration, "静音还差两个，还差五个");
    EXPECT_EQ(segs[3].narration, "没有计数");
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("3"), std::string::npos);
}

TEST(SegmentCountRules, NothingToRewriteWritesNoLine) {
    auto segs = segs_of({"Quest 3 of 5", "普通的一句"});
    std::vector<std::string> log;
    apply_segment_count_rules(segs, "zh", log);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(segs[0].narration, "Quest 3 of 5");
}

TEST(TitleCountRules, RewrittenTitleIsLogged) {
    std::vector<std::string> log;
    EXPECT_EQ(apply_title_count_rules("副本进度 3/5", "zh", log), "副本进度 还有两个");
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("副本进度 还有两个"), std::string::npos);
    EXPECT_EQ(apply_title_count_rules("普通标题", "zh", log), "普通标题");
    EXPECT_EQ(log.size(), 1u);
}

}  // namespace
}  // namespace velkaro::director
