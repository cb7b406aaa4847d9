// The whole text-rules pass through the `director_text_rules` command on a small plan.
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "director/rules/building_blocks.h"
#include "director/rules/rule_commands.h"
#include "director/rules/text_rules.h"
#include "util/json.h"

namespace velkaro::director {
namespace {

Json plan(std::string_view style, std::string_view lang) {
    Json segs = Json::array();
    auto add = [&](double t0, double t1, std::string_view text, Json extra = Json::object()) {
        Json s = Json::object();
        s["tStart"] = t0;
        s["tEnd"] = t1;
        s["narration"] = std::string(text);
        s["keep"] = true;
        for (auto it = extra.begin(); it != extra.end(); ++it) s[it.key()] = it.value();
        segs.push_back(s);
    };
    add(0, 4, "欢迎回来!今天去黑石深渊。", Json::object({{"opener", true}}));
    add(5, 9, "这把打得不错，全服第一！继续。");
    add(10, 14, "大家开始摇点，霜之哀伤终于到手了。");
    add(40, 44, "这一段不会被改动!", Json::object({{std::string(hold_key()), true}}));
    add(60, 64, "今天我们在黑石深渊里打了很久才找到正确的路线");
    add(70, 74, "今天我们在黑石深渊里打了很久才找到正确的路线啊");
    add(90, 94, "冰箭飞出去了。", Json::object({{"keyWord", "火球"}, {"x", 1}}));
    Json req = Json::object();
    req["segments"] = segs;
    req["style"] = std::string(style);
    req["lang"] = std::string(lang);
    req["lootNotes"] = Json::array({Json::array({20.0, "【霜之哀伤】 我的点数：87 选择：需求 获得了物品"})});
    return req;
}

const Json& seg_of(const Json& reply, std::size_t i) { return reply["segments"][i]; }

TEST(TextRulesEndToEnd, APlanThroughTheCommand) {
    auto r = director_text_rules(plan("story", "zh"));
    ASSERT_TRUE(r.has_value()) << r.error().message;
    const Json& out = *r;
    // the loot talk moved to a new segment at the drop: one more segment
    ASSERT_EQ(out["segments"].size(), 8u);
    // opener: untouched by punctuation and sentence rules
    EXPECT_EQ(seg_of(out, 0)["narration"], "欢迎回来!今天去黑石深渊。");
    // the ranking claim went
    EXPECT_EQ(seg_of(out, 1)["narration"], "这把打得不错，继续。");
    // the trigger stays where it was said; the item is named at the drop
    EXPECT_EQ(seg_of(out, 2)["narration"], "大家开始摇点。");
    EXPECT_EQ(seg_of(out, 3)["tStart"], 20.8);
    EXPECT_EQ(seg_of(out, 3)["narration"], "霜之哀伤终于到手了。");
    EXPECT_EQ(seg_of(out, 3)["at"], 20.0);
    // the held segment comes back untouched, before the first later start
    EXPECT_EQ(seg_of(out, 4)["narration"], "这一段不会被改动!");
    EXPECT_EQ(seg_of(out, 4)["tStart"], 40.0);
    // the near duplicate goes, its narration kept
    EXPECT_TRUE(seg_of(out, 5)["keep"].get<bool>());
    EXPECT_FALSE(seg_of(out, 6)["keep"].get<bool>());
    EXPECT_EQ(seg_of(out, 6)["narration"], "今天我们在黑石深渊里打了很久才找到正确的路线啊");
    // the keyWord the narration does not say goes with its moment; other keys stay
    EXPECT_FALSE(seg_of(out, 7).contains("keyWord"));
    EXPECT_EQ(seg_of(out, 7)["x"], 1);
    EXPECT_GE(out["log"].size(), 4u);

    // the same request answers the same, byte for byte
    auto again = director_text_rules(plan("story", "zh"));
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->dump(), out.dump());
    // and two calls at once do not disturb each other
    auto a = std::async(std::launch::async, [] { return director_text_rules(plan("story", "zh")); });
    auto b = std::async(std::launch::async, [] { return director_text_rules(plan("story", "zh")); });
    auto ra = a.get();
    auto rb = b.get();
    ASSERT_TRUE(ra && rb);
    EXPECT_EQ(ra->dump(), out.dump());
    EXPECT_EQ(rb->dump(), out.dump());
}

TEST(TextRulesEndToEnd, EnglishNarrationGetsItsFullStopsBack) {
    Json req = Json::object();
    req["lang"] = "en";
    req["style"] = "story";
    req["segments"] = Json::array({
        Json::object({{"tStart", 0}, {"tEnd", 3}, {"narration", "We pushed. Then we won big."}}),
        Json::object({{"tStart", 200}, {"tEnd", 203}, {"narration", "We pushed, Then we won, a world first!"}}),
        Json::object({{"tStart", 400}, {"tEnd", 403}, {"narration", "We lost it, a world first!"}}),
    });
    auto r = director_text_rules(req);
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ((*r)["segments"][1]["narration"], "We pushed. Then we won!");
    EXPECT_FALSE((*r)["segments"][2]["keep"].get<bool>());
}

// Every stored text of every rule group decodes and every pattern compiles; the build
// would otherwise end a user's pass on its first use.
TEST(TextRulesEndToEnd, EveryProtectedTextDecodesAndEveryPatternCompiles) {
    EXPECT_GT(build_text_rules_literals(), 250u);
    EXPECT_EQ(build_text_rules_literals(), build_text_rules_literals());
}

}  // namespace
}  // namespace velkaro::director
