// Pins, the region selector, recording-window commands, webcam chunks, the file manager
// hand-off and page recording streams, through the headless shell.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "app/fullscreen_detect.h"
#include "app/setup.h"
#include "capture/cmd_capture.h"
#include "capture/cmd_recording.h"
#include "capture/image_ops.h"
#include "capture/recording_stream.h"
#include "kernel/app.h"
#include "kernel/app_state.h"
#include "kernel/shell_services.h"
#include "platform/headless_shell.h"
#include "test_support.h"

namespace velkaro::capture {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

struct Fixture : ::testing::Test {
    TempDir dir{"rec"};
    platform::HeadlessShell shell;
    std::unique_ptr<app::AppState> state;
    app::AppHandle handle;
    void SetUp() override {
        state = std::make_unique<app::AppState>(dir.path / "settings.json", dir.path / "data", Json::object());
        handle = app::AppHandle{&shell, state.get()};
        app::install_app(handle);
        app::install_shell_services();
    }
    void TearDown() override {
        app::set_shell_services({});
        app::install_app({});
    }
    void open(const std::string& label) {
        platform::WindowOptions o;
        o.label = label;
        o.x = 10;
        o.y = 20;
        ASSERT_TRUE(shell.create_window(o));
    }
    std::vector<std::string> events(const std::string& label) {
        std::vector<std::string> out;
        for (const auto& e : shell.events_received(label)) out.push_back(e.event);
        return out;
    }
};

using Pins = Fixture;

TEST_F(Pins, CreateReadMoveAndClose) {
    fs::path data = dir.path / "data";
    std::string bytes = "\x89PNG\r\n\x1a\n";
    auto r = create_pin_window(shell, data, Json{{"image", "data:image/png;base64," + encode_base64(bytes)},
                                                 {"bounds", {{"x", 50.5}, {"y", 60}}}});
    ASSERT_TRUE(r) << r.error().message;
    std::string label = (*r)["id"];
    EXPECT_EQ(r->dump(), Json({{"success", true}, {"id", label}}).dump());
    auto w = shell.window(label);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->width, 400);
    EXPECT_EQ(w->x, 50);
    EXPECT_TRUE(w->always_on_top);
    auto url = read_pin_image(data, label);
    ASSERT_TRUE(url);
    EXPECT_EQ(*url, "data:image/png;base64," + encode_base64(bytes));

    // A second pin in the same millisecond gets its own label and file.
    auto r2 = create_pin_window(shell, data, Json{{"image", "data:,QUJD"}});
    ASSERT_TRUE(r2);
    EXPECT_NE((*r2)["id"], label);
    EXPECT_EQ(*read_pin_image(data, label), "data:image/png;base64," + encode_base64(bytes));

    shift_pin_window(shell, label, 10.9, -3.2);
    EXPECT_EQ(shell.window(label)->x, 60);
    EXPECT_EQ(shell.window(label)->y, 57);

    // Labels that are not pins are neither read nor closed.
    open("settings");
    for (const char* bad : {"../settings", "pin-1/../../x", "pin-..", "C:pin"}) {
        auto rr = read_pin_image(data, bad);
        ASSERT_FALSE(rr);
        EXPECT_EQ(rr.error().message.rfind("Pin image not found: ", 0), 0u);
    }
    close_pin_window_by_label(shell, data, "settings");
    EXPECT_TRUE(shell.window("settings"));

    close_pin_window_by_label(shell, data, label);
    EXPECT_FALSE(fs::exists(data / "pin_temp" / (label + ".png")));

    for (const Json& bad : {Json{{"image", ""}}, Json::object(), Json("data:,QUJD")}) {
        auto e = create_pin_window(shell, data, bad);
        ASSERT_FALSE(e);
        EXPECT_EQ(e.error().message, "No image data");
    }
    auto nocomma = create_pin_window(shell, data, Json{{"image", "QUJD"}});
    ASSERT_TRUE(nocomma);
    EXPECT_FALSE(read_pin_image(data, (*nocomma)["id"]));
}

// The dialog carries the calling page's title (in the person's language), English without one.
TEST_F(Pins, FolderPickerAnswersOrReportsTheCancel) {
    shell.push_dialog_answer(platform::DialogAnswer{{"/tmp/chosen"}, true});
    EXPECT_EQ(*select_folder(handle), "/tmp/chosen");
    ASSERT_FALSE(shell.dialogs_shown().empty());
    EXPECT_EQ(shell.dialogs_shown().back().title, "Choose a folder for recordings");
    shell.push_dialog_answer(platform::DialogAnswer{});
    EXPECT_EQ(select_folder(handle, "选择录制文件夹").error().message, "No folder selected");
    EXPECT_EQ(shell.dialogs_shown().back().title, "选择录制文件夹");
}

// A link chosen in the folder dialog is taken as the folder it leads to: that is what the
// recordings folder setting stores and what the pages may use (a stored link would have
// every recording refused as one).
TEST_F(Pins, AFolderChosenThroughALinkIsTakenAsTheRealFolder) {
    const fs::path real = fs::canonical(dir.path) / "real";
    fs::create_directories(real / "inner");
    fs::create_directory_symlink(real, dir.path / "link");
    fs::create_directory_symlink("link/inner", dir.path / "link2");
    const struct {
        fs::path chosen;
        fs::path taken;
    } cases[] = {
        {dir.path / "link", real},
        {dir.path / "link2", real / "inner"},
        {dir.path / "link" / "inner", real / "inner"},
        {real, real},
        {real / "not-yet", real / "not-yet"},
    };
    for (const auto& c : cases) {
        shell.push_dialog_answer(platform::DialogAnswer{{c.chosen.string()}, true});
        EXPECT_EQ(*select_folder(handle), c.taken.string()) << c.chosen;
    }
}

using RegionSelect = Fixture;

TEST_F(RegionSelect, OpensReplacesAndReports) {
    EXPECT_EQ(region_selector_url(1280, 720), "region-select.html?w=1280&h=720");
    EXPECT_EQ(region_selector_url(1280, std::nullopt), "region-select.html");
    enter_region_select(handle, 1280, 720).join();
    auto w = shell.window("region-selector");
    ASSERT_TRUE(w);
    EXPECT_EQ(w->options.url, "region-select.html?w=1280&h=720");
    EXPECT_TRUE(w->options.transparent);
    EXPECT_FALSE(w->options.decorations);
    EXPECT_TRUE(w->options.skip_taskbar);

    open("background");
    open("daily");
    region_select_done(handle, Json{{"x", 1}, {"width", 5}}, true);
    EXPECT_EQ(events("background"), std::vector<std::string>{"region-selected"});
    EXPECT_EQ(shell.events_received("background")[0].payload, (Json{{"x", 1}, {"width", 5}}));
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(events("background"), (std::vector<std::string>{"region-selected", "toggle-screen-record"}));
    EXPECT_EQ(events("daily"), (std::vector<std::string>{"region-selected", "toggle-screen-record"}));
    shell.clear_events_received("background");
    region_select_done(handle, Json(nullptr), true);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(events("background"), std::vector<std::string>{"region-select-cancelled"});
}

using RecordingWindows = Fixture;

TEST_F(RecordingWindows, PayloadFlagRules) {
    EXPECT_TRUE(payload_flag(Json(true), false));
    EXPECT_TRUE(payload_flag(Json{{"payload", true}}, false));
    EXPECT_FALSE(payload_flag(Json("true"), false));
    EXPECT_TRUE(payload_flag(Json(nullptr), true));
    EXPECT_TRUE(fullscreen_payload_flag(Json(false)));
    EXPECT_FALSE(fullscreen_payload_flag(Json{{"enabled", false}}));
}

TEST_F(RecordingWindows, TrayDotGeometry) {
    platform::TrayImage img{512, 512, std::vector<std::uint8_t>(512 * 512 * 4, 7)};
    paint_recording_dot(img);
    auto px = [&](int x, int y) { return img.rgba[(static_cast<std::size_t>(y) * 512 + x) * 4 + 1]; };
    EXPECT_EQ(px(408, 306), 50);
    EXPECT_EQ(px(408, 305), 7);
    EXPECT_EQ(px(510, 408), 50);
    EXPECT_EQ(px(511, 408), 7);
    platform::TrayImage tiny{10, 10, std::vector<std::uint8_t>(400, 0)};
    paint_recording_dot(tiny);  // radius 4 at (4, 4)
    EXPECT_EQ(tiny.rgba[(4 * 10 + 4) * 4], 255);
    update_tray_recording_state(handle, true);
    auto pic = current_tray_picture();
    EXPECT_GT(pic.width, 0);
}

TEST_F(RecordingWindows, FullscreenSuspendSpotlightAndClickThrough) {
    open("background");
    // The shell's detector: turning suspension off while suspended resumes once, also
    // before the detector runs.
    app::fullscreen_suspended().store(true);
    app::set_suspend_enabled(false);
    app::set_suspend_enabled(false);
    EXPECT_FALSE(app::fullscreen_suspend_enabled().load());
    EXPECT_EQ(events("background"), std::vector<std::string>{"fullscreen-suspend"});
    EXPECT_EQ(shell.events_received("background")[0].payload, (Json{{"suspended", false}}));
    app::set_suspend_enabled(true);
    EXPECT_TRUE(app::fullscreen_suspend_enabled().load());

    shell.clear_events_received("background");
    std::vector<std::tuple<double, double, std::string>> started;
    bool running = false;
    set_spotlight_hooks({[&] { return running; },
                         [&](double s, double z, const std::string& sh) {
                             started.emplace_back(s, z, sh);
                             running = true;
                         },
                         [&] { running = false; }});
    toggle_spotlight(handle);
    toggle_spotlight(handle);
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0], std::make_tuple(800.0, 2.0, std::string("rect")));
    EXPECT_FALSE(running);
    EXPECT_EQ(events("background"), (std::vector<std::string>{"toggle-drag-style", "toggle-magnifier",
                                                              "toggle-drag-style", "toggle-magnifier"}));
    set_spotlight_hooks({});

    open("vfx");
    apply_daily_clickthrough(handle, "background", true);
    EXPECT_TRUE(shell.window("background")->ignore_cursor_events);
    EXPECT_TRUE(shell.window("vfx")->ignore_cursor_events);
    apply_content_protection(handle, "background", true);
    EXPECT_EQ(content_protection_of("background"), true);
    apply_daily_content_protection(handle, true);
    EXPECT_FALSE(content_protection_of("daily"));
}

// A page's own controls kept out of captures: rectangles in logical pixels to physical
// ones, each widened to whole pixels; a request that is not one refused.
TEST(ProtectionParts, RectanglesInPhysicalPixelsAndBadRequestsRefused) {
    auto parts = protection_parts_from(Json::parse(R"({"rects": [[10.2, 20.7, 100.1, 30], [5, 5, 0, 9]], "dpiScale": 2})"));
    ASSERT_TRUE(parts) << parts.error().message;
    EXPECT_EQ(*parts, (std::vector<platform::ScreenRect>{{20, 41, 201, 61}}));  // the empty one dropped
    auto plain = protection_parts_from(Json::parse(R"({"rects": [[0, 0, 640, 48]]})"));
    ASSERT_TRUE(plain);
    EXPECT_EQ(*plain, (std::vector<platform::ScreenRect>{{0, 0, 640, 48}}));
    auto none = protection_parts_from(Json::parse(R"({"rects": []})"));
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    Json many = Json::array();
    for (int i = 0; i < 17; ++i) many.push_back(Json::array({i, 0, 10, 10}));
    for (const auto& bad : {Json::parse("[]"), Json::parse(R"({"rects": 3})"), Json::parse(R"({"rects": [[1, 2, 3]]})"),
                            Json::parse(R"({"rects": [[1, 2, 3, "4"]]})"), Json::parse(R"({"rects": [[1e300, 0, 10, 10]]})"),
                            Json::parse(R"({"rects": [[0, 0, 10, 10]], "dpiScale": 0})"), Json{{"rects", many}}}) {
        SCOPED_TRACE(bad.dump());
        EXPECT_FALSE(protection_parts_from(bad));
    }
}

TEST(WebcamChunks, AppendOnlyToWebcamFilesInRecordingsFolders) {
    TempDir d("webcam");
    fs::create_directories(d.path / "rec");
    allow_recording_folder(d.path / "rec");
    auto file = (d.path / "rec" / "clip_webcam.webm").string();
    ASSERT_TRUE(append_bytes_to_file({1, 2}, file));
    ASSERT_TRUE(append_bytes_to_file({}, file));
    ASSERT_TRUE(append_bytes_to_file({3}, file));
    std::ifstream in(file, std::ios::binary);
    std::string got((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(got, std::string("\x01\x02\x03", 3));

    fs::create_symlink(d.path / "elsewhere_webcam.webm", d.path / "rec" / "link_webcam.webm");
    for (const auto& bad : {(d.path / "rec" / "notes.txt").string(), (d.path / "x_webcam.webm").string(),
                            std::string("relative_webcam.webm"), (d.path / "rec" / "missing" / "a_webcam.webm").string(),
                            (d.path / "rec" / "link_webcam.webm").string()}) {
        auto r = append_bytes_to_file({9}, bad);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error().message.rfind("Failed to open webcam file for append: ", 0), 0u);
    }
    EXPECT_FALSE(fs::exists(d.path / "elsewhere_webcam.webm"));
}

TEST(PageStreams, ChunksFinishAndNothingIsLost) {
    TempDir d("stream");
    EXPECT_EQ(write_recording_chunk({1}).error().message, "No active recording stream");
    ASSERT_TRUE(start_recording_stream(d.path));
    ASSERT_TRUE(write_recording_chunk(std::vector<std::uint8_t>(10, 1)));
    ASSERT_TRUE(write_recording_chunk_b64(encode_base64(std::string(20, 'b'))));
    auto bad = write_recording_chunk_b64("AAE");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message.rfind("Base64 decode failed: ", 0), 0u);
    ASSERT_TRUE(write_recording_chunk(std::vector<std::uint8_t>(30, 3)));
    auto first = finish_recording_stream(true);
    ASSERT_TRUE(first);
    EXPECT_EQ(fs::path(*first).filename().string().rfind("Audio_", 0), 0u);
    EXPECT_EQ(fs::file_size(*first), 60u);
    EXPECT_EQ(finish_recording_stream(false).error().message, "No active recording stream");

    // A second start keeps the running stream's bytes; same-second finishes never collide.
    ASSERT_TRUE(start_recording_stream(d.path));
    ASSERT_TRUE(write_recording_chunk({7, 7}));
    ASSERT_TRUE(start_recording_stream(d.path));
    ASSERT_TRUE(write_recording_chunk({8}));
    auto second = finish_recording_stream(false);
    ASSERT_TRUE(second);
    EXPECT_EQ(fs::path(*second).extension(), ".webm");
    std::size_t files = 0, bytes = 0;
    for (const auto& e : fs::directory_iterator(d.path)) {
        ++files;
        bytes += fs::file_size(e.path());
    }
    EXPECT_EQ(files, 3u);  // Audio_, Recording_ (the interrupted stream), Recording_..._2
    EXPECT_EQ(bytes, 63u);
    EXPECT_FALSE(recording_stream_open());
}

}  // namespace
}  // namespace velkaro::capture
