// Where daily mode keeps its recordings: the daily root, one folder per day, the names of
// segment videos and input logs, the day's manifest of segments and the clean-up of old
// day folders. Log tag "[Daily]", target app_lib::daily_session.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/spdlog.h>

#include "util/json.h"
#include "util/result.h"

namespace velkaro::daily {

namespace fs = std::filesystem;

std::shared_ptr<spdlog::logger> daily_log();

// ---- Recording constants shared by the commands and the capture loop ---------------------
inline constexpr std::uint32_t kDailyFps = 15;
inline constexpr std::uint32_t kDailyBitrate = 3'333'333;
inline constexpr double kDailyGbPerHour = 1.5;
inline constexpr std::uint64_t kDefaultSegmentSecs = 900;
inline constexpr std::uint64_t kMinSegmentSecs = 10;
inline constexpr int kKeepDays = 7;
inline constexpr double kWorkdayHours = 8.0;
inline constexpr double kRefuseBelowHours = 2.0;
inline constexpr std::uint64_t kDriveMargin = 20'000'000'000ull;

inline constexpr std::string_view kNoRootForStart = "no folder to record the day in: choose a save folder in the settings";
inline constexpr std::string_view kNoRoot = "no folder of recorded days was found";

// ---- Daily root --------------------------------------------------------------------------

// "recordingSavePath" of settings.json in the application data folder, read from disk:
// trimmed, and only when it names an existing folder.
std::optional<fs::path> read_recording_save_path();
std::optional<fs::path> read_recording_save_path_from(const fs::path& settings_file);

struct DriveSpace {
    fs::path root;
    std::uint64_t free_bytes = 0;
    bool is_system = false;
};
// The drive rule: the first drive with the greatest free space, when it has more than the
// system drive's free space plus 20 GB (saturating; a missing system drive counts 0).
std::optional<fs::path> pick_roomiest_drive(const std::vector<DriveSpace>& drives);
// The mounted local file systems this user can write to (the "fixed drives"): their mount
// points with free space; the one holding "/" is the system drive.
std::vector<DriveSpace> local_writable_mounts();

// The daily root, found afresh on every call: "<save path>/Velkaro/Daily", else
// "<roomiest drive>/Velkaro/Daily", else "<Videos>/Velkaro/Daily". Never created here.
std::optional<fs::path> daily_root_dir();

// The day folder of a date text, refusing texts that are empty, ".", "..", or hold "\",
// "/" or ":".
Result<fs::path> day_folder(const fs::path& root, std::string_view date);

// Bytes available to this user on the volume holding `path` (statvfs); nothing on failure.
std::optional<std::uint64_t> disk_free_bytes(const fs::path& path);

// ---- Local time and names ----------------------------------------------------------------

struct LocalStamp {
    int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0;
};
LocalStamp local_stamp(std::chrono::system_clock::time_point t);
LocalStamp local_stamp_now();
// "2026-03-16"
std::string date_text(const LocalStamp& s);
// "day_20260316_091500.mp4", "input_20260316_091500.jsonl"
std::string segment_file_name(const LocalStamp& s);
std::string input_log_file_name(const LocalStamp& s);
// The local time written in a segment name (an optional "_N" suffix before ".mp4" is
// allowed), as Unix ms with the zone rules of that date; nothing for other names.
std::optional<std::uint64_t> segment_name_unix_ms(std::string_view file_name);
// Unix ms of a local wall-clock time (tzdata rules; the earlier of two in a DST fold).
std::optional<std::uint64_t> local_time_to_unix_ms(const LocalStamp& s);
std::uint64_t unix_ms_now();
// A free segment path in `folder` for the stamp, claimed by creating it empty: the plain
// name, else "_2", "_3" ...
fs::path free_segment_path(const fs::path& folder, const LocalStamp& s);

// ---- Manifest ----------------------------------------------------------------------------

struct Segment {
    std::string file;
    std::uint64_t start_unix_ms = 0;
    std::uint64_t dur_ms = 0;
    std::uint64_t gap_before_ms = 0;
    bool operator==(const Segment&) const = default;
};
struct Manifest {
    std::vector<Segment> segments;
};

inline std::uint64_t frames_to_ms(std::uint64_t frames) { return frames * 1000 / kDailyFps; }

// Strict reading: every key required ("missing field `{}`"), no key twice ("duplicate
// field `{}`"), unsigned integers; a Segment may be an array of its four values.
Result<Manifest> parse_manifest(std::string_view text);
// Pretty-printed, two spaces, no final line break.
std::string manifest_text(const Manifest& m);
// The append rule: start = max(open time, previous end), gap = start - previous end.
void append_segment(Manifest& m, std::string file, std::uint64_t open_unix_ms, std::uint64_t frames);
// Writes manifest.json of the day folder through a temporary file and a rename.
Result<void> write_manifest(const fs::path& day_dir, const Manifest& m);
// Reads manifest.json; nothing when missing or unreadable.
std::optional<Manifest> read_manifest(const fs::path& day_dir);

// The manifest a run starts from: the file when it reads; when it does not (half
// written), the segments rebuilt from the folder's segment videos (name time, probed
// length) so the day's earlier segments stay listed. Segment videos of the folder that
// the list lacks and that lie after its end (a run killed before it could list its open
// segment) are appended the same way. `probe_ms` gives a video's length (nothing when it
// cannot be read; such a video is left out).
using ProbeDuration = std::function<std::optional<std::uint64_t>(const fs::path&)>;
Manifest load_day_manifest(const fs::path& day_dir, const ProbeDuration& probe_ms);
// The length of a video from its media facts (time-limited), in ms.
std::optional<std::uint64_t> video_length_ms(const fs::path& video);

// ---- Retention ---------------------------------------------------------------------------

// True for "YYYY-MM-DD" (10 bytes, "-" at the 5th and 8th, digits elsewhere).
bool is_day_folder_name(std::string_view name);
// True when the folder holds a file the recorder makes (manifest.json, day_*.mp4,
// input_*.jsonl) and nothing but such files and folders.
bool holds_only_recorder_files(const fs::path& folder);
// Deletes day folders in `root` older than `keep` by last write, never `keep_dir`, only
// folders that hold recorder files alone. Returns the folders removed.
std::vector<fs::path> remove_old_day_folders(const fs::path& root, const fs::path& keep_dir,
                                             std::chrono::system_clock::duration keep,
                                             std::chrono::system_clock::time_point now);

}  // namespace velkaro::daily
