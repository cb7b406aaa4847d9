// The trim round trip through the page bridge of the real program (headless shell): the
// trim prompt, the model's trim applied, the review prompt and the review applied, as
// the pages call them one after the other.
#include <gtest/gtest.h>

#include "director/support/wow_log_bridge.h"
#include "director/rules/building_blocks.h"

namespace velkaro::director {
namespace {

struct TrimBridge : test::WowLogBridge {
    static Json call_payload(const std::string& command, const Json& payload) {
        return call(command, Json{{"payload", payload}});
    }
};

Json seg(double t0, double t1, const char* text, Json extra = Json::object()) {
    Json s = {{"tStart", t0}, {"tEnd", t1}, {"narration", text}};
    for (auto it = extra.begin(); it != extra.end(); ++it) s[it.key()] = it.value();
    return s;
}

TEST_F(TrimBridge, RoundTrip) {
    const Json segments = {
        seg(0, 4, "开场我们来到了黑石深渊。"),
        seg(4, 9, "这里的怪物特别多,我们一路往里推。", {{std::string(hold_key()), true}}),
        seg(9, 13, "先清掉门口的三只火元素。"),
        seg(13, 18, "然后拉住首领,坦克站在柱子后面。", {{"keyWord", "柱子"}}),
        seg(18, 22, "治疗注意蓝量。"),
        seg(22, 27, "首领倒下,掉了一把剑。", {{"custom", {1, 2}}}),
        seg(27, 30, "回城交任务。"),
    };
    const Json secs = {3.5, 4.0, 3.0, 4.5, 2.0, 3.2, 2.5};
    const Json prompt = call_payload("director_trim_prompt", {{"segments", segments},
                                                      {"secs", secs},
                                                      {"needSec", 4},
                                                      {"overSec", 3.25},
                                                      {"outDur", 28},
                                                      {"lang", "zh"},
                                                      {"avoid", {2}},
                                                      {"feedback", {"#5 的「剑」没了来历"}}});
    ASSERT_TRUE(prompt.is_string()) << prompt.dump();
    const std::string p = prompt.get<std::string>();
    for (const char* want : {"#0 [0.0–4.0s] (3.5s) [KEEP] 开场我们来到了黑石深渊。", "#1 [4.0–9.0s] (4.0s) [KEEP] ",
                             "#2 [9.0–13.0s] (3.0s) [KEEP] 先清掉", "#3 [13.0–18.0s] (4.5s) [KEEP] ",
                             "#4 [18.0–22.0s] (2.0s) 治疗注意蓝量。", "- #5 的「剑」没了来历", "Simplified Chinese", "3.3"})
        EXPECT_NE(p.find(want), std::string::npos) << want << "\n" << p;

    const Json applied = call_payload("director_apply_trim",
                              {{"segments", segments},
                               {"secs", secs},
                               {"needSec", 4},
                               {"resp",
                                {{"delete", {1, 2, 4, 6, 5}},
                                 {"rewrite", {{{"i", 5}, {"text", "首领终于倒下,掉了一把剑。"}}, {{"i", 3}, {"text", "x"}}}},
                                 {"why", "治疗那句可有可无"}}},
                               {"avoid", {2}}});
    ASSERT_TRUE(applied.is_object()) << applied.dump();
    EXPECT_EQ(applied["deleted"], Json::array({4, 6}));
    EXPECT_EQ(applied["log"], Json::array({"理由:治疗那句可有可无", "#1 受保护,不删", "#2 上次删了它后面接不上,不删",
                                           "#4「治疗注意蓝量。」删(2.0s)", "#6「回城交任务。」删(2.5s)",
                                           "#5「首领倒下,掉了一把剑。」→「首领终于倒下,掉了一把剑。」(接话)",
                                           "#3 改写不收(多出 4 字以上 / 受保护 / 重复)"}));
    EXPECT_EQ(applied["freed"], 4.5);
    EXPECT_EQ(applied["growBudget"], 1.125);
    EXPECT_NEAR(applied["grown"].get<double>(), 2 * 3.2 / 9, 1e-12);
    EXPECT_EQ(applied["segments"][5]["custom"], Json::array({1, 2}));
    EXPECT_EQ(applied["segments"][4]["keep"], false);
    EXPECT_EQ(applied["segments"][4]["narration"], "治疗注意蓝量。");

    const Json after = applied["segments"];
    const Json review_prompt = call_payload("director_trim_review_prompt", {{"before", segments}, {"after", after}, {"lang", "zh"}});
    ASSERT_TRUE(review_prompt.is_string()) << review_prompt.dump();
    const std::string rp = review_prompt.get<std::string>();
    for (const char* want : {"#4 ✂ 治疗注意蓝量。", "#6 ✂ 回城交任务。", "#5 首领倒下,掉了一把剑。", "#5 首领终于倒下,掉了一把剑。"})
        EXPECT_NE(rp.find(want), std::string::npos) << want << "\n" << rp;

    const Json reviewed = call_payload("director_apply_trim_review",
                               {{"before", segments},
                                {"after", after},
                                {"secs", secs},
                                {"growLeft", 0.2},
                                {"resp",
                                 {{"problems", {{{"deleted", "#6"}, {"line", 5}, {"issue", "没交任务就结束了"}}, "  "}},
                                  {"restore", {6}},
                                  {"rewrite", {{{"i", 3}, {"text", "然后拉住首领,坦克站柱子后。"}}}}}}});
    ASSERT_TRUE(reviewed.is_object()) << reviewed.dump();
    EXPECT_EQ(reviewed["pass"], false);
    EXPECT_EQ(reviewed["blocking"], Json::array({{{"deleted", 6}, {"line", 5}, {"issue", "没交任务就结束了"}, {"minor", false}}}));
    EXPECT_EQ(reviewed["restored"], Json::array({6}));
    EXPECT_EQ(reviewed["segments"][6]["keep"], true);
    EXPECT_EQ(reviewed["log"], Json::array({"#6「回城交任务。」救回(删了故事接不上)", "#3 审核改写不收(多出 4 字以上 / 受保护 / 重复)"}));

    const Json bad = call_payload("director_apply_trim", {{"segments", segments}, {"secs", secs}, {"needSec", 4}});
    ASSERT_TRUE(bad.contains("error")) << bad.dump();
    EXPECT_NE(bad["error"].get<std::string>().find("director_apply_trim: missing field `resp`"), std::string::npos) << bad;
}

}  // namespace
}  // namespace velkaro::director
