#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include <unistd.h>

#include <gtest/gtest.h>

#include "app/shell_commands.h"
#include "headless_desk.h"
#include "kernel/app.h"
#include "kernel/app_state.h"
#include "kernel/commands.h"
#include "platform/headless_shell.h"
#include "test_support.h"

using namespace velkaro;
using namespace velkaro::app;
using namespace std::chrono_literals;
using velkaro::test::error_of;
using velkaro::test::fresh_dir;
using velkaro::test::slurp;
using velkaro::test::spit;
namespace fs = std::filesystem;

namespace {

struct ShellDesk : test::HeadlessDesk {
    ShellDesk() : HeadlessDesk("shellcmd", Json::object(), Ipc::dispatch) {
        test::register_once<register_shell_commands>();
        install_app({&shell, &state});
        for (const char* label : {"settings", "daily"}) {
            platform::WindowOptions o;
            o.label = label;
            o.url = std::string("index.html#/") + label;
            EXPECT_TRUE(shell.create_window(o).has_value());
        }
    }
    ~ShellDesk() {
        install_app({});
        stop();
    }
    Result<Json> call(const std::string& cmd, Json args, const std::string& window = "settings") {
        auto p = std::make_shared<std::promise<Result<Json>>>();
        auto f = p->get_future();
        shell.invoke(window, cmd, std::move(args), [p](Result<Json> r) { p->set_value(std::move(r)); });
        if (f.wait_for(10s) != std::future_status::ready) return fail_text("no reply");
        return f.get();
    }
};

}  // namespace

TEST(ShellCommands, Base64Decoding) {
    const std::pair<const char*, const char*> good[] = {{"", ""},         {"Zg==", "f"},         {"Zm8=", "fo"},
                                                        {"Zm9v", "foo"},  {"Zm9vYg==", "foob"},  {"Zm9vYmE=", "fooba"},
                                                        {"Zm9vYmFy", "foobar"}, {"//79", "\xff\xfe\xfd"}};
    for (auto [in, out] : good) {
        auto r = base64_decode(in);
        ASSERT_TRUE(r.has_value()) << in;
        EXPECT_EQ(*r, out);
    }
    for (const char* bad : {"Zg", "Zg=", "Zh==", "Zm9=", "Zm 9v", "Zm9v\n", "=Zm9", "Zg==Zg==", "Zm-_", "Z==="})
        EXPECT_FALSE(base64_decode(bad).has_value()) << bad;
}

TEST(ShellCommands, DataUrlFileJob) {
    const auto dir = fresh_dir("dataurl");
    test::ChosenFolder chosen(dir);
    fs::create_directories(dir / "old");
    spit(dir / "target.png", "keep");
    fs::create_symlink(dir / "target.png", dir / "link.png");
    const fs::path outside = "/tmp/velkaro-not-a-page-folder-" + std::to_string(::getpid());
    const struct {
        fs::path path;
        std::string url;
        std::string expect;  // error text start, or "<ok>"
    } cases[] = {
        {dir / "empty.png", "data:image/png;base64,", "<ok>"},
        {dir / "old" / "a.webm", "data:video/webm;base64,Zm9v", "<ok>"},
        {dir / "new" / "deep" / "a.webm", "data:video/webm;base64,Zm9v", "<ok>"},  // its folders are made
        {outside / "deep" / "a.png", "data:image/png;base64,Zm9v", "Refused: "},    // none made outside
        {dir / "new2" / "run.sh", "data:text/plain;base64,Zm9v", "Security Error: File extension is not allowed"},
        {"/tmp/elsewhere.png", "data:image/png;base64,Zm9v", "Refused: /tmp/elsewhere.png is outside the folders"},
        {dir / "nocomma" / "a.png", "data:image/png;base64", "Invalid data URL"},
        {dir / "badb64" / "a.png", "data:image/png;base64,Zm9v!", "base64: "},
        {dir / "settings.json", "data:application/json;base64,e30=", "Security Error: File extension is not allowed"},
        {dir / "run.sh", "data:text/plain;base64,Zm9v", "Security Error: File extension is not allowed"},
        {dir / "link.png", "data:image/png;base64,Zm9v", "Refused: " + (dir / "link.png").string() + " is a symbolic link"},
    };
    for (const auto& c : cases) {
        auto r = write_data_url_file(c.path.string(), c.url);
        EXPECT_TRUE(error_of(r).starts_with(c.expect)) << c.path << " -> " << error_of(r);
    }
    EXPECT_EQ(slurp(dir / "empty.png"), "");
    EXPECT_EQ(slurp(dir / "old" / "a.webm"), "foo");
    EXPECT_EQ(slurp(dir / "new" / "deep" / "a.webm"), "foo");
    EXPECT_FALSE(fs::exists(outside));
    EXPECT_FALSE(fs::exists(dir / "new2"));
    EXPECT_FALSE(fs::exists(dir / "nocomma"));
    EXPECT_FALSE(fs::exists(dir / "badb64"));
    EXPECT_EQ(slurp(dir / "target.png"), "keep");
}

TEST(ShellCommands, CursorRectangleAndClickThroughValue) {
    platform::WindowState w;
    w.x = 100;
    w.y = 50;
    w.width = 200;
    w.height = 100;
    const struct {
        int x, y;
        bool inside;
    } points[] = {{100, 50, true}, {299, 149, true}, {300, 60, false}, {150, 150, false}, {99, 60, false}, {150, 49, false}};
    for (auto p : points) EXPECT_EQ(cursor_inside(w, p.x, p.y), p.inside) << p.x << "," << p.y;

    const std::pair<Json, bool> payloads[] = {
        {true, true},           {false, false},          {Json::array({false, true}), false}, {Json::array({true}), true},
        {nullptr, true},        {3, true},               {"false", true},                     {Json::object({{"a", false}}), true},
        {Json::array(), true},  {Json::array({0}), true}};
    for (const auto& [payload, value] : payloads) EXPECT_EQ(ignore_mouse_value(payload), value) << payload.dump();
}

TEST(ShellCommands, PageCommandsActOnTheirWindowsAndEvents) {
    ShellDesk desk;
    ASSERT_TRUE(desk.call("set_ignore_mouse_events", {{"payload", true}}, "daily").has_value());
    EXPECT_TRUE(desk.shell.window("daily")->ignore_cursor_events);
    EXPECT_FALSE(desk.shell.window("settings")->ignore_cursor_events);
    ASSERT_TRUE(desk.call("set_ignore_mouse_events", {{"payload", {false, true}}}, "daily").has_value());
    EXPECT_FALSE(desk.shell.window("daily")->ignore_cursor_events);

    const Json change = {{"cursorScale", 1.5}};
    ASSERT_TRUE(desk.call("update_overlay_settings", {{"payload", change}}).has_value());
    for (const char* label : {"settings", "daily"}) {
        auto events = desk.shell.events_received(label);
        ASSERT_EQ(events.size(), 1u) << label;
        EXPECT_EQ(events[0].event, "settings-changed");
        EXPECT_EQ(events[0].payload, change);
    }
    EXPECT_FALSE(fs::exists(desk.dir / "settings.json"));

    EXPECT_EQ(*desk.call("is_cursor_inside_window", {{"payload", "no-such-window"}}), Json(false));
    for (const char* name : {"set_app_loading", "set_ignore_mouse_effects", "log"})
        EXPECT_EQ(*desk.call(name, {{"payload", {1, 2}}}), Json(nullptr));
    EXPECT_FALSE(desk.call("log", Json::object()).has_value());  // the payload is required
}

TEST(ShellCommands, FileLocationOpensTheFolderWithoutAShell) {
    ShellDesk desk;
    const auto out = desk.dir / "opened.txt";
    // A recorder in place of the file manager; the folder arrives as one argument.
    set_file_manager_command({"/bin/sh", "-c", "printf '%s' \"$1\" > \"$0\"", out.string()});
    const auto folder = desk.dir / "it's $(x) & \"y\"";
    fs::create_directories(folder);
    spit(folder / "a.mp4", "x");
    ASSERT_TRUE(desk.call("open_file_location", {{"path", (folder / "a.mp4").string()}}).has_value());
    for (int i = 0; i < 100 && slurp(out).empty(); ++i) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(slurp(out), folder.string());
    // Only existing local paths: option-like, URL and missing values are refused.
    for (const auto& bad : {std::string("--help"), std::string("https://example.com/x"), (folder / "nope").string()})
        EXPECT_TRUE(error_of(desk.call("open_file_location", {{"path", bad}})).starts_with("The file manager cannot show "))
            << bad;
    set_file_manager_command({"/nonexistent/file-manager"});
    EXPECT_TRUE(error_of(desk.call("open_file_location", {{"path", (folder / "a.mp4").string()}}))
                    .starts_with("The file manager did not start: "));
    set_file_manager_command({"xdg-open"});
}

// xdg-open with no program for folders would fail after the command answered: a file
// manager on the path is used instead, and with none the page is told which folder it was.
TEST(ShellCommands, FileLocationWithoutAFileManagerSaysSo) {
    ShellDesk desk;
    const auto bin = desk.dir / "bin";
    fs::create_directories(bin);
    const auto opened = desk.dir / "opened.txt";
    auto script = [&](const std::string& name, const std::string& body) {
        spit(bin / name, "#!/bin/sh\n" + body + "\n");
        fs::permissions(bin / name, fs::perms::owner_all);
    };
    script("xdg-open", "exit 3");
    script("xdg-mime", "exit 0");  // no default for folders
    spit(desk.dir / "a.mp4", "x");
    const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", bin.c_str(), 1);
    set_file_manager_command({"xdg-open"});
    const auto no_manager = desk.call("open_file_location", {{"path", (desk.dir / "a.mp4").string()}});
    script("thunar", "printf '%s' \"$1\" > " + opened.string());
    const auto with_manager = desk.call("open_file_location", {{"path", (desk.dir / "a.mp4").string()}});
    ::setenv("PATH", old_path.c_str(), 1);
    // The folder goes with the refusal: the page names it in the person's language.
    EXPECT_EQ(error_of(no_manager), "NO_FILE_MANAGER: " + fs::canonical(desk.dir).string());
    ASSERT_TRUE(with_manager.has_value()) << error_of(with_manager);
    for (int i = 0; i < 100 && slurp(opened).empty(); ++i) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(slurp(opened), desk.dir.string());
}

