#include "director/film_check/content_filter.h"

#include <gtest/gtest.h>

#include "director/film_check/film_engine.h"
#include "film_spans.h"

namespace velkaro::film_check {
namespace {

struct FilterCase {
    const char* text;
    const char* found;  // nullptr: nothing
};

class ContentFilter : public ::testing::TestWithParam<FilterCase> {};

TEST_P(ContentFilter, FirstTableEntryAfterNormalising) {
    auto r = find_banned_phrase(GetParam().text);
    if (GetParam().found) {
        ASSERT_TRUE(r) << GetParam().text;
        EXPECT_EQ(*r, GetParam().found);
    } else {
        EXPECT_FALSE(r) << GetParam().text << " -> " << r.value_or("");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ContentFilter,
    ::testing::Values(FilterCase{"", nullptr}, FilterCase{"   ", nullptr}, FilterCase{"今天天气不错,价格 99 元", nullptr},
                      FilterCase{"出售 枪支", "出售枪支"}, FilterCase{"出售-枪支", "出售枪支"},
                      FilterCase{"出售，枪支", "出售枪支"}, FilterCase{"出售\u3000枪支", "出售枪支"},
                      FilterCase{"赌博!网站", nullptr}, FilterCase{"K粉", "k粉"}, FilterCase{"k 粉", "k粉"},
                      FilterCase{"\uFF2B粉", nullptr}, FilterCase{"网上赌博和色情网站", "色情网站"},
                      FilterCase{"色情网站和网上赌博", "色情网站"}, FilterCase{"枪支出售,出售枪支", "出售枪支"},
                      FilterCase{"枪支出售", "枪支出售"}, FilterCase{"出售·个人·信息", "出售个人信息"}));

TEST(ContentFilterCommand, PayloadShapes) {
    EXPECT_EQ(content_filter_reply(Json{{"text", "买卖 枪支"}}), "买卖枪支");
    EXPECT_EQ(content_filter_reply(Json{{"payload", {{"text", "洗.钱"}}}}), "洗钱");
    EXPECT_EQ(content_filter_reply(Json("洗钱")), nullptr);
    EXPECT_EQ(content_filter_reply(Json{{"text", 5}}), nullptr);
    EXPECT_EQ(content_filter_reply(Json::object()), nullptr);
}

TEST(ContentFilterEngine, BannedTermOnlyForMainlandLinesAndCaptions) {
    FilmInput in;
    in.lines = {timed_span(2.04, 5, "这里讲的是网上 赌博的危害")};
    in.captions = {timed_span(6, 8, "洗钱")};
    auto count = [](const FilmReport& r) {
        int n = 0;
        for (const auto& i : r.issues) n += i.kind == "banned_term";
        return n;
    };
    EXPECT_EQ(count(check_film_file(in, {}, {})), 0);
    in.mainland = true;
    auto r = check_film_file(in, {}, {});
    EXPECT_EQ(count(r), 2);
    for (const auto& i : r.issues)
        if (i.kind == "banned_term" && i.at == 2.0) {
            EXPECT_EQ(i.say, "2 秒的旁白含有不允许出现的内容「网上赌博」,请改写或删掉");
            EXPECT_EQ(i.params["term"], content_filter_reply(Json{{"text", in.lines[0].text}}));
        }
}

}  // namespace
}  // namespace velkaro::film_check
