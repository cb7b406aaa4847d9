#include <gtest/gtest.h>

#include "compositing/filter.h"
#include "test_support.h"

namespace velkaro::compositing {
namespace {

TEST(CropFilter, CropSizeKeepsTheOutputAspect) {
    auto c = fallback_crop_size(1920, 1080, 1080, 1920, 1.5);
    EXPECT_EQ(c.w, 404u);
    EXPECT_EQ(c.h, 720u);
    auto full = fallback_crop_size(1920, 1080, 1920, 1080, 1.0);
    EXPECT_EQ(full.w, 1920u);
    EXPECT_EQ(full.h, 1080u);
}

TEST(CropFilter, KeyframeStepsAndDedup) {
    struct Case {
        std::size_t samples;
        std::uint32_t step;
    } cases[] = {{100, 1}, {1000, 8}, {240, 2}};
    for (const auto& c : cases) {
        std::vector<CameraFrame> path(c.samples);
        for (std::size_t i = 0; i < c.samples; ++i) path[i] = {480.0 + 0.9 * double(i), 500, 1};
        std::uint32_t step = 0;
        auto keys = fallback_keyframes(path, 1920, 1080, {960, 540}, &step);
        EXPECT_EQ(step, c.step);
        EXPECT_EQ(keys.size(), (c.samples + c.step - 1) / c.step);
    }
    // x 5, 5, 5, 9: the second equals both neighbours and goes.
    std::vector<CameraFrame> p = {{485, 270}, {485, 270}, {485, 270}, {489, 270}};
    auto keys = fallback_keyframes(p, 1920, 1080, {960, 540});
    ASSERT_EQ(keys.size(), 3u);
    EXPECT_EQ(keys[0].x, 5u);
    EXPECT_EQ(keys[1].t, 2.0 / 60);
    EXPECT_EQ(keys[2].x, 9u);
    // Near the edges the crop stays inside the source.
    std::vector<CameraFrame> edges = {{0, 0}, {5000, 5000}};
    auto e = fallback_keyframes(edges, 1920, 1080, {960, 540});
    EXPECT_EQ(e[0].x, 0u);
    EXPECT_EQ(e[1].x, 960u);
    EXPECT_EQ(e[1].y, 540u);
}

TEST(CropFilter, ExpressionText) {
    std::vector<CropKeyframe> keys = {{0, 100, 0}, {1, 200, 0}};
    EXPECT_EQ(keyframe_expression(keys, false), "if(lt(t\\,1.0000)\\,trunc(100.0+100.000000*(t-0.0000))\\,200)");
}

TEST(CropFilter, InlineForOnePositionScriptOtherwise) {
    std::vector<CameraFrame> one = {{960, 540}};
    EXPECT_EQ(build_crop_filter(one, 1920, 1080, 1280, 720, 2), "crop=960:540:480:270,scale=1280:720:flags=lanczos");
    std::vector<CameraFrame> moving = {{600, 540}, {900, 540}, {1200, 540}};
    auto r = build_crop_filter(moving, 1920, 1080, 1280, 720, 2);
    ASSERT_EQ(r.rfind("SCRIPT:", 0), 0u);
    const std::filesystem::path file = r.substr(7);
    auto text = test::read_bytes(file);
    EXPECT_EQ(std::string(text.begin(), text.begin() + 17), "crop=960:540:if(l");
    // FFmpeg accepts the script.
    test::TempDir dir;
    auto run = test::run_program({"ffmpeg", "-hide_banner", "-v", "error", "-f", "lavfi", "-i",
                                  "testsrc2=size=1920x1080:rate=60:duration=0.1", "-filter_script:v", file.string(),
                                  "-f", "null", "-"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    std::filesystem::remove(file);
}

}  // namespace
}  // namespace velkaro::compositing
