// Agents over MCP in the real program under a private X server: the editor page answers
// every tool its catalogue row sends it (and checks the project token where the tool
// takes one); under a window manager that frames its windows, the interface tools hit
// the controls they name.
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "mcp/catalogue.h"
#include "mcp_call.h"
#include "page_program.h"
#include "platform/synthetic_input.h"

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

    // The token check asked before a background tool starts is a write's check.
    ASSERT_TRUE(page.contains(std::string(mcp::kExpectProjectRequest)));
    EXPECT_EQ(page[std::string(mcp::kExpectProjectRequest)].at("writes"), true);

    // The requests addressed to a window by their "window" argument are the same on both sides.
    auto window = eval("window.__editor.windowRequests()");
    ASSERT_TRUE(window && window->is_array());
    std::set<std::string> asked(window->begin(), window->end());
    EXPECT_EQ(asked, std::set<std::string>(mcp::kWindowRequests.begin(), mcp::kWindowRequests.end()));
}

// The program with the MCP server on, under openbox (title bars and borders).
class AgentUi : public test::PageProgram {
protected:
    void start_framed(Json settings = Json::object()) {
        ASSERT_TRUE(test::loopback_port_free(19827)) << "another program still serves 127.0.0.1:19827";
        ASSERT_TRUE(start_window_manager());
        fs::create_directories(box.app_dir());
        settings["mcpServer"] = true;
        settings["language"] = "en";
        std::ofstream(box.app_dir() / "settings.json") << settings.dump();
        start_program();
        const auto until = std::chrono::steady_clock::now() + 20s;
        while (tool("get_task_status", Json::object()).at("text") == "no answer" && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(100ms);
    }
    static Json tool(const std::string& name, const Json& args) { return test::mcp_tool(name, args, 120); }
    // Where the client window titled `title` (inside the window manager's frame) lies on
    // the screen, as the X server says: the truth the tools must match.
    std::optional<std::pair<int, int>> client_origin(const std::string& title) {
        std::vector<Window> look = {DefaultRootWindow(dpy)};
        for (std::size_t i = 0; i < look.size() && i < 4096; ++i) {
            char* name = nullptr;
            if (i > 0 && XFetchName(dpy, look[i], &name) && name) {
                const bool hit = title == name;
                XFree(name);
                XWindowAttributes a{};
                if (hit && XGetWindowAttributes(dpy, look[i], &a) && a.map_state == IsViewable) {
                    int rx = 0, ry = 0;
                    Window child = 0;
                    XTranslateCoordinates(dpy, look[i], DefaultRootWindow(dpy), 0, 0, &rx, &ry, &child);
                    return std::pair{rx, ry};
                }
            }
            Window r = 0, parent = 0, *children = nullptr;
            unsigned n = 0;
            if (XQueryTree(dpy, look[i], &r, &parent, &children, &n) && children) {
                look.insert(look.end(), children, children + n);
                XFree(children);
            }
        }
        return std::nullopt;
    }
    std::string current_tab() {
        auto v = eval("settings", "document.querySelector('[role=tab][aria-selected=true]')?.dataset.tab || ''");
        return v && v->is_string() ? v->get<std::string>() : "";
    }
};

TEST_F(AgentUi, PointerToolsHitTheControlTheyNameInAFramedWindow) {
    ASSERT_NO_FATAL_FAILURE(start_framed());
    ASSERT_TRUE(wait_page("settings", "!!document.querySelector('[data-ui-id=\"tab.cursor\"]')", 20s));
    ASSERT_TRUE(eval("settings", "(document.querySelector('[data-ui-id=\"tab.cursor\"]').click(), true)"));
    ASSERT_TRUE(wait_page("settings", "document.querySelector('[data-tab=cursor]').getAttribute('aria-selected') === 'true'", 10s));

    const Json listed = tool("list_ui_targets", {{"window", "settings"}});
    ASSERT_FALSE(listed.at("isError").get<bool>()) << listed.at("text");
    const Json& client = listed.at("data").at("window");
    // The page's area starts below the title bar: what the page reports as its viewport
    // origin on the screen plus its own rectangle is the listed rectangle.
    Json rect;
    for (const auto& t : listed.at("data").at("targets"))
        if (t.at("id") == "tab.recording") rect = t.at("rect");
    ASSERT_TRUE(rect.is_object()) << listed.at("text");
    auto own = eval("settings", "(() => { const r = document.querySelector('[data-ui-id=\"tab.recording\"]').getBoundingClientRect(); return {x: r.left, y: r.top}; })()");
    ASSERT_TRUE(own);
    const auto origin = client_origin("Velkaro Pro");
    ASSERT_TRUE(origin);
    EXPECT_EQ(client.at("x"), origin->first);
    EXPECT_EQ(client.at("y"), origin->second);
    EXPECT_NEAR(rect.at("x").get<double>(), origin->first + own->at("x").get<double>(), 1.0);
    EXPECT_NEAR(rect.at("y").get<double>(), origin->second + own->at("y").get<double>(), 1.0);
    // A point on the title bar, just above the page, is the window manager's, not the program's.
    setenv("DISPLAY", x.display.c_str(), 1);
    EXPECT_NE(platform::process_at_point(origin->first + 40, origin->second - 4), static_cast<std::uint32_t>(program.pid()));
    EXPECT_EQ(platform::process_at_point(origin->first + 40, origin->second + 4), static_cast<std::uint32_t>(program.pid()));

    const Json hovered = tool("ui_hover", {{"window", "settings"}, {"id", "tab.effects"}, {"dwellMs", 100}});
    ASSERT_FALSE(hovered.at("isError").get<bool>()) << hovered.at("text");
    EXPECT_TRUE(wait_page("settings", "document.querySelector('[data-ui-id=\"tab.effects\"]').matches(':hover')", 5s));

    const Json clicked = tool("ui_click", {{"window", "settings"}, {"id", "tab.recording"}});
    ASSERT_FALSE(clicked.at("isError").get<bool>()) << clicked.at("text");
    EXPECT_TRUE(wait_page("settings", "document.querySelector('[data-tab=recording]').getAttribute('aria-selected') === 'true'", 5s))
        << "now on " << current_tab() << " after " << clicked.at("text");

    // The tab the click focused takes no text: typing without a target is refused, and
    // nothing reaches the page's shortcuts.
    const Json typed = tool("ui_type", {{"window", "settings"}, {"text", "abc"}});
    EXPECT_TRUE(typed.at("isError").get<bool>()) << typed.at("text");
    EXPECT_NE(typed.at("text").get<std::string>().find("the button \"tab.recording\""), std::string::npos)
        << typed.at("text");
}

}  // namespace
