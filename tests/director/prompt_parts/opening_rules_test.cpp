#include "director/prompt_parts/opening_rules.h"

#include <gtest/gtest.h>


namespace velkaro::director {
namespace {

Json marker_pack() {
    Json pack = {
        {"coldOpenNote", "<cold {{to}}@{{at}}: {{what}}>"},
        {"musingOpenerFirst", "<musing1 {{opener}}>"},
        {"musingOpenerLater", "<musing2 {{opener}}>"},
        {"userOpenerFirst", "<user1 {{opener}}>"},
        {"userOpenerLater", "<user2 {{opener}}>"},
        {"openingRules", "<rules>"},
    };
    pack["hookFirst"] = "<hook1 {{line}} {{at}}>";
    pack["hookLater"] = "<hook2 {{line}} {{at}}>";
    return pack;
}

std::string text_of(const Result<std::string>& r) { return r ? *r : "ERR " + r.error().message; }

TEST(OpeningRules, ChoosesTheOpenerTemplateThenTheColdOpenNote) {
    const Json pack = marker_pack();
    const Json cold = {{"to", 4.25}, {"shows", {{{"desc", "a"}}, 5, {{"desc", "b"}}, {{"desc", "c"}}, {{"desc", "d"}}}}};
    const std::string hook(hook_opener_kind());
    struct Case {
        std::string style, opener, kind;
        std::optional<double> at;
        const Json* cold;
        bool first;
        std::string want;
    };
    const std::vector<Case> cases = {
        {"game_musing", "  line ", "user", std::nullopt, &cold, true, "<musing1 line><cold 4.3@0.0: a; b; c>"},
        {"game_musing", "", "user", std::nullopt, &cold, false, ""},
        {"game_musing", " ", "", std::nullopt, &cold, true, "<cold 4.3@0.0: a; b; c>"},
        {"game", "x", hook, 12.25, nullptr, true, "<hook1 x 12.3>"},
        {"game", "x", hook, std::nullopt, nullptr, false, "<hook2 x ?>"},
        {"game_fun", "mine", "user", std::nullopt, nullptr, false, "<user2 mine>"},
        // A blank opener is no opener: the first stretch gets the general rules, later ones nothing.
        {"game_fun", "   ", "user", std::nullopt, &cold, true, "<rules><cold 4.3@0.0: a; b; c>"},
        {"game_fun", "   ", "user", std::nullopt, &cold, false, ""},
        {"game_epic", "", "", std::nullopt, &cold, true, "<cold 4.3@0.0: a; b; c>"},
        {"game", "x", "other", std::nullopt, nullptr, true, "<rules>"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(text_of(build_opening_rules(pack, c.style, c.opener, c.kind, c.at, c.cold, c.first)), c.want)
            << c.style << " " << c.opener << " " << c.kind;
}

TEST(OpeningRules, ColdOpenNeedsAPositiveToAndLooksAtFourShows) {
    const Json pack = marker_pack();
    for (const Json& to : {Json(0), Json(-1), Json("5"), Json(nullptr)}) {
        const Json cold = {{"to", to}, {"at", 3}};
        EXPECT_EQ(text_of(build_opening_rules(pack, "game_epic", "", "", std::nullopt, &cold, true)), "") << to.dump();
    }
    const Json none = {{"to", 2}, {"at", 1.05}, {"shows", {1, 2, 3, 4, {{"desc", "late"}}}}};
    EXPECT_EQ(text_of(build_opening_rules(pack, "game_epic", "", "", std::nullopt, &none, true)),
              "<cold 2.0@1.1: the moment itself>");
    EXPECT_EQ(collect_cold_open_shows(Json::array({{{"desc", std::string(70, 'x')}}, {{"desc", ""}}})),
              (std::vector<std::string>{std::string(60, 'x'), ""}));
}

TEST(OpeningRules, LongOpenersAreCutAndMissingTemplatesFail) {
    Json pack = marker_pack();
    std::string opener;
    for (int i = 0; i < 300; ++i) opener += "字";
    std::string want = "<user1 ";
    for (int i = 0; i < 120; ++i) want += "字";
    EXPECT_EQ(text_of(build_opening_rules(pack, "game", opener, "user", std::nullopt, nullptr, true)), want + ">");
    pack.erase("coldOpenNote");
    const Json cold = {{"to", 1}};
    const auto r = build_opening_rules(pack, "game", "x", "user", std::nullopt, &cold, true);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message.ends_with("coldOpenNote"));
}

std::vector<double> times_of(const Json& events) {
    std::vector<double> out;
    for (const auto& e : events) out.push_back(e.contains("t") && e["t"].is_number() ? e["t"].get<double>() : -1);
    return out;
}

TEST(MovingEvents, MusingTimelinesGainStartAndEndEvents) {
    const Json tl = {{"moving", {{10.04, 25.05}}}, {"gameEvents", {{{"t", 20}, {"type", "kill"}}}}, {"video", 1}};
    const Json out = add_moving_events(tl, "game_musing");
    EXPECT_EQ(times_of(out["gameEvents"]), (std::vector<double>{10.0, 20, 25.1}));
    EXPECT_EQ(out["gameEvents"][0]["type"], "situation");
    EXPECT_EQ(out["gameEvents"][0]["self"], 1);
    EXPECT_NE(out["gameEvents"][0]["desc"], out["gameEvents"][2]["desc"]);
    EXPECT_EQ(out.begin().key(), "moving");  // members keep their places

    for (const char* style : {"Game_musing", "game_musing ", "game"}) EXPECT_EQ(add_moving_events(tl, style), tl);
    // Backwards ranges still give both events; the end one sorts first.
    EXPECT_EQ(times_of(add_moving_events(Json{{"moving", {{30, 5}}}}, "game_musing")["gameEvents"]),
              (std::vector<double>{5, 30}));
    // Only (3, 4) counts; no "gameEvents" key: it is added last.
    const Json odd = {{"moving", {Json::array({1}), Json::array({"a", 2}), Json::array({3, 4, 5})}}, {"x", 1}};
    const Json odd_out = add_moving_events(odd, "game_musing");
    EXPECT_EQ(times_of(odd_out["gameEvents"]), (std::vector<double>{3, 4}));
    EXPECT_EQ((--odd_out.end()).key(), "gameEvents");
    // Nothing usable: unchanged, unsorted events included.
    const Json bad = {{"moving", {Json::array({1})}}, {"gameEvents", {{{"t", 9}}, {{"t", 1}}}}};
    EXPECT_EQ(add_moving_events(bad, "game_musing"), bad);
    // Events without a time sort at 0; shared instants keep the order they were made in.
    const Json mixed = {{"moving", {{0, 10}, {10, 20}}}, {"gameEvents", {{{"t", 15}}, {{"type", "x"}}}}};
    const Json mixed_out = add_moving_events(mixed, "game_musing")["gameEvents"];
    EXPECT_EQ(times_of(mixed_out), (std::vector<double>{-1, 0, 10, 10, 15, 20}));
    EXPECT_NE(mixed_out[2]["desc"], mixed_out[3]["desc"]);
}

}  // namespace
}  // namespace velkaro::director
