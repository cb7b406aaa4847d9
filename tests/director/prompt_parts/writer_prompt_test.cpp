#include "director/prompt_parts/writer_prompt.h"

#include "director/prompt_parts/casts.h"

#include <gtest/gtest.h>

#include "director/support/prompt_pack_checks.h"
#include "settings/prompt_pack.h"
#include "support/regex.h"

namespace velkaro::director {
namespace {

// Every template the writer prompt may fill, each written as its own marker "<key>"; the
// two templates that carry the tone block show it after their marker.
Json marker_pack() {
    Json pack = Json::object();
    for (auto it = settings::director_pack().begin(); it != settings::director_pack().end(); ++it)
        if (it->is_string() && !it.key().starts_with("_")) pack[it.key()] = "<" + it.key() + ">";
    pack["rulesHead"] = "<rulesHead>{{tone}}";
    pack["monologueTask"] = "<monologueTask>{{tone}}";
    pack["gameThoughts"] = "<gameThoughts>{{lifeLink}}";
    return pack;
}

std::vector<std::string> markers(const std::string& text) {
    static const Regex re = velkaro::test::regex(R"(<([A-Za-z0-9_]+)>)");
    return velkaro::test::captures(re, text);
}

std::string joined(const std::vector<std::string>& v) {
    std::string s;
    for (const auto& x : v) s += x + " ";
    return s;
}

WriterPromptRequest request(const Json& pack, Json projected, std::string style) {
    WriterPromptRequest r;
    r.pack = &pack;
    r.projected = std::move(projected);
    r.lang = "zh";
    r.out_dur = 120;
    r.style = std::move(style);
    r.cps = 4.0;
    return r;
}

TEST(WriterPrompt, SectionsComeInTheirOrderForEachStyle) {
    const Json pack = marker_pack();
    const Json projected = {
        {"compressed", {{10, 40}}},
        {"cutscenes", {{50, 55}}},
        {"cuts", {1}},  // a film with a cut: no "one continuous take"
        {"signals", {{{"t", 1}}}},
        {"counters", "c"},
        {"visualNotes", {{{"t", 1}, {"note", "n"}}}},
        {"userNotes", {{{"kind", "mark"}, {"note", "here"}}}},
        {"gameEvents",
         {{{"t", 5}, {"type", "kill"}, {"desc", "击杀 [x]"}, {"self", 1}},
          {{"t", 6}, {"type", "quest_dialog"}, {"desc", "hello"}}}},
    };
    struct Case {
        const char* style;
        bool sparse;
        bool monologue;
        const char* want;
    };
    const Case cases[] = {
        {"teach", true, false,
         "briefWrap audience_peers opening gameEvents creatorMarks visualNotes compressedSparse cutscenes readingEvents "
         "groundingRules signalCues progressCounters taskHead rulesHead tone_teach feel_auto ruleNoRepeat rule2b rule3 "
         "rule3one rule4sparse rule5 rule6 rule7 cutsNote questDialogs "},
        {"teach", false, false,
         "briefWrap audience_peers opening gameEvents creatorMarks visualNotes compressedSparse cutscenes readingEvents "
         "groundingRules signalCues progressCounters taskHead taskNoGaps rulesHead tone_teach feel_auto ruleNoRepeat "
         "rule3 rule3one rule4sparse rule5 rule6 rule7 cutsNote questDialogs "},
        {"game", true, false,
         "briefWrap audience_peers opening gameplayLayout gameEvents creatorMarks visualNotes compressedCont "
         "continuousCut gameThoughts lifeLinkSaid_thoughts cutscenes readingEvents groundingRules signalCues "
         "progressCounters taskHead taskTileCont rulesHead tone_game viewerWarmth behaviorPatterns lyricMoment "
         "ruleNoRepeat rule3 rule3cont rule3contHardCap rule4cont rule5 rule6 rule7 cutsNote questDialogs "},
        {"game_fun", false, false,
         "briefWrap audience_peers opening gameplayLayout gameEvents creatorMarks visualNotes compressedCont "
         "continuousCut gameThoughts lifeLinkSaid_thoughts cutscenesRiffFun readingEvents groundingRules signalCues "
         "progressCounters taskHead taskTileCont rulesHead tone_game_fun viewerWarmth behaviorPatterns comedyCraft "
         "lyricMoment ruleNoRepeat rule3 rule3cont rule3contHardCap rule4cont rule5 rule6 rule7 cutsNote questDialogs "},
        {"game_epic", false, true,
         "briefWrap audience_peers opening gameplayLayout gameEvents creatorMarks visualNotes compressedCont "
         "continuousCut gameThoughts lifeLinkSaid_thoughts cutscenesRiff readingEvents groundingRules signalCues "
         "progressCounters monologueTask tone_game_epic epicLedger epicPlan ruleNoRepeat rule5 cutsNote questDialogs "},
        {"game_musing", false, false,
         "briefWrap audience_peers opening gameplayLayoutMusing gameEventsMusing creatorMarks visualNotes "
         "compressedCont continuousCut cutscenes readingEvents groundingRules signalCues progressCounters taskHead "
         "taskTileCont rulesHead tone_game_musing viewerWarmth musingBeats behaviorPatterns lyricMoment ruleNoRepeat "
         "rule3 rule3cont rule3contHardCap rule4cont rule5 rule6 rule7 cutsNote "},
        {"game_teach", false, false,
         "briefWrapTeach audience_peers opening gameplayLayout gameEvents creatorMarks visualNotes compressedCont "
         "continuousCut cutscenes readingEvents groundingRules signalCues progressCounters taskHead taskTileCont "
         "rulesHead tone_game_teach viewerWarmth feel_auto ruleNoRepeat rule3 rule3cont rule3contHardCap rule4cont "
         "rule5 rule6 rule7 cutsNote questDialogs "},
    };
    for (const auto& c : cases) {
        auto r = request(pack, projected, c.style);
        r.brief = " go ";
        r.audience = "peers";
        r.force_sparse = c.sparse;
        r.monologue = c.monologue;
        const auto out = assemble_writer_prompt(r);
        ASSERT_TRUE(out) << c.style << out.error().message;
        EXPECT_EQ(joined(markers(*out)), c.want) << c.style;
    }
}

TEST(WriterPrompt, FirstFailingTemplateEndsThePromptWithItsError) {
    const Json full = marker_pack();
    for (const char* key : {"readingEvents", "opening", "rule7", "tone_game", "gameEvents", "bgBrief_general"}) {
        Json pack = full;
        pack.erase(key);
        const Json projected = {{"gameEvents", {{{"t", 1}, {"type", "kill"}, {"desc", "进入:战歌峡谷"}}}}};
        auto r = request(pack, projected, "game");
        const auto out = assemble_writer_prompt(r);
        ASSERT_FALSE(out) << key;
        EXPECT_TRUE(out.error().message.ends_with(key)) << out.error().message;
        EXPECT_EQ(out.error().message.find('<'), std::string::npos) << "partial text in " << out.error().message;
    }
    Json pack = full;
    pack["readingEventsDesktop"] = 3;  // not a string: fails like a missing key
    auto r = request(pack, Json(), "talkthrough");
    EXPECT_FALSE(assemble_writer_prompt(r));
}

TEST(WriterPrompt, ProjectedCopyIsCompactInFixedKeyOrderWithWholeNumbersAsIntegers) {
    const Json pack = marker_pack();
    const Json projected = Json::parse(
        R"({"cuts":[1],"extra":5,"video":{"duration":30.0},"gameEvents":[{"t":30.0,"type":"kill","desc":"k","self":1.0}],)"
        R"("events":[{"t":1.5,"type":"typed","text":"hi"},{"t":2,"type":"click"}],"stalls":""})");
    auto r = request(pack, projected, "game");
    const auto out = assemble_writer_prompt(r);
    ASSERT_TRUE(out);
    const std::string want_copy =
        R"({"video":{"duration":30},"events":[{"t":1.5,"type":"typed","text":"hi"}],)"
        R"("gameEvents":[{"t":30,"type":"kill","desc":"k","self":1}],"stalls":"","cuts":[1]})"
        "\n";
    const auto at = out->find("<opening>");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(out->substr(at + 9, want_copy.size()), want_copy);

    // A non-game style keeps the input events; a null timeline is the empty object.
    auto plain = request(pack, projected, "talkthrough");
    EXPECT_NE(assemble_writer_prompt(plain)->find(R"({"t":2,"type":"click"})"), std::string::npos);
    auto null = request(pack, Json(), "talkthrough");
    EXPECT_NE(assemble_writer_prompt(null)->find("<opening>{}\n"), std::string::npos);
}

// A recording without a game is read as one: its speech in the timeline, no game wording; a
// game style or a game's log keeps the game's.
TEST(WriterPrompt, GameWordingOnlyForAGameAndTheRecordingsSpeechInTheCopy) {
    const Json pack = marker_pack();
    const Json talk = Json::parse(R"({"video":{"duration":48},"events":[{"t":9.5,"type":"typed","text":"hello"}],)"
                                  R"("speech":[{"t":13.8,"end":16,"text":"Hello and welcome."}],"cuts":[]})");
    Json with_log = talk;
    with_log["gameEvents"] = Json::array();
    struct Case {
        const char* name;
        const Json* projected;
        const char* style;
        bool game;
    };
    for (const Case& c : {Case{"talk-through", &talk, "talkthrough", false}, Case{"teach", &talk, "teach", false},
                          Case{"a game's log", &with_log, "talkthrough", true}, Case{"game style", &talk, "game", true}}) {
        for (bool monologue : {false, true}) {
            auto r = request(pack, *c.projected, c.style);
            r.lang = "en";
            r.monologue = monologue;
            const auto out = assemble_writer_prompt(r);
            ASSERT_TRUE(out) << c.name << out.error().message;
            const std::string m = joined(markers(*out));
            EXPECT_EQ(m.find("foreignNames") != std::string::npos, c.game) << c.name << ": " << m;
            if (!monologue) {
                EXPECT_EQ(m.find("readingEvents ") != std::string::npos, c.game) << c.name << ": " << m;
                EXPECT_EQ(m.find("readingEventsDesktop") != std::string::npos, !c.game) << c.name << ": " << m;
            }
            EXPECT_NE(out->find(R"("speech":[{"t":13.8,"end":16,"text":"Hello and welcome."}])"), std::string::npos) << c.name;
        }
    }
}

// Captions the recogniser was unsure of are not passed off as what the voice said: the
// prompt says how many are rough and what not to take from them; clean captions get no note.
TEST(WriterPrompt, RoughCaptionsAreToldAsRough) {
    const Json& pack = settings::director_pack();
    const Json rough = Json::parse(R"({"video":{"duration":78},"speech":[)"
                                   R"({"t":3.2,"end":5.9,"text":"so first we open the terminal"},)"
                                   R"({"t":12.4,"end":15,"text":"and the demo knows less","rough":true},)"
                                   R"({"t":20.1,"end":23.8,"text":"hey i'm a sigh","rough":true}],"cuts":[]})");
    Json clean = rough;
    for (auto& c : clean["speech"]) c.erase("rough");
    for (const auto& [projected, note] : {std::pair<const Json*, bool>{&rough, true}, std::pair<const Json*, bool>{&clean, false}}) {
        auto r = request(pack, *projected, "talkthrough");
        r.lang = "en";
        const auto out = assemble_writer_prompt(r);
        ASSERT_TRUE(out) << out.error().message;
        EXPECT_EQ(out->find("2 of the 3 captions in \"speech\" are marked \"rough\"") != std::string::npos, note) << *out;
        EXPECT_EQ(out->find("do not quote them") != std::string::npos, note) << *out;
    }
}

// The real pack: every value the writer prompt computes reaches the template that shows it.
TEST(WriterPrompt, NumbersLanguagesAndRatesInTheRealPack) {
    const Json& pack = settings::director_pack();
    struct Case {
        const char* lang;
        double cps;
        const char* name;
        const char* unit;
        const char* cps_text;
        const char* per5;
        const char* min_seg;
    };
    const Case cases[] = {
        {"zh", 3.0, "Simplified Chinese", "characters", "3.0", "15", "2.7"},
        {"zh-hant", 2.25, "Traditional Chinese (Taiwan)", "characters", "2.3", "11", "3.6"},
        {"th", 2.5, "Thai", "words", "2.5", "13", "3.2"},
        {"xx", 2.5, "English", "words", "2.5", "13", "3.2"},
        // Rates that are not above 0.5 or not finite take the language's default.
        {"ja", 0.0, "Japanese", "characters", "4.0", "20", "2.0"},
        {"en", -3.0, "English", "words", "2.5", "13", "3.2"},
        {"ko", std::numeric_limits<double>::infinity(), "Korean", "characters", "4.0", "20", "2.0"},
        {"de", std::nan(""), "German", "words", "2.5", "13", "3.2"},
    };
    for (const auto& c : cases) {
        auto r = request(pack, Json::object(), "game_teach");
        r.lang = c.lang;
        r.cps = c.cps;
        const auto out = assemble_writer_prompt(r);
        ASSERT_TRUE(out) << c.lang << out.error().message;
        SCOPED_TRACE(c.lang);
        EXPECT_NE(out->find(std::string("(write in ") + c.name + ")"), std::string::npos);
        EXPECT_NE(out->find(std::string("at most ") + c.per5 + " " + c.unit + " per five seconds of segment (" +
                            c.cps_text + " " + c.unit + " per second of speech)."),
                  std::string::npos);
        // The rate is said once, not again in other words after it.
        EXPECT_EQ(out->find(std::string(c.unit) + " at about "), std::string::npos);
        EXPECT_NE(out->find(std::string("no segment is shorter than ") + c.min_seg + " s"), std::string::npos);
        EXPECT_EQ(out->find("inf"), std::string::npos);
        const bool words = std::string_view(c.unit) == "words";
        EXPECT_EQ(out->find("as the " + std::string(c.name) + " version of the game") != std::string::npos, words);
    }
    // All nineteen rows and the fall-back.
    for (const char* code : {"zh-hant", "zh", "en", "ja", "ko", "es", "fr", "de", "it", "pt", "ru", "ar", "hi", "id",
                             "vi", "th", "tr", "pl", "nl", "EN"}) {
        auto r = request(pack, Json::object(), "game");
        r.lang = code;
        const auto out = assemble_writer_prompt(r);
        ASSERT_TRUE(out) << code;
        const auto& row = lookup_narration_language(code);
        EXPECT_NE(out->find("(write in " + std::string(row.name) + ")"), std::string::npos) << code;
    }
}

TEST(WriterPrompt, BriefAndAudienceForms) {
    const Json pack = marker_pack();
    struct Case {
        const char* brief;
        const char* audience;
        const char* want_head;
    };
    const Case cases[] = {
        {"   ", "", "<opening>"},
        {" go ", "custom:", "<briefWrap><opening>"},
        {"", "custom:   ", "<opening>"},
        {"", "custom: kids", "<audienceCustom><opening>"},
        {"", "Peers", "<audienceCustom><opening>"},
        {"", " stakeholders ", "<audience_stakeholders><opening>"},
    };
    for (const auto& c : cases) {
        auto r = request(pack, Json::object(), "talkthrough");
        r.brief = c.brief;
        r.audience = c.audience;
        const auto out = assemble_writer_prompt(r);
        ASSERT_TRUE(out);
        EXPECT_TRUE(out->starts_with(c.want_head)) << c.audience << ": " << out->substr(0, 60);
    }
    Json values = Json::object();
    values["briefWrap"] = "[{{brief}}]";
    values["audienceCustom"] = "({{text}})";
    for (auto it = pack.begin(); it != pack.end(); ++it)
        if (!values.contains(it.key())) values[it.key()] = *it;
    auto r = request(values, Json::object(), "talkthrough");
    r.brief = " go ";
    r.audience = "custom: kids ";
    EXPECT_TRUE(assemble_writer_prompt(r)->starts_with("[go](kids)<opening>"));
}

TEST(WriterPrompt, MusingFoldsTheCastsOfAFightIntoOneChain) {
    const std::vector<Json> events = Json::parse(R"J([
        {"t": 10, "type": "engage", "desc": "交战 20 秒(从这一刻起;击杀×1)", "self": 1},
        {"t": 11, "type": "spell_cast", "desc": "施放: 寒冰箭", "self": 1},
        {"t": 12, "type": "spell_cast", "desc": "施放: 寒冰箭【控制】", "self": 1},
        {"t": 13, "type": "spell_cast", "desc": "施放: 冰霜新星 (等级 2)", "self": 1},
        {"t": 14, "type": "spell_cast", "desc": "对手 [a] 施放: 火球术", "self": 0},
        {"t": 15, "type": "spell_cast", "desc": "施放: 寒冰箭"},
        {"t": 30, "type": "spell_cast", "desc": "施放: 闪现术", "self": 1},
        {"t": 31, "type": "spell_cast", "desc": "施放: 不算", "self": 1},
        {"t": 50, "type": "engage", "desc": "交战 5s", "self": 1},
        {"t": 60, "type": "engage", "desc": "交战 5 秒", "self": 0},
        {"t": 12.5, "type": "engage", "desc": "交战 3 秒", "self": 1},
        {"type": "spell_cast", "desc": "施放: 无时间", "self": 1}
    ])J");
    const auto chains = build_cast_chains(events);
    ASSERT_EQ(chains.size(), 2u);
    const std::string first = chains[0]["desc"];
    EXPECT_NE(first.find("寒冰箭×2 → 冰霜新星 → 寒冰箭 → 闪现术"), std::string::npos) << first;
    EXPECT_NE(first.find("10"), std::string::npos);
    EXPECT_NE(first.find("30"), std::string::npos);
    EXPECT_EQ(first.find("火球术"), std::string::npos);
    EXPECT_EQ(first.find("不算"), std::string::npos);
    std::vector<std::string> keys;
    for (auto it = chains[0].begin(); it != chains[0].end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"t", "type", "desc", "self"}));
    EXPECT_EQ(chains[0]["type"], "spell_cast");
    EXPECT_TRUE(chains[0]["self"].is_number_integer());
    // The span starting at 12.5 prints its start as 12 (ties to even) and holds the casts of 13 to 15.5.
    const std::string second = chains[1]["desc"];
    EXPECT_NE(second.find("冰霜新星 → 寒冰箭"), std::string::npos) << second;
    EXPECT_NE(second.find("12 秒"), std::string::npos) << second;
}

// A description that already lists several casts (the merged form) adds each part as it
// stands, its leading label kept with the first name; a single cast of the last name is
// merged into it without showing a count.
TEST(WriterPrompt, MergedCastDescriptionsAddEachName) {
    const std::vector<Json> events = {
        Json{{"t", 0}, {"type", "engage"}, {"desc", "交战 30 秒(从这一刻起)"}},
        Json{{"t", 1}, {"type", "spell_cast"}, {"desc", "施放: X → Y" + std::string(merged_casts_connector()) + "2 次)"}},
        Json{{"t", 2}, {"type", "spell_cast"}, {"desc", "施放: Y"}},
        Json{{"t", 3}, {"type", "spell_cast"}, {"desc", "施放: X"}},
    };
    const auto chains = build_cast_chains(events);
    ASSERT_EQ(chains.size(), 1u);
    EXPECT_NE(chains[0]["desc"].get<std::string>().find("施放: X → Y → X("), std::string::npos) << chains[0]["desc"];
}

TEST(WriterPrompt, TrialAndRestForms) {
    EXPECT_EQ(format_trial(41.25, "x"), "@41.3s — x");
    EXPECT_EQ(format_rest_span(60, 95.5), "@60.0s–95.5s (the expedition rests)");
    EXPECT_EQ(counter_text_or_none(Json{{"stalls", ""}}, "stalls"), "(none)");
    EXPECT_EQ(counter_text_or_none(Json{{"stalls", 3}}, "stalls"), "(none)");
    EXPECT_EQ(counter_text_or_none(Json{{"stalls", "s"}}, "stalls"), "s");
}


// The shipped pack holds every template these prompt parts fill, each with the
// placeholders its builder fills.
TEST(PromptPack, HoldsEveryTemplateWithItsPlaceholders) {
    const Json& pack = settings::director_pack();
    const test::PackTemplates table = {
        {"briefWrap", {"brief"}}, {"briefWrapTeach", {"brief"}}, {"audienceCustom", {"text"}},
        {"audience_peers", {}}, {"audience_public", {}}, {"audience_friends", {}}, {"audience_beginners", {}},
        {"audience_stakeholders", {}}, {"opening", {"outDur"}}, {"gameplayLayout", {}}, {"gameplayLayoutMusing", {}},
        {"settingMusing", {"facts", "noEvents"}}, {"gameEvents", {"events"}}, {"gameEventsMusing", {"events"}},
        {"progressMusing", {"lines"}}, {"creatorMarks", {"notes"}}, {"visualNotes", {}},
        {"compressedCont", {"ranges"}}, {"compressedSparse", {"ranges", "speakable", "outDur"}},
        {"continuousTake", {"outDur"}}, {"continuousCut", {"outDur"}}, {"gameThoughts", {"cps", "lifeLink"}}, {"lifeLinkSaid_thoughts", {}},
        {"lifeLinkUnsaid_thoughts", {}}, {"cutscenes", {"ranges"}}, {"cutscenesRiff", {"ranges"}},
        {"cutscenesRiffFun", {"ranges"}}, {"readingEvents", {}}, {"readingEventsDesktop", {}}, {"groundingRules", {}}, {"signalCues", {"cues"}},
        {"progressCounters", {"counters", "stalls", "turnins"}}, {"cutsNote", {}},
        {"shortForm", {"outDur", "maxLine", "unit", "silence"}}, {"questDialogs", {"dialogs"}}, {"logReview", {}},
        {"questRouteNote", {}}, {"lootRollNote", {}}, {"viewerWarmth", {}}, {"teach_bg", {"why"}},
        {"teach_pvp", {"why"}}, {"teach_route", {"why"}}, {"teach_farm", {"why"}},
        {"pvpKnowHead_retail", {"mine", "opps", "allies"}}, {"pvpKnowHead_titan", {"mine", "opps", "allies"}},
        {"musingBeats", {"beats"}},
        {"epicLedger", {"clicks", "typed", "kills", "deaths", "casts", "quests", "done", "zones"}},
        {"epicPlan", {"trial", "rations"}}, {"epicShortPayoff", {}}, {"behaviorPatterns", {"patterns"}},
        {"comedyCraft", {}}, {"comedyPatterns", {"patterns"}}, {"lyricMoment", {}}, {"feel_precise", {}},
        {"feel_auto", {}}, {"bgBrief_general", {}}, {"bgBrief_arena", {}}, {"bgBrief_arena_maps", {}},
        {"bgVer_titan", {}}, {"bgVer_retail", {}},
        {"monologueTask", {"outDur", "langName", "tone", "cps", "unit", "segMin", "segMax", "twenty"}},
        {"ruleNoRepeat", {}}, {"rule5", {}}, {"foreignNames", {"langName"}},
        {"taskHead", {"segMin", "segMax", "paceSecs"}}, {"taskTileCont", {"mid", "segMin"}}, {"taskNoGaps", {}},
        {"rulesHead", {"langName", "tone"}}, {"rule2b", {}}, {"rule3", {"cps", "unit", "per5"}},
        {"rule3cont", {}}, {"rule3contHardCap", {}}, {"rule3one", {}}, {"rule4cont", {}}, {"rule4sparse", {}},
        {"rule6", {"outDur", "minSeg"}}, {"rule7", {}},
        {"storyPlanBlock", {"plan", "chapter", "gags", "background", "position"}},
        {"storyPlanRiffs", {"here", "before"}},
        {"stateHead", {"lines"}}, {"stateNotYet", {"spell", "t", "ex"}},
        {"stateGoing", {"spell", "first", "last", "gmin", "gmax"}}, {"stateEnds", {"spell", "last", "t", "ex"}},
        {"stateMoving", {"a", "b", "n"}}, {"coldOpenNote", {"to", "at", "what"}},
        {"musingOpenerFirst", {"opener"}}, {"musingOpenerLater", {"opener"}}, {"hookFirst", {"line", "at"}},
        {"hookLater", {"line", "at"}}, {"userOpenerFirst", {"opener"}}, {"userOpenerLater", {"opener"}},
        {"openingRules", {}},
    };
    test::PackTemplates all = table;
    for (const char* tone : {"talkthrough", "teach", "summary", "hype", "game", "game_fun", "game_teach", "game_epic",
                             "game_musing"})
        all.push_back({std::string("tone_") + tone, {}});
    for (const char* map : {"sota", "wsg", "ab", "av", "eots", "ioc", "silvershard", "kotmogu", "deepwind", "seething",
                            "ashran", "deephaul", "wintergrasp", "tolbarad"})
        all.push_back({std::string("bgBrief_") + map, {}});
    test::expect_pack_templates(pack, all);
}


TEST(WriterPrompt, BattlegroundAndArenaBriefs) {
    Json pack = marker_pack();
    pack["bgTactics_retail"] = "<bgTactics_retail>";
    pack["bgTactics_retail_ab"] = "<bgTactics_retail_ab>";
    pack["arenaMaps_titan"] = "<arenaMaps_titan>";
    pack["arenaTerms_zh"] = "<arenaTerms_zh>";
    const auto briefs = [&](const char* style, const char* lang, std::vector<Json> events) {
        auto r = request(pack, Json{{"gameEvents", Json(std::move(events))}}, style);
        r.lang = lang;
        const auto out = assemble_writer_prompt(r);
        EXPECT_TRUE(out) << out.error().message;
        std::string got;
        for (const auto& m : markers(*out))
            if (m.starts_with("bg") || m.starts_with("arena")) got += m + " ";
        return got;
    };
    const Json retail = Json{{"t", 0}, {"type", "situation"}, {"desc", "游戏版本:正式服"}};
    const Json titan = Json{{"t", 0}, {"type", "situation"}, {"desc", "游戏版本:泰坦怀旧服"}};
    const Json ab = Json{{"t", 1}, {"type", "situation"}, {"desc", "进入:阿拉希盆地"}};
    const Json arena = Json{{"t", 1}, {"type", "situation"}, {"desc", "进入:纳格兰竞技场"}};
    EXPECT_EQ(briefs("game", "zh", {retail, ab}), "bgBrief_general bgBrief_ab bgVer_retail ");
    EXPECT_EQ(briefs("game_teach", "zh", {retail, ab}),
              "bgBrief_general bgBrief_ab bgTactics_retail bgTactics_retail_ab bgVer_retail ");
    EXPECT_EQ(briefs("game_teach", "zh", {ab}), "bgBrief_general bgBrief_ab ");
    EXPECT_EQ(briefs("game", "zh-hant", {titan, arena}), "bgBrief_arena arenaMaps_titan arenaTerms_zh bgVer_titan ");
    EXPECT_EQ(briefs("game", "ZH", {titan, arena}), "bgBrief_arena arenaMaps_titan arenaTerms_zh bgVer_titan ");
    EXPECT_EQ(briefs("game", "en", {retail, arena}), "bgBrief_arena bgBrief_arena_maps bgVer_retail ");
    EXPECT_EQ(briefs("summary", "zh", {retail, ab}), "");
}

}  // namespace
}  // namespace velkaro::director
