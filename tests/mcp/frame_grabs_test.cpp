// Frame grabs with the real FFmpeg on videos it made: the JPEG has the asked width, a
// truncated video or a hung FFmpeg fails within the time-out, and only local files are
// opened. The page is played by a function answering the tool's one request.
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "kernel/run_state.h"
#include "mcp/frame_grabs.h"
#include "mcp/tool_handlers.h"
#include "media_io/ffmpeg_child.h"
#include "platform/process.h"
#include "support/files.h"

namespace velkaro::mcp {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct FrameGrabs : ::testing::Test {
    static inline fs::path dir;
    static inline fs::path video;

    static void SetUpTestSuite() {
        dir = test::fresh_dir("mcp-frames");
        video = dir / "clip.mp4";
        platform::Command c("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=640x360:rate=25:duration=2",
                                       "-pix_fmt", "yuv420p", video.string()});
        platform::WaitOptions w;
        w.timeout = 60s;
        auto out = platform::run_to_completion(c, w);
        ASSERT_TRUE(out && out->status.success());
    }

    Json page_reply = Json::object();
    std::vector<std::string> asked;

    FrameServices services() {
        FrameServices s;
        s.editor_open = [] { return true; };
        s.ask_page = [this](const std::string& tool, const Json& args, int secs) -> Result<Json> {
            EXPECT_EQ(secs, 10);
            asked.push_back(tool + " " + args.dump());
            return page_reply;
        };
        s.ffmpeg = [] { return std::optional<std::string>("ffmpeg"); };
        s.timeout = 20s;
        return s;
    }
};

TEST_F(FrameGrabs, SourceFrameIsAJpegOfTheAskedWidth) {
    page_reply = {{"sourcePath", video.string()}, {"durationSec", 2.0}};
    for (const auto& [max_width, want] : std::vector<std::pair<Json, int>>{{320, 320}, {50, 160}, {Json(), 960}}) {
        Json args = {{"t", 1.25}};
        if (!max_width.is_null()) args["maxWidth"] = max_width;
        auto pic = grab_tool_frame(services(), "get_frame", args);
        ASSERT_TRUE(pic.has_value()) << pic.error().message;
        EXPECT_EQ(pic->width, want);
        EXPECT_EQ(pic->height, want * 9 / 16 + (want * 9 / 16) % 2);
        EXPECT_EQ(static_cast<unsigned char>(pic->jpeg[0]), 0xFF);
        EXPECT_EQ(static_cast<unsigned char>(pic->jpeg[1]), 0xD8);
        EXPECT_EQ(pic->t, 1.25);
    }
    EXPECT_EQ(asked.front(), "get_project_info {}");
    auto past = grab_tool_frame(services(), "get_frame", {{"t", 2.6}});
    ASSERT_FALSE(past.has_value());
    EXPECT_EQ(past.error().message, "t=2.60s is past the end of the video (2.00s).");
}

TEST_F(FrameGrabs, RefusalsBeforeAnyDecoding) {
    struct Case {
        std::string tool;
        Json args;
        Json reply;
        std::string error;
    };
    const std::string gone = (dir / "gone.mp4").string();
    const std::vector<Case> cases = {
        {"get_frame", {{"t", -1}}, {}, "get_frame needs a non-negative \"t\" in source seconds."},
        {"get_frame", {{"t", "1"}}, {}, "get_frame needs a non-negative \"t\" in source seconds."},
        {"get_frame", {{"t", 1}}, {{"sourcePath", ""}}, "The open project has no source video yet."},
        {"get_frame", {{"t", 1}}, {{"sourcePath", "http://127.0.0.1:9/x.mp4"}},
         "not a local video file: http://127.0.0.1:9/x.mp4"},
        {"get_frame", {{"t", 1}}, {{"sourcePath", "concat:" + video.string() + "|" + video.string()}},
         "not a local video file: concat:" + video.string() + "|" + video.string()},
        {"get_frame", {{"t", 1}}, {{"sourcePath", dir.string()}}, "not a local video file: " + dir.string()},
        {"get_output_frame", Json::object(), {},
         "get_output_frame needs a non-negative \"t\" in OUTPUT seconds of the exported cut."},
        {"get_output_frame", {{"t", 1}}, {{"running", true}},
         "An export is still running — wait until export {\"action\":\"status\"} reports it is done, then retry."},
        {"get_output_frame", {{"t", 1}}, {{"running", false}},
         "No completed export in this session — run the export tool first."},
        {"get_output_frame", {{"t", 1}}, {{"lastExport", {{"state", "Done"}}}},
         "The last export ended in state \"Done\" and none of this project finished before it — there is no output file to read."},
        {"get_output_frame", {{"t", 1}}, {{"lastExport", {{"state", "cancelled"}, {"path", ""}}}, {"lastFilm", nullptr}},
         "The last export ended in state \"cancelled\" and none of this project finished before it — there is no output file to read."},
        {"get_output_frame", {{"t", 1}}, {{"lastExport", {{"state", "cancelled"}, {"path", ""}}}, {"lastFilm", gone}},
         "The exported file no longer exists on disk: " + gone},
        {"get_output_frame", {{"t", 1}}, {{"lastExport", {{"state", "done"}}}},
         "The last export did not record an output path."},
        {"get_output_frame", {{"t", 1}}, {{"lastExport", {{"state", "done"}, {"path", gone}}}},
         "The exported file no longer exists on disk: " + gone},
        {"get_preview_frame", {{"t", -2}}, {},
         "get_preview_frame needs a non-negative \"t\" in source seconds (or live:true while playing)."},
        // Only a frame row takes a picture.
        {"get_timeline", {{"t", 1}}, {}, "get_timeline takes no picture"},
        {"get_frames", {{"t", 1}}, {}, "get_frames takes no picture"},
    };
    for (const auto& c : cases) {
        page_reply = c.reply;
        auto r = grab_tool_frame(services(), c.tool, c.args);
        ASSERT_FALSE(r.has_value()) << c.tool << " " << c.args.dump();
        EXPECT_EQ(r.error().message, c.error) << c.tool << " " << c.args.dump();
    }
    auto s = services();
    s.editor_open = [] { return false; };
    EXPECT_EQ(grab_tool_frame(s, "get_frame", {{"t", 1}}).error().message,
              "No editor is open — get_frame reads the video of the project you have open.");

    page_reply = {{"running", false}, {"lastExport", {{"state", "done"}, {"path", video.string()}}}};
    auto out = grab_tool_frame(services(), "get_output_frame", {{"t", 0.5}, {"maxWidth", 400}});
    ASSERT_TRUE(out.has_value()) << out.error().message;
    EXPECT_EQ(out->width, 400);
    EXPECT_EQ(asked.back(), R"(export {"action":"status"})");
    // A cancelled export after it: the film the one before finished is still read.
    page_reply = {{"running", false}, {"lastExport", {{"state", "cancelled"}, {"path", ""}}}, {"lastFilm", video.string()}};
    out = grab_tool_frame(services(), "get_output_frame", {{"t", 0.5}, {"maxWidth", 400}});
    ASSERT_TRUE(out.has_value()) << out.error().message;
    EXPECT_EQ(out->width, 400);
}

// With no editor to ask, get_output_frame reads the film the last export of this run
// finished (1280 pixels wide unless asked otherwise).
TEST_F(FrameGrabs, WithoutAnEditorTheLastFinishedExportIsRead) {
    auto s = services();
    s.editor_open = [] { return false; };
    std::optional<std::string> last;
    s.last_export = [&] { return last; };
    auto none = grab_tool_frame(s, "get_output_frame", {{"t", 0.5}});
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message, "No export has finished in this session yet — run export first, then read its frames.");
    last = (dir / "gone.mp4").string();
    auto gone = grab_tool_frame(s, "get_output_frame", {{"t", 0.5}});
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().message, "The exported file no longer exists on disk: " + *last);
    last = video.string();
    for (const auto& [args, width] : std::vector<std::pair<Json, int>>{{{{"t", 0.5}}, 1280}, {{{"t", 0.5}, {"maxWidth", 400}}, 400}}) {
        auto pic = grab_tool_frame(s, "get_output_frame", args);
        ASSERT_TRUE(pic) << pic.error().message;
        EXPECT_EQ(pic->width, width);
    }
    EXPECT_TRUE(asked.empty()) << "no page was asked";

    // The program's own services read the film the export stored.
    app::remember_last_export(video.string());
    EXPECT_EQ(default_frame_services().last_export(), video.string());
}

TEST_F(FrameGrabs, BrokenVideoAndHungFfmpegFailInTime) {
    const fs::path cut = dir / "cut.mp4";
    const std::string whole = test::slurp(video);
    test::write(cut, whole.substr(0, whole.size() / 3));
    page_reply = {{"sourcePath", cut.string()}, {"durationSec", 2.0}};
    auto broken = grab_tool_frame(services(), "get_frame", {{"t", 1.5}});
    ASSERT_FALSE(broken.has_value());
    EXPECT_TRUE(broken.error().message.starts_with("ffmpeg could not decode a frame at t=1.50s: "))
        << broken.error().message;

    const fs::path hang = dir / "hanging-ffmpeg";
    test::write(hang, "#!/bin/sh\nexec sleep 30\n");
    ::chmod(hang.c_str(), 0755);
    auto s = services();
    s.ffmpeg = [&] { return std::optional<std::string>(hang.string()); };
    s.timeout = 500ms;
    page_reply = {{"sourcePath", video.string()}};
    const auto start = std::chrono::steady_clock::now();
    auto hung = grab_tool_frame(s, "get_frame", {{"t", 1}});
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    ASSERT_FALSE(hung.has_value());
    EXPECT_EQ(hung.error().message, "ffmpeg could not decode a frame at t=1.00s: no frame within 0.5s");

    s.ffmpeg = [] { return std::nullopt; };
    EXPECT_EQ(grab_tool_frame(s, "get_frame", {{"t", 1}}).error().message, "ffmpeg not found");
}

TEST(JpegFrameSize, BaselineAndProgressiveHeaders) {
    const fs::path dir = test::fresh_dir("mcp-jpeg");
    platform::WaitOptions w;
    w.timeout = 60s;
    ASSERT_TRUE(platform::run_to_completion(platform::Command("convert", {"-size", "123x45", "xc:red", "-interlace",
                                                                         "Plane", (dir / "p.jpg").string()}),
                                            w)
                    ->status.success());
    ASSERT_TRUE(platform::run_to_completion(platform::Command("convert", {"-size", "77x31", "xc:blue",
                                                                         (dir / "b.jpg").string()}),
                                            w)
                    ->status.success());
    EXPECT_EQ(jpeg_frame_size(test::slurp(dir / "p.jpg")), (std::pair{123, 45}));
    EXPECT_EQ(jpeg_frame_size(test::slurp(dir / "b.jpg")), (std::pair{77, 31}));
    EXPECT_EQ(jpeg_frame_size("\xFF\xD8\xFF"), std::nullopt);
    EXPECT_EQ(jpeg_frame_size(std::string(64, '\xFF')), std::nullopt);
}


// The preview as the screen shows it: the page's rectangle (CSS pixels, its scale) placed
// on the editor window, photographed, scaled down to the asked width; the picture reports
// its own size, and is live only when the page says the preview played.
TEST_F(FrameGrabs, PreviewFrameIsThePagesPreviewRectangleOnTheScreen) {
    auto s = services();
    FrameServices::EditorWindow window{100, 50, true, false, 800, 600};
    s.editor_window = [&] { return std::optional<FrameServices::EditorWindow>(window); };
    std::vector<platform::ScreenRect> grabbed;
    s.grab_screen = [&](platform::ScreenRect area) -> Result<platform::BgraFrame> {
        grabbed.push_back(area);
        platform::BgraFrame f;
        f.width = area.width;
        f.height = area.height;
        f.pixels.assign(std::size_t{f.width} * f.height * 4, 0);
        for (std::size_t i = 0; i < f.pixels.size(); i += 4) f.pixels[i + 2] = 200;  // red
        return f;
    };
    page_reply = {{"rect", {{"x", 10}, {"y", 20}, {"w", 640}, {"h", 360}}}, {"dpr", 1.5}, {"sourceT", 1.5}};
    auto pic = grab_tool_frame(s, "get_preview_frame", {{"t", 1.5}, {"maxWidth", 480}});
    ASSERT_TRUE(pic.has_value()) << pic.error().message;
    ASSERT_EQ(grabbed.size(), 1u);
    EXPECT_EQ(grabbed[0], (platform::ScreenRect{115, 80, 960, 540}));
    EXPECT_EQ(pic->width, 480);
    EXPECT_EQ(pic->height, 270);
    EXPECT_EQ(jpeg_frame_size(pic->jpeg), (std::optional<std::pair<int, int>>{{480, 270}}));
    EXPECT_EQ(pic->t, 1.5);
    EXPECT_FALSE(pic->live);
    EXPECT_EQ(asked.back(), R"(prepare_preview {"t":1.5,"live":false})");

    // Live: the page is asked with t -1 and the caption's time is its playhead.
    page_reply["sourceT"] = 9.0;
    for (const bool playing : {false, true}) {
        page_reply["playing"] = playing;
        pic = grab_tool_frame(s, "get_preview_frame", {{"live", true}});
        ASSERT_TRUE(pic.has_value()) << pic.error().message;
        EXPECT_EQ(pic->t, 9.0);
        EXPECT_EQ(pic->live, playing);
        EXPECT_EQ(asked.back(), R"(prepare_preview {"t":-1.0,"live":true})");
    }

    // Without a rectangle the whole page area; one reaching past the window is clamped to it.
    struct Crop {
        Json rect;
        platform::ScreenRect area;
    };
    const std::vector<Crop> crops = {
        {nullptr, {100, 50, 1200, 900}},
        {{{"x", 700}, {"y", -30}, {"w", 300}, {"h", 101}}, {1150, 50, 150, 152}},
    };
    for (const auto& c : crops) {
        page_reply = {{"dpr", 1.5}};
        if (!c.rect.is_null()) page_reply["rect"] = c.rect;
        ASSERT_TRUE(grab_tool_frame(s, "get_preview_frame", {{"t", 1}}).has_value()) << c.rect.dump();
        EXPECT_EQ(grabbed.back(), c.area) << c.rect.dump();
    }
    const auto photographed = grabbed.size();

    struct Refusal {
        FrameServices::EditorWindow window;
        Json reply;
        std::string error;
    };
    const std::vector<Refusal> refusals = {
        {{0, 0, true, true, 800, 600}, page_reply,
         "The editor window is minimized — nothing is being rendered to photograph. Ask the user to restore it."},
        {{0, 0, false, false, 800, 600}, page_reply,
         "The editor window is hidden, so its preview is not on the screen. Ask the user to show it, then retry."},
        {{0, 0, true, false, 1, 1}, {{"rect", {{"x", 0}, {"y", 0}, {"w", 10}, {"h", 10}}}},
         "preview rect resolved to an empty area"},
        {{0, 0, true, false, 0, 0}, {{"rect", nullptr}}, "preview rect resolved to an empty area"},
    };
    for (const auto& r : refusals) {
        window = r.window;
        page_reply = r.reply;
        auto refused = grab_tool_frame(s, "get_preview_frame", {{"t", 1}});
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().message, r.error);
    }
    EXPECT_EQ(grabbed.size(), photographed) << "nothing photographed after a refusal";
    s.editor_window = [] { return std::nullopt; };
    EXPECT_EQ(grab_tool_frame(s, "get_preview_frame", {{"live", true}}).error().message,
              "No editor is open — get_preview_frame photographs the editor's preview.");
}

// A read tool leaves the playhead where it was: the page says where it was before it put
// the preview at the asked time, and is asked to put it back once the screen is read, a
// refused grab too; the picture is labelled with the time the preview shows.
TEST_F(FrameGrabs, PreviewFramePutsThePlayheadBack) {
    auto s = services();
    s.editor_window = [] { return std::optional<FrameServices::EditorWindow>({100, 50, true, false, 800, 600}); };
    bool covered = false;
    s.point_on_editor = [&](int, int) { return !covered; };
    s.raise_editor = [] {};
    s.sleep = [](std::chrono::milliseconds) {};
    s.grab_screen = [&](platform::ScreenRect area) -> Result<platform::BgraFrame> {
        platform::BgraFrame f;
        f.width = area.width;
        f.height = area.height;
        f.pixels.assign(std::size_t{f.width} * f.height * 4, 0);
        return f;
    };
    const Json before = {{"playhead", 5.0}, {"filmTime", 5.0}, {"playing", false}};
    // The video is 18.43 s long: the page shows its last frame for a time just past the end.
    page_reply = {{"rect", {{"x", 0}, {"y", 0}, {"w", 320}, {"h", 180}}}, {"dpr", 1}, {"sourceT", 18.43}, {"before", before}};
    for (const bool cover : {false, true}) {
        covered = cover;
        asked.clear();
        auto pic = grab_tool_frame(s, "get_preview_frame", {{"t", 18.6}});
        EXPECT_EQ(pic.has_value(), !cover);
        if (pic) EXPECT_EQ(tools::get_preview_frame_caption(*pic, Json::object()).substr(0, 33), "Editor PREVIEW at source t=18.43s");
        ASSERT_EQ(asked.size(), 2u);
        EXPECT_EQ(asked[0], R"(prepare_preview {"t":18.6,"live":false})");
        EXPECT_EQ(asked[1], "prepare_preview " + Json({{"restore", before}}).dump());
    }
}

// A window over the editor's preview (the home window, another program) is never
// photographed as the preview: the editor comes to the front first, or the call is refused.
TEST_F(FrameGrabs, APreviewCoveredByAnotherWindowIsNeverPhotographed) {
    auto s = services();
    s.editor_window = [] { return std::optional<FrameServices::EditorWindow>({100, 50, true, false, 800, 600}); };
    int grabs = 0;
    s.grab_screen = [&](platform::ScreenRect area) -> Result<platform::BgraFrame> {
        ++grabs;
        platform::BgraFrame f;
        f.width = area.width;
        f.height = area.height;
        f.pixels.assign(std::size_t{f.width} * f.height * 4, 0);
        return f;
    };
    s.sleep = [](std::chrono::milliseconds) {};
    page_reply = {{"rect", {{"x", 10}, {"y", 20}, {"w", 640}, {"h", 360}}}, {"dpr", 1}};
    struct Case {
        bool raise_helps;
        bool photographed;
    };
    for (const Case c : {Case{true, true}, Case{false, false}}) {
        bool raised = false;
        // The home window covers the preview's lower right corner until the editor is raised.
        s.point_on_editor = [&](int x, int y) { return (raised && c.raise_helps) || !(x > 500 && y > 300); };
        s.raise_editor = [&] { raised = true; };
        grabs = 0;
        auto pic = grab_tool_frame(s, "get_preview_frame", {{"t", 1}});
        EXPECT_TRUE(raised);
        EXPECT_EQ(pic.has_value(), c.photographed) << (pic ? "" : pic.error().message);
        EXPECT_EQ(grabs, c.photographed ? 1 : 0);
        if (!pic) {
            EXPECT_NE(pic.error().message.find("covers the editor's preview"), std::string::npos);
        }
    }
}

}  // namespace
}  // namespace velkaro::mcp
