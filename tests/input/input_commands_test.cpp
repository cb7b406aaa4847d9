#include <chrono>
#include <future>

#include <gtest/gtest.h>

#include "input/input_commands.h"
#include "input/mouse_hook.h"
#include "input/pen_log.h"
#include "kernel/commands.h"
#include "kernel/events.h"
#include "platform/headless_shell.h"

using namespace velkaro;
using namespace std::chrono_literals;

namespace {

Result<Json> dispatch(std::string command, Json args) {
    auto promise = std::make_shared<std::promise<Result<Json>>>();
    auto future = promise->get_future();
    EXPECT_TRUE(app::invoke_dispatch(platform::IpcCall{"main", std::move(command), std::move(args),
                                                       [promise](Result<Json> r) { promise->set_value(std::move(r)); }}));
    EXPECT_EQ(future.wait_for(5s), std::future_status::ready);
    return future.get();
}

platform::WindowOptions labelled_window(const char* label) {
    platform::WindowOptions o;
    o.label = label;
    return o;
}

}  // namespace

TEST(InputCommands, PenLogTelemetryErrorsAndLiveEventsReachThePages) {
    platform::HeadlessShell shell;
    app::set_event_shell(&shell);
    ASSERT_TRUE(shell.create_window(labelled_window("main")).has_value());
    ASSERT_TRUE(shell.create_window(labelled_window("vfx")).has_value());
    ASSERT_TRUE(input::register_input_commands().has_value());

    input::reset_pen_state();
    auto r = dispatch("pen_log", Json{{"payload", Json{{"visible", {"a"}}, {"items", {Json{{"id", "a"}}}}, {"on", true}}}});
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, nullptr);
    EXPECT_TRUE(input::pen_on_live());
    EXPECT_EQ(dispatch("pen_log", Json::object()).error().message.find("invalid args `payload`"), 0u);

    EXPECT_EQ(dispatch("stop_game_telemetry", Json::object()).error().message, "No active telemetry session");

    input::reset_hook_state_for_tests();
    input::HookOverlayServices ov;
    ov.vfx_overlay_active = [] { return true; };
    input::set_hook_overlay_services(ov);
    platform::RawInput click;
    click.kind = platform::RawInputKind::ButtonDown;
    click.button = platform::MouseButton::Left;
    click.x = 12;
    click.y = 34;
    input::mouse_hook_proc(click);
    const auto main_events = shell.events_received("main");
    ASSERT_EQ(main_events.size(), 2u);
    EXPECT_EQ(main_events[0].event, "mouse-click");
    EXPECT_EQ(main_events[0].payload.dump(), R"({"x":12.0,"y":34.0})");
    EXPECT_EQ(main_events[1].event, "drag-start");
    // The overlay window hears the click twice: once with every page, once on its own.
    EXPECT_EQ(shell.events_received("vfx").size(), 3u);
    app::set_event_shell(nullptr);
}
