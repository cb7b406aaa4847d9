// Custom cursors, effect assets and the dialog commands, through the command dispatch.
#include <gtest/gtest.h>

#include "cursor/file_commands.h"
#include "fixture.h"
#include "media_io/ffmpeg_child.h"
#include "util/base64.h"

namespace velkaro::cursor::test {
namespace {

TEST(FileCommands, CustomCursorExtensionsAreAllowListed) {
    struct Case {
        std::string name;
        std::optional<std::string> ext;
    };
    const Case cases[] = {{"arrow.ANI", "ANI"}, {"Pointer.Png", "Png"}, {"run.SH", std::nullopt}, {"cursor", "png"}, {".hidden", "png"}, {"a.b.cur", "cur"},
                          {"x.exe", std::nullopt}, {"evil.desktop", std::nullopt}, {"a.png/../../x", "png"},
                          {"dir.d/run.sh", std::nullopt}, {"trail.", std::nullopt}};
    for (const auto& c : cases) EXPECT_EQ(custom_cursor_extension(c.name), c.ext) << c.name;
}

TEST(FileCommands, SavesAndDialogs) {
    App app("files");
    spit(app.dir / "arrow.ANI", "RIFFxxxxACON");
    auto saved = app.call_payload("save_custom_cursor", Json{{"filePath", (app.dir / "arrow.ANI").string()}});
    ASSERT_TRUE(saved) << saved.error().message;
    const fs::path copy = saved->get<std::string>();
    EXPECT_EQ(copy.extension(), ".ANI");
    EXPECT_EQ(copy.parent_path(), custom_cursors_dir());
    EXPECT_EQ(slurp(copy), "RIFFxxxxACON");
    spit(app.dir / "run.sh", "#!/bin/sh");
    EXPECT_FALSE(app.call_payload("save_custom_cursor", Json{{"filePath", (app.dir / "run.sh").string()}}));
    EXPECT_EQ(app.call_payload("save_custom_cursor", Json{{"filePath", "/nope/x.png"}}).error().message, "File not found: /nope/x.png");
    EXPECT_EQ(app.call_payload("save_custom_cursor", "x").error().message, "Missing filePath");

    auto b64 = app.call_payload("save_custom_cursor_base64", Json{{"dataUrl", "data:image/png;base64,AAEC"}});
    ASSERT_TRUE(b64);
    EXPECT_EQ(fs::path(b64->get<std::string>()).extension(), ".png");
    auto b64b = app.call_payload("save_custom_cursor_base64", Json{{"dataUrl", "data:image/png;base64,AAEC"}});
    EXPECT_NE(*b64, *b64b);  // two saves in one millisecond keep both files
    EXPECT_TRUE(app.call_payload("save_custom_cursor_base64", Json{{"dataUrl", "data:,AAE"}}).error().message.starts_with("Base64 decode failed: "));
    EXPECT_EQ(app.call_payload("save_custom_cursor_base64", Json{{"dataUrl", "nocomma"}}).error().message, "Invalid data URL format");
    EXPECT_FALSE(app.call_payload("save_custom_cursor_base64", Json{{"dataUrl", "data:,AAEC"}, {"fileName", "x/../a.exe"}}));

    auto asset = app.call_payload("save_effect_asset", "data:image/webp;base64,AA EC\n");
    ASSERT_TRUE(asset);
    EXPECT_EQ(fs::path(asset->get<std::string>()).extension(), ".webp");
    EXPECT_EQ(fs::path(asset->get<std::string>()).parent_path(), app.dir / "effect-assets");
    EXPECT_EQ(app.call_payload("save_effect_asset", "nocomma").error().message, "No effect asset data to save");

    // write_binary_file writes only where the save dialog pointed, once.
    const fs::path target = app.dir / "anim.gif";
    EXPECT_FALSE(app.call_payload("write_binary_file", Json::array({target.string(), "data:image/gif;base64,R0lG"})));
    EXPECT_FALSE(fs::exists(target));
    app.shell.push_dialog_answer({{target.string()}, true});
    auto picked = app.call("pick_animation_save_path");
    ASSERT_TRUE(picked);
    EXPECT_EQ(*picked, target.string());
    ASSERT_TRUE(app.call_payload("write_binary_file", Json::array({target.string(), "data:image/gif;base64,R0lG"})));
    EXPECT_EQ(slurp(target), "GIF");
    EXPECT_FALSE(app.call_payload("write_binary_file", Json::array({target.string(), "data:image/gif;base64,R0lG"})));
    EXPECT_EQ(app.call_payload("write_binary_file", Json{{"a", 1}}).error().message, "Invalid payload for write_binary_file");

    EXPECT_EQ(app.call("pick_video_file").error().message, "cancelled");
    app.shell.push_dialog_answer({{(app.dir / "img.gif").string()}, true});
    EXPECT_EQ(*app.call_payload("save_image", "data:image/gif;base64,R0lG"), nullptr);
    EXPECT_EQ(slurp(app.dir / "img.gif"), "GIF");
    EXPECT_EQ(app.shell.dialogs_shown().back().filters.front().name, "GIF Animation");
    EXPECT_EQ(app.call_payload("save_video", Json{{"buffer", Json::array()}}).error().message, "No video data to save");
}


// A short video made by FFmpeg from the lavfi source `source`; true when FFmpeg made it.
bool make_video(const fs::path& video, const std::string& source) {
    platform::Command c;
    c.program = "ffmpeg";
    c.args = {"-v", "error", "-y", "-f", "lavfi", "-i", source, "-pix_fmt", "yuv420p", video.string()};
    auto made = media_io::run_command_timed(std::move(c), std::chrono::seconds(60), "test");
    return made && made->exit_code == 0;
}

TEST(VideoFrames, ExtractedAndBounded) {
    App app("videoframes");
    // Frame folders go to the temporary folder: a private one, so that other programs'
    // folders are not counted as left behind.
    const fs::path tmp = app.dir / "tmp";
    fs::create_directories(tmp);
    const std::string old_tmp = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
    setenv("TMPDIR", tmp.c_str(), 1);
    const fs::path video = app.dir / "clip.mp4";
    ASSERT_TRUE(make_video(video, "testsrc=size=320x240:rate=10:duration=2"));
    auto r = app.call_payload("extract_video_frames", Json::array({video.string(), 5}));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ((*r)["count"], 10);
    EXPECT_EQ((*r)["delayMs"], 200);
    EXPECT_EQ((*r)["frames"][0]["index"], 1);
    EXPECT_TRUE((*r)["frames"][9]["dataUrl"].get<std::string>().starts_with("data:image/png;base64,iVBOR"));
    // Too many frames for the reply: refused, and no frame folder stays behind.
    const fs::path longer = app.dir / "long.mp4";
    ASSERT_TRUE(make_video(longer, "color=c=red:size=64x48:rate=60:duration=11"));
    auto many = app.call_payload("extract_video_frames", Json::array({longer.string(), 60}));
    ASSERT_FALSE(many);
    EXPECT_NE(many.error().message.find("more than 600 frames"), std::string::npos) << many.error().message;
    auto refused = app.call_payload("extract_video_frames", Json::array({video.string(), 0}));
    EXPECT_FALSE(refused);
    EXPECT_FALSE(app.call_payload("extract_video_frames", "concat:/etc/passwd"));
    EXPECT_EQ(app.call_payload("extract_video_frames", Json{{"a", 1}}).error().message, "Invalid payload for extract_video_frames");
    std::size_t left = 0;
    ASSERT_EQ(fs::temp_directory_path(), tmp);
    for (auto& e : fs::directory_iterator(tmp)) left += e.path().filename().string().starts_with("velkaro_frames_");
    EXPECT_EQ(left, 0u);
    if (old_tmp.empty()) unsetenv("TMPDIR");
    else setenv("TMPDIR", old_tmp.c_str(), 1);
}

}  // namespace
}  // namespace velkaro::cursor::test
