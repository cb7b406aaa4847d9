#include "director/prepare/records.h"

#include <gtest/gtest.h>

namespace velkaro::director {
namespace {

// nullptr: reads; else the reader's exact message.
template <typename T>
void expect_reads(Result<T> (*reader)(const Json&), const char* json, const char* error) {
    auto r = reader(Json::parse(json));
    if (!error) {
        EXPECT_TRUE(r) << json << ": " << (r ? "" : r.error().message);
    } else {
        ASSERT_FALSE(r) << json;
        EXPECT_EQ(r.error().message, error) << json;
    }
}

TEST(PrepareRecords, SceneAndQuestPanel) {
    struct Case { const char* json; const char* error; };
    for (const Case& c : {Case{R"({"t":1})", nullptr}, Case{R"({"t":1,"text":null,"src":null,"x":[1]})", nullptr},
                          Case{R"({"text":"a"})", "missing field `t`"}, Case{"[3]", nullptr},
                          Case{"[]", "invalid length 0, expected struct Scene with 3 elements"},
                          Case{R"([1,"a","b",4])", "invalid length 4, expected fewer elements in array"},
                          Case{R"({"t":"1"})", "invalid type: string \"1\", expected f64"},
                          Case{R"("x")", "invalid type: string \"x\", expected struct Scene"}})
        expect_reads(&read_scene, c.json, c.error);
    for (const Case& c : {Case{R"({"t":1})", nullptr}, Case{R"({"t":1,"kind":null})", "invalid type: null, expected a string"},
                          Case{R"([1,"turnin"])", nullptr}, Case{"[]", "invalid length 0, expected struct QuestPanelIn with 3 elements"}})
        expect_reads(&read_quest_panel_in, c.json, c.error);
    auto s = read_scene(Json::parse(R"([2.5, "Wolf", "tracker"])"));
    ASSERT_TRUE(s);
    EXPECT_EQ(*s->src, "tracker");
}

TEST(PrepareRecords, ArbiterEvent) {
    struct Case { const char* json; const char* error; };
    for (const Case& c : {Case{R"({"t":1,"type":"kill"})", nullptr},
                          Case{R"({"desc":"x"})", "missing field `t`"},
                          Case{R"({"t":1})", "missing field `type`"},
                          Case{R"({"t":1,"type":"k","self":255})", nullptr},
                          Case{R"({"t":1,"type":"k","self":256})", "invalid value: integer `256`, expected u8"},
                          Case{R"({"t":1,"type":"k","self":-1})", "invalid value: integer `-1`, expected u8"},
                          Case{R"({"t":1,"type":"k","self":1.0})", "invalid type: floating point `1`, expected u8"},
                          Case{R"({"t":1,"type":"k","self":true})", "invalid type: boolean `true`, expected u8"},
                          Case{R"({"t":1,"type":"k","score":"3"})", "invalid type: string \"3\", expected f64"},
                          Case{R"({"t":1,"type":null})", "invalid type: null, expected a string"},
                          Case{R"([1,"kill"])", "invalid type: sequence, expected struct ArbiterEvent"}})
        expect_reads(&read_raw_game_event, c.json, c.error);
    auto e = read_raw_game_event(Json::parse(R"({"src":"log","t":1,"type":"kill","score":null,"hp":[1,{"a":null}]})"));
    ASSERT_TRUE(e);
    EXPECT_FALSE(e->score);
    ASSERT_EQ(e->extra.size(), 2u);
    EXPECT_EQ(e->extra[0].first, "src");
    EXPECT_EQ(e->extra[1].first, "hp");
    expect_reads(&read_raw_game_events, R"([{"t":1,"type":"a"},{"t":2,"type":"b"},{"t":3}])", "missing field `type`");
}

TEST(PrepareRecords, TicksAndCuesReadBackWhatIsWritten) {
    struct Case { const char* json; const char* error; };
    for (const Case& c : {Case{R"({"key":"T8#0","label":"","cur":0,"total":0,"t":0})", nullptr},
                          Case{R"(["T8#0","Wolf",3,8,12])", nullptr}, Case{R"(["T8#0","Wolf",3,8,12,true])", nullptr},
                          Case{R"(["T8#0","Wolf",3,8,12,true,1])", "invalid length 7, expected fewer elements in array"},
                          Case{R"(["T8#0","Wolf",3,8])", "invalid length 4, expected struct CounterTick with 6 elements"},
                          Case{R"({"key":"k","label":"","cur":3.0,"total":8,"t":0})", "invalid type: floating point `3`, expected u32"},
                          Case{R"({"key":"k","label":"","cur":4294967296,"total":8,"t":0})",
                               "invalid value: integer `4294967296`, expected u32"},
                          Case{R"({"key":"k","label":"","cur":1,"total":8,"t":0,"fromTracker":null})",
                               "invalid type: null, expected a boolean"},
                          Case{R"({"key":"k","cur":1,"total":8,"t":0})", "missing field `label`"}})
        expect_reads(&read_counter_tick, c.json, c.error);
    for (const Case& c : {Case{R"({})", "missing field `t`"}, Case{R"([1,"x"])", nullptr},
                          Case{R"([1])", "invalid length 1, expected struct TurnInCue with 2 elements"}})
        expect_reads(&read_turn_in_cue, c.json, c.error);
    expect_reads(&parse_counter_tick_list, "null", "invalid type: null, expected a sequence");

    const CounterTick tick{"T8#0", "Wolf Pelts", 3, 8, 42.0, true};
    const Json written = write_counter_tick(tick);
    EXPECT_EQ(written.dump(), R"({"key":"T8#0","label":"Wolf Pelts","cur":3,"total":8,"t":42.0,"fromTracker":true})");
    auto back = read_counter_tick(written);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->key, tick.key);
    EXPECT_EQ(back->t, 42.0);
    EXPECT_TRUE(back->from_tracker);
    const Json bad = write_counter_tick({"k", "", 1, 2, std::nan(""), false});
    EXPECT_TRUE(bad["t"].is_null());
    EXPECT_FALSE(read_counter_tick(bad));
    auto cue = read_turn_in_cue(write_turn_in_cue({12.3, "Quest Complete"}));
    ASSERT_TRUE(cue);
    EXPECT_EQ(cue->near, "Quest Complete");
}

TEST(PrepareRecords, RequestForms) {
    struct Case { const char* json; const char* error; };
    for (const Case& c : {Case{"{}", "missing field `beatSec`"}, Case{R"({"beatSec":4})", "missing field `outDuration`"},
                          Case{R"({"beatSec":4,"outDuration":90})", nullptr},
                          Case{R"({"BeatSec":4,"outDuration":90})", "missing field `beatSec`"},
                          Case{R"({"beatSec":4,"outDuration":90,"scenes":null})", "invalid type: null, expected a sequence"},
                          Case{R"({"beatSec":"4","outDuration":90})", "invalid type: string \"4\", expected f64"},
                          Case{"null", "invalid type: null, expected struct PrepareReq"},
                          Case{R"("{\"beatSec\":4}")", "invalid type: string \"{\\\"beatSec\\\":4}\", expected struct PrepareReq"},
                          Case{"[[],[],[],[],[],2,60]", nullptr},
                          Case{"[[],[],[],[],[],2]", "invalid length 6, expected struct PrepareReq with 8 elements"},
                          Case{"[[],[],[]]", "invalid length 5, expected struct PrepareReq with 8 elements"},
                          Case{"[[],[],[],[],[],2,60,[],1]", "invalid length 9, expected fewer elements in array"},
                          Case{R"({"beatSec":4,"outDuration":90,"gameEventsRaw":[{"t":1,"type":"kill"},[1]]})",
                               "invalid type: sequence, expected struct ArbiterEvent"}})
        expect_reads(&read_prepare_req, c.json, c.error);

    expect_reads(&read_fit_req, R"({"segments":[{"tStart":0,"tEnd":1,"narration":"a"}],"outDur":10,"cpsCjk":4,"cpsLatin":3})",
                 nullptr);
    const std::vector<std::pair<std::string, const char*>> fit_cases = {
        {R"({"segments":[],"outDur":10,"cpsCjk":4})", "missing field `cpsLatin`"},
        {R"({"segments":[],"outdur":10,"cpsCjk":4,"cpsLatin":3})", "missing field `outDur`"},
        {R"({"segments":[],"outDur":10,"cpsCjk":4,"cpsLatin":3,"seams":null})", "invalid type: null, expected a sequence"},
        {R"({"segments":[],"outDur":10,"cpsCjk":4,"cpsLatin":3,"onlyOverlong":null})", "invalid type: null, expected a boolean"},
        {R"({"segments":[],"outDur":10,"cpsCjk":0,"cpsLatin":3})", "invalid value: integer `0`, expected a positive f64"},
        {R"({"segments":[],"outDur":10,"cpsCjk":4,"cpsLatin":-2.5})", "invalid value: floating point `-2.5`, expected a positive f64"},
        {R"({"segments":[1],"outDur":10,"cpsCjk":4,"cpsLatin":3})", "invalid type: integer `1`, expected struct DirSeg"},
        {R"([[],10,4,3,false,[],1])", "invalid length 7, expected fewer elements in array"},
        {R"([[],10,4])", "invalid length 3, expected struct FitReq with 6 elements"},
        {R"([[],10,4,3])", nullptr},
    };
    for (const auto& [json, error] : fit_cases) expect_reads(&read_fit_req, json.c_str(), error);
    const std::vector<std::pair<std::string, const char*>> overlong_cases = {
        {R"({"segments":[],"idxs":[0,-1],"outDur":10,"cpsCjk":4,"cpsLatin":3,"unit":"words"})",
         "invalid value: integer `-1`, expected u64"},
        {R"({"segments":[],"idxs":[],"outDur":10,"cpsCjk":4,"cpsLatin":3})", "missing field `unit`"},
        {R"([[],[],10,4,3,"words"])", nullptr},
        {R"([[],[],10,4,3])", "invalid length 5, expected struct OverlongReq with 7 elements"},
    };
    for (const auto& [json, error] : overlong_cases) expect_reads(&read_overlong_req, json.c_str(), error);
}

TEST(PrepareRecords, PlainNumbers) {
    const std::vector<std::pair<double, const char*>> cases = {
        {12, "12"}, {12.5, "12.5"}, {125.5, "125.5"}, {0.1, "0.1"}, {0.0001, "0.0001"}, {1e16, "10000000000000000"},
        {-3.25, "-3.25"}, {0, "0"}, {103.8, "103.8"}};
    for (const auto& [x, want] : cases) EXPECT_EQ(plain_number(x), want) << x;
}

}  // namespace
}  // namespace velkaro::director
