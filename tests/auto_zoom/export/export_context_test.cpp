// The export context: a stage stops at the cancel of the export it belongs to, and only at
// that one, whatever the running export's flag says.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "auto_zoom/export/records/export_context.h"
#include "auto_zoom/export/segment/mux.h"
#include "auto_zoom/export/segment/segment.h"
#include "test_media.h"

namespace velkaro::exporting {
namespace {

namespace fs = std::filesystem;
using testing::ffmpeg;
using testing::file_names_in;
using testing::fresh_dir;
using testing::run_tool;

fs::path clip(const fs::path& dir, double secs) {
    const auto out = dir / "rec.mp4";
    auto r = run_tool({"-nostdin", "-y", "-v", "error", "-f", "lavfi", "-i", fmt::format("testsrc2=s=320x180:r=30:d={}", secs),
                       "-f", "lavfi", "-i", fmt::format("sine=f=440:d={}", secs), "-c:v", "libx264", "-preset", "ultrafast",
                       "-pix_fmt", "yuv420p", "-c:a", "aac", out.string()},
                      std::chrono::seconds(60));
    EXPECT_TRUE(r.status.success());
    return out;
}

// Restores the running export's flag however the test ends.
struct RunningFlag {
    explicit RunningFlag(bool set) { running_export_cancel_flag().store(set); }
    ~RunningFlag() { clear_running_export_cancel(); }
};

TEST(ExportContext, AMuxStopsAtItsOwnExportsCancelOnly) {
    struct Case {
        const char* name;
        bool own_cancelled;
        bool running_cancelled;
        bool succeeds;
    };
    const Case cases[] = {
        {"its own export cancelled", true, false, false},
        {"another export cancelled", false, true, true},
        {"nothing cancelled", false, false, true},
    };
    for (const auto& c : cases) {
        const auto dir = fresh_dir("context_mux");
        const auto rec = clip(dir, 2);
        std::atomic<bool> own{c.own_cancelled};
        const RunningFlag running(c.running_cancelled);
        ExportContext ctx = call_context();
        ctx.cancel = CancelToken(own);
        MuxRequest r;
        r.ffmpeg_path = ffmpeg();
        r.rendered_video = rec.string();
        r.source_video = rec.string();
        r.output_path = (dir / "seg.mp4").string();
        r.speed_ranges = std::vector<SpeedRange>{{0.5, 1.0, 0.5}};
        r.context = &ctx;
        auto done = mux_and_finish(r);
        EXPECT_EQ(done.has_value(), c.succeeds) << c.name << ": " << (done ? "" : done.error().message);
        if (!c.succeeds) {
            ASSERT_FALSE(done) << c.name;
            EXPECT_EQ(done.error().message, "cancelled") << c.name;
            EXPECT_EQ(file_names_in(dir), std::set<std::string>{"rec.mp4"}) << c.name << ": nothing left behind";
        } else {
            EXPECT_TRUE(fs::exists(dir / "seg.mp4")) << c.name;
        }
        fs::remove_all(dir);
    }
}

TEST(ExportContext, ASegmentGivenACancelledContextEndsCancelledAndLeavesNothing) {
    const auto dir = fresh_dir("context_segment");
    const auto rec = clip(dir, 2);
    std::atomic<bool> own{true};
    const RunningFlag running(false);
    ExportContext ctx = call_context();
    ctx.cancel = CancelToken(own);
    SegmentParams sp;
    sp.video_path = rec.string();
    sp.aspect = "16:9";
    sp.output_path = (dir / "out.mp4").string();
    sp.emit_progress = false;
    auto r = export_segment(ctx, sp);
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.error.value_or(""), "cancelled");
    EXPECT_FALSE(running_export_cancel_flag().load()) << "the running export's flag is not what stopped it";
    EXPECT_EQ(file_names_in(dir), std::set<std::string>{"rec.mp4"});
    fs::remove_all(dir);
}

}  // namespace
}  // namespace velkaro::exporting
