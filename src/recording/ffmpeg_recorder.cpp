// Screen recording sessions: the commands' start and its files' names, the record HUD,
// the watchers of a running recording's ends and the listeners they tell.
#include "recording/recorder_internal.h"

namespace velkaro::recording {

namespace {

// The sentence for a recorder that ended by itself during the recording.
std::string ended_early_text(const fs::path& output, const std::string& reason) {
    const fs::path dir = output.has_parent_path() ? output.parent_path() : fs::path(".");
    if (reason.find("No space left on device") != std::string::npos)
        return fmt::format("The recording stopped early: the disk holding {} is full ({})", path_text(dir), reason);
    return fmt::format("The recording stopped early: the recorder ended ({})", reason);
}

std::mutex g_ended_listener_mutex;

std::function<void(const StopRecordingResult&)> g_ended_listener;

std::mutex g_sound_lost_mutex;

std::function<void(double, const std::string&)> g_sound_lost_listener;

// A moment of the film as its clock shows it: "0:03", "1:02:03".
std::string film_clock_text(double at_s) {
    const auto whole = static_cast<std::uint64_t>(std::max(0.0, std::floor(at_s)));
    return whole >= 3600 ? fmt::format("{}:{:02}:{:02}", whole / 3600, whole / 60 % 60, whole % 60)
                         : fmt::format("{}:{:02}", whole / 60, whole % 60);
}

}  // namespace

std::string file_arg(const fs::path& p) { return "file:" + fs::absolute(p).string(); }

void hide_desktop_icons() {
    if (auto hide = app::shell_services().hide_desktop_icons) hide(app::current_app());
}

std::uint64_t ms_since(Clock::time_point t) {
    auto d = Clock::now() - t;
    return d.count() < 0 ? 0 : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

std::uint64_t unix_ms() { return steady_unix_ms_whole(); }

std::uint64_t wall_unix_ms() {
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

std::string joined(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    if (a && b) return *a + ". " + *b;
    return a ? *a : b.value_or("");
}

void notify_finished(const fs::path& output) {
    if (auto ok = note_session_finished(output); !ok)
        recorder_log()->error("[Recover] The list of recordings in progress was not updated: {}", ok.error().message);
}

std::uint64_t next_session_serial() {
    static std::atomic<std::uint64_t> serial{0};
    return ++serial;
}

void note_started(const SessionInProgress& entry) { note_session_started_or_tell(entry); }

std::mutex g_lifecycle_mutex;

RecordingLifecycleHooks g_lifecycle;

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

namespace {

void tell_sound_lost(double at, const std::string& why) {
    const std::string text = sound_lost_text(at);
    recorder_log()->error("[FFmpeg-audio] {} (the sound's recorder ended: {})", text, why);
    std::function<void(double, const std::string&)> listener;
    {
        std::lock_guard lk(g_sound_lost_mutex);
        listener = g_sound_lost_listener;
    }
    if (listener) listener(at, text);
}

double seconds_after(Clock::time_point picture_start) {
    return std::max(0.0, std::chrono::duration<double>(Clock::now() - picture_start).count());
}

}  // namespace

// The sound's error stream ends when its FFmpeg ends: while its recording is still the
// running one, the sound failed (the sound server went away, the recorder was killed).
// The picture goes on; the time is kept with the session and told at once.
void watch_sound_end(std::uint64_t serial, std::shared_ptr<FirstFrameChannel> channel,
                     std::shared_ptr<FirstErrorSlot> first_error, Clock::time_point picture_start) {
    std::thread([=] {
        channel->wait_closed();
        const double at = seconds_after(picture_start);
        {
            auto& slot = recording_session_slot();
            std::lock_guard lk(slot.mutex);
            if (!slot.session || slot.session->serial != serial || slot.session->sound_lost_at_s) return;
            slot.session->sound_lost_at_s = at;
        }
        tell_sound_lost(at, first_error ? first_error->get().value_or("no error line") : "no error line");
    }).detach();
}

void watch_device_sounds_end(std::uint64_t serial, const AudioStart& audio, Clock::time_point picture_start) {
    struct Ends {
        std::mutex m;
        std::optional<double> speakers, mic;
    };
    auto ends = std::make_shared<Ends>();
    const std::string device = audio.microphone.value_or(std::string(kLoopbackDevice));
    const auto watch = [=](std::shared_ptr<FirstFrameChannel> channel, std::shared_ptr<FirstErrorSlot> first_error,
                           bool mic) {
        if (!channel) return;
        std::thread([=] {
            channel->wait_closed();
            const double at = seconds_after(picture_start);
            {
                std::lock_guard lk(ends->m);
                (mic ? ends->mic : ends->speakers) = at;
            }
            // A sound server that goes away ends both recorders within moments: the other
            // one is given a second before this is told as one device's loss.
            std::optional<double> speakers, microphone;
            for (auto until = Clock::now() + 1s;; std::this_thread::sleep_for(50ms)) {
                std::lock_guard lk(ends->m);
                speakers = ends->speakers;
                microphone = ends->mic;
                if ((speakers && microphone) || Clock::now() >= until) break;
            }
            const bool all = speakers && microphone;
            const std::string why = first_error ? first_error->get().value_or("no error line") : "no error line";
            {
                auto& slot = recording_session_slot();
                std::lock_guard lk(slot.mutex);
                if (!slot.session || slot.session->serial != serial) return;
                auto& s = *slot.session;
                std::optional<double>& noted = all ? s.sound_lost_at_s : mic ? s.microphone_lost_at_s : s.speakers_lost_at_s;
                if (noted) return;  // told already (by the other recorder, or the source's removal)
                noted = all ? std::max(*speakers, *microphone) : at;
            }
            if (all) {
                tell_sound_lost(std::max(*speakers, *microphone), why);
            } else if (mic) {
                const std::string text = microphone_lost_text(device, at);
                recorder_log()->error("[FFmpeg-audio] {} (its recorder ended: {})", text, why);
                std::function<void(std::optional<double>, const std::string&, const std::string&)> listener;
                {
                    std::lock_guard lk(g_microphone_lost_mutex);
                    listener = g_microphone_lost_listener;
                }
                if (listener) listener(at, device, text);
            } else {
                recorder_log()->error("[FFmpeg-audio] {} (its recorder ended: {})", speakers_lost_text(at), why);
            }
        }).detach();
    };
    watch(audio.flowing, audio.first_error, false);
    watch(audio.mic_flowing, audio.mic_first_error, true);
}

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
        recorder_log()->warn("[RecordHUD] Not shown (the recording goes on without it): {}", r.error().message);
        return;
    }
    const auto hud = shell->window(kHudLabel);
    recorder_log()->info("[RecordHUD] Shown (decorated={})", hud && hud->options.decorations);
}

void close_record_hud(platform::Shell* shell) {
    if (!shell || !shell->window(kHudLabel)) return;
    (void)shell->destroy_window(kHudLabel);
    recorder_log()->info("[RecordHUD] Closed");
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

std::string sound_lost_text(double at_s) {
    return fmt::format("The sound stopped at {}; the rest of the recording has no sound", film_clock_text(at_s));
}

std::string speakers_lost_text(double at_s) {
    return fmt::format("The speakers' sound stopped at {}; the rest of the recording has the microphone's sound only",
                       film_clock_text(at_s));
}

std::string microphone_lost_text(std::string_view device, double at_s) {
    return fmt::format("The microphone \"{}\" went away at {}; the rest of the recording has no sound from it", device,
                       film_clock_text(at_s));
}

std::string microphone_missing_text(std::string_view device) {
    return fmt::format("The microphone \"{}\" was not found; the recording goes on without it", device);
}

}  // namespace velkaro::recording
