// The shell's built-in ("plugin:") commands behind the access table, against a headless
// shell: windows without the grant are refused every built-in, granted windows get the
// events, window queries and dialogs; program commands pass unchecked.
#include <gtest/gtest.h>

#include "app/builtin_commands.h"
#include "kernel/app.h"
#include "kernel/app_state.h"
#include "kernel/commands.h"
#include "platform/headless_shell.h"
#include "test_support.h"

using namespace velkaro;
using namespace velkaro::app;
using test::PendingCall;

namespace {

class BuiltinCommands : public ::testing::Test {
protected:
    void SetUp() override {
        dir = test::fresh_dir("builtins");
        state = std::make_unique<AppState>(dir / "settings.json", dir, Json::object());
        install_app({&shell, state.get()});
        for (auto label : {"settings", "record-hud", "region-selector", "scene-eval", "pin-17", "zoom-export"}) {
            platform::WindowOptions o;
            o.label = label;
            o.width = 300;
            o.height = 200;
            o.x = 10;
            o.y = 20;
            ASSERT_TRUE(shell.create_window(o));
        }
    }
    void TearDown() override { install_app({}); }

    Result<Json> call(const std::string& window, const std::string& command, Json args = Json::object()) {
        PendingCall pending;
        if (!route_page_call(pending.make(command, std::move(args), window))) {
            return fail("Command {} not found", command);
        }
        return pending.get();
    }

    std::filesystem::path dir;
    platform::HeadlessShell shell;
    std::unique_ptr<AppState> state;
};

TEST_F(BuiltinCommands, WindowsWithoutTheGrantAreRefusedEveryBuiltin) {
    const std::vector<std::string> builtins = {"plugin:dialog|message", "plugin:event|emit", "plugin:event|listen",
                                               "plugin:window|close", "plugin:shell|open", "plugin:window|outer_size"};
    for (const std::string window : {"record-hud", "region-selector", "scene-eval", "unknown-window"}) {
        for (const auto& command : builtins) {
            auto r = call(window, command, Json{{"message", "hi"}, {"event", "x"}});
            ASSERT_FALSE(r) << window << " " << command;
            EXPECT_EQ(r.error().message, "Command " + command + " not allowed by ACL") << window;
        }
    }
    EXPECT_TRUE(shell.dialogs_shown().empty());
    EXPECT_TRUE(shell.window("record-hud")) << "the refused close did nothing";
}

TEST_F(BuiltinCommands, GrantedWindowsGetEventsWindowQueriesAndDialogs) {
    for (const std::string window : {"settings", "pin-17", "zoom-export"}) {
        auto size = call(window, "plugin:window|outer_size");
        ASSERT_TRUE(size) << window << ": " << size.error().message;
        EXPECT_EQ(*size, (Json{{"width", 300}, {"height", 200}}));
    }
    EXPECT_EQ(*call("settings", "plugin:window|outer_position", Json{{"label", "pin-17"}}), (Json{{"x", 10}, {"y", 20}}));
    EXPECT_FALSE(call("settings", "plugin:window|outer_size", Json{{"label", "nope"}}));

    ASSERT_TRUE(call("settings", "plugin:event|emit_to", Json{{"target", "zoom-export"}, {"event", "hello"}, {"payload", 3}}));
    ASSERT_TRUE(call("settings", "plugin:event|emit", Json{{"event", "to-all"}, {"payload", "x"}}));
    auto got = shell.events_received("zoom-export");
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].event, "hello");
    EXPECT_EQ(got[0].payload, 3);
    EXPECT_EQ(got[1].event, "to-all");
    EXPECT_EQ(shell.events_received("record-hud").size(), 1u) << "events reach every page natively";
    EXPECT_FALSE(call("settings", "plugin:event|emit", Json{{"event", "bad name!"}}));

    platform::DialogAnswer yes;
    yes.accepted = true;
    shell.push_dialog_answer(yes);
    EXPECT_EQ(*call("settings", "plugin:dialog|confirm", Json{{"message", "Sure?"}, {"title", "Q"}}), true);
    platform::DialogAnswer picked;
    picked.paths = {"/tmp/a.mp4"};
    shell.push_dialog_answer(picked);
    auto path = call("zoom-export", "plugin:dialog|open",
                     Json{{"options", {{"title", "Open"}, {"filters", {{{"name", "Videos"}, {"extensions", {"mp4"}}}}}}}});
    EXPECT_EQ(*path, "/tmp/a.mp4");
    EXPECT_EQ(*call("settings", "plugin:dialog|save", Json{{"options", Json::object()}}), nullptr) << "cancelled";
    auto shown = shell.dialogs_shown();
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0].kind, platform::DialogRequest::Kind::Confirm);
    EXPECT_EQ(shown[0].message, "Sure?");
    EXPECT_EQ(shown[1].filters.at(0).extensions, std::vector<std::string>{"mp4"});
    EXPECT_EQ(shown[2].kind, platform::DialogRequest::Kind::SaveFile);
}

// A folder picked through a link is answered as the folder it leads to; files and saves
// keep the name the person gave.
TEST_F(BuiltinCommands, AFolderPickedThroughALinkIsAnsweredAsTheRealFolder) {
    const auto real = std::filesystem::canonical(dir) / "real";
    std::filesystem::create_directories(real);
    std::filesystem::create_directory_symlink(real, dir / "link");
    test::spit(real / "a.mp4", "x");
    platform::DialogAnswer picked;
    picked.paths = {(dir / "link").string()};
    shell.push_dialog_answer(picked);
    EXPECT_EQ(*call("settings", "plugin:dialog|open", Json{{"options", {{"directory", true}}}}), real.string());
    picked.paths = {(dir / "link").string(), real.string()};
    shell.push_dialog_answer(picked);
    EXPECT_EQ(*call("settings", "plugin:dialog|open", Json{{"options", {{"directory", true}, {"multiple", true}}}}),
              Json({real.string(), real.string()}));
    picked.paths = {(dir / "link" / "a.mp4").string()};
    shell.push_dialog_answer(picked);
    EXPECT_EQ(*call("settings", "plugin:dialog|open", Json{{"options", Json::object()}}), (dir / "link" / "a.mp4").string());
}

TEST_F(BuiltinCommands, ShellOpenRefusesProgramsAndUnknownBuiltinsAreNotFound) {
    auto r = call("settings", "plugin:shell|open", Json{{"path", "/bin/sh"}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message.find("not allowed by ACL"), std::string::npos) << "admitted, then refused by target";
    auto unknown = call("settings", "plugin:webview|internal_toggle_devtools");
    ASSERT_FALSE(unknown);
    EXPECT_NE(unknown.error().message.find("internal_toggle_devtools"), std::string::npos);
}

}  // namespace
