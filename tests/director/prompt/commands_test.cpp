#include "director/prompt/commands.h"

#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "director/prompt/builders.h"
#include "director/prompt/helpers.h"
#include "director/support/prompt_pack_checks.h"
#include "director/rules/building_blocks.h"
#include "settings/prompt_pack.h"

namespace velkaro::director {
namespace {

const Json kPack = {
    {"retrySuffix", "{{spoken}}/{{segs}} {{segMin}}-{{segMax}} [{{w0}},{{w1}}] need {{needSpoken}}"},
    {"personaFromReference", "<{{lang}}{{hantNote}}>{{transcript}}"},
    {"lessonEdit", "{{outDur}}|{{langName}}|{{plan}}|{{script}}"},
};

std::string text_of(const Result<Json>& r) { return r ? r->get<std::string>() : "ERR " + r.error().message; }

TEST(PromptFrame, OnlyTheFourCommandsUnwrapAnInnerPayload) {
    const Json lesson = {{"segments", {{{"tStart", 0}, {"tEnd", 4.25}, {"narration", " Hello "}}}}, {"outDur", 30}};
    EXPECT_EQ(text_of(director_lesson_prompt({{"payload", lesson}}, kPack)), text_of(director_lesson_prompt(lesson, kPack)));
    EXPECT_EQ(text_of(director_lesson_prompt(lesson, kPack)), "30.0|English|(none)|#0 [0.0–4.3s] Hello");
    // Unwrapped once only.
    EXPECT_EQ(text_of(director_lesson_prompt({{"payload", {{"payload", lesson}}}}, kPack)),
              "ERR director_lesson_prompt: missing field `segments`");

    const Json retry = {{"spoken", 3}, {"segs", 5}, {"segMin", 4}, {"segMax", 6},
                        {"w0", 2.25}, {"w1", 30}, {"needSpoken", 4}};
    EXPECT_EQ(text_of(director_retry_suffix(retry, kPack)), "3/5 4-6 [2.3,30.0] need 4");
    EXPECT_EQ(text_of(director_retry_suffix({{"payload", retry}}, kPack)),
              "ERR director_retry_suffix: missing field `spoken`");

    for (const char* c : {"director_monologue_prompt", "director_monologue_repair_prompt", "director_lesson_prompt",
                          "director_state_note"})
        EXPECT_TRUE(takes_nested_payload(c)) << c;
    for (const char* c : {"director_window_prompt", "director_review_prompt", "director_plan", "director_hook_prompt"})
        EXPECT_FALSE(takes_nested_payload(c)) << c;
    const Json not_object = Json::array({1});
    EXPECT_EQ(&unwrap_nested_payload(not_object), &not_object);
}

TEST(PromptFrame, ReadErrorsArePrefixedAndBuilderErrorsAreNot) {
    struct Case {
        const char* command;
        Json payload;
        Json pack;
        std::string want;
    };
    const Json retry = {{"spoken", 3}, {"segs", 5}, {"segMin", 4}, {"segMax", 6},
                        {"w0", 0}, {"w1", 30}, {"needSpoken", 4}};
    const std::vector<Case> cases = {
        {"director_retry_suffix", nullptr, kPack, "ERR director_retry_suffix: invalid type: null, expected struct RetryReq"},
        {"director_persona_ref_prompt", {{"lang", "en"}}, kPack,
         "ERR director_persona_ref_prompt: missing field `transcript`"},
        {"director_persona_ref_prompt", {{"transcript", "t"}, {"lang", "en"}, {"hant", 1}}, kPack,
         "ERR director_persona_ref_prompt: invalid type: integer `1`, expected a boolean"},
        {"director_lesson_prompt", {{"payload", {{"segments", Json::array()}, {"outDur", 1}, {"plan", nullptr}}}}, kPack,
         "ERR director_lesson_prompt: invalid type: null, expected a string"},
    };
    for (const auto& c : cases) EXPECT_EQ(text_of(run_prompt_command(c.command, c.payload, c.pack)), c.want) << c.command;

    // A pack without the template: the fill's own text, no command name in front.
    auto r = director_retry_suffix(retry, Json::object());
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().message.starts_with("director_retry_suffix")) << r.error().message;
    EXPECT_TRUE(r.error().message.ends_with("retrySuffix")) << r.error().message;
}

TEST(PromptBuilders, PersonaReferenceCutsByCharacters) {
    std::string zh;
    for (int i = 0; i < 9000; ++i) zh += "话";
    const std::string got = text_of(director_persona_ref_prompt({{"transcript", zh}, {"lang", "zh"}, {"hant", true}}, kPack));
    EXPECT_EQ(got, "<zh (Traditional Chinese characters)>" + zh.substr(0, 7000 * 3));
    EXPECT_EQ(text_of(director_persona_ref_prompt({{"transcript", "abc"}, {"lang", ""}}, kPack)), "<>abc");
}

TEST(PromptBuilders, LessonPlanNoteReadsTheChosenThroughline) {
    const auto plan_note = [](const Json& plan_value) {
        Json req = {{"segments", Json::array()}, {"outDur", 12.25}, {"lang", "zh"}};
        req["plan"] = plan_value.is_string() ? plan_value.get<std::string>() : plan_value.dump();
        const std::string out = text_of(director_lesson_prompt(req, kPack));
        const auto a = out.find('|', out.find('|') + 1);
        return out.substr(a + 1, out.rfind('|') - a - 1);
    };
    const std::string key(story_plan_headline_key());
    EXPECT_EQ(plan_note(Json{{"chosen", {{key, " 一路向北 "}}}}), " 一路向北 ");
    EXPECT_EQ(plan_note(Json{{"chosen", {{key, std::string(300, 'a')}}}}), std::string(200, 'a'));
    EXPECT_EQ(plan_note(Json{{"chosen", {{key, "  "}}}}), "(none)");
    EXPECT_EQ(plan_note(Json{{"chosen", {{key, 5}}}}), "(none)");
    EXPECT_EQ(plan_note(Json{{"chosen", "x"}}), "(none)");
    EXPECT_EQ(plan_note(Json("not json {")), "(none)");
    EXPECT_EQ(plan_note(Json("")), "(none)");
    EXPECT_TRUE(text_of(director_lesson_prompt({{"segments", Json::array()}, {"outDur", 12.25}, {"lang", "zh"}}, kPack))
                    .starts_with("12.3|Simplified Chinese|(none)|"));
}

// Every template these commands fill carries the placeholders they fill.
TEST(PromptPack, TemplatesCarryThePlaceholdersTheCommandsFill) {
    const Json& pack = settings::director_pack();
    const test::PackTemplates wanted = {
        {"retrySuffix", {"spoken", "segs", "segMin", "segMax", "w0", "w1", "needSpoken"}},
        {"personaFromReference", {"transcript", "lang", "hantNote"}},
        {"lessonEdit", {"outDur", "langName", "plan", "script"}},
        {"endingCallback", {"langName", "hook", "verdict", "last", "life", "budget", "unit", "slot"}},
        {"endingCallbackLifeZh", {}},
        {"musingOpenerPrompt", {"events", "dur", "langName", "persona", "brief", "avoid"}},
        {"openerPrompt", {"evidence", "dur", "langName", "persona", "brief", "avoid"}},
        {"stateHead", {"lines"}},
        {"stateNotYet", {"spell", "t", "ex"}},
        {"stateGoing", {"spell", "first", "last", "gmin", "gmax"}},
        {"stateEnds", {"spell", "last", "t", "ex"}},
        {"stateMoving", {"a", "b", "n"}},
    };
    test::expect_pack_templates(pack, wanted);
}

TEST(PromptFrame, FirstCallsAtOnceAllGetTheSameAnswer) {
    const Json req = {{"transcript", "ref"}, {"lang", "en"}};
    std::vector<std::string> answers(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < answers.size(); ++i)
        threads.emplace_back([&, i] {
            answers[i] = text_of(run_prompt_command("director_persona_ref_prompt", req, settings::director_pack()));
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(std::set<std::string>(answers.begin(), answers.end()).size(), 1u);
    EXPECT_NE(answers[0].find("ref"), std::string::npos);
    EXPECT_FALSE(answers[0].starts_with("ERR"));
}


TEST(PromptFrame, EndingLandsReadsKeysOneByOneAndNeverFails) {
    const std::vector<std::pair<Json, bool>> cases = {
        {{{"text", "那座桥还在"}, {"anchors", {"第2次", "那座桥"}}}, true},
        {{{"text", "那座桥还在"}, {"anchors", {"那座桥2"}}}, false},
        {{{"text", 5}, {"anchors", {"x"}}}, false},
        {{{"text", "x"}, {"anchors", "x"}}, false},
        {{{"text", "x"}, {"anchors", {1, "x"}}}, true},
        {nullptr, false},
    };
    for (const auto& [payload, want] : cases) {
        auto r = run_prompt_command("director_ending_lands", payload, Json::object());
        ASSERT_TRUE(r) << payload.dump();
        EXPECT_EQ(*r, Json(want)) << payload.dump();
    }
}


const Json kStatePack = {
    {"stateHead", "STATE\n{{lines}}"},
    {"stateNotYet", "not yet {{spell}} @{{t}}{{ex}}"},
    {"stateGoing", "going {{spell}} {{first}}-{{last}} every {{gmin}}-{{gmax}}"},
    {"stateEnds", "ends {{spell}} {{last}} by {{t}}{{ex}}"},
    {"stateMoving", "moving {{a}}-{{b}} ({{n}})"},
};

Json casts_timeline() {
    Json events = Json::array();
    for (double t : {100.0, 130.0, 160.0, 190.0})
        events.push_back({{"t", t}, {"type", "spell_cast"}, {"self", 1}, {"desc", "施放: 钓鱼"}});
    events.push_back({{"t", 50}, {"type", "spell_cast"}, {"self", 1.0}, {"desc", "施放: 冲锋"}});
    return {{"gameEvents", events}, {"moving", {{210, 240.5}, {"x", 1}}}};
}

TEST(StateNote, WindowsGetTheLinesOfTheirStretch) {
    const Json note_of_activity = {{"projected", casts_timeline()}, {"outDur", 300}, {"style", "game_musing"}};
    struct Case {
        double t0, t1;
        std::string want_line;  // the line after the head; empty for no note
    };
    const std::vector<Case> cases = {
        {0, 50, "not yet 钓鱼 @100.0"},
        {120, 150, "going 钓鱼 100.0-190.0 every 30-30"},
        {200, 250, "ends 钓鱼 190.0 by 220.0"},
    };
    for (const auto& c : cases) {
        Json req = note_of_activity;
        req["t0"] = c.t0;
        req["t1"] = c.t1;
        const std::string got = text_of(director_state_note({{"payload", req}}, kStatePack));
        ASSERT_TRUE(got.starts_with("STATE\n" + c.want_line)) << got;
        EXPECT_EQ(got, text_of(director_state_note(req, kStatePack)));
    }
    // The noted activity carries its extra note; the moving range overlapping the window its line.
    Json last = note_of_activity;
    last["t0"] = 200;
    last["t1"] = 250;
    const std::string ends = text_of(director_state_note(last, kStatePack));
    EXPECT_NE(ends.find("by 220.0 ("), std::string::npos) << ends;
    EXPECT_TRUE(ends.ends_with("\nmoving 210.0-240.5 (30)")) << ends;

    // Own casts given in the request replace those of the timeline.
    Json given = last;
    given["ownCasts"] = {{10, "施放: 跳跃"}, {20, "施放: 跳跃"}, {30, "施放: 跳跃"}, {40, "施放: 跳跃"}};
    given["t0"] = 15;
    given["t1"] = 25;
    EXPECT_EQ(text_of(director_state_note(given, kStatePack)), "STATE\ngoing 跳跃 10.0-40.0 every 10-10");

    Json other_style = last;
    other_style["style"] = "game";
    EXPECT_EQ(text_of(director_state_note(other_style, Json::object())), "");
    Json nothing = note_of_activity;
    nothing["projected"] = Json::object();
    nothing["t0"] = 0;
    nothing["t1"] = 10;
    EXPECT_EQ(text_of(director_state_note(nothing, Json::object())), "");
    EXPECT_EQ(text_of(director_state_note({{"payload", {{"t0", 1}}}}, kStatePack)),
              "ERR director_state_note: missing field `projected`");
    EXPECT_TRUE(text_of(director_state_note(last, Json::object())).starts_with("ERR "));
    EXPECT_FALSE(text_of(director_state_note(last, Json::object())).starts_with("ERR director_state_note"));
}


const Json kEndingPack = {
    {"endingCallback", "{{langName}}|{{hook}}|{{verdict}}|{{last}}|{{life}}|{{budget}}|{{unit}}|{{slot}}"},
    {"endingCallbackLifeZh", "LIFE"},
};

Json line(double t0, double t1, const char* text) { return {{"tStart", t0}, {"tEnd", t1}, {"narration", text}}; }

// A hook line, three body lines and a dropped line after them; the review notes share the
// hook's "钥匙".
Json ending_payload(double last_len) {
    Json hook = line(0, 3, "那把钥匙");
    hook[std::string(hold_key())] = true;
    Json dropped = line(40, 45, "钥匙");
    dropped["keep"] = false;
    const std::string marker(review_note_marker());
    return {{"segments", {hook, line(5, 8, "我们出发了"), line(20, 20 + last_len, "最后赢了"), line(10, 14, "打了一架"), dropped}},
            {"reviewNotes", {{1, "no marker: 钥匙"}, {2, marker + "：结尾没有回到钥匙"}}}};
}

std::vector<std::string> fields_of(const Json& reply) {
    std::vector<std::string> out;
    std::string prompt = reply.at("prompt").get<std::string>();
    for (std::size_t at = 0;; ) {
        const auto bar = prompt.find('|', at);
        out.push_back(prompt.substr(at, bar == std::string::npos ? std::string::npos : bar - at));
        if (bar == std::string::npos) break;
        at = bar + 1;
    }
    return out;
}

TEST(EndingCallback, AsksForTheRewriteOfTheLatestBodyLine) {
    auto r = director_ending_callback(ending_payload(10), kEndingPack);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->dump(),
              Json({{"need", true}, {"lastIdx", 2}, {"anchors", Json::array({"钥匙"})},
                    {"prompt", "Simplified Chinese|那把钥匙|结尾没有回到钥匙|最后赢了|LIFE|44|characters|10.0"},
                    {"last", "最后赢了"}})
                  .dump());
    // Read from the payload itself, through the command table too.
    EXPECT_EQ(*run_prompt_command("director_ending_callback", ending_payload(10), kEndingPack), *r);
}

TEST(EndingCallback, SlotBudgetLanguageAndLifeNote) {
    struct Case {
        double last_len;
        Json lang, cps;
        std::vector<std::string> want;  // langName, life, budget, unit, slot
    };
    const std::vector<Case> cases = {
        {1.5, nullptr, 4.4, {"Simplified Chinese", "LIFE", "16", "characters", "2.0"}},
        {2.25, "zh", 4.4, {"Simplified Chinese", "LIFE", "16", "characters", "2.3"}},
        {10, "en", 4.4, {"English", "", "44", "words", "10.0"}},
        {10, "zh-xx", nullptr, {"English", "LIFE", "44", "words", "10.0"}},
        {10, "z", 5, {"English", "", "50", "words", "10.0"}},
        {10, 7, "fast", {"Simplified Chinese", "LIFE", "44", "characters", "10.0"}},
        {10, "en", 1e300, {"English", "", "9223372036854775807", "words", "10.0"}},
        {10, "en", -3, {"English", "", "16", "words", "10.0"}},
    };
    for (const auto& c : cases) {
        Json payload = ending_payload(c.last_len);
        if (!c.lang.is_null()) payload["lang"] = c.lang;
        if (!c.cps.is_null()) payload["cps"] = c.cps;
        auto r = director_ending_callback(payload, kEndingPack);
        ASSERT_TRUE(r) << r.error().message;
        const auto f = fields_of(*r);
        ASSERT_EQ(f.size(), 8u);
        EXPECT_EQ((std::vector<std::string>{f[0], f[4], f[5], f[6], f[7]}), c.want) << payload.dump();
    }
}

TEST(EndingCallback, NoCallbackWhenTheEndingNeedsNone) {
    const auto need = [](const Json& payload) {
        auto r = director_ending_callback(payload, Json::object());
        return r ? r->dump() : "ERR " + r.error().message;
    };
    const std::string no = R"({"need":false})";
    EXPECT_EQ(need({{"segments", Json::array()}}), no);
    Json unflagged = ending_payload(10);
    unflagged["segments"][0].erase(std::string(hold_key()));
    EXPECT_EQ(need(unflagged), no);
    Json blank_hook = ending_payload(10);
    blank_hook["segments"][0]["narration"] = "  ";
    EXPECT_EQ(need(blank_hook), no);
    Json two_body = ending_payload(10);
    two_body["segments"].erase(1);
    EXPECT_EQ(need(two_body), no);
    Json landed = ending_payload(10);
    landed["segments"][3]["narration"] = "钥匙还在";  // second-latest body line
    EXPECT_EQ(need(landed), no);
    Json no_notes = ending_payload(10);
    no_notes.erase("reviewNotes");
    EXPECT_EQ(need(no_notes), no);

    EXPECT_EQ(need(Json::object()), "ERR director_ending_callback: invalid type: null, expected a sequence");
    EXPECT_EQ(need(nullptr), "ERR director_ending_callback: invalid type: null, expected a sequence");
    EXPECT_EQ(need({{"segments", Json::array({1})}}).rfind("ERR director_ending_callback: invalid type: integer `1`", 0), 0u);
    // A pack without the templates: the fill's error, unprefixed.
    const std::string missing = need(ending_payload(10));
    EXPECT_TRUE(missing.starts_with("ERR ") && !missing.starts_with("ERR director_ending_callback")) << missing;
}

TEST(EndingCallback, VerdictIsTheLastNoteLessPrefixesAndColons) {
    const std::string m(review_note_marker());
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{}, ""},
        {{m + "first", m + m + ":：:too slow"}, "too slow"},
        {{m + " ：kept blank"}, " ：kept blank"},
        {{"plain"}, "plain"},
        {{m + std::string(450, 'x')}, std::string(400, 'x')},
        {{m + "：" + std::string(450, 'x')}, std::string(400, 'x')},
    };
    for (const auto& [notes, want] : cases) EXPECT_EQ(ending_verdict(notes), want);
    std::string zh;
    for (int i = 0; i < 401; ++i) zh += "审";
    EXPECT_EQ(ending_verdict({zh}), zh.substr(0, 400 * 3));
}


const Json kOpenerPack = {
    {"musingOpenerPrompt", "{{events}}|{{dur}}|{{langName}}|{{persona}}|{{brief}}|{{avoid}}"},
    {"openerPrompt", "recording {{evidence}}|{{dur}}|{{langName}}|{{persona}}|{{brief}}|{{avoid}}"},
};

std::vector<std::string> split_bars(const std::string& text) {
    std::vector<std::string> out;
    std::size_t at = 0;
    for (auto bar = text.find('|'); bar != std::string::npos; bar = text.find('|', at)) {
        out.push_back(text.substr(at, bar - at));
        at = bar + 1;
    }
    out.push_back(text.substr(at));
    return out;
}

TEST(OpenerPrompt, KeyEventsLengthPersonaBriefAndAvoid) {
    const Json projected = {
        {"gameEvents",
         {{{"t", 3}, {"type", "kill"}, {"desc", "击杀 [甲]"}, {"self", 1}},
          {{"t", 4}, {"type", "loot"}, {"desc", "拾取"}},
          {{"t", 5.5}, {"type", "situation"}, {"desc", "被围攻"}},
          {{"t", 6}, {"type", "situation"}, {"desc", "战况(第1分):有交战但你的位置未知"}}}},
        {"video", {{"duration", 61.25}}}};
    const auto fields = [](const Json& req) {
        auto r = director_opener_prompt(req, kOpenerPack);
        return r ? split_bars(r->get<std::string>()) : std::vector<std::string>{"ERR " + r.error().message};
    };
    const auto got = fields({{"projected", projected}, {"lang", "zh"}, {"persona", std::string(1000, 'p')},
                             {"brief", " 打得漂亮 "}, {"avoid", {"第一句", "第二句"}}});
    ASSERT_EQ(got.size(), 6u) << got[0];
    EXPECT_EQ(got[0], R"([{"t":3,"type":"kill","desc":"击杀 [甲]","self":1},{"t":5.5,"type":"situation","desc":"被围攻"}])");
    EXPECT_EQ(got[1], "61.3");
    EXPECT_EQ(got[2], "Simplified Chinese");
    EXPECT_EQ(got[3], std::string(800, 'p'));
    EXPECT_EQ(got[4], " 打得漂亮 ");
    EXPECT_EQ(got[5], "- 第一句\n- 第二句");

    // A flag event shows a battleground: its fight-centre line stays.
    Json in_bg = projected;
    in_bg["gameEvents"].push_back({{"t", 7}, {"type", "flag"}, {"desc", "拔起战旗"}});
    EXPECT_NE(fields({{"projected", in_bg}, {"lang", "en"}})[0].find("战况("), std::string::npos);

    // Nothing given: every filler, and no game where the timeline has no game's events.
    for (const Json& bare : {Json(nullptr), Json::array({1}), Json{{"video", {{"duration", "long"}}}}}) {
        EXPECT_EQ(fields({{"projected", bare}, {"lang", "xx"}, {"brief", "  "}}),
                  (std::vector<std::string>{"recording {}", "0.0", "English", "(none)", "(none)", "(none)"}))
            << bare.dump();
    }
    EXPECT_EQ(fields({{"projected", {{"gameEvents", Json::array()}}}, {"lang", "en"}})[0], "[]");
    // The array form reads like the object form.
    EXPECT_EQ(fields(Json::array({projected, "zh", "b", "p", Json::array({"x"})})),
              fields({{"projected", projected}, {"lang", "zh"}, {"brief", "b"}, {"persona", "p"}, {"avoid", {"x"}}}));
}

TEST(OpenerPrompt, BadRequestsAndMissingTemplate) {
    const std::vector<std::pair<Json, std::string>> cases = {
        {{{"lang", "zh"}}, "director_opener_prompt: missing field `projected`"},
        {{{"projected", nullptr}}, "director_opener_prompt: missing field `lang`"},
        {{{"projected", nullptr}, {"lang", "zh"}, {"brief", nullptr}},
         "director_opener_prompt: invalid type: null, expected a string"},
        {{{"projected", nullptr}, {"lang", "zh"}, {"avoid", {1}}},
         "director_opener_prompt: invalid type: integer `1`, expected a string"},
        {Json::array({nullptr}), "director_opener_prompt: invalid length 1, expected struct OpenerReq with 5 elements"},
    };
    for (const auto& [req, want] : cases) {
        auto r = run_prompt_command("director_opener_prompt", req, kOpenerPack);
        ASSERT_FALSE(r) << req.dump();
        EXPECT_EQ(r.error().message, want) << req.dump();
    }
    auto r = director_opener_prompt({{"projected", {{"gameEvents", Json::array()}}}, {"lang", "zh"}}, Json::object());
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message.ends_with("musingOpenerPrompt")) << r.error().message;
    r = director_opener_prompt({{"projected", nullptr}, {"lang", "zh"}}, Json::object());
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message.ends_with(":openerPrompt")) << r.error().message;
}

// A talk-through's opener is asked from what the recording says and shows, never from a game.
TEST(OpenerPrompt, ARecordingWithoutAGameGivesItsSpeechTypingAndScreenText) {
    const Json projected = {
        {"video", {{"duration", 48}}},
        {"events", {{{"t", 3}, {"type", "click"}}, {{"t", 9.5}, {"type", "typed"}, {"text", "hello world"}}}},
        {"scenes", {{{"t", 1}, {"text", "Settings"}}, {{"t", 2}, {"text", " "}}}},
        {"speech", {{{"t", 13.8}, {"end", 16}, {"text", "Hello and welcome."}}}}};
    auto r = director_opener_prompt({{"projected", projected}, {"lang", "en"}}, settings::director_pack());
    ASSERT_TRUE(r) << r.error().message;
    const std::string text = r->get<std::string>();
    EXPECT_NE(text.find(R"({"speech":[[13.8,"Hello and welcome."]],"typed":[[9.5,"hello world"]],"screen":[[1,"Settings"]]})"),
              std::string::npos) << text;
    EXPECT_EQ(text.find("game"), std::string::npos) << text;
    // A 78 s tutorial with 24 captions: the opener is given all of them, the last too.
    Json speech = Json::array();
    for (int k = 0; k < 24; ++k) speech.push_back({{"t", 0.5 + 3.0 * k}, {"end", 2.5 + 3.0 * k}, {"text", fmt::format("caption {}", k)}});
    const Json tutorial = {{"video", {{"duration", 78}}}, {"speech", speech}};
    auto all = director_opener_prompt({{"projected", tutorial}, {"lang", "en"}}, settings::director_pack());
    ASSERT_TRUE(all) << all.error().message;
    EXPECT_NE(all->get<std::string>().find(R"([69.5,"caption 23"])"), std::string::npos) << all->get<std::string>();
    // A caption the recogniser was unsure of is given marked, and the prompt says what the mark means.
    Json rough = tutorial;
    rough["speech"][1]["rough"] = true;
    auto marked = director_opener_prompt({{"projected", rough}, {"lang", "en"}}, settings::director_pack());
    ASSERT_TRUE(marked) << marked.error().message;
    EXPECT_NE(marked->get<std::string>().find(R"([0.5,"caption 0"],[3.5,"caption 1","rough"],[6.5,"caption 2"])"), std::string::npos)
        << marked->get<std::string>();
    EXPECT_NE(marked->get<std::string>().find(R"(a caption marked "rough" is one the recogniser was unsure of)"), std::string::npos);
}

}  // namespace
}  // namespace velkaro::director
