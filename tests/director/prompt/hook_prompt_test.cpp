#include "director/prompt/hook_prompt.h"

#include <limits>
#include <set>

#include <gtest/gtest.h>

#include "director/prompt/commands.h"
#include "director/support/prompt_pack_checks.h"
#include "settings/prompt_pack.h"

namespace velkaro::director {
namespace {

std::string reply(const Result<Json>& r) { return r ? r->get<std::string>() : "ERR " + r.error().message; }

TEST(HookKindCommand, ReadsItsThreeKeysFromThePayload) {
    const Json projected = {{"gameEvents", {{{"t", 10}, {"type", "death"}, {"desc", "玩家死亡"}}}}};
    struct Case {
        Json payload;
        std::string want;
    };
    const std::vector<Case> cases = {
        {{{"at", 12}, {"projected", projected}, {"style", "game"}}, "death"},
        {{{"at", 12.5}, {"projected", projected}, {"style", "game_epic"}}, "death"},
        {{{"at", 13}, {"projected", projected}, {"style", "game"}}, ""},
        {{{"at", 12}, {"projected", projected}, {"style", "hype"}}, ""},
        {{{"at", 12}, {"projected", projected}, {"style", "game_musing"}}, ""},
        {{{"at", 12}, {"projected", projected}}, ""},
        {{{"at", 12}, {"projected", projected}, {"style", 7}}, ""},
        {{{"at", 12}, {"projected", "nonsense"}, {"style", "game"}}, ""},
        {{{"at", 12}}, ""},
        {{{"at", "12"}, {"projected", projected}, {"style", "game"}}, "ERR director_hook_kind: at"},
        {{{"projected", projected}, {"style", "game"}}, "ERR director_hook_kind: at"},
        {{{"at", nullptr}}, "ERR director_hook_kind: at"},
        {Json::array({12}), "ERR director_hook_kind: at"},
        {Json(), "ERR director_hook_kind: at"},
        {{{"at", std::numeric_limits<double>::infinity()}}, "ERR director_hook_kind: at"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(reply(run_prompt_command("director_hook_kind", c.payload, Json::object())), c.want) << c.payload.dump();
}

const Json kHookPack = {
    {"hookPrompt", "T={{timeline}}|D={{outDur}}|L={{langName}}|B={{brief}}|A={{audience}}|S={{styleNote}}|M={{maxLen}}|C={{coldOpen}}"},
    {"hookCandidates", "|TOP={{top}}"},
    {"hookNoCandidates", "|NONE"},
    {"cutsNote", "|CUTS"},
};

std::string hook(const Json& payload, const Json& pack = kHookPack) { return reply(run_prompt_command("director_hook_prompt", payload, pack)); }

// The value after "<key>=" up to the next "|" key.
std::string hook_part(const std::string& prompt, const std::string& key) {
    const auto at = prompt.find("|" + key + "=") != std::string::npos ? prompt.find("|" + key + "=") + key.size() + 2
                    : prompt.starts_with(key + "=")                   ? key.size() + 1
                                                                      : std::string::npos;
    if (at == std::string::npos) return "<absent>";
    const auto end = prompt.find('|', at);
    return prompt.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

Json ev(double t, const char* type, const char* desc) { return {{"t", t}, {"type", type}, {"desc", desc}}; }

Json hook_req(std::string style, Json projected) {
    return {{"projected", std::move(projected)}, {"lang", "zh"}, {"style", std::move(style)}, {"outDur", 95}};
}

TEST(HookPrompt, LongestLineByLanguageAndRate) {
    struct Case {
        bool chars;
        double cps;
        const char* want;
    };
    for (const Case& c : {Case{true, 0, "13 characters"}, Case{true, 0.5, "13 characters"}, Case{true, 10, "18 characters"},
                          Case{true, 2, "8 characters"}, Case{true, 4.7, "15 characters"}, Case{false, 0, "8 words"},
                          Case{false, 1, "5 words"}, Case{false, 3, "10 words"}, Case{false, 9, "12 words"},
                          Case{true, std::numeric_limits<double>::quiet_NaN(), "13 characters"},
                          Case{false, std::numeric_limits<double>::infinity(), "8 words"}})
        EXPECT_EQ(hook_max_len(c.chars, c.cps), c.want) << c.cps;
    Json req = hook_req("game", Json::object());
    EXPECT_EQ(hook_part(hook(req), "M"), "13 characters");
    req["lang"] = "en";
    req["cps"] = 1;
    EXPECT_EQ(hook_part(hook(req), "M"), "5 words");
    EXPECT_EQ(hook_part(hook(req), "L"), "English");
}

TEST(HookPrompt, CandidateIsTheBestMomentWithRecentKindsLast) {
    const Json projected = {{"gameEvents",
                             {ev(40, "death", "玩家死亡(倒下于湖边)"), ev(90, "situation", "首领战结束:拉格纳罗斯 没打过,打了 95 秒"),
                              ev(100, "situation", "日志复盘:这下 1 星就打出刺骨,打在还有 40% 血的 狼 身上,还剩 5% 血,没打死")}}};
    Json req = hook_req("game", projected);
    EXPECT_NE(hook(req).find("|TOP=[wipe] @90.0s \u2014 首领战结束"), std::string::npos) << hook(req);
    req["recentKinds"] = {"wipe"};
    EXPECT_NE(hook(req).find("|TOP=[death] @40.0s \u2014 玩家死亡"), std::string::npos) << hook(req);
    req["recentKinds"] = {"wipe", "death", "near"};
    EXPECT_NE(hook(req).find("|TOP=[wipe]"), std::string::npos);  // all kinds recent: rank decides again
    req["style"] = "game_teach";
    req["recentKinds"] = {"wipe", "death"};
    EXPECT_NE(hook(req).find("|TOP=[wipe]"), std::string::npos);  // the near miss is never offered to a lesson
    for (const char* style : {"game_musing", "talkthrough", "hype", ""}) {
        const std::string p = hook(hook_req(style, projected));
        EXPECT_EQ(p.find("|TOP="), std::string::npos) << style;
        EXPECT_EQ(p.find("|NONE"), std::string::npos) << style;
    }
    // A lesson with only near misses and habits: the no-candidate note.
    const Json habits = {{"gameEvents", {ev(5, "x", "日志复盘:这下 1 星就打出刺骨,还剩 5% 血,没打死"),
                                         ev(9, "x", "日志复盘:这下 1 星就打出刺骨,还剩 50% 血,没打死")}}};
    EXPECT_TRUE(hook(hook_req("game_teach", habits)).ends_with("|NONE"));
    EXPECT_NE(hook(hook_req("game", habits)).find("|TOP=[near]"), std::string::npos);
    EXPECT_EQ(hook(hook_req("game_teach", Json::object())).find("|NONE"), std::string::npos);
}

TEST(HookPrompt, ReducedTimelineAndGameStyleFilters) {
    const Json projected = {{"video", {{"duration", 95}}},
                            {"cuts", {{1, 2}}},
                            {"gameEvents", {ev(3, "situation", "战况(第 1 分钟)"), ev(4, "kill", "击杀 狼")}},
                            {"events", {{{"type", "click"}, {"underCursor", " "}}, {{"type", "typed"}, {"text", "gg"}}}},
                            {"stalls", "x"}};
    const std::string game = hook_part(hook(hook_req("game_musing", projected)), "T");
    const Json t = Json::parse(game);
    std::vector<std::string> keys;
    for (const auto& [k, v] : t.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"events", "gameEvents", "stalls", "cuts"}));  // in the reduced order
    EXPECT_EQ(t["events"].size(), 1u);      // the unlabelled click is gone
    EXPECT_EQ(t["gameEvents"].size(), 1u);  // the battleground-only line is gone outside a battleground
    const Json raw = Json::parse(hook_part(hook(hook_req("talkthrough", projected)), "T"));
    EXPECT_EQ(raw["events"].size(), 2u);
    EXPECT_EQ(raw["gameEvents"].size(), 2u);
    EXPECT_TRUE(hook(hook_req("talkthrough", projected)).ends_with("|CUTS"));
    for (const Json& p : {Json(), Json::array({1, 2})}) {
        const std::string text = hook(hook_req("game", p));
        EXPECT_EQ(hook_part(text, "T"), "{}");
        EXPECT_EQ(hook_part(text, "C"), "");
        EXPECT_FALSE(text.ends_with("|CUTS"));
    }
}

TEST(HookPrompt, BriefAudienceColdOpenAndStyleNote) {
    struct Case {
        const char* key;
        Json value;
        std::string field;
        std::string want;
    };
    const std::string long_brief = "  " + std::string(698, 'b');
    const std::vector<Case> cases = {
        {"brief", "   ", "B", "(none)"},
        {"brief", long_brief, "B", long_brief.substr(0, 600)},
        {"audience", "custom:", "A", "(not specified)"},
        {"audience", "  custom:新手", "A", "新手"},
        {"audience", "custom: 新手", "A", " 新手"},
        {"audience", " 老玩家 ", "A", "老玩家"},
        {"audience", "", "A", "(not specified)"},
    };
    for (const auto& c : cases) {
        Json req = hook_req("game", Json::object());
        req[c.key] = c.value;
        EXPECT_EQ(hook_part(hook(req), c.field), c.want) << c.value;
    }
    EXPECT_EQ(hook_part(hook(hook_req("game", Json::object())), "B"), "(none)");
    const auto cold = [](Json co) { return hook_part(hook(hook_req("game", {{"coldOpen", std::move(co)}})), "C"); };
    EXPECT_EQ(cold({{"to", 0}, {"at", 30}}), "");
    EXPECT_EQ(cold({{"at", 30}}), "");
    EXPECT_NE(cold({{"to", 3.25}, {"at", 30}}).find("3.3"), std::string::npos);
    EXPECT_NE(cold({{"to", 3.25}, {"at", 30}}).find("30.0s"), std::string::npos);
    EXPECT_NE(cold({{"to", 3}}).find(" 0.0s"), std::string::npos);
    std::set<std::string> notes;
    for (const char* s : {"hype", "game", "teach", "summary", "game_fun", "game_epic", "talkthrough", "game_musing", "x"})
        notes.insert(hook_part(hook(hook_req(s, Json::object())), "S"));
    EXPECT_EQ(notes.size(), 9u);
    EXPECT_EQ(hook_part(hook(hook_req("teach", Json::object())), "S"), hook_part(hook(hook_req("game_teach", Json::object())), "S"));
}

TEST(HookPrompt, RequestErrors) {
    Json null_brief = hook_req("game", Json::object());
    null_brief["brief"] = nullptr;
    Json no_out = hook_req("game", Json::object());
    no_out.erase("outDur");
    EXPECT_EQ(hook(null_brief), "ERR director_hook_prompt: invalid type: null, expected a string");
    EXPECT_EQ(hook(no_out), "ERR director_hook_prompt: missing field `outDur`");
    EXPECT_EQ(hook({{"projected", nullptr}}), "ERR director_hook_prompt: missing field `lang`");
    EXPECT_EQ(hook(Json::array({nullptr, "zh", "game", "", "", 0, 95})), hook(hook_req("game", nullptr)));
    EXPECT_EQ(hook({{"payload", hook_req("game", nullptr)}}), "ERR director_hook_prompt: missing field `projected`");
    const std::string missing = hook(hook_req("game", Json::object()), Json::object());
    EXPECT_TRUE(missing.starts_with("ERR ") && !missing.starts_with("ERR director_hook_prompt")) << missing;
}

// The shipped pack carries every placeholder the hook, review and monologue builders fill.
TEST(PromptPack, HookReviewAndMonologueTemplatesCarryTheirPlaceholders) {
    const Json& pack = settings::director_pack();
    const test::PackTemplates wanted = {
        {"hookPrompt", {"timeline", "outDur", "langName", "brief", "audience", "styleNote", "maxLen", "coldOpen"}},
        {"hookCandidates", {"top"}},
        {"hookNoCandidates", {}},
        {"cutsNote", {}},
        {"scriptReview", {"outDur", "styleNote", "plan", "persona", "facts", "flags", "script", "maxEdits", "langName"}},
        {"monologueRepair", {"outDur", "langName"}},
        {"foreignNames", {"langName"}},
        {"visibleFacts", {"list"}},
    };
    test::expect_pack_templates(pack, wanted);
}

}  // namespace
}  // namespace velkaro::director
