#include <gtest/gtest.h>

#include "app/headless_request.h"
#include "export_options/export_request.h"
#include "test_support.h"

using namespace velkaro;
using namespace velkaro::app;
namespace fs = std::filesystem;

namespace {
// Members compared whatever their order.
nlohmann::json unordered(const Json& v) { return nlohmann::json::parse(v.dump()); }
}  // namespace

// What `--headless-export` sends for a saved project: the request the editor saved with
// it, only the film's place set; what an earlier version wrote in another form is left
// out by name, never the whole project refused.
TEST(HeadlessRequest, ASavedProjectSendsTheRequestItKeeps) {
    const auto dir = test::fresh_dir("headless_request");
    const auto video = dir / "rec.mp4";
    test::spit(video, "not looked into");
    const Json saved = {{"aspect", "16:9"},
                        {"trimSegments", Json::parse("[[0, 2], [3, 9]]")},
                        {"userTexts", Json::parse(R"([{"start":1,"end":3,"text":"Hi","font_size":44,"color":"#ffd400","pos_x":0.5,"pos_y":0.88,"anim_style":"none"}])")},
                        {"chapterBar", false},            // the options' switch, where the request reads spans
                        {"maxHeight", "1080"},            // a number written as text
                        {"futureSetting", {{"a", 1}}},    // a field this version has never heard of
                        {"saveDir", "/somewhere/else"},
                        {"reveal", true}};
    const Json project = {{"version", 1}, {"sourcePath", video.string()}, {"kept", Json::parse("[[0, 2], [3, 9]]")},
                          {"exportOptions", {{"chapterBar", false}}}, {"exportRequest", saved}};

    struct Case {
        std::string out;
        Json place;  // saveDir, fileName and reveal as sent
    };
    const std::vector<Case> cases = {
        {(dir / "films" / "film.mp4").string(), {{"saveDir", (dir / "films").string()}, {"fileName", "film.mp4"}, {"reveal", false}}},
        {"", {{"reveal", false}}},  // beside the recording, under the export's own name
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.out);
        auto plan = plan_headless_export("p.velkaro", project, c.out);
        ASSERT_TRUE(plan) << plan.error().message;
        EXPECT_EQ(plan->video, video.string());
        Json want = saved;
        want.erase("chapterBar");
        want.erase("maxHeight");
        want.erase("saveDir");
        want.erase("reveal");
        want.update(c.place);
        EXPECT_EQ(unordered(plan->request), unordered(want));
        ASSERT_EQ(plan->notes.size(), 2u);
        EXPECT_NE(plan->notes[0].find("`maxHeight` is left out"), std::string::npos) << plan->notes[0];
        EXPECT_NE(plan->notes[1].find("`chapterBar` is left out"), std::string::npos) << plan->notes[1];
        // What is sent reads, the edit in it.
        auto read = export_options::read_export_request(plan->request);
        ASSERT_TRUE(read) << read.error().message;
        EXPECT_EQ(read->trim_segments, (std::vector<std::vector<double>>{{0, 2}, {3, 9}}));
        ASSERT_TRUE(read->user_texts);
        EXPECT_EQ(read->user_texts->at(0).text, "Hi");
    }
}

TEST(HeadlessRequest, ProjectsWithoutASavedRequest) {
    const auto dir = test::fresh_dir("headless_request_none");
    const auto video = dir / "rec.mp4";
    test::spit(video, "not looked into");
    const std::string v = video.string();
    struct Case {
        const char* what;
        Json project;
        std::string refusal;  // empty: exported with the request of a new project
    };
    const std::vector<Case> cases = {
        {"written by hand", {{"version", 2}, {"sourcePath", v}, {"duration", 3.0}}, ""},
        {"written by the all-day mode",
         {{"version", 1}, {"createdAt", "2027-01-01T10:00:00"}, {"fromDaily", {{"date", "2027-01-01"}}}, {"sourcePath", v}, {"autoSavedBy", "daily"}},
         ""},
        {"an older name of the recording", {{"version", 1}, {"videoPath", v}}, ""},
        {"an edit saved by an earlier version",
         {{"version", 1}, {"sourcePath", v}, {"kept", Json::parse("[[0, 1]]")}, {"exportOptions", {{"chapterBar", false}}}},
         "holds an edit but not the export it makes"},
        {"a request that is not one", {{"sourcePath", v}, {"exportRequest", "16:9"}}, "is not a request"},
        {"no recording", {{"version", 1}, {"kept", nullptr}}, "names no recording"},
        {"a recording gone", {{"sourcePath", (dir / "gone.mp4").string()}}, "gone.mp4 is missing"},
        {"not a project", Json::array({1}), "is not a project file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto plan = plan_headless_export("p.velkaro", c.project, "/films/f.mp4");
        if (!c.refusal.empty()) {
            ASSERT_FALSE(plan);
            EXPECT_NE(plan.error().message.find(c.refusal), std::string::npos) << plan.error().message;
            continue;
        }
        ASSERT_TRUE(plan) << plan.error().message;
        Json want = export_options::new_project_request();
        want.update(Json{{"saveDir", "/films"}, {"fileName", "f.mp4"}, {"reveal", false}});
        EXPECT_EQ(unordered(plan->request), unordered(want));
        EXPECT_EQ(plan->request.value("aspect", ""), "16:9") << "the table was built in";
        EXPECT_TRUE(plan->notes.empty());
    }
}
