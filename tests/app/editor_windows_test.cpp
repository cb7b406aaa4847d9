#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "app/editor_handover.h"
#include "app/editor_windows.h"
#include "headless_desk.h"
#include "kernel/app.h"
#include "kernel/app_state.h"
#include "kernel/commands.h"
#include "platform/headless_shell.h"
#include "test_support.h"

using namespace velkaro;
using namespace velkaro::app;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// A running headless shell with the application installed.
struct Desk : test::HeadlessDesk {
    Desk() : HeadlessDesk("editor", Json::object(), Ipc::dispatch) {
        install_app({&shell, &state});
        set_editor_timings(20ms, 20ms, 8s);
        HIDDEN_EDITOR_ACTIVE.store(false);
        EDITOR_JOB_DONE.store(false);
    }
    ~Desk() {
        install_app({});
        stop();
        set_editor_services({});
    }

    // The editor window once `pred` holds for it (or nullopt after 5 s).
    template <typename P>
    std::optional<platform::WindowState> editor_when(P pred) {
        for (int i = 0; i < 250; ++i) {
            auto w = shell.window("zoom-export");
            if (w && pred(*w)) return w;
            std::this_thread::sleep_for(20ms);
        }
        return std::nullopt;
    }
    std::optional<platform::WindowState> editor_with_url(const std::string& url) {
        return editor_when([&](const platform::WindowState& w) { return w.options.url == url; });
    }
};

}  // namespace

TEST(EditorWindows, FormEncodingAndAddresses) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"AZaz09*-._", "AZaz09*-._"},
        {"a b", "a+b"},
        {"/v/my clip#1&x=2%+?.mp4", "%2Fv%2Fmy+clip%231%26x%3D2%25%2B%3F.mp4"},
        {"中", "%E4%B8%AD"},
        {"~!'()", "%7E%21%27%28%29"},
    };
    for (const auto& c : cases) EXPECT_EQ(form_urlencode(c.in), c.out) << c.in;

    EXPECT_EQ(editor_video_url("/v/a b.mp4", -1500), "index.html#/zoom-export?video=%2Fv%2Fa+b.mp4&offset=-1500");
    EXPECT_EQ(editor_stitch_url("[\"/a\",\"/b\"]"), "index.html#/zoom-export?stitch=%5B%22%2Fa%22%2C%22%2Fb%22%5D");
    EXPECT_EQ(hidden_editor_url("/p/X.VELKARO"), "index.html#/zoom-export?project=%2Fp%2FX.VELKARO&hidden=1");
    EXPECT_EQ(hidden_editor_url("/v/a.mp4"), "index.html#/zoom-export?video=%2Fv%2Fa.mp4&offset=0&hidden=1");
    EXPECT_EQ(studio_url("/v/a.mp4"), "index.html#/zoom-export?fxonly=1");
    // "&", "%", "+" and "?" in a project path stay part of the value.
    EXPECT_EQ(studio_url("C:\\p\\R&D 100%+?.velkaro"),
              "index.html#/zoom-export?fxonly=1&project=C%3A%2Fp%2FR%26D+100%25%2B%3F.velkaro");
}

TEST(EditorWindows, HiddenEditorSize) {
    const struct {
        double w, h, s, ew, eh;
    } cases[] = {
        {2560, 1440, 1.5, 2560 / 1.5, 912}, {1280, 720, 1, 1280, 700}, {1000, 600, 1, 1100, 700},
        {1920, 1080, 0.5, 1920, 1032},      {0, 0, 1, 1920, 1032},
    };
    for (const auto& c : cases) {
        auto [w, h] = hidden_editor_size(c.w, c.h, c.s);
        EXPECT_NEAR(w, c.ew, 0.01);
        EXPECT_NEAR(h, c.eh, 0.01);
    }
}

// The editor window's size and place come back from their file as written; a file that
// holds no sensible size gives nothing (the window then opens at its default size).
TEST(EditorWindows, TheWindowsSizeAndPlaceSurviveInTheirFile) {
    const auto dir = test::fresh_dir("editor_geometry");
    const auto file = dir / "editor_window.json";
    ASSERT_TRUE(write_editor_geometry(file, {1240, 760, 140, -20}).has_value());
    auto back = read_editor_geometry(file);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->width, 1240);
    EXPECT_EQ(back->height, 760);
    EXPECT_EQ(back->x, 140);
    EXPECT_EQ(back->y, -20);
    const struct {
        const char* text;
        bool size;
        bool place;
    } cases[] = {
        {R"({"width": 1300, "height": 800})", true, false},
        {R"({"width": 1300, "height": 800, "x": 10})", true, false},
        {R"({"width": 1300, "height": 800, "x": 10, "y": 999999})", true, false},
        {R"({"width": 1300.5, "height": 800})", false, false},
        {R"({"width": 0, "height": 800})", false, false},
        {R"({"width": 99999, "height": 800})", false, false},
        {R"({"width": "1300", "height": 800})", false, false},
        {R"([1300, 800])", false, false},
        {R"({"width": 1300, "height": )", false, false},
        {"", false, false},
    };
    for (const auto& c : cases) {
        test::spit(file, c.text);
        auto g = read_editor_geometry(file);
        EXPECT_EQ(g.has_value(), c.size) << c.text;
        if (g) EXPECT_EQ(g->x.has_value(), c.place) << c.text;
    }
    EXPECT_FALSE(read_editor_geometry(dir / "missing.json"));
    test::spit(file, std::string(5000, ' ') + R"({"width": 1300, "height": 800})");
    EXPECT_FALSE(read_editor_geometry(file)) << "a file far larger than a size is not read";
}

TEST(EditorWindows, OpenersReplaceTheOneEditorWindow) {
    Desk desk;
    open_editor_for_project(desk.app(), "/p/a b.velkaro");
    auto w = desk.shell.window("zoom-export");
    ASSERT_TRUE(w);
    EXPECT_EQ(w->options.url, "index.html#/zoom-export?project=%2Fp%2Fa+b.velkaro");
    EXPECT_EQ(w->options.title, "Velkaro Editor");
    EXPECT_TRUE(w->options.title_from_page) << "the page names the project in the title";
    EXPECT_TRUE(w->visible);

    open_editor_for_video(desk.app(), "/v/c.mp4", 2500);
    ASSERT_TRUE(desk.editor_with_url("index.html#/zoom-export?video=%2Fv%2Fc.mp4&offset=2500"));
    ASSERT_TRUE(open_stitch_editor(desk.app(), {"/v/1.mp4", "/v/2.mp4"}).has_value());
    ASSERT_TRUE(desk.editor_with_url(editor_stitch_url("[\"/v/1.mp4\",\"/v/2.mp4\"]")));
    EXPECT_EQ(desk.shell.window_labels().size(), 1u);


    auto is_open = [&] {
        auto p = std::make_shared<std::promise<Result<Json>>>();
        auto f = p->get_future();
        desk.shell.invoke("settings", "is_highlight_editor_open", Json::object(),
                          [p](Result<Json> r) { p->set_value(std::move(r)); });
        auto r = f.get();
        return r && *r == Json(true);
    };
    static const bool registered = [] {
        register_editor_windows_commands();
        return true;
    }();
    (void)registered;
    EXPECT_TRUE(is_open());
    ASSERT_TRUE(desk.shell.destroy_window("zoom-export").has_value());
    EXPECT_FALSE(is_open());
}

TEST(EditorWindows, BusyHiddenEditorIsShownInsteadOfReplaced) {
    Desk desk;
    open_hidden_editor(desk.app(), "/p/agent.velkaro");
    auto hidden = desk.editor_when([](const platform::WindowState&) { return HIDDEN_EDITOR_ACTIVE.load(); });
    ASSERT_TRUE(hidden);
    EXPECT_FALSE(hidden->visible);
    EXPECT_TRUE(hidden->options.skip_taskbar);
    EXPECT_EQ(hidden->options.url, "index.html#/zoom-export?project=%2Fp%2Fagent.velkaro&hidden=1");

    // The user asks for an editor while the agent's job runs: the hidden one is shown.
    open_editor_for_project(desk.app(), "/p/user.velkaro");
    auto shown = desk.shell.window("zoom-export");
    ASSERT_TRUE(shown);
    EXPECT_TRUE(shown->visible);
    EXPECT_EQ(shown->options.url, hidden->options.url);
    EXPECT_FALSE(HIDDEN_EDITOR_ACTIVE.load());
    bool revealed = false;
    for (const auto& e : desk.shell.events_received("zoom-export")) revealed |= e.event == "editor-revealed";
    EXPECT_TRUE(revealed);

    // After the job is done, a new request replaces the hidden editor.
    open_hidden_editor(desk.app(), "/v/agent.mp4");
    ASSERT_TRUE(desk.editor_when([](const platform::WindowState& w) {
        return HIDDEN_EDITOR_ACTIVE.load() && w.options.url.find("video=") != std::string::npos;
    }));
    EDITOR_JOB_DONE.store(true);
    open_editor_for_project(desk.app(), "/p/user.velkaro");
    auto replaced = desk.shell.window("zoom-export");
    ASSERT_TRUE(replaced);
    EXPECT_EQ(replaced->options.url, "index.html#/zoom-export?project=%2Fp%2Fuser.velkaro");
    EXPECT_FALSE(HIDDEN_EDITOR_ACTIVE.load());
}

TEST(EditorWindows, StudioFallsBackToTheFileManagerWhenTheEditorStays) {
    Desk desk;
    std::string shown_path;
    set_editor_services({nullptr, [&](const std::string& p) { shown_path = p; }});
    open_editor_for_project(desk.app(), "/p/a.velkaro");
    // No close handler here: the open editor refuses to close, so the label stays taken.
    open_highlight_studio_window(desk.app(), "/p/a.velkaro");
    EXPECT_EQ(shown_path, "/p/a.velkaro");
    ASSERT_TRUE(desk.shell.destroy_window("zoom-export").has_value());
    open_highlight_studio_window(desk.app(), "/p/a.velkaro");
    auto w = desk.shell.window("zoom-export");
    ASSERT_TRUE(w);
    EXPECT_FALSE(w->options.decorations);
    EXPECT_EQ(w->options.width, 1400);
    EXPECT_EQ(w->options.url, "index.html#/zoom-export?fxonly=1&project=%2Fp%2Fa.velkaro");
}

TEST(EditorWindows, BlankPageWatchdogReloadsOnlyItsOwnWindow) {
    Desk desk;
    velkaro::test::LogCapture log("app");
    std::atomic<std::int64_t> started{0};
    set_editor_services({[&] { return started.load(); }, nullptr});
    set_editor_timings(20ms, 20ms, 150ms);

    // Replaced before its wait ends: the first window's watchdog does nothing.
    open_editor_for_project(desk.app(), "/p/a.velkaro");
    open_editor_for_project(desk.app(), "/p/b.velkaro");
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(log.count("[Editor] blank webview: no js-start 8s after create → reload"), 1);
    EXPECT_EQ(log.count("[Editor] blank webview persists after reload"), 1);

    // A page that reports its start in time is left alone.
    open_editor_for_project(desk.app(), "/p/c.velkaro");
    started.store(std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch()).count() + 1000);
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(log.count("[Editor] blank webview: no js-start 8s after create → reload"), 1);
}
