#include "analysis/track_region.h"

#include <cmath>
#include <filesystem>

#include <gtest/gtest.h>

#include "analysis/region_tracker.h"
#include "media_io/ffmpeg_child.h"
#include "platform/process.h"
#include "support/files.h"

namespace fs = std::filesystem;

namespace velkaro::analysis {
namespace {

// The patch's top-left at time t (source pixels, 640x360 video: no scaling on decode):
// fast in the first clip; slower in the second, whose patch hides for half a second and
// comes back within reach of the search.
struct Path {
    double x0, vx, y0, ay;
    double x(double t) const { return x0 + vx * t; }
    double y(double t) const { return y0 + ay * std::sin(2 * t); }
};
constexpr Path kFast{80, 160, 140, 50};
constexpr Path kSlow{200, 40, 150, 20};

class TrackRegionTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = test::fresh_dir("trackregion");
        ffmpeg = media_io::find_ffmpeg().value_or("ffmpeg");
        // A still textured picture, a textured 48x48 patch moving along the path; once
        // more with the patch hidden from 1.2 s to 1.7 s.
        struct Clip {
            const char* name;
            Path path;
            const char* enable;
        };
        for (const auto& [name, path, enable] :
             {Clip{"moving.mkv", kFast, "1"}, Clip{"hidden.mkv", kSlow, "not(between(t,1.2,1.7))"}}) {
            const std::string graph = fmt::format(
                "color=c=0x707070:s=640x360:r=15:d=3,noise=alls=90:allf=u:all_seed=11,gblur=sigma=1.2[bg];"
                "color=c=0x505050:s=48x48:r=15:d=3,noise=alls=100:allf=u:all_seed=5,gblur=sigma=1[p];"
                "[p]lutyuv=y='val*1.4'[pp];"
                "[bg][pp]overlay=x='{}+{}*t':y='{}+{}*sin(2*t)':eval=frame:enable='{}',format=gray",
                path.x0, path.vx, path.y0, path.ay, enable);
            platform::Command cmd(ffmpeg, {"-v", "error", "-y", "-filter_complex", graph, "-c:v", "ffv1",
                                           (dir / name).string()});
            platform::WaitOptions wait;
            wait.timeout = std::chrono::seconds(60);
            auto out = platform::run_to_completion(std::move(cmd), wait);
            ASSERT_TRUE(out && out->status.success()) << (out ? out->stderr_bytes : out.error().message);
        }
    }
    static void TearDownTestSuite() { fs::remove_all(dir); }

    TrackReq request(const char* name, const Path& path) {
        TrackReq r;
        r.video = (dir / name).string();
        r.t0 = 1.0;
        r.start = 0;
        r.end = 2.6;
        r.x = (path.x(1.0) + 24) / 640;
        r.y = (path.y(1.0) + 24) / 360;
        r.w = 48.0 / 640;
        r.h = 48.0 / 360;
        r.src_w = 640;
        r.src_h = 360;
        return r;
    }
    static inline fs::path dir;
    static inline std::string ffmpeg;
};

TEST_F(TrackRegionTest, KeysFollowTheTruePath) {
    auto report = track_region_with(request("moving.mkv", kFast), ffmpeg);
    ASSERT_TRUE(report) << report.error().message;
    ASSERT_GE(report->frames, 38u);
    EXPECT_EQ(report->keys.size(), report->frames);
    double error = 0;
    for (const auto& k : report->keys) {
        const double dx = k.x * 640 - (kFast.x(k.t) + 24), dy = k.y * 360 - (kFast.y(k.t) + 24);
        error += std::hypot(dx, dy);
        EXPECT_EQ(k.s, 1.0) << k.t;
        EXPECT_NEAR(k.k, 1.0, 0.06) << k.t;
    }
    EXPECT_LT(error / report->keys.size(), 2.0);
    EXPECT_EQ(report->lost_sec, 0);
    // The anchor key is exactly the drawn centre.
    const auto& anchor = report->keys[15];
    EXPECT_NEAR(anchor.t, 1.0, 1e-9);
    EXPECT_DOUBLE_EQ(anchor.x, request("moving.mkv", kFast).x);
    EXPECT_DOUBLE_EQ(anchor.k, 1.0);
}

TEST_F(TrackRegionTest, HiddenStretchIsLostThenPickedUp) {
    auto report = track_region_with(request("hidden.mkv", kSlow), ffmpeg);
    ASSERT_TRUE(report) << report.error().message;
    bool lost_inside = false;
    for (const auto& k : report->keys) {
        if (k.t > 1.3 && k.t < 1.6) lost_inside = lost_inside || k.s == 1.35;
        if (k.t < 1.15 || k.t > 2.0) {
            EXPECT_EQ(k.s, 1.0) << k.t;
            EXPECT_LT(std::hypot(k.x * 640 - (kSlow.x(k.t) + 24), k.y * 360 - (kSlow.y(k.t) + 24)), 3.0) << k.t;
        }
    }
    EXPECT_TRUE(lost_inside);
    EXPECT_GT(report->lost_sec, 0.2);
}

TEST_F(TrackRegionTest, RefusalsAndGeometry) {
    auto empty = request("moving.mkv", kFast);
    empty.start = empty.end = 5;
    EXPECT_EQ(track_region_with(empty, ffmpeg).error().message, "the span to track is empty");
    auto missing = request("moving.mkv", kFast);
    missing.video = (dir / "none.mkv").string();
    EXPECT_FALSE(track_region_with(missing, ffmpeg));
    auto flat = request("moving.mkv", kFast);
    flat.src_w = 4000;
    flat.src_h = 10;
    EXPECT_NE(track_region_with(flat, ffmpeg).error().message.find("at least 4"), std::string::npos);
    auto huge = request("moving.mkv", kFast);
    huge.end = 100000;
    EXPECT_EQ(track_region_with(huge, ffmpeg).error().message,
              "the span to track is 100000.0 s long; at most 600 s are tracked at a time");
    // Past the end of the video: no frame at all.
    auto beyond = request("moving.mkv", kFast);
    beyond.start = 50;
    beyond.end = 51;
    EXPECT_EQ(track_region_with(beyond, ffmpeg).error().message.rfind("no frame was decoded: ", 0), 0u);

    EXPECT_EQ(track_decode_height(0, 1080), 360u);
    EXPECT_EQ(track_decode_height(1920, 1080), 360u);
    EXPECT_EQ(track_decode_height(1080, 1920), 1138u);
    EXPECT_EQ(track_decode_height(4000, 10), 2u);

    auto arr = read_track_req(Json::array({"v.mp4", 1, 0, 2, 0.5, 0.5, 0.1, 0.1, 640, 360}));
    ASSERT_TRUE(arr);
    EXPECT_EQ(arr->end, 2);
    EXPECT_EQ(read_track_req(Json{{"video", "v"}}).error().message, "missing field `t0`");
    EXPECT_FALSE(read_track_req(Json::array({"v.mp4", 1})));
}

TEST(RegionTracker, SingleFrameAndFlatTemplates) {
    std::vector<std::uint8_t> px(64 * 36, 100);
    const GrayFrame f{px.data(), 64, 36};
    const std::vector<GrayFrame> one = {f};
    auto r = run_region_tracking({0, 0, 0.5, 0.5, 0.001, 0.001}, one);
    ASSERT_EQ(r.frames.size(), 1u);
    EXPECT_EQ(r.frames[0].x, 32);
    EXPECT_EQ(r.size_factor[0], 1);
    const auto t = sample_template(f, 0, 0, 4, 4);
    EXPECT_EQ(t.points.size(), 16u);
    EXPECT_EQ(ncc_at(f, t, 3, 3), 0.f);  // flat window and flat template score 0
    std::vector<std::uint8_t> big(640 * 360, 1);
    EXPECT_EQ(sample_template({big.data(), 640, 360}, 0, 0, 640, 360).points.size(), 1400u);
    // A flat region is lost on every other frame, held at the anchor.
    const std::vector<GrayFrame> three = {f, f, f};
    auto flat = run_region_tracking({0.0667, 0, 0.5, 0.5, 0.2, 0.2}, three);
    EXPECT_TRUE(flat.frames[0].lost);
    EXPECT_FALSE(flat.frames[1].lost);
    EXPECT_TRUE(flat.frames[2].lost);
    EXPECT_EQ(flat.frames[2].x, flat.frames[1].x);
}

}  // namespace
}  // namespace velkaro::analysis
