#include "director/prompt/story_plan_prompt.h"

#include <gtest/gtest.h>

#include "director/prompt/draft_meta.h"
#include "settings/prompt_pack.h"

namespace velkaro::director {
namespace {

// The shipped pack with the story-plan prompt's own templates marked.
Json plan_pack() {
    Json pack = settings::director_pack();
    const Json marks = {
        {"storyPlanPrompt", "T={{timeline}}¦L={{langName}}¦O={{outDur}}¦F={{flavour}}¦B={{brief}}¦K={{kind}}"},
        {"planCandidates", "<PC {{list}}>"},
        {"briefWholeRecording", "<BW>"},
        {"lifeLinkSaid_plan", "said"},
        {"lifeLinkUnsaid_plan", "unsaid"},
        {"storyPlanThought", "<TH {{lifeLink}}>"},
        {"personaGeneral", "<PG>"},
    };
    for (const auto& [k, v] : marks.items()) pack[k] = v;
    return pack;
}

std::string prompt_of(const Json& pack, const Json& req) {
    const auto r = director_story_plan_prompt(req, pack);
    return r ? r->get<std::string>() : "ERR " + r.error().message;
}

// One filled placeholder of the marked "storyPlanPrompt": "T", "L", "O", "F", "B" or "K".
std::string plan_part(const std::string& prompt, const std::string& key) {
    const auto a = prompt.find(key + "=");
    if (a == std::string::npos) return "";
    const auto b = prompt.find("¦", a);
    return prompt.substr(a + key.size() + 1, b == std::string::npos ? std::string::npos : b - a - key.size() - 1);
}

Json request(Json projected, std::string style, std::string lang = "zh") {
    return Json{{"projected", std::move(projected)}, {"lang", std::move(lang)}, {"style", std::move(style)}, {"outDur", 90}};
}

TEST(StoryPlanPrompt, ARecordingIsAGameOnlyWithAGameLogOrAGameStyle) {
    const Json pack = plan_pack();
    const Json desktop = {{"video", {{"duration", 90}}}, {"events", {{{"t", 1}, {"type", "click"}}}}};
    Json matched = desktop;
    matched["gameEvents"] = {{{"t", 3}, {"type", "kill"}, {"desc", "kill"}}};
    const struct {
        Json projected;
        const char* style;
        const char* kind;
    } cases[] = {
        {desktop, "talkthrough", "screen recording"},
        {desktop, "teach", "screen recording"},
        {matched, "talkthrough", "game recording"},
        {desktop, "game", "game recording"},
    };
    for (const auto& c : cases) EXPECT_EQ(plan_part(prompt_of(pack, request(c.projected, c.style, "en")), "K"), c.kind) << c.style;
}

TEST(StoryPlanPrompt, ReducedTimelineAndFillers) {
    const Json pack = plan_pack();
    const std::string bare = prompt_of(pack, request(Json::array(), "talkthrough", "en"));
    EXPECT_EQ(plan_part(bare, "T"), "{}");
    EXPECT_EQ(plan_part(bare, "L"), "English");
    EXPECT_EQ(plan_part(bare, "O"), "90.0");
    EXPECT_EQ(plan_part(bare, "B"), "(none)");

    const Json projected = {{"video", {{"duration", 90}}},
                            {"events", {{{"t", 1}, {"type", "click"}, {"underCursor", "OK"}}, {{"t", 2}, {"type", "move"}}}},
                            {"gameEvents", {{{"t", 3}, {"type", "kill"}, {"desc", "击杀 [甲]"}}}},
                            {"stalls", nullptr},
                            {"scenes", {{{"t", 4.04}, {"text", "屏幕上的字"}}}}};
    // The nine members in their order (video and scenes are not among them); a game style keeps
    // only the input events worth reading and shows the screen texts.
    const std::string game = plan_part(prompt_of(pack, request(projected, "game")), "T");
    EXPECT_TRUE(game.starts_with(R"({"events":[{"t":1,"type":"click","underCursor":"OK"}],"gameEvents":[)")) << game;
    EXPECT_NE(game.find(R"("stalls":null,"screenText":[{"t":4.0,"text":"屏幕上的字"}])"), std::string::npos) << game;
    // A style that only looks like a game style changes nothing.
    const std::string other = plan_part(prompt_of(pack, request(projected, "Game")), "T");
    EXPECT_NE(other.find(R"({"t":2,"type":"move"})"), std::string::npos);
    EXPECT_EQ(other.find("screenText"), std::string::npos);

    Json req = request(projected, "game");
    req["brief"] = "   ";
    EXPECT_EQ(plan_part(prompt_of(pack, req), "B"), "(none)");
    req["brief"] = " " + std::string(4999, 'b');
    EXPECT_EQ(plan_part(prompt_of(pack, req), "B"), " " + std::string(3999, 'b'));
    req["outDur"] = 12.25;
    EXPECT_EQ(plan_part(prompt_of(pack, req), "O"), "12.3");
    req.erase("brief");
    Json blank = req;
    blank["brief"] = "";
    EXPECT_EQ(prompt_of(pack, req), prompt_of(pack, blank));
}

TEST(StoryPlanPrompt, FlavourByStyleAndLanguage) {
    const Json pack = plan_pack();
    const Json projected = {{"gameEvents",
                             {{{"t", 10}, {"type", "situation"}, {"desc", "日志复盘:这下 对手还剩 5% 血"}},
                              {{"t", 20}, {"type", "situation"}, {"desc", "首领战结束:没打过 老一"}}}}};
    // The teaching style drops the near miss: only the wipe is listed, numbered 1.
    const std::string teach = prompt_of(pack, request(projected, "game_teach"));
    EXPECT_NE(teach.find("<PC 1. [wipe] @20.0s — 首领战结束:没打过 老一><BW>"), std::string::npos) << teach;
    EXPECT_EQ(teach.find("[near]"), std::string::npos);
    EXPECT_EQ(teach.find("<TH"), std::string::npos);
    const std::string game = prompt_of(pack, request(projected, "game"));
    EXPECT_NE(game.find("<PC 1. [wipe] @20.0s — 首领战结束:没打过 老一\n2. [near] @10.0s"), std::string::npos) << game;
    EXPECT_NE(game.find("<BW>\n<TH said>"), std::string::npos) << game;
    EXPECT_NE(prompt_of(pack, request(projected, "game_epic", "zh-hant")).find("<TH said>"), std::string::npos);
    for (const char* lang : {"z", "en", ""})
        EXPECT_NE(prompt_of(pack, request(projected, "game_fun", lang)).find("<TH unsaid>"), std::string::npos) << lang;
    // No game events: no whole-recording brief; an empty list still counts as none.
    const std::string empty = prompt_of(pack, request(Json{{"gameEvents", Json::array()}}, "game"));
    EXPECT_EQ(empty.find("<BW>"), std::string::npos);
    EXPECT_EQ(empty.find("<PC"), std::string::npos);
    // Another style gets the head and the notes only.
    const std::string plain = prompt_of(pack, request(projected, "teach"));
    EXPECT_EQ(plain.find("<PC"), std::string::npos);
    EXPECT_EQ(plain.find("<TH"), std::string::npos);
}

TEST(StoryPlanPrompt, MusingKeepsKeyEventsAndShowsTheRiffs) {
    Json pack = plan_pack();
    pack["storyPlanPrompt"] = "<T {{timeline}}|F {{flavour}}|{\"callback\":\"…\"} {\"callback\":\"…\"}>";
    const Json projected = {{"gameEvents", {{{"t", 3}, {"type", "loot"}, {"desc", "拾取"}}}}};
    const std::string musing = prompt_of(pack, request(projected, "game_musing"));
    // Events that are not key events leave the list.
    EXPECT_NE(musing.find(R"("gameEvents":[])"), std::string::npos) << musing;
    EXPECT_NE(musing.find("\n<PG>|"), std::string::npos) << musing;
    const std::string riffs =
        R"("callback":"…","riffs":[{"t0":28,"t1":55,"springboard":"…","thought":"…","path":"…","handsBackTo":"…"}]} {"callback":"…"}>)";
    EXPECT_TRUE(musing.ends_with(riffs)) << musing;
    EXPECT_TRUE(prompt_of(pack, request(projected, "game")).ends_with(R"({"callback":"…"} {"callback":"…"}>)"));
}

TEST(StoryPlanPrompt, ErrorsOfTheRequestAndOfTheTemplates) {
    Json pack = plan_pack();
    EXPECT_EQ(prompt_of(pack, Json{{"projected", nullptr}, {"lang", "zh"}, {"outDur", 9}}),
              "ERR director_story_plan_prompt: missing field `style`");
    EXPECT_EQ(prompt_of(pack, Json{{"projected", nullptr}, {"lang", "zh"}, {"style", "game"}, {"brief", nullptr}, {"outDur", 9}}),
              "ERR director_story_plan_prompt: invalid type: null, expected a string");
    EXPECT_EQ(prompt_of(pack, Json::array({nullptr, "zh", "game", ""})),
              "ERR director_story_plan_prompt: invalid length 4, expected struct StoryPlanReq with 5 elements");
    pack.erase("personaGeneral");
    const std::string r = prompt_of(pack, request(Json::object(), "game_musing"));
    EXPECT_TRUE(r.starts_with("ERR ") && r.ends_with("personaGeneral")) << r;
    EXPECT_EQ(r.find("director_story_plan_prompt"), std::string::npos);
}

TEST(DraftMeta, FiveKeysInOrderAndStyleRules) {
    const auto meta = director_draft_meta(Json{{"projected", Json::object()}, {"style", "game"}}, Json());
    ASSERT_TRUE(meta) << meta.error().message;
    std::vector<std::string> keys;
    for (const auto& [k, v] : meta->items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"topic", "ver", "scene", "bg", "beats"}));
    EXPECT_EQ(*meta, (Json{{"topic", ""}, {"ver", ""}, {"scene", ""}, {"bg", ""}, {"beats", 0}}));

    const Json events = {{{"t", 10}, {"type", "kill"}, {"self", 1}, {"desc", "击杀 [甲]"}},
                         {{"t", 40}, {"type", "death"}, {"self", 1}, {"desc", "玩家死亡"}}};
    const auto game = director_draft_meta(Json{{"projected", {{"gameEvents", events}}}, {"style", "game"}, {"outDur", 120}}, Json());
    EXPECT_EQ((*game)["beats"], 0);
    EXPECT_EQ((*game)["topic"], "");
    const auto musing =
        director_draft_meta(Json{{"projected", {{"gameEvents", events}}}, {"style", "game_musing"}, {"outDur", 120}}, Json());
    EXPECT_GE((*musing)["beats"].get<std::uint64_t>(), 1u);

    // A teaching draft with another party's event: the PvP topic in a duel; without a version
    // line no know-how block applies.
    const Json other = {{{"t", 5}, {"type", "kill"}, {"self", 0}, {"desc", "对手击杀 [甲]"}}};
    const auto teach =
        director_draft_meta(Json{{"projected", {{"gameEvents", other}}}, {"style", "game_teach"}, {"outDur", 60}}, Json());
    EXPECT_EQ(*teach, (Json{{"topic", "pvp"}, {"ver", ""}, {"scene", "duel"}, {"bg", ""}, {"beats", 0}}));
    const Json dialogs = {{{"t", 1}, {"type", "quest_dialog"}}, {{"t", 2}, {"type", "quest_dialog"}},
                          {{"t", 3}, {"type", "quest_dialog"}}};
    EXPECT_EQ((*director_draft_meta(Json{{"projected", {{"gameEvents", dialogs}}}, {"style", "game_teach"}}, Json()))["topic"],
              "route");
    // The same events in another style give no topic.
    EXPECT_EQ((*director_draft_meta(Json{{"projected", {{"gameEvents", other}}}, {"style", "game"}}, Json()))["scene"], "");

    EXPECT_EQ(director_draft_meta(Json{{"projected", Json::object()}}, Json()).error().message,
              "director_draft_meta: missing field `style`");
}

}  // namespace
}  // namespace velkaro::director
