#include "director/prompt/monologue_prompt.h"

#include <gtest/gtest.h>

#include "director/prompt/commands.h"
#include "director/prompt_parts/opening_rules.h"
#include "settings/prompt_pack.h"

namespace velkaro::director {
namespace {

std::string monologue_reply(const Json& payload, const Json& pack = settings::director_pack()) {
    auto r = run_prompt_command("director_monologue_prompt", payload, pack);
    return r ? r->get<std::string>() : "ERR " + r.error().message;
}

Json fishing_timeline() {
    Json events = {{{"t", 3}, {"type", "situation"}, {"desc", "进入:暴风城"}}};
    for (double t : {20, 40, 60, 80, 100})
        events.push_back({{"t", t}, {"type", "spell_cast"}, {"self", 1}, {"desc", "施放: 钓鱼"}});
    return {{"gameEvents", events}, {"scenes", {{{"t", 50}, {"text", "你钓到了 鲈鱼"}}, {{"t", "x"}}}}, {"moving", {{110, 118}}}};
}

Json monologue_request(std::string style, Json projected = fishing_timeline()) {
    return {{"projected", std::move(projected)}, {"lang", "zh"}, {"outDur", 120}, {"style", std::move(style)}, {"cps", 4.5}};
}

TEST(MonologuePrompt, MusingClosesWithTheVisibleFactsOtherStylesDoNot) {
    const std::string musing = monologue_reply(monologue_request("game_musing"));
    ASSERT_FALSE(musing.starts_with("ERR")) << musing;
    EXPECT_NE(musing.find("- 画面:暴风城\n- 画面上的文字"), std::string::npos) << musing;
    EXPECT_NE(musing.find("玩家在钓鱼"), std::string::npos);
    const std::string game = monologue_reply(monologue_request("game"));
    ASSERT_FALSE(game.starts_with("ERR")) << game;
    EXPECT_EQ(game.find("画面:暴风城"), std::string::npos);
    // The state lines of the whole film: the repeated casts and the moving stretch.
    for (const std::string& p : {musing, game}) {
        EXPECT_NE(p.find("110.0"), std::string::npos);
        EXPECT_NE(p.find("钓鱼"), std::string::npos);
    }
    // A pack without the visible-facts template fails the musing prompt with the fill's own error.
    Json pack = settings::director_pack();
    pack.erase("visibleFacts");
    const std::string missing = monologue_reply(monologue_request("game_musing"), pack);
    EXPECT_FALSE(missing.starts_with("ERR director_monologue_prompt")) << missing;
    EXPECT_NE(missing.find("visibleFacts"), std::string::npos) << missing;
    EXPECT_EQ(monologue_reply(monologue_request("game"), pack), game);
}

TEST(MonologuePrompt, OpeningRulesFollowOpenerKindAndHookTime) {
    Json base = monologue_request("game");
    base["opener"] = "一竿下去,湖面很静。";
    Json user = base, hook = base, other = base;
    user["openerKind"] = "user";
    hook["openerKind"] = std::string(hook_opener_kind());
    other["openerKind"] = "something";
    Json other_at = other;
    other_at["hookAt"] = 42.25;
    EXPECT_EQ(monologue_reply(other), monologue_reply(other_at));  // hookAt changes nothing without the hook kind
    const std::string hook_text = monologue_reply(hook);
    const auto rules = build_opening_rules(settings::director_pack(), "game", base["opener"].get<std::string>(),
                                           hook_opener_kind(), std::nullopt, nullptr, true);
    ASSERT_TRUE(rules);
    EXPECT_NE(hook_text.find(*rules), std::string::npos);
    EXPECT_NE(hook_text.find("?"), std::string::npos);
    Json hook_at = hook;
    hook_at["hookAt"] = 42.25;
    EXPECT_NE(monologue_reply(hook_at).find("42.3"), std::string::npos);
    EXPECT_NE(monologue_reply(user), monologue_reply(other));
    // A blank opener with the user kind gives the general rules.
    Json blank = user;
    blank["opener"] = "  ";
    EXPECT_EQ(monologue_reply(blank), monologue_reply(other));
}

TEST(MonologuePrompt, RequestFrame) {
    const Json req = monologue_request("game");
    EXPECT_EQ(monologue_reply({{"payload", req}}), monologue_reply(req));
    Json no_cps = req;
    no_cps.erase("cps");
    EXPECT_EQ(monologue_reply(no_cps), "ERR director_monologue_prompt: missing field `cps`");
    Json outer = req;
    outer["payload"] = {{"lang", "zh"}};
    EXPECT_EQ(monologue_reply(outer), "ERR director_monologue_prompt: missing field `projected`");
    Json bad_cast = req;
    bad_cast["ownCasts"] = {{12.5, "x", 3}};
    EXPECT_TRUE(monologue_reply(bad_cast).starts_with("ERR director_monologue_prompt: invalid length")) << monologue_reply(bad_cast);
    // Given casts are used as they are: here no activity repeats, so no state line tells of one.
    Json still = req;
    still["projected"].erase("moving");
    std::string head = settings::director_pack()["stateHead"];
    head = head.substr(0, head.find("{{"));
    ASSERT_FALSE(head.empty());
    EXPECT_NE(monologue_reply(still).find(head), std::string::npos);
    still["ownCasts"] = {{1, "施放: 火球"}};
    EXPECT_EQ(monologue_reply(still).find(head), std::string::npos);
    Json null_projected = req;
    null_projected["projected"] = nullptr;
    EXPECT_FALSE(monologue_reply(null_projected).starts_with("ERR"));
}

}  // namespace
}  // namespace velkaro::director
