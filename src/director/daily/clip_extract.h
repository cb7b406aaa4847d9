// Cutting a stretch of a recorded day out into an editor project of its own: the day's
// segment list, the segments under the stretch, the keyframe the clip starts at, the
// stream-copied parts and their join, the clip's input log counted from its first frame
// with its side files, and the project file (daily_extract).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "director/daily/daily_store.h"
#include "util/json.h"
#include "util/result.h"

namespace velkaro::daily {

// The clip's input log from the day's lines of its stretch (time-ordered): times counted
// from `base`, "target" fields folded into the click they name and "focus_ctl" fields into
// the key press, positions inherited from the event before, a "click" before each
// "mousedown". Values that are not objects with an unsigned "t" and a text "type" are left
// out, as are events before `base`.
std::vector<Json> clip_events_from_day(const std::vector<Json>& lines, std::uint64_t base);

// The day's segments: the manifest's, then the folder's segment videos it lacks (start from
// the name, length from `probe_ms`), sorted by start. Fails without a readable manifest.
Result<std::vector<Segment>> list_day_segments(const std::filesystem::path& day_dir, const ProbeDuration& probe_ms);
// The segments that overlap [start, end] (strictly on both sides), in list order.
std::vector<const Segment*> segments_covering(const std::vector<Segment>& segments, std::uint64_t start,
                                              std::uint64_t end);

// A number written for the prober's read intervals: the shortest decimal that reads back
// the same, never in exponent form.
std::string plain_decimal(double v);
// The greatest keyframe time that is not after `off` (+1 µs); `off` itself when none. The
// same of the prober's csv lines of frame times.
double pick_keyframe(const std::vector<double>& times, double off);
double pick_keyframe(std::string_view output, double off);
// The keyframe at or before `off` seconds into `video`, from its keyframes of the 12.5 s
// before it (`media_io::key_frame_times`); `off` when there are none or the prober fails.
double keyframe_snap(const std::string& ffmpeg, const std::string& video, double off);

// One stretch of the clip video cut from one segment: wall-clock [wall_from, wall_to) is
// the video from `video_from_ms` on.
struct ClipPiece {
    std::uint64_t wall_from = 0;
    std::uint64_t wall_to = 0;
    std::uint64_t video_from_ms = 0;
};
// The time in the clip video of wall-clock `t`; nothing when `t` falls into a gap between
// two pieces or before the first. Times after the last piece continue its clock.
std::optional<std::uint64_t> clip_video_time(const std::vector<ClipPiece>& pieces, std::uint64_t t);

// The lines of the day's input logs with t0 <= t <= end, stably sorted by t. Unreadable
// files and lines that do not parse are passed over.
std::vector<Json> read_stretch_lines(const std::vector<std::filesystem::path>& files, std::uint64_t t0,
                                     std::uint64_t end);

// "<sanitised name>_<date without dashes>"
std::string clip_stem(std::string_view name, std::string_view date);

struct ExtractRequest {
    std::string date;
    std::uint64_t start_ms = 0;
    std::uint64_t end_ms = 0;
    std::string name = "片段";
};
struct ExtractPlaces {
    std::filesystem::path daily_root;
    std::optional<std::filesystem::path> output_dir;  // nothing: no recording folder to write to
    std::string ffmpeg;
    std::optional<std::string> editor_project;
};
// Where the clips go: into the recordings folder (the setting's, else the default one),
// where the library lists them and the editor may open them.
std::filesystem::path clip_output_dir();
// The job itself over explicit places; the path of the written project.
Result<std::string> extract_daily_clip_at(const ExtractPlaces& places, const ExtractRequest& request);
// The job with the program's places (daily root, recording folder, FFmpeg, open project).
Result<std::string> extract_daily_clip(const ExtractRequest& request);

// daily_extract, and daily_segments (a day's segments for the day browser).
Result<void> register_extract_command();

}  // namespace velkaro::daily
