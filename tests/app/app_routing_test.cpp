// Routing of the application core against a headless shell in this process: record
// toggles, tray menu, second launches, exit_app, the headless runner and the emitter.
#include <chrono>
#include <future>
#include <thread>

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app/all_day_sign.h"
#include "app/desktop_icons.h"
#include "app/headless_runner.h"
#include "app/record_toggle.h"
#include "app/second_instance.h"
#include "app/setup.h"
#include "app/shutdown.h"
#include "app/start_args.h"
#include "app/tray_menu.h"
#include "app/watchdog.h"
#include "kernel/app_state.h"
#include "kernel/commands.h"
#include "kernel/cursor_lane.h"
#include "kernel/events.h"
#include "platform/desktop_icons.h"
#include "platform/display_affinity.h"
#include "platform/headless_shell.h"
#include "platform/system_cursors.h"
#include "platform/tray.h"
#include "headless_desk.h"
#include "test_support.h"
#include "util/atomic_json.h"

using namespace velkaro;
using namespace velkaro::app;
using namespace std::chrono_literals;
using test::LogCapture;
using test::PendingCall;

namespace {

platform::WindowOptions labelled_window(const std::string& label) {
    platform::WindowOptions o;
    o.label = label;
    o.url = "index.html#/" + label;
    return o;
}

std::vector<std::string> event_names(const platform::HeadlessShell& shell, const std::string& label) {
    std::vector<std::string> names;
    for (const auto& e : shell.events_received(label)) names.push_back(e.event);
    return names;
}

class AppRouting : public ::testing::Test {
protected:
    void SetUp() override {
        dir = test::fresh_dir("routing");
        state = std::make_unique<AppState>(dir / "settings.json", dir, Json::object());
        handle = AppHandle{&shell, state.get()};
        install_app(handle);
    }
    // The app's registration installs the path rule for every call; the tests of single
    // modules that share this program dispatch without it.
    void TearDown() override {
        stop_headless_runner();  // its threads must not reach the shell this fixture owns
        install_app({});
        set_argument_check(nullptr);
    }

    std::filesystem::path dir;
    // Stands in for a shell whose windows load pages: the tests play the pages.
    platform::HeadlessShell shell{[] {
        platform::HeadlessShellOptions o;
        o.web_views = true;
        return o;
    }()};
    std::unique_ptr<AppState> state;
    AppHandle handle;
};

}  // namespace

TEST_F(AppRouting, RecordToggleGoesThroughBackgroundThenDaily) {
    LogCapture log("app");
    route_record_toggle(handle);  // no window yet: nothing at all
    EXPECT_EQ(log.count("[Record]"), 0);

    ASSERT_TRUE(shell.create_window(labelled_window("daily")));
    route_record_toggle(handle);
    EXPECT_EQ(event_names(shell, "daily"), std::vector<std::string>{"toggle-screen-record"});
    EXPECT_EQ(log.count("[Record] toggle → background window"), 0);

    ASSERT_TRUE(shell.create_window(labelled_window("background")));
    ASSERT_TRUE(shell.create_window(labelled_window("settings")));
    route_record_toggle(handle);
    EXPECT_EQ(event_names(shell, "background"), std::vector<std::string>{"toggle-screen-record"});
    EXPECT_EQ(shell.events_received("daily").size(), 2u);
    EXPECT_EQ(shell.events_received("daily").back().payload, nullptr);
    EXPECT_TRUE(shell.events_received("settings").empty());
    EXPECT_EQ(log.count("[Record] toggle → background window"), 1);

    route_record_toggle_delayed(handle);
    EXPECT_EQ(shell.events_received("background").size(), 1u);
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(shell.events_received("background").size(), 2u);
    EXPECT_EQ(log.count("[Record] toggle → background window"), 1) << "the delayed toggle logs nothing";
}

TEST_F(AppRouting, RecordToggleRequestSaysWhetherTheBackgroundWindowHeardIt) {
    LogCapture log("app");
    ASSERT_TRUE(shell.create_window(labelled_window("daily")));
    request_record_toggle(handle);
    EXPECT_EQ(log.count("[toggle_recording] background window NOT found!"), 1);
    EXPECT_EQ(event_names(shell, "daily"), std::vector<std::string>{"toggle-screen-record"});

    ASSERT_TRUE(shell.create_window(labelled_window("background")));
    request_record_toggle(handle);
    EXPECT_EQ(log.count("[toggle_recording] Emitted to background window"), 1);
    EXPECT_EQ(event_names(shell, "background"), std::vector<std::string>{"toggle-screen-record"});
    EXPECT_EQ(shell.events_received("daily").size(), 2u);
    EXPECT_EQ(log.count("[toggle_recording] background window NOT found!"), 1);
}

TEST_F(AppRouting, TrayMenuLanguageAndItems) {
    struct Case {
        Json language;
        MenuLanguage expected;
    };
    const std::vector<Case> cases = {
        {"  ZH-Hant-TW ", MenuLanguage::TraditionalChinese},
        {"zh-hk", MenuLanguage::TraditionalChinese},
        {"zh_tw", MenuLanguage::TraditionalChinese},
        {"zh_mo", MenuLanguage::SimplifiedChinese},
        {"zh-mo", MenuLanguage::TraditionalChinese},
        {"zh", MenuLanguage::SimplifiedChinese},
        {"z", MenuLanguage::English},
        {"en-US", MenuLanguage::English},
    };
    for (const auto& c : cases) {
        state->update_settings([&](Json& doc) { doc["language"] = c.language; });
        EXPECT_EQ(tray_language_for_tag(tray_language_tag(handle)), c.expected) << c.language.dump();
    }
    // No usable setting and no system language: Simplified Chinese.
    state->update_settings([](Json& doc) { doc["language"] = 5; });
    for (const char* var : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) ::unsetenv(var);
    EXPECT_EQ(tray_language_for_tag(tray_language_tag(handle)), MenuLanguage::SimplifiedChinese);
    ::setenv("LANG", "zh_TW.UTF-8", 1);
    EXPECT_EQ(tray_language_for_tag(tray_language_tag(handle)), MenuLanguage::TraditionalChinese);
    ::setenv("LANG", "en_GB.UTF-8", 1);
    auto menu = build_tray_menu(handle, true);
    ASSERT_EQ(menu.size(), 8u);
    EXPECT_EQ(menu[0], (TrayMenuItem{"toggle-record", "Stop recording", true, false}));
    EXPECT_EQ(menu[2].text, "Open settings");
    EXPECT_EQ(menu[4].text, "Quit");
    EXPECT_EQ(menu[6], (TrayMenuItem{"spacer", " ", false, false}));
    for (int i : {1, 3, 5, 7}) EXPECT_TRUE(menu[i].separator);
    EXPECT_EQ(tray_menu_items(MenuLanguage::TraditionalChinese, false)[0].text, "開始錄製");
    EXPECT_EQ(tray_menu_items(MenuLanguage::SimplifiedChinese, false)[4].text, "退出");
}

TEST_F(AppRouting, TrayShowRebuildsTheSettingsWindow) {
    EXPECT_FALSE(shell.window("settings"));
    on_tray_menu_event(handle, "show");
    auto w = shell.window("settings");
    ASSERT_TRUE(w);
    EXPECT_EQ(w->options.url, "index.html#/settings");
    EXPECT_EQ(w->options.title, "Velkaro Pro");
    EXPECT_TRUE(w->visible);
    // Closing it destroys it and remembers its size for the next build.
    ASSERT_TRUE(shell.set_window_size("settings", 900, 700));
    on_window_event(handle, {platform::WindowEvent::Kind::CloseRequested, "settings"});
    EXPECT_FALSE(shell.window("settings"));
    on_tray_menu_event(handle, "show");
    ASSERT_TRUE(shell.window("settings"));
    EXPECT_EQ(shell.window("settings")->options.width, 900);
    // Closed while minimised: the size is not remembered.
    ASSERT_TRUE(shell.set_window_size("settings", 600, 650));
    ASSERT_TRUE(shell.set_minimized("settings", true));
    on_window_event(handle, {platform::WindowEvent::Kind::CloseRequested, "settings"});
    on_tray_menu_event(handle, "show");
    EXPECT_EQ(shell.window("settings")->options.width, 900);
    on_tray_menu_event(handle, "spacer");  // nothing
}

TEST_F(AppRouting, SecondLaunchRequests) {
    LogCapture log("app");
    start_cursor_lane();
    std::atomic<int> applied{0};
    set_cursor_scheme_applier([&](AppHandle, const Json& id) -> Result<Json> {
        if (!on_cursor_lane()) return fail("not on the lane");
        ++applied;
        return id;
    });

    on_second_instance(handle, {"velkaro", "--demo-state", "page="}, "/");
    ASSERT_TRUE(shell.window("settings")) << "the settings window is rebuilt for a demo page";
    auto events = shell.events_received("settings");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].event, "demo-navigate");
    EXPECT_EQ(events[0].payload, "");
    EXPECT_TRUE(log.contains("[SingleInstance] demo-state page= shown=true"));

    on_second_instance(handle, {"velkaro", "--demo-state", "scheme=scheme_builtin_gaming_red"}, "/");
    ASSERT_TRUE(wait_for_cursor_lane(5s));
    EXPECT_EQ(applied.load(), 1);
    EXPECT_TRUE(log.contains("[SingleInstance] demo-state scheme=scheme_builtin_gaming_red ok=true"));

    on_second_instance(handle, {"velkaro", "--demo-state", "page"}, "/");
    EXPECT_TRUE(log.contains("[SingleInstance] demo-state: unknown key page"));
    on_second_instance(handle, {"velkaro", "--demo-state"}, "/");
    on_second_instance(handle, {"velkaro", "--open-editor"}, "/");
    EXPECT_EQ(log.count("[SingleInstance] Another instance tried to start — blocked"), 2);
    EXPECT_EQ(shell.events_received("settings").size(), 1u);
    // A plain start of the program again brings a closed home window back.
    ASSERT_TRUE(shell.destroy_window("settings"));
    on_second_instance(handle, {"velkaro"}, "/");
    EXPECT_EQ(log.count("[SingleInstance] Another instance tried to start — blocked"), 3);
    EXPECT_TRUE(shell.window("settings"));
}

TEST_F(AppRouting, ExitAppOutsideOneShotOnlyRemovesTheRunner) {
    register_app_commands();
    set_pending_headless_job(HeadlessJob{"p.velkaro", "", ""});
    ASSERT_TRUE(shell.create_window(headless_runner_window_options()));
    PendingCall c;
    ASSERT_TRUE(route_invoke(c.make("exit_app", Json::object(), "headless-export")));
    EXPECT_EQ(*c.get(), nullptr);
    // The window goes after the reply, through the UI queue.
    shell.post_to_ui([&] { shell.request_exit(0); });
    EXPECT_EQ(shell.run_event_loop(), 0);
    EXPECT_FALSE(shell.window("headless-export"));
    EXPECT_FALSE(pending_headless_job());
    EXPECT_FALSE(QUIT_REQUESTED.load());

    PendingCall again;  // nothing left to remove: still answers null
    ASSERT_TRUE(route_invoke(again.make("exit_app")));
    EXPECT_EQ(*again.get(), nullptr);

    PendingCall status;
    ASSERT_TRUE(route_invoke(status.make("get_daily_mode_status")));
    EXPECT_EQ(*status.get(), false);
}

TEST_F(AppRouting, HeadlessRunnerGivesUpOnlyOnASilentPage) {
    LogCapture log("app");
    // Waits for the runner window to come or go (its thread runs on its own schedule).
    auto window_becomes = [&](bool present, std::chrono::milliseconds limit = 5s) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (shell.window("headless-export").has_value() != present) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(5ms);
        }
        return true;
    };
    set_pending_headless_job(HeadlessJob{"a.velkaro", "", ""});
    start_headless_runner(handle, 300ms);
    ASSERT_TRUE(window_becomes(true));
    EXPECT_FALSE(shell.window("headless-export")->visible);
    // The job, with why this project cannot be exported (the page fails with it).
    const std::string job = R"({"project":"a.velkaro","out":"","name":"","error":"Refused: a.velkaro is not an absolute path"})";
    EXPECT_EQ(read_headless_job().dump(), job);
    EXPECT_EQ(read_headless_job().dump(), job) << "asking twice";
    std::this_thread::sleep_for(400ms);
    EXPECT_TRUE(shell.window("headless-export")) << "a page that asked is never given up on";

    // A newer runner replaces the window; the older give-up does nothing, the new one acts
    // once its page has been silent for the whole wait after its window exists.
    start_headless_runner(handle, 600ms);
    ASSERT_TRUE(window_becomes(false)) << "the old window goes first";
    ASSERT_TRUE(window_becomes(true));
    const auto created = std::chrono::steady_clock::now();
    ASSERT_TRUE(window_becomes(false));
    EXPECT_GE(std::chrono::steady_clock::now() - created, 300ms) << "given up before its time";
    EXPECT_FALSE(pending_headless_job());
    EXPECT_EQ(log.count("[Headless] runner page never asked for its job within 30 s"), 1);
    EXPECT_FALSE(QUIT_REQUESTED.load()) << "outside one-shot mode the program keeps running";
}

namespace {

// A launch's end of the single-instance channel: the result the instance sent.
struct WaitingLaunch {
    int fds[2] = {-1, -1};
    std::shared_ptr<platform::LaunchAnswer> answer;
    WaitingLaunch() {
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        answer = std::make_shared<platform::LaunchAnswer>(fds[0]);
    }
    ~WaitingLaunch() { ::close(fds[1]); }
    // "status text" from the result frame (signs of life skipped), or "" when none came.
    std::string result() {
        std::string all;
        char buf[4096];
        for (;;) {
            const auto n = ::read(fds[1], buf, sizeof buf);
            if (n <= 0) break;
            all.append(buf, static_cast<std::size_t>(n));
        }
        const auto at = all.find('R');
        if (at == std::string::npos) return "";
        auto part = [&](std::size_t& i) {
            std::uint32_t len = 0;
            for (int b = 0; b < 4; ++b) len |= static_cast<std::uint32_t>(static_cast<unsigned char>(all[i + b])) << (8 * b);
            std::string text = all.substr(i + 4, len);
            i += 4 + len;
            return text;
        };
        std::size_t i = at + 1;
        const std::string status = part(i);
        return status + " " + part(i);
    }
};

}  // namespace

// What the runner page says of its export reaches the launch that asked for it, and the
// status is what the disk shows: 0 only for a film that is there.
TEST_F(AppRouting, TheRunnerPagesOutcomeAnswersTheLaunchThatAskedForTheExport) {
    register_app_commands();
    const auto film = dir / "film.mp4";
    test::spit(film, std::string(4096, 'x'));
    const auto empty = dir / "empty.mp4";
    test::spit(empty, "");
    struct Case {
        Json said;
        std::string heard;
    };
    const std::vector<Case> cases = {
        {Json{{"film", film.string()}}, "0 " + film.string()},
        {Json{{"film", (dir / "gone.mp4").string()}}, "1 The export said it wrote " + (dir / "gone.mp4").string() + ", but there is no film there"},
        {Json{{"film", empty.string()}}, "1 The export said it wrote " + empty.string() + ", but there is no film there"},
        {Json{{"error", "Failed to load project: unexpected end of input"}}, "1 Failed to load project: unexpected end of input"},
        {Json::object(), "1 The export runner ended without saying how the export went"},
    };
    for (const auto& c : cases) {
        WaitingLaunch launch;
        set_pending_headless_job(HeadlessJob{"p.velkaro", film.string(), ""});
        start_headless_runner(handle, 30s, launch.answer);
        launch.answer.reset();
        EXPECT_TRUE(headless_job_running());
        PendingCall call;
        ASSERT_TRUE(route_invoke(call.make("exit_app", c.said, "headless-export")));
        EXPECT_EQ(*call.get(), nullptr);
        EXPECT_FALSE(headless_job_running());
        EXPECT_EQ(launch.result(), c.heard) << c.said.dump();
    }

    // A newer request replaces a job a launch still waits for: that launch is told.
    WaitingLaunch first, second;
    set_pending_headless_job(HeadlessJob{"a.velkaro", "", ""});
    start_headless_runner(handle, 30s, first.answer);
    start_headless_runner(handle, 30s, second.answer);
    first.answer.reset();
    second.answer.reset();
    EXPECT_EQ(first.result(), "1 A later export request replaced this one");
    PendingCall call;
    ASSERT_TRUE(route_invoke(call.make("exit_app", Json{{"error", "cancelled"}}, "headless-export")));
    EXPECT_EQ(second.result(), "1 cancelled");
    shell.post_to_ui([&] { shell.request_exit(0); });
    EXPECT_EQ(shell.run_event_loop(), 0);
}

TEST_F(AppRouting, TheRunnersThreadsLeaveTheShellAloneOnceStopped) {
    const auto runner_window = [&] { return shell.window("headless-export").has_value(); };
    const auto wait_for = [](auto done) {
        for (int i = 0; i < 200 && !done(); ++i) std::this_thread::sleep_for(10ms);
        return done();
    };
    set_pending_headless_job(HeadlessJob{"p.velkaro", "", ""});
    start_headless_runner(handle, 30s);
    ASSERT_TRUE(wait_for(runner_window));
    // A second request replaces the window: the old one goes, the new one comes 450 ms later.
    start_headless_runner(handle, 30s);
    ASSERT_TRUE(wait_for([&] { return !runner_window(); }));
    stop_headless_runner();  // as before the shell goes away
    std::this_thread::sleep_for(700ms);
    EXPECT_FALSE(runner_window());
    set_pending_headless_job(std::nullopt);
}

TEST_F(AppRouting, SceneEvalManifest) {
    LogCapture log("app");
    EXPECT_EQ(read_scene_eval_manifest(), nullptr);
    set_scene_eval_manifest((dir / "missing.json").string());
    EXPECT_EQ(read_scene_eval_manifest(), nullptr);
    EXPECT_EQ(log.count("[SceneEval] manifest read failed"), 1);
    test::spit(dir / "m.json", "not parsed { at all");
    set_scene_eval_manifest((dir / "m.json").string());
    EXPECT_EQ(read_scene_eval_manifest(), "not parsed { at all");
}

TEST_F(AppRouting, EmitterChecksNamesAndTargets) {
    ASSERT_TRUE(shell.create_window(labelled_window("settings")));
    ASSERT_TRUE(shell.create_window(labelled_window("daily")));
    EXPECT_FALSE(emit_all("bad name!", nullptr));
    EXPECT_FALSE(emit_all("", nullptr));
    EXPECT_FALSE(emit_to("missing", "settings-changed", nullptr));
    EXPECT_TRUE(emit_all("settings-changed", Json{{"a", 1}}));
    EXPECT_TRUE(emit_to("daily", "daily-mode-changed", true));
    EXPECT_EQ(event_names(shell, "settings"), std::vector<std::string>{"settings-changed"});
    EXPECT_EQ(event_names(shell, "daily"), (std::vector<std::string>{"settings-changed", "daily-mode-changed"}));
    EXPECT_EQ(shell.events_received("settings")[0].payload, (Json{{"a", 1}}));
}

TEST_F(AppRouting, QuitWritesSettingsRemovesDailyAndTheWatchdogEndsAStuckLoop) {
    // The quit runs in a child process (its watchdog ends the process); both sides name
    // the settings folder after the parent's process id.
    const auto base = dir.parent_path();
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto quit_in_child = [&] {
            const auto child_dir = base / ("quit_" + std::to_string(::getppid()));
            AppState quit_state(child_dir / "settings.json", child_dir, Json::object());
            const AppHandle quit_handle{&shell, &quit_state};
            if (!shell.create_window(labelled_window("daily"))) std::exit(2);
            daily_mode_on = true;
            quit_state.update_settings([](Json& doc) { doc["last"] = "change"; });
            quit_program(quit_handle, 300ms);  // no event loop runs: the watchdog must end us
            if (shell.window("daily") || daily_mode_on || !QUIT_REQUESTED) std::exit(3);
            std::this_thread::sleep_for(5s);
            std::exit(4);
    };
    EXPECT_EXIT(quit_in_child(), ::testing::ExitedWithCode(0), "");
    auto doc = parse_json(test::slurp(base / ("quit_" + std::to_string(::getpid())) / "settings.json"));
    ASSERT_TRUE(doc.has_value());
    EXPECT_EQ((*doc)["last"], "change");
}

TEST_F(AppRouting, TrayIconAndItsMenu) {
    ::setenv("LANG", "en_US.UTF-8", 1);
    ::unsetenv("LANGUAGE");
    ::unsetenv("LC_ALL");
    ::unsetenv("LC_MESSAGES");
    EXPECT_FALSE(set_tray_recording_state(handle, true).has_value()) << "no tray yet";
    ASSERT_TRUE(install_tray(handle).has_value());
    platform::Tray* tray = current_tray();
    ASSERT_NE(tray, nullptr);
    EXPECT_EQ(tray->id(), "main-tray");
    EXPECT_EQ(tray->tooltip(), "Velkaro Pro");
    ASSERT_EQ(tray->menu().size(), 8u);
    EXPECT_EQ(tray->menu()[0].text, "Start recording");
    EXPECT_FALSE(tray->choose_item("spacer")) << "the spacer cannot be chosen";

    ASSERT_TRUE(shell.create_window(labelled_window("background")));
    EXPECT_TRUE(tray->choose_item("toggle-record"));
    EXPECT_TRUE(tray->choose_item("show"));
    // The menu's work runs on the UI thread.
    shell.post_to_ui([&] { shell.request_exit(0); });
    shell.run_event_loop();
    EXPECT_EQ(event_names(shell, "background"), std::vector<std::string>{"toggle-screen-record"});
    ASSERT_TRUE(shell.window("settings"));

    state->update_settings([](Json& doc) { doc["language"] = "zh-Hant"; });
    ASSERT_TRUE(set_tray_recording_state(handle, true).has_value());
    EXPECT_EQ(tray->menu()[0].text, "停止錄製");
}

// The all-day recorder has no window on screen: the tray's tooltip says it runs, in the
// menu's language, a screen recording's own tooltip is left alone, and the idle tooltip
// comes back once it ends.
TEST_F(AppRouting, TheTrayTellsWhileAllDayRecordingRuns) {
    auto tray = platform::Tray::create({"t", std::string(TRAY_TOOLTIP), {1, 1, {0, 0, 0, 255}}, {}}, [](const std::string&) {});
    ASSERT_TRUE(tray.has_value()) << tray.error().message;
    platform::Tray& t = **tray;
    const std::string recording_tip = "Velkaro Pro 🔴 Recording — Click to stop";
    struct Step { MenuLanguage language; bool screen, all_day; std::string before, after; };
    const Step steps[] = {
        {MenuLanguage::English, false, true, "Velkaro Pro", "Velkaro Pro · Recording all day"},
        {MenuLanguage::SimplifiedChinese, false, true, "Velkaro Pro · Recording all day", "Velkaro Pro · 正在全天录制"},
        {MenuLanguage::TraditionalChinese, false, true, "Velkaro Pro", "Velkaro Pro · 正在全天錄製"},
        {MenuLanguage::English, true, true, recording_tip, recording_tip},
        {MenuLanguage::English, true, false, recording_tip, recording_tip},
        {MenuLanguage::English, false, true, "Velkaro Pro", "Velkaro Pro · Recording all day"},  // the screen recording ended
        {MenuLanguage::English, false, false, "Velkaro Pro · Recording all day", "Velkaro Pro"},
    };
    for (const Step& s : steps) {
        t.set_tooltip(s.before);
        show_all_day_state(t, s.language, s.screen, s.all_day);
        EXPECT_EQ(t.tooltip(), s.after) << s.before << " screen=" << s.screen << " all_day=" << s.all_day;
    }
}

// Where no tray shows, a sign of its own says the day records: made when the recorder
// starts, kept out of the program's captures from before it shows, taken away when the
// recorder stops; where a tray shows, the tray says it and no sign is made.
TEST_F(AppRouting, AllDayRecordingHasASignOnlyWhereNoTrayShows) {
    test::HeadlessDesk desk("all_day_sign");
    struct Step { bool all_day, tray_shown, sign; };
    const Step steps[] = {
        {false, false, false}, {true, true, false}, {true, false, true}, {true, false, true},
        {true, true, false},   {true, false, true}, {false, false, false},
    };
    for (const Step& s : steps) {
        follow_all_day_sign(desk.app(), s.all_day, s.tray_shown);
        const auto w = desk.shell.window(kAllDaySignLabel);
        EXPECT_EQ(w.has_value(), s.sign) << "all_day=" << s.all_day << " tray=" << s.tray_shown;
        EXPECT_EQ(platform::window_capture_excluded(kAllDaySignTitle), s.sign ? std::optional<bool>(true) : std::nullopt);
        if (!w) continue;
        EXPECT_TRUE(w->options.always_on_top && w->options.ignore_cursor_events && !w->options.focus);
    }
    // In the screen's bottom right corner, whole.
    const auto o = all_day_sign_options({1280, 1024});
    EXPECT_GT(*o.x, 1280 / 2);
    EXPECT_LE(*o.x + o.width, 1280);
    EXPECT_GT(*o.y, 1024 - 60);
    EXPECT_LE(*o.y + o.height, 1024);
}

TEST_F(AppRouting, ExitCleanupRunsEveryStepInOrderAndBoundsTheLaneWait) {
    ::setenv("XDG_DATA_HOME", (dir / "xdg").c_str(), 1);  // the stand-ins keep their state there
    ::setenv("XDG_CONFIG_HOME", (dir / "cfg").c_str(), 1);  // and the icons marker is there
    // Icons hidden by this program (marker written first), not yet restored.
    ASSERT_TRUE(write_text_atomic(*desktop_icons_marker_path(), R"({"hidden":true})").has_value());
    ASSERT_TRUE(platform::hide_desktop_icon_view().has_value());
    const int reloads_before = platform::system_cursor_state().reloads;
    std::vector<std::string> steps;
    std::atomic<bool> lane_job_ran{false};
    ExitServices s;
    s.live_zoom_off = [&] { steps.push_back("live zoom"); };
    s.reset_fullscreen_magnification = [&] {
        steps.push_back("magnification");
        throw std::runtime_error("magnifier gone");
    };
    s.shut_vfx_overlay = [&](AppHandle) {
        steps.push_back("overlay");
        // Its cursor restore goes to the lane, where a long job is still running.
        (void)submit_to_cursor_lane([&] { lane_job_ran = true; });
    };
    s.stop_fluid_desktop = [&] { steps.push_back("fluid"); };
    s.restore_game_overlay_cursors = [&] { steps.push_back("game overlay"); };
    s.stop_mouse_hook = [&] { steps.push_back("hook"); };
    set_exit_services(s);
    LogCapture log("app");
    start_cursor_lane();
    std::promise<void> started;
    ASSERT_FALSE(submit_to_cursor_lane([&] {
        started.set_value();
        std::this_thread::sleep_for(800ms);
    }));
    started.get_future().wait();
    state->update_settings([](Json& doc) { doc["k"] = 1; });

    const auto t0 = std::chrono::steady_clock::now();
    exit_cleanup(handle, 200ms);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 700ms);
    EXPECT_EQ(steps, (std::vector<std::string>{"live zoom", "magnification", "overlay", "fluid", "game overlay", "hook"}));
    EXPECT_FALSE(lane_job_ran.load());
    EXPECT_TRUE(log.contains("[Exit] cursor lane busy past 5 s; reloading system cursors from registry instead"));
    EXPECT_TRUE(log.contains("[Exit] magnification failed"));
    EXPECT_EQ(platform::system_cursor_state().reloads, reloads_before + 1);
    EXPECT_TRUE(platform::desktop_icons_visible());
    EXPECT_FALSE(std::filesystem::exists(*desktop_icons_marker_path()));
    EXPECT_EQ(parse_json(test::slurp(dir / "settings.json")).value()["k"], 1);
    ASSERT_TRUE(wait_for_cursor_lane(5s));
    EXPECT_TRUE(lane_job_ran.load()) << "the overlay's lane work still runs after the wait gave up";
    set_exit_services({});
}

TEST_F(AppRouting, OneShotRunnerThatIsNeverAskedEndsTheProgramWithCode1) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto run_one_shot = [&] {
        ONE_SHOT_MODE = true;
        set_pending_headless_job(HeadlessJob{"p.velkaro", "", ""});
        start_headless_runner(handle, 300ms);
        std::exit(shell.run_event_loop());  // ends through the give-up's exit request
    };
    EXPECT_EXIT(run_one_shot(), ::testing::ExitedWithCode(1), "");
}

TEST_F(AppRouting, DesktopIconsAreHiddenOnlyWithAWayBack) {
    ::setenv("XDG_DATA_HOME", (dir / "xdg").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir / "cfg").c_str(), 1);
    set_watchdog_program(std::filesystem::path(VELKARO_BINARY_DIR) / "src/app/velkaro");
    const auto marker = *desktop_icons_marker_path();
    EXPECT_EQ(marker, dir / "cfg" / "com.velkaro.app" / "desktop_icons_hidden.json");
    LogCapture log("desktop_icons");

    hide_desktop_icons(handle);
    EXPECT_EQ(test::slurp(marker), R"({"hidden":true})");
    EXPECT_FALSE(platform::desktop_icons_visible());
    EXPECT_TRUE(log.contains("[DesktopIcons] hidden (shown again when the recording ends; the watchdog runs)"));
    hide_desktop_icons(handle);  // a second recording while the first hide is pending
    EXPECT_TRUE(log.contains("[DesktopIcons] the icons hidden last time are not back yet"));
    EXPECT_TRUE(std::filesystem::exists(marker));

    restore_desktop_icons(handle);
    EXPECT_TRUE(platform::desktop_icons_visible());
    EXPECT_FALSE(std::filesystem::exists(marker));
    EXPECT_EQ(log.count("[DesktopIcons] shown again"), 1);
    restore_desktop_icons(handle);  // no marker: nothing at all
    EXPECT_EQ(log.count("[DesktopIcons] shown again"), 1);

    // Icons the user hid are left alone, and not "restored" later either.
    ASSERT_TRUE(platform::hide_desktop_icon_view().has_value());
    hide_desktop_icons(handle);
    EXPECT_TRUE(log.contains("[DesktopIcons] the desktop icons were not shown; nothing to hide"));
    EXPECT_FALSE(std::filesystem::exists(marker));
    restore_desktop_icons(handle);
    EXPECT_FALSE(platform::desktop_icons_visible());

    // A marker left by a run that died is honoured at the next start.
    ASSERT_TRUE(write_text_atomic(marker, R"({"hidden":true})").has_value());
    restore_desktop_icons_at_start(handle);
    EXPECT_TRUE(log.contains("[DesktopIcons] icons an earlier run hid are shown again"));
    EXPECT_TRUE(platform::desktop_icons_visible());
    EXPECT_FALSE(std::filesystem::exists(marker));

    // No icon list: nothing is hidden and no marker is written.
    ASSERT_TRUE(platform::set_desktop_icon_view_present(false).has_value());
    hide_desktop_icons(handle);
    EXPECT_TRUE(log.contains("[DesktopIcons] no desktop icon window found; the icons stay"));
    EXPECT_FALSE(std::filesystem::exists(marker));
}
