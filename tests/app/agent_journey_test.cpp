// Agents over MCP in the real program under a private X server: the editor page answers
// every tool its catalogue row sends it (and checks the project token where the tool
// takes one); under a window manager that frames its windows, the interface tools hit
// the controls they name; and an agent takes a recording it made itself to a checked
// film with MCP alone, the text model a stand-in on 127.0.0.1, speech the voice this
// machine has.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>

#include <gtest/gtest.h>
#include <fmt/format.h>
#include <httplib.h>

#include "mcp/catalogue.h"
#include "agent_program.h"
#include "mcp_call.h"
#include "mcp_sdk_agent.h"
#include "model_standin.h"
#include "page_program.h"
#include "platform/process.h"
#include "platform/synthetic_input.h"
#include "support/sound_server.h"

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
        if (mcp::tool_requires(row, "expectProject")) {
            EXPECT_EQ(page[name].at("writes"), true);
        }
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
class AgentUi : public test::AgentProgram {
protected:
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

    // The AI tab's model fields have names an agent can use.
    const Json ai_tab = tool("ui_click", {{"window", "settings"}, {"id", "tab.ai"}});
    ASSERT_FALSE(ai_tab.at("isError").get<bool>()) << ai_tab.at("text");
    ASSERT_TRUE(wait_page("settings", "document.querySelector('[data-tab=ai]').getAttribute('aria-selected') === 'true'", 5s));
    const Json on_ai = tool("list_ui_targets", {{"window", "settings"}, {"onlyVisible", false}});
    std::set<std::string> stable;
    for (const auto& t : on_ai.at("data").at("targets"))
        if (t.at("stable") == true) stable.insert(t.at("id").get<std::string>());
    for (const char* id : {"ai.provider", "ai.baseUrl", "ai.model", "ai.key", "mcp.atLaunch"}) EXPECT_TRUE(stable.count(id)) << id << " in " << on_ai.at("text");

    // The home window in its frame, in both languages, for review.
    EXPECT_TRUE(screenshot("settings", shots() / "agent-home-framed-en.png"));
    ASSERT_NO_FATAL_FAILURE(set_language("zh-CN"));
    EXPECT_TRUE(screenshot("settings", shots() / "agent-home-framed-zh.png"));
}

// The listing follows the page between calls: a control added, tagged anew, given a link,
// moved into a tagged one or removed shows in the next listing as it is then, with the
// untagged ones numbered in document order.
TEST_F(AgentUi, ListedControlsFollowThePagesChanges) {
    ASSERT_NO_FATAL_FAILURE(start_framed());
    ASSERT_TRUE(wait_page("settings", "!!document.querySelector('[data-ui-id=\"tab.ai\"]')", 20s));
    const auto listing = [&](bool untagged) {
        const Json listed = tool("list_ui_targets", {{"window", "settings"}, {"onlyVisible", false}, {"includeUntagged", untagged}});
        EXPECT_FALSE(listed.at("isError").get<bool>()) << listed.at("text");
        std::map<std::string, std::string> ids;  // id -> label
        for (const auto& t : listed.at("data").at("targets")) ids[t.at("id").get<std::string>()] = t.at("label").get<std::string>();
        return ids;
    };
    const auto page = [&](const std::string& js) { ASSERT_TRUE(eval("settings", "(() => { " + js + " return true; })()")); };
    const auto before = listing(true);
    ASSERT_FALSE(before.contains("probe.one"));
    std::size_t autos = 0;
    for (const auto& [id, label] : before) autos += id.starts_with("auto.");

    struct Step {
        const char* what;
        const char* js;
        std::vector<std::pair<std::string, std::string>> present;  // id, label
        std::vector<std::string> absent;
        std::size_t more_autos;  // untagged controls beyond those at the start
    };
    const std::vector<Step> steps = {
        {"a tagged control added", "const b = document.createElement('button'); b.id = 'probe'; b.dataset.uiId = 'probe.one'; "
                                   "b.textContent = 'Probe one'; document.body.append(b);",
         {{"probe.one", "Probe one"}}, {}, 0},
        {"tagged anew", "document.getElementById('probe').dataset.uiId = 'probe.two';", {{"probe.two", "Probe one"}}, {"probe.one"}, 0},
        {"its label changed", "document.getElementById('probe').textContent = 'Probe two';", {{"probe.two", "Probe two"}}, {}, 0},
        {"an untagged control first in the page", "const b = document.createElement('button'); b.id = 'first'; "
                                                  "b.textContent = 'First of all'; document.body.prepend(b);",
         {{"auto.0", "First of all"}, {"probe.two", "Probe two"}}, {}, 1},
        {"it moved into the tagged control", "document.getElementById('probe').append(document.getElementById('first'));",
         {{"probe.two", "Probe twoFirst of all"}}, {}, 0},
        {"a link given an address", "const a = document.createElement('a'); a.id = 'link'; a.textContent = 'A link'; "
                                    "document.body.prepend(a);",
         {}, {}, 0},
        {"", "document.getElementById('link').href = '#x';", {{"auto.0", "A link"}}, {}, 1},
        {"removed", "document.getElementById('probe').remove(); document.getElementById('link').remove();", {}, {"probe.two"}, 0},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what[0] ? step.what : "the link's address");
        ASSERT_NO_FATAL_FAILURE(page(step.js));
        const auto now = listing(true);
        for (const auto& [id, label] : step.present) {
            ASSERT_TRUE(now.contains(id)) << id;
            EXPECT_EQ(now.at(id), label) << id;
        }
        for (const auto& id : step.absent) EXPECT_FALSE(now.contains(id)) << id;
        std::size_t n = 0;
        for (const auto& [id, label] : now) n += id.starts_with("auto.");
        EXPECT_EQ(n, autos + step.more_autos);
        // Without the untagged ones: the same tagged controls.
        const auto tagged = listing(false);
        for (const auto& [id, label] : now)
            if (!id.starts_with("auto.")) EXPECT_TRUE(tagged.contains(id)) << id;
    }
    EXPECT_EQ(listing(true), before);
}

// The home window and the editor overlapping: a click meant for a control of the covered
// window brings that window to the front and hits the control (or is refused), never the
// window in front; the preview is photographed only where the editor itself shows.
TEST_F(AgentUi, TheProgramsOwnWindowsInFrontAreNeverClickedOrPhotographedThrough) {
    ASSERT_NO_FATAL_FAILURE(start_framed());
    ASSERT_TRUE(wait_page("settings", "!!document.querySelector('[data-ui-id=\"tab.ai\"]')", 20s));
    ASSERT_NO_FATAL_FAILURE(open_editor(make_clip("clip.mp4", 4)));
    // The editor is the window its preview shows in (it has just opened, in front); the home
    // window goes by its title.
    auto preview_centre = [&]() -> std::pair<int, int> {
        auto c = eval("zoom-export", "(() => { const r = document.querySelector('.ed-preview').getBoundingClientRect(); "
                                     "return {x: window.screenX + r.left + r.width / 2, y: window.screenY + r.top + r.height / 2}; })()");
        return c ? std::pair{static_cast<int>((*c)["x"].get<double>()), static_cast<int>((*c)["y"].get<double>())} : std::pair{-1, -1};
    };
    // The client window under a screen point, by this test's own connection to the display:
    // the first window down from the root that names its process.
    const Atom pid_atom = XInternAtom(dpy, "_NET_WM_PID", False);
    auto window_at = [&](int x0, int y0) -> unsigned long {
        Window w = DefaultRootWindow(dpy);
        for (int depth = 0; depth < 64; ++depth) {
            int rx = 0, ry = 0;
            Window child = 0;
            if (!XTranslateCoordinates(dpy, DefaultRootWindow(dpy), w, x0, y0, &rx, &ry, &child) || child == 0) return 0;
            w = child;
            Atom type = 0;
            int format = 0;
            unsigned long items = 0, after = 0;
            unsigned char* data = nullptr;
            const bool named = XGetWindowProperty(dpy, w, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after, &data) == Success && items > 0;
            if (data) XFree(data);
            if (named) return w;
        }
        return 0;
    };
    std::this_thread::sleep_for(500ms);
    const auto [ex, ey] = preview_centre();
    const std::string editor = std::to_string(window_at(ex, ey));
    auto windows = box.command("xdotool", {"search", "--onlyvisible", "--name", "^Velkaro Pro$"});
    platform::WaitOptions w;
    w.timeout = 10s;
    auto found = platform::run_to_completion(windows, w);
    ASSERT_TRUE(found && found->status.code == 0);
    std::string home_id = found->stdout_text().substr(0, found->stdout_text().find('\n'));
    ASSERT_FALSE(home_id.empty() || editor == "0" || editor == home_id) << editor << " " << found->stdout_text();
    // Both at the top left corner, the editor in front.
    xdotool({"windowmove", home_id, "0", "0"});
    xdotool({"windowmove", editor, "0", "0"});
    xdotool({"windowactivate", editor});
    std::this_thread::sleep_for(800ms);

    auto centre_of = [&](const std::string& window, const std::string& id) -> std::optional<std::pair<int, int>> {
        const Json listed = tool("list_ui_targets", {{"window", window}, {"onlyVisible", false}});
        for (const auto& t : listed.at("data").value("targets", Json::array()))
            if (t.at("id") == id) {
                const Json& r = t.at("rect");
                return std::pair{r.at("x").get<int>() + r.at("w").get<int>() / 2, r.at("y").get<int>() + r.at("h").get<int>() / 2};
            }
        return std::nullopt;
    };
    const auto tab = centre_of("settings", "tab.ai");
    ASSERT_TRUE(tab);
    auto name_of = [&](unsigned long id) {
        char* name = nullptr;
        std::string out = XFetchName(dpy, id, &name) && name ? name : "?";
        if (name) XFree(name);
        return out;
    };
    const unsigned long at_tab = window_at(tab->first, tab->second);
    ASSERT_EQ(std::to_string(at_tab), editor) << "the editor does not cover the home window's tab: " << name_of(at_tab) << " at "
                                              << tab->first << "," << tab->second << "; home " << home_id;
    const Json clicked = tool("ui_click", {{"window", "settings"}, {"id", "tab.ai"}});
    if (clicked.at("isError").get<bool>()) {
        EXPECT_NE(clicked.at("text").get<std::string>().find("another Velkaro window"), std::string::npos) << clicked.at("text");
    } else {
        EXPECT_TRUE(wait_page("settings", "document.querySelector('[data-tab=ai]').getAttribute('aria-selected') === 'true'", 5s))
            << "answered " << clicked.at("text") << " but the tab did not change";
    }

    // Now the home window in front of the editor's preview.
    xdotool({"windowactivate", home_id});
    std::this_thread::sleep_for(800ms);
    const Json shot = tool("get_preview_frame", {{"t", 1.0}, {"maxWidth", 320}});
    const auto [px, py] = preview_centre();
    if (shot.at("isError").get<bool>()) {
        EXPECT_NE(shot.at("text").get<std::string>().find("covers the editor's preview"), std::string::npos) << shot.at("text");
    } else {
        EXPECT_EQ(std::to_string(window_at(px, py)), editor) << "a preview frame was photographed with another window over it";
    }
}

// The words tesseract reads in the lower third of the film's frame at `t` seconds, where
// captions sit (negated: light captions on their dark band read as dark text).
std::string caption_words(const fs::path& film, double t, const fs::path& png) {
    platform::WaitOptions w;
    w.timeout = 60s;
    auto grabbed = platform::run_to_completion(
        platform::Command{"ffmpeg", {"-v", "error", "-y", "-ss", std::to_string(t), "-i", film.string(), "-frames:v", "1", "-vf",
                                     "crop=iw:ih/3:0:ih*2/3,scale=iw*2:-1,format=gray,negate", png.string()}},
        w);
    if (!grabbed || grabbed->status.code != 0) return "(no frame)";
    auto read = platform::run_to_completion(platform::Command{"tesseract", {png.string(), "stdout"}}, w);
    return read && read->status.code == 0 ? read->stdout_text() : "(tesseract failed)";
}

// What the tools answer is true of the state it describes, at the moment it is given: a
// read leaves the editor as it was, typed text is applied before the answer says so, a
// finished task's time stands still, ids nothing has are named as unknown, and the last
// finished film outlives a cancelled export.
TEST_F(AgentUi, AnswersAreTrueOfTheMomentTheyAreGiven) {
    if (!platform::find_program_on_path("tesseract")) GTEST_SKIP() << "needs tesseract to read the film's caption";
    ASSERT_NO_FATAL_FAILURE(start_framed());
    fs::create_directories(box.recordings());
    const fs::path clip = box.recordings() / "plain.mp4";
    {
        platform::WaitOptions w;
        w.timeout = 60s;
        auto made = platform::run_to_completion(
            platform::Command{"ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "color=c=0x506070:size=1280x720:rate=30:duration=8", "-f",
                                         "lavfi", "-i", "sine=frequency=440:duration=8", "-pix_fmt", "yuv420p", "-c:v", "libx264",
                                         "-c:a", "aac", "-shortest", clip.string()}},
            w);
        ASSERT_TRUE(made && made->status.code == 0);
    }
    ASSERT_NO_FATAL_FAILURE(open_editor(clip));
    ASSERT_TRUE(wait_page("zoom-export", "window.__editor.settled()", 60s));
    auto timeline = [&] { return tool("get_timeline", Json::object()); };
    ASSERT_TRUE(timeline().at("data").is_object()) << timeline().at("text");

    // A picture of the preview at three times (and one past the end, refused): the playhead
    // stays where it was.
    ASSERT_TRUE(eval("zoom-export", "window.__editor.store.actions.seek(5), 1"));
    for (const double t : {1.0, 6.5, 7.9}) {
        const Json shot = test::mcp_result("get_preview_frame", {{"t", t}, {"maxWidth", 320}});
        ASSERT_TRUE(shot.is_object()) << t;
        EXPECT_EQ(shot.value("isError", false), false) << t << ": " << shot.dump().substr(0, 400);
        EXPECT_EQ(shot.at("content").at(0).at("type"), "image") << t;
        EXPECT_NE(shot.at("content").at(1).at("text").get<std::string>().find(fmt::format("t={:.2f}s", t)), std::string::npos)
            << shot.at("content").at(1);
    }
    const Json past = tool("get_preview_frame", {{"t", 500}});
    EXPECT_TRUE(past.at("isError").get<bool>()) << past.at("text");
    EXPECT_NE(past.at("text").get<std::string>().find("t=500.00s is past the end of the video"), std::string::npos)
        << past.at("text");
    EXPECT_NEAR(timeline().at("data").at("playhead").get<double>(), 5.0, 0.01);

    // An id nothing has is named as unknown: a control, a task by number or by a name never given.
    const Json waited = tool("ui_wait", {{"id", "export.nothing"}, {"enabled", true}, {"timeoutSec", 30}});
    EXPECT_TRUE(waited.at("isError").get<bool>()) << waited.at("text");
    EXPECT_NE(waited.at("text").get<std::string>().find("No control with id \"export.nothing\" exists"), std::string::npos)
        << waited.at("text");
    const std::string token = timeline().at("data").at("projectToken");
    const Json scanned = tool("cut_silence", {{"expectProject", token}, {"detectOnly", true}});
    ASSERT_FALSE(scanned.at("isError").get<bool>()) << scanned.at("text");
    const std::string task = scanned.at("data").at("taskId");
    Json status;
    for (int i = 0; i < 200; ++i) {
        status = tool("get_task_status", {{"taskId", task}});
        if (status.at("data").value("status", "") != "running") break;
        std::this_thread::sleep_for(200ms);
    }
    ASSERT_EQ(status.at("data").value("status", ""), "done") << status.at("text");
    const Json unknown = tool("get_task_status", {{"taskId", "task-424242"}});
    EXPECT_TRUE(unknown.at("isError").get<bool>()) << unknown.at("text");
    EXPECT_NE(unknown.at("text").get<std::string>().find("No task has the id \"task-424242\""), std::string::npos) << unknown.at("text");
    // A task id is a text: a number is refused naming the argument.
    const Json numbered = tool("get_task_status", {{"taskId", 42}});
    EXPECT_TRUE(numbered.at("isError").get<bool>()) << numbered.at("text");
    EXPECT_NE(numbered.at("text").get<std::string>().find("\"taskId\" must be a string"), std::string::npos) << numbered.at("text");
    // A finished task's time is the time it ran, the same seconds later.
    std::this_thread::sleep_for(2500ms);
    const Json later = tool("get_task_status", {{"taskId", task}});
    EXPECT_EQ(later.at("data").at("elapsedSec"), status.at("data").at("elapsedSec")) << later.at("text");

    // A caption retyped in the inspector and exported at once: the film has the new text.
    const Json added = tool("apply_ops", {{"expectProject", token},
                                          {"ops", {{{"op", "add_text"}, {"t", 1}, {"dur", 6}, {"en", "STALE WORDS"}, {"bg", true}}}}});
    ASSERT_FALSE(added.at("isError").get<bool>()) << added.at("text");
    ASSERT_TRUE(eval("zoom-export", "(() => { const ed = window.__editor; ed.store.actions.select({kind: 'caption', id: "
                                    "ed.model().doc.subtitles[0].id}); ed.store.actions.seek(2); return 1; })()"));
    ASSERT_TRUE(wait_page("zoom-export", "!!document.querySelector('[data-ui-id=\"inspector.caption.text\"]')", 10s));
    const Json typed = tool("ui_type", {{"id", "inspector.caption.text"}, {"clear", true}, {"text", "FRESH WORDS"}, {"delayMs", 20}});
    ASSERT_FALSE(typed.at("isError").get<bool>()) << typed.at("text");
    EXPECT_EQ(typed.at("data").value("committed", false), true) << typed.at("text");
    const std::string typed_token = timeline().at("data").at("projectToken");
    const Json started = test::mcp_export_start(typed_token, "fresh");
    ASSERT_FALSE(started.at("isError").get<bool>()) << started.at("text");
    const Json done = test::mcp_export_ended();
    ASSERT_EQ(done.at("data").value("state", ""), "done") << done.at("text");
    const std::string film = done.at("data").at("lastExport").at("path");
    const std::string words = caption_words(film, 3.0, box.root / "caption.png");
    EXPECT_NE(words.find("FRESH"), std::string::npos) << "the film's caption reads: " << words;
    EXPECT_EQ(words.find("STALE"), std::string::npos) << "the film's caption reads: " << words;

    // An export cancelled after it: the frames are still the finished film's.
    const Json again = test::mcp_export_start(typed_token, "dropped");
    ASSERT_FALSE(again.at("isError").get<bool>()) << again.at("text");
    const Json cancelled = tool("export", {{"action", "cancel"}});
    ASSERT_EQ(cancelled.at("data").value("state", ""), "cancelled") << cancelled.at("text");
    const Json frame = test::mcp_result("get_output_frame", {{"t", 3.0}, {"maxWidth", 320}});
    ASSERT_TRUE(frame.is_object());
    EXPECT_EQ(frame.value("isError", false), false) << frame.dump().substr(0, 400);
    EXPECT_EQ(frame.at("content").at(0).at("type"), "image") << frame.dump().substr(0, 400);
}

// The text model's answers by a phrase of the prompt; the last answers every writer prompt.
struct Reply {
    const char* match;
    std::string text;
};
const std::vector<Reply>& model_replies() {
    static const std::vector<Reply> r = {
        {"planning the narration", R"({"chosen":{"throughline":"a short spoken demo","chapters":[{"t0":0,"t1":6,"title":"All of it"}]}})"},
        {"Find the opening hook", R"({"at": 1, "line": "Listen to this.", "why": "speech"})"},
        {"opening line", "A short demo, spoken aloud."},
        {"Review this", "[]"},
        {"too long for their time slots", "[]"},
        {"", R"([{"tStart": 0.5, "tEnd": 3.0, "narration": "Two short lines are spoken here."}])"},
    };
    return r;
}

class AgentJourney : public test::PageProgram {
protected:
    AgentJourney() : PageProgram("1600x1000x24") {}
    void SetUp() override {
        PageProgram::SetUp();
        if (HasFatalFailure()) return;
        if (!test::sdk_client_installed()) {
            if (std::getenv("CI")) FAIL() << "the MCP client packages are missing from " << test::npm_dir();
            GTEST_SKIP() << "run scripts/test once: it installs the MCP client packages into " << test::npm_dir();
        }
        agent = test::SdkAgent::start();
        ASSERT_TRUE(agent) << "the MCP client did not start";
        box.extra_env.emplace_back("VELKARO_TEST_CA_FILE", model.cert.string());
        model.http().Post("/v1/chat/completions", [this](const httplib::Request& req, httplib::Response& res) {
            const std::string prompt = test::chat_prompt(req);
            std::string text;
            for (const auto& r : model_replies())
                if (prompt.find(r.match) != std::string::npos) {
                    text = r.text;
                    break;
                }
            {
                std::lock_guard lock(mu);
                prompts.push_back(prompt);
            }
            // The streamed form, as the provider documents it.
            const Json head = {{"id", "c1"}, {"object", "chat.completion.chunk"}, {"model", "standin-1"}};
            Json chunk = head;
            chunk["choices"] = Json::array({{{"index", 0}, {"delta", {{"content", text}}}, {"finish_reason", nullptr}}});
            std::string sse = "data: " + chunk.dump() + "\n\n";
            chunk["choices"] = Json::array({{{"index", 0}, {"delta", Json::object()}, {"finish_reason", "stop"}}});
            sse += "data: " + chunk.dump() + "\n\ndata: [DONE]\n\n";
            res.set_content(sse, "text/event-stream");
        });
        model.start();
    }
    void TearDown() override {
        agent.reset();
        PageProgram::TearDown();
        model.stop();
    }

    // Every call goes through the official client's session, as an agent's would.
    static Json tool(const std::string& name, const Json& args) { return agent->call(name, args, 240); }
    static inline std::optional<test::SdkAgent> agent;
    // A background tool: started, then polled with get_task_status until it ends.
    static Json background(const std::string& name, const Json& args, std::chrono::seconds limit = 180s) {
        Json r = tool(name, args);
        if (r["isError"].get<bool>() || !r["data"].is_object() || !r["data"].contains("taskId")) return r;
        const Json id = r["data"]["taskId"];
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(300ms);
            Json st = tool("get_task_status", {{"taskId", id}});
            const std::string status = st["data"].value("status", "");
            if (status == "running") continue;
            return Json{{"isError", status != "done"}, {"text", st["text"]}, {"data", st["data"].value("result", Json())}};
        }
        return Json{{"isError", true}, {"text", "the task did not end"}, {"data", nullptr}};
    }
    // Polls `name` until `done(answer)` holds; the last answer.
    template <typename Done>
    static Json poll(const std::string& name, const Json& args, Done done, std::chrono::seconds limit) {
        Json r;
        const auto until = std::chrono::steady_clock::now() + limit;
        do {
            r = tool(name, args);
            if (done(r)) return r;
            std::this_thread::sleep_for(300ms);
        } while (std::chrono::steady_clock::now() < until);
        return r;
    }

    // Says `text` on the speakers (espeak-ng), to the end.
    void say(const std::string& text) {
        const fs::path wav = box.root / ("say" + std::to_string(++said) + ".wav");
        platform::WaitOptions w;
        w.timeout = 30s;
        auto made = platform::run_to_completion(platform::Command{"espeak-ng", {"-w", wav.string(), text}}, w);
        ASSERT_TRUE(made && made->status.code == 0);
        platform::Command play{"paplay", {"--device=velkaro_speakers", wav.string()}};
        play.env = {{"PULSE_SERVER", sound.server()}};
        auto played = platform::run_to_completion(play, w);
        ASSERT_TRUE(played && played->status.code == 0) << (played ? played->stderr_text() : "");
    }

    // The average colour of the output's frame at `t` seconds, of the whole frame or of
    // the part an FFmpeg crop names: {r, g, b}.
    std::array<int, 3> colour_at(const std::string& film, double t, const std::string& crop = "iw:ih:0:0") {
        platform::Command c("ffmpeg", {"-v", "error", "-ss", std::to_string(t), "-i", film, "-frames:v", "1", "-vf",
                                       "crop=" + crop + ",scale=1:1:flags=area", "-f", "rawvideo", "-pix_fmt", "rgb24",
                                       "pipe:1"});
        platform::WaitOptions w;
        w.timeout = 30s;
        auto out = platform::run_to_completion(c, w);
        if (!out || out->stdout_bytes.size() < 3) return {-1, -1, -1};
        const auto* p = reinterpret_cast<const unsigned char*>(out->stdout_bytes.data());
        return {p[0], p[1], p[2]};
    }

    test::ModelStandin model;
    test::SoundServer sound;  // what the speakers play, reached by the recorder and paplay alike
    std::mutex mu;
    std::vector<std::string> prompts;
    int said = 0;
};

TEST_F(AgentJourney, FromARecordingItMadeToACheckedFilmWithMcpAlone) {
    ASSERT_TRUE(test::loopback_port_free(19827)) << "another program still serves 127.0.0.1:19827";
    if (!platform::find_program_on_path("paplay") || !sound.start(box.root / "pulse"))
        GTEST_SKIP() << "needs pulseaudio and paplay";
    if (!platform::find_program_on_path("espeak-ng")) GTEST_SKIP() << "needs espeak-ng to speak into the recording";
    ASSERT_TRUE(start_window_manager());
    box.extra_env.emplace_back("PULSE_SERVER", sound.server());
    const fs::path recordings = box.root / "recordings";
    fs::create_directories(recordings);
    fs::create_directories(box.app_dir());
    const Json settings = {{"mcpServer", true},
                           {"language", "en"},
                           {"recordingSavePath", recordings.string()},
                           {"recordFps", 15},
                           {"systemAudioDevice", "__auto__"},
                           {"apiKey", "sk-standin-0123456789abcdef"},
                           {"aiModel", {{"provider", "openai"}, {"baseUrl", model.base() + "/v1"}, {"model", "standin-1"}}}};
    std::ofstream(box.app_dir() / "settings.json") << settings.dump();
    start_program();
    ASSERT_TRUE(!poll("get_task_status", Json::object(), [](const Json& r) { return r.at("text") != "no answer"; }, 20s)
                     .at("isError")
                     .get<bool>());

    // The agent comes once the program is up: its recorder page listens, the home window shows.
    ASSERT_TRUE(box.wait_for_log("[Boot] #/background js-start", 30s));
    ASSERT_TRUE(wait_page("settings", "!!document.querySelector('[data-ui-id=\"record.start\"]')", 30s));

    // 1. The agent films: speech, a pause, speech, and a quiet end.
    const Json started = tool("record_start", Json::object());
    ASSERT_FALSE(started.at("isError").get<bool>()) << started.at("text") << box.log();
    std::this_thread::sleep_for(800ms);
    say("This is the first thing I say.");
    std::this_thread::sleep_for(2s);
    say("And this is the second.");
    std::this_thread::sleep_for(2500ms);
    const Json stopped = tool("record_stop", Json::object());
    ASSERT_FALSE(stopped.at("isError").get<bool>()) << stopped.at("text");
    ASSERT_TRUE(stopped.at("data").at("path").is_string()) << stopped.at("text");
    const std::string recording = stopped.at("data").at("path");

    // 2. It opens the recording in the editor from the home window, as a person would.
    const Json listed = poll("ui_wait", {{"window", "settings"}, {"id", "recordings.0.open"}, {"enabled", true}, {"timeoutSec", 20}},
                             [](const Json& r) { return !r.at("isError").get<bool>(); }, 25s);
    ASSERT_FALSE(listed.at("isError").get<bool>()) << listed.at("text");
    const Json opened = tool("ui_click", {{"window", "settings"}, {"id", "recordings.0.open"}});
    ASSERT_FALSE(opened.at("isError").get<bool>()) << opened.at("text");
    const Json info = poll("get_project_info", Json::object(), [&](const Json& r) {
        return r.at("data").is_object() && r.at("data").value("sourcePath", Json()) == recording &&
               r.at("data").value("durationSec", 0.0) > 0;
    }, 60s);
    ASSERT_EQ(info.at("data").value("sourcePath", Json()), recording) << info.at("text");
    // The editor the click opened, framed by the window manager, in both languages.
    ASSERT_TRUE(wait_page("zoom-export", "!!document.querySelector('[data-ui-id=\"player.time\"]')", 30s));
    EXPECT_TRUE(screenshot("zoom-export", shots() / "agent-editor-framed-en.png"));
    ASSERT_NO_FATAL_FAILURE(set_language("zh-CN"));
    EXPECT_TRUE(screenshot("zoom-export", shots() / "agent-editor-framed-zh.png"));
    ASSERT_NO_FATAL_FAILURE(set_language("en"));
    Json timeline = tool("get_timeline", Json::object());
    std::string token = timeline.at("data").at("projectToken");
    const double duration = timeline.at("data").at("durationSec");

    // A display-only control takes no text, and a write with a stale token is refused at once.
    const Json typed = tool("ui_type", {{"id", "player.time"}, {"text", "12"}});
    EXPECT_TRUE(typed.at("isError").get<bool>()) << typed.at("text");
    EXPECT_NE(typed.at("text").get<std::string>().find("does not take typed text"), std::string::npos) << typed.at("text");
    const Json stale = tool("cut_silence", {{"expectProject", "p-not-this-one"}});
    EXPECT_TRUE(stale.at("isError").get<bool>()) << stale.at("text");
    EXPECT_NE(stale.at("text").get<std::string>().find("expectProject"), std::string::npos) << stale.at("text");

    // 3. Silence cut: the pauses go, and no sliver of the quiet end is left.
    const Json cut = background("cut_silence", {{"expectProject", token}});
    ASSERT_FALSE(cut.at("isError").get<bool>()) << cut.at("text");
    EXPECT_GT(cut.at("data").value("removedSec", 0.0), 1.5) << cut.at("text");
    timeline = tool("get_timeline", Json::object());
    const Json& segments = timeline.at("data").at("segments");
    ASSERT_GE(segments.size(), 1u) << timeline.at("text");
    for (const auto& seg : segments) EXPECT_GE(seg.at("end").get<double>() - seg.at("start").get<double>(), 0.6) << seg;
    EXPECT_LT(segments.back().at("end").get<double>(), duration - 1.0) << "the quiet end was kept";
    const Json review = tool("review_cut", Json::object());
    EXPECT_EQ(review.at("text").get<std::string>().find("flash_cut"), std::string::npos) << review.at("text");

    // 4. A caption on the first line and a title card the agent rendered (into the
    // recordings folder: the program reads nothing outside its folders).
    const fs::path card = recordings / "title.png";
    {
        platform::WaitOptions w;
        w.timeout = 30s;
        auto made = platform::run_to_completion(
            platform::Command{"ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "color=c=0x102080:s=1280x720", "-frames:v", "1", card.string()}}, w);
        ASSERT_TRUE(made && made->status.code == 0);
    }
    const double first = segments.front().at("start").get<double>();
    const Json edited = tool("apply_ops", {{"expectProject", token},
                                           {"ops", {{{"op", "add_text"}, {"t", first + 0.2}, {"dur", 1.5}, {"en", "Spoken by the agent"}, {"bg", true}},
                                                    {{"op", "add_insert"}, {"t", first}, {"path", card.string()}, {"duration", 2}}}}});
    ASSERT_FALSE(edited.at("isError").get<bool>()) << edited.at("text");
    EXPECT_EQ(edited.at("data").at("rejected").size(), 0u) << edited.at("text");

    // 5. Narration drafted by the director (the stand-in model) and voiced.
    const Json draft = background("draft_narration", {{"expectProject", token}, {"language", "en"}, {"style", "talkthrough"}});
    ASSERT_FALSE(draft.at("isError").get<bool>()) << draft.at("text") << box.log();
    ASSERT_GE(draft.at("data").at("lines").size(), 1u) << draft.at("text");
    token = draft.at("data").value("projectToken", token);
    const Json voiced = background("voice_narration", {{"expectProject", token}});
    ASSERT_FALSE(voiced.at("isError").get<bool>()) << voiced.at("text");
    EXPECT_GE(voiced.at("data").value("voiced", 0), 1) << voiced.at("text");

    // The caption reworded and re-voiced in one batch: a take of that caption, on its track.
    const std::string cue = edited.at("data").at("applied").at(0).at("ids").at(0);
    const Json redubbed = tool("apply_ops", {{"expectProject", token},
                                             {"ops", {{{"op", "edit_sub"}, {"id", cue}, {"en", "Spoken again by the agent"}},
                                                      {{"op", "dub_cues"}, {"ids", {cue}}, {"language", "en"}, {"track", 2}, {"speed", 1.2}}}}});
    ASSERT_FALSE(redubbed.at("isError").get<bool>()) << redubbed.at("text");
    EXPECT_EQ(redubbed.at("data").at("rejected").size(), 0u) << redubbed.at("text");
    token = redubbed.at("data").value("projectToken", token);
    const Json dubbed = poll("dub_subtitles", {{"action", "status"}}, [](const Json& r) {
        const Json& d = r.at("data");
        return d.is_object() && !d.value("running", true);
    }, 240s);
    ASSERT_EQ(dubbed.at("data").value("state", ""), "done") << dubbed.at("text") << box.log();
    EXPECT_EQ(dubbed.at("data").at("result").value("voiced", 0), 1) << dubbed.at("text");
    EXPECT_NEAR(dubbed.at("data").value("currentSpeed", 0.0), 1.2, 1e-9) << dubbed.at("text");
    int takes = 0;
    const Json revoiced = tool("get_timeline", Json::object());
    for (const Json& take : revoiced.at("data").at("voiceTakes")) {
        if (take.value("cueId", "") == cue) {
            ++takes;
            EXPECT_EQ(take.value("track", 0), 2) << take.dump();
            EXPECT_TRUE(fs::exists(take.value("path", ""))) << take.dump();
        }
    }
    EXPECT_EQ(takes, 1) << revoiced.at("text");

    // 6. Saved, exported, checked.
    const Json saved = tool("save_project", {{"expectProject", token}});
    ASSERT_FALSE(saved.at("isError").get<bool>()) << saved.at("text");
    EXPECT_TRUE(fs::exists(saved.at("data").at("path").get<std::string>()));
    token = saved.at("data").value("projectToken", token);
    const Json exporting = test::mcp_export_start(token, "journey");
    ASSERT_FALSE(exporting.at("isError").get<bool>()) << exporting.at("text");
    const Json done = poll("export", {{"action", "status"}}, [](const Json& r) {
        const Json& d = r.at("data");
        return d.is_object() && d.value("state", "") != "running" && d.value("state", "") != "idle";
    }, 240s);
    ASSERT_EQ(done.at("data").value("state", ""), "done") << done.at("text") << box.log();
    const std::string film = done.at("data").at("lastExport").at("path");
    ASSERT_TRUE(fs::exists(film)) << film;
    const Json checked = tool("check_film", {{"review", false}});
    ASSERT_FALSE(checked.at("isError").get<bool>()) << checked.at("text");
    EXPECT_TRUE(checked.at("data").contains("verdict")) << checked.at("text");
    const Json frame = tool("get_output_frame", {{"t", 1.0}, {"maxWidth", 320}});
    EXPECT_FALSE(frame.at("isError").get<bool>()) << frame.at("text");

    // The film itself: picture and sound, the kept footage plus the card, the card first.
    EXPECT_EQ(ffprobe_codec(film), "h264\n");
    platform::Command streams{"ffprobe", {"-v", "error", "-show_entries", "stream=codec_type:format=duration", "-of", "csv=p=0", film}};
    platform::WaitOptions w;
    w.timeout = 30s;
    auto probed = platform::run_to_completion(streams, w);
    ASSERT_TRUE(probed);
    const std::string probe = probed->stdout_text();
    EXPECT_NE(probe.find("audio"), std::string::npos) << probe;
    const double film_sec = std::stod(probe.substr(probe.rfind('\n', probe.size() - 2) + 1));
    EXPECT_NEAR(film_sec, timeline.at("data").at("keptSec").get<double>() + 2.0, 0.6) << probe;
    const auto colour = colour_at(film, 1.0);
    EXPECT_NEAR(colour[0], 0x10, 12);
    EXPECT_NEAR(colour[1], 0x20, 12);
    EXPECT_NEAR(colour[2], 0x80, 12);
    // The caption's band while it shows, against the same band once it has gone.
    Json caption;
    const Json last = tool("get_timeline", Json::object());
    for (const auto& c : last.at("data").at("subtitles"))
        if (c.at("text") == "Spoken again by the agent") caption = c;
    ASSERT_TRUE(caption.is_object()) << last.at("text");
    const std::string band = "iw*0.4:ih*0.1:iw*0.3:ih*0.83";
    const double shown = (caption.at("outputStart").get<double>() + caption.at("outputEnd").get<double>()) / 2;
    const auto with = colour_at(film, shown, band);
    const auto without = colour_at(film, caption.at("outputEnd").get<double>() + 0.4, band);
    EXPECT_GT(std::abs(with[0] - without[0]) + std::abs(with[1] - without[1]) + std::abs(with[2] - without[2]), 30)
        << "the caption is not in the film at " << shown << " s";

    // 7. A second export under the export's own name; then the folder as the agent lists it:
    // the one recording, both films as its films, none of the export's own files.
    const Json again = tool("export", {{"action", "start"}, {"expectProject", token}, {"resolution", "720p"}});
    ASSERT_FALSE(again.at("isError").get<bool>()) << again.at("text");
    const Json second = poll("export", {{"action", "status"}}, [&](const Json& r) {
        const Json& d = r.at("data");
        return d.is_object() && d.value("state", "") != "running" && d.value("state", "") != "idle" && d.contains("lastExport") &&
               d.at("lastExport").value("path", std::string()) != film;
    }, 240s);
    ASSERT_EQ(second.at("data").value("state", ""), "done") << second.at("text");
    const std::string film2 = second.at("data").at("lastExport").at("path");
    const Json recent = tool("get_recent_recordings", {{"limit", 50}});
    ASSERT_FALSE(recent.at("isError").get<bool>()) << recent.at("text");
    const Json& recs = recent.at("data").at("recordings");
    ASSERT_EQ(recs.size(), 1u) << recent.at("text");
    EXPECT_EQ(recs[0].at("path"), recording);
    std::vector<std::string> films;
    for (const auto& f : recs[0].at("films")) films.push_back(f.get<std::string>());
    EXPECT_NE(std::find(films.begin(), films.end(), film), films.end()) << recent.at("text");
    EXPECT_NE(std::find(films.begin(), films.end(), film2), films.end()) << recent.at("text");
}


// The editor page's answers while the editor exports a 60-second 1080p recording with the
// machine held at a load of 16 (the export's own threads and busy ones beside them), against
// the same tools on a quiet editor, with and without the same load (a bench:
// VELKARO_BENCH=1). Prints "mcp editor bench:" lines with the p50/p99 of get_project_info
// and list_ui_targets, quiet and exporting, the p99/max of each tool at the load with the
// load held and seen, and the progress events the page received per second of the export;
// then editor_tools_export_p99_ms and, last, editor_tools_export_vs_quiet_p99 (the export's
// p99 over the quiet editor's, the floor). VELKARO_BENCH_TRACE=1 adds each slow answer and the times
// the page's main thread was held (and by which events' arrival).
class AgentLatency : public test::EditorPageProgram {};

// The load the export bench holds the machine at: its 16 cores all taken.
constexpr int kCores = 16;

double percentile_ms(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5))];
}

// A new picture in the paused preview (a seek, the preview's file swapping between the
// recording and its smooth copy) repaints the frame; that repaint leaves the page's thread
// free for the agents' calls. Held: a 5 ms timer of the page late by more than 30 ms.
TEST_F(AgentLatency, ANewPictureInThePreviewLeavesThePageFree) {
    start_program();
    open_editor(make_clip("long.mp4", 20, "1920x1080"));
    ASSERT_TRUE(wait_page("(() => { const m = window.__editor.store.state.media.value; return m.proxy.state === 'ready' && !!m.tracks "
                          "&& m.tracks.for === m.previewPath && window.__editor.settled(); })()", 120s));
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(eval("(window.__held = [], (() => { let last = performance.now(); clearInterval(window.__heldTimer); "
                     "window.__heldTimer = setInterval(() => { const n = performance.now(); if (n - last > 30) window.__held.push(Math.round(n - last)); "
                     "last = n; }, 5); })(), true)"));
    // Ten seeks, each painted, a little apart; then four swaps of the preview's file, each
    // until its picture shows.
    ASSERT_TRUE(eval("(window.__walk = (async () => { const ed = window.__editor; const pause = (ms) => new Promise((r) => setTimeout(r, ms)); "
                     "const shown = []; for (let i = 1; i <= 10; i++) { const at = await ed.showFilm(i * 1.7); shown.push(Math.abs(at.source - i * 1.7) < 0.05); await pause(120); } "
                     "const st = ed.store; const copy = st.state.media.value.previewPath; const rec = st.state.media.value.video; let swapped = 0; "
                     "for (let i = 0; i < 4; i++) { st.actions.setMedia(i % 2 ? { previewPath: copy, proxy: { state: 'ready', pct: 100, error: '' } } "
                     ": { previewPath: rec, proxy: { state: 'none', pct: 0, error: '' } }); const until = performance.now() + 5000; "
                     "await pause(50); while (!(ed.settled() && document.getElementById('preview').readyState >= 2) && performance.now() < until) await pause(20); "
                     "swapped += ed.settled() ? 1 : 0; await pause(200); } "
                     "return { shown: shown.every(Boolean), swapped }; })().then((r) => (window.__walked = r)), true)"));
    ASSERT_TRUE(wait_page("!!window.__walked", 90s));
    const auto walked = eval("window.__walked");
    ASSERT_TRUE(walked);
    EXPECT_EQ(walked->value("shown", false), true) << "a seek did not land where it was asked";
    EXPECT_EQ(walked->value("swapped", 0), 4) << "a swapped file's picture did not show";
    const auto held = eval("(clearInterval(window.__heldTimer), window.__held)");
    ASSERT_TRUE(held && held->is_array());
    int total = 0;
    for (const auto& ms : *held) total += ms.get<int>();
    // A repaint of the frame that held the page blocked it some 45 ms each time (well over
    // half a second in all here). A free page is late only now and then, but on a busy
    // machine each such time is as long as a repaint's (five of 31 to 48 ms seen): the
    // bound is half of what the held repaints made.
    EXPECT_LT(total, 300) << "the page's thread was held " << held->dump() << " ms";
}

// The running threads (state R in /proc/<pid>/task/<tid>/stat) of `root` and of every
// process below it: the program's own (its export's frame pipeline among them), its
// FFmpeg children and its web processes.
int runnable_below(int root) {
    std::vector<int> pids = {root};
    int running = 0;
    for (std::size_t i = 0; i < pids.size() && i < 4096; ++i) {
        std::error_code ec;
        for (const auto& task : fs::directory_iterator(fs::path("/proc") / std::to_string(pids[i]) / "task", ec)) {
            std::ifstream stat(task.path() / "stat");
            std::string line;
            if (std::getline(stat, line)) {
                const auto close = line.rfind(')');
                if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'R') ++running;
            }
            std::ifstream kids(task.path() / "children");
            for (int k; kids >> k;) pids.push_back(k);
        }
    }
    return running;
}

// Holds the machine at `target` runnable threads while it lives (as many as it has cores:
// a machine whose cores are all taken): it counts the program's runnable threads every
// 20 ms and keeps as many busy workers spinning as make up the rest, against the
// program's mean over the last half second. It also reads how many threads the whole
// machine has runnable (the fourth field of /proc/loadavg).
class LoadHolder {
public:
    LoadHolder(int root, int target) : root_(root), target_(target) {
        for (int i = 0; i < target; ++i)
            workers_.emplace_back([this, i] {
                volatile std::uint64_t spin = 0;
                while (!stop_.load(std::memory_order_relaxed)) {
                    if (i < active_.load(std::memory_order_relaxed)) {
                        for (int k = 0; k < 20000; ++k) spin = spin + 1;
                    } else {
                        std::this_thread::sleep_for(1ms);
                    }
                }
            });
        sampler_ = std::thread([this] {
            std::vector<int> recent;
            while (!stop_.load()) {
                const int now = runnable_below(root_);
                recent.push_back(now);
                if (recent.size() > 25) recent.erase(recent.begin());
                double mean = 0;
                for (int r : recent) mean += r;
                mean /= static_cast<double>(recent.size());
                const int busy = std::clamp(static_cast<int>(std::lround(target_ - mean)), 0, target_);
                active_.store(busy);
                int machine = 0;
                if (std::ifstream in("/proc/loadavg"); in) {
                    std::string one, five, fifteen, running;
                    in >> one >> five >> fifteen >> running;
                    machine = std::atoi(running.c_str());
                }
                {
                    std::lock_guard lock(mu_);
                    machine_sum_ += machine;
                    program_sum_ += now;
                    workers_sum_ += busy;
                    program_most_ = std::max(program_most_, now);
                    ++samples_;
                }
                std::this_thread::sleep_for(20ms);
            }
        });
    }
    ~LoadHolder() {
        stop_ = true;
        sampler_.join();
        for (auto& w : workers_) w.join();
    }
    LoadHolder(const LoadHolder&) = delete;
    LoadHolder& operator=(const LoadHolder&) = delete;

    // What it held: the program's running threads on average and at most, and the busy
    // workers beside them on average.
    std::string held() const {
        std::lock_guard lock(mu_);
        const double n = std::max(1, samples_);
        return fmt::format("{:.1f} runnable threads: the program's {:.1f} (at most {}) and {:.1f} busy workers; the whole "
                           "machine's {:.1f}",
                           (program_sum_ + workers_sum_) / n, program_sum_ / n, program_most_, workers_sum_ / n, machine_sum_ / n);
    }

private:
    int root_, target_;
    std::atomic<bool> stop_{false};
    std::atomic<int> active_{0};
    std::vector<std::thread> workers_;
    std::thread sampler_;
    mutable std::mutex mu_;
    double program_sum_ = 0, workers_sum_ = 0, machine_sum_ = 0;
    int program_most_ = 0, samples_ = 0;
};

// The machine's load averages over 1 and 5 minutes.
std::string load_average() {
    double one = 0, five = 0;
    if (std::ifstream in("/proc/loadavg"); in) in >> one >> five;
    return fmt::format("{:.1f} (1 min), {:.1f} (5 min)", one, five);
}

// The proportional set size (Pss of /proc/<pid>/smaps_rollup, kB) of `root` and every
// process below it (the pages' web processes, the network process), by process name.
std::map<std::string, std::pair<int, long>> pss_below(int root) {
    std::map<int, int> parent;
    std::map<int, std::string> name;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string pid = entry.path().filename().string();
        if (pid.empty() || !std::all_of(pid.begin(), pid.end(), ::isdigit)) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        const auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        char state = 0;
        int ppid = 0;
        rest >> state >> ppid;
        parent[std::stoi(pid)] = ppid;
        name[std::stoi(pid)] = line.substr(line.find('(') + 1, close - line.find('(') - 1);
    }
    std::map<std::string, std::pair<int, long>> out;
    for (const auto& [pid, ppid] : parent) {
        int up = pid;
        while (up > 1 && up != root) up = parent.count(up) ? parent[up] : 0;
        if (up != root) continue;
        std::ifstream rollup(fs::path("/proc") / std::to_string(pid) / "smaps_rollup");
        for (std::string line; std::getline(rollup, line);) {
            if (line.rfind("Pss:", 0) != 0) continue;
            auto& [count, kb] = out[name[pid]];
            ++count;
            kb += std::atol(line.c_str() + 4);
            break;
        }
    }
    return out;
}

// The program at rest with the home window and the editor open on a 1080p minute (its
// smooth preview built), left alone for 40 s (its videos let go after 30 s): the memory of
// the program and of its web processes together.
TEST_F(AgentLatency, TheProgramAtRestWithTheEditorOpen) {
    if (!std::getenv("VELKARO_BENCH")) GTEST_SKIP() << "a bench: set VELKARO_BENCH=1";
    start_program();
    open_editor(make_clip("long.mp4", 60, "1920x1080"));
    ASSERT_TRUE(wait_page("(() => { const m = window.__editor.store.state.media.value; return m.proxy.state === 'ready' "
                          "&& window.__editor.settled(); })()", 180s));
    std::this_thread::sleep_for(40s);
    long total = 0;
    std::string parts;
    for (const auto& [name, used] : pss_below(program.pid())) {
        total += used.second;
        parts += fmt::format("{}{} x{} {:.0f} MB", parts.empty() ? "" : ", ", name, used.first, used.second / 1024.0);
    }
    std::printf("mcp editor bench: at rest with the home window and the editor open, left for 40 s: %s\n", parts.c_str());
    std::printf("program_rest_pss_mb: %.1f\n", total / 1024.0);
}

TEST_F(AgentLatency, TheEditorPagesAnswersDuringAnExport) {
    if (!std::getenv("VELKARO_BENCH")) GTEST_SKIP() << "a bench: set VELKARO_BENCH=1";
    ASSERT_TRUE(test::loopback_port_free(19827)) << "another program still serves 127.0.0.1:19827";
    fs::create_directories(box.app_dir());
    std::ofstream(box.app_dir() / "settings.json") << Json{{"mcpServer", true}, {"language", "en"}}.dump();
    start_program();
    open_editor(make_clip("long.mp4", 60, "1920x1080"));
    const auto tool = [](const std::string& name, const Json& args) { return test::mcp_tool(name, args, 60); };
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (tool("get_task_status", Json::object()).at("text") == "no answer" && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(100ms);
    Json info = tool("get_project_info", Json::object());
    ASSERT_TRUE(info.at("data").is_object()) << info.at("text");
    const bool trace = std::getenv("VELKARO_BENCH_TRACE") != nullptr;
    const auto running = [&] {
        const Json st = tool("export", {{"action", "status"}});
        return st.at("data").is_object() && st.at("data").value("state", "") == "running";
    };
    // One agent asking in turn, a little apart, as it would poll the editor.
    // The back end's own answer (the task table) beside the page's two.
    std::vector<double> task_status;
    const auto sample = [&](int rounds, const std::function<bool()>& go_on, std::vector<double>& project,
                            std::vector<double>& targets) {
        static constexpr const char* kNames[] = {"get_project_info", "list_ui_targets", "get_task_status"};
        for (int r = 0; r < rounds && go_on(); ++r) {
            for (int kind = 0; kind < 3; ++kind) {
                const auto a = std::chrono::steady_clock::now();
                const Json got = kind == 0   ? tool("get_project_info", Json::object())
                                 : kind == 1 ? tool("list_ui_targets", {{"window", "zoom-export"}})
                                             : tool("get_task_status", Json::object());
                const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - a).count();
                EXPECT_FALSE(got.at("isError").get<bool>()) << got.at("text");
                (kind == 0 ? project : kind == 1 ? targets : task_status).push_back(ms);
                if (trace && ms > 20) std::printf("slow %s %.1f ms\n", kNames[kind], ms);
                std::this_thread::sleep_for(20ms);
            }
        }
    };
    // With the trace: the times the page's main thread was held (a 5 ms timer late by more
    // than 30 ms), the smooth preview's progress events, and each change of the store.
    const auto start_trace = [&] {
        ASSERT_TRUE(eval("(window.__gaps = [], window.__proxyEv = [], window.__changes = [], (() => { let last = performance.now(); "
                         "clearInterval(window.__gapTimer); window.__gapTimer = setInterval(() => { const n = performance.now(); "
                         "if (n - last > 30) window.__gaps.push([Math.round(last), Math.round(n - last)]); last = n; }, 5); })(), "
                         "window.__proxyTraced || (window.__proxyTraced = true, window.__VELKARO__.listen('proxy-progress', () => window.__proxyEv.push(Math.round(performance.now()))), "
                         "Object.entries(window.__editor.store.state).forEach(([k, sig]) => { let first = true; "
                         "let before = sig.value; sig.subscribe((v) => { if (first) { first = false; return; } "
                         "const keys = v && before && typeof v === 'object' ? Object.keys(v).filter((x) => v[x] !== before[x]).join(',') : ''; before = v; "
                         "window.__changes.push([Math.round(performance.now()), k, keys]); }); })), true)"));
    };
    const auto print_trace = [&](const char* what) {
        auto g = eval("JSON.stringify({gaps: window.__gaps, proxy: window.__proxyEv, changes: window.__changes})");
        if (g) std::printf("page %s: %s\n", what, g->dump().c_str());
    };
    std::vector<double> quiet_project, quiet_targets, busy_project, busy_targets;
    if (trace) ASSERT_NO_FATAL_FAILURE(start_trace());

    // The export first, as an agent starts it right after opening the recording (the
    // editor's own work on the recording it opened, its smooth preview, runs beside it).
    // The progress events that reach the page, counted there.
    ASSERT_TRUE(eval("(window.__benchProgress = [], window.__VELKARO__.listen('export-progress', (e) => "
                     "window.__benchProgress.push([performance.now(), e.payload && e.payload.percent])), true)"));
    const std::string token = info.at("data").value("projectToken", std::string());
    const Json saved = tool("save_project", {{"expectProject", token}});
    ASSERT_FALSE(saved.at("isError").get<bool>()) << saved.at("text");
    const std::string project = saved.at("data").value("projectToken", token);
    // The machine held at a load of its cores while the editor exports: the export's own
    // threads and as many busy ones beside them as make up the rest. An export of the
    // minute takes a few seconds on a quiet machine: the editor exports it again until
    // the agent has asked enough times for a p99 (or six times).
    std::string export_held, export_load;
    double export_s = 0;
    int exports = 0;
    {
        LoadHolder hold(program.pid(), kCores);
        for (; exports < 6 && busy_project.size() < 150; ++exports) {
            const Json started = tool("export", {{"action", "start"}, {"expectProject", project},
                                                 {"filename", fmt::format("bench{}", exports)}, {"resolution", "1080p"}});
            ASSERT_FALSE(started.at("isError").get<bool>()) << started.at("text");
            const auto export_start = std::chrono::steady_clock::now();
            std::this_thread::sleep_for(1s);  // the pipeline is under way
            sample(400, running, busy_project, busy_targets);
            while (running()) std::this_thread::sleep_for(100ms);
            export_s += std::chrono::duration<double>(std::chrono::steady_clock::now() - export_start).count();
            const Json done = tool("export", {{"action", "status"}});
            EXPECT_EQ(done.at("data").value("state", ""), "done") << done.at("text");
        }
        export_held = hold.held();
        export_load = load_average();
    }
    std::vector<double> busy_status;
    busy_status.swap(task_status);
    if (trace) print_trace("during the export");

    // Then the quiet editor: its smooth preview built, nothing running.
    EXPECT_TRUE(wait_page("window.__editor.store.state.media.value.proxy.state !== 'building'", 120s));
    std::this_thread::sleep_for(2s);
    if (trace) ASSERT_NO_FATAL_FAILURE(start_trace());
    sample(100, [] { return true; }, quiet_project, quiet_targets);
    std::vector<double> quiet_status;
    quiet_status.swap(task_status);
    if (trace) print_trace("quiet");

    // The same calls on the quiet editor with the machine held at the same load (busy
    // workers beside whatever the program still runs): what the load alone costs them.
    std::vector<double> floor_project, floor_targets, floor_status;
    std::string floor_held;
    {
        LoadHolder hold(program.pid(), kCores);
        std::this_thread::sleep_for(1s);
        if (trace) ASSERT_NO_FATAL_FAILURE(start_trace());
        sample(100, [] { return true; }, floor_project, floor_targets);
        floor_held = hold.held();
        if (trace) print_trace("quiet at the load");
    }
    floor_status.swap(task_status);

    // The editor's media changing while the agent asks: every 400 ms, (a) a field that only
    // a side panel keeps (the recording's milestones: a new list), as the side loads of an
    // opened recording arrive; (b) the preview copy swapping in: the preview goes from the
    // copy to the recording and back (as when a copy is built, removed or built again).
    // Neither should redraw more than what shows that field.
    std::vector<double> media_project, media_targets, swap_project, swap_targets;
    const auto changing = [&](const char* what, const std::string& js, std::vector<double>& project, std::vector<double>& targets) {
        ASSERT_TRUE(eval("(() => { const st = window.__editor.store; const copy = st.state.media.value.previewPath; let n = 0; "
                         "clearInterval(window.__swapTimer); window.__swapTimer = setInterval(() => { const m = st.state.media.value; n++; " +
                         js + " }, 400); return true; })()"));
        if (trace) ASSERT_NO_FATAL_FAILURE(start_trace());
        sample(100, [] { return true; }, project, targets);
        ASSERT_TRUE(eval("(clearInterval(window.__swapTimer), true)"));
        if (trace) print_trace(what);
    };
    ASSERT_NO_FATAL_FAILURE(changing("media", "st.actions.setMedia({ milestones: [] });", media_project, media_targets));
    ASSERT_NO_FATAL_FAILURE(changing("swapping",
                                     "st.actions.setMedia(n % 2 ? { previewPath: m.video, proxy: { state: 'none', pct: 0, error: '' } } "
                                     ": { previewPath: copy, proxy: { state: 'ready', pct: 100, error: '' } });",
                                     swap_project, swap_targets));
    auto seen = eval("(() => { const p = window.__benchProgress; const span = p.length > 1 ? (p[p.length - 1][0] - p[0][0]) / 1000 : 0; "
                     "let most = 0; for (let i = 0, j = 0; i < p.length; i++) { while (p[i][0] - p[j][0] > 1000) j++; most = Math.max(most, i - j + 1); } "
                     "return { count: p.length, span, most }; })()");
    ASSERT_TRUE(seen) << seen.error().message;
    std::printf("mcp editor bench: %d progress events reached the page over %.1f s, at most %d in one second\n",
                seen->value("count", 0), seen->value("span", 0.0), seen->value("most", 0));
    std::printf("mcp editor bench: %d exports, %.1f s in all, %zu calls during them, held at %s; load average %s at their end\n",
                exports, export_s, busy_project.size() + busy_targets.size() + busy_status.size(), export_held.c_str(),
                export_load.c_str());
    std::printf("mcp editor bench: the quiet editor at the same load held at %s\n", floor_held.c_str());
    struct Phase {
        const char* name;
        const std::vector<double>& project;
        const std::vector<double>& targets;
    };
    for (const Phase& ph : {Phase{"quiet", quiet_project, quiet_targets}, Phase{"media", media_project, media_targets},
                            Phase{"swap", swap_project, swap_targets}, Phase{"quiet at the load", floor_project, floor_targets},
                            Phase{"export", busy_project, busy_targets}})
        std::printf("mcp editor bench: %s get_project_info p50 %.2f ms p99 %.2f ms, list_ui_targets p50 %.2f ms p99 %.2f ms\n",
                    ph.name, percentile_ms(ph.project, 0.5), percentile_ms(ph.project, 0.99), percentile_ms(ph.targets, 0.5),
                    percentile_ms(ph.targets, 0.99));
    for (const auto& [name, times] : {std::pair{"quiet", &quiet_status}, std::pair{"quiet at the load", &floor_status},
                                      std::pair{"export", &busy_status}})
        std::printf("mcp editor bench: %s get_task_status p50 %.2f ms p99 %.2f ms max %.2f ms\n", name, percentile_ms(*times, 0.5),
                    percentile_ms(*times, 0.99), percentile_ms(*times, 1.0));
    // Each tool during the export at the load, against the same tool on the quiet editor
    // at the same load.
    for (const auto& [name, during, quiet] : {std::tuple{"get_project_info", &busy_project, &floor_project},
                                              std::tuple{"list_ui_targets", &busy_targets, &floor_targets},
                                              std::tuple{"get_task_status", &busy_status, &floor_status}})
        std::printf("mcp editor bench: at a load of %d, %s p99 %.2f ms max %.2f ms exporting, p99 %.2f ms max %.2f ms quiet\n", kCores,
                    name, percentile_ms(*during, 0.99), percentile_ms(*during, 1.0), percentile_ms(*quiet, 0.99),
                    percentile_ms(*quiet, 1.0));
    const double export_p99 = std::max(percentile_ms(busy_project, 0.99), percentile_ms(busy_targets, 0.99));
    const double loaded_p99 = std::max(percentile_ms(floor_project, 0.99), percentile_ms(floor_targets, 0.99));
    const double quiet_p99 = std::max(percentile_ms(quiet_project, 0.99), percentile_ms(quiet_targets, 0.99));
    std::printf("editor_tools_quiet_at_load_p99_ms: %.3f\n", loaded_p99);
    std::printf("editor_tools_quiet_p99_ms: %.3f\n", quiet_p99);
    std::printf("editor_tools_export_p99_ms: %.3f\n", export_p99);
    std::printf("editor_tools_export_vs_quiet_p99: %.3f\n", quiet_p99 > 0 ? export_p99 / quiet_p99 : 0.0);
}

}  // namespace
