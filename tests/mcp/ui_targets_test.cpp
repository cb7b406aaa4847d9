// The control list in screen pixels and the pointer tools against a scripted page and
// window: the rectangle arithmetic, the refusals before the page is asked, scrolling into
// view, and the own-window tests before the glide and before the press.
#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "mcp/ui_tools.h"

namespace velkaro::mcp {
namespace {

using namespace std::chrono_literals;

struct UiTargets : ::testing::Test {
    std::optional<UiServices::Window> window = UiServices::Window{100, 200, 800, 600, true, false};
    std::function<Json(int call)> page;  // answers list_ui_targets by call number
    std::vector<std::string> asked;
    int list_calls = 0;
    bool point_ours = true;
    int ours_checks_left = 100;  // point tests that answer point_ours, then false
    std::vector<std::pair<int, int>> glides;
    std::vector<bool> clicks;
    std::vector<std::string> noted;  // the boxes announced to the recorder, before the click

    UiServices services() {
        UiServices s;
        s.foreground_is_ours = [] { return true; };
        s.ask_page = [this](const std::string& tool, const Json& args, int) -> Result<Json> {
            asked.push_back(tool + " " + args.dump());
            if (tool == "list_ui_targets") return page(list_calls++);
            return Json(nullptr);
        };
        s.wait_heavy_job_idle = [](std::chrono::milliseconds) { return true; };
        s.window = [this](const std::string&) { return window; };
        s.point_is_ours = [this](int, int) { return ours_checks_left-- > 0 && point_ours; };
        s.glide = [this](int x, int y, double) { glides.emplace_back(x, y); };
        s.click = [this](bool right) { clicks.push_back(right); };
        s.note_click = [this](int l, int t, int r, int b) {
            noted.push_back(fmt::format("{} {} {} {} before {} clicks", l, t, r, b, clicks.size()));
        };
        s.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(std::min(d, 250ms)); };
        return s;
    }
    static Json list(Json targets, double dpr = 1) { return Json{{"dpr", dpr}, {"targets", std::move(targets)}}; }
    static Json target(const std::string& id, Json extra = Json::object()) {
        Json t = {{"id", id}, {"rect", {{"x", 10}, {"y", 20}, {"w", 100}, {"h", 40}}}};
        for (const auto& [k, v] : extra.items()) t[k] = v;
        return t;
    }
};

TEST_F(UiTargets, RectanglesInScreenPixels) {
    page = [](int) {
        return Json{{"dpr", 1.5},
                    {"targets", Json::array({Json{{"id", "a"}, {"rect", {{"x", 10}, {"y", 20}, {"w", 101}, {"h", 33}}}},
                                             Json{{"id", "b"}, {"rect", nullptr}}, Json{{"id", "c"}}, "odd"})},
                    {"extra", true}};
    };
    auto r = list_ui_targets(services(), {{"includeUntagged", true}});
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ(asked.at(0), R"(list_ui_targets {"includeUntagged":true,"window":"zoom-export"})");
    EXPECT_EQ(r->at("targets")[0].at("rect").dump(), R"({"x":115,"y":230,"w":152,"h":50})");
    EXPECT_EQ(r->at("targets")[1].at("rect").dump(), R"({"x":100,"y":200,"w":0,"h":0})");
    EXPECT_FALSE(r->at("targets")[2].contains("rect"));
    EXPECT_EQ(r->at("targets")[3], "odd");
    EXPECT_EQ(r->at("window").dump(), R"({"x":100,"y":200,"w":800,"h":600})");
    EXPECT_EQ(r->at("rectUnit"), "screen physical pixels");
    EXPECT_EQ(r->at("windowLabel"), "zoom-export");
    EXPECT_EQ(r->at("extra"), true);

    window->x = -1920;
    page = [](int) { return Json{{"dpr", 0}, {"targets", Json::array({Json{{"rect", {{"x", 100}, {"w", 100}}}}})}}; };
    auto tiny = list_ui_targets(services(), Json::object());
    EXPECT_EQ(tiny->at("targets")[0].at("rect").dump(), R"({"x":-1910,"y":200,"w":10,"h":0})");
}

TEST_F(UiTargets, WindowsThatCannotBeSeenAreRefusedBeforeThePageIsAsked) {
    page = [](int) { return Json::object(); };
    const std::vector<std::tuple<std::optional<UiServices::Window>, std::string, std::string>> cases = {
        {std::nullopt, "zoom-export", "No editor is open. Ask the user to open a project in the Velkaro editor first."},
        {std::nullopt, "settings", "The \"settings\" window does not exist right now. Open Velkaro's home window first."},
        {UiServices::Window{0, 0, 10, 10, false, true}, "settings",
         "The \"settings\" window is minimized — its controls have no on-screen position. Ask the user to restore it."},
        {UiServices::Window{0, 0, 10, 10, false, false}, "zoom-export",
         "The \"zoom-export\" window is hidden (closed to the tray?). Ask the user to open it."},
    };
    for (const auto& [w, label, error] : cases) {
        window = w;
        auto r = list_ui_targets(services(), {{"window", label}});
        ASSERT_FALSE(r.has_value()) << label;
        EXPECT_EQ(r.error().message, error);
    }
    // The editor hidden because a create_video job runs in it: the agent is told how to
    // bring it forward.
    window = UiServices::Window{0, 0, 10, 10, false, false};
    auto s = services();
    s.hidden_editor_active = [] { return true; };
    auto hidden = list_ui_targets(s, Json::object());
    ASSERT_FALSE(hidden.has_value());
    EXPECT_EQ(hidden.error().message,
              "The editor is running a create_video job in a hidden window, so its controls have no on-screen position. "
              "Call get_video_status with {\"reveal\": true} to bring it in front of the user first.");
    EXPECT_TRUE(asked.empty());
}

// The window's corner is read before the page is asked and its size after the answer: a
// window that moves while the page lists its controls gives rectangles at the corner it had
// when they were listed, a corner that cannot be read costs no exchange, and a size that
// cannot be read leaves the window members out.
TEST_F(UiTargets, GeometryIsReadAroundThePageCall) {
    std::vector<std::string> reads;
    std::pair<int, int> corner{100, 200};
    std::optional<std::pair<int, int>> size = std::pair{800, 600};
    auto s = services();
    s.client_position = [&](const std::string& label) -> Result<std::pair<int, int>> {
        reads.push_back("position " + label);
        if (corner.first < 0) return fail("the \"{}\" window is gone", label);
        return corner;
    };
    s.client_size = [&](const std::string& label) -> Result<std::pair<int, int>> {
        reads.push_back("size " + label);
        if (!size) return fail_text("no size");
        return *size;
    };
    page = [&](int) {
        reads.push_back("page");
        corner = {500, 600};  // the user drags the window away meanwhile
        size = std::pair{1024, 768};
        return list(Json::array({target("a")}));
    };
    auto moved = list_ui_targets(s, Json::object());
    ASSERT_TRUE(moved.has_value()) << moved.error().message;
    EXPECT_EQ(reads, (std::vector<std::string>{"position zoom-export", "page", "size zoom-export"}));
    EXPECT_EQ(moved->at("targets")[0].at("rect").dump(), R"({"x":110,"y":220,"w":100,"h":40})");
    EXPECT_EQ(moved->at("window").dump(), R"({"x":100,"y":200,"w":1024,"h":768})");

    page = [&](int) {
        size = std::nullopt;
        return list(Json::array({target("a")}));
    };
    corner = {100, 200};
    auto sizeless = list_ui_targets(s, {{"window", "settings"}});
    ASSERT_TRUE(sizeless.has_value()) << sizeless.error().message;
    EXPECT_EQ(sizeless->at("targets")[0].at("rect").dump(), R"({"x":110,"y":220,"w":100,"h":40})");
    EXPECT_FALSE(sizeless->contains("window"));
    EXPECT_FALSE(sizeless->contains("rectUnit"));
    EXPECT_FALSE(sizeless->contains("windowLabel"));

    asked.clear();
    corner = {-1, 0};
    auto gone = list_ui_targets(s, Json::object());
    ASSERT_FALSE(gone.has_value());
    EXPECT_EQ(gone.error().message, "window position unavailable: the \"zoom-export\" window is gone");
    EXPECT_TRUE(asked.empty());
}

// Another of the program's windows over the named one: it is brought to the front and the
// click lands only once the point is its own; when it stays behind, the click is refused.
TEST_F(UiTargets, AnotherOfOurWindowsInFrontIsMovedAwayNeverClickedThrough) {
    using Owner = UiServices::PointOwner;
    page = [](int) { return list(Json::array({target("tab.ai")})); };
    struct Case {
        bool raise_helps;
        bool clicked;
    };
    for (const Case c : {Case{true, true}, Case{false, false}}) {
        clicks.clear();
        bool raised = false;
        std::vector<std::string> raises;
        auto s = services();
        s.point_owner = [&](const std::string& label, int, int) {
            EXPECT_EQ(label, "settings");
            return raised && c.raise_helps ? Owner::Named : Owner::OtherOfOurs;
        };
        s.raise = [&](const std::string& label) {
            raises.push_back(label);
            raised = true;
        };
        auto r = ui_click(s, {{"id", "tab.ai"}, {"window", "settings"}, {"dwellMs", 1}, {"afterMs", 1}});
        EXPECT_EQ(raises, std::vector<std::string>{"settings"});
        EXPECT_EQ(r.has_value(), c.clicked) << (r ? r->dump() : r.error().message);
        EXPECT_EQ(clicks.size(), c.clicked ? 1u : 0u);
        if (!r) {
            EXPECT_NE(r.error().message.find("another Velkaro window"), std::string::npos) << r.error().message;
        }
    }
    // Another program's window is never raised over: refused as before.
    auto s = services();
    bool raised = false;
    s.point_owner = [](const std::string&, int, int) { return Owner::Foreign; };
    s.raise = [&](const std::string&) { raised = true; };
    clicks.clear();
    auto foreign = ui_click(s, {{"id", "tab.ai"}, {"window", "settings"}, {"dwellMs", 1}, {"afterMs", 1}});
    ASSERT_FALSE(foreign.has_value());
    EXPECT_FALSE(raised);
    EXPECT_TRUE(clicks.empty());
    EXPECT_NE(foreign.error().message.find("covered by another window"), std::string::npos) << foreign.error().message;
}

TEST_F(UiTargets, ClickGlidesNearTheCentreAndPressesOnlyOverOurWindow) {
    page = [](int) { return list(Json::array({target("other"), target("export.start")})); };
    auto r = ui_click(services(), {{"id", "export.start"}, {"button", "right"}, {"dwellMs", 1}, {"afterMs", 1}});
    ASSERT_TRUE(r.has_value()) << r.error().message;
    ASSERT_EQ(glides.size(), 1u);
    // The rectangle is (110, 220) 100x40: the point lies within 20 % around its centre.
    EXPECT_NEAR(glides[0].first, 160, 20);
    EXPECT_NEAR(glides[0].second, 240, 8);
    EXPECT_EQ(clicks, std::vector<bool>{true});
    EXPECT_EQ(noted, std::vector<std::string>{"110 220 210 260 before 0 clicks"});
    EXPECT_EQ(r->at("clicked"), "export.start");
    EXPECT_EQ(r->at("button"), "right");
    EXPECT_EQ(r->at("at").at("x"), glides[0].first);
    EXPECT_EQ(asked[0], R"(list_ui_targets {"window":"zoom-export","onlyVisible":false,"includeUntagged":false})");

    struct Case {
        Json args;
        Json item;
        bool ours;
        int ours_checks;
        std::string error;
    };
    const std::vector<Case> cases = {
        {Json::object(), target("x"), true, 100, "\"id\" is required — an id from list_ui_targets."},
        {{{"id", "missing"}}, target("x"), true, 100,
         "No visible control with id \"missing\". Visible ids right now: [x]. (Panels that are collapsed or scrolled "
         "out of view have no on-screen control — open them first.)"},
        {{{"id", "x"}}, target("x", {{"enabled", false}, {"busy", true}}), true, 100, "\"x\" is disabled right now."},
        {{{"id", "x"}}, target("x", {{"busy", true}}), true, 100,
         "\"x\" is busy (a job behind it is running). Pass waitIdle:true to wait for it, or use ui_wait."},
        {{{"id", "x"}}, target("x"), false, 100, ""},
        {{{"id", "x"}, {"dwellMs", 1}}, target("x"), true, 1,
         "\"x\" got covered by another window while the cursor was travelling; click cancelled."},
        {{{"id", "x"}, {"scroll", false}}, target("x", {{"visible", false}}), true, 100,
         "\"x\" is scrolled out of view (scroll:false was given)."},
    };
    for (const auto& c : cases) {
        glides.clear();
        clicks.clear();
        noted.clear();
        point_ours = c.ours;
        ours_checks_left = c.ours_checks;
        page = [item = c.item](int) { return list(Json::array({item})); };
        auto failed = ui_click(services(), c.args);
        ASSERT_FALSE(failed.has_value()) << c.args.dump();
        if (c.error.empty()) {
            EXPECT_TRUE(failed.error().message.starts_with("\"x\" is covered by another window at ("));
            EXPECT_TRUE(glides.empty());
        } else {
            EXPECT_EQ(failed.error().message, c.error);
        }
        EXPECT_TRUE(clicks.empty()) << c.args.dump();
        EXPECT_TRUE(noted.empty()) << c.args.dump();
    }
}

TEST_F(UiTargets, ScrolledIntoViewFirstThenTypedInto) {
    page = [](int call) { return list(Json::array({target("name", {{"visible", call >= 2}})})); };
    auto s = services();
    Json committed = {{"committed", true}, {"id", "name"}};
    s.ask_page = [&](const std::string& tool, const Json& args, int) -> Result<Json> {
        asked.push_back(tool + " " + args.dump());
        if (tool == "list_ui_targets") return page(list_calls++);
        if (tool == "commit_typing") return committed;
        return Json(nullptr);
    };
    auto typed = ui_type(s, {{"id", "name"}, {"text", "ab"}, {"delayMs", 5}});
    ASSERT_TRUE(typed.has_value()) << typed.error().message;
    // The text is applied before the answer: the page is asked last.
    EXPECT_EQ(typed->dump(), R"({"typed":2,"into":"name","committed":true})");
    // The page is told what was typed, to hold the field's value to it.
    EXPECT_EQ(asked.back(), R"(commit_typing {"window":"zoom-export","text":"ab","clear":false})");
    EXPECT_EQ(clicks, std::vector<bool>{false});
    EXPECT_NE(std::find(asked.begin(), asked.end(), R"(scroll_to_target {"id":"name","window":"zoom-export"})"),
              asked.end());
    // A page that could not apply it: the answer says so, and why.
    committed = {{"committed", false}, {"note", "Nothing that takes text has the keyboard focus now."}};
    typed = ui_type(s, {{"id", "name"}, {"text", "ab"}, {"delayMs", 5}});
    ASSERT_TRUE(typed.has_value()) << typed.error().message;
    EXPECT_EQ(typed->dump(), R"({"typed":2,"into":"name","committed":false,"note":"Nothing that takes text has the keyboard focus now."})");

    asked.clear();
    clicks.clear();
    glides.clear();
    list_calls = 0;
    page = [](int) { return list(Json::array({target("stuck", {{"visible", false}})})); };
    const auto start = std::chrono::steady_clock::now();
    auto stuck = ui_hover(services(), {{"id", "stuck"}});
    ASSERT_FALSE(stuck.has_value());
    EXPECT_EQ(stuck.error().message, "\"stuck\" is still not fully in view after scrolling (it may sit under a fixed "
                                     "panel or outside every scrollable area).");
    EXPECT_GE(std::chrono::steady_clock::now() - start, 2500ms);
    EXPECT_TRUE(glides.empty());
}

// The typing pause is a count: only a non-negative integer is taken, then kept in 5..500.
TEST(UiTyping, DelayIsACountWithinItsRange) {
    const std::vector<std::pair<Json, double>> cases = {
        {Json::object(), 55}, {{{"delayMs", 30}}, 30},  {{{"delayMs", 0}}, 5},     {{{"delayMs", 9000}}, 500},
        {{{"delayMs", -10}}, 55}, {{{"delayMs", 2.5}}, 55}, {{{"delayMs", "30"}}, 55},
    };
    for (const auto& [args, want] : cases) EXPECT_EQ(typing_delay_ms(args), want) << args.dump();
}

TEST_F(UiTargets, TypingNeedsSomethingThatTakesText) {
    // The page's answer to the focus question, by case.
    Json focus;
    auto s = services();
    s.ask_page = [&](const std::string& tool, const Json& args, int) -> Result<Json> {
        asked.push_back(tool + " " + args.dump());
        if (tool == "list_ui_targets") return page(list_calls++);
        if (tool == "focused_control") return focus;
        return Json(nullptr);
    };
    page = [](int) {
        return list(Json::array({target("player.time", {{"kind", "control"}, {"editable", false}}),
                                 target("caption.text", {{"kind", "input"}, {"editable", true}})}));
    };
    struct Case {
        Json args;
        Json focus;
        std::string error;
    };
    const std::vector<Case> cases = {
        {{{"id", "player.time"}, {"text", "12"}}, nullptr,
         "\"player.time\" does not take typed text (it is a control, not an input field). Pass the id of an input, or "
         "press keys with ui_key."},
        {{{"text", "12"}}, {{"focused", true}, {"editable", false}, {"id", "player.play"}, {"kind", "button"}},
         "Nothing that takes text has the keyboard focus in the \"zoom-export\" window (the focus is on the button "
         "\"player.play\"). Pass \"id\" to click an input first."},
        {{{"clear", true}}, {{"focused", true}, {"editable", false}, {"kind", "page"}},
         "Nothing that takes text has the keyboard focus in the \"zoom-export\" window (the focus is on the page). "
         "Pass \"id\" to click an input first."},
        {{{"text", "12"}, {"window", "settings"}}, {{"focused", false}, {"editable", true}},
         "The \"settings\" window does not have the keyboard focus. Pass \"id\" to click an input in it first."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.dump());
        focus = c.focus;
        clicks.clear();
        glides.clear();
        auto r = ui_type(s, c.args);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().message, c.error);
        EXPECT_TRUE(clicks.empty());
        EXPECT_TRUE(glides.empty());
    }
}

}  // namespace
}  // namespace velkaro::mcp
