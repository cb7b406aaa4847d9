// Frame similarity and key-frame times on clips made by FFmpeg at run time.
#include "media_io/frame_similarity.h"

#include <gtest/gtest.h>

#include "recording/ffmpeg_fixture.h"

namespace velkaro::media_io {
namespace {
namespace fs = std::filesystem;

struct FrameSimilarityTest : test::FfmpegTest {
    FrameSimilarityTest() : FfmpegTest("frame-similarity") {}
};

TEST_F(FrameSimilarityTest, SimilarityOfFramesAtTimes) {
    // 6 s: a moving test picture for 3 s, then flat grey. Key frames every 2 s; the file
    // starts 1.5 s late, which "-ss" does not count.
    const auto clip = dir / "clip.mp4";
    ff({"-f", "lavfi", "-i", "testsrc2=s=320x240:r=30:d=3", "-f", "lavfi", "-i", "color=c=gray:s=320x240:r=30:d=3", "-filter_complex",
        "[0:v][1:v]concat=n=2:v=1[v]", "-map", "[v]", "-c:v", "libx264", "-preset", "ultrafast", "-g", "60", "-pix_fmt", "yuv420p",
        "-output_ts_offset", "1.5", clip.string()});
    const auto copy = dir / "copy.mp4";
    ff({"-i", clip.string(), "-c:v", "libx264", "-crf", "18", "-preset", "ultrafast", copy.string()});
    struct Case {
        double a_at, b_at, lo, hi;
        const char* what;
    } table[] = {
        {1.0, 1.0, 0.97, 1.0, "the same moment of a good copy"},
        {4.0, 5.0, 0.99, 1.0, "two moments of a still picture"},
        {1.0, 4.0, 0.0, 0.6, "the test picture against flat grey"},
    };
    for (const auto& c : table) {
        auto s = frame_ssim(ffmpeg, clip.string(), c.a_at, copy.string(), c.b_at, 160, 120);
        ASSERT_TRUE(s) << c.what;
        EXPECT_GE(*s, c.lo) << c.what;
        EXPECT_LE(*s, c.hi) << c.what;
    }
    EXPECT_FALSE(frame_ssim(ffmpeg, clip.string(), 1.0, copy.string(), 60.0, 160, 120)) << "past the end there is no frame";
    EXPECT_FALSE(frame_ssim(ffmpeg, clip.string(), 1.0, (dir / "missing.mp4").string(), 1.0, 160, 120));

    auto keys = key_frames_at_or_before(ffmpeg, clip.string(), {0.5, 3.1, 5.0, 2.0, 0.0});
    ASSERT_TRUE(keys);
    const std::vector<double> want{0.0, 2.0, 4.0, 2.0, 0.0};
    ASSERT_EQ(keys->size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_NEAR((*keys)[i], want[i], 0.02) << i;
    EXPECT_FALSE(key_frames_at_or_before(ffmpeg, (dir / "missing.mp4").string(), {1.0}));
}

}  // namespace
}  // namespace velkaro::media_io
