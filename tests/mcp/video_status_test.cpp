// get_video_status without a joining job: no editor, the page's answer with the window
// kind added, and reveal only for the JSON value true.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mcp/video_status.h"

namespace velkaro::mcp {
namespace {

TEST(VideoStatus, AsksThePageAndSaysWhichWindowTheJobRunsIn) {
    bool open = false, hidden = true;
    int reveals = 0;
    std::vector<std::string> asked;
    Result<Json> reply = Json{{"running", true}, {"stage", "voicing"}};
    VideoStatusServices s;
    s.editor_open = [&] { return open; };
    s.ask_page = [&](const std::string& tool, const Json& args, int secs) {
        asked.push_back(tool + " " + args.dump() + " " + std::to_string(secs));
        return reply;
    };
    s.reveal_hidden_editor = [&] { ++reveals; };
    s.hidden_editor_active = [&] { return hidden; };

    EXPECT_EQ(report_video_status(s, Json::object())->dump(),
              R"({"running":false,"note":"No editor is open, so no create_video job is running."})");
    EXPECT_TRUE(asked.empty());

    open = true;
    EXPECT_EQ(report_video_status(s, {{"reveal", "true"}})->dump(), R"({"running":true,"stage":"voicing","window":"hidden"})");
    EXPECT_EQ(reveals, 0);
    hidden = false;
    EXPECT_EQ(report_video_status(s, {{"reveal", true}})->at("window"), "visible");
    EXPECT_EQ(reveals, 1);
    EXPECT_EQ(asked.back(), R"(get_video_status {"reveal":true} 10)");

    reply = Json("not an object");
    EXPECT_EQ(report_video_status(s, Json::object())->dump(), R"("not an object")");
    reply = fail_text("The editor did not respond within 10s.");
    EXPECT_EQ(report_video_status(s, Json::object()).error().message, "The editor did not respond within 10s.");
}

}  // namespace
}  // namespace velkaro::mcp
