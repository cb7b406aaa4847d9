// Agents over MCP in the real program under a private X server: the editor page answers
// every tool its catalogue row sends it (and checks the project token where the tool
// takes one).
#include <chrono>
#include <fstream>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "mcp/catalogue.h"
#include "page_program.h"

using namespace velkaro;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

class AgentTools : public test::EditorPageProgram {};

TEST_F(AgentTools, TheEditorPageAnswersWhatTheCatalogueSendsIt) {
    start_program();
    open_editor(make_clip("clip.mp4"));
    auto rows = eval("window.__editor.toolRows()");
    ASSERT_TRUE(rows && rows->is_array()) << (rows ? rows->dump() : rows.error().message);
    std::map<std::string, Json> page;
    for (const auto& r : *rows) page[r.at("name").get<std::string>()] = r;

    for (const auto& row : mcp::tool_rows()) {
        const std::string name(row.name);
        SCOPED_TRACE(name);
        const bool forwarded = row.route == mcp::ToolRoute::Editor || row.route == mcp::ToolRoute::Background;
        if (!forwarded) continue;
        ASSERT_TRUE(page.contains(name)) << "the editor has no tool for it";
        // A tool that takes the project token has the page check it before it runs.
        if (mcp::tool_requires(row, "expectProject")) EXPECT_EQ(page[name].at("writes"), true);
    }

    // The requests addressed to a window by their "window" argument are the same on both sides.
    auto window = eval("window.__editor.windowRequests()");
    ASSERT_TRUE(window && window->is_array());
    std::set<std::string> asked(window->begin(), window->end());
    EXPECT_EQ(asked, std::set<std::string>(mcp::kWindowRequests.begin(), mcp::kWindowRequests.end()));
}

}  // namespace
