// Screen recording sessions: the start (capture path, first-frame timing, sound ladder,
// input-log collector), the stop in its fixed order, and the finishing of the files
// (merge with delay compensation and tail fade, remux, audio stems).
// Log module "ffmpeg_recorder".
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell.h"
#include "recording/recording_options.h"
#include "recording/recording_session.h"

namespace velkaro::recording {

// The command bodies. `shell` may be null (no HUD then).
StartRecordingResult start_ffmpeg_recording(platform::Shell* shell, const RecordingOptions& options);
StopRecordingResult stop_ffmpeg_recording(platform::Shell* shell);

// What other parts do when a recording has started, and when a stop begins (live zoom
// suspends itself while recording unless allowed). Installed by the composition root.
struct RecordingLifecycleHooks {
    std::function<void()> started;
    std::function<void()> stopping;
};
void set_recording_lifecycle_hooks(RecordingLifecycleHooks hooks);

// Called with the stop's result when a recording stopped by itself because its recorder
// ended (a full disk, a crash of FFmpeg); the command layer tells the pages.
void set_recording_ended_listener(std::function<void(const StopRecordingResult&)> listener);

// Called at once when the sound of a running screen recording ends by itself (its sound
// server went away, its recorder was killed): `at_s` after the first frame, with the
// sentence for the person. The picture goes on; the command layer tells the pages.
void set_recording_sound_lost_listener(std::function<void(double at_s, const std::string& text)> listener);
// "The sound stopped at 0:03; the rest of the recording has no sound".
std::string sound_lost_text(double at_s);

// Frames of a running screen recording are being lost (more than half a second's worth so
// far): the picture is not written as fast as it is recorded, because the disk cannot take
// it (the recorders wait on their files) or the computer cannot encode it. Told once, and
// again when the disk turns out to be the cause; the command layer tells the pages.
enum class FramesLostCause { Disk, Computer };
struct FramesLostNews {
    double at_s = 0;         // after the first frame
    std::uint64_t lost = 0;  // frames lost so far
    FramesLostCause cause = FramesLostCause::Computer;
    std::string text;  // "The disk cannot keep up: frames are being dropped"
};
void set_recording_frames_lost_listener(std::function<void(const FramesLostNews&)> listener);
// "disk" or "computer", as the pages know them.
std::string_view frames_lost_cause_name(FramesLostCause cause);

// Called when the chosen microphone of a running recording is not in it: `at_s` after the
// first frame when its source went away during the recording (unplugged, its module
// unloaded: the sound server moves the stream to another source, so the sound itself goes
// on), nothing when it was not there or did not open at the start. `device` is the
// source's name, `text` the sentence for the person. The command layer tells the pages.
void set_recording_microphone_lost_listener(
    std::function<void(std::optional<double> at_s, const std::string& device, const std::string& text)> listener);
// "The microphone "usb_mic" went away at 0:03; the rest of the recording has no sound from it".
std::string microphone_lost_text(std::string_view device, double at_s);
// "The microphone "usb_mic" was not found; the recording goes on without it".
std::string microphone_missing_text(std::string_view device);

// How the last screen recording's frames went: how many were written, and how many were
// dropped (slots that repeated a picture because the pump was late, and slots still
// missing at the stop). Nothing before the first recording has stopped.
struct CaptureAccounting {
    std::uint64_t frames = 0;
    std::uint64_t dropped = 0;
};
std::optional<CaptureAccounting> last_capture_accounting();

// Shows the desktop icons again when this program hid them for a recording (through the
// shell's services; nothing when they are not installed).
void restore_desktop_icons();

// The record HUD window "record-hud".
void open_record_hud(platform::Shell* shell);
void close_record_hud(platform::Shell* shell);

// Whether a recording named `output` would meet a file it did not make (the name itself
// or one of the side files it writes beside it).
bool recording_name_taken(const std::filesystem::path& output);
// `wanted`, or the first "name (2).ext", "name (3).ext", ... that no file takes.
std::filesystem::path unused_recording_name(const std::filesystem::path& wanted);
// A recording's file named by the page: one of `extensions` (".mp4" ...), allowed for
// writing by the path rule, under a name no file takes.
Result<std::filesystem::path> named_recording_output(std::string_view wanted, std::span<const std::string_view> extensions);
// The output file of a start: the named file, or a new session folder in the named or
// default folder.
std::filesystem::path resolve_video_output(const std::optional<std::string>& output_path);
// Checks that a folder can take new files (creating it when missing); the error text
// names the folder and the reason.
Result<void> check_output_folder(const std::filesystem::path& folder);

// One audio tier of the ladder.
struct AudioTier {
    std::string label;
    std::vector<std::string> devices;
    bool stems = false;
};
// The ladder for resolved devices (system first, then microphone).
std::vector<AudioTier> audio_ladder(const std::optional<std::string>& system_device,
                                    const std::optional<std::string>& mic_device);

// Time limits of the finishing children (no child may hang the stop forever).
struct FinishTimeouts {
    std::chrono::milliseconds probe{60000};
    std::chrono::milliseconds merge{1800000};
    std::chrono::milliseconds stem{1800000};
};

// What the finishing produced.
struct FinalizeOutcome {
    std::optional<std::filesystem::path> saved;  // the file that holds the recording
    std::optional<std::string> note;             // what was lost or kept aside, if anything
    // Where the sound ends in the film when it ends well before the picture (the rest is
    // silence), s.
    std::optional<double> sound_ends_at_s;
};

// A capture's sound stem beside `recorded_as` (the output's name in the folder the capture
// was written to; empty: `output`'s own): the speakers' ("_sys_tmp.m4a") or the
// microphone's ("_mic_tmp.m4a").
std::filesystem::path stem_temporary(const std::filesystem::path& output, const std::filesystem::path& recorded_as,
                                     bool mic);

// Merges (or remuxes) the temporary files into the output and finishes the stems. The
// picture is always kept whole: a sound shorter than it is padded with silence.
// Never deletes a temporary file unless its content reached a finished file.
// `recorded_as`: the output the recording was started with, when the finished file
// goes elsewhere (its stem temporaries are named after it). The sound is placed the
// measured delay (else the estimate) after the first frame; `measured_lead`, when set
// and not zero, is sound captured before the first frame, which is cut. `measured_second`,
// once measured (not kOffsetNotMeasured), is where a second sound device's first sample
// is on the picture (ms, negative before it): the film's sound is then mixed from the two
// stems, each placed by its own start, and the microphone's stem is placed by it. Without
// `temp_audio`, the stems beside the output (the speakers' and the microphone's, each
// written by a recorder of its own) are the sound: the film's is mixed from those that
// hold any, and one that ends early leaves the other to run on.
FinalizeOutcome finalize_recording_files(const std::string& ffmpeg, const std::filesystem::path& temp_video,
                                         const std::optional<std::filesystem::path>& temp_audio,
                                         const std::filesystem::path& output, std::uint64_t estimated_delay_ms,
                                         const std::shared_ptr<std::atomic<std::uint64_t>>& measured_delay,
                                         const FinishTimeouts& timeouts = {},
                                         const std::optional<std::filesystem::path>& recorded_as = std::nullopt,
                                         const std::shared_ptr<std::atomic<std::uint64_t>>& measured_lead = nullptr,
                                         const std::shared_ptr<std::atomic<std::int64_t>>& measured_second = nullptr);
// Moves a file, copying across file systems; false when the target does not end up
// holding it (the source is then as it was).
bool move_file(const std::filesystem::path& from, const std::filesystem::path& to);

// The tail fade filter for a clip end, or nothing when the clip is too short.
std::optional<std::string> tail_fade_filter(std::optional<double> video_s, std::optional<double> audio_s, double delay_s);

// Seconds of an AAC stream: packets x 1024 / sample rate (the packets counted by the prober).
std::optional<double> probe_aac_duration(std::string_view ffmpeg, const std::filesystem::path& audio,
                                         std::chrono::milliseconds timeout = std::chrono::seconds(60));
// The number after `key` on the first line of `text` that starts with it.
std::optional<double> read_probe_number(std::string_view text, std::string_view key);

}  // namespace velkaro::recording
