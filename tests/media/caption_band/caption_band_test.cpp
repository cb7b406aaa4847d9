#include "media/caption_band/caption_band.h"

#include <chrono>

#include <gtest/gtest.h>

#include "media_io/ffmpeg_child.h"
#include "platform/process.h"
#include "support/files.h"

namespace velkaro::caption_band {
namespace {

namespace fs = std::filesystem;

TEST(CaptionBandSearch, FlatPictureLowestCandidateWins) {
    std::vector<GreyFrame> frames(3, GreyFrame(kFrameBytes, 128));
    auto r = find_caption_band(frames, 0.25, 0.75, 0.66, 0.92, 0.1);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->first, 0.92);
    ASSERT_EQ(r->second.size(), 27u);
    EXPECT_EQ(r->second.front(), (std::pair<double, double>{0.66, 0.013}));
    EXPECT_EQ(r->second.back(), (std::pair<double, double>{0.92, 0.0}));
    EXPECT_FALSE(find_caption_band({GreyFrame(10)}, 0.25, 0.75, 0.66, 0.92, 0.1));
    auto one = find_caption_band(frames, 0.25, 0.75, 0.8, 0.7, 0.0);
    ASSERT_TRUE(one);
    EXPECT_EQ(one->second.size(), 1u);
    EXPECT_EQ(one->first, 0.8);
}

TEST(CaptionBandRequest, ReaderForms) {
    auto a = read_band_req(Json::parse(R"(["v.mp4", [[1, 0, 0, 1, 1], {"t":2,"x":0,"y":0,"w":1,"h":1,"z":0}]])"));
    ASSERT_TRUE(a) << a.error().message;
    EXPECT_EQ(a->samples.size(), 2u);
    EXPECT_EQ(a->yMin, 0.66);
    EXPECT_EQ(a->band, 0.1);
    EXPECT_EQ(read_band_req(Json::parse(R"({"videoPath":"v.mp4"})")).error().message, "missing field `samples`");
    EXPECT_EQ(read_band_req(Json::parse(R"({"videoPath":"v","samples":[{"t":1}]})")).error().message,
              "missing field `x`");
}

TEST(CaptionBandRun, CheckeredVideoWithOnePlainBand) {
    auto dir = test::fresh_dir("caption_band");
    const auto video = dir / "checker.mp4";
    auto ffmpeg = media_io::find_ffmpeg();
    ASSERT_TRUE(ffmpeg);
    platform::Command cmd(*ffmpeg, {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                    "color=c=black:s=640x360:r=10:d=3,format=gray,"
                                    "geq=lum='if(between(Y/H,0.78,0.86),128,if(mod(floor(X/8)+floor(Y/8),2),255,0))'",
                                    "-c:v", "libx264", "-preset", "ultrafast", "-qp", "0", video.string()});
    cmd.stderr_mode = platform::Stdio::Pipe;
    auto made = media_io::run_command_timed(cmd, std::chrono::seconds(60), "test");
    ASSERT_TRUE(made && made->exit_code == 0) << (made ? made->stderr_text() : "");
    BandReq req;
    req.videoPath = video.string();
    for (double t : {0.5, 1.0, 1.5, 2.0, -1.0}) req.samples.push_back({t, 0, 0, 1, 1});
    req.samples.push_back({1, 0.99, 0, 0.02, 1});  // widened to 5% and shifted inside
    auto r = run_caption_band(req);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->frames, 6u);
    // The chosen centre lies over the plain band and carries the lowest score tried.
    EXPECT_GE(r->y, 0.78);
    EXPECT_LE(r->y, 0.86);
    EXPECT_EQ(r->scores.size(), 27u);
    double lowest = 1e9, chosen = -1;
    for (const auto& [y, score] : r->scores) {
        lowest = std::min(lowest, score);
        if (y == r->y) chosen = score;
    }
    EXPECT_EQ(chosen, lowest);
    EXPECT_GT(r->scores.front().second, lowest + 0.5);  // the checkered rows score far higher
    const Json j = to_json(*r);
    EXPECT_EQ(j.begin().key(), "y");

    req.samples.resize(2);
    EXPECT_EQ(run_caption_band(req).error().message, "caption_band: only 2 frame(s) extracted");
    req.videoPath = (dir / "missing.mp4").string();
    EXPECT_FALSE(run_caption_band(req));
    fs::remove_all(dir);
}

}  // namespace
}  // namespace velkaro::caption_band
