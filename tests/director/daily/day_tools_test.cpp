#include "director/daily/day_tools.h"

#include <gtest/gtest.h>

#include "director/daily/daily_store.h"
#include "media_io/ffmpeg_child.h"
#include "media_io/image_codec.h"
#include "support/files.h"
#include "util/base64.h"

namespace velkaro::daily {
namespace {

namespace fs = std::filesystem;

TEST(DayTools, RecordedDaysNewestFirst) {
    auto root = test::fresh_dir("daily_days");
    for (const char* d : {"2026-12-15", "2026-12-16", "labels", "2026-1-16"}) fs::create_directories(root / d);
    test::write(root / "2026-12-17", "a file");
    EXPECT_EQ(*list_recorded_days_in(root), (std::vector<std::string>{"2026-12-16", "2026-12-15"}));
    EXPECT_FALSE(list_recorded_days_in(root / "missing"));
    fs::remove_all(root);
}

TEST(DayTools, LabelsAddReplaceRemoveAndOldForm) {
    auto root = test::fresh_dir("daily_labels");
    const std::string day = "2026-03-16";
    const std::uint64_t nine = 1773651600000ull, half = nine + 1800000;
    struct Step {
        std::uint64_t start, end;
        std::string text;
        std::vector<Label> want;
    };
    const std::vector<Step> steps = {
        {nine, half, "周报", {{nine, half, "周报"}}},
        {nine, half, "  weekly report \t", {{nine, half, "weekly report"}}},
        {nine, half + 60000, "longer", {{nine, half, "weekly report"}, {nine, half + 60000, "longer"}}},
        {nine - 5, nine, "earlier", {{nine - 5, nine, "earlier"}, {nine, half, "weekly report"}, {nine, half + 60000, "longer"}}},
        {nine, half, "   ", {{nine - 5, nine, "earlier"}, {nine, half + 60000, "longer"}}},
    };
    for (const auto& s : steps) {
        ASSERT_TRUE(set_day_label(root, day, s.start, s.end, s.text));
        EXPECT_EQ(read_day_labels(root, day), s.want) << s.text;
    }
    EXPECT_EQ(test::slurp(day_labels_path(root, day)).back(), ']');
    // The older object form: start times as keys, one minute each; other keys dropped.
    test::write(day_labels_path(root, "2026-03-17"), R"({"1773651600000":"old","x":"drop"})");
    EXPECT_EQ(read_day_labels(root, "2026-03-17"), (std::vector<Label>{{nine, nine + 60000, "old"}}));
    ASSERT_TRUE(set_day_label(root, "2026-03-17", 1, 2, "new"));
    EXPECT_EQ(read_day_labels(root, "2026-03-17"), (std::vector<Label>{{1, 2, "new"}, {nine, nine + 60000, "old"}}));
    test::write(day_labels_path(root, "2026-03-18"), R"({"5":7})");
    EXPECT_TRUE(read_day_labels(root, "2026-03-18").empty());
    EXPECT_FALSE(set_day_label(root, "../x", 1, 2, "a"));
    EXPECT_TRUE(read_day_labels(root, "../x").empty());
    fs::remove_all(root);
}

TEST(DayTools, FrameOfAMomentAtTheAskedWidth) {
    auto ff = media_io::find_ffmpeg();
    if (!ff) GTEST_SKIP() << "FFmpeg is not installed";
    auto root = test::fresh_dir("daily_frame");
    auto day = root / "2026-03-16";
    fs::create_directories(day);
    // Two segments: the second is red.
    auto make = [&](const char* name, const char* colour) {
        platform::Command cmd(*ff, {"-v", "error", "-y", "-f", "lavfi", "-i",
                                    std::string("color=c=") + colour + ":s=640x480:r=15:d=2", "-c:v", "libx264",
                                    "-pix_fmt", "yuv420p", "-g", "30", (day / name).string()});
        cmd.stdout_mode = platform::Stdio::Null;
        cmd.stderr_mode = platform::Stdio::Null;
        ASSERT_TRUE(media_io::run_command_timed(cmd, std::chrono::seconds(60), "test"));
    };
    make("day_20260316_090000.mp4", "blue");
    make("day_20260316_090010.mp4", "red");
    Manifest m;
    append_segment(m, (day / "day_20260316_090000.mp4").string(), 1000000, 30);
    append_segment(m, (day / "day_20260316_090010.mp4").string(), 1010000, 30);
    ASSERT_TRUE(write_manifest(day, m));

    auto url = grab_day_frame(root, "2026-03-16", 1011000, 300);
    ASSERT_TRUE(url) << url.error().message;
    const std::string prefix = "data:image/jpeg;base64,";
    ASSERT_EQ(url->rfind(prefix, 0), 0u);
    auto bytes = base64_decode(url->substr(prefix.size()));
    ASSERT_TRUE(bytes);
    auto img = media_io::decode_image(std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
    ASSERT_TRUE(img);
    EXPECT_EQ(img->width, 300u);
    EXPECT_EQ(img->height, 226u);  // 300 * 480 / 640 = 225, made even
    const auto* px = &img->pixels[(img->height / 2 * img->width + img->width / 2) * 4];
    EXPECT_GT(px[0], 200);  // red
    EXPECT_LT(px[2], 60);

    struct Bad {
        std::uint64_t t;
        const char* date;
        const char* error;
    };
    const Bad bad[] = {
        {1002000, "2026-03-16", "this moment was not recorded (it falls in a gap)"},  // the end of the first is excluded
        {1012000, "2026-03-16", "this moment was not recorded (it falls in a gap)"},
        {999999, "2026-03-16", "this moment was not recorded (it falls in a gap)"},
        {1000000, "2026-03-17", "this day has no manifest"},
    };
    for (const auto& b : bad) EXPECT_EQ(grab_day_frame(root, b.date, b.t, 768).error().message, b.error) << b.t;
    EXPECT_EQ(clamp_frame_width(100), 240u);
    EXPECT_EQ(clamp_frame_width(5000), 1600u);
    EXPECT_EQ(clamp_frame_width(std::nullopt), 768u);
    fs::remove_all(root);
}

// A day that records now: its list holds no closed segment yet, and the segment being
// written (fragmented, its last fragment unfinished) is beside it. The picture of a moment
// in it is read; a day without any list still says so.
TEST(DayTools, FrameOfAMomentInTheSegmentBeingWritten) {
    auto ff = media_io::find_ffmpeg();
    if (!ff) GTEST_SKIP() << "FFmpeg is not installed";
    auto root = test::fresh_dir("daily_frame_running");
    auto day = root / "2026-03-16";
    fs::create_directories(day);
    const std::string name = "day_20260316_090000.mp4";
    platform::Command cmd(*ff, {"-v", "error", "-y", "-f", "lavfi", "-i", "color=c=red:s=640x480:r=5:d=6", "-c:v", "libx264",
                                "-pix_fmt", "yuv420p", "-g", "5", "-movflags", "+frag_keyframe+empty_moov+default_base_moof",
                                "-f", "mp4", (day / name).string()});
    cmd.stdout_mode = platform::Stdio::Null;
    cmd.stderr_mode = platform::Stdio::Null;
    ASSERT_TRUE(media_io::run_command_timed(cmd, std::chrono::seconds(60), "test"));
    // The writer is still at work: the last fragment is not whole yet.
    fs::resize_file(day / name, fs::file_size(day / name) - 300);
    ASSERT_TRUE(write_manifest(day, Manifest{}));
    const auto start = segment_name_unix_ms(name);
    ASSERT_TRUE(start);

    auto url = grab_day_frame(root, "2026-03-16", *start + 2000, 300);
    ASSERT_TRUE(url) << url.error().message;
    const std::string prefix = "data:image/jpeg;base64,";
    auto bytes = base64_decode(url->substr(prefix.size()));
    ASSERT_TRUE(bytes);
    auto img = media_io::decode_image(std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
    ASSERT_TRUE(img);
    const auto* px = &img->pixels[(img->height / 2 * img->width + img->width / 2) * 4];
    EXPECT_GT(px[0], 200);  // red
    EXPECT_LT(px[2], 60);

    fs::remove(day / "manifest.json");
    EXPECT_EQ(grab_day_frame(root, "2026-03-16", *start + 2000, 300).error().message, "this day has no manifest");
    fs::remove_all(root);
}

}  // namespace
}  // namespace velkaro::daily
