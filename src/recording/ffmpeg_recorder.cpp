// Screen recording sessions: the start with its capture path, first-frame timing, sound
// and input-log collector; the stop in its fixed order; the finishing of the files.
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

#include "auto_zoom/camera/deadzone.h"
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
#include "platform/display_affinity.h"
#include "platform/keep_awake.h"
#include "platform/screen_capture.h"
#include "platform/thread_priority.h"
#include "recording/audio_devices.h"
#include "recording/child_names.h"
#include "recording/recording_recovery.h"
#include "recording/sound_alone.h"
#include "recording/video_encoder.h"
#include "util/disk_space.h"
#include "util/log.h"

namespace velkaro::recording {

using media_io::FirstErrorSlot;
using media_io::FirstFrameChannel;
using media_io::ffprobe_path_for;
using media_io::find_ffmpeg;
using media_io::path_text;
using media_io::probe_format_duration;
using media_io::probe_timed_out;
using media_io::stop_child_gracefully;
using media_io::watch_ffmpeg_stderr;

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view kDailyOverlayTitle = "Velkaro DailyMode";
constexpr const char* kHudLabel = input::kRecordHudLabel;
constexpr std::string_view kOutputCheckFailed = "Recording failed: ddagrab screen capture did not produce any frames.";

std::string file_arg(const fs::path& p) { return "file:" + fs::absolute(p).string(); }

void hide_desktop_icons() {
    if (auto hide = app::shell_services().hide_desktop_icons) hide(app::current_app());
}

std::uint64_t ms_since(Clock::time_point t) {
    auto d = Clock::now() - t;
    return d.count() < 0 ? 0 : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

std::uint64_t unix_ms() {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                  .count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::string exit_code_text(const std::optional<platform::ExitStatus>& st) {
    return st ? fmt::format("Some({})", st->code) : std::string("None");
}

std::uintmax_t size_or_zero(const fs::path& p) {
    std::error_code ec;
    auto s = fs::file_size(p, ec);
    return ec ? 0 : s;
}

// The first-frame receiver of a child's error stream, with its watcher thread.
struct StderrWatch {
    std::shared_ptr<FirstFrameChannel> first_frame;
    std::shared_ptr<FirstErrorSlot> first_error;
};

std::optional<StderrWatch> spawn_stderr_watch(platform::Child& child, std::string label) {
    auto pipe = child.take_stderr();
    if (!pipe) return std::nullopt;
    StderrWatch w{std::make_shared<FirstFrameChannel>(), std::make_shared<FirstErrorSlot>()};
    std::thread(watch_ffmpeg_stderr, w.first_frame, std::move(label), w.first_error, std::move(pipe)).detach();
    return w;
}

// Writes "q" to a pipe that may be broken without raising SIGPIPE.
void send_quit(platform::UniqueFd& pipe) {
    if (!pipe) return;
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &block, &old);
    ssize_t n = ::write(pipe.get(), "q", 1);
    (void)n;
    // Drop a SIGPIPE this write raised for this thread before unblocking.
    struct timespec zero {};
    sigset_t pending;
    sigpending(&pending);
    if (sigismember(&pending, SIGPIPE)) sigtimedwait(&block, nullptr, &zero);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    pipe.reset();
}

// The five-second wait for an audio FFmpeg that was sent "q".
void wait_audio_child(platform::Child& child, std::string_view timeout_line, std::string_view exit_line) {
    auto start = Clock::now();
    while (true) {
        auto r = child.try_wait();
        if (!r) {
            recorder_log()->error("[FFmpeg-audio] Wait error: {}", r.error().message);
            child.kill_group();
            return;
        }
        if (*r) {
            recorder_log()->info("{}{}", exit_line, (*r)->describe());
            return;
        }
        if (Clock::now() - start > 5s) {
            recorder_log()->warn("{}", timeout_line);
            child.close_stdin();
            child.kill_group();
            return;
        }
        std::this_thread::sleep_for(100ms);
    }
}

struct AudioStart {
    std::optional<platform::Child> child;
    std::optional<platform::UniqueFd> stdin_pipe;
    std::optional<fs::path> temp_audio;
    // Signalled once the sound flows (its FFmpeg wrote its first output); closed when
    // its FFmpeg ends.
    std::shared_ptr<FirstFrameChannel> flowing;
    std::shared_ptr<FirstErrorSlot> first_error;
    // The chosen microphone as the sound records it (a source of the sound server).
    std::optional<std::string> microphone;
    // A chosen microphone that is not in the sound: its name (or the value asked for) and
    // the sentence for the person.
    std::optional<std::string> missing_microphone;
    std::optional<std::string> microphone_note;
    // Sound was asked for and none could be recorded.
    std::optional<std::string> sound_note;
};

// The sentence for a chosen microphone that is not in the sound: not among the sound
// server's sources, or there but not opened.
std::string missing_microphone_note(const std::optional<std::string>& mic,
                                    const std::optional<std::vector<std::string>>& listed) {
    if (!mic) return "No microphone was found; the recording goes on without one";
    if (listed && *mic != kLoopbackDevice && std::find(listed->begin(), listed->end(), *mic) == listed->end())
        return microphone_missing_text(*mic);
    return fmt::format("The microphone \"{}\" could not be opened; the recording goes on without it", *mic);
}

std::vector<std::string> resolve_devices_available(const std::vector<std::string>& wanted,
                                                   const std::optional<std::vector<std::string>>& listed) {
    std::vector<std::string> out;
    for (const auto& d : wanted) {
        if (d == kLoopbackDevice) {
            // The monitor source exists only with a running sound server.
            if (listed) out.push_back(d);
            continue;
        }
        if (!listed || std::find(listed->begin(), listed->end(), d) != listed->end()) out.push_back(d);
    }
    return out;
}

// When the picture's first frame was grabbed, told to the sound's watcher once known: the
// sound starts before the picture and is placed on it afterwards.
struct VideoZero {
    std::mutex m;
    std::condition_variable cv;
    bool known = false;
    std::optional<double> unix_ms;           // the first frame's wall-clock time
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

// Stores where the sound starts on the picture: `offset_ms` after the first frame
// (negative: before it) as the delay and lead cells and in the list of recordings in
// progress.
void store_audio_offset(std::int64_t offset_ms, const std::shared_ptr<std::atomic<std::uint64_t>>& delay,
                        const std::shared_ptr<std::atomic<std::uint64_t>>& lead, const fs::path& output) {
    const std::uint64_t d = offset_ms > 0 ? static_cast<std::uint64_t>(offset_ms) : 0;
    const std::uint64_t l = offset_ms < 0 ? static_cast<std::uint64_t>(-offset_ms) : 0;
    if (lead) lead->store(l);
    delay->store(d);
    // Kept with the session, so a recording finished after a crash is aligned alike.
    (void)note_audio_delay_measured(output, d, l);
}

// Where the second sound device starts on the picture, kept in its cell and in the list of
// recordings in progress.
void store_second_offset(std::int64_t offset_ms, const std::shared_ptr<std::atomic<std::int64_t>>& second,
                         const fs::path& output) {
    second->store(offset_ms);
    (void)note_second_sound_offset_measured(output, offset_ms);
}

// `second`: the cell of the second device's place, when the sound has two devices. The
// sound FFmpeg opens its devices one after the other, each starting its own stream; their
// first samples lie tens of ms apart, so each is measured on its own.
void first_output_watch(std::shared_ptr<FirstFrameChannel> signal, std::shared_ptr<FirstErrorSlot> slot,
                        std::shared_ptr<VideoZero> zero, std::shared_ptr<std::atomic<std::uint64_t>> cell,
                        std::shared_ptr<std::atomic<std::uint64_t>> lead, fs::path output,
                        std::shared_ptr<std::atomic<std::int64_t>> second) {
    if (signal->wait_for(10s) != FirstFrameChannel::Wait::Signalled) {
        recorder_log()->warn("[FFmpeg-audio] First-output detection timed out — merge will use the estimated delay");
        return;
    }
    const auto heard = Clock::now();
    if (!zero->wait(30s)) {
        recorder_log()->warn("[FFmpeg-audio] The picture never started — merge will use the estimated delay");
        return;
    }
    std::optional<double> video_first_unix_ms;
    std::optional<Clock::time_point> video_steady;
    {
        std::lock_guard lk(zero->m);
        video_first_unix_ms = zero->unix_ms;
        video_steady = zero->steady;
    }
    if (!video_first_unix_ms && !video_steady) return;  // the recording did not start
    // The sound's first sample and the video's first frame on the same wall clock:
    // their difference is where the sound starts in the picture (before it, as a rule:
    // the sound runs before the picture starts). The output lines are only a fallback.
    // The sample's time is known once the sound server's stamps have settled (a few
    // seconds of sound); until then the first stamp stands in.
    auto measure = [&](bool& settled, std::size_t input) -> std::optional<std::int64_t> {
        auto a = slot ? slot->get_first_sample_time(&settled, input) : std::nullopt;
        if (!a || !video_first_unix_ms) return std::nullopt;
        const double delay = *a * 1000.0 - *video_first_unix_ms;
        if (!(delay >= -30000.0 && delay < 60000.0)) return std::nullopt;
        return static_cast<std::int64_t>(std::llround(delay));
    };
    bool settled = false, second_settled = !second;
    std::int64_t ms = 0;
    if (auto m = measure(settled, 0)) {
        ms = *m;
        recorder_log()->info("[FFmpeg-audio] First sample at the capture clock: {}ms from the first frame", ms);
    } else if (video_steady) {
        ms = std::chrono::duration_cast<std::chrono::milliseconds>(heard - *video_steady).count();
    }
    store_audio_offset(ms, cell, lead, output);
    recorder_log()->info("[FFmpeg-audio] ★ First output detected: measured audio offset = {}ms", ms);
    std::optional<std::int64_t> second_last;
    auto measure_second = [&] {
        if (!second || (second_settled && second_last)) return;
        auto m = measure(second_settled, 1);
        if (!m) return;
        if (m != second_last) store_second_offset(*m, second, output);
        second_last = m;
        if (second_settled)
            recorder_log()->info("[FFmpeg-audio] The second device's first sample once its clock settled: {}ms from the "
                                 "first frame ({:+}ms from the first device's)",
                                 *m, *m - (static_cast<std::int64_t>(cell->load()) - static_cast<std::int64_t>(lead->load())));
    };
    measure_second();
    // A recording stopped before the clock settled keeps the latest estimate.
    std::int64_t last = ms;
    for (auto until = Clock::now() + 15s; !(settled && second_settled) && Clock::now() < until && !signal->closed();) {
        std::this_thread::sleep_for(100ms);
        measure_second();
        if (settled) continue;
        auto m = measure(settled, 0);
        if (!m || (*m == last && !settled)) continue;
        last = *m;
        store_audio_offset(*m, cell, lead, output);
        if (settled)
            recorder_log()->info("[FFmpeg-audio] First sample once the sound clock settled: {}ms from the first frame "
                                 "({:+}ms from the first stamp)",
                                 *m, *m - ms);
    }
}

// Each sound input keeps its samples as captured, one after the other: the sound server
// stamps its packets with the wall clock, but the first ones come in a burst stamped too
// close together (by 40 to 650 ms), and a resampler that followed those stamps would put
// silence into the first second and move the sound by what it left over (up to its 100 ms
// threshold). The first sample's time is measured from the settled stamps instead
// (-debug_ts, FirstErrorSlot); only a stall of seconds is filled.
const char* kPerInput = "aresample=async=1:min_hard_comp=2.0:first_pts=0";

// A sound that ends this much before the picture stopped during the recording (the sound
// runs until after the picture's last frame as a rule; a sound server's first second may
// come short).
constexpr double kSoundGapSeconds = 2.0;

std::string stems_filter() {
    return fmt::format(
        "[0:a]{0},asplit=2[sysmix][syssolo];[1:a]{0},asplit=2[micmix][micsolo];[sysmix][micmix]amix=inputs=2:"
        "duration=first[aout]",
        kPerInput);
}
std::string plain_mix_filter() {
    return fmt::format("[0:a]{0}[a0];[1:a]{0}[a1];[a0][a1]amix=inputs=2:duration=first[aout]", kPerInput);
}

// The sound of a video recording: walks the ladder until a tier's FFmpeg keeps running.
// It starts before the picture; `zero` tells its watcher when the first frame came.
AudioStart start_recording_audio(const std::string& ffmpeg, const RecordingOptions& options, const fs::path& dir,
                                 const std::string& stem, const std::shared_ptr<VideoZero>& zero,
                                 const std::shared_ptr<std::atomic<std::uint64_t>>& cell,
                                 const std::shared_ptr<std::atomic<std::uint64_t>>& lead, const fs::path& output,
                                 const std::shared_ptr<std::atomic<std::int64_t>>& second) {
    AudioStart result;
    const bool want_sys = options.system_audio && !options.system_audio->empty();
    const bool want_mic = options.mic_audio && !options.mic_audio->empty();
    if (!want_sys && !want_mic) return result;
    auto listed = list_audio_devices();
    const std::vector<std::string> none;
    std::optional<std::string> sys, mic;
    if (want_sys) sys = pick_default_microphone(*options.system_audio, true, listed ? *listed : none);
    if (want_mic) mic = pick_default_microphone(*options.mic_audio, false, listed ? *listed : none);
    if (sys) recorder_log()->info("[FFmpeg-audio] Device: {}", *sys);
    if (mic) recorder_log()->info("[FFmpeg-audio] Device: {}", *mic);
    if (!sys && !mic) {
        if (want_mic) {
            result.missing_microphone = *options.mic_audio;
            result.microphone_note = missing_microphone_note(mic, listed);
        }
        return result;
    }

    const fs::path mix = dir / (stem + "_audio.aac");
    const fs::path sys_tmp = dir / (stem + "_sys_tmp.m4a");
    const fs::path mic_tmp = dir / (stem + "_mic_tmp.m4a");
    for (const auto& tier : audio_ladder(sys, mic)) {
        auto sources = resolve_devices_available(tier.devices, listed);
        if (sources.empty()) {
            recorder_log()->warn("[FFmpeg-audio] '{}' 没有可用输入,试下一档", tier.label);
            continue;
        }
        for (const auto& s : sources) recorder_log()->info("[FFmpeg-audio] Input ({}): {}", tier.label, s);
        const bool stems = tier.stems && sources.size() == 2;
        // -debug_ts: the packets' stamps, from which the first sample's time is measured.
        Command cmd{ffmpeg, {"-y", "-debug_ts"}};
        for (const auto& s : sources)
            for (auto& a : audio_input_args(s)) cmd.args.push_back(std::move(a));
        // Every output is written out packet by packet (the stems as fragments of a
        // second), so what was captured survives a recorder that is killed.
        const auto flushed = [](std::initializer_list<std::string> before, const fs::path& out, bool stem) {
            std::vector<std::string> a(before);
            a.insert(a.end(), {"-c:a", "aac", "-b:a", "128k", "-flush_packets", "1"});
            if (stem) a.insert(a.end(), {"-movflags", "+empty_moov+default_base_moof", "-frag_duration", "1000000"});
            a.push_back(file_arg(out));
            return a;
        };
        auto append = [&cmd](std::vector<std::string> a) { cmd.args.insert(cmd.args.end(), a.begin(), a.end()); };
        if (sources.size() == 2 && stems) {
            append(flushed({"-filter_complex", stems_filter(), "-map", "[aout]"}, mix, false));
            append(flushed({"-map", "[syssolo]"}, sys_tmp, true));
            append(flushed({"-map", "[micsolo]"}, mic_tmp, true));
        } else if (sources.size() == 2) {
            append(flushed({"-filter_complex", plain_mix_filter(), "-map", "[aout]"}, mix, false));
        } else {
            append(flushed({"-af", kPerInput}, mix, false));
        }
        cmd.stdin_mode = Stdio::Pipe;
        cmd.stdout_mode = Stdio::Null;
        cmd.stderr_mode = Stdio::Pipe;
        cmd.on_parent_death = Command::ParentDeath::Finish;
        recorder_log()->info("[FFmpeg-audio] Command ({}): {}", tier.label, command_line_text(cmd));
        auto child = platform::spawn(cmd);
        if (!child) {
            recorder_log()->error("[FFmpeg-audio] Failed to spawn ({}): {}", tier.label, child.error().message);
            break;
        }
        auto watch = spawn_stderr_watch(*child, "audio");
        std::this_thread::sleep_for(200ms);
        auto ended = child->try_wait();
        if (ended && *ended) {
            recorder_log()->error("[FFmpeg-audio] '{}' exited immediately: {} — trying next fallback", tier.label,
                            exit_code_text(*ended));
            std::error_code ec;
            fs::remove(sys_tmp, ec);
            fs::remove(mic_tmp, ec);
            fs::remove(mix, ec);
            continue;
        }
        if (watch) {
            // Two devices recorded in stems: the second one's place is measured too.
            std::thread(first_output_watch, watch->first_frame, watch->first_error, zero, cell, lead, output,
                        stems ? second : nullptr)
                .detach();
            result.flowing = watch->first_frame;
            result.first_error = watch->first_error;
        }
        result.stdin_pipe = child->take_stdin();
        result.temp_audio = mix;
        result.child = std::move(*child);
        recorder_log()->info("[FFmpeg-audio] Audio process running ({})", tier.label);
        const bool mic_in = mic && std::find(sources.begin(), sources.end(), *mic) != sources.end();
        if (mic_in && *mic != kLoopbackDevice) result.microphone = *mic;
        if (want_mic && !mic_in) {
            result.missing_microphone = mic.value_or(*options.mic_audio);
            result.microphone_note = missing_microphone_note(mic, listed);
        }
        return result;
    }
    recorder_log()->warn("[FFmpeg-audio] No audio input could be started — the recording goes on without sound");
    if (want_mic) {
        result.missing_microphone = mic.value_or(*options.mic_audio);
        result.microphone_note = missing_microphone_note(mic, listed);
    }
    if (want_sys || !result.microphone_note)
        result.sound_note = "No sound could be recorded; the recording goes on without sound";
    return result;
}

// The sentence for a recorder that ended by itself during the recording.
std::string ended_early_text(const fs::path& output, const std::string& reason) {
    const fs::path dir = output.has_parent_path() ? output.parent_path() : fs::path(".");
    if (reason.find("No space left on device") != std::string::npos)
        return fmt::format("The recording stopped early: the disk holding {} is full ({})", path_text(dir), reason);
    return fmt::format("The recording stopped early: the recorder ended ({})", reason);
}

std::string joined(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    if (a && b) return *a + ". " + *b;
    return a ? *a : b.value_or("");
}

void notify_finished(const fs::path& output) {
    if (auto ok = note_session_finished(output); !ok)
        recorder_log()->error("[Recover] The list of recordings in progress was not updated: {}", ok.error().message);
}

StopRecordingResult failed_stop(std::string error);
std::optional<StopRecordingResult> stop_recording_session(platform::Shell* shell,
                                                          std::optional<std::uint64_t> only_serial,
                                                          const std::optional<std::string>& ended_early);

std::uint64_t next_session_serial() {
    static std::atomic<std::uint64_t> serial{0};
    return ++serial;
}

void note_started(const SessionInProgress& entry) { note_session_started_or_tell(entry); }

std::mutex g_lifecycle_mutex;
RecordingLifecycleHooks g_lifecycle;
std::mutex g_ended_listener_mutex;
std::function<void(const StopRecordingResult&)> g_ended_listener;

// The recorder's error stream ends when the recorder ends: while its recording is still
// the running one, the recorder failed (a full disk, a crash), and the recording is
// stopped at once, so that what was written is finished and the pages are told.
void watch_recorder_end(platform::Shell* shell, std::uint64_t serial, fs::path output,
                        std::shared_ptr<FirstFrameChannel> channel, std::shared_ptr<FirstErrorSlot> first_error) {
    std::thread([=] {
        channel->wait_closed();
        const std::string reason = first_error->get().value_or("its output ended");
        auto result = stop_recording_session(shell, serial, ended_early_text(output, reason));
        if (!result) return;  // stopped as usual
        std::function<void(const StopRecordingResult&)> listener;
        {
            std::lock_guard lk(g_ended_listener_mutex);
            listener = g_ended_listener;
        }
        if (listener) listener(*result);
    }).detach();
}

std::mutex g_sound_lost_mutex;
std::function<void(double, const std::string&)> g_sound_lost_listener;

// The sound's error stream ends when its FFmpeg ends: while its recording is still the
// running one, the sound failed (the sound server went away, the recorder was killed).
// The picture goes on; the time is kept with the session and told at once.
void watch_sound_end(std::uint64_t serial, std::shared_ptr<FirstFrameChannel> channel,
                     std::shared_ptr<FirstErrorSlot> first_error, Clock::time_point picture_start) {
    std::thread([=] {
        channel->wait_closed();
        const double at = std::max(0.0, std::chrono::duration<double>(Clock::now() - picture_start).count());
        {
            auto& slot = recording_session_slot();
            std::lock_guard lk(slot.mutex);
            if (!slot.session || slot.session->serial != serial || slot.session->sound_lost_at_s) return;
            slot.session->sound_lost_at_s = at;
        }
        const std::string text = sound_lost_text(at);
        recorder_log()->error("[FFmpeg-audio] {} (the sound's recorder ended: {})", text,
                              first_error ? first_error->get().value_or("no error line") : "no error line");
        std::function<void(double, const std::string&)> listener;
        {
            std::lock_guard lk(g_sound_lost_mutex);
            listener = g_sound_lost_listener;
        }
        if (listener) listener(at, text);
    }).detach();
}

std::mutex g_microphone_lost_mutex;
std::function<void(std::optional<double>, const std::string&, const std::string&)> g_microphone_lost_listener;

void tell_microphone_lost(std::optional<double> at, const std::string& device, const std::string& text) {
    std::function<void(std::optional<double>, const std::string&, const std::string&)> listener;
    {
        std::lock_guard lk(g_microphone_lost_mutex);
        listener = g_microphone_lost_listener;
    }
    if (listener) listener(at, device, text);
}

// The recording's microphone watched at the sound server while the recording runs. A
// source that goes away (unplugged, its module unloaded) is not the end of the sound's
// recorder: the server moves its stream to another source and the recorder records that
// one, silence as a rule. The moment is kept with the session, logged and told at once. A
// source already gone when the watch starts is told at once too (it went during the start).
void watch_microphone(std::uint64_t serial, const std::string& device, Clock::time_point picture_start) {
    auto watch = platform::AudioSourceWatch::start(device, [serial, device, picture_start] {
        const double at = std::max(0.0, std::chrono::duration<double>(Clock::now() - picture_start).count());
        {
            auto& slot = recording_session_slot();
            std::lock_guard lk(slot.mutex);
            if (!slot.session || slot.session->serial != serial || slot.session->microphone_lost_at_s) return;
            slot.session->microphone_lost_at_s = at;
        }
        const std::string text = microphone_lost_text(device, at);
        recorder_log()->error("[FFmpeg-audio] {} (the sound server removed the source)", text);
        tell_microphone_lost(at, device, text);
    });
    if (!watch) {
        recorder_log()->warn("[FFmpeg-audio] The microphone {} is not watched: {}", device, watch.error().message);
        return;
    }
    auto& slot = recording_session_slot();
    std::lock_guard lk(slot.mutex);
    if (slot.session && slot.session->serial == serial) slot.session->microphone_watch = std::move(*watch);
}

// The microphone of a stored session: watched when it is in the sound, said when it was
// chosen and is not.
void follow_microphone(std::uint64_t serial, const AudioStart& audio, Clock::time_point picture_start) {
    if (audio.microphone) watch_microphone(serial, *audio.microphone, picture_start);
    if (audio.microphone_note) {
        recorder_log()->warn("[FFmpeg-audio] {}", *audio.microphone_note);
        tell_microphone_lost(std::nullopt, audio.missing_microphone.value_or(""), *audio.microphone_note);
    }
}

// The microphone of a recording of sound alone, as a video's sound would have it.
AudioStart sound_alone_microphone(const RecordingOptions& options, const std::optional<std::string>& mic,
                                  const std::vector<std::string>& sources,
                                  const std::optional<std::vector<std::string>>& listed) {
    AudioStart a;
    if (!options.mic_audio || options.mic_audio->empty()) return a;
    const bool mic_in = mic && std::find(sources.begin(), sources.end(), *mic) != sources.end();
    if (mic_in && *mic != kLoopbackDevice) a.microphone = *mic;
    if (!mic_in) {
        a.missing_microphone = mic.value_or(*options.mic_audio);
        a.microphone_note = missing_microphone_note(mic, listed);
    }
    return a;
}

// What the start's reply says a started recording goes without.
std::optional<std::string> start_warning(const AudioStart& audio) {
    if (audio.sound_note && audio.microphone_note) return *audio.sound_note + ". " + *audio.microphone_note;
    return audio.sound_note ? audio.sound_note : audio.microphone_note;
}

// What the stop says of the microphone: where it went away, or that it was never in it.
std::optional<std::string> microphone_stop_text(const RecordingSession& s) {
    if (s.microphone_lost_at_s && s.microphone) return microphone_lost_text(*s.microphone, *s.microphone_lost_at_s);
    return s.microphone_note;
}

// A recording of sound alone from two devices: where the second device's first sample lies
// after the first device's (ms, negative before it), stored in `second` and in the list of
// recordings in progress (for a recovery after a crash) as the estimate improves, until
// both clocks settled or the sound's FFmpeg ended.
void second_device_watch(std::shared_ptr<FirstFrameChannel> signal, std::shared_ptr<FirstErrorSlot> slot,
                         std::shared_ptr<std::atomic<std::int64_t>> second, fs::path output) {
    if (signal->wait_for(10s) != FirstFrameChannel::Wait::Signalled) return;
    for (auto until = Clock::now() + 20s; Clock::now() < until;) {
        bool first_settled = false, second_settled = false;
        const auto a = slot->get_first_sample_time(&first_settled, 0);
        const auto b = slot->get_first_sample_time(&second_settled, 1);
        if (a && b && std::abs(*b - *a) < 30.0) {
            const std::int64_t ms = std::llround((*b - *a) * 1000.0);
            if (second->load() != ms) store_second_offset(ms, second, output);
        }
        if (first_settled && second_settled) {
            recorder_log()->info("[FFmpeg-audio] The second device's first sample once the clocks settled: {:+}ms from the "
                                 "first device's",
                                 second->load());
            return;
        }
        if (signal->closed()) return;
        std::this_thread::sleep_for(100ms);
    }
}

StartRecordingResult start_audio_only(platform::Shell* shell, SlotReservation reservation, const std::string& ffmpeg,
                                      const RecordingOptions& options) {
    const std::string fmt_text = options.audio_format_or_default();
    recorder_log()->info("[FFmpeg] Audio-only mode, format: {}", fmt_text);
    const auto t = unix_ms() / 1000;
    fs::path output;
    const std::string file_name = fmt::format("Audio_{}.{}", t, fmt_text);
    if (options.output_path && !options.output_path->empty()) {
        fs::path p(*options.output_path);
        std::error_code ec;
        if (!fs::is_directory(p, ec) && p.has_extension()) {
            static constexpr std::string_view kAudio[] = {".wav", ".mp3", ".m4a", ".aac", ".flac", ".ogg", ".opus"};
            auto named = named_recording_output(p.string(), kAudio);
            if (!named) return StartRecordingResult::failed(named.error().message);
            output = *named;
        } else {
            auto allowed = config::check_page_folder(p.string(), config::PathUse::Write);
            if (!allowed) return StartRecordingResult::failed(allowed.error().message);
            output = unused_recording_name(p / file_name);
        }
    } else {
        output = default_recordings_dir() / file_name;
    }
    fs::path folder = output.has_parent_path() ? output.parent_path() : fs::path(".");
    if (auto ok = check_output_folder(folder); !ok) return StartRecordingResult::failed(ok.error().message);

    auto listed = list_audio_devices();
    const std::vector<std::string> none;
    std::optional<std::string> sys, mic;
    if (options.system_audio && !options.system_audio->empty())
        sys = pick_default_microphone(*options.system_audio, true, listed ? *listed : none);
    if (options.mic_audio && !options.mic_audio->empty())
        mic = pick_default_microphone(*options.mic_audio, false, listed ? *listed : none);
    if (!sys && !mic) return StartRecordingResult::failed("No audio device selected for audio-only recording");
    if (sys && *sys != kLoopbackDevice && listed &&
        std::find(listed->begin(), listed->end(), *sys) == listed->end()) {
        recorder_log()->warn("[FFmpeg-audio] 系统声设备 {} 不在设备列表里,改用直录", *sys);
        sys = std::string(kLoopbackDevice);
    }
    std::vector<std::string> wanted;
    if (sys) wanted.push_back(*sys);
    if (mic) wanted.push_back(*mic);
    auto sources = resolve_devices_available(wanted, listed);
    if (sources.empty() && mic && !sys)
        return StartRecordingResult::failed(
            fmt::format("No usable audio device for audio-only recording: {}", missing_microphone_note(mic, listed)));
    if (sources.empty()) return StartRecordingResult::failed("No usable audio device for audio-only recording");
    const AudioStart microphone = sound_alone_microphone(options, mic, sources, listed);

    // Two devices start their streams one after the other, tens of ms apart, and the live
    // mix puts both first samples together: each device is kept in a stem as well, its
    // first sample measured from its stamps (-debug_ts), and the sound is mixed again from
    // the stems at the stop, each placed by its own start.
    const bool two = sources.size() == 2;
    Command cmd{ffmpeg, {"-y"}};
    if (two) cmd.args.push_back("-debug_ts");
    for (const auto& s : sources) {
        recorder_log()->info("[FFmpeg-audio] Device: {}", s);
        for (auto& a : audio_input_args(s)) cmd.args.push_back(std::move(a));
    }
    if (two) cmd.args.insert(cmd.args.end(), {"-filter_complex", stems_filter(), "-map", "[aout]"});
    else cmd.args.insert(cmd.args.end(), {"-af", kPerInput});
    for (auto& a : sound_alone_codec_args(fmt_text)) cmd.args.push_back(std::move(a));
    cmd.args.insert(cmd.args.end(), {"-flush_packets", "1"});
    cmd.args.push_back(file_arg(output));
    if (two)
        for (const bool second : {false, true})
            cmd.args.insert(cmd.args.end(), {"-map", second ? "[micsolo]" : "[syssolo]", "-c:a", "aac", "-b:a", "128k",
                                             "-flush_packets", "1", "-movflags", "+empty_moov+default_base_moof",
                                             "-frag_duration", "1000000", file_arg(sound_alone_stem(output, second))});
    cmd.stdin_mode = Stdio::Pipe;
    cmd.stdout_mode = Stdio::Null;
    cmd.stderr_mode = Stdio::Pipe;
    cmd.on_parent_death = Command::ParentDeath::Finish;
    recorder_log()->info("[FFmpeg-audio] Command: {}", command_line_text(cmd));
    auto child = platform::spawn(cmd);
    if (!child) return StartRecordingResult::failed(fmt::format("Failed to start audio FFmpeg: {}", child.error().message));
    // Its error stream is watched like the picture's: a recorder that ends by itself
    // stops the recording.
    auto watch = spawn_stderr_watch(*child, "audio");

    SessionInProgress entry;
    entry.kind = SessionKind::Audio;
    entry.output = output;
    entry.ffmpeg = ffmpeg;
    entry.recorder_pids = {child->pid()};
    entry.started_unix_ms = unix_ms();
    note_started(entry);

    RecordingSession s;
    s.audio_only = true;
    s.serial = next_session_serial();
    s.audio_stdin = child->take_stdin();
    s.ffmpeg_child = std::move(*child);
    s.output_path = output;
    s.temp_video_path = output;
    s.ffmpeg_path = ffmpeg;
    if (two) {
        s.measured_second_offset = std::make_shared<std::atomic<std::int64_t>>(kOffsetNotMeasured);
        if (watch)
            std::thread(second_device_watch, watch->first_frame, watch->first_error, s.measured_second_offset, output)
                .detach();
    }
    s.microphone = microphone.microphone;
    s.microphone_note = microphone.microphone_note;
    const std::uint64_t serial = s.serial;
    const auto started_at = Clock::now();
    reservation.store(std::move(s));
    recorder_log()->info("[FFmpeg] Audio-only session created: {}", path_text(output));
    if (watch) watch_recorder_end(shell, serial, output, watch->first_frame, watch->first_error);
    open_record_hud(shell);
    follow_microphone(serial, microphone, started_at);
    auto started = StartRecordingResult::started("audio-only", fmt::format("audio-only ({})", fmt_text));
    started.started_unix_ms = static_cast<double>(entry.started_unix_ms);
    started.warning = start_warning(microphone);
    if (microphone.microphone_note) started.microphone_missing = microphone.missing_microphone;
    return started;
}

// The hook-to-video offset from the wall-clock time of the video's first frame: the ms
// from the subscription to that frame. Nothing when the stamp is missing or implausible
// (not between the spawn and now).
std::optional<std::uint64_t> grab_first_frame_offset(std::optional<double> first_unix_ms, std::uint64_t t0_unix_ms,
                                                     std::uint64_t subscription_ms) {
    const std::uint64_t base_ns = input::hook_base_time_ns();
    if (!first_unix_ms || base_ns == 0) return std::nullopt;
    const double first_ms = *first_unix_ms;
    const double now = static_cast<double>(unix_ms());
    if (first_ms + 1000.0 < static_cast<double>(t0_unix_ms) || first_ms > now + 50.0) return std::nullopt;
    const double base_ms = static_cast<double>(base_ns) / 1e6;
    const double offset = first_ms - base_ms - static_cast<double>(subscription_ms);
    return offset <= 0 ? 0 : static_cast<std::uint64_t>(std::llround(offset));
}

// The room a recording needs before it starts: its first 20 seconds at the encoder's
// rate for the picture (the zero-copy path's estimate, at least 6 Mbit/s) and the room to
// finish it into an MP4. A recording that cannot even hold that would stop at once, and
// its stop would wait on a full disk.
std::uint64_t recording_start_room(const RecordingOptions& options, std::uint32_t fps, std::string_view quality) {
    std::uint32_t w = 1920, h = 1080;
    if (options.region) {
        w = options.region->width;
        h = options.region->height;
    } else if (auto primary = platform::primary_output_rect(); primary.width >= 2 && primary.height >= 2) {
        w = static_cast<std::uint32_t>(primary.width);
        h = static_cast<std::uint32_t>(primary.height);
    }
    const double bpp = quality == "low" ? 0.04 : quality == "high" ? 0.12 : 0.08;
    const double bits_per_second = std::clamp(static_cast<double>(std::max<std::uint32_t>(fps, 1)) * w * h * bpp, 6e6, 40e6);
    constexpr std::uint64_t kFinishRoom = 16ull << 20;
    constexpr double kFirstSeconds = 20;
    return static_cast<std::uint64_t>(bits_per_second / 8 * kFirstSeconds) + kFinishRoom;
}

// Everything a failed video start must undo.
void fail_cleanup(const fs::path& output, bool subscribed) {
    if (subscribed) {
        input::close_hook_subscription(0);
        input::stop_pen_logging();
    }
    remove_failed_session_dir(output);
}

}  // namespace

bool recording_name_taken(const fs::path& output) {
    std::error_code ec;
    if (fs::exists(fs::symlink_status(output, ec))) return true;
    const std::string stem = output.stem().string();
    const fs::path dir = output.parent_path();
    for (const auto suffix : kRecordingSideFiles) {
        if (fs::exists(fs::symlink_status(dir / (stem + std::string(suffix)), ec))) return true;
    }
    // What a failed remux would keep it as.
    return fs::exists(fs::symlink_status(dir / (stem + ".mkv"), ec));
}

fs::path unused_recording_name(const fs::path& wanted) {
    if (!recording_name_taken(wanted)) return wanted;
    const std::string stem = wanted.stem().string();
    const std::string ext = wanted.extension().string();
    for (int n = 2; n < 10000; ++n) {
        fs::path next = wanted.parent_path() / fmt::format("{} ({}){}", stem, n, ext);
        if (!recording_name_taken(next)) return next;
    }
    return wanted.parent_path() / fmt::format("{} ({}){}", stem, unix_ms(), ext);
}

Result<fs::path> named_recording_output(std::string_view wanted, std::span<const std::string_view> extensions) {
    const fs::path p{std::string(wanted)};
    std::string ext = p.extension().string();
    for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (std::find(extensions.begin(), extensions.end(), std::string_view(ext)) == extensions.end()) {
        std::string list;
        for (const auto e : extensions) list += (list.empty() ? "" : ", ") + std::string(e);
        return fail("Refused: {} is not a name a recording can have ({})", wanted, list);
    }
    auto allowed = config::check_page_path(wanted, config::PathUse::Write);
    if (!allowed) return std::unexpected(allowed.error());
    return unused_recording_name(*allowed);
}

namespace {

// The output and its folder: a clear error when nothing can be written there. A named
// file goes through the path rule for writing and never replaces a file: a taken name
// gets the next free " (2)" form.
Result<fs::path> choose_video_output(const RecordingOptions& options) {
    std::error_code ec;
    const bool named_file = options.output_path && !options.output_path->empty() &&
                            !fs::is_directory(fs::path(*options.output_path), ec) &&
                            fs::path(*options.output_path).has_extension();
    fs::path folder = named_file ? fs::path(*options.output_path).parent_path()
                      : (options.output_path && !options.output_path->empty()) ? fs::path(*options.output_path)
                                                                                : default_recordings_dir();
    if (folder.empty()) folder = ".";
    if (options.output_path && !options.output_path->empty() && !named_file) {
        if (auto allowed = config::check_page_folder(*options.output_path, config::PathUse::Write); !allowed)
            return std::unexpected(allowed.error());
    }
    fs::path output;
    if (named_file) {
        static constexpr std::string_view kVideo[] = {".mp4", ".mkv", ".mov", ".webm"};
        auto named = named_recording_output(*options.output_path, kVideo);
        if (!named) return std::unexpected(named.error());
        output = *named;
        folder = output.parent_path();
    }
    if (auto ok = check_output_folder(folder); !ok) return std::unexpected(ok.error());
    if (!named_file) output = make_session_output_path(folder);
    if (auto ok = check_output_folder(output.parent_path()); !ok) return std::unexpected(ok.error());
    return output;
}

// The all-day overlay window kept out of the picture (or let back in); true when it is out.
bool apply_overlay_exclusion(bool exclude_overlay) {
    if (!platform::window_with_title_exists(kDailyOverlayTitle)) return false;
    if (!exclude_overlay) {
        (void)platform::set_window_capture_excluded(kDailyOverlayTitle, false);
        recorder_log()->info("[FFmpeg] DailyMode overlay capture affinity reset to NONE");
        return false;
    }
    if (auto r = platform::set_window_capture_excluded(kDailyOverlayTitle, true); r) {
        recorder_log()->info("[FFmpeg] DailyMode overlay excluded from capture (WDA_EXCLUDEFROMCAPTURE)");
        return true;
    } else {
        recorder_log()->warn("[FFmpeg] DailyMode overlay exclusion FAILED ({}) — overlay will be in the picture",
                             r.error().message);
    }
    return false;
}

// One window's capture when it opens and is big enough, with its even-sized canvas;
// nothing (and the grab of the display instead) otherwise.
std::optional<capture::WgcCapture> open_window_capture(std::int64_t hwnd, bool replace_cursor,
                                                       std::uint32_t& canvas_w, std::uint32_t& canvas_h) {
    auto c = capture::create_window_capture_item(static_cast<platform::NativeWindow>(hwnd), !replace_cursor);
    if (!c) {
        recorder_log()->warn("[WGC] Init failed ({}) — fallback to ddagrab region crop", c.error().message);
        return std::nullopt;
    }
    auto area = c->grabber ? c->grabber->area() : platform::ScreenRect{};
    canvas_w = std::max<std::uint32_t>(area.width, 2) & ~1u;
    canvas_h = std::max<std::uint32_t>(area.height, 2) & ~1u;
    if (canvas_w > 63 && canvas_h > 63) {
        recorder_log()->info("[WGC] Window capture active: hwnd={:#x} canvas={}x{}", hwnd, canvas_w, canvas_h);
        return std::move(*c);
    }
    recorder_log()->warn("[WGC] Window too small ({}x{}) — fallback to ddagrab region crop", canvas_w, canvas_h);
    capture::close_winrt_object(*c);
    return std::nullopt;
}

// When the video's first frame came, as the input log's offset from its subscription.
struct FirstFrameSync {
    std::uint64_t offset_ms = 230;
    std::optional<double> video_first_unix_ms;
    std::optional<std::string> failure;  // the grab ended before its first frame (the child is killed)
};

FirstFrameSync wait_first_frame(const std::optional<StderrWatch>& watch, platform::Child& child, Clock::time_point t0,
                                std::uint64_t t0_unix_ms, std::uint64_t subscription_ms,
                                const std::shared_ptr<capture::FrameClock>& clock, std::chrono::milliseconds hold) {
    FirstFrameSync sync;
    if (!watch) {
        recorder_log()->warn("[MouseLog] No stderr pipe — using fallback offset 230ms");
        return sync;
    }
    auto elapsed = Clock::now() - t0;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(5s + hold - elapsed);
    if (left.count() < 0) left = 0ms;
    switch (watch->first_frame->wait_for(left)) {
    case FirstFrameChannel::Wait::Signalled: {
        sync.offset_ms = ms_since(t0);
        recorder_log()->info("[MouseLog] ★ First-frame detected at t+{}ms (PRECISE offset)", sync.offset_ms);
        // The video's time 0 is when its first frame was on the screen: the frame pump
        // knows when it grabbed each frame it wrote; FFmpeg's own grab stamps its first
        // frame with the wall clock. Either is earlier than the output line by the
        // encoder's start-up.
        std::optional<double> first;
        if (clock) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(5s + hold - (Clock::now() - t0));
            first = clock->wait_zero(std::max(left, 500ms));
            if (!first) recorder_log()->warn("[MouseLog] The frame pump gave no frame times — using the output line");
        } else if (auto start = watch->first_error->get_input_start()) {
            first = *start * 1000.0;
        }
        if (auto offset = grab_first_frame_offset(first, t0_unix_ms, subscription_ms)) {
            recorder_log()->info("[MouseLog] ★ First frame captured at t+{}ms (grab clock)", *offset);
            sync.offset_ms = *offset;
            sync.video_first_unix_ms = first;
        }
        break;
    }
    case FirstFrameChannel::Wait::TimedOut:
        sync.offset_ms = ms_since(t0);
        recorder_log()->warn("[MouseLog] First-frame detection timed out at t+{}ms, using elapsed as offset",
                             sync.offset_ms);
        break;
    case FirstFrameChannel::Wait::Closed: {
        std::optional<platform::ExitStatus> st;
        for (int i = 0; i < 10 && !st; ++i) {
            if (auto r = child.try_wait(); r && *r) st = *r;
            else std::this_thread::sleep_for(100ms);
        }
        std::string message = watch->first_error->get().value_or(
            fmt::format("ffmpeg exited (code {}) before producing a frame", exit_code_text(st)));
        recorder_log()->error("[FFmpeg-video] ddagrab failed to start: {}", message);
        child.kill_group();
        sync.failure = std::move(message);
        break;
    }
    }
    return sync;
}

// The frame rate of a window's pipe: a very large canvas is fed at 30 at the most.
std::uint32_t window_pipe_fps(bool window_capture, std::uint32_t canvas_w, std::uint32_t canvas_h, std::uint32_t fps) {
    std::uint32_t pipe_fps = fps;
    if (window_capture && static_cast<std::uint64_t>(canvas_w) * canvas_h >= 3686401ull && fps >= 30) {
        pipe_fps = 30;
        if (pipe_fps != fps)
            recorder_log()->info("[WGC] Large canvas {}x{} → pipe fps capped {} → {}", canvas_w, canvas_h, fps, pipe_fps);
    }
    return pipe_fps;
}

// The input-log collector's thread; the screen stays awake while it runs.
std::thread start_input_collector(input::CollectorParams params, std::shared_ptr<std::atomic<bool>> collector_done) {
    return std::thread([params = std::move(params), collector_done = std::move(collector_done)]() mutable {
        platform::keep_awake_acquire();
        recorder_log()->info("[Record] 录制期间保持屏幕唤醒");
        (void)input::save_input_log(std::move(params));
        platform::keep_awake_release();
        collector_done->store(true);
    });
}

// The frame pump: it paces the captured frames into the encoder's standard input until
// told to stop, notes when each frame was grabbed, and leaves its accounting in `stats`.
std::thread start_pacing_thread(capture::WgcCapture cap, platform::NativeWindow win, platform::UniqueFd pipe,
                                std::uint32_t pipe_fps, std::uint32_t canvas_w, std::uint32_t canvas_h,
                                capture::PipePixels pixels, std::shared_ptr<std::atomic<bool>> stop,
                                std::shared_ptr<input::OriginTracker> tracker, std::shared_ptr<capture::FrameClock> clock,
                                std::shared_ptr<capture::PacingStats> stats, std::optional<Clock::time_point> not_before) {
    auto origin = std::make_shared<capture::CaptureOrigin>();
    return std::thread([cap = std::move(cap), origin, tracker = std::move(tracker), stop = std::move(stop), win,
                        p = std::move(pipe), pipe_fps, canvas_w, canvas_h, pixels, clock = std::move(clock),
                        stats = std::move(stats), not_before]() mutable {
        capture::publish_origin(win, *origin);
        capture::PacingInput in;
        // Each frame of a window also hands the window's corner to the input log, whose
        // coordinates are then relative to the recorded window.
        const auto hand_origin = [&origin, &tracker] {
            if (tracker) {
                tracker->x.store(origin->x.load());
                tracker->y.store(origin->y.load());
            }
        };
        in.grab_into = [&cap, hand_origin](platform::BgraFrame& out) {
            hand_origin();
            return capture::grab_frame_into(cap, out);
        };
        in.grab_in_place = [&cap, hand_origin] {
            hand_origin();
            return capture::grab_frame_in_place(cap);
        };
        in.grab_time = [&cap] { return cap.grabbed_unix_ms; };
        in.origin = origin;
        in.stop = stop;
        in.window = win;
        in.fps = pipe_fps;
        in.clock = clock;
        in.not_before = not_before;
        auto result = capture::wgc_pacing_writer(std::move(in), std::move(p), canvas_w, canvas_h, pixels);
        if (stats) *stats = result;
        capture::close_winrt_object(cap);
    });
}

// The windows of this program left out of the picture, asked before every frame: the
// record HUD, the windows kept out of captures (a page's request, by label or title), and
// the live overlays.
//
// With `track`, the program's windows that do show in the picture (the home window, the
// editor...) are noted there about three times a second, in the picture's pixels (the
// area's top-left at `origin`): the presenter window, which lets the desktop show
// through, and other click-through overlays are none of them. The HUD, left out of the
// picture, is noted too: a click at its place is the program's own (its Stop).
std::function<std::vector<platform::NativeWindow>()> left_out_windows(platform::Shell* shell,
                                                                      std::shared_ptr<input::OwnWindowsTrack> track = {},
                                                                      platform::ScreenRect origin = {}) {
    return [shell, track = std::move(track), origin, next = Clock::time_point{}]() mutable {
        auto out = capture::own_windows_left_out(shell, {kHudLabel});
        if (!track || !shell || Clock::now() < next) return out;
        next = Clock::now() + 300ms;
        std::vector<input::OwnWindowRect> shown;
        for (const auto& label : shell->window_labels()) {
            const auto w = shell->window(label);
            if (!w || label == "daily" || !w->visible || w->minimized || !w->page_visible) continue;
            const bool hud = label == kHudLabel;
            if (w->ignore_cursor_events && !hud) continue;
            const auto id = shell->native_window_id(label);
            if (id == 0 || (!hud && std::find(out.begin(), out.end(), id) != out.end())) continue;
            const auto f = platform::window_frame(id);
            if (!f || f->width == 0 || f->height == 0) continue;
            // With the window manager's frame (its title bar names the window too).
            const int x0 = std::min(f->x, w->x), y0 = std::min(f->y, w->y);
            const int x1 = f->x + static_cast<int>(f->width), y1 = f->y + static_cast<int>(f->height);
            shown.push_back({label, x0 - origin.x, y0 - origin.y, x1 - x0, y1 - y0});
        }
        track->note(unix_ms(), shown);
        return out;
    };
}

// The capture of a screen or region recording: the primary monitor, or the region's
// pixels on the screen; the error says why it cannot be opened.
Result<capture::WgcCapture> open_screen_capture(const RecordingOptions& options, bool replace_cursor) {
    if (options.region) {
        auto crop = region_crop(*options.region);
        if (!crop) return fail("the region is too small to record");
        return capture::create_capture_item_for_area(platform::ScreenRect{crop->x, crop->y, crop->width, crop->height},
                                                     !replace_cursor);
    }
    return capture::create_capture_item_for_monitor(!replace_cursor);
}

// The region of a region recording, beside its input log.
void save_region_meta(const fs::path& meta_path, const CropRegion& region) {
    std::string text = region_meta(region).dump();
    std::ofstream out(meta_path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) recorder_log()->warn("[MouseLog] Failed to save region meta: {}", std::strerror(errno));
    else recorder_log()->info("[MouseLog] Region meta saved: {} → {}", text, path_text(meta_path));
}

// What the steps of a screen recording's start share: its options and files, the capture
// and the encoder's settings, the sound started first, the countdown, and the picture's
// FFmpeg with its frame pump. Its members are in the order the start makes them, so that a
// start that fails lets them go in the reverse order.
struct VideoStart {
    platform::Shell* shell = nullptr;
    const RecordingOptions& options;
    const std::string& ffmpeg;
    std::uint32_t fps = 0;
    std::string quality;
    bool replace_cursor = false, full_range = false, exclude_overlay = false;
    std::string encoder;
    fs::path output, dir, temp_video;
    std::string stem;
    // The capture.
    std::optional<capture::WgcCapture> item;
    std::uint32_t canvas_w = 0, canvas_h = 0;
    bool window_capture = false;
    // The program's own windows in the picture (a screen or region recording).
    std::shared_ptr<input::OwnWindowsTrack> own_windows;
    std::uint32_t pipe_fps = 0;
    VideoCommandSettings settings;
    // The sound, started before the picture.
    std::shared_ptr<VideoZero> zero;
    std::shared_ptr<std::atomic<std::uint64_t>> cell, lead;
    std::shared_ptr<std::atomic<std::int64_t>> second;
    AudioStart audio;
    // A countdown still showing.
    std::chrono::milliseconds hold{0};
    std::optional<Clock::time_point> not_before;
    // The picture's FFmpeg and its frame pump.
    input::HookSubscription sub;
    Clock::time_point t0;
    std::uint64_t t0_unix_ms = 0;
    std::optional<platform::Child> child;
    std::optional<StderrWatch> watch;
    std::shared_ptr<std::atomic<bool>> pacing_stop;
    std::optional<std::thread> pacing_thread;
    std::shared_ptr<input::OriginTracker> log_origin;
    std::shared_ptr<capture::FrameClock> frame_clock;
    std::shared_ptr<capture::PacingStats> pacing_stats;
    bool hud_open = false;

    // A start that fails once the sound runs ends the sound's FFmpeg before its folder goes.
    void drop_audio() {
        zero->set(std::nullopt, std::nullopt);
        if (audio.child) {
            audio.child->kill_group();
            (void)audio.child->wait_for(2s);
        }
    }
    void abandon_pacing() {
        if (pacing_stop) pacing_stop->store(true);
        if (pacing_thread) pacing_thread->join();
    }
};

// Step 1: the output's file, refused before anything starts when its folder has too
// little room.
Result<void> prepare_video_output(VideoStart& v) {
    const auto& options = v.options;
    if (!options.window_hwnd && options.hide_desktop_icons.value_or(false)) {
        hide_desktop_icons();
    }
    v.encoder = detect_video_encoder(v.ffmpeg);

    auto chosen = choose_video_output(options);
    if (!chosen) return fail_text(chosen.error().message);
    v.output = *chosen;
    v.dir = v.output.has_parent_path() ? v.output.parent_path() : fs::path(".");
    const std::uint64_t need = recording_start_room(options, v.fps, v.quality);
    if (const auto free = free_bytes(v.dir); free && *free < need) {
        // The refusal names the folder the person chose, not the session folder made for it.
        fail_cleanup(v.output, false);
        std::error_code ec;
        const fs::path named = fs::exists(v.dir, ec) ? v.dir : v.dir.parent_path();
        return fail_text(low_disk_space_text(named, *free, need));
    }
    v.stem = v.output.stem().string();
    v.temp_video = v.dir / (v.stem + "_video.mkv");

    if (v.replace_cursor) recorder_log()->info("[FFmpeg] Cursor replacement enabled: draw_mouse=0, high-fidelity mouse log");
    return {};
}

// Step 2: the capture. Every picture goes through the program's frame pump into FFmpeg's
// standard input: one window, or the primary monitor or a region of the screen. The
// pump leaves the record HUD and the program's overlays out of every frame and knows
// when it grabbed each one.
Result<void> open_video_capture(VideoStart& v, bool contents_held) {
    const auto& options = v.options;
    const bool excluded = apply_overlay_exclusion(v.exclude_overlay);

    if (options.window_hwnd) v.item = open_window_capture(*options.window_hwnd, v.replace_cursor, v.canvas_w, v.canvas_h);
    v.window_capture = v.item.has_value();
    if (!v.item) {
        auto screen = open_screen_capture(options, v.replace_cursor);
        if (!screen) {
            remove_failed_session_dir(v.output);
            return fail("Screen capture failed to start: {}", screen.error().message);
        }
        v.item = std::move(*screen);
        const auto area = v.item->grabber->area();
        v.canvas_w = std::max<std::uint32_t>(area.width, 2) & ~1u;
        v.canvas_h = std::max<std::uint32_t>(area.height, 2) & ~1u;
        recorder_log()->info("[WGC] Screen capture active: {}x{} at ({},{})", v.canvas_w, v.canvas_h, area.x, area.y);
    }
    if (contents_held) {
        if (!v.window_capture) v.own_windows = std::make_shared<input::OwnWindowsTrack>();
        v.item->left_out = left_out_windows(v.shell, v.own_windows, v.item->grabber->area());
    } else {
        recorder_log()->warn("[WGC] The window contents cannot be kept (no Composite extension): the record HUD may "
                             "show in the picture");
    }
    input::set_capture_cells({!v.replace_cursor, !(v.window_capture || excluded),
                              v.exclude_overlay && !excluded && !v.window_capture});
    recorder_log()->info("[Pen] 本段画笔笔迹{}录进画面(单窗={}, 覆盖层排除={})", (v.window_capture || excluded) ? "不会" : "会",
                   v.window_capture, excluded);

    v.pipe_fps = window_pipe_fps(true, v.canvas_w, v.canvas_h, v.fps);
    return {};
}

// Step 3: the picture's FFmpeg command.
Command video_command(VideoStart& v) {
    VideoCommandSettings& settings = v.settings;
    settings.ffmpeg = v.ffmpeg;
    settings.path = CapturePathKind::Pipe;
    settings.encoder = v.encoder;
    settings.quality = v.quality;
    settings.fps = v.fps;
    settings.cursor_visible = !v.replace_cursor;
    settings.full_color_range = v.full_range;
    settings.canvas_width = v.canvas_w;
    settings.canvas_height = v.canvas_h;
    settings.pipe_fps = v.pipe_fps;
    settings.output = v.temp_video;
    Command cmd = build_video_command(settings);
    recorder_log()->info("[FFmpeg-video] ddagrab command: {}", command_line_text(cmd));
    return cmd;
}

// Step 4: the sound starts first and runs when the first frame is grabbed, so that what
// is said as the recording starts is in it; what it caught before that frame is cut at
// the finish. A sound server that is slow to deliver holds the picture back a while.
void start_sound_first(VideoStart& v) {
    v.zero = std::make_shared<VideoZero>();
    v.cell = std::make_shared<std::atomic<std::uint64_t>>(kDelayNotMeasured);
    v.lead = std::make_shared<std::atomic<std::uint64_t>>(0);
    v.second = std::make_shared<std::atomic<std::int64_t>>(kOffsetNotMeasured);
    v.audio = start_recording_audio(v.ffmpeg, v.options, v.dir, v.stem, v.zero, v.cell, v.lead, v.output, v.second);
    if (v.audio.flowing) {
        const auto asked = Clock::now();
        if (v.audio.flowing->wait_for(3s) == FirstFrameChannel::Wait::Signalled)
            recorder_log()->info("[FFmpeg-audio] Sound flowing after {}ms — starting the picture", ms_since(asked));
        else
            recorder_log()->warn("[FFmpeg-audio] No sound after {}ms — the picture starts without waiting longer",
                                 ms_since(asked));
    }
}

// Step 5: a countdown still showing: everything above and the encoder are ready before it
// ends, and the first frame is the screen as it ends (ten seconds at the most).
void hold_for_countdown(VideoStart& v) {
    const auto& options = v.options;
    if (options.start_at_unix_ms && *options.start_at_unix_ms > unix_ms())
        v.hold = std::min<std::chrono::milliseconds>(std::chrono::milliseconds(*options.start_at_unix_ms - unix_ms()), 10s);
    v.not_before = v.hold.count() > 0 ? std::optional<Clock::time_point>(Clock::now() + v.hold) : std::nullopt;
}

// Step 6: the input hook's time base, then the picture's FFmpeg and the frame pump that
// feeds it.
Result<void> start_picture(VideoStart& v, const Command& cmd) {
    // Time base: subscribe before FFmpeg starts so no event is lost.
    v.sub = input::open_hook_subscription(0);
    input::start_pen_log();
    v.t0 = Clock::now();
    v.t0_unix_ms = unix_ms();
    recorder_log()->info("[MouseLog] Hook channel created BEFORE FFmpeg spawn (t=0 baseline)");
    auto spawned = platform::spawn(cmd);
    if (!spawned) {
        v.drop_audio();
        fail_cleanup(v.output, true);
        return fail("Failed to start video FFmpeg (ddagrab): {}", spawned.error().message);
    }
    v.child.emplace(std::move(*spawned));
    auto& child = *v.child;
    recorder_log()->info("[MouseLog] video path ready at t+{}ms (zc=false)", ms_since(v.t0));
    // The encoder keeps up with the frame clock only if a busy machine does not queue it
    // behind everything else.
    recorder_log()->info("[FFmpeg-video] encoder scheduling: {}", platform::raise_process_for_timing(child.pid()).how);
    v.watch = spawn_stderr_watch(child, "video");

    v.pacing_stats = std::make_shared<capture::PacingStats>();
    if (auto pipe = child.take_stdin(); pipe.valid()) {
        v.pacing_stop = std::make_shared<std::atomic<bool>>(false);
        v.frame_clock = std::make_shared<capture::FrameClock>();
        if (v.window_capture) v.log_origin = std::make_shared<input::OriginTracker>();
        const auto win = v.window_capture ? static_cast<platform::NativeWindow>(*v.options.window_hwnd) : platform::NativeWindow{0};
        v.pacing_thread.emplace(start_pacing_thread(std::move(*v.item), win, std::move(pipe), v.pipe_fps, v.canvas_w, v.canvas_h,
                                                    pipe_pixels(v.settings), v.pacing_stop, v.log_origin, v.frame_clock,
                                                    v.pacing_stats, v.not_before));
        recorder_log()->info("[WGC] Pacing thread started ({} fps, canvas {}x{}, {})", v.pipe_fps, v.canvas_w, v.canvas_h,
                             capture::pipe_pixel_format_name(pipe_pixels(v.settings)));
    } else {
        recorder_log()->error("[WGC] Encoder stdin unavailable — capture cannot start");
        capture::close_winrt_object(*v.item);
    }
    return {};
}

// When the picture's first frame came, and the input log's offset from it.
struct VideoFirstFrame {
    std::uint64_t offset_ms = 0;
    std::optional<double> video_first_unix_ms;
    Clock::time_point t1;
    std::uint64_t t1_unix_ms = 0;
};

// Step 7: the first frame waited for. The HUD says the recording runs once the file's
// frames run on their schedule: what is said or done from then on is in it. A grab that
// ends first fails the start and leaves nothing running.
Result<VideoFirstFrame> await_first_frame(VideoStart& v) {
    auto& child = *v.child;
    const auto spawned = Clock::now();
    if (v.frame_clock && v.frame_clock->wait_first(5s + v.hold)) {
        open_record_hud(v.shell);
        v.hud_open = true;
    }
    std::this_thread::sleep_until(spawned + 200ms);
    if (auto ended = child.try_wait(); ended && *ended) {
        recorder_log()->error("[FFmpeg-video] ddagrab exited immediately: {}", exit_code_text(*ended));
        if (v.hud_open) close_record_hud(v.shell);
        v.abandon_pacing();
        v.drop_audio();
        std::string detail = v.watch ? v.watch->first_error->get().value_or("") : "";
        fail_cleanup(v.output, true);
        std::string err = fmt::format("ddagrab crashed on startup (code {})", exit_code_text(*ended));
        if (!detail.empty()) err += ": " + detail;
        return fail_text(err);
    }

    FirstFrameSync sync = wait_first_frame(v.watch, child, v.t0, v.t0_unix_ms, v.sub.offset_ms, v.frame_clock, v.hold);
    if (sync.failure) {
        if (v.hud_open) close_record_hud(v.shell);
        v.abandon_pacing();
        v.drop_audio();
        fail_cleanup(v.output, true);
        return fail("Screen capture failed to start: {}", *sync.failure);
    }
    VideoFirstFrame first;
    first.offset_ms = sync.offset_ms;
    first.video_first_unix_ms = sync.video_first_unix_ms;
    recorder_log()->info("[FFmpeg-video] ddagrab process running normally");
    recorder_log()->info("[MouseLog] Hook-to-video offset: {}ms (precise first-frame sync)", first.offset_ms);
    first.t1 = Clock::now();
    first.t1_unix_ms = unix_ms();
    v.zero->set(first.video_first_unix_ms, first.t1);
    if (!v.hud_open) open_record_hud(v.shell);
    return first;
}

// The input-log collector of a recording and its thread.
struct LogCollector {
    fs::path log_path;
    std::shared_ptr<std::atomic<bool>> stop;
    std::shared_ptr<std::atomic<bool>> done;
    std::thread thread;
};

// Step 8: the input-log collector, on the first frame's clock, and a region's meta file.
LogCollector start_log_collector(const VideoStart& v, const VideoFirstFrame& first) {
    LogCollector c;
    c.log_path = input::screen_input_log_path(v.dir, v.stem);
    c.stop = std::make_shared<std::atomic<bool>>(false);
    recorder_log()->info("[MouseLog] Hook latency from spawn: {}ms", ms_since(first.t1));
    input::CollectorParams params;
    params.log_path = c.log_path;
    params.stop = c.stop;
    params.hook = v.sub.receiver;
    params.offset_ms = v.sub.offset_ms + first.offset_ms;
    params.base_time_ms = unix_ms();
    params.pen_logging = true;
    params.origin = v.log_origin;
    params.camera = live_deadzone_camera();
    params.journal = true;
    c.done = std::make_shared<std::atomic<bool>>(false);
    c.thread = start_input_collector(std::move(params), c.done);
    recorder_log()->info("[MouseLog] Collection thread started for {}", path_text(c.log_path));

    if (v.options.region && !v.window_capture) save_region_meta(input::region_meta_path(v.dir, v.stem), *v.options.region);
    return c;
}

// The journal of the frames' grab times beside the input log: its thread takes what the
// pacing thread has learnt every second, so a crash loses at most the last second of it.
std::shared_ptr<input::FrameTimesJournal> open_frame_times_journal(const std::shared_ptr<capture::FrameClock>& clock,
                                                                   const fs::path& log) {
    if (!clock || log.empty()) return nullptr;
    const fs::path path = input::input_log_side_file(log, input::InputLogSide::FrameTimesJournal);
    auto j = input::FrameTimesJournal::open(path, [clock] {
        auto taken = clock->take_new();
        return input::FrameTimes{taken.rate, std::move(taken.frames)};
    });
    if (!j) {
        recorder_log()->warn("[WGC] The frames' grab times are kept only in memory until the stop: {}", j.error().message);
        return nullptr;
    }
    return std::shared_ptr<input::FrameTimesJournal>(std::move(*j));
}

// Step 9: the recording noted as in progress (for a recovery after a crash) and its
// session stored in the reserved slot, with the watchers of its ends.
StartRecordingResult store_video_session(VideoStart& v, SlotReservation& reservation,
                                         std::shared_ptr<platform::WindowContentsHold> contents_hold,
                                         const VideoFirstFrame& first, LogCollector collector) {
    const char* label = !v.pacing_thread ? "ddagrab-native" : v.window_capture ? "wgc-window" : "wgc-monitor";
    auto& child = *v.child;
    auto& audio = v.audio;

    SessionInProgress entry;
    entry.kind = SessionKind::Screen;
    entry.output = v.output;
    entry.temp_video = v.temp_video;
    entry.temp_audio = audio.temp_audio;
    entry.input_log = collector.log_path;
    entry.ffmpeg = v.ffmpeg;
    // The sound ran before the picture: unmeasured, it is placed at the first frame.
    entry.estimated_audio_delay_ms = 0;
    entry.recorder_pids.push_back(child.pid());
    if (audio.child) entry.recorder_pids.push_back(audio.child->pid());
    entry.started_unix_ms = unix_ms();
    auto frame_times_journal = open_frame_times_journal(v.frame_clock, collector.log_path);
    note_started(entry);

    RecordingSession s;
    s.serial = next_session_serial();
    s.frame_times_journal = std::move(frame_times_journal);
    s.audio_stdin = std::move(audio.stdin_pipe);
    s.ffmpeg_child = std::move(child);
    s.audio_child = std::move(audio.child);
    s.output_path = v.output;
    s.temp_video_path = v.temp_video;
    s.ffmpeg_path = v.ffmpeg;
    s.temp_audio_path = audio.temp_audio;
    s.input_log_path = collector.log_path;
    s.estimated_audio_delay_ms = entry.estimated_audio_delay_ms;
    s.measured_audio_delay = v.cell;
    s.measured_audio_lead = v.lead;
    s.measured_second_offset = v.second;
    s.collector_stop = collector.stop;
    s.collector_thread = std::move(collector.thread);
    s.collector_done = collector.done;
    s.pacing_stop = v.pacing_stop;
    s.pacing_thread = std::move(v.pacing_thread);
    s.pacing_stats = v.pacing_stats;
    s.frame_clock = v.frame_clock;
    s.contents_hold = std::move(contents_hold);
    s.replace_cursor = v.replace_cursor;
    s.overlay_excluded = v.exclude_overlay;
    s.own_windows = v.own_windows;
    s.video_first_unix_ms = first.video_first_unix_ms.value_or(static_cast<double>(first.t1_unix_ms));
    s.microphone = audio.microphone;
    s.microphone_note = audio.microphone_note;
    const std::uint64_t serial = s.serial;
    reservation.store(std::move(s));
    recorder_log()->info("[FFmpeg] ddagrab session created, output: {}", path_text(v.output));
    if (v.watch) watch_recorder_end(v.shell, serial, v.output, v.watch->first_frame, v.watch->first_error);
    if (audio.flowing) watch_sound_end(serial, audio.flowing, audio.first_error, first.t1);
    follow_microphone(serial, audio, first.t1);

    auto started = StartRecordingResult::started(v.encoder, label);
    started.started_unix_ms = first.video_first_unix_ms.value_or(static_cast<double>(first.t1_unix_ms));
    started.warning = start_warning(audio);
    if (audio.microphone_note) started.microphone_missing = audio.missing_microphone;
    return started;
}

StartRecordingResult start_video(platform::Shell* shell, SlotReservation reservation, const std::string& ffmpeg,
                                 const RecordingOptions& options,
                                 std::shared_ptr<platform::WindowContentsHold> contents_hold) {
    VideoStart v{.shell = shell, .options = options, .ffmpeg = ffmpeg};
    v.fps = options.fps_or_default();
    v.quality = options.quality_or_default();
    v.replace_cursor = options.replace_cursor.value_or(false);
    v.full_range = options.full_color_range.value_or(false);
    v.exclude_overlay = options.exclude_overlay.value_or(false);

    // 1-3: the output, the capture and the picture's command.
    if (auto ready = prepare_video_output(v); !ready) return StartRecordingResult::failed(ready.error().message, v.encoder);
    if (auto opened = open_video_capture(v, contents_hold != nullptr); !opened)
        return StartRecordingResult::failed(opened.error().message, v.encoder);
    const Command cmd = video_command(v);

    // 4-7: the sound, the countdown, the picture and its first frame.
    start_sound_first(v);
    hold_for_countdown(v);
    if (auto started = start_picture(v, cmd); !started) return StartRecordingResult::failed(started.error().message, v.encoder);
    auto first = await_first_frame(v);
    if (!first) return StartRecordingResult::failed(first.error().message, v.encoder);

    // 8-9: the input log's collector, then the session.
    LogCollector collector = start_log_collector(v, *first);
    return store_video_session(v, reservation, std::move(contents_hold), *first, std::move(collector));
}

// The frames whose picture was grabbed away from their slot, beside the input log: what
// draws the pointer over the film samples the log at each frame's own grab. The journal
// kept while recording goes once the file is written.
void save_frame_times(capture::FrameClock& clock, const fs::path& log,
                      const std::shared_ptr<input::FrameTimesJournal>& journal) {
    if (journal) (void)journal->close();
    const auto offsets = clock.offsets();
    bool saved = false;
    if (offsets.rate == 0) {
        recorder_log()->warn("[WGC] No frame times to save (the frames' clock never started)");
        saved = true;  // nothing the journal holds either
    } else {
        input::FrameTimes times{offsets.rate, offsets.frames};
        if (auto r = input::write_frame_times(log, times); !r) {
            recorder_log()->warn("[WGC] The frames' grab times were not saved: {}", r.error().message);
        } else {
            recorder_log()->info("[WGC] Frame grab times saved: {} frame(s) away from their slot", times.offsets.size());
            saved = true;
        }
    }
    if (journal && saved) {
        std::error_code ec;
        fs::remove(journal->path(), ec);
    }
}

std::mutex g_accounting_mutex;
std::optional<CaptureAccounting> g_accounting;

void note_capture_accounting(const capture::PacingStats& stats) {
    CaptureAccounting a;
    a.frames = stats.written;
    const std::uint64_t missing = stats.expected > stats.written ? stats.expected - stats.written : 0;
    a.dropped = stats.repeated + missing;
    recorder_log()->info("[WGC] Capture accounting: {} frames, {} dropped ({} caught up, {} missing at the stop; "
                         "{} late wake-ups, {} overruns, {} encoder waits)",
                         a.frames, a.dropped, stats.repeated, missing, stats.late_wakeups, stats.overruns, stats.encoder_waits);
    std::lock_guard lk(g_accounting_mutex);
    g_accounting = a;
}

StopRecordingResult failed_stop(std::string error) {
    StopRecordingResult r;
    r.error = std::move(error);
    return r;
}

bool run_finishing(const Command& cmd, std::chrono::milliseconds timeout, std::string_view label,
                   std::string* stderr_out = nullptr, std::uint32_t* exit_out = nullptr) {
    auto out = run_command_timed(cmd, timeout, label);
    if (!out) return false;
    if (stderr_out) *stderr_out = out->stderr_text();
    if (exit_out) *exit_out = out->exit_code;
    return out->exit_code == 0;
}

std::string first_lines(std::string_view text, int n) {
    std::string out;
    std::size_t i = 0;
    for (int k = 0; k < n && i < text.size(); ++k) {
        auto j = text.find('\n', i);
        if (j == std::string_view::npos) j = text.size();
        std::string line(text.substr(i, j - i));
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!out.empty()) out += " | ";
        out += line;
        i = j + 1;
    }
    return out;
}

bool run_merge_command(const std::string& ffmpeg, const std::vector<std::string>& head,
                       const std::vector<std::string>& middle, const std::vector<std::string>& tail,
                       std::chrono::milliseconds timeout) {
    Command cmd{ffmpeg, head};
    cmd.args.insert(cmd.args.end(), middle.begin(), middle.end());
    cmd.args.insert(cmd.args.end(), tail.begin(), tail.end());
    cmd.stdout_mode = Stdio::Null;
    cmd.stderr_mode = Stdio::Pipe;
    recorder_log()->info("[FFmpeg-merge] Command: {}", command_line_text(cmd));
    auto out = run_command_timed(cmd, timeout, "merge");
    if (!out) {
        recorder_log()->error("[FFmpeg] Merge command failed to run: {}",
                        probe_timed_out() ? "timed out" : "could not start");
        return false;
    }
    if (out->exit_code != 0) {
        recorder_log()->error("[FFmpeg] Merge failed (exit {}): {}", out->exit_code, first_lines(out->stderr_text(), 4));
        return false;
    }
    return true;
}

bool nonempty(const fs::path& p) { return size_or_zero(p) > 0; }

// Moves a file, copying across file systems; false when the target does not end up
// holding it.
bool move_file(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::rename(from, to, ec);
    if (!ec) return true;
    ec.clear();
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (ec || size_or_zero(to) != size_or_zero(from)) return false;
    fs::remove(from, ec);
    return true;
}

// The video alone into the output; a failed remux keeps the capture under its own
// container's extension beside the output.
std::optional<fs::path> remux_video(const std::string& ffmpeg, const fs::path& temp_video, const fs::path& output,
                                    const FinishTimeouts& timeouts) {
    std::error_code ec;
    if (!fs::exists(temp_video, ec)) {
        recorder_log()->error("[FFmpeg] Video temp file does not exist (no audio mode): {}", path_text(temp_video));
        return std::nullopt;
    }
    Command cmd{ffmpeg, {"-y", "-i", file_arg(temp_video), "-c", "copy", "-movflags", "+faststart", file_arg(output)}};
    cmd.stdout_mode = Stdio::Null;
    cmd.stderr_mode = Stdio::Pipe;
    recorder_log()->info("[FFmpeg-remux] No audio, remuxing MKV→MP4: {}", command_line_text(cmd));
    auto out = run_command_timed(cmd, timeouts.merge, "remux");
    if (out && out->exit_code == 0 && nonempty(output)) {
        recorder_log()->info("[FFmpeg-remux] Remux successful → {}", path_text(output));
        return output;
    }
    if (!out) recorder_log()->error("[FFmpeg-remux] Failed to run remux: {}", probe_timed_out() ? "timed out" : "could not start");
    else recorder_log()->error("[FFmpeg-remux] Remux failed (exit {}): {}", out->exit_code, out->stderr_text().substr(0, 500));
    fs::remove(output, ec);  // a partial file of the failed remux
    fs::path kept = output;
    kept.replace_extension(temp_video.extension());
    if (kept == temp_video) return temp_video;
    std::error_code kec;
    if (fs::exists(fs::symlink_status(kept, kec))) {  // never over a file the recording did not make
        recorder_log()->warn("[FFmpeg-remux] {} exists; the capture stays at {}", path_text(kept), path_text(temp_video));
        return nonempty(temp_video) ? std::optional<fs::path>(temp_video) : std::nullopt;
    }
    if (move_file(temp_video, kept)) {
        recorder_log()->warn("[FFmpeg-remux] Capture kept in its own container: {}", path_text(kept));
        return kept;
    }
    recorder_log()->error("[FFmpeg-remux] Could not move the capture to {}; it stays at {}", path_text(kept), path_text(temp_video));
    return nonempty(temp_video) ? std::optional<fs::path>(temp_video) : std::nullopt;
}

// The capture's stems beside `recorded_as`: the speakers' (the sound FFmpeg's first
// device) and the microphone's (its second).
fs::path stem_temporary(const fs::path& output, const fs::path& recorded_as, bool mic) {
    const fs::path dir = output.has_parent_path() ? output.parent_path() : fs::path(".");
    return dir / (recorded_as.stem().string() + (mic ? "_mic_tmp.m4a" : "_sys_tmp.m4a"));
}

// `offset_ms`: where the speakers' stem starts on the picture (negative: before its first
// frame, and that much is cut); `mic_offset_ms` the microphone's, which its device's own
// start puts elsewhere (the speakers' place when it was not measured).
void finish_stems(const std::string& ffmpeg, const fs::path& output, const fs::path& recorded_as, std::int64_t offset_ms,
                  std::optional<std::int64_t> mic_offset_ms, const FinishTimeouts& timeouts) {
    const fs::path dir = output.has_parent_path() ? output.parent_path() : fs::path(".");
    const std::string stem = output.stem().string();
    struct Entry {
        bool mic;
        const char* fin;
        const char* label;
    };
    for (const Entry& e : {Entry{false, "_sys.m4a", "system"}, Entry{true, "_mic.m4a", "mic"}}) {
        const fs::path tmp = stem_temporary(output, recorded_as, e.mic);
        const fs::path fin = dir / (stem + e.fin);
        std::error_code ec;
        if (!fs::exists(tmp, ec)) continue;
        const std::int64_t place_ms = e.mic ? mic_offset_ms.value_or(offset_ms) : offset_ms;
        Command cmd{ffmpeg,
                    {"-y", "-i", file_arg(tmp), "-af", placement_filter(place_ms), "-c:a", "aac", "-b:a", "128k", file_arg(fin)}};
        cmd.stdout_mode = Stdio::Null;
        cmd.stderr_mode = Stdio::Pipe;
        if (run_finishing(cmd, timeouts.stem, "stem") && nonempty(fin)) {
            fs::remove(tmp, ec);
            recorder_log()->info("[FFmpeg-stems] {} stem finalized → {} ({:+}ms from the first frame)", e.label,
                                 path_text(fin.filename()), place_ms);
        } else {
            recorder_log()->warn("[FFmpeg-stems] {} stem align failed — keeping raw (needs manual {}ms offset)", e.label,
                                 place_ms);
            fs::remove(fin, ec);
            (void)move_file(tmp, fin);
        }
    }
}

}  // namespace

std::optional<CaptureAccounting> last_capture_accounting() {
    std::lock_guard lk(g_accounting_mutex);
    return g_accounting;
}

void restore_desktop_icons() {
    if (auto restore = app::shell_services().restore_desktop_icons) restore(app::current_app());
}

void open_record_hud(platform::Shell* shell) {
    if (!shell || shell->window(kHudLabel)) return;
    auto o = platform::overlay_window_options(kHudLabel, "record-hud.html", "Velkaro Recording", 260, 40);
    o.x = 40;
    o.y = 40;
    o.always_on_top = true;
    if (auto r = shell->create_window(o); !r) {
        recorder_log()->warn("[RecordHUD] 创建失败(不影响录制): {}", r.error().message);
        return;
    }
    const auto hud = shell->window(kHudLabel);
    recorder_log()->info("[RecordHUD] 已显示(decorated={})", hud && hud->options.decorations);
}

void close_record_hud(platform::Shell* shell) {
    if (!shell || !shell->window(kHudLabel)) return;
    (void)shell->destroy_window(kHudLabel);
    recorder_log()->info("[RecordHUD] 已关闭");
}

Result<void> check_output_folder(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (!fs::is_directory(folder, ec)) {
        return fail("Cannot create the output folder {}: {}", path_text(folder), ec ? ec.message() : "not a folder");
    }
    if (::access(folder.c_str(), W_OK | X_OK) != 0) {
        return fail("Cannot write to the output folder {}: {}", path_text(folder), std::strerror(errno));
    }
    return {};
}

fs::path resolve_video_output(const std::optional<std::string>& output_path) {
    std::error_code ec;
    if (output_path && !output_path->empty()) {
        fs::path p(*output_path);
        if (!fs::is_directory(p, ec) && p.has_extension()) return p;
        return make_session_output_path(p);
    }
    return make_session_output_path(default_recordings_dir());
}

std::vector<AudioTier> audio_ladder(const std::optional<std::string>& sys, const std::optional<std::string>& mic) {
    std::vector<AudioTier> tiers;
    const bool direct_alternative = sys && *sys != kLoopbackDevice;
    if (sys && mic) {
        tiers.push_back({"stems", {*sys, *mic}, true});
        tiers.push_back({"plain-mix", {*sys, *mic}, false});
        if (direct_alternative) tiers.push_back({"direct+mic", {std::string(kLoopbackDevice), *mic}, true});
        tiers.push_back({"mic-only", {*mic}, false});
        tiers.push_back({"sys-only", {*sys}, false});
    } else if (sys || mic) {
        tiers.push_back({"single", {sys ? *sys : *mic}, false});
        if (direct_alternative) tiers.push_back({"direct", {std::string(kLoopbackDevice)}, false});
    }
    return tiers;
}

StartRecordingResult start_ffmpeg_recording(platform::Shell* shell, const RecordingOptions& options) {
    recorder_log()->info("[FFmpeg] start_ffmpeg_recording called");
    // The windows' pixels are kept before the HUD appears: the frame pump paints the
    // HUD's place with what it covers, as those windows drew it.
    std::shared_ptr<platform::WindowContentsHold> contents_hold;
    if (!options.audio_only.value_or(false)) {
        if (auto hold = platform::WindowContentsHold::take()) contents_hold = std::move(*hold);
        else recorder_log()->warn("[WGC] {}", hold.error().message);
    }
    recording_in_progress().store(true);
    input::start_mouse_hook();
    recorder_log()->info("[FFmpeg] mouse_hook::start completed");
    // The slot is reserved here, so a second start cannot pass until this one stored or
    // gave up.
    auto reservation = SlotReservation::try_reserve();
    if (!reservation) {
        recorder_log()->info("[FFmpeg] Already recording");
        return StartRecordingResult::failed("Already recording");
    }
    auto ffmpeg = find_ffmpeg();
    if (!ffmpeg) return StartRecordingResult::failed("FFmpeg not found. Please install FFmpeg and add it to PATH.");
    auto started = options.audio_only.value_or(false) ? start_audio_only(shell, std::move(*reservation), *ffmpeg, options)
                                                      : start_video(shell, std::move(*reservation), *ffmpeg, options, std::move(contents_hold));
    if (started.success) {
        std::function<void()> hook;
        {
            std::lock_guard lk(g_lifecycle_mutex);
            hook = g_lifecycle.started;
        }
        if (hook) hook();
    }
    return started;
}

namespace {
std::optional<StopRecordingResult> stop_recording_session(platform::Shell* shell,
                                                          std::optional<std::uint64_t> only_serial,
                                                          const std::optional<std::string>& ended_early) {
    auto& slot = recording_session_slot();
    auto is_the_one = [&] { return slot.session && slot.session->serial == *only_serial; };
    if (only_serial) {
        std::lock_guard check(slot.mutex);
        if (!is_the_one()) return std::nullopt;
    }
    close_record_hud(shell);
    recording_in_progress().store(false);
    std::unique_lock lk(slot.mutex);
    if (only_serial && !is_the_one()) return std::nullopt;  // stopped meanwhile
    if (!slot.session) {
        lk.unlock();
        restore_desktop_icons();
        return failed_stop("No active recording");
    }
    RecordingSession s = std::move(*slot.session);
    slot.session.reset();
    s.microphone_watch.reset();  // what the microphone does after the stop is not in the recording
    if (ended_early) recorder_log()->error("[FFmpeg] {}", *ended_early);

    if (s.overlay_excluded && platform::window_with_title_exists(kDailyOverlayTitle)) {
        (void)platform::set_window_capture_excluded(kDailyOverlayTitle, false);
        recorder_log()->info("[FFmpeg] DailyMode overlay restored (visible)");
    }
    if (s.collector_stop) s.collector_stop->store(true);
    if (!s.audio_only) input::close_hook_subscription(0);
    if (s.collector_thread && s.collector_thread->joinable()) {
        // The log is written before the thread ends; a collector that never ends must not
        // hold the picture and the sound hostage: after a minute the stop goes on.
        const auto limit = Clock::now() + 60s;
        while (s.collector_done && !s.collector_done->load() && Clock::now() < limit) std::this_thread::sleep_for(20ms);
        if (!s.collector_done || s.collector_done->load()) {
            s.collector_thread->join();
            recorder_log()->info("[MouseLog] Collection thread stopped");
        } else {
            recorder_log()->error("[MouseLog] Collection thread did not finish within 60 s — the stop goes on without it");
            s.collector_thread->detach();
        }
    }
    if (s.own_windows && s.input_log_path) {
        const auto spans = s.own_windows->spans(s.video_first_unix_ms);
        if (auto r = input::write_own_windows(*s.input_log_path, spans); !r)
            recorder_log()->warn("[MouseLog] The program's own windows were not saved: {}", r.error().message);
        else
            recorder_log()->info("[MouseLog] The program's own windows: {} span(s) saved", spans.size());
    }
    if (!app::daily_mode_on.load() && !input::has_hook_subscribers()) {
        input::stop_mouse_hook();
        recorder_log()->info("[FFmpeg] Daily Mode inactive, global mouse hook stopped");
    }

    StopRecordingResult result;
    if (s.audio_only) {
        if (s.audio_stdin) {
            recorder_log()->info("[FFmpeg-audio] Sending 'q' to stop audio-only");
            send_quit(*s.audio_stdin);
        }
        if (!s.ffmpeg_child) {
            lk.unlock();
            restore_desktop_icons();
            notify_finished(s.output_path);
            return failed_stop("no audio process");
        }
        wait_audio_child(*s.ffmpeg_child, "[FFmpeg-audio] Timeout, force killing", "[FFmpeg-audio] Audio-only exited: ");
        const auto size = size_or_zero(s.output_path);
        // A file with only its header (the sound never arrived) is no recording.
        const auto seconds = size > 0 ? probe_format_duration(s.ffmpeg_path, s.output_path.string()) : std::nullopt;
        if (s.measured_second_offset) {
            // Two devices: the sound mixed again from their stems, each placed by its own
            // start (the live mix stays when the second's was not measured).
            const auto second = s.measured_second_offset->load();
            if (size > 0 && seconds && *seconds > 0 && second != kOffsetNotMeasured)
                mix_sound_alone_stems(s.ffmpeg_path, s.output_path, s.output_path, second, FinishTimeouts{}.merge);
            remove_sound_alone_stems(s.output_path);
        }
        if (size > 0 && seconds && *seconds > 0) {
            recorder_log()->info("[FFmpeg] Audio-only saved to: {}", path_text(s.output_path));
            result.success = true;
            result.path = path_text(s.output_path);
            result.error = ended_early;
            result.microphone_lost_at_s = s.microphone_lost_at_s;
            if (auto mic = microphone_stop_text(s)) result.warning = joined(mic, ended_early);
        } else {
            recorder_log()->error("[FFmpeg] Audio-only output missing or empty: {}", path_text(s.output_path));
            result.error = joined(ended_early, size > 0 ? fmt::format("Recording failed: no sound reached {}",
                                                                      path_text(s.output_path))
                                                        : fmt::format("Recording failed: the audio file {} was not written",
                                                                      path_text(s.output_path)));
        }
        notify_finished(s.output_path);
        lk.unlock();
        restore_desktop_icons();
        return result;
    }

    if (s.pacing_stop) s.pacing_stop->store(true);
    if (s.pacing_thread && s.pacing_thread->joinable()) {
        s.pacing_thread->join();
        recorder_log()->info("[WGC] Pacing thread joined");
        if (s.pacing_stats) note_capture_accounting(*s.pacing_stats);
        if (s.frame_clock && s.input_log_path) save_frame_times(*s.frame_clock, *s.input_log_path, s.frame_times_journal);
    }
    if (s.video_stdin) {
        recorder_log()->info("[FFmpeg-video] Sending 'q' to stop ddagrab recording");
        send_quit(*s.video_stdin);
    }
    if (s.ffmpeg_child) stop_child_gracefully(*s.ffmpeg_child, "video");
    restore_desktop_icons();
    if (s.audio_stdin) {
        recorder_log()->info("[FFmpeg-audio] Sending 'q' to stop gracefully");
        send_quit(*s.audio_stdin);
    }
    if (s.audio_child) {
        wait_audio_child(*s.audio_child, "[FFmpeg-audio] Timeout after 'q', force killing",
                         "[FFmpeg-audio] Exited gracefully: ");
    }

    // The finished file needs about as much room as the capture: on a full disk the
    // capture is kept as it is and finished at the next start.
    const fs::path dir = s.output_path.has_parent_path() ? s.output_path.parent_path() : fs::path(".");
    if (size_or_zero(s.temp_video_path) > 0) {
        if (auto shortfall =
                finishing_space_shortfall(dir, finishing_bytes_needed(s.temp_video_path, s.temp_audio_path))) {
            recorder_log()->error("[FFmpeg] Cannot finish {} now: {}", path_text(s.output_path), *shortfall);
            result.error = joined(ended_early,
                                  fmt::format("The recording is kept in {} but was not finished: {}. It is finished "
                                              "at the next start once there is room",
                                              path_text(dir), *shortfall));
            return result;
        }
    }

    auto outcome = finalize_recording_files(s.ffmpeg_path, s.temp_video_path, s.temp_audio_path, s.output_path,
                                            s.estimated_audio_delay_ms, s.measured_audio_delay, FinishTimeouts{},
                                            std::nullopt, s.measured_audio_lead, s.measured_second_offset);
    const fs::path saved = outcome.saved.value_or(s.output_path);
    std::error_code ec;
    const bool exists = fs::exists(saved, ec);
    const auto size = size_or_zero(saved);
    recorder_log()->info("[FFmpeg] Output file: {} (exists={}, size={})", path_text(saved), exists, size);
    // The input log is written or, when its write failed, still in its journal: then the
    // session stays listed and the next start rebuilds the log.
    const bool log_pending = s.input_log_path && !fs::exists(*s.input_log_path, ec) &&
                             fs::exists(input::journal_path_for(*s.input_log_path), ec);
    if (exists && size > 0) {
        recorder_log()->info("[FFmpeg] Saved to: {}", path_text(saved));
        result.success = true;
        result.path = path_text(saved);
        if (ended_early || outcome.note) result.error = joined(ended_early, outcome.note);
        // A sound that stopped during the take: when the recording saw it end, that
        // moment; else where the finished file's sound ends.
        result.sound_lost_at_s = s.sound_lost_at_s ? s.sound_lost_at_s : outcome.sound_ends_at_s;
        result.microphone_lost_at_s = s.microphone_lost_at_s;
        std::optional<std::string> lost;
        if (result.sound_lost_at_s) lost = sound_lost_text(*result.sound_lost_at_s);
        if (auto mic = microphone_stop_text(s)) lost = joined(lost, mic);
        if (lost || result.error) result.warning = joined(lost, result.error);
        if (s.input_log_path && !log_pending) result.mouse_log = path_text(*s.input_log_path);
        if (!log_pending) notify_finished(s.output_path);
    } else {
        recorder_log()->error("[FFmpeg] Recording failed — output file missing or empty");
        if (!log_pending) remove_failed_session_dir(s.output_path, /*keep_media=*/true);
        result.error = ended_early ? joined(ended_early, std::string(kOutputCheckFailed)) : std::string(kOutputCheckFailed);
        // A capture that could not be finished stays for the next start to try again.
        if (size_or_zero(s.temp_video_path) == 0 && !log_pending) notify_finished(s.output_path);
    }
    return result;
}

}  // namespace

StopRecordingResult stop_ffmpeg_recording(platform::Shell* shell) {
    std::function<void()> hook;
    {
        std::lock_guard lk(g_lifecycle_mutex);
        hook = g_lifecycle.stopping;
    }
    if (hook) hook();
    return *stop_recording_session(shell, std::nullopt, std::nullopt);
}

void set_recording_lifecycle_hooks(RecordingLifecycleHooks hooks) {
    std::lock_guard lk(g_lifecycle_mutex);
    g_lifecycle = std::move(hooks);
}

void set_recording_ended_listener(std::function<void(const StopRecordingResult&)> listener) {
    std::lock_guard lk(g_ended_listener_mutex);
    g_ended_listener = std::move(listener);
}

void set_recording_sound_lost_listener(std::function<void(double at_s, const std::string& text)> listener) {
    std::lock_guard lk(g_sound_lost_mutex);
    g_sound_lost_listener = std::move(listener);
}

void set_recording_microphone_lost_listener(
    std::function<void(std::optional<double> at_s, const std::string& device, const std::string& text)> listener) {
    std::lock_guard lk(g_microphone_lost_mutex);
    g_microphone_lost_listener = std::move(listener);
}

namespace {
// A moment of the film as its clock shows it: "0:03", "1:02:03".
std::string film_clock_text(double at_s) {
    const auto whole = static_cast<std::uint64_t>(std::max(0.0, std::floor(at_s)));
    return whole >= 3600 ? fmt::format("{}:{:02}:{:02}", whole / 3600, whole / 60 % 60, whole % 60)
                         : fmt::format("{}:{:02}", whole / 60, whole % 60);
}
}  // namespace

std::string sound_lost_text(double at_s) {
    return fmt::format("The sound stopped at {}; the rest of the recording has no sound", film_clock_text(at_s));
}

std::string microphone_lost_text(std::string_view device, double at_s) {
    return fmt::format("The microphone \"{}\" went away at {}; the rest of the recording has no sound from it", device,
                       film_clock_text(at_s));
}

std::string microphone_missing_text(std::string_view device) {
    return fmt::format("The microphone \"{}\" was not found; the recording goes on without it", device);
}

std::optional<double> read_probe_number(std::string_view text, std::string_view key) {
    std::size_t i = 0;
    while (i <= text.size()) {
        auto j = text.find('\n', i);
        if (j == std::string_view::npos) j = text.size();
        std::string_view line = text.substr(i, j - i);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.substr(0, key.size()) == key) {
            std::string rest(line.substr(key.size()));
            auto b = rest.find_first_not_of(" \t");
            auto e = rest.find_last_not_of(" \t");
            if (b == std::string::npos) return std::nullopt;
            rest = rest.substr(b, e - b + 1);
            char* end = nullptr;
            double v = std::strtod(rest.c_str(), &end);
            if (end != rest.c_str() + rest.size()) return std::nullopt;
            return v;
        }
        i = j + 1;
    }
    return std::nullopt;
}

std::optional<double> probe_aac_duration(std::string_view ffmpeg, const fs::path& audio,
                                         std::chrono::milliseconds timeout) {
    Command cmd{ffprobe_path_for(ffmpeg),
                {"-v", "error", "-select_streams", "a:0", "-count_packets", "-show_entries",
                 "stream=sample_rate,nb_read_packets", "-of", "default=noprint_wrappers=1", file_arg(audio)}};
    cmd.stdout_mode = Stdio::Pipe;
    cmd.stderr_mode = Stdio::Null;
    auto out = run_command_timed(cmd, timeout, "count aac packets");
    if (!out || out->exit_code != 0) return std::nullopt;
    std::string text = out->stdout_text();
    auto rate = read_probe_number(text, "sample_rate=");
    auto packets = read_probe_number(text, "nb_read_packets=");
    if (!rate || !packets || !(*rate > 0) || !(*packets > 0)) return std::nullopt;
    return *packets * 1024.0 / *rate;
}

std::optional<std::string> tail_fade_filter(std::optional<double> v, std::optional<double> a, double delay_s) {
    if (!v || !std::isfinite(*v)) return std::nullopt;
    double end = *v;
    if (a && std::isfinite(*a)) end = std::min(end, *a + delay_s);
    if (!(end > 2.0999999999999996)) return std::nullopt;
    return fmt::format("afade=t=out:st={:.3f}:d={:.1f}:curve=qsin", end - 0.7, 0.7);
}

FinalizeOutcome finalize_recording_files(const std::string& ffmpeg, const fs::path& temp_video,
                                         const std::optional<fs::path>& temp_audio, const fs::path& output,
                                         std::uint64_t estimated_delay_ms,
                                         const std::shared_ptr<std::atomic<std::uint64_t>>& measured_delay,
                                         const FinishTimeouts& timeouts, const std::optional<fs::path>& recorded_as,
                                         const std::shared_ptr<std::atomic<std::uint64_t>>& measured_lead,
                                         const std::shared_ptr<std::atomic<std::int64_t>>& measured_second) {
    FinalizeOutcome outcome;
    std::error_code ec;
    if (!temp_audio) {
        outcome.saved = remux_video(ffmpeg, temp_video, output, timeouts);
        if (outcome.saved && *outcome.saved != temp_video && nonempty(*outcome.saved)) fs::remove(temp_video, ec);
        return outcome;
    }

    recorder_log()->info("[FFmpeg-audio] Temp audio file size: {} bytes ({})", size_or_zero(*temp_audio), path_text(*temp_audio));
    std::uint64_t delay_ms = estimated_delay_ms;
    const char* label = "estimated fallback";
    if (measured_delay) {
        auto v = measured_delay->load();
        if (v != kDelayNotMeasured) {
            delay_ms = v;
            label = "MEASURED";
        }
    }
    // The sound captured before the first frame is cut; a sound that started later is
    // placed that much into the picture.
    const std::uint64_t lead_ms = measured_lead && delay_ms == 0 ? measured_lead->load() : 0;
    const std::int64_t offset_ms = static_cast<std::int64_t>(delay_ms) - static_cast<std::int64_t>(lead_ms);
    const double delay_s = static_cast<double>(offset_ms) / 1000.0;
    // The raw sound file's decoded samples begin with 21 ms of the encoder's priming, which
    // ADTS does not mark: every placement counts it. A sound that starts before the picture
    // is cut on its decoded samples (seeking in the raw stream lands only near the time
    // asked) by its lead and the priming; a later one is moved by its delay less the priming.
    const double place_s = delay_s - kAacPrimingSeconds;
    std::optional<std::string> trim;
    std::vector<std::string> head = {"-y", "-i", file_arg(temp_video)};
    if (place_s >= 0) {
        head.insert(head.end(), {"-itsoffset", fmt::format("{:.3f}", place_s)});
        recorder_log()->info("[FFmpeg-merge] Audio delay compensation: {}ms ({}, itsoffset={:.3f}s after the encoder's "
                             "priming)",
                             offset_ms, label, place_s);
    } else {
        trim = fmt::format("atrim=start={:.4f},asetpts=PTS-STARTPTS", -place_s);
        recorder_log()->info("[FFmpeg-merge] Audio delay compensation: {}ms ({}, the sound's first {:.3f}s cut, with "
                             "the encoder's priming)",
                             offset_ms, label, -place_s);
    }
    head.insert(head.end(), {"-i", file_arg(*temp_audio)});

    auto a = probe_aac_duration(ffmpeg, *temp_audio, timeouts.probe);
    auto v = probe_format_duration(ffmpeg, temp_video.string());
    auto fade = tail_fade_filter(v, a, delay_s);
    // The film is as long as its picture: a sound that ended early (its server went away,
    // its recorder was killed) is padded with silence to the picture's end, and a longer
    // one is cut there. Only when the picture's length is unknown does the shorter stream
    // end the film.
    const bool known = v && std::isfinite(*v) && *v > 0;
    const std::string pad = known ? fmt::format("apad=whole_dur={:.3f}", *v) : std::string("apad");
    // The first frame is at 0 on the file's clock, as the input log's zero is: the
    // encoder's reordering delay and the sound's priming are said in edit lists instead of
    // moving every stamp later (by a frame, with B-frames), which would put each picture
    // after the logged pointer of its moment for a player, a seek and the editor alike.
    std::vector<std::string> tail = {"-movflags", "+faststart"};
    if (known) tail.insert(tail.end(), {"-t", fmt::format("{:.3f}", *v)});
    else tail.push_back("-shortest");
    tail.push_back(file_arg(output));
    if (known && a && std::isfinite(*a) && *a + delay_s < *v - kSoundGapSeconds) {
        outcome.sound_ends_at_s = std::max(0.0, *a + delay_s);
        recorder_log()->warn("[FFmpeg-merge] The sound ends at {:.2f}s of a {:.2f}s picture — silence from there",
                             *outcome.sound_ends_at_s, *v);
    }
    const auto filter_of = [&](std::optional<std::string> middle) {
        std::string f = trim.value_or("");
        if (middle) f += (f.empty() ? "" : ",") + *middle;
        return f + (f.empty() ? "" : ",") + pad;
    };
    bool merged = false;
    // Two devices: the live mix put the second one's first sample on the first one's, but
    // the second device started later (its FFmpeg opens the devices one after the other),
    // so every sound it heard would come early by as much. When both places are measured,
    // the film's sound is mixed again from the stems, each placed by its own start, as the
    // live mix mixed them.
    std::optional<std::int64_t> second_ms;
    if (measured_second && measured_second->load() != kOffsetNotMeasured) second_ms = measured_second->load();
    const fs::path sys_stem = stem_temporary(output, recorded_as.value_or(output), false);
    const fs::path mic_stem = stem_temporary(output, recorded_as.value_or(output), true);
    if (second_ms && nonempty(sys_stem) && nonempty(mic_stem)) {
        const std::vector<std::string> stems_head = {"-y", "-i", file_arg(temp_video), "-i", file_arg(sys_stem), "-i",
                                                     file_arg(mic_stem)};
        const auto graph = [&](std::optional<std::string> middle) {
            return fmt::format("[1:a]{}[s];[2:a]{}[m];[s][m]amix=inputs=2:duration=first,{}{}[aout]", placement_filter(offset_ms),
                               placement_filter(*second_ms), middle ? *middle + "," : "", pad);
        };
        const auto mix = [&](std::optional<std::string> middle) {
            return run_merge_command(ffmpeg, stems_head,
                                     {"-filter_complex", graph(middle), "-map", "0:v", "-map", "[aout]", "-c:v", "copy", "-c:a",
                                      "aac", "-b:a", "192k"},
                                     tail, timeouts.merge);
        };
        merged = (fade && mix(fade)) || mix(std::nullopt);
        if (merged)
            recorder_log()->info("[FFmpeg-merge] The sound mixed from the stems: the first device {}ms, the second {}ms from "
                                 "the first frame",
                                 offset_ms, *second_ms);
        else
            recorder_log()->warn("[FFmpeg-merge] Mixing the stems failed — the live mix is used");
    }
    if (!merged && fade) {
        recorder_log()->info("[FFmpeg-merge] Applying tail fade: {}", *fade);
        merged = run_merge_command(ffmpeg, head, {"-c:v", "copy", "-af", filter_of(fade), "-c:a", "aac", "-b:a", "192k"},
                                   tail, timeouts.merge);
        if (!merged) recorder_log()->warn("[FFmpeg-merge] Fade merge failed — retrying without the fade");
    } else if (!merged) {
        recorder_log()->info("[FFmpeg-merge] No tail fade (clip too short or probe failed)");
    }
    if (!merged)
        merged = run_merge_command(ffmpeg, head, {"-c:v", "copy", "-af", filter_of(std::nullopt), "-c:a", "aac", "-b:a", "192k"},
                                   tail, timeouts.merge);
    // The last resort copies both streams as they are (a short sound stays short; the
    // picture is whole all the same).
    if (!merged && !trim) {
        std::vector<std::string> copy_tail = tail;
        std::erase(copy_tail, std::string("-shortest"));
        merged = run_merge_command(ffmpeg, head, {"-c", "copy"}, copy_tail, timeouts.merge);
    }
    merged = merged && nonempty(output);

    if (merged) {
        recorder_log()->info("[FFmpeg] Merge successful → {}", path_text(output));
        outcome.saved = output;
        fs::remove(*temp_audio, ec);
        fs::remove(temp_video, ec);
    } else {
        recorder_log()->error("[FFmpeg] All merge attempts failed, falling back to video-only");
        fs::remove(output, ec);
        outcome.saved = remux_video(ffmpeg, temp_video, output, timeouts);
        if (outcome.saved && *outcome.saved != temp_video && nonempty(*outcome.saved)) fs::remove(temp_video, ec);
        // The temporary audio is the only copy of the sound: keep it under a lasting name.
        if (nonempty(*temp_audio)) {
            const fs::path dir = output.has_parent_path() ? output.parent_path() : fs::path(".");
            fs::path kept = dir / (output.stem().string() + "_sound.aac");
            if (move_file(*temp_audio, kept)) {
                outcome.note = fmt::format("The sound could not be merged into the video; it is kept in {}", path_text(kept));
            } else {
                outcome.note = fmt::format("The sound could not be merged into the video; it is kept in {}",
                                           path_text(*temp_audio));
            }
            recorder_log()->warn("[FFmpeg] {}", *outcome.note);
        } else {
            fs::remove(*temp_audio, ec);
            outcome.note = "The sound could not be merged into the video (no sound was recorded)";
        }
    }
    finish_stems(ffmpeg, output, recorded_as.value_or(output), offset_ms, second_ms, timeouts);
    return outcome;
}

}  // namespace velkaro::recording
