#include "director/prompt/windows.h"

#include <gtest/gtest.h>

#include "director/prompt/commands.h"

namespace velkaro::director {
namespace {

std::string windows_reply(Result<Json> r) { return r ? r->dump() : "ERR " + r.error().message; }

TEST(DirectorPlan, RepliesWithBudgetAndWindows) {
    struct Case {
        Json req;
        std::string want;
    };
    const std::vector<Case> cases = {
        {{{"outDur", 120}, {"style", "game"}, {"compressed", {{10, 40}}}},
         R"({"segMin":20,"segMax":36,"paceSecs":4.2,"speakable":90.0,"compSecs":30.0,"windows":[[0.0,120.0]],"continuous":true})"},
        {{{"outDur", 600}, {"style", "summary"}, {"compressed", {{100, 160}}}},
         R"({"segMin":35,"segMax":60,"paceSecs":11.0,"speakable":540.0,"compSecs":60.0,"windows":[[0.0,300.0],[300.0,600.0]],"continuous":false})"},
        {{{"outDur", 60}, {"style", "game"}},
         R"({"segMin":10,"segMax":18,"paceSecs":4.2,"speakable":60.0,"compSecs":0.0,"windows":[[0.0,60.0]],"continuous":true})"},
        // Malformed ranges are skipped; a reversed one counts 0.
        {{{"outDur", 60}, {"style", "game"}, {"compressed", {{10, 20}, {30}, {"a", 1}, {40, 35, 99}, 7}}},
         R"({"segMin":10,"segMax":18,"paceSecs":4.2,"speakable":50.0,"compSecs":10.0,"windows":[[0.0,60.0]],"continuous":true})"},
        {{{"outDur", 60}, {"style", "game"}, {"compressed", {{"k", 1}}}},
         R"({"segMin":10,"segMax":18,"paceSecs":4.2,"speakable":60.0,"compSecs":0.0,"windows":[[0.0,60.0]],"continuous":true})"},
        // The override meets the floor count of a non-continuous style.
        {{{"outDur", 1200}, {"style", "teach"}, {"compressed", {{0, 100}}}, {"budgetOverride", {10, 20}}},
         R"({"segMin":142,"segMax":143,"paceSecs":7.6923076923076925,"speakable":1100.0,"compSecs":100.0,"windows":[[0.0,240.0],[240.0,480.0],[480.0,720.0],[720.0,960.0],[960.0,1200.0]],"continuous":false})"},
        {{{"outDur", 1200}, {"style", "game"}, {"budgetOverride", {{"segMin", 10}, {"segMax", 20}}}},
         R"({"segMin":10,"segMax":20,"paceSecs":60.0,"speakable":1200.0,"compSecs":0.0,"windows":[[0.0,1200.0]],"continuous":true})"},
        // segMax below 1: the override is ignored.
        {{{"outDur", 60}, {"style", "game"}, {"budgetOverride", {5, 0.4}}},
         R"({"segMin":10,"segMax":18,"paceSecs":4.2,"speakable":60.0,"compSecs":0.0,"windows":[[0.0,60.0]],"continuous":true})"},
        {{{"outDur", 60}, {"style", "no-such-style"}},
         R"({"segMin":10,"segMax":18,"paceSecs":4.2,"speakable":60.0,"compSecs":0.0,"windows":[[0.0,60.0]],"continuous":true})"},
        {{{"outDur", 60}}, "ERR director_plan: missing field `style`"},
        {{{"outDur", 60}, {"style", "game"}, {"forceSparse", "yes"}},
         "ERR director_plan: invalid type: string \"yes\", expected a boolean"},
    };
    for (const auto& c : cases) EXPECT_EQ(windows_reply(director_plan(c.req, Json::object())), c.want) << c.req.dump();

    auto sparse = director_plan({{"outDur", 1200}, {"style", "teach"}, {"compressed", {{0, 100}}}, {"forceSparse", true}},
                                Json::object());
    ASSERT_TRUE(sparse);
    EXPECT_EQ((*sparse)["paceSecs"], 8.0);
    EXPECT_EQ((*sparse)["segMin"], 40);
    EXPECT_EQ((*sparse)["windows"].size(), 5u);
    auto long_film = director_plan({{"outDur", 10800}, {"style", "game"}}, Json::object());
    ASSERT_TRUE(long_film);
    EXPECT_EQ((*long_film)["segMin"], 80);
    EXPECT_EQ((*long_film)["segMax"], 120);
    EXPECT_EQ((*long_film)["windows"].size(), 16u);
    EXPECT_EQ((*long_film)["windows"][0][1], 675.0);
}

std::string plan_of(std::vector<std::pair<double, double>> chapters) {
    Json list = Json::array();
    for (auto [a, b] : chapters) list.push_back({{"t0", a}, {"t1", b}, {"title", "c"}});
    return Json{{"chosen", {{"chapters", list}}}}.dump();
}

TEST(DirectorStoryWindows, CutsAtChapterEnds) {
    struct Case {
        Json req;
        std::string want;
    };
    const std::vector<Case> cases = {
        {{{"plan", plan_of({{0, 100}, {100, 200}, {200, 300}})}, {"outDur", 300}},
         "[[0.0,100.0],[100.0,200.0],[200.0,300.0]]"},
        {{{"plan", plan_of({{0, 100}, {100, 200}, {200, 300}})}, {"outDur", 300}, {"maxLen", 40}},
         "[[0.0,33.3],[33.3,66.7],[66.7,100.0],[100.0,133.3],[133.3,166.7],[166.7,200.0],[200.0,233.3],[233.3,266.7],[266.7,300.0]]"},
        {{{"plan", plan_of({{150, 297}, {0, 3}, {3, 150}})}, {"outDur", 300}}, "[[0.0,150.0],[150.0,300.0]]"},
        {{{"plan", plan_of({{0, 50}, {50, 118}})}, {"outDur", 120}, {"maxLen", 30}},
         "[[0.0,25.0],[25.0,50.0],[50.0,73.3],[73.3,96.7],[96.7,120.0]]"},
        {{{"plan", plan_of({{0, 100}, {100, 200}})}, {"outDur", 300}}, "[]"},
        {{{"plan", plan_of({{0, 300}})}, {"outDur", 300}}, "[]"},
        {{{"plan", "not json"}, {"outDur", 300}}, "[]"},
        {{{"plan", plan_of({{0, 100}, {100, 200}})}, {"outDur", 0}}, "[]"},
        {{{"outDur", 300}}, "ERR director_story_windows: missing field `plan`"},
        {{{"plan", 5}, {"outDur", 300}}, "ERR director_story_windows: invalid type: integer `5`, expected a string"},
        {{{"plan", plan_of({{0, 100}, {100, 200}})}, {"outDur", 200}, {"maxLen", 0}},
         "ERR director_story_windows: invalid value: 0, expected a positive window length in seconds"},
        {{{"plan", plan_of({{0, 100}, {100, 200}})}, {"outDur", 200}, {"maxLen", -3}},
         "ERR director_story_windows: invalid value: -3, expected a positive window length in seconds"},
        {{{"plan", plan_of({{0, 5e6}, {5e6, 1e7}})}, {"outDur", 1e7}, {"maxLen", 1e-6}},
         "ERR director_story_windows: invalid value: 1e-06, expected a window length giving at most 10000 windows"},
    };
    for (const auto& c : cases) EXPECT_EQ(windows_reply(director_story_windows(c.req, Json::object())), c.want) << c.req.dump();
}

}  // namespace
}  // namespace velkaro::director
