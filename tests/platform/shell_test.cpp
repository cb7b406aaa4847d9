// The headless shell: window records on the UI thread, events, dialogs, IPC calls.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "platform/headless_shell.h"

namespace velkaro::platform {
namespace {

using namespace std::chrono_literals;

// A shell whose event loop runs on its own thread for the test's duration.
struct RunningShell {
    explicit RunningShell(HeadlessShellOptions options = {}) : shell(options) {
        loop = std::thread([this] { exit_code = shell.run_event_loop(); });
        // Wait until the loop has taken the UI thread.
        std::promise<void> started;
        shell.post_to_ui([&] { started.set_value(); });
        started.get_future().wait();
    }
    ~RunningShell() { stop(); }
    void stop() {
        if (!loop.joinable()) return;
        shell.request_exit(7);
        loop.join();
    }
    // Runs `fn` on the UI thread and waits for it.
    template <typename F>
    auto on_ui(F fn) {
        std::packaged_task<decltype(fn())()> task(fn);
        auto f = task.get_future();
        shell.post_to_ui([&] { task(); });
        return f.get();
    }
    HeadlessShell shell;
    std::thread loop;
    int exit_code = -1;
};

Result<Json> call(HeadlessShell& shell, const std::string& window, const std::string& cmd, Json args = Json::object()) {
    std::promise<Result<Json>> p;
    shell.invoke(window, cmd, std::move(args), [&](Result<Json> r) { p.set_value(std::move(r)); });
    auto f = p.get_future();
    if (f.wait_for(5s) != std::future_status::ready) return fail_text("no reply");
    return f.get();
}

WindowOptions opts(std::string label) {
    WindowOptions o;
    o.label = std::move(label);
    o.url = "index.html#/" + o.label;
    o.width = 780;
    o.height = 800;
    return o;
}

TEST(HeadlessShell, WindowRecordsFollowOperations) {
    RunningShell s;
    auto& sh = s.shell;
    auto settings = opts("settings");
    settings.center = true;
    settings.min_width = 540;
    ASSERT_TRUE(sh.create_window(settings));
    auto daily = opts("daily");
    daily.visible = false;
    daily.x = 10;
    daily.y = 20;
    ASSERT_TRUE(sh.create_window(daily));

    EXPECT_EQ(sh.window_labels(), (std::vector<std::string>{"settings", "daily"}));
    auto st = sh.window("settings");
    ASSERT_TRUE(st);
    EXPECT_EQ(st->x, (1920 - 780) / 2);
    EXPECT_EQ(st->y, (1080 - 800) / 2);
    EXPECT_TRUE(st->visible);
    EXPECT_TRUE(st->focused);
    EXPECT_FALSE(sh.window("daily")->visible);
    EXPECT_EQ(sh.window("daily")->x, 10);

    auto dup = sh.create_window(opts("settings"));
    ASSERT_FALSE(dup);
    EXPECT_NE(dup.error().message.find("already exists"), std::string::npos);
    EXPECT_FALSE(sh.create_window(opts("bad label!")));
    EXPECT_FALSE(sh.create_window(opts("")));

    ASSERT_TRUE(sh.set_minimized("settings", true));
    EXPECT_TRUE(sh.window("settings")->minimized);
    EXPECT_FALSE(sh.window("settings")->focused);
    ASSERT_TRUE(sh.show_window("settings"));
    EXPECT_FALSE(sh.window("settings")->minimized);
    ASSERT_TRUE(sh.focus_window("daily"));
    EXPECT_TRUE(sh.window("daily")->focused);
    EXPECT_FALSE(sh.window("settings")->focused);
    ASSERT_TRUE(sh.set_window_size("settings", 100, 900));  // below the minimum width
    EXPECT_EQ(sh.window("settings")->width, 540);
    EXPECT_EQ(sh.window("settings")->height, 900);
    EXPECT_FALSE(sh.set_window_size("settings", 0, 10));
    ASSERT_TRUE(sh.set_window_title("settings", "T"));
    ASSERT_TRUE(sh.navigate("settings", "index.html#/other"));
    EXPECT_EQ(sh.window("settings")->options.title, "T");
    EXPECT_EQ(sh.window("settings")->options.url, "index.html#/other");
    ASSERT_TRUE(sh.set_always_on_top("daily", true));
    ASSERT_TRUE(sh.set_ignore_cursor_events("daily", true));
    EXPECT_TRUE(sh.window("daily")->always_on_top);
    EXPECT_TRUE(sh.window("daily")->ignore_cursor_events);
    ASSERT_TRUE(sh.hide_window("daily"));
    EXPECT_FALSE(sh.window("daily")->visible);

    ASSERT_TRUE(sh.destroy_window("daily"));
    EXPECT_FALSE(sh.window("daily"));
    for (auto r : {sh.destroy_window("daily"), sh.show_window("daily"), sh.request_close("daily"),
                   sh.set_window_position("daily", 1, 1)}) {
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, "no window labelled \"daily\"");
    }
}

TEST(HeadlessShell, WindowEventsReachTheHandlerOnTheUiThread) {
    RunningShell s;
    auto& sh = s.shell;
    std::mutex mu;
    std::vector<std::pair<WindowEvent::Kind, std::string>> seen;
    std::atomic<bool> all_on_ui{true};
    sh.set_window_event_handler([&](const WindowEvent& e) {
        if (!sh.on_ui_thread()) all_on_ui = false;
        std::lock_guard l(mu);
        seen.emplace_back(e.kind, e.label);
    });
    ASSERT_TRUE(sh.create_window(opts("settings")));
    ASSERT_TRUE(sh.request_close("settings"));
    ASSERT_TRUE(sh.window("settings"));  // the application decides; nothing closes by itself
    ASSERT_TRUE(sh.destroy_window("settings"));
    s.on_ui([] { return 0; });  // everything queued before has run
    std::lock_guard l(mu);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], std::make_pair(WindowEvent::Kind::CloseRequested, std::string("settings")));
    EXPECT_EQ(seen[1], std::make_pair(WindowEvent::Kind::Destroyed, std::string("settings")));
    EXPECT_TRUE(all_on_ui);
}

TEST(HeadlessShell, WindowOperationGivesUpWhenTheUiThreadIsStuck) {
    HeadlessShellOptions o;
    o.ui_wait_ms = 200;
    RunningShell s(o);
    std::promise<void> release;
    auto released = release.get_future().share();
    s.shell.post_to_ui([released] { released.wait(); });
    auto r = s.shell.create_window(opts("settings"));
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find("did not take"), std::string::npos);
    release.set_value();
    s.on_ui([] { return 0; });
    // The operation that timed out must not happen later behind the caller's back.
    EXPECT_FALSE(s.shell.window("settings"));
    EXPECT_TRUE(s.shell.create_window(opts("settings")));
}

TEST(HeadlessShell, EventsGoToTheirTargetAndAreKept) {
    HeadlessShellOptions o;
    o.kept_events_per_window = 3;
    HeadlessShell sh(o);  // no loop: operations run on the calling thread
    ASSERT_TRUE(sh.create_window(opts("settings")));
    ASSERT_TRUE(sh.create_window(opts("daily")));
    EXPECT_TRUE(sh.emit(std::string("daily"), "daily-mode-changed", true));
    EXPECT_TRUE(sh.emit(std::nullopt, "settings-changed", Json{{"a", 1}}));
    EXPECT_FALSE(sh.emit(std::string("nope"), "x", nullptr));
    EXPECT_FALSE(sh.emit(std::nullopt, "bad", Json(std::nan(""))));

    auto s_events = sh.events_received("settings");
    ASSERT_EQ(s_events.size(), 1u);
    EXPECT_EQ(s_events[0].event, "settings-changed");
    EXPECT_EQ(s_events[0].payload, (Json{{"a", 1}}));
    auto d_events = sh.events_received("daily");
    ASSERT_EQ(d_events.size(), 2u);
    EXPECT_EQ(d_events[0].event, "daily-mode-changed");

    for (int i = 0; i < 5; ++i) sh.emit(std::string("daily"), "n", i);
    d_events = sh.events_received("daily");
    ASSERT_EQ(d_events.size(), 3u);
    EXPECT_EQ(d_events.front().payload, 2);
    EXPECT_EQ(d_events.back().payload, 4);
    sh.clear_events_received("daily");
    EXPECT_TRUE(sh.events_received("daily").empty());
}

TEST(HeadlessShell, KeptEventsStayWithinTheirByteBudget) {
    HeadlessShellOptions o;
    o.kept_event_bytes_per_window = 10'000;
    HeadlessShell sh(o);
    ASSERT_TRUE(sh.create_window(opts("zoom-export")));
    const std::string big(4000, 'x');
    for (int i = 0; i < 10; ++i) sh.emit(std::string("zoom-export"), "export-progress", Json{{"i", i}, {"blob", big}});
    auto kept = sh.events_received("zoom-export");
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept.back().payload["i"], 9);
    // One event larger than the whole budget is still kept (the latest is never dropped).
    sh.emit(std::string("zoom-export"), "huge", std::string(50'000, 'y'));
    kept = sh.events_received("zoom-export");
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].event, "huge");
}

TEST(HeadlessShell, DialogsAnswerFromTheScriptThenRefuse) {
    HeadlessShell sh;
    DialogAnswer scripted;
    scripted.paths = {"/tmp/a.velkaro"};
    scripted.accepted = true;
    sh.push_dialog_answer(scripted);
    DialogRequest req;
    req.kind = DialogRequest::Kind::OpenFile;
    req.title = "Open project";
    auto first = sh.show_dialog(req);
    EXPECT_EQ(first.paths, scripted.paths);
    EXPECT_TRUE(first.accepted);
    auto second = sh.show_dialog(req);
    EXPECT_TRUE(second.paths.empty());
    EXPECT_FALSE(second.accepted);
    ASSERT_EQ(sh.dialogs_shown().size(), 2u);
    EXPECT_EQ(sh.dialogs_shown()[0].title, "Open project");
}

TEST(HeadlessShell, EveryCallIsAnswered) {
    RunningShell s;
    auto& sh = s.shell;
    std::atomic<bool> handler_on_ui{false};
    std::function<void(Result<Json>)> kept;  // a reply held by a handler that forgets it
    sh.set_ipc_handler([&](IpcCall c) {
        handler_on_ui = sh.on_ui_thread();
        if (c.command == "echo") {
            c.reply(Json{{"window", c.window}, {"args", c.args}});
        } else if (c.command == "fail") {
            c.reply(fail_text("it failed"));
        } else if (c.command == "twice") {
            c.reply(Json(1));
            c.reply(Json(2));
        } else if (c.command == "drop") {
            // returns without replying
        } else if (c.command == "throw") {
            throw std::runtime_error("boom");
        } else {
            return false;
        }
        return true;
    });
    struct Case {
        std::string cmd;
        bool ok;
        std::string text;  // error text or reply dump
    };
    const Case cases[] = {
        {"echo", true, R"({"window":"settings","args":{"k":"v"}})"},
        {"fail", false, "it failed"},
        {"twice", true, "1"},
        {"drop", false, "command drop ended without a reply"},
        {"throw", false, "boom"},
        {"nope", false, "Command nope not found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cmd);
        auto r = call(sh, "settings", c.cmd, Json{{"k", "v"}});
        ASSERT_EQ(r.has_value(), c.ok);
        if (c.ok) {
            EXPECT_EQ(r->dump(), c.text);
        } else {
            EXPECT_NE(r.error().message.find(c.text), std::string::npos) << r.error().message;
        }
    }
    EXPECT_TRUE(handler_on_ui);

    sh.set_ipc_handler(nullptr);
    auto r = call(sh, "settings", "echo");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "Command echo not found");
}

TEST(HeadlessShell, CallsQueuedAtExitAreAnswered) {
    RunningShell s;
    s.shell.set_ipc_handler([](IpcCall c) {
        c.reply(Json(true));
        return true;
    });
    std::promise<void> release;
    auto released = release.get_future().share();
    s.shell.post_to_ui([released] { released.wait(); });
    s.shell.post_to_ui([&] { s.shell.request_exit(3); });
    std::promise<Result<Json>> p;
    s.shell.invoke("settings", "late", Json::object(), [&](Result<Json> r) { p.set_value(std::move(r)); });
    release.set_value();
    s.loop.join();
    EXPECT_EQ(s.exit_code, 3);
    auto f = p.get_future();
    ASSERT_EQ(f.wait_for(2s), std::future_status::ready);
    auto r = f.get();
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find("without a reply"), std::string::npos);
}

TEST(HeadlessShell, UiQueueRunsInOrderOnOneThread) {
    RunningShell s;
    std::vector<int> order;
    std::set<std::thread::id> threads;
    std::promise<void> done;
    for (int i = 0; i < 100; ++i) {
        s.shell.post_to_ui([&, i] {
            order.push_back(i);
            threads.insert(std::this_thread::get_id());
            if (i == 99) done.set_value();
        });
    }
    done.get_future().wait();
    ASSERT_EQ(order.size(), 100u);
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
    EXPECT_EQ(threads.size(), 1u);
    EXPECT_FALSE(s.shell.on_ui_thread());
    EXPECT_TRUE(s.on_ui([&] { return s.shell.on_ui_thread(); }));
    s.stop();
    EXPECT_EQ(s.exit_code, 7);
}

}  // namespace
}  // namespace velkaro::platform
