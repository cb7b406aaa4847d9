// The one running recording: the process-wide slot with its record, the recordings
// folder, new session folders and the clean-up of a failed session.
#pragma once

#include <array>
#include <atomic>
#include <limits>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "capture/wgc_capture.h"
#include "input/frame_times.h"
#include "input/input_log_files.h"
#include "input/own_windows.h"
#include "platform/audio_source_watch.h"
#include "platform/process.h"
#include "platform/screen_capture.h"

namespace velkaro::recording {

// "Not measured" in the measured-delay cell.
inline constexpr std::uint64_t kDelayNotMeasured = ~std::uint64_t{0};
// The second sound device's offset cell before it is measured.
inline constexpr std::int64_t kOffsetNotMeasured = std::numeric_limits<std::int64_t>::min();

struct FrameLossWatch;

struct RecordingSession {
    // Tells this recording apart from any other one of the program's run.
    std::uint64_t serial = 0;
    std::optional<platform::UniqueFd> video_stdin;
    std::optional<platform::UniqueFd> audio_stdin;
    std::optional<platform::Child> ffmpeg_child;
    std::optional<platform::Child> audio_child;
    // A microphone recorded beside the speakers has a recorder of its own (the speakers'
    // is `audio_child`): one that ends loses nothing of the other's sound.
    std::optional<platform::UniqueFd> mic_audio_stdin;
    std::optional<platform::Child> mic_audio_child;
    std::filesystem::path output_path;
    std::filesystem::path temp_video_path;
    // The output's name in the folder the capture is written to, when that is not the
    // output's own (the data folder's work area).
    std::optional<std::filesystem::path> recorded_as;
    std::string ffmpeg_path;
    std::optional<std::filesystem::path> temp_audio_path;
    std::optional<std::filesystem::path> input_log_path;
    std::uint64_t estimated_audio_delay_ms = 0;
    std::shared_ptr<std::atomic<std::uint64_t>> measured_audio_delay;
    // The sound captured before the picture's first frame (ms), cut at the finish.
    std::shared_ptr<std::atomic<std::uint64_t>> measured_audio_lead;
    // Where the second sound device's first sample is on the picture (ms after the first
    // frame, negative before it): a recording of two devices keeps each in a stem of its
    // own, and each is placed by its own start.
    std::shared_ptr<std::atomic<std::int64_t>> measured_second_offset;
    std::shared_ptr<std::atomic<bool>> collector_stop;
    std::optional<std::thread> collector_thread;
    // Set by the collector thread as its last step (the stop waits for it with a limit).
    std::shared_ptr<std::atomic<bool>> collector_done;
    std::shared_ptr<std::atomic<bool>> pacing_stop;
    std::optional<std::thread> pacing_thread;
    // The frame pump's accounting, filled when its thread ends.
    std::shared_ptr<capture::PacingStats> pacing_stats;
    std::uint32_t pacing_rate = 0;
    // What the watcher of lost frames learnt while the recording ran (frame_loss.cpp).
    std::shared_ptr<FrameLossWatch> frame_loss;
    // When each written frame's picture was grabbed, saved beside the input log at the stop.
    std::shared_ptr<capture::FrameClock> frame_clock;
    // The grab times kept on the disk as they are learnt, for a recovery after a crash.
    std::shared_ptr<input::FrameTimesJournal> frame_times_journal;
    // Keeps the windows' pixels, so the pump can leave the HUD out (until the stop).
    std::shared_ptr<platform::WindowContentsHold> contents_hold;
    // When the sound ended by itself during the recording: s after the first frame.
    std::optional<double> sound_lost_at_s;
    // When the speakers' own recorder ended by itself while the microphone's went on.
    std::optional<double> speakers_lost_at_s;
    // The microphone the sound records (a source of the sound server), watched while the
    // recording runs; when it went away, s after the first frame.
    std::optional<std::string> microphone;
    std::unique_ptr<platform::AudioSourceWatch> microphone_watch;
    std::optional<double> microphone_lost_at_s;
    // The chosen microphone that is not in the recording (not there or not opened at the
    // start), said again at the stop.
    std::optional<std::string> microphone_note;
    bool audio_only = false;
    bool replace_cursor = false;
    bool overlay_excluded = false;
    // The program's own windows in the picture, saved beside the input log at the stop, on
    // the clock of the video's first frame (Unix ms).
    std::shared_ptr<input::OwnWindowsTrack> own_windows;
    double video_first_unix_ms = 0;

    RecordingSession() = default;
    RecordingSession(RecordingSession&&) = default;
    RecordingSession& operator=(RecordingSession&&) = default;
    // A record dropped with live threads stops and joins them (never std::terminate).
    ~RecordingSession();
};

// `RECORDING_SESSION`: the record plus the reservation a start holds from its check to
// its store, so two starts can never both run.
struct SessionSlot {
    std::mutex mutex;
    std::optional<RecordingSession> session;
    bool starting = false;
};
SessionSlot& recording_session_slot();

// Whether a record is stored (waits while a stop holds the slot).
bool is_recording_active();

// The output path of the running recording (under the slot's lock).
std::optional<std::filesystem::path> running_output_path();

// Reserves the slot for one start; released (unless stored) when destroyed.
class SlotReservation {
public:
    // Nothing when a recording runs or another start holds the reservation.
    static std::optional<SlotReservation> try_reserve();
    SlotReservation(SlotReservation&& o) noexcept : held_(std::exchange(o.held_, false)) {}
    SlotReservation& operator=(SlotReservation&&) = delete;
    ~SlotReservation();
    // Stores the record and ends the reservation.
    void store(RecordingSession session);

private:
    SlotReservation() = default;
    bool held_ = false;
};

// The live-zoom "a screen recording runs" flag: set by the start, cleared by the stop.
std::atomic<bool>& recording_in_progress();

// "<Videos>/Velkaro Recordings": the XDG Videos folder (user-dirs.dirs), else ~/Videos.
std::filesystem::path default_recordings_dir();

// A new session folder "Recording_{t}" (t = Unix seconds; a "_2", "_3" ... suffix when
// that folder exists already) created in `folder`; returns the MP4 path inside it.
std::filesystem::path make_session_output_path(const std::filesystem::path& folder);

// The files a recording writes beside "<stem>.mp4", as the suffixes of that stem: the
// input log and its side files, the pen log, the capture region, the temporary picture and
// sound, the finished sound tracks, the webcam, and the sound kept when it could not be
// merged. Those in `kRecordingMediaFiles` may be the only copy of what was recorded.
inline constexpr auto kRecordingSideFiles = [] {
    constexpr std::string_view own[] = {input::kRegionMetaSuffix, input::kPenLogSuffix, "_video.mkv", "_audio.aac",
                                        "_sys_tmp.m4a", "_mic_tmp.m4a", "_sys.m4a", "_mic.m4a", "_webcam.webm",
                                        "_webcam_pos.json", "_sound.aac"};
    std::array<std::string_view, input::kScreenInputLogFiles.size() + std::size(own)> all{};
    std::size_t i = 0;
    for (const auto s : input::kScreenInputLogFiles) all[i++] = s;
    for (const auto s : own) all[i++] = s;
    return all;
}();
inline constexpr std::string_view kRecordingMediaFiles[] = {"_video.mkv", "_audio.aac", "_sys_tmp.m4a", "_mic_tmp.m4a",
                                                            "_sys.m4a",   "_mic.m4a",   "_sound.aac"};

// Deletes the known files of a failed recording's session folder, then the folder when
// empty. Only a folder named "Recording_..." like the output's stem is touched. With
// `keep_media` a non-empty temporary video or audio is kept (the only copy of a picture
// or sound that could not be finished).
void remove_failed_session_dir(const std::filesystem::path& output_path, bool keep_media = false);

// "<data folder>/recording-work": where the capture of a take goes while it runs when the
// recordings folder's disk may not keep up with it; the stop finishes it into that folder.
std::filesystem::path recording_work_area();
// A new private capture folder in the work area; nothing when it cannot be made.
std::optional<std::filesystem::path> make_capture_folder();
// Removes the capture folders of the work area that runs which ended left there: each one
// that none of the `listed` paths (those of the takes in progress) lies in, that this run
// did not make and that no running process holds a file open in (a recorder that outlived
// the program that started it). Never a link, nothing outside the work area. The number
// removed.
std::size_t sweep_capture_folders(const std::vector<std::filesystem::path>& listed);
// Deletes the files of the capture `recorded_as` names in the work area (with
// `keep_media`, the non-empty picture and sound that may be the only copy), then its
// folder when empty. A path outside the work area is left alone.
void remove_capture_folder(const std::filesystem::path& recorded_as, bool keep_media = false);
// The non-empty picture and sound files of the capture `recorded_as` names that are still
// in its folder of the work area: what could not be moved out of it, the only copy of it.
std::vector<std::filesystem::path> capture_media_left(const std::filesystem::path& recorded_as);

}  // namespace velkaro::recording
