// The export context: a stage stops at the cancel of the export it belongs to, and only at
// that one, whatever the running export's flag says.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "export/records/export_context.h"
#include "export/segment/mux.h"
#include "export/segment/segment.h"
#include "mux_request.h"
#include "test_media.h"

namespace velkaro::exporting {
namespace {

namespace fs = std::filesystem;
using testing::ffmpeg;
using testing::file_names_in;
using testing::fresh_dir;
using testing::run_tool;

fs::path context_clip(const fs::path& dir, double secs) {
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

// Where a stage runs: an export with a cancel of its own, the running export (whose cancel
// `cancel_zoom_export` sets), a call made outside an export, or no context at all.
enum In { OwnExport, RunningExport, CallContext, NoContext };

struct OutcomeCase {
    const char* name;
    In in;
    bool own_cancelled;
    bool running_cancelled;
    bool succeeds;
};

// The contexts of one case, made before the running export's flag is set as the case says
// (a cancel comes while they run), the call's context after it.
struct Contexts {
    std::atomic<bool> own;
    ExportContext own_export = call_context();
    ExportContext running_export = export_context_for(export_settings());
    RunningFlag running;
    ExportContext outside;

    explicit Contexts(const OutcomeCase& c) : own(c.own_cancelled), running(c.running_cancelled), outside(call_context()) {
        own_export.cancel = CancelToken(own);
        detect_encoder(running_export, ffmpeg());
    }
    const ExportContext* operator[](In in) const {
        const ExportContext* const contexts[] = {&own_export, &running_export, &outside, nullptr};
        return contexts[in];
    }
};

// What a case leaves in `dir`: `film` when it succeeds; else the error "cancelled" and
// nothing but the recording.
void expect_outcome(const OutcomeCase& c, const fs::path& dir, const char* film, bool done, const std::string& error) {
    EXPECT_EQ(done, c.succeeds) << c.name << ": " << error;
    if (c.succeeds) {
        EXPECT_TRUE(fs::exists(dir / film)) << c.name;
    } else {
        EXPECT_EQ(error, "cancelled") << c.name;
        EXPECT_EQ(file_names_in(dir), std::set<std::string>{"rec.mp4"}) << c.name << ": nothing left behind";
    }
}

// A mux stops at the cancel of the export it runs in, and only at that one: after an export
// was cancelled, work outside an export (a preview, a test, a tool) runs to its end.
TEST(ExportContext, AMuxStopsAtItsOwnExportsCancelOnly) {
    const OutcomeCase cases[] = {
        {"its own export cancelled", OwnExport, true, false, false},
        {"another export cancelled", OwnExport, false, true, true},
        {"nothing cancelled", OwnExport, false, false, true},
        {"the running export cancelled", RunningExport, false, true, false},
        {"a call outside an export after a cancel", CallContext, false, true, true},
        {"a stage given no context after a cancel", NoContext, false, true, true},
    };
    for (const auto& c : cases) {
        const auto dir = fresh_dir("context_mux");
        const auto rec = context_clip(dir, 2);
        const Contexts in(c);
        auto r = testing::mux_request(rec, rec, dir / "seg.mp4");
        r.speed_ranges = std::vector<SpeedRange>{{0.5, 1.0, 0.5}};
        r.context = in[c.in];
        const auto done = mux_and_finish(r);
        expect_outcome(c, dir, "seg.mp4", done.has_value(), done ? "" : done.error().message);
        fs::remove_all(dir);
    }
}

// The whole segment render, its frame loop included: it ends "cancelled" and leaves nothing
// in the export whose cancel was given, and renders the film when made outside an export
// after the running export was cancelled.
TEST(ExportContext, ASegmentStopsAtItsOwnExportsCancelOnly) {
    const OutcomeCase cases[] = {
        {"its own export cancelled", OwnExport, true, false, false},
        {"the running export cancelled", RunningExport, false, true, false},
        {"outside an export after a cancel", NoContext, false, true, true},
    };
    for (const auto& c : cases) {
        const auto dir = fresh_dir("context_segment");
        const auto rec = context_clip(dir, 2);
        const Contexts in(c);
        SegmentParams sp;
        sp.video_path = rec.string();
        sp.aspect = "16:9";
        sp.output_path = (dir / "out.mp4").string();
        sp.emit_progress = false;
        auto r = in[c.in] ? export_segment(*in[c.in], sp) : export_segment(sp);
        expect_outcome(c, dir, "out.mp4", r.success, r.error.value_or(""));
        if (c.in == OwnExport) {
            EXPECT_FALSE(running_export_cancel_flag().load()) << "the running export's flag is not what stopped it";
        }
        fs::remove_all(dir);
    }
}

}  // namespace
}  // namespace velkaro::exporting
