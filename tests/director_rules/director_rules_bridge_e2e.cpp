// director_postprocess of the real program through its page bridge: the counter rewrite
// over the title and every segment, in each script, and the readers' texts for bad lists.
#include <gtest/gtest.h>

#include <string>

#include "director_rules/counter_payload.h"
#include "media/page_bridge_fixture.h"
#include "util/json.h"

namespace velkaro::director {
namespace {

struct RulesBridge : ::velkaro::test::PageBridgeTest {
    void SetUp() override {
        window = "background";
        call_timeout = std::chrono::seconds(60);
        ::velkaro::test::PageBridgeTest::SetUp();
    }
};

TEST_F(RulesBridge, CountersBecomeWhatIsLeft) {
    const Json zh = call("director_postprocess",
                         {{"payload", test::counter_payload(Json::array({"进度三杠五。", "进度3/5。", "进度五杠五。", "就这样吧。"}), "zh",
                                              "副本十二比十五，")}});
    ASSERT_TRUE(zh.is_object()) << zh.dump();
    const auto& segs = zh["segments"];
    ASSERT_EQ(segs.size(), 4u);
    EXPECT_TRUE(segs[0]["narration"].get<std::string>().ends_with("两个。")) << segs.dump();
    EXPECT_TRUE(segs[1]["narration"].get<std::string>().ends_with("两个。")) << segs.dump();
    EXPECT_EQ(segs[2]["narration"].get<std::string>().find("五杠五"), std::string::npos);
    EXPECT_EQ(segs[3]["narration"], "就这样吧。");
    EXPECT_NE(zh["title"].get<std::string>().find("三个"), std::string::npos);
    EXPECT_EQ(segs[0].dump().substr(0, 26), R"({"tStart":0.0,"tEnd":2.0,")");

    const Json en = call("director_postprocess", {{"payload", test::counter_payload(Json::array({"Quest 3/5 now.", "Quest 5/5!"}), "en", "")}});
    EXPECT_EQ(en["segments"][0]["narration"], "Quest 2 to go now.");
    EXPECT_EQ(en["segments"][1]["narration"], "Quest done!");

    const Json hant = call("director_postprocess", {{"payload", test::counter_payload(Json::array({"進度三杠五。"}), "zh-Hant", "")}});
    EXPECT_NE(hant["segments"][0]["narration"].get<std::string>().find("兩個"), std::string::npos) << hant.dump();
}

TEST_F(RulesBridge, BadListsAnswerWithTheReadersTexts) {
    Json bad = {{"segments", Json::array({Json::array()})}, {"minSlot", 1}};
    auto out = page({"call", "director_postprocess", Json{{"payload", bad}}.dump()});
    EXPECT_FALSE(out.status.success());
    EXPECT_NE(out.stderr_text().find("director_postprocess: bad payload: invalid type: sequence, expected struct DirSeg"),
              std::string::npos)
        << out.stderr_text();
    bad = {{"segments", Json::array()}, {"minSlot", 1}, {"flagHeld", Json::array({Json::array({1})})}};
    out = page({"call", "director_postprocess", Json{{"payload", bad}}.dump()});
    EXPECT_FALSE(out.status.success());
    EXPECT_NE(out.stderr_text().find("invalid length 1, expected a tuple of size 2"), std::string::npos)
        << out.stderr_text();
}

}  // namespace
}  // namespace velkaro::director
