#include "game_parsers/common/game_event.h"

#include <gtest/gtest.h>

namespace velkaro::game_parsers {
namespace {

TEST(GameEvent, WritesOnlyPresentOptionalKeysInFieldOrder) {
    GameHighlightEvent plain = make_game_event(5, "kill", "击杀: \"axe\"", 80);
    EXPECT_EQ(write_game_highlight_event(plain).dump(),
              R"({"t_ms":5,"event_type":"kill","description":"击杀: \"axe\"","score":80})");
    GameHighlightEvent dur = plain;
    dur.dur_ms = 1500;
    EXPECT_EQ(write_game_highlight_event(dur).dump(),
              R"({"t_ms":5,"event_type":"kill","description":"击杀: \"axe\"","score":80,"dur_ms":1500})");
    GameHighlightEvent all = dur;
    all.source_name = "Lina";
    all.is_opponent = false;
    all.spell_id = 408;
    EXPECT_EQ(write_game_highlight_event(all).dump(),
              R"({"t_ms":5,"event_type":"kill","description":"击杀: \"axe\"","score":80,"source_name":"Lina","is_opponent":false,"spell_id":408,"dur_ms":1500})");
    // What is written reads back the same.
    auto back = read_game_highlight_events(game_highlight_events_to_json({plain, dur, all}));
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, (std::vector<GameHighlightEvent>{plain, dur, all}));
}

TEST(GameEvent, ReadsListsAndRefusesBadElements) {
    struct Case {
        const char* json;
        const char* error;  // nullptr: reads
    };
    const Case cases[] = {
        {R"([{"t_ms":1,"event_type":"a","description":"b","score":2,"spell_id":null,"x":1}])", nullptr},
        {R"([[12,"a","b",80,null,null,null,null]])", nullptr},
        {R"([{"t_ms":1,"event_type":"a","description":"b"}])", "missing field `score`"},
        {R"([{"event_type":"a","description":"b","score":1}])", "missing field `t_ms`"},
        {R"([[12,"a","b",80,null,null,null]])", "expected struct GameHighlightEvent with 8 elements"},
        {R"([[12,"a","b",80,null,null,null,null,null]])", "fewer elements in array"},
        {R"([{"t_ms":1,"event_type":"a","description":"b","score":-1}])", "invalid value"},
        {R"([{"t_ms":1.5,"event_type":"a","description":"b","score":1}])", "invalid type"},
        {R"([{"t_ms":1,"event_type":"a","description":"b","score":4294967296}])", "invalid value"},
        {R"({"t_ms":1})", "invalid type"},
        {R"([{"t_ms":1,"t_ms":2,"event_type":"a","description":"b","score":1}])", "duplicate field `t_ms`"},
    };
    for (const auto& c : cases) {
        auto r = read_game_highlight_events_text(c.json);
        if (!c.error) {
            EXPECT_TRUE(r) << c.json << ": " << r.error().message;
        } else {
            ASSERT_FALSE(r) << c.json;
            EXPECT_NE(r.error().message.find(c.error), std::string::npos) << r.error().message;
        }
    }
    auto arr = read_game_highlight_events_text(R"([[12,"a","b",80,"src",true,7,9]])");
    ASSERT_TRUE(arr);
    EXPECT_EQ((*arr)[0].source_name, "src");
    EXPECT_EQ((*arr)[0].is_opponent, true);
    EXPECT_EQ((*arr)[0].spell_id, 7u);
    EXPECT_EQ((*arr)[0].dur_ms, 9u);
}

TEST(GameEvent, SortIsStableByTime) {
    std::vector<GameHighlightEvent> v = {make_game_event(5, "a", "1", 0), make_game_event(0, "s", "v", 50),
                                         make_game_event(0, "s", "k", 40), make_game_event(5, "a", "2", 0)};
    sort_events_by_time(v);
    EXPECT_EQ(v[0].description, "v");
    EXPECT_EQ(v[1].description, "k");
    EXPECT_EQ(v[2].description, "1");
    EXPECT_EQ(v[3].description, "2");
}

}  // namespace
}  // namespace velkaro::game_parsers
