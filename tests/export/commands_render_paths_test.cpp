// The export request's settings and highlight columns, the pending export and the native
// question when the editor window cannot open, the editor's cursor data, and the render
// paths' failure handling (mux, children's stdin, the outro fade).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>

#include "app/file_commands.h"
#include "camera/export_inputs.h"
#include "export/cards/outro.h"
#include "export/finishing/finishing.h"
#include "export/render/camera_choice.h"
#include "export/render/cursor_log.h"
#include "export/render/webcam.h"
#include "export/segment/segment.h"
#include "export/workflow/export_commands.h"
#include "export_harness.h"
#include "kernel/commands.h"
#include "kernel/events.h"
#include "kernel/shell_services.h"
#include "media_io/media_facts.h"
#include "platform/headless_shell.h"
#include "platform/process.h"
#include "support/log_capture.h"
#include "test_media.h"

namespace velkaro::exporting {
namespace {

using namespace std::chrono_literals;
using testing::ExportHarness;

void make_video(const fs::path& out, int w, int h, double secs) {
    testing::run_tool({"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                       fmt::format("testsrc2=size={}x{}:rate=30:duration={}", w, h, secs), "-f", "lavfi", "-i",
                       fmt::format("sine=frequency=500:sample_rate=48000:duration={}", secs), "-c:v", "libx264", "-preset",
                       "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", out.string()},
                      60s);
}

// --- The export request -----------------------------------------------------------------

TEST(ExportIntake, SettingsTable) {
    set_pending_zoom(std::nullopt);
    using S = ExportSettings;
    struct Case {
        const char* args;
        std::uint32_t S::*field;
        std::uint32_t expect;
    } cases[] = {
        {R"({"guidePanel":"16:9"})", &S::guide_panel_layout, 3},
        {R"({"guidePanel":"16:9 "})", &S::guide_panel_layout, 0},
        {R"({"guidePanel":"16:9"})", &S::canvas_scale_pct, 100},
        {R"({"guidePanel":"16:9","canvasFollow":0.5})", &S::canvas_follow_pct, 0},
        {R"({"canvasFollow":0.456})", &S::canvas_follow_pct, 46},
        {R"({})", &S::canvas_follow_pct, 100},
        {R"({"canvasScale":0.2})", &S::canvas_scale_pct, 50},
        {R"({})", &S::canvas_scale_pct, 90},
        {R"({"clickSoundVolume":2.5})", &S::click_sound_volume_pct, 200},
        {R"({"clickSoundVolume":0.004})", &S::click_sound_volume_pct, 0},
        {R"({})", &S::click_sound_volume_pct, 80},
        {R"({"motionBlurShutter":10})", &S::motion_blur_shutter_deg, 45},
        {R"({"motionBlurShutter":500})", &S::motion_blur_shutter_deg, 180},
        {R"({"motionBlurShutter":90.5})", &S::motion_blur_shutter_deg, 91},
        {R"({})", &S::motion_blur_shutter_deg, 120},
        {R"({"originalVolume":2.5})", &S::original_volume_pct, 200},
        {R"({"originalVolume":-1})", &S::original_volume_pct, 0},
        {R"({})", &S::original_volume_pct, 100},
        {R"({"pipCornerRadius":0})", &S::pip_corner_radius, 0},
        {R"({"pipCornerRadius":1})", &S::pip_corner_radius, 0},
        {R"({"pipCornerRadius":12})", &S::pip_corner_radius, 11},
        {R"({"pipCornerRadius":12,"portraitFill":true})", &S::pip_corner_radius, 0},
        {R"({})", &S::pip_corner_radius, 16},
        {R"({"canvasBgAngle":-90})", &S::canvas_bg_angle, 270},
        {R"({"canvasBgAngle":725})", &S::canvas_bg_angle, 5},
        {R"({})", &S::canvas_bg_angle, 180},
        {R"({"canvasBgColor":"##10A0fF"})", &S::canvas_bg_color, 0x10A0FF},
        {R"({"canvasBgColor":"#abc"})", &S::canvas_bg_color, 0x2A2D3A},
        {R"({"canvasBgKind":1})", &S::canvas_bg_kind, 1},
        {R"({"canvasBgKind":7})", &S::canvas_bg_kind, 2},
        {R"({"trackSysVolume":0.5})", &S::track_sys_volume_pct, 50},
        {R"({})", &S::track_sys_volume_pct, kUnsetPct},
    };
    for (const auto& c : cases) {
        // Every value goes through a first request that sets something else, so a value kept
        // from an earlier request shows as a failure.
        (void)run_zoom_export(Json{{"aspect", "16:9"}, {"guidePanel", "1:1"}, {"canvasFollow", 0.1}, {"canvasScale", 0.6},
                                   {"clickSoundVolume", 1.0}, {"motionBlurShutter", 60}, {"originalVolume", 0.3},
                                   {"pipCornerRadius", 30}, {"canvasBgAngle", 10}, {"canvasBgColor", "#000001"},
                                   {"canvasBgKind", 0}, {"trackSysVolume", 0.9}});
        Json args = parse_json(c.args).value();
        args["aspect"] = "16:9";
        auto r = run_zoom_export(args);
        EXPECT_FALSE(r.success);
        EXPECT_EQ(r.error, "No pending export");
        EXPECT_EQ(export_settings().get()->*c.field, c.expect) << c.args;
    }
    struct FlagCase {
        const char* args;
        bool portrait_fill, canvas_mode;
    } flags[] = {
        {R"({"guidePanel":"16:9","canvasMode":false})", false, true},
        {R"({"portraitFill":true,"guidePanel":"4:3"})", false, true},
        {R"({"portraitFill":true,"canvasMode":true})", true, false},
        {R"({"canvasMode":true})", false, true},
        {R"({})", false, false},
    };
    for (const auto& c : flags) {
        Json args = parse_json(c.args).value();
        args["aspect"] = "16:9";
        (void)run_zoom_export(args);
        EXPECT_EQ(export_settings()->portrait_fill, c.portrait_fill) << c.args;
        EXPECT_EQ(export_settings()->canvas_mode, c.canvas_mode) << c.args;
    }
}

// The canvas line of an export tells the scale and backdrop it draws, not the asked ones.
TEST(ExportIntake, CanvasLineTellsTheAppliedValues) {
    set_pending_zoom(std::nullopt);
    const struct {
        const char* args;
        const char* told;
    } cases[] = {
        {R"({"canvasMode":true,"canvasScale":1.7,"canvasBgKind":7})", "canvas mode ON: scale=100% bg_kind=2 "},
        {R"({"canvasMode":true,"canvasScale":0.2,"canvasBgKind":0})", "canvas mode ON: scale=50% bg_kind=0 "},
        {R"({"canvasMode":true})", "canvas mode ON: scale=90% bg_kind=2 "},
        {R"({"guidePanel":"16:9","canvasScale":0.6,"canvasBgKind":1})", "canvas mode ON: scale=100% bg_kind=1 "},
    };
    for (const auto& c : cases) {
        test::LogCapture log("auto_zoom::export");
        Json args = parse_json(c.args).value();
        args["aspect"] = "16:9";
        (void)run_zoom_export(args);
        EXPECT_EQ(log.count(c.told), 1) << c.args;
    }
}

TEST(ExportIntake, RefusalsKeepACancelAndNeverStartAWorker) {
    set_pending_zoom(std::nullopt);
    ZOOM_EXPORT_CANCEL.store(true);
    auto r = run_zoom_export(Json{{"aspect", "16:9"}, {"spotlightSegs", Json::array({{{"start", 1}, {"end", 2}, {"dim", 0.5}},
                                                                                     {{"start", 3}, {"end", 3}, {"dim", 0.5}},
                                                                                     {{"start", 4}, {"end", 5}, {"dim", 0.0}}})}});
    EXPECT_EQ(r.error, "No pending export");
    EXPECT_TRUE(ZOOM_EXPORT_CANCEL.load()) << "a refused request must not forget a cancel";
    {
        const auto s = export_settings();
        ASSERT_EQ(s->spotlight_segments.size(), 1u) << "empty and invisible spotlights are dropped";
        EXPECT_EQ(s->spotlight_segments[0].start, 1);
    }
    EXPECT_FALSE(export_running());

    auto dir = fresh_dir("proxy");
    std::ofstream(dir / "Clip.PROXY.MP4") << "x";
    set_pending_zoom(PendingZoom{(dir / "Clip.PROXY.MP4").string(), "", false, 0});
    r = run_zoom_export(Json{{"aspect", "16:9"}});
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.error, "Refusing to export from the preview proxy (a low-bitrate copy). This is a bug — the editor should "
                       "hand the original file to export. Nothing was written.");
    EXPECT_FALSE(export_running());
    EXPECT_TRUE(ZOOM_EXPORT_CANCEL.load());
    set_pending_zoom(std::nullopt);
    ZOOM_EXPORT_CANCEL.store(false);
    fs::remove_all(dir);
}

TEST(ExportIntake, SecondRequestWhileRunningIsRefusedAndTheCancelHolds) {
    ExportHarness h;
    auto dir = fresh_dir("running");
    make_video(dir / "rec.mp4", 1280, 720, 20.0);
    ASSERT_TRUE(h.call("set_pending_export", {{"videoPath", (dir / "rec.mp4").string()}}));
    auto first = h.call("zoom_export_selected", {{"aspect", "16:9"}, {"clickSoundVolume", 0.5}});
    ASSERT_TRUE(first && (*first)["success"].get<bool>());
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(h.call("cancel_zoom_export", Json::object()));
    auto second = h.call("zoom_export_selected", {{"aspect", "16:9"}, {"clickSoundVolume", 1.5}});
    ASSERT_TRUE(second);
    EXPECT_FALSE((*second)["success"].get<bool>());
    EXPECT_EQ((*second)["error"], "An export is already running");
    EXPECT_EQ(export_settings()->click_sound_volume_pct, 50u) << "the running export's settings stay";
    auto [event, payload] = h.wait_end();
    EXPECT_EQ(event, "export-failed");
    EXPECT_EQ(payload, Json("cancelled"));
    fs::remove_all(dir);
}

// The program's end waits for an export thread to its very end: the work after its end
// event (the clean-up of its files, what the one who started it does with the outcome)
// never meets a program whose statics are gone.
TEST(ExportIntake, TheProgramsEndWaitsForTheExportThreadPastItsEndEvent) {
    auto dir = fresh_dir("end_wait");
    make_video(dir / "rec.mp4", 320, 180, 1.0);
    set_pending_zoom(PendingZoom{(dir / "rec.mp4").string(), "", false, 0});
    std::atomic<bool> told{false}, left{false};
    auto read = export_options::read_export_request(Json{{"aspect", "16:9"}, {"reveal", false}});
    ASSERT_TRUE(read) << read.error().message;
    auto started = run_zoom_export(std::move(*read), [&](const std::string&, const Json&) {
        told = true;
        std::this_thread::sleep_for(400ms);  // still on the export's thread
        left = true;
    });
    ASSERT_TRUE(started.success) << started.error.value_or("");
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (!told && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(told) << "the export never ended";
    EXPECT_FALSE(export_running()) << "the export counts as ended";
    EXPECT_TRUE(stop_exports_for_exit(std::chrono::steady_clock::now() + 20s, "the program was quit during the export"));
    EXPECT_TRUE(left) << "the end returned while the export's thread was still at work";

    // One still rendering is stopped, with the reason, and waited for.
    make_video(dir / "long.mp4", 1280, 720, 30.0);
    set_pending_zoom(PendingZoom{(dir / "long.mp4").string(), "", false, 0});
    std::promise<std::pair<std::string, Json>> end;
    read = export_options::read_export_request(Json{{"aspect", "16:9"}, {"reveal", false}});
    ASSERT_TRUE(read);
    started = run_zoom_export(std::move(*read), [&](const std::string& event, const Json& payload) { end.set_value({event, payload}); });
    ASSERT_TRUE(started.success) << started.error.value_or("");
    EXPECT_TRUE(stop_exports_for_exit(std::chrono::steady_clock::now() + 20s, "the program was quit during the export"));
    auto ended = end.get_future();
    ASSERT_EQ(ended.wait_for(0s), std::future_status::ready) << "waited for, yet not ended";
    EXPECT_EQ(ended.get(), (std::pair<std::string, Json>{"export-failed", Json("the program was quit during the export")}));
    set_pending_zoom(std::nullopt);
    ZOOM_EXPORT_CANCEL.store(false);
    fs::remove_all(dir);
}

TEST(ExportIntake, HighlightColumns) {
    const double nan = std::nan("");
    struct Case {
        std::vector<double> row;
        std::uint64_t t;
        std::pair<double, double> focus;
        double duration, slow, zoom, ease;
        bool anchor, follow, focus_set;
    } cases[] = {
        {{1500.7}, 1500, {0.5, 0.5}, 1.0, 0.5, 2.0, 0, false, false, false},
        {{0, 0.2, 0.8, 3, 1}, 0, {0.2, 0.8}, 3, 0.5, 2.0, 0, false, false, false},
        {{0, 0.2, 0.8, 3, 0}, 0, {0.2, 0.8}, 3, 1.0, 2.0, 0, false, false, false},
        {{0, 0.2, 0.8, 3, 7}, 0, {0.2, 0.8}, 3, 3.0, 2.0, 0, false, false, false},
        {{0, 0.2, 0.8, 3, nan}, 0, {0.2, 0.8}, 3, 0.1, 2.0, 0, false, false, false},
        {{-5, 0.3}, 0, {0.5, 0.5}, 1.0, 0.5, 2.0, 0, false, false, false},
        {{1e30}, UINT64_MAX, {0.5, 0.5}, 1.0, 0.5, 2.0, 0, false, false, false},
        {{nan}, 0, {0.5, 0.5}, 1.0, 0.5, 2.0, 0, false, false, false},
        {{10, 0.1, 0.9, 2, 0.25, 4, 0.6, 0.4, 9, 1}, 10, {0.1, 0.9}, 2, 0.25, 4, 3.0, true, false, true},
        {{10, 0.1, 0.9, 2, 0.25, 4, 0.4, 0.6, -1, 0.2}, 10, {0.1, 0.9}, 2, 0.25, 4, 0.0, false, true, false},
    };
    for (const auto& c : cases) {
        auto h = split_highlights({c.row});
        ASSERT_EQ(h.size(), 1u);
        EXPECT_EQ(h.times_ms[0], c.t) << c.row[0];
        EXPECT_EQ(h.focus_at(0), c.focus) << c.row[0];
        EXPECT_DOUBLE_EQ(h.duration_at(0), c.duration) << c.row[0];
        EXPECT_DOUBLE_EQ(h.slow_at(0), c.slow) << c.row[0];
        EXPECT_DOUBLE_EQ(h.zoom_at(0), c.zoom) << c.row[0];
        EXPECT_DOUBLE_EQ(h.ease_at(0), c.ease) << c.row[0];
        EXPECT_EQ(h.anchor_at(0), c.anchor) << c.row[0];
        EXPECT_EQ(h.follow_at(0), c.follow) << c.row[0];
        EXPECT_EQ(h.focus_set_at(0), c.focus_set) << c.row[0];
    }
    EXPECT_EQ(split_highlights({{}}).size(), 0u) << "an entry without a time is skipped";
}

TEST(ExportIntake, HexColours) {
    struct Case {
        std::optional<std::string> text;
        std::uint32_t expect;
    } cases[] = {
        {std::nullopt, 7}, {"#2a2d3a", 0x2A2D3A}, {"##FFFFFF", 0xFFFFFF}, {"abcdef", 0xABCDEF}, {"+abcde", 0xABCDE},
        {"#abc", 7},       {"#12345g", 7},        {"#1234567", 7},       {"", 7},             {"# 12345", 7},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_hex_rgb(c.text, 7), c.expect) << c.text.value_or("(absent)");
}

// The job a request makes: the defaults and limits of its own fields.
TEST(ExportIntake, JobDefaultsAndLimits) {
    const PendingZoom pending{"/rec/a.mp4", "/rec/a_mouse.json", true, 0};
    auto job_of = [&](const char* json) {
        Json args = parse_json(json).value();
        args["aspect"] = "16:9";
        auto request = export_options::read_export_request(args);
        EXPECT_TRUE(request) << json;
        auto job = export_job_for(*request, pending);
        EXPECT_TRUE(job) << json << ": " << job.error().message;
        return *job;
    };
    struct Case {
        const char* args;
        double cover;
        bool reveal;
        std::optional<std::int64_t> offset;
        std::optional<std::string> font;
    } cases[] = {
        {R"({})", 1.0, true, std::nullopt, std::nullopt},
        {R"({"coverDuration":0.01,"reveal":false})", 0.1, false, std::nullopt, std::nullopt},
        {R"({"coverDuration":50})", 10.0, true, std::nullopt, std::nullopt},
        {R"({"coverDuration":3.5,"userOffset":-5000})", 3.5, true, -5000, std::nullopt},
        {R"({"userOffset":0,"textFont":"   "})", 1.0, true, std::nullopt, std::nullopt},
        {R"({"textFont":"/f/a.otf"})", 1.0, true, std::nullopt, "/f/a.otf"},
    };
    for (const auto& c : cases) {
        const ExportJob job = job_of(c.args);
        EXPECT_DOUBLE_EQ(job.cover_duration, c.cover) << c.args;
        EXPECT_EQ(job.reveal, c.reveal) << c.args;
        EXPECT_EQ(job.base.offset_ms, c.offset) << c.args;
        EXPECT_EQ(job.text_font, c.font) << c.args;
    }
    const ExportJob ranges = job_of(R"({"speedRanges":[[1,2,0.5,9],[3,4]],"cursorHiddenRanges":[[5,4],[1,2,7],[6]]})");
    EXPECT_EQ(ranges.base.speed_ranges, (std::vector<SpeedRange>{{1, 2, 0.5}})) << "the first three numbers; short lists dropped";
    EXPECT_EQ(ranges.base.cursor_hidden_ranges, (std::vector<std::pair<double, double>>{{1, 2}})) << "pairs whose end is above the start";
    EXPECT_TRUE(ranges.base.composite_cursor.value()) << "the pending export's cursor flag when not given";
    EXPECT_EQ(ranges.base.strength, 0.7);

    // The cursor scale, stored once the pending export has passed its checks.
    for (const auto& [json, pct] : std::vector<std::pair<const char*, std::uint32_t>>{
             {R"({"cursorScale":0.05})", 10}, {R"({"cursorScale":1.5})", 150}, {R"({})", 100}}) {
        Json args = parse_json(json).value();
        args["aspect"] = "16:9";
        EXPECT_EQ(export_settings_for(export_options::read_export_request(args).value()).cursor_scale_pct, pct) << json;
    }
}

TEST(ExportIntake, LogLinesTellWhatTheUserChose) {
    test::LogCapture log("auto_zoom::export");
    set_pending_zoom(std::nullopt);
    (void)run_zoom_export(Json{{"aspect", "16:9"}, {"cursorHiddenRanges", Json::parse("[[1,2.5],[4,3]]")}});
    auto request = export_options::read_export_request(Json{{"aspect", "9:16"},
                                                             {"strength", 0.5},
                                                             {"maxHeight", 720},
                                                             {"bgmPath", "/m/bed.mp3"},
                                                             {"userHighlights", Json::parse("[[1500, 0.2, 0.8, 1, 0.25]]")},
                                                             {"speedRanges", Json::parse("[[1, 2, 0.5]]")}});
    ASSERT_TRUE(request);
    ASSERT_TRUE(export_job_for(*request, PendingZoom{"/rec/a.mp4", "", false, 0}));
    for (const char* line : {"[AutoZoom] 1 spans with the pointer hidden (recording time): [(1, 2.5)]",
                             "[AutoZoom] User chose: 9:16 strength=0.5 smart=false max_h=720 focus=[(0.2, 0.8)] "
                             "slow_motions=[0.25] bgm=/m/bed.mp3 (via frontend)",
                             "[AutoZoom] Speed ranges from frontend: [(1, 2, 0.5)]"})
        EXPECT_EQ(log.count(line), 1) << line;
}

// --- Pending export, key events and the native question ------------------------------------

TEST(ExportPending, BothLogNamesAndKeyEventErrors) {
    ExportHarness h;
    auto dir = fresh_dir("pending");
    std::ofstream(dir / "a.mp4") << "x";
    std::ofstream(dir / "a.velkaro_log.json") << R"([{"t":1500,"x":1,"y":2,"type":"keydown","key":65}])";
    std::ofstream(dir / "b.mp4") << "x";
    std::ofstream(dir / "b_mouse.json") << "[]";
    std::ofstream(dir / "c.mp4") << "x";
    struct Case {
        const char* video;
        std::string log;
    } cases[] = {{"a.mp4", (dir / "a.velkaro_log.json").string()}, {"b.mp4", (dir / "b_mouse.json").string()}, {"c.mp4", ""}};
    for (const auto& c : cases) {
        ASSERT_TRUE(h.call("set_pending_export", {{"videoPath", (dir / c.video).string()}}));
        auto p = pending_zoom();
        ASSERT_TRUE(p);
        EXPECT_EQ(p->log_path, c.log) << c.video;
        EXPECT_FALSE(p->composite_cursor);
    }
    EXPECT_EQ(h.call("get_key_events", {{"videoPath", (dir / "a.mp4").string()}}).value().dump(), "[[1500,65,0]]");
    EXPECT_EQ(h.call("get_key_events", {{"videoPath", (dir / "c.mp4").string()}}).value().dump(), "[]");
    std::ofstream(dir / "c_mouse.json") << "{broken";
    EXPECT_FALSE(h.call("get_key_events", {{"videoPath", (dir / "c.mp4").string()}})) << "a log that does not read is an error";
    fs::remove_all(dir);
}

TEST(ExportPending, ShapeQuestion) {
    platform::HeadlessShell shell;
    using platform::DialogChoice;
    struct Case {
        bool export_it;
        DialogChoice shape;
        const char* expect;
    } cases[] = {
        {true, DialogChoice::Yes, "9:16"},
        {true, DialogChoice::No, "1:1"},
        {true, DialogChoice::Cancel, "16:9"},
        {false, DialogChoice::Yes, ""},
    };
    for (const auto& c : cases) {
        platform::DialogAnswer yes_no;
        yes_no.accepted = c.export_it;
        shell.push_dialog_answer(yes_no);
        platform::DialogAnswer shape;
        shape.choice = c.shape;
        if (c.export_it) shell.push_dialog_answer(shape);
        EXPECT_EQ(ask_export_after_recording(shell, "rec.mp4"), c.expect);
    }
    // Closing the shape box (no answer) counts as Cancel.
    platform::DialogAnswer yes;
    yes.accepted = true;
    shell.push_dialog_answer(yes);
    EXPECT_EQ(ask_export_after_recording(shell, "rec.mp4"), "16:9");
    auto shown = shell.dialogs_shown();
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back().kind, platform::DialogRequest::Kind::YesNoCancel);
}

TEST(ExportPending, NativeFallbackWhenTheEditorCannotOpen) {
    ExportHarness h;
    auto dir = fresh_dir("native");
    make_video(dir / "rec.mp4", 320, 180, 1.0);
    std::ofstream(dir / "broken.mp4") << "not a video";
    std::vector<std::string> shown;
    std::mutex mu;
    set_file_manager_hook([&](const std::string& p) {
        std::lock_guard l(mu);
        shown.push_back(p);
    });
    // An editor window that is already there keeps the new one from being created (when
    // the shell has no opener of its own, which would replace it).
    auto services = app::shell_services();
    services.open_editor_window = nullptr;
    app::set_shell_services(services);
    platform::WindowOptions blocker;
    blocker.label = "zoom-export";
    blocker.url = "index.html#/zoom-export";
    ASSERT_TRUE(h.shell.create_window(blocker));
    app::AppHandle handle{&h.shell, nullptr};
    ZOOM_EXPORT_CANCEL.store(true);  // left by an earlier, cancelled export
    using platform::DialogChoice;
    struct Case {
        const char* video;
        bool export_it;
        DialogChoice shape;
        const char* shown_part;  // in the path handed to the file manager; nullptr: none
        bool failure_message;
    } cases[] = {
        {"rec.mp4", true, DialogChoice::No, "rec_zoom_1x1_", false},
        {"rec.mp4", false, DialogChoice::Cancel, "rec.mp4", false},
        {"broken.mp4", true, DialogChoice::Cancel, nullptr, true},
    };
    for (const auto& c : cases) {
        {
            std::lock_guard l(mu);
            shown.clear();
        }
        set_pending_zoom(PendingZoom{(dir / c.video).string(), "", false, 0});
        platform::DialogAnswer yes_no;
        yes_no.accepted = c.export_it;
        h.shell.push_dialog_answer(yes_no);
        platform::DialogAnswer shape;
        shape.choice = c.shape;
        if (c.export_it) h.shell.push_dialog_answer(shape);
        const auto dialogs_before = h.shell.dialogs_shown().size();
        open_zoom_export_window(handle, false, 0);
        EXPECT_FALSE(pending_zoom()) << "the fallback takes the pending export";
        std::lock_guard l(mu);
        if (c.shown_part) {
            ASSERT_EQ(shown.size(), 1u) << c.video;
            EXPECT_NE(fs::path(shown[0]).filename().string().find(c.shown_part), std::string::npos) << shown[0];
            EXPECT_TRUE(fs::exists(shown[0]));
        } else {
            EXPECT_TRUE(shown.empty());
        }
        auto dialogs = h.shell.dialogs_shown();
        const bool told = dialogs.size() > dialogs_before && dialogs.back().kind == platform::DialogRequest::Kind::Message;
        EXPECT_EQ(told, c.failure_message) << c.video;
    }
    auto info = video_info(media_io::media_facts(ffmpeg(), [&] {
        for (auto& e : fs::directory_iterator(dir))
            if (e.path().filename().string().find("rec_zoom_1x1_") != std::string::npos) return e.path().string();
        return std::string();
    }()));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->width, info->height) << "the shape the user chose";
    set_file_manager_hook(nullptr);
    fs::remove_all(dir);
}

// --- The editor's cursor data ---------------------------------------------------------------

// The editor's log lookup names every place it tried, the pending export's log last.
TEST(ExportCursorLog, LookupLogsEachTry) {
    auto dir = fresh_dir("cursor_lookup");
    const std::string video = (dir / "rec.mp4").string();
    struct Case {
        std::optional<PendingZoom> pending;
        const char* last_line;
    } cases[] = {{std::nullopt, "[CursorLog] super::PENDING_ZOOM is None"},
                 {PendingZoom{"/elsewhere.mp4", "", false, 0}, "[CursorLog] super::PENDING_ZOOM video path mismatch"},
                 {PendingZoom{video, "", false, 0}, "[CursorLog] Try 4 (super::PENDING_ZOOM):  exists=false"}};
    for (const auto& c : cases) {
        test::LogCapture lines("auto_zoom::export");
        set_pending_zoom(c.pending);
        EXPECT_FALSE(find_cursor_log(video));
        for (const std::string line : {"[CursorLog] Try 1: " + (dir / "rec.velkaro_log.json").string() + " exists=false",
                                       "[CursorLog] Try 2: " + (dir / "rec.velkaro_log.json").string() + " exists=false",
                                       "[CursorLog] Try 3 (_mouse.json): " + (dir / "rec_mouse.json").string() + " exists=false",
                                       std::string(c.last_line)})
            EXPECT_EQ(lines.count(line), 1) << line;
    }
    set_pending_zoom(std::nullopt);
    fs::remove_all(dir);
}

TEST(ExportCursorLog, PenScaleInternalFlagAndSchemeImages) {
    auto dir = fresh_dir("cursor");
    // A folder whose name holds the legacy log name must not mark a current log internal.
    auto rec_dir = dir / "clips_mouse.json.d";
    fs::create_directories(rec_dir);
    make_video(rec_dir / "rec.mp4", 320, 180, 1.0);
    // Only y runs past the video (and stays below the largest x): x is within 105 % of the
    // width, yet both axes need the smaller ratio, 180 / 300.
    std::ofstream(rec_dir / "rec.velkaro_log.json") << R"([
 {"t":0,"x":330,"y":10,"type":"move"},
 {"t":100,"x":100,"y":300,"type":"click","ub":[-10,-10,10,10]},
 {"t":200,"x":50,"y":50,"type":"move"}])";
    std::ofstream(rec_dir / "rec_pen.json") << R"({"pen_captured": true, "ops": []})";

    // The active cursor scheme: a Windows cursor file only (no PNG).
    auto data = dir / "data";
    fs::create_directories(data / "Velkaro" / "cursors" / "s");
    std::ofstream(data / "Velkaro" / "settings.json") << R"({"activeSchemeId":"s"})";
    fs::copy_file("/work/shared/testdata/cursors/pillow_deerstalker.cur", data / "Velkaro" / "cursors" / "s" / "Normal.cur");
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);

    auto r = load_cursor_log((rec_dir / "rec.mp4").string(), false);
    ASSERT_TRUE(r) << r.error().message;
    const Json& j = *r;
    EXPECT_EQ(j["is_internal"], false);
    EXPECT_DOUBLE_EQ(j["raw_x"][0].get<double>(), 198.0) << "x scaled by the smaller ratio";
    EXPECT_DOUBLE_EQ(j["raw_y"][1].get<double>(), 180.0);
    ASSERT_EQ(j["click_boxes"].size(), 1u);
    EXPECT_DOUBLE_EQ(j["click_boxes"][0]["b"].get<double>(), 186.0);
    ASSERT_TRUE(j["pen"].is_object()) << "pen strokes beside a current log";
    EXPECT_EQ(j["pen"]["captured"], true);
    ASSERT_TRUE(j["cursor_images"][0].is_string()) << "a cursor-file-only scheme still gives its picture";
    EXPECT_TRUE(j["cursor_images"][0].get<std::string>().starts_with("data:image/png;base64,"));
    EXPECT_TRUE(j["cursor_images"][1].is_null());
    fs::remove_all(dir);
}

// --- Render paths ---------------------------------------------------------------------------

TEST(ExportSegment, FailedMuxFailsTheSegmentAndLeavesNoFiles) {
    auto dir = fresh_dir("muxfail");
    make_video(dir / "rec.mp4", 320, 180, 1.0);
    SegmentParams sp;
    sp.video_path = (dir / "rec.mp4").string();
    sp.aspect = "16:9";
    sp.output_path = (dir / "missing" / "out.mp4").string();
    sp.emit_progress = false;
    auto r = export_segment(sp);
    EXPECT_FALSE(r.success) << "never success without the audio";
    EXPECT_TRUE(r.error && !r.error->empty());
    for (auto& e : fs::directory_iterator(dir)) EXPECT_EQ(e.path().filename().string(), "rec.mp4") << "left behind";
    fs::remove_all(dir);
}

// An input log that cannot be read, or a recording cut short, fails the export with the
// reason (it used to "succeed" without the camera, or short); nothing is left beside it.
TEST(ExportSegment, UnreadableLogOrCutRecordingFailsWithTheReason) {
    auto dir = fresh_dir("badinput");
    make_video(dir / "rec.mp4", 320, 180, 1.0);
    std::ofstream(dir / "garbage_mouse.json", std::ios::binary) << "\x01\x02 not a log at all {{{";
    std::ofstream(dir / "deep_mouse.json", std::ios::binary) << std::string(100000, '[') + std::string(100000, ']');
    std::ofstream(dir / "huge_mouse.json", std::ios::binary) << "[";
    fs::resize_file(dir / "huge_mouse.json", kInputLogJsonLimits.max_bytes + 1);  // sparse: no disk used
    fs::copy_file(dir / "rec.mp4", dir / "cut.mp4");
    {
        platform::WaitOptions o;
        o.timeout = 60s;
        auto r = platform::run_to_completion(
            platform::Command(ffmpeg(), {"-nostdin", "-v", "error", "-y", "-i", (dir / "rec.mp4").string(), "-c", "copy",
                                         "-movflags", "+faststart", (dir / "cut.mp4").string()}),
            o);
        ASSERT_TRUE(r && r->status.success());
    }
    fs::resize_file(dir / "cut.mp4", fs::file_size(dir / "cut.mp4") * 4 / 10);
    const struct {
        const char* video;
        const char* log;
        std::string error;
    } cases[] = {
        {"rec.mp4", "garbage_mouse.json", "The input log cannot be read: "},
        {"rec.mp4", "deep_mouse.json", "The input log cannot be read: "},
        {"rec.mp4", "huge_mouse.json", "The input log cannot be read: "},
        {"cut.mp4", "", (dir / "cut.mp4").string() + " is cut short: it ends inside its 'mdat' box"},
    };
    for (const auto& c : cases) {
        SegmentParams sp;
        sp.video_path = (dir / c.video).string();
        if (*c.log) sp.mouse_log_path = (dir / c.log).string();
        sp.aspect = "16:9";
        sp.emit_progress = false;
        auto r = export_segment(sp);
        EXPECT_FALSE(r.success) << c.log;
        EXPECT_TRUE(r.error && r.error->starts_with(c.error)) << r.error.value_or("<none>");
    }
    for (auto& e : fs::directory_iterator(dir))
        EXPECT_EQ(e.path().filename().string().find("_zoom"), std::string::npos) << "left behind: " << e.path();
    fs::remove_all(dir);
}

// A log the system cannot read (here one whose every read fails), or one cut off before
// its first event, leaves the segment without the log's events: it is rendered
// effects-only, and the log says why.
TEST(ExportSegment, ALogThatCannotBeReadRendersEffectsOnly) {
    auto dir = fresh_dir("unreadable");
    make_video(dir / "rec.mp4", 320, 180, 1.0);
    std::ofstream(dir / "cut_mouse.json", std::ios::binary) << R"([{"t":0,"x":1,"y")";
    for (const std::string log : {std::string("/proc/self/mem"), (dir / "cut_mouse.json").string()}) {
        test::LogCapture lines("auto_zoom::export");
        SegmentParams sp;
        sp.video_path = (dir / "rec.mp4").string();
        sp.mouse_log_path = log;
        sp.aspect = "16:9";
        sp.output_path = (dir / "out.mp4").string();
        sp.emit_progress = false;
        auto r = export_segment(sp);
        EXPECT_TRUE(r.success) << log << ": " << r.error.value_or("");
        EXPECT_EQ(lines.count("[AutoZoom] Mouse log read failed (falling back to FX-only): "), 1) << log;
        EXPECT_TRUE(fs::exists(dir / "out.mp4"));
        fs::remove(dir / "out.mp4");
    }
    fs::remove_all(dir);
}

// The segment's log tells each step of its inputs: the effects snapshot it loaded, the
// user highlights and speed ranges it kept, the height limit and the path choice.
TEST(ExportSegment, LogLinesTellTheInputs) {
    auto dir = fresh_dir("inputs_log");
    make_video(dir / "rec.mp4", 320, 180, 2.0);
    std::ofstream(dir / "rec_mouse.json", std::ios::binary)
        << R"([{"t":100,"x":10,"y":10,"type":"move"},{"t":600,"x":50,"y":40,"type":"click"},{"t":1900,"x":60,"y":40,"type":"move"}])";
    std::ofstream(dir / "rec_mouse.effects.json", std::ios::binary) << "{}";
    test::LogCapture lines("auto_zoom::export");
    SegmentParams sp;
    sp.video_path = (dir / "rec.mp4").string();
    sp.mouse_log_path = (dir / "rec_mouse.json").string();
    sp.aspect = "16:9";
    sp.max_height = 90;
    sp.highlights.times_ms = {1000};
    sp.highlights.zooms = {1.5};
    sp.speed_ranges = {{0.2, 0.25, 2.0}, {0.5, 1.5, 20.0}};
    sp.output_path = (dir / "out.mp4").string();
    sp.emit_progress = false;
    auto r = export_segment(sp);
    EXPECT_TRUE(r.success) << r.error.value_or("");
    EXPECT_EQ(lines.count("[AutoZoom] Loaded effects config from " + (dir / "rec_mouse.effects.json").string() +
                          ": EffectsConfig { highlight: HighlightConfig { enabled: true"),
              1);
    for (const char* line : {
                             "[AutoZoom]   highlight#0 t=1.0s zoom=1.5 dur=1",
                             "[AutoZoom] Speed ranges (clamped to trim window): [(0.500..1.500 x10)]",
                             "[AutoZoom] Applied max_h=90 downscale     160x90",
                             "[AutoZoom] Src: 320x180, Out: 160x90 (16:9), 1 clicks",
                             "[AutoZoom] Path select: external_telemetry=false, has_deadzone=false, smart=false",
                             "[AutoZoom] Starting SIMD pipeline render",
                             "[Cursor] handed to the renderer: none (no cursor drawn)"})
        EXPECT_EQ(lines.count(line), 1) << line;
    fs::remove_all(dir);
}

TEST(ExportSegment, EffectsSnapshotBesideTheLogOnly) {
    struct Case {
        const char* log;
        const char* expect;
    } cases[] = {{"/r/a.velkaro_log.json", "/r/a.velkaro_log.effects.json"},
                 {"/r/a_mouse.json", "/r/a_mouse.effects.json"},
                 {"/r.d/a", "/r.d/a.effects.json"},
                 {"", ""}};
    for (const auto& c : cases) EXPECT_EQ(effects_path_for_log(c.log), c.expect) << c.log;
}

TEST(ExportSegment, AudioOnlyStandInLength) {
    struct Case {
        std::optional<double> start, end;
        std::uint64_t duration_ms;
        double expect;
    } cases[] = {
        {2.0, 5.5, 12000, 3.5},   {2.0, 20.0, 12000, 10.0}, {12.0, std::nullopt, 12000, 0.1},
        {-3.0, 1.0, 12000, 1.0},  {std::nullopt, std::nullopt, 4000, 4.0},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(audio_only_length(c.start, c.end, c.duration_ms), c.expect) << c.start.value_or(-1) << ".." << c.end.value_or(-1);
    auto r = export_audio_only("/nonexistent/ffmpeg", "/tmp/x.mp4", 640, 360, std::nullopt, std::nullopt, 1000, 30);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message.starts_with("ffmpeg spawn: ")) << r.error().message;
}

// The fallback crop's run: progress over the whole 0 to 100, and a failure told by the
// last eight lines FFmpeg wrote, newest first; the other runs keep their own shape.
TEST(ExportFallback, ProgressToTheEndAndTheTailAsTheError) {
    ExportHarness h;
    const std::string script =
        "echo 'frame=1 time=00:00:02.50 speed=1x' >&2; echo 'frame=2 time=00:00:05.00 speed=1x' >&2;"
        "for i in 1 2 3 4 5 6 7 8 9 10; do echo line$i >&2; done; exit 1";
    const std::string step = std::string(18, ' ') + "...";
    auto r = run_ffmpeg_with_progress("/bin/sh", {"-c", script}, 5.0, step, FfmpegProgressStyle{100.0, true});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "line10\nline9\nline8\nline7\nline6\nline5\nline4\nline3");
    std::vector<double> seen;
    for (int i = 0; i < 100 && seen.size() < 2; ++i) {
        seen.clear();
        for (auto& e : h.shell.events_received("main"))
            if (e.event == "export-progress" && e.payload["stepInfo"] == step) seen.push_back(e.payload["percent"].get<double>());
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(seen, (std::vector<double>{50.0, 100.0}));

    auto plain = run_ffmpeg_with_progress("/bin/sh", {"-c", "echo a >&2; echo b >&2; exit 2"}, 0, "");
    ASSERT_FALSE(plain);
    EXPECT_TRUE(plain.error().message.starts_with("FFmpeg failed (")) << plain.error().message;
    EXPECT_TRUE(plain.error().message.ends_with("b | a")) << plain.error().message;
    // a failure without a word from FFmpeg still says what happened
    auto silent = run_ffmpeg_with_progress("/bin/sh", {"-c", "exit 4"}, 0, "", FfmpegProgressStyle{100.0, true});
    ASSERT_FALSE(silent);
    EXPECT_TRUE(silent.error().message.starts_with("FFmpeg failed (")) << silent.error().message;
}

// A real FFmpeg run that fails prints its banner, its input and its stream mapping first:
// the error tells what went wrong and none of that.
TEST(ExportFallback, ARealFailureIsToldByItsCauseWithoutTheBanner) {
    const auto dir = fresh_dir("ffmpeg_cause");
    const auto video = marked_recording(dir, 1.0, {0.5});
    auto r = run_ffmpeg_with_progress(testing::ffmpeg(), {"-y", "-ss", "5", "-to", "2", "-i", video.string(), (dir / "out.mp4").string()}, 1.0, "");
    ASSERT_FALSE(r);
    const std::string& said = r.error().message;
    EXPECT_TRUE(said.starts_with("FFmpeg failed (")) << said;
    EXPECT_NE(said.find("-to value smaller than -ss; aborting."), std::string::npos) << said;
    for (const char* noise : {"libav", "Stream mapping", "ffmpeg version", "configuration:", "Input #"})
        EXPECT_EQ(said.find(noise), std::string::npos) << said;
    fs::remove_all(dir);
}

TEST(ExportFallback, AverageZoomIsAtLeastOne) {
    using F = compositing::CameraFrame;
    const struct {
        std::vector<F> path;
        double zoom;
    } rows[] = {
        {{F{0, 0, 2.0, 0, 0}, F{0, 0, 3.0, 0, 0}}, 2.5},
        {{F{0, 0, 0.5, 0, 0}, F{0, 0, 0.7, 0, 0}}, 1.0},
        {{F{0, 0, 0.5, 0, 0}, F{0, 0, 2.0, 0, 0}}, 1.25},
        {{}, 1.0},
        {{F{0, 0, 2.0, 0, 0}, F{0, 0, std::nan(""), 0, 0}}, 1.0},
    };
    for (const auto& r : rows) EXPECT_DOUBLE_EQ(fallback_average_zoom(r.path), r.zoom) << r.path.size();
}

TEST(ExportSegment, FfmpegChildrenNeverReadOurStdin) {
    // Our own standard input holds a "q", as an interactive FFmpeg would read it.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_EQ(::write(fds[1], "q\n", 2), 2);
    ::close(fds[1]);
    const int saved = ::dup(0);
    ::dup2(fds[0], 0);
    ::close(fds[0]);
    auto r = run_ffmpeg_with_progress("/bin/sh", {"-c", "if read -r line; then exit 3; fi; exit 0"}, 0, "test");
    ::dup2(saved, 0);
    ::close(saved);
    EXPECT_TRUE(r) << (r ? "" : r.error().message);
}

std::string run_ffmpeg(std::vector<std::string> args) { return testing::run_tool(std::move(args), 60s).stdout_bytes; }

TEST(ExportWebcam, PostCompositeKeepsTheSegmentClock) {
    // Segments that turn white at a known time: the webcam pass must keep every frame at
    // its time, for a fractional rate and for one above the 100 fps cap.
    struct Case {
        const char* rate;
        double secs, white_from, sample_at, out_fps;
    } cases[] = {{"30000/1001", 6.0, 5.0, 5.15, 30000.0 / 1001}, {"120", 2.0, 1.0, 1.5, 60.0}};
    for (const auto& c : cases) {
        auto dir = fresh_dir("wcclock");
        const auto seg = (dir / "rec.mp4").string();
        run_ffmpeg({"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                    fmt::format("color=c=black:s=160x90:r={}:d={},drawbox=x=0:y=0:w=160:h=90:color=white:t=fill:enable='gte(t,{})'",
                                c.rate, c.secs, c.white_from),
                    "-f", "lavfi", "-i", fmt::format("sine=frequency=500:sample_rate=48000:duration={}", c.secs), "-c:v", "libx264",
                    "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", seg});
        run_ffmpeg({"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", fmt::format("color=c=red:s=80x60:r=30:d={}", c.secs), "-c:v",
                    "libvpx", "-b:v", "100k", (dir / "rec_webcam.webm").string()});
        std::ofstream(dir / "rec_webcam_pos.json") << R"({"initial":{"x":0,"y":0,"size":30},"changes":[]})";
        auto overlay = prepare_webcam_overlay(ffmpeg(), seg, std::nullopt, std::nullopt, 160, 90, WebcamSettings{}, std::nullopt);
        ASSERT_TRUE(overlay) << c.rate;
        auto r = webcam_post_composite(ffmpeg(), seg, *overlay, {});
        ASSERT_TRUE(r) << r.error().message;
        auto info = video_info(media_io::media_facts(ffmpeg(), seg));
        ASSERT_TRUE(info);
        EXPECT_NEAR(info->fps, c.out_fps, 0.01) << c.rate;
        auto dur = media_io::duration_seconds(media_io::media_facts(ffmpeg(), seg));
        ASSERT_TRUE(dur);
        EXPECT_NEAR(*dur, c.secs, 0.1) << c.rate;
        auto frame = run_ffmpeg({"-nostdin", "-v", "error", "-ss", fmt::format("{:.3f}", c.sample_at), "-i", seg, "-frames:v", "1",
                                 "-f", "rawvideo", "-pix_fmt", "rgb24", "pipe:1"});
        ASSERT_EQ(frame.size(), 160u * 90 * 3);
        const std::size_t px = (60 * 160 + 120) * 3;
        EXPECT_GT(static_cast<unsigned char>(frame[px]), 200) << c.rate << ": the frame shown at " << c.sample_at
                                                             << " s is the segment's own frame of that time";
        fs::remove_all(dir);
    }
}

TEST(ExportWebcam, PostCompositeGivesTheSameFilmEachTime) {
    // A busy picture (noise) whose encode runs at the rate where a bit-rate ceiling would
    // bind: the same segment and webcam composited again must give the same bytes.
    auto src = fresh_dir("wcsame");
    const auto seg = src / "rec.mp4", cam = src / "rec_webcam.webm";
    run_ffmpeg({"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=640x360:rate=30:duration=2,noise=alls=40:allf=t",
                "-c:v", "libx264", "-preset", "ultrafast", "-qp", "0", seg.string()});
    run_ffmpeg({"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=160x120:rate=30:duration=2", "-c:v", "libvpx",
                "-b:v", "200k", cam.string()});
    ASSERT_TRUE(fs::exists(seg) && fs::exists(cam));
    std::vector<std::string> films;
    for (int run = 0; run < 3; ++run) {
        auto dir = fresh_dir(fmt::format("wcsame{}", run));
        fs::copy_file(seg, dir / "rec.mp4");
        fs::copy_file(cam, dir / "rec_webcam.webm");
        std::ofstream(dir / "rec_webcam_pos.json") << R"({"initial":{"x":0.7,"y":0.6,"size":0.3},"changes":[]})";
        const auto film = (dir / "rec.mp4").string();
        auto overlay = prepare_webcam_overlay(ffmpeg(), film, std::nullopt, std::nullopt, 640, 360, WebcamSettings{}, std::nullopt);
        ASSERT_TRUE(overlay);
        auto r = webcam_post_composite(ffmpeg(), film, *overlay, {});
        ASSERT_TRUE(r) << r.error().message;
        std::ifstream in(film, std::ios::binary);
        films.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        EXPECT_EQ(testing::picture_packet_hashes(film, true).size(), 60u);
        fs::remove_all(dir);
    }
    for (std::size_t i = 1; i < films.size(); ++i) EXPECT_TRUE(films[i] == films[0]) << "composite " << i << " differs from the first";
    fs::remove_all(src);
}

TEST(ExportOutro, RequestInputsMustBeLocalFiles) {
    auto dir = fresh_dir("outroin");
    make_video(dir / "film.mp4", 160, 90, 1.0);
    const auto before = fs::file_size(dir / "film.mp4");
    fs::create_directories(dir / "folder.mp4");
    for (std::string data : {std::string("http://127.0.0.1:9/outro.mp4"), std::string("concat:") + (dir / "film.mp4").string(),
                             (dir / "folder.mp4").string(), (dir / "missing.mp4").string()}) {
        for (const char* kind : {"video", "graphic_circle"}) {
            append_outro(ffmpeg(), (dir / "film.mp4").string(), kind, data);
            ASSERT_TRUE(fs::exists(dir / "film.mp4")) << kind << " " << data;
            EXPECT_EQ(fs::file_size(dir / "film.mp4"), before) << kind << " " << data;
        }
    }
    for (auto& e : fs::directory_iterator(dir)) EXPECT_EQ(e.path().string().find("_outro_"), std::string::npos) << e.path();
    fs::remove_all(dir);
}

TEST(ExportOutro, FadeOnlyWithAKnownDuration) {
    struct Case {
        std::optional<double> start;
        const char* expect;
    } cases[] = {
        {std::nullopt, "[0:v]fps=30/1,setsar=1[vm]; [1:v]fps=30/1,setsar=1[vo]; [vm][vo]concat=n=2:v=1:a=0[vout]"},
        {std::numeric_limits<double>::quiet_NaN(), "[0:v]fps=30/1,setsar=1[vm]; [1:v]fps=30/1,setsar=1[vo]; [vm][vo]concat=n=2:v=1:a=0[vout]"},
        {4.5, "[0:v]fps=30/1,setsar=1,fade=t=out:st=4.5:d=1[vm]; [1:v]fps=30/1,setsar=1[vo]; [vm][vo]concat=n=2:v=1:a=0[vout]"},
        {-0.5, "[0:v]fps=30/1,setsar=1,fade=t=out:st=0:d=1[vm]; [1:v]fps=30/1,setsar=1[vo]; [vm][vo]concat=n=2:v=1:a=0[vout]"},
    };
    for (const auto& c : cases) EXPECT_EQ(graphic_outro_graph(c.start, "30/1"), c.expect);
}

TEST(ExportCommandsSafety, GraphicTempIsBoundedAndFresh) {
    std::string huge(app::kMaxGraphicBase64 + 4, 'A');
    EXPECT_FALSE(app::write_graphic_temp(huge)) << "an unbounded upload is refused";
    auto a = app::write_graphic_temp("data:image/png;base64,iVBORw0KGgo=");
    auto b = app::write_graphic_temp("iVBORw0KGgo=");
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);
    fs::remove(*a);
    fs::remove(*b);
}

TEST(ExportCamera, ManualKeyframesAtOneTimeStayFinite) {
    auto path = manual_camera_path(180, 640, 360, 16.0 / 9, 1.0, 0.5, 0.5,
                                   {{0, 1, 0.5, 0.5}, {1, 2, 0.2, 0.2}, {1, 3, 0.8, 0.8}, {2, 1, 0.5, 0.5}});
    ASSERT_EQ(path.size(), 180u);
    for (const auto& f : path) {
        EXPECT_TRUE(std::isfinite(f.center_x) && std::isfinite(f.center_y) && std::isfinite(f.zoom));
        EXPECT_GE(f.zoom, 1.0 - 1e-9);
        EXPECT_LE(f.zoom, 3.0 + 1e-9);
    }
}

}  // namespace
}  // namespace velkaro::exporting
