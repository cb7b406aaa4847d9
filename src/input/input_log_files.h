// Which file beside a video is its input log, of which kind, and the names of the files
// that go with it. The one place that knows the log's file names: the readers ask the
// locator, the writers ask for the name to write, and everyone who derives a side file
// from a recording's stem takes the suffix from here.
//
//   <stem>.velkaro_log.json   a game-telemetry log, moved beside the video it belongs to
//   <stem>_mouse.json         the screen recorder's log (also a stitched film's and a
//                             day clip's), with its side files <stem>_mouse.<ext>
//
// A video with both reads the telemetry log. Only regular files count (a link to one
// counts): a folder of a log's name is no log, and a FIFO would hold its reader forever.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velkaro::input {

enum class InputLogKind : std::uint8_t {
    None,           // no log
    ScreenInput,    // `<stem>_mouse.json`, written by the screen recorder
    GameTelemetry,  // `<stem>.velkaro_log.json`, a game-telemetry log
};

// Suffixes after a recording's stem.
inline constexpr std::string_view kScreenInputLogSuffix = "_mouse.json";
inline constexpr std::string_view kGameTelemetryLogSuffix = ".velkaro_log.json";
// The screen recorder's log and its side files, as suffixes of the stem: the log, its base
// time, its fidelity, its effect snapshot, the program's own windows on the screen, when
// its frames' pictures were grabbed, and the journal of those grab times while it records.
inline constexpr std::array<std::string_view, 7> kScreenInputLogFiles = {
    kScreenInputLogSuffix,     "_mouse.basetime",         "_mouse.fidelity",         "_mouse.effects.json",
    "_mouse.own_windows.json", "_mouse.frame_times.json", "_mouse.frame_times.journal"};
// The capture region of a region recording, beside its log.
inline constexpr std::string_view kRegionMetaSuffix = "_mouse_meta.json";
// The pen log the collector writes beside a screen recording's log.
inline constexpr std::string_view kPenLogSuffix = "_pen.json";

// A video's input log: its kind and its path (empty for None).
struct InputLogFile {
    InputLogKind kind = InputLogKind::None;
    std::filesystem::path path;
    explicit operator bool() const { return kind != InputLogKind::None; }
    bool operator==(const InputLogFile&) const = default;
};

// The stem the log and the side files of a video are named by (util's video_file_stem).
std::string input_log_stem_of_video(const std::filesystem::path& video);

// Where a log of `kind` of the video is (or would be), whether or not it exists; empty for
// None. By folder and stem for callers that hold those.
std::filesystem::path input_log_path(const std::filesystem::path& video, InputLogKind kind);
std::filesystem::path input_log_path(const std::filesystem::path& folder, std::string_view stem, InputLogKind kind);

// The names tried, in the order they are tried (telemetry first, then the screen log).
std::array<InputLogFile, 2> input_log_candidates(const std::filesystem::path& folder, std::string_view stem);

// The video's input log: the first candidate that is a regular file, else None.
InputLogFile locate_input_log(const std::filesystem::path& video);
InputLogFile locate_input_log(const std::filesystem::path& folder, std::string_view stem);
// The same, telling `on_try` each name it tries, in order, and whether it is the log (for
// the lookups that log every place they looked).
using InputLogTry = std::function<void(const InputLogFile& candidate, bool found)>;
InputLogFile locate_input_log(const std::filesystem::path& video, const InputLogTry& on_try);
// Only a log of `kind` (for the readers that look at one naming only).
InputLogFile locate_input_log(const std::filesystem::path& video, InputLogKind kind);

// The kind a log's file name says (None for a file of another name), for those handed a
// log's path rather than a video's.
InputLogKind input_log_kind(const std::filesystem::path& log);
// The video stem a log's file name belongs to (`a` for `a_mouse.json` and
// `a.velkaro_log.json`), nothing for a file of another name.
std::optional<std::string> input_log_video_stem(const std::filesystem::path& log);

// Where a new log of the video is written: the screen recorder's name.
std::filesystem::path screen_input_log_path(const std::filesystem::path& folder, std::string_view stem);
// Where a game-telemetry run writes its log before it has a video: "GameTelemetry_<secs>"
// (and "_<n>" for the n-th of the same second, n > 1).
std::filesystem::path telemetry_run_log_path(const std::filesystem::path& folder, std::int64_t secs, int n);
// Whether a base name (a stem, no folder) is a telemetry run's that has no video yet.
bool is_telemetry_run_stem(std::string_view stem);

// A side file of a log, named by replacing the log's last extension:
// `<stem>_mouse.basetime`, `<stem>.velkaro_log.basetime`.
enum class InputLogSide : std::uint8_t { BaseTime, Fidelity, Effects, OwnWindows, FrameTimes, FrameTimesJournal };
std::filesystem::path input_log_side_file(const std::filesystem::path& log, InputLogSide side);

// Side files of a video named after its stem.
std::filesystem::path region_meta_path(const std::filesystem::path& video);
std::filesystem::path region_meta_path(const std::filesystem::path& folder, std::string_view stem);
// The pen strokes a reader looks for: `<stem>_pen.json` beside the log, whichever of the
// two log names it has, else beside the video.
std::filesystem::path pen_log_for_reader(const std::filesystem::path& log, const std::filesystem::path& video);

}  // namespace velkaro::input
