// The export of a whole edit: every trim segment rendered into a part file (two side by
// side on machines with 8 cores or more; VELKARO_PARALLEL_SEGMENTS=0 renders one at a
// time), the parts joined (stream copy, or one cross-fade chain when a seam dissolves),
// the cards inserted, the global effects pass with its retry and fallback (when it would
// only change the sound, the sound is finished while the cards' pictures are encoded and
// laid under them by the cards' join), the finishing steps, and exactly one end event
// ("export-completed" or "export-failed"). Each stage's time goes to the log.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "export/cards/insert_cards.h"
#include "export/records/export_jobs.h"
#include "export_options/export_options.h"
#include "util/folder_handle.h"
#include "util/json.h"
#include "util/result.h"

namespace velkaro::exporting {


// The trim segments sorted by start, the seams between them and the dissolve handles.
struct SegmentPlan {
    struct Segment {
        double start = 0;
        std::optional<double> end;  // none: to the end of the source
        double film_start = 0;      // on the film, before any handle
    };
    std::vector<Segment> segments;
    std::vector<std::optional<double>> seams;  // per joint: the dissolve length, or plain
    std::vector<double> lead, tail;            // handles per segment, source seconds
};
// Fails for a segment with fewer than two numbers.
Result<SegmentPlan> plan_segments(const std::vector<std::vector<double>>& trims,
                                  const std::vector<export_options::TransitionExportConfig>& transitions);

// A time moved onto the frame of a picture at `fps` nearest it, written as the millisecond
// at or just before that frame (the decoder's seek, printed to the millisecond, keeps the
// frame); `t` as it is for a rate that cannot be a recording's.
double on_frame(double t, double fps);
// The job's cut points (trim segments) and speed range edges moved onto the recording's
// frames at its nominal rate `fps`: every part then starts on a frame with its sound, and
// lasts whole frames.
void snap_edit_points(ExportJob& job, double fps);

// The job's speed ranges clipped to one segment; pieces under 0.1 s dropped.
std::vector<SpeedRange> clip_speed_ranges(const std::vector<SpeedRange>& ranges, double start, std::optional<double> end);

// One segment's speed ranges played for whole frames of the film (at `film_fps`), so that
// a range's picture and its sound are equally long and the picture after it keeps to the
// film's frames: where the film has a frame for every few of the recording's (`source_fps`
// a whole multiple of it), the ends move onto the film's frames counted from the
// segment's start (`segment_start`); each range's speed becomes the one nearest its own
// that fills a whole number of frames. Ranges at about normal speed stay as they are;
// none of it without both rates.
std::vector<SpeedRange> whole_frame_ranges(std::vector<SpeedRange> ranges, double segment_start, double source_fps, double film_fps);

// Volume ranges [start, end, gain] given on the recording's clock, on the edited film
// (before its cards): the piece of each inside a segment's window where that segment
// plays it, its freezes and speed changes counted. `source_seconds`: the recording's
// length, for a segment open to its end.
std::vector<std::tuple<double, double, double>> gain_ranges_on_film(const std::vector<std::tuple<double, double, double>>& ranges,
                                                                    const std::vector<SegmentParams>& params,
                                                                    std::optional<double> source_seconds);

// A time moved past (start, end) spans that were inserted before it: the export
// options' one map (sfx_cue.h).
using export_options::output_to_source_time;

// The working card of one insert.
InsertCard to_insert_card(const export_options::InsertExportConfig& c);

// A `fileName` the page may give: a plain name (no separators, no "." or "..", no
// control characters); the error text says why not.
Result<void> check_output_file_name(const std::string& name);
// The final path in `folder`: `name` (one trailing ".mp4" dropped) or
// "{stem}_edit_{aspect with : as x}", then ".mp4", or "_1.mp4", "_2.mp4", ... when taken
// or claimed. The name is claimed by a hidden marker beside it (film_claim_marker), so
// that no other export takes it; nothing is made under the film's own name until the
// film is whole.
Result<std::string> reserve_output_path(const std::string& folder, const std::optional<std::string>& file_name,
                                        const std::string& source_path, const std::string& aspect);
// The marker claiming a film's name: ".<name>.velkaro_claim" beside it.
std::string film_claim_marker(const std::string& film);
// The whole film at `working` renamed to `film`, or to the next numbered name ("<stem>_1.mp4")
// should a file have come there since; nothing is replaced. The name it took.
Result<std::string> take_film_name(const std::string& working, const std::string& film);

// Where the workflow reports: events to the pages. `end` is called exactly once.
struct WorkflowSink {
    // What happens, the percent done and the time left (s) when it is known.
    std::function<void(const std::string& step, double percent, std::optional<double> seconds_left)> progress;
    std::function<void(const std::string& text)> warning;
    std::function<void(const std::string& event, const Json& payload)> end;
};
// The pages' events through the kernel's emitter.
WorkflowSink page_sink(std::function<void()> before_end = {});

// The folder the film goes to: the one asked for, else the recording's.
std::string output_folder(const ExportJob& job);

// The export's private working folder (".velkaro_exportwork_<pid>_<random>"): in the film's
// folder, else in the data folder's work area (export_work_area()) when that takes none.
inline constexpr std::string_view kExportWorkPrefix = ".velkaro_exportwork_";
std::filesystem::path export_work_area();
Result<WorkFolder> make_export_work_folder(const std::filesystem::path& output_folder);

// Room for the export before anything is rendered: its parts in the folder holding its
// working folder (`work_parent`; the film's folder when empty) and the film in its folder,
// at estimated_film_bytes. Fails with the low-disk-space text.
Result<void> check_export_room(const ExportJob& job, const SegmentPlan& plan, const std::filesystem::path& work_parent = {});

// The worker body: the workflow, with any breakdown turned into "export-failed".
// The export's worker thread: the whole workflow on the context made when the export
// started (its progress goes where the sink's does).
void export_worker(ExportJob job, ExportContext context, WorkflowSink sink);
void run_export_workflow(ExportJob& job, const ExportContext& context, WorkflowSink& sink);

}  // namespace velkaro::exporting
