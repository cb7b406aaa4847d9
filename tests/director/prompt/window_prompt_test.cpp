#include "director/prompt/window_prompt.h"

#include <gtest/gtest.h>

#include "director/prompt/commands.h"
#include "director/prompt/window_parts.h"
#include "director/support/prompt_pack_checks.h"
#include "director/prompt_parts/opening_rules.h"
#include "director/rules/formula_phrases.h"
#include "settings/prompt_pack.h"

namespace velkaro::director {
namespace {

// The shipped pack with this command's own sections marked.
Json marked_pack() {
    Json pack = settings::director_pack();
    const Json marks = {
        {"windowOverride", "<WO {{w0}}-{{w1}} {{segMin}}/{{segMax}}>"},
        {"windowContinue", "<WC {{prevTail}}>"},
        {"windowNotLast", "<NL>"},
        {"windowLast", "<L>"},
        {"usedFormulas", "<UF {{list}}>"},
        {"epicWindowDuties", "<ED {{ledger}}>"},
        {"epicShortPayoff", "<SP>"},
        {"epicDensity", "<DE>"},
        {"narrativeLedger", "<NR {{said}}>"},
        {"namesInUse", "<NU {{list}}>"},
        {"stateHead", "<SH {{lines}}>"},
        {"stateMoving", "moving {{a}}-{{b}}"},
        {"openingRules", "<OR>"},
        {"userOpenerFirst", "<UO1 {{opener}}>"},
        {"userOpenerLater", "<UO2 {{opener}}>"},
        {"coldOpenNote", "<CO {{to}}>"},
        {"agentPacing", "<AP>"},
    };
    for (const auto& [k, v] : marks.items()) pack[k] = v;
    return pack;
}

Json window_req(std::string style, std::uint64_t k, std::uint64_t n, double out_dur = 100) {
    return Json{{"projected",
                 {{"gameEvents",
                   {{{"t", 5}, {"type", "kill"}, {"self", 1}, {"desc", "击杀 [甲]"}},
                    {{"t", 50}, {"type", "kill"}, {"desc", "击杀 [乙]"}},
                    {{"t", 55}, {"type", "kill"}, {"self", 0}, {"desc", "队友击杀 [丙]"}}}},
                  {"moving", {{40, 45}}},
                  {"coldOpen", {{"to", 3}}}}},
                {"w0", 30},
                {"w1", 60},
                {"k", k},
                {"n", n},
                {"prevTail", "上一句"},
                {"lang", "zh"},
                {"outDur", out_dur},
                {"style", std::move(style)},
                {"cps", 4.5}};
}

// The window's own sections: everything from the window block on.
std::string rules_of(const Json& reply) {
    const std::string p = reply.at("prompt").get<std::string>();
    const auto at = p.find("<WO ");
    return at == std::string::npos ? "" : p.substr(at);
}

std::vector<std::string> marks_in(const std::string& text) {
    std::vector<std::string> out;
    for (std::size_t at = text.find('<'); at != std::string::npos; at = text.find('<', at + 1))
        out.push_back(text.substr(at + 1, text.find_first_of(" >", at) - at - 1));
    return out;
}

TEST(WindowPrompt, SectionsFollowStyleAndWindow) {
    const Json pack = marked_pack();
    const std::string formula(formula_phrases_a()[0]);
    const std::vector<std::string> earlier = {"这时Arthas出手，" + formula + "。", "「霜之哀伤」落下。"};
    struct Case {
        std::string style;
        std::uint64_t k, n;
        double out_dur;
        std::vector<std::string> want;
    };
    const std::vector<Case> cases = {
        {"game_epic", 1, 3, 100, {"WO", "WC", "NL", "UF", "ED", "DE", "NR", "NU"}},
        {"game_epic", 0, 3, 30, {"WO", "NL", "ED", "SP", "DE"}},
        {"game_epic", 2, 3, 30.5, {"WO", "WC", "L", "UF", "ED", "DE", "NR", "NU"}},
        {"game_fun", 1, 2, 100, {"WO", "WC", "L", "UF", "NR", "NU"}},
        {"game", 1, 2, 100, {"WO", "WC", "L", "NR", "NU"}},
        {"game_teach", 2, 4, 100, {"WO", "WC", "NL", "NU"}},
        {"game_musing", 1, 2, 100, {"WO", "WC", "L", "SH", "NR", "NU"}},
        {"game_musing", 0, 1, 100, {"WO", "L", "SH"}},
        {"talkthrough", 0, 1, 100, {"WO", "L"}},
    };
    for (const auto& c : cases) {
        Json req = window_req(c.style, c.k, c.n, c.out_dur);
        req["prevNarrations"] = earlier;
        const auto reply = director_window_prompt(req, pack);
        ASSERT_TRUE(reply) << c.style << ": " << reply.error().message;
        EXPECT_EQ(marks_in(rules_of(*reply)), c.want) << c.style << " k=" << c.k << "\n" << rules_of(*reply);
    }

    Json req = window_req("game_epic", 1, 3);
    req["prevNarrations"] = earlier;
    const std::string rules = rules_of(*director_window_prompt(req, pack));
    EXPECT_NE(rules.find("<WO 30.0-60.0 "), std::string::npos);
    EXPECT_NE(rules.find("<WC 上一句>"), std::string::npos);
    EXPECT_NE(rules.find("<UF 「" + formula + "」×1>"), std::string::npos) << rules;
    // The middle window's duty carries the film's own kills: the events with self 1 or none.
    EXPECT_NE(rules.find(epic_ledger_text(1, 3, "2")), std::string::npos) << rules;
    EXPECT_NE(rules.find("<NR - 这时Arthas出手，" + formula + "。\n- 「霜之哀伤」落下。>"), std::string::npos) << rules;
    EXPECT_NE(rules.find("<NU Arthas、霜之哀伤>"), std::string::npos) << rules;

    // The musing window's state lines name the moving stretch it overlaps.
    const std::string musing = rules_of(*director_window_prompt(window_req("game_musing", 1, 2), pack));
    EXPECT_NE(musing.find("<SH moving 40.0-45.0>"), std::string::npos) << musing;
}

TEST(WindowPrompt, OpeningBudgetAndReply) {
    const Json pack = marked_pack();
    Json req = window_req("game", 0, 2);
    req["opener"] = "先说结局";
    req["openerKind"] = "user";
    const auto first = director_window_prompt(req, pack);
    ASSERT_TRUE(first) << first.error().message;
    const std::string p = first->at("prompt").get<std::string>();
    // Opening rules come before the window block, the cold-open note only in the first window.
    EXPECT_LT(p.find("<UO1 先说结局><CO 3.0>"), p.find("<WO "));
    req["k"] = 1;
    const std::string later = director_window_prompt(req, pack)->at("prompt").get<std::string>();
    EXPECT_NE(later.find("<UO2 先说结局><WO "), std::string::npos) << later;

    // 30 s of the continuous "game" style: floor(30 / 5.88) = 5, ceil(30 / 3.36) = 9.
    std::vector<std::string> keys;
    for (const auto& [k, v] : first->items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"prompt", "segMin", "segMax", "paceSecs", "needSpoken"}));
    EXPECT_EQ((*first)["segMin"], 5);
    EXPECT_EQ((*first)["segMax"], 9);
    EXPECT_EQ((*first)["paceSecs"], 4.2);
    EXPECT_EQ((*first)["needSpoken"], 5);
    req["style"] = "game_teach";
    EXPECT_EQ((*director_window_prompt(req, pack))["needSpoken"], 2);  // segMin 3 of 5.5 s paces

    // w1 before w0: nothing in the view and the shortest budget.
    Json back = window_req("game", 0, 1);
    back["w0"] = 60;
    back["w1"] = 30;
    const auto r = director_window_prompt(back, pack);
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)["segMin"], 3);
    EXPECT_EQ((*r)["segMax"], 5);

    // The objectives block sits in the window block, followed by its line break.
    Json with_ticks = window_req("game", 0, 1);
    with_ticks["counterTicks"] = {{{"key", "T8#0"}, {"label", "野猪"}, {"cur", 3}, {"total", 8}, {"t", 20}}};
    const std::string obj = rules_of(*director_window_prompt(with_ticks, pack));
    EXPECT_NE(obj.find("- 野猪: 3/8"), std::string::npos) << obj;
    EXPECT_LT(obj.find("野猪"), obj.find("<L>"));
}

TEST(WindowPrompt, MusingWindowsShowTheirCounterProgress) {
    const Json pack = marked_pack();
    // Skill levels on screen over the whole film; the window [30, 60) sees 10 passed at 40.
    Json req = window_req("game_musing", 1, 2);
    req["projected"]["scenes"] = {{{"t", 10}, {"text", "【系统】钓鱼技能提高到了 3"}},
                                  {{"t", 40}, {"text", "你的钓鱼技能提高到了 12"}},
                                  {{"t", 95}, {"text", "【系统】钓鱼技能提高到了 27"}},
                                  {{"t", 50}, {"text", "no reading"}}};
    const auto r = director_window_prompt(req, pack);
    ASSERT_TRUE(r) << r.error().message;
    const std::string p = r->at("prompt").get<std::string>();
    EXPECT_NE(p.find("IN THIS STRETCH: passed 10 at t=40"), std::string::npos) << p;
    // Only the musing style looks at the counters.
    req["style"] = "game";
    EXPECT_EQ(director_window_prompt(req, pack)->at("prompt").get<std::string>().find("IN THIS STRETCH"),
              std::string::npos);
}

TEST(WindowPrompt, ErrorsArePrefixedOnlyForTheRequest) {
    const Json pack = marked_pack();
    struct Case {
        Json payload;
        std::string want;
    };
    Json no_cps = window_req("game", 0, 1);
    no_cps.erase("cps");
    Json frac_k = window_req("game", 0, 1);
    frac_k["k"] = 1.0;
    Json neg_n = window_req("game", 0, 1);
    neg_n["n"] = -1;
    Json bad_hook = window_req("game", 0, 1);
    bad_hook["hookAt"] = "5";
    const std::vector<Case> cases = {
        {Json::object(), "director_window_prompt: missing field `projected`"},
        {no_cps, "director_window_prompt: missing field `cps`"},
        {frac_k, "director_window_prompt: invalid type: floating point `1`, expected u64"},
        {neg_n, "director_window_prompt: invalid value: integer `-1`, expected u64"},
        {bad_hook, "director_window_prompt: invalid type: string \"5\", expected f64"},
        {Json::array({Json::object(), 0, 1, 0, 1, "", "zh", 9, "game", "", "", ""}),
         "director_window_prompt: invalid length 12, expected struct WindowReq with 23 elements"},
    };
    for (const auto& c : cases) {
        const auto r = director_window_prompt(c.payload, pack);
        ASSERT_FALSE(r) << c.payload.dump();
        EXPECT_EQ(r.error().message, c.want);
    }
    // The array form through cps reads like the object.
    const Json obj = window_req("game", 0, 1);
    Json arr = Json::array();
    for (const char* key : {"projected", "w0", "w1", "k", "n", "prevTail", "lang", "outDur", "style"}) arr.push_back(obj[key]);
    for (const char* v : {"", "", ""}) arr.push_back(v);
    arr.push_back(obj["cps"]);
    EXPECT_EQ(*director_window_prompt(arr, pack), *director_window_prompt(obj, pack));

    // A template the pack lacks: its fill error, unprefixed, and no prompt.
    Json pack_less = pack;
    pack_less.erase("namesInUse");
    Json later = window_req("game", 1, 2);
    later["prevNarrations"] = {"「寒冰箭」"};
    const auto r = director_window_prompt(later, pack_less);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message.ends_with("namesInUse")) << r.error().message;
    EXPECT_FALSE(r.error().message.starts_with("director_window_prompt"));
    EXPECT_TRUE(director_window_prompt(window_req("game", 0, 2), pack_less));
}

TEST(BuildPrompt, WriterPromptPlanOpeningAndPacing) {
    const Json pack = marked_pack();
    Json req = {{"timeline", {{"coldOpen", {{"to", 2.25}}}, {"moving", {{1, 2}}}}}, {"lang", "en"}, {"outDur", 60},
                {"style", "game"}, {"cps", 3}};
    const auto plain = director_build_prompt(req, pack);
    ASSERT_TRUE(plain) << plain.error().message;
    EXPECT_TRUE(plain->get<std::string>().ends_with("<OR><CO 2.3>")) << plain->get<std::string>();
    req["agentPacing"] = true;
    EXPECT_EQ(director_build_prompt(req, pack)->get<std::string>(), plain->get<std::string>() + "<AP>");
    Json no_pacing = pack;
    no_pacing.erase("agentPacing");
    const auto missing = director_build_prompt(req, no_pacing);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().message.ends_with("agentPacing"));
    req["agentPacing"] = false;
    EXPECT_TRUE(director_build_prompt(req, no_pacing));

    // The epic style has no general opening rules; a timeline that is no object has no cold open.
    Json epic = req;
    epic["style"] = "game_epic";
    epic["timeline"] = Json::array();
    EXPECT_EQ(director_build_prompt(epic, pack)->get<std::string>().find("<OR>"), std::string::npos);

    struct Case {
        Json payload;
        std::string want;
    };
    Json no_cps = req;
    no_cps.erase("cps");
    Json hook_text = req;
    hook_text["hookAt"] = "x";
    for (const Case& c : std::vector<Case>{
             {no_cps, "director_build_prompt: missing field `cps`"},
             {hook_text, "director_build_prompt: invalid type: string \"x\", expected f64"},
             {Json::array({Json::object(), "en", 60, "game", "", "", ""}),
              "director_build_prompt: invalid length 7, expected struct BuildReq with 15 elements"},
         }) {
        const auto r = director_build_prompt(c.payload, pack);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, c.want);
    }
    // null and absent read the same.
    Json nulls = req;
    nulls["hookAt"] = nullptr;
    nulls["budgetOverride"] = nullptr;
    EXPECT_EQ(*director_build_prompt(nulls, pack), *director_build_prompt(req, pack));
}


// Every template the window, build and story-plan prompts fill carries the placeholders
// they fill; the story-plan answer shape shows the callback member the musing riffs follow.
TEST(PromptPack, WindowOpeningAndPlanTemplatesCarryTheirPlaceholders) {
    const Json& pack = settings::director_pack();
    const test::PackTemplates wanted = {
        {"windowOverride", {"w0", "w1", "segMin", "segMax"}},
        {"windowContinue", {"prevTail"}},
        {"windowNotLast", {}},
        {"windowLast", {}},
        {"usedFormulas", {"list"}},
        {"epicWindowDuties", {"ledger"}},
        {"epicShortPayoff", {}},
        {"epicDensity", {}},
        {"narrativeLedger", {"said"}},
        {"namesInUse", {"list"}},
        {"agentPacing", {}},
        {"coldOpenNote", {"to", "at", "what"}},
        {"musingOpenerFirst", {"opener"}},
        {"musingOpenerLater", {"opener"}},
        {"hookFirst", {"line", "at"}},
        {"hookLater", {"line", "at"}},
        {"userOpenerFirst", {"opener"}},
        {"userOpenerLater", {"opener"}},
        {"openingRules", {}},
        {"progressMusing", {"lines"}},
        {"storyPlanPrompt", {"timeline", "langName", "outDur", "kind", "flavour", "brief"}},
        {"planCandidates", {"list"}},
        {"briefWholeRecording", {}},
        {"lifeLinkSaid_plan", {}},
        {"lifeLinkUnsaid_plan", {}},
        {"storyPlanThought", {"lifeLink"}},
        {"personaGeneral", {}},
    };
    ASSERT_NO_FATAL_FAILURE(test::expect_pack_templates(pack, wanted));
    EXPECT_NE(pack["storyPlanPrompt"].get<std::string>().find("\"callback\":\"…\""), std::string::npos);
}

}  // namespace
}  // namespace velkaro::director
