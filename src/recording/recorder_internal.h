// What the pieces of the screen recorder share among themselves: the children's
// helpers, the start's sound and first-frame cells, and the session's listeners.
#pragma once

#include "recording/ffmpeg_recorder.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <pthread.h>
#include <csignal>
#include <fstream>
#include <span>
#include <thread>

#include <unistd.h>

#include "camera/deadzone.h"
#include "capture/cmd_recording.h"
#include "capture/wgc_capture.h"
#include "config/path_rule.h"
#include "input/frame_times.h"
#include "input/input_journal.h"
#include "input/input_log.h"
#include "input/input_log_files.h"
#include "input/mouse_hook.h"
#include "input/own_windows.h"
#include "input/pen_log.h"
#include "kernel/run_state.h"
#include "kernel/shell_services.h"
#include "media_io/ffmpeg_child.h"
#include "media_io/media_facts.h"
#include "platform/desktop_stage.h"
#include "platform/display_affinity.h"
#include "platform/keep_awake.h"
#include "platform/screen_capture.h"
#include "platform/storage.h"
#include "platform/thread_priority.h"
#include "recording/audio_devices.h"
#include "recording/child_names.h"
#include "recording/recording_recovery.h"
#include "recording/sound_alone.h"
#include "recording/video_encoder.h"
#include "util/disk_space.h"
#include "util/log.h"
#include "util/steady_unix.h"

namespace velkaro::recording {

using media_io::FirstErrorSlot;
using media_io::FirstFrameChannel;
using media_io::find_ffmpeg;
using media_io::path_text;
using media_io::duration_seconds;
using media_io::media_facts;
using media_io::probe_timed_out;
using media_io::stop_child_gracefully;
using media_io::watch_ffmpeg_stderr;

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// ffmpeg_recorder.cpp: the children's helpers, the session's serial and listeners.
inline constexpr std::string_view kDailyOverlayTitle = "Velkaro DailyMode";
inline constexpr const char* kHudLabel = input::kRecordHudLabel;
inline constexpr std::string_view kOutputCheckFailed = "Recording failed: ddagrab screen capture did not produce any frames.";
std::string file_arg(const fs::path& p);
void hide_desktop_icons();
std::uint64_t ms_since(Clock::time_point t);
// The recording clock in whole ms (util/steady_unix.h): every time of a take is read on it.
std::uint64_t unix_ms();
// The wall clock in whole ms: only for times the pages read on it (a countdown's end).
std::uint64_t wall_unix_ms();
std::string exit_code_text(const std::optional<platform::ExitStatus>& st);
std::uintmax_t size_or_zero(const fs::path& p);

// The first-frame receiver of a child's error stream, with its watcher thread.
struct StderrWatch {
    std::shared_ptr<FirstFrameChannel> first_frame;
    std::shared_ptr<FirstErrorSlot> first_error;
};
std::optional<StderrWatch> spawn_stderr_watch(platform::Child& child, std::string label);
void send_quit(platform::UniqueFd& pipe);
void wait_audio_child(platform::Child& child, std::string_view timeout_line, std::string_view exit_line);

struct AudioStart {
    std::optional<platform::Child> child;
    std::optional<platform::UniqueFd> stdin_pipe;
    // The one file of the sound; nothing when the speakers and the microphone are each
    // recorded into a stem of their own (the film's sound is mixed from the stems).
    std::optional<fs::path> temp_audio;
    // Signalled once the sound flows (its FFmpeg wrote its first output); closed when
    // its FFmpeg ends.
    std::shared_ptr<FirstFrameChannel> flowing;
    std::shared_ptr<FirstErrorSlot> first_error;
    // The microphone's own recorder beside the speakers' (`child`), when each device has one.
    std::optional<platform::Child> mic_child;
    std::optional<platform::UniqueFd> mic_stdin_pipe;
    std::shared_ptr<FirstFrameChannel> mic_flowing;
    std::shared_ptr<FirstErrorSlot> mic_first_error;
    // The chosen microphone as the sound records it (a source of the sound server).
    std::optional<std::string> microphone;
    // A chosen microphone that is not in the sound: its name (or the value asked for) and
    // the sentence for the person.
    std::optional<std::string> missing_microphone;
    std::optional<std::string> microphone_note;
    // Sound was asked for and none could be recorded.
    std::optional<std::string> sound_note;
};
// recorder_devices.cpp: the chosen microphone.
std::string missing_microphone_note(const std::optional<std::string>& mic,
                                    const std::optional<std::vector<std::string>>& listed);
std::vector<std::string> resolve_devices_available(const std::vector<std::string>& wanted,
                                                   const std::optional<std::vector<std::string>>& listed);

// sound_stems.cpp: the sound of a recording and its stems.
// When the picture's first frame was grabbed, told to the sound's watcher once known: the
// sound starts before the picture and is placed on it afterwards.
struct VideoZero {
    std::mutex m;
    std::condition_variable cv;
    bool known = false;
    std::optional<double> unix_ms;           // the first frame's time on the recording clock
    std::optional<Clock::time_point> steady;  // when its output line came (the fallback)

    void set(std::optional<double> first_unix_ms, std::optional<Clock::time_point> at) {
        {
            std::lock_guard lk(m);
            known = true;
            unix_ms = first_unix_ms;
            steady = at;
        }
        cv.notify_all();
    }
    bool wait(std::chrono::milliseconds limit) {
        std::unique_lock lk(m);
        return cv.wait_for(lk, limit, [&] { return known; });
    }
};
// A sound that ends this much before the picture stopped during the recording (the sound
// runs until after the picture's last frame as a rule; a sound server's first second may
// come short).
inline constexpr double kSoundGapSeconds = 2.0;
AudioStart start_recording_audio(const std::string& ffmpeg, const RecordingOptions& options, const fs::path& dir,
                                 const std::string& stem, const std::shared_ptr<VideoZero>& zero,
                                 const std::shared_ptr<std::atomic<std::uint64_t>>& cell,
                                 const std::shared_ptr<std::atomic<std::uint64_t>>& lead, const fs::path& output,
                                 const std::shared_ptr<std::atomic<std::int64_t>>& second);
// ffmpeg_recorder.cpp
std::string joined(const std::optional<std::string>& a, const std::optional<std::string>& b);
void notify_finished(const fs::path& output);
std::uint64_t next_session_serial();
void note_started(const SessionInProgress& entry);
extern std::mutex g_lifecycle_mutex;
extern RecordingLifecycleHooks g_lifecycle;
void watch_recorder_end(platform::Shell* shell, std::uint64_t serial, fs::path output,
                        std::shared_ptr<FirstFrameChannel> channel, std::shared_ptr<FirstErrorSlot> first_error);
void watch_sound_end(std::uint64_t serial, std::shared_ptr<FirstFrameChannel> channel,
                     std::shared_ptr<FirstErrorSlot> first_error, Clock::time_point picture_start);
// The same for a sound whose speakers and microphone have a recorder each: one that ends
// alone is the loss of that device (the microphone named as when its source goes away),
// both ending is the loss of the sound.
void watch_device_sounds_end(std::uint64_t serial, const AudioStart& audio, Clock::time_point picture_start);
// "The speakers' sound stopped at 0:03; the rest of the recording has the microphone's sound only".
std::string speakers_lost_text(double at_s);
// recorder_devices.cpp
extern std::mutex g_microphone_lost_mutex;
extern std::function<void(std::optional<double>, const std::string&, const std::string&)> g_microphone_lost_listener;
void follow_microphone(std::uint64_t serial, const AudioStart& audio, Clock::time_point picture_start);
AudioStart sound_alone_microphone(const RecordingOptions& options, const std::optional<std::string>& mic,
                                  const std::vector<std::string>& sources,
                                  const std::optional<std::vector<std::string>>& listed);
std::optional<std::string> start_warning(const AudioStart& audio);
std::optional<std::string> microphone_stop_text(const RecordingSession& s);
// sound_stems.cpp
StartRecordingResult start_audio_only(platform::Shell* shell, SlotReservation reservation, const std::string& ffmpeg,
                                      const RecordingOptions& options);
// frame_pump.cpp: the capture and its pacing thread.
bool apply_overlay_exclusion(bool exclude_overlay);
std::optional<capture::WgcCapture> open_window_capture(std::int64_t hwnd, bool replace_cursor,
                                                       std::uint32_t& canvas_w, std::uint32_t& canvas_h);
std::uint32_t window_pipe_fps(bool window_capture, std::uint32_t canvas_w, std::uint32_t canvas_h, std::uint32_t fps);
std::thread start_input_collector(input::CollectorParams params, std::shared_ptr<std::atomic<bool>> collector_done);
std::thread start_pacing_thread(capture::WgcCapture cap, platform::NativeWindow win, platform::UniqueFd pipe,
                                std::uint32_t pipe_fps, std::uint32_t canvas_w, std::uint32_t canvas_h,
                                capture::PipePixels pixels, std::shared_ptr<std::atomic<bool>> stop,
                                std::shared_ptr<input::OriginTracker> tracker, std::shared_ptr<capture::FrameClock> clock,
                                std::shared_ptr<capture::PacingStats> stats, std::optional<Clock::time_point> not_before,
                                std::shared_ptr<capture::PacingProgress> progress);
std::function<platform::LeftOut()> left_out_windows(platform::Shell* shell,
                                                                      std::shared_ptr<input::OwnWindowsTrack> track = {},
                                                                      platform::ScreenRect origin = {});
Result<capture::WgcCapture> open_screen_capture(const RecordingOptions& options, bool replace_cursor);
void save_region_meta(const fs::path& meta_path, const CropRegion& region);
// recorder_start.cpp
StartRecordingResult start_video(platform::Shell* shell, SlotReservation reservation, const std::string& ffmpeg,
                                 const RecordingOptions& options,
                                 std::shared_ptr<platform::WindowContentsHold> contents_hold);
// frame_pump.cpp
void save_frame_times(capture::FrameClock& clock, const fs::path& log,
                      const std::shared_ptr<input::FrameTimesJournal>& journal);
extern std::mutex g_accounting_mutex;
extern std::optional<CaptureAccounting> g_accounting;
void note_capture_accounting(const capture::PacingStats& stats);
// frame_loss.cpp: frames lost while the recording runs and at its stop.
struct FrameLossWatch {
    // The recorders were seen waiting on their files while frames were lost.
    std::atomic<bool> disk_seen{false};
};
// Frames lost to tell the person of: half a second's worth.
std::uint64_t frames_lost_to_tell(std::uint32_t rate);
std::string frames_lost_text(FramesLostCause cause);
// Watches the pump's `progress` and the `writers` (the recorders' processes) until `stop`.
void watch_frame_loss(std::shared_ptr<capture::PacingProgress> progress, std::vector<pid_t> writers,
                      std::shared_ptr<std::atomic<bool>> stop, std::shared_ptr<FrameLossWatch> watch,
                      Clock::time_point picture_start);
// What a take lost, by the pump's accounting at the stop; nothing below what is told.
struct FramesLost {
    std::uint64_t dropped = 0;
    double take_s = 0;     // the take's length, from its first frame to the stop
    double picture_s = 0;  // the picture's length in the file
    FramesLostCause cause = FramesLostCause::Computer;
};
std::optional<FramesLost> frames_lost_at_stop(const capture::PacingStats& stats, std::uint32_t rate,
                                              const FrameLossWatch* watch);
// "212 frames were dropped because the disk could not keep up: the picture is 21.3 s of a
// 25.0 s take, and the sound is cut to the picture's length".
std::string frames_lost_stop_text(const FramesLost& f);
// recorder_stop.cpp
bool run_finishing(const Command& cmd, std::chrono::milliseconds timeout, std::string_view label,
                   std::string* stderr_out = nullptr, std::uint32_t* exit_out = nullptr);
bool nonempty(const fs::path& p);
// sound_stems.cpp
void finish_stems(const std::string& ffmpeg, const fs::path& output, const fs::path& recorded_as, std::int64_t offset_ms,
                  std::optional<std::int64_t> mic_offset_ms, std::optional<double> picture_s,
                  const FinishTimeouts& timeouts);
// recorder_stop.cpp
std::optional<StopRecordingResult> stop_recording_session(platform::Shell* shell,
                                                          std::optional<std::uint64_t> only_serial,
                                                          const std::optional<std::string>& ended_early);

}  // namespace velkaro::recording
