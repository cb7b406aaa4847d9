// The daily window: opened on its own thread, destroyed when daily mode ends, a close
// request ends daily mode, the live zoom follows `liveZoomAutoArm`.
#include <atomic>

#include "fixture.h"
#include "input/mouse_hook.h"
#include "kernel/run_state.h"
#include "platform/display_affinity.h"
#include "settings/daily_window.h"

using namespace velkaro;
using namespace velkaro::settings;
using namespace velkaro::settings::test;

namespace {

struct Calls {
    std::atomic<int> hook_started{0}, hook_stopped{0}, pen_reset{0}, armed{0}, released{0};
    std::atomic<int> offset_x{-1};
    void install() {
        set_daily_services({[this](app::AppHandle) { ++hook_started; }, [this] { ++hook_stopped; },
                            [this] { ++pen_reset; }, [this](int x, int) { offset_x = x; },
                            [this](app::AppHandle) { ++armed; },
                            [this] {
                                ++released;
                                return armed.load() > 0;
                            }});
    }
    ~Calls() { set_daily_services({}); }
};

// The program with its settings window open and daily mode off, the daily window's
// services counted in `calls`.
struct DailyDesk {
    App app;
    Calls calls;
    explicit DailyDesk(const std::string& name, Json settings = Json::object()) : app(name, std::move(settings)) {
        app.open_window("settings");
        calls.install();
        app::daily_mode_on = false;
    }
};

bool wait_for(const std::function<bool()>& cond) {
    for (int i = 0; i < 500; ++i) {
        if (cond()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

}  // namespace

TEST(DailyWindow, ToggleOpensAPreparedWindowAndToggleAgainDestroysIt) {
    DailyDesk desk("daily", Json{{"liveZoomAutoArm", true}});
    auto& [app, calls] = desk;
    LogCapture log("cmd_settings");

    ASSERT_TRUE(app.call("toggle_daily_mode", {{"payload", Json::object()}}).has_value());
    ASSERT_TRUE(wait_for([&] { return !app.events("settings", "daily-mode-changed").empty(); }));
    EXPECT_EQ(app.events("settings", "daily-mode-changed")[0], true);
    EXPECT_TRUE(app::daily_mode_on.load());
    auto w = app.shell.window("daily");
    ASSERT_TRUE(w.has_value());
    EXPECT_EQ(w->options.url, "index.html#/daily");
    EXPECT_EQ(w->options.title, "Velkaro DailyMode");
    EXPECT_FALSE(w->options.decorations);
    EXPECT_TRUE(w->options.transparent);
    EXPECT_TRUE(w->options.skip_taskbar);
    EXPECT_TRUE(w->always_on_top);
    EXPECT_TRUE(w->ignore_cursor_events);
    EXPECT_TRUE(w->visible);
    EXPECT_EQ(w->x, 0);
    EXPECT_EQ(w->y, 0);
    EXPECT_EQ(calls.hook_started, 1);
    EXPECT_EQ(calls.offset_x, 0);
    EXPECT_EQ(calls.armed, 1);
    EXPECT_TRUE(wait_for([&] { return log.count("[DailyMode] Created dynamically (") == 1; }));

    ASSERT_TRUE(app.call("toggle_daily_mode", {{"payload", true}}).has_value());
    EXPECT_FALSE(app.shell.window("daily").has_value());
    EXPECT_FALSE(app::daily_mode_on.load());
    EXPECT_EQ(calls.pen_reset, 1);
    EXPECT_EQ(calls.hook_stopped, 1);
    EXPECT_EQ(calls.released, 1);
    auto events = app.events("settings", "daily-mode-changed");
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1], false);
    EXPECT_EQ(log.count("[DailyMode] Destroyed (memory freed)"), 1);
}

TEST(DailyWindow, CloseRequestEndsDailyModeAndOnlyBooleanTrueArmsTheLiveZoom) {
    DailyDesk desk("daily_close", Json{{"liveZoomAutoArm", "true"}});
    auto& [app, calls] = desk;
    open_daily_window(app.handle());
    ASSERT_TRUE(app::daily_mode_on.load());
    EXPECT_EQ(calls.armed, 0);

    EXPECT_FALSE(on_daily_window_event(app.handle(), {platform::WindowEvent::Kind::CloseRequested, "settings"}));
    EXPECT_TRUE(on_daily_window_event(app.handle(), {platform::WindowEvent::Kind::CloseRequested, "daily"}));
    EXPECT_FALSE(app::daily_mode_on.load());
    EXPECT_FALSE(app.shell.window("daily").has_value());
    EXPECT_EQ(calls.hook_stopped, 1);
    EXPECT_EQ(calls.pen_reset, 0);  // the close path leaves the pen state alone
    EXPECT_EQ(app.events("settings", "daily-mode-changed").back(), false);

    // With daily mode off, show and re-raise do nothing.
    ASSERT_TRUE(app.call("show_daily_window").has_value());
    ASSERT_TRUE(app.call("reassert_topmost").has_value());
    EXPECT_FALSE(app.shell.window("daily").has_value());
}

TEST(DailyWindow, DailyModeRunsTheRealInputHooks) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display";
    App app("daily_hooks");
    app.open_window("settings");
    set_daily_services({});
    app::daily_mode_on = false;
    toggle_daily_window(app.handle());
    ASSERT_TRUE(wait_for([&] { return app::daily_mode_on.load(); }));
    EXPECT_TRUE(wait_for([] { return input::mouse_hook_running(); }));
    toggle_daily_window(app.handle());
    EXPECT_FALSE(input::mouse_hook_running());
    EXPECT_FALSE(app.shell.window("daily").has_value());
}

TEST(DailyWindow, ShowingKeepsItOutOfTheTaskbar) {
    DailyDesk desk("daily_show");
    auto& [app, calls] = desk;
    open_daily_window(app.handle());
    ASSERT_TRUE(app.shell.window("daily").has_value());
    LogCapture log("cmd_settings");

    conceal_daily_window(app.handle());
    EXPECT_FALSE(app.shell.window("daily")->visible);
    // Something gave the window a taskbar entry while it was hidden: showing takes it away.
    ASSERT_TRUE(app.shell.set_skip_taskbar("daily", false));
    ASSERT_TRUE(app.call("show_daily_window").has_value());
    auto w = app.shell.window("daily");
    EXPECT_TRUE(w->visible);
    EXPECT_TRUE(w->skip_taskbar);
    EXPECT_EQ(log.count("[DailyMode] Re-applied taskbar-hidden window style"), 1);
    present_daily_window(app.handle());  // already right: nothing to re-apply
    EXPECT_EQ(log.count("[DailyMode] Re-applied taskbar-hidden window style"), 1);
    ASSERT_TRUE(on_daily_window_event(app.handle(), {platform::WindowEvent::Kind::CloseRequested, "daily"}));
}

// The notes window and the keystroke chips' window come and go with the daily window and
// are left out of the program's captures while they are there; the chips' window is a strip
// along the bottom of the screen, not a second window over the whole screen (each chip
// redraws its window), and the notes window comes with the first toast. Showing the daily
// window tells its page so.
TEST(DailyWindow, TheNotesWindowsFollowTheDailyWindowAndAreLeftOutOfCaptures) {
    DailyDesk desk("daily_notes_window");
    auto& [app, calls] = desk;
    open_daily_window(app.handle());
    EXPECT_FALSE(app.shell.window(kDailyNotesLabel).has_value()) << "a notes window with nothing to show";
    const Json toast{{"toasts", Json::array({Json{{"id", 1}, {"text", "Copied"}, {"kind", "ok"}}})}};
    ASSERT_TRUE(app.call("set_daily_notes", {{"payload", toast}}).has_value());
    const auto [screen_w, screen_h] = primary_screen_logical_size();
    const struct {
        const char* label;
        const char* title;
        const char* url;
    } windows[] = {{kDailyNotesLabel, kDailyNotesTitle, "index.html#/daily-notes"},
                   {kDailyKeysLabel, kDailyKeysTitle, "index.html#/daily-keys"}};
    for (const auto& w : windows) {
        SCOPED_TRACE(w.label);
        auto n = app.shell.window(w.label);
        ASSERT_TRUE(n.has_value());
        EXPECT_EQ(n->options.url, w.url);
        EXPECT_TRUE(n->options.transparent);
        EXPECT_TRUE(n->always_on_top);
        EXPECT_TRUE(n->ignore_cursor_events);
        EXPECT_TRUE(n->visible);
        EXPECT_EQ(platform::window_capture_excluded(w.title), std::optional<bool>(true));
    }
    auto keys = app.shell.window(kDailyKeysLabel);
    ASSERT_TRUE(keys.has_value());
    EXPECT_EQ(keys->width, screen_w);
    EXPECT_LE(keys->height, screen_h / 6) << "the chips' window covers more than the chips' strip";
    EXPECT_EQ(keys->y + keys->height, screen_h) << "the strip ends at the bottom of the screen";

    conceal_daily_window(app.handle());
    ASSERT_TRUE(app.call("show_daily_window").has_value());
    EXPECT_EQ(app.events("daily", "daily-window-shown").size(), 1u);

    ASSERT_TRUE(on_daily_window_event(app.handle(), {platform::WindowEvent::Kind::CloseRequested, "daily"}));
    for (const auto& w : windows) {
        EXPECT_FALSE(app.shell.window(w.label).has_value()) << w.label;
        EXPECT_FALSE(platform::window_capture_excluded(w.title).has_value()) << w.label;
    }
}

// What the daily page sends its notes windows: kept as the windows show it, sent on to the
// window whose part changed, and refused whole when it is not what the windows show.
TEST(DailyWindow, TheNotesCommandPassesOnWhatTheWindowsShowAndRefusesTheRest) {
    DailyDesk desk("daily_notes_cmd");
    auto& [app, calls] = desk;
    open_daily_window(app.handle());
    const Json good{{"quiet", false},
                    {"notice", "Highlighter on"},
                    {"toasts", Json::array({Json{{"id", 1}, {"text", "这一天没有录像清单"}, {"kind", "error"}}})}};
    ASSERT_TRUE(app.call("set_daily_notes", {{"payload", good}}).has_value());
    for (const char* label : {kDailyNotesLabel, kDailyKeysLabel}) {
        auto sent = app.events(label, "daily-notes-changed");
        ASSERT_EQ(sent.size(), 1u) << label;
        EXPECT_EQ(sent[0], good) << label;
    }
    EXPECT_EQ(*app.call("get_daily_notes"), good);
    // Each window hears only of what it shows: the chips going quiet is no news for the
    // notes window, nor a new notice for the chips' window.
    Json quiet = good;
    quiet["quiet"] = true;
    ASSERT_TRUE(app.call("set_daily_notes", {{"payload", quiet}}).has_value());
    auto keys_sent = app.events(kDailyKeysLabel, "daily-notes-changed");
    ASSERT_EQ(keys_sent.size(), 2u);
    EXPECT_EQ(keys_sent[1], quiet);
    EXPECT_EQ(app.events(kDailyNotesLabel, "daily-notes-changed").size(), 1u) << "the notes window heard of the chips";
    Json next_notice = quiet;
    next_notice["notice"] = "Laser on";
    ASSERT_TRUE(app.call("set_daily_notes", {{"payload", next_notice}}).has_value());
    EXPECT_EQ(app.events(kDailyNotesLabel, "daily-notes-changed").size(), 2u);
    EXPECT_EQ(app.events(kDailyKeysLabel, "daily-notes-changed").size(), 2u) << "the chips' window heard of a notice";
    ASSERT_TRUE(app.call("set_daily_notes", {{"payload", good}}).has_value());
    // Nothing shown: no toasts, no notice, the chips not quiet.
    EXPECT_EQ(*daily_notes_from(Json::object()), (Json{{"quiet", false}, {"notice", nullptr}, {"toasts", Json::array()}}));

    const Json nine = [] {
        Json a = Json::array();
        for (int i = 0; i < 9; ++i) a.push_back({{"id", i}, {"text", "A"}, {"kind", "ok"}});
        return a;
    }();
    const struct {
        const char* what;
        Json payload;
    } bad[] = {
        {"not an object", Json::array()},
        {"toasts not a list", {{"toasts", "A"}}},
        {"a toast without an id", {{"toasts", Json::array({Json{{"text", "A"}}})}}},
        {"a text that is not one", {{"toasts", Json::array({Json{{"id", 1}, {"text", 5}}})}}},
        {"too many toasts", {{"toasts", nine}}},
        {"quiet not a truth", {{"quiet", "yes"}}},
        {"a text too long", {{"notice", std::string(601, 'x')}}},
        {"an unknown toast kind", {{"toasts", Json::array({Json{{"id", 1}, {"kind", "<b>"}, {"text", "x"}}})}}},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(app.call("set_daily_notes", {{"payload", c.payload}}).has_value());
    }
    EXPECT_EQ(app.events(kDailyNotesLabel, "daily-notes-changed").size(), 3u) << "a refused payload was sent on";
    EXPECT_EQ(*app.call("get_daily_notes"), good);
    ASSERT_TRUE(on_daily_window_event(app.handle(), {platform::WindowEvent::Kind::CloseRequested, "daily"}));
}

// The toasts' window holds a whole screen of pixels and shows nothing nearly all the time:
// it is there only while a notice or a toast shows, stays through a burst of toasts, goes
// once nothing has shown for a while and comes back, left out of the captures again, with
// the next toast, which its page reads as it starts. The chips going quiet or not is none
// of its business; without the daily window no toast makes it.
TEST(DailyWindow, TheToastsWindowIsThereOnlyWhileSomethingShows) {
    DailyDesk desk("daily_toasts_window");
    auto& [app, calls] = desk;
    set_daily_notes_idle(300ms);
    struct RestoreIdle {
        ~RestoreIdle() { set_daily_notes_idle(kDailyNotesIdle); }
    } restore;
    LogCapture log("cmd_settings");
    auto notes = [](Json notice, std::vector<int> toasts, bool quiet = false) {
        Json list = Json::array();
        for (int id : toasts) list.push_back({{"id", id}, {"text", "Toast " + std::to_string(id)}, {"kind", "info"}});
        return Json{{"quiet", quiet}, {"notice", std::move(notice)}, {"toasts", std::move(list)}};
    };
    auto set = [&](const Json& n) { ASSERT_TRUE(app.call("set_daily_notes", {{"payload", n}}).has_value()); };
    auto there = [&] { return app.shell.window(kDailyNotesLabel).has_value(); };
    auto excluded = [] { return platform::window_capture_excluded(kDailyNotesTitle); };

    ASSERT_NO_FATAL_FAILURE(set(notes(nullptr, {})));
    open_daily_window(app.handle());
    ASSERT_NO_FATAL_FAILURE(set(notes(nullptr, {}, true)));
    EXPECT_FALSE(there()) << "made for the chips going quiet";
    EXPECT_FALSE(excluded().has_value());

    const struct {
        const char* what;
        Json first;
    } comes[] = {{"a toast", notes(nullptr, {1})}, {"a notice", notes("Laser on", {})}};
    for (const auto& c : comes) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(set(c.first));
        ASSERT_TRUE(there());
        auto w = app.shell.window(kDailyNotesLabel);
        EXPECT_EQ(w->options.url, "index.html#/daily-notes");
        EXPECT_TRUE(w->visible);
        EXPECT_TRUE(w->always_on_top);
        EXPECT_TRUE(w->ignore_cursor_events);
        EXPECT_FALSE(w->options.focus) << "it would take the keyboard as it maps";
        EXPECT_EQ(excluded(), std::optional<bool>(true));
        EXPECT_EQ(*app.call("get_daily_notes"), c.first) << "its page would start without it";
        // A burst: one toast goes as the next comes a moment later, and then the last goes.
        ASSERT_NO_FATAL_FAILURE(set(notes(nullptr, {})));
        ASSERT_NO_FATAL_FAILURE(set(notes(nullptr, {2})));
        std::this_thread::sleep_for(450ms);
        EXPECT_TRUE(there()) << "closed while a toast shows";
        ASSERT_NO_FATAL_FAILURE(set(notes(nullptr, {})));
        EXPECT_TRUE(there()) << "closed at once, not a while after the last toast";
        EXPECT_TRUE(wait_for([&] { return !there(); })) << "still there with nothing to show";
        EXPECT_FALSE(excluded().has_value());
        EXPECT_TRUE(app.shell.window(kDailyKeysLabel).has_value()) << "the chips' window went with it";
    }
    EXPECT_EQ(log.count("[DailyMode] notes window closed: nothing to show"), 2);

    // Daily mode ending takes it with it, toast or not; a toast then makes none.
    ASSERT_NO_FATAL_FAILURE(set(notes(nullptr, {3})));
    ASSERT_TRUE(there());
    toggle_daily_window(app.handle());
    EXPECT_FALSE(there());
    EXPECT_FALSE(excluded().has_value());
    ASSERT_NO_FATAL_FAILURE(set(notes(nullptr, {4})));
    EXPECT_FALSE(there());
    ASSERT_NO_FATAL_FAILURE(set(notes(nullptr, {})));
}
