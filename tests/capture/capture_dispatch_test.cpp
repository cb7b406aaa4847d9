// The capture commands through the registry: argument errors are the dispatch's own,
// replies have the documented shapes.
#include <gtest/gtest.h>

#include <future>

#include "capture/capture_commands.h"
#include "capture/recording_stream.h"
#include "kernel/commands.h"
#include "platform/headless_shell.h"
#include "test_support.h"

namespace velkaro::capture {
namespace {

Result<Json> dispatch(const std::string& command, Json args = Json::object()) {
    auto promise = std::make_shared<std::promise<Result<Json>>>();
    auto future = promise->get_future();
    auto n = std::make_shared<std::atomic<int>>(0);
    EXPECT_TRUE(app::invoke_dispatch(platform::IpcCall{"background", command, std::move(args), [promise, n](Result<Json> r) {
        if (n->fetch_add(1) == 0) promise->set_value(std::move(r));
    }})) << command;
    EXPECT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready) << command;
    return future.get();
}

struct CaptureDispatch : ::testing::Test {
    static void SetUpTestSuite() { register_capture_commands(); }
    platform::HeadlessShell shell;
    void SetUp() override { app::set_command_app(&shell, nullptr); }
    void TearDown() override { app::set_command_app(nullptr, nullptr); }
};

TEST_F(CaptureDispatch, ArgumentErrorsNameTheCommandAndKey) {
    struct Case { const char* command; Json args; const char* key; };
    for (const auto& c : {Case{"dxgi_set_breath", Json::object(), "enabled"},
                          Case{"dxgi_set_overlay_config", Json{{"r", 300}}, "r"},
                          Case{"dxgi_start_capture", Json{{"monitorIndex", 1.5}}, "monitorIndex"},
                          Case{"set_tray_recording_state", Json{{"recording", "yes"}}, "recording"},
                          Case{"write_recording_chunk", Json{{"data", Json::array({1, 256})}}, "data"},
                          Case{"enter_region_select", Json{{"presetW", -5}}, "presetW"},
                          Case{"move_pin_window", Json{{"label", "pin-1"}, {"dx", 1}}, "dy"}}) {
        auto r = dispatch(c.command, c.args);
        ASSERT_FALSE(r) << c.command;
        EXPECT_NE(r.error().message.find(std::string("`") + c.key + "`"), std::string::npos) << r.error().message;
        EXPECT_NE(r.error().message.find(c.command), std::string::npos) << r.error().message;
    }
}

TEST_F(CaptureDispatch, RepliesOfTheSimpleCommands) {
    EXPECT_EQ(*dispatch("open_region_selector", Json{{"anything", 1}}), nullptr);
    EXPECT_EQ(*dispatch("toggle_subtitle_recording_command"), nullptr);
    EXPECT_EQ(*dispatch("dxgi_stop_capture"), nullptr);
    auto frame = dispatch("dxgi_capture_frame");
    ASSERT_TRUE(frame);
    EXPECT_TRUE(frame->is_binary());
    EXPECT_TRUE(frame->get_binary().empty());  // nothing started
    auto none = dispatch("write_recording_chunk_b64", Json{{"data", "AAEC"}});
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message, "No active recording stream");
    EXPECT_EQ(dispatch("auto_save_snip", Json{{"payload", {{"dataUrl", "x"}}}}).error().message, "No image data to save");
    EXPECT_EQ(dispatch("capture_screenshot", Json{{"payload", {{"width", 0}}}}).error().message,
              "Invalid region dimensions");
    EXPECT_EQ(dispatch("set_vfx_snapshot", Json{{"payload", Json::object()}}).error().message,
              "Missing VFX snapshot data");
}

}  // namespace
}  // namespace velkaro::capture
