#include "director/prompt_parts/prompt_parts.h"

#include <limits>

#include <gtest/gtest.h>

namespace velkaro::director {
namespace {

TEST(FillPromptTemplate, FillsPairsInListOrder) {
    const Json pack = {{"twice", "{{a}} and {{a}}"},
                       {"nest", "<{{A}}>"},
                       {"braces", "{{{x}}}"},
                       {"num", 5},
                       {"plain", "as stored {{keep}}"}};
    struct Case {
        const char* key;
        TemplateValues values;
        const char* want;
    };
    const std::vector<Case> cases = {
        {"plain", {}, "as stored {{keep}}"},
        {"twice", {{"a", "x"}}, "x and x"},
        {"nest", {{"A", "{{B}}"}, {"B", "y"}}, "<y>"},
        {"nest", {{"B", "y"}, {"A", "{{B}}"}}, "<{{B}}>"},
        {"nest", {{"A", "{{A}}"}}, "<{{A}}>"},
        {"braces", {{"x", "v"}}, "{v}"},
        {"plain", {{"unused", "z"}}, "as stored {{keep}}"},
    };
    for (const auto& c : cases) {
        auto r = fill_prompt_template(pack, c.key, c.values);
        ASSERT_TRUE(r) << c.key;
        EXPECT_EQ(*r, c.want) << c.key;
    }
    for (const char* bad : {"num", "absent", "Plain"}) {
        auto r = fill_prompt_template(pack, bad, {});
        ASSERT_FALSE(r) << bad;
        EXPECT_TRUE(r.error().message.ends_with(bad)) << r.error().message;
        EXPECT_GT(r.error().message.size(), std::string_view(bad).size());
    }
}

TEST(NarrationLanguages, LookupAndFallBack) {
    struct Case {
        const char* code;
        const char* want_code;
        bool chars;
    };
    for (const Case& c : {Case{"zh-hant", "zh-hant", true}, Case{"zh", "zh", true}, Case{"ja", "ja", true},
                          Case{"ko", "ko", true}, Case{"th", "th", false}, Case{"nl", "nl", false},
                          Case{"", "en", false}, Case{"ZH", "en", false}, Case{"zh-TW", "en", false},
                          Case{"xx", "en", false}}) {
        const auto& row = lookup_narration_language(c.code);
        EXPECT_EQ(row.code, c.want_code) << c.code;
        EXPECT_EQ(row.counts_characters, c.chars) << c.code;
    }
    EXPECT_EQ(lookup_narration_language("zh-hant").name, "Traditional Chinese (Taiwan)");
    EXPECT_EQ(length_unit_word(lookup_narration_language("de")), "words");
}

TEST(FormatTenths, TiesGoUp) {
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<std::pair<double, const char*>> cases = {
        {12.25, "12.3"}, {12.35, "12.4"}, {0.15, "0.2"}, {2.24, "2.2"}, {4, "4.0"},
        {60, "60.0"},    {-0.25, "-0.2"}, {2.05, "2.1"}, {inf, "inf"}, {-inf, "-inf"},
    };
    for (const auto& [x, want] : cases) EXPECT_EQ(format_tenths(x), want) << x;
    EXPECT_EQ(format_tenths(std::nan("")), "NaN");
}

TEST(BattlegroundMapName, NamedByAMapLine) {
    auto name_of = [](std::vector<std::string> descs) {
        std::vector<Json> events;
        for (auto& d : descs) events.push_back(Json{{"desc", d}});
        return localize_bg_map_name(events);
    };
    EXPECT_EQ(name_of({"进入:暴风城", "战场地图：阿拉希盆地"}).value_or(""), "阿拉希盆地");
    EXPECT_EQ(name_of({"Arena map: Nagrand Arena"}).value_or(""), "Nagrand Arena");
    EXPECT_FALSE(name_of({"进入:暴风城", "击杀 Foo", "战场地图", "战场地图:  "}));
    EXPECT_FALSE(localize_bg_map_name({Json(1), Json{{"desc", 3}}}));
}

TEST(SegmentBudget, StylesOverridesAndFloors) {
    struct Case {
        const char* what;
        TimeRanges compressed, cutscenes;
        double duration;
        const char* style;
        bool sparse;
        std::optional<SegmentOverride> over;
        std::int64_t seg_min, seg_max;
        double pace, speakable, comp;
    };
    const std::vector<Case> cases = {
        {"continuous counts the whole film", {{10, 40}}, {}, 120, "game", false, {}, 20, 36, 4.2, 90, 30},
        {"summary capped", {{100, 160}}, {}, 600, "summary", false, {}, 35, 60, 11.0, 540, 60},
        {"sparse teach", {}, {}, 300, "teach", true, {}, 26, 47, 8.0, 300, 0},
        {"floor count beats the override", {}, {}, 100, "teach", false, SegmentOverride{5, 8}, 12, 13, 100.0 / 13, 100, 0},
        {"override on a continuous style", {}, {}, 20, "game", false, SegmentOverride{5, 8}, 5, 8, 4.0, 20, 0},
        {"override below 1 ignored", {}, {}, 60, "game", false, SegmentOverride{5, 0.4}, 10, 18, 4.2, 60, 0},
        {"ranges past the film", {{0, 50}}, {{0, 80}}, 60, "teach", false, {}, 3, 5, 5.5, 3, 50},
        {"unknown style is talkthrough", {}, {}, 60, "", false, {}, 10, 18, 4.2, 60, 0},
        {"a NaN length speaks the floor", {}, {}, std::nan(""), "teach", false, {}, 3, 5, 5.5, 3, 0},
    };
    for (const auto& c : cases) {
        const auto b = compute_segment_budget(c.compressed, c.duration, c.style, c.sparse, c.over, c.cutscenes);
        EXPECT_EQ(b.seg_min, c.seg_min) << c.what;
        EXPECT_EQ(b.seg_max, c.seg_max) << c.what;
        EXPECT_DOUBLE_EQ(b.pace_secs, c.pace) << c.what;
        EXPECT_DOUBLE_EQ(b.speakable, c.speakable) << c.what;
        EXPECT_DOUBLE_EQ(b.comp_secs, c.comp) << c.what;
    }
    EXPECT_TRUE(lookup_style_profile("game_teach").continuous);
    EXPECT_FALSE(lookup_style_profile("hype").continuous);
    EXPECT_EQ(lookup_style_profile("Game").name, "talkthrough");
}

TEST(StoryChapters, ChosenChaptersSortedAndChecked) {
    const auto chapters = read_chosen_chapters(R"(  {"chosen":{"chapters":[
        {"t0":50,"t1":60,"title":" b "},{"t0":0,"t1":10,"title":"a"},{"t0":50,"t1":70,"title":"c"},
        {"t0":5,"t1":5},{"t0":"1","t1":2},{"t1":3},7]}}  )");
    ASSERT_EQ(chapters.size(), 3u);
    EXPECT_EQ(chapters[0].title, "a");
    EXPECT_EQ(chapters[1].title, "b");
    EXPECT_EQ(chapters[2].title, "c");
    EXPECT_TRUE(read_chosen_chapters(R"({"chosen":{"chapters":[{"t0":0,"t1":1}]}} x)").empty());
    EXPECT_TRUE(read_chosen_chapters(R"({"chosen":[]})").empty());
}


// Lines shaped as the WoW parser writes them.
const Json kCentre = {{"t", 90}, {"type", "situation"}, {"desc", "战况(第2分):你在主战场附近(石炉一带,距你约 40 码)"}};
const Json kAnnouncer = {{"t", 95}, {"type", "situation"}, {"desc", "系统播报「第二回合开始」"}};
const Json kKill = {{"t", 30}, {"type", "kill"}, {"desc", "击杀了 [某人]"}, {"self", 1}};

TEST(BattlegroundOnlyEvents, KeptInABattlegroundDroppedElsewhere) {
    struct Case {
        const char* what;
        Json sign;       // one more event, or null
        bool whole;      // the list comes back whole
    };
    const std::vector<Case> cases = {
        {"no sign", nullptr, false},
        {"a flag event", {{"t", 5}, {"type", "flag"}, {"desc", "anything"}}, true},
        {"another party's flag line", {{"t", 5}, {"type", "spell_cast"}, {"self", 0}, {"desc", "对手 [甲] 拔起了我方战旗！"}}, true},
        {"another party's orb line", {{"t", 5}, {"type", "aura"}, {"self", 0}, {"desc", "对手拾取能量球"}}, true},
        {"own flag line", {{"t", 5}, {"type", "spell_cast"}, {"self", 1}, {"desc", "拔起战旗"}}, false},
        {"self 0.0 is not another party", {{"t", 5}, {"type", "spell_cast"}, {"self", 0.0}, {"desc", "战旗"}}, false},
        {"the duel note", {{"t", 5}, {"type", "note"}, {"self", 0}, {"desc", "决斗:也不是战场,没有战旗"}}, false},
        {"a boss line", {{"t", 5}, {"type", "kill"}, {"desc", "战场首领被击杀: 某首领"}}, true},
    };
    for (const auto& c : cases) {
        Json events = {kKill, kCentre, Json("not an event"), kAnnouncer, {{"t", 99}, {"type", "situation"}}};
        if (!c.sign.is_null()) events.push_back(c.sign);
        Json want = events;
        if (!c.whole) {
            want.erase(3);
            want.erase(1);
        }
        EXPECT_EQ(drop_battleground_only_events(events), want) << c.what;
    }
    EXPECT_EQ(drop_battleground_only_events(Json::array()), Json::array());
}

}  // namespace
}  // namespace velkaro::director
