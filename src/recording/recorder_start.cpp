// The start of a screen recording in its steps: the output's file, the capture, the
// encoder's command line, the sound, the first frame and the input-log collector.
#include "recording/recorder_internal.h"

namespace velkaro::recording {

namespace {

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
void fail_cleanup(const fs::path& output, bool subscribed, const std::optional<fs::path>& recorded_as = std::nullopt) {
    if (subscribed) {
        input::close_hook_subscription(0);
        input::stop_pen_logging();
    }
    if (recorded_as) remove_capture_folder(*recorded_as);
    remove_failed_session_dir(output);
}

// Where the capture of a take into `dir` is written while it runs. Beside the output as a
// rule; when the disk of `dir` may not keep up with a take (a network share, a stick, a
// file system served by a program: a disk of 100 kB/s kept 1.3 s of a 23 s take) and the
// data folder is on another disk with the room a start needs, in a capture folder of the
// data folder's work area, from which the stop finishes the recording into `dir`.
std::optional<fs::path> capture_folder_for(const fs::path& dir, std::uint64_t need) {
    if (!platform::writes_may_lag(dir)) return std::nullopt;
    const fs::path area = recording_work_area();
    std::error_code ec;
    fs::create_directories(area, ec);
    if (platform::same_file_system(area, dir) || platform::writes_may_lag(area)) return std::nullopt;
    if (const auto free = free_bytes(area); !free || *free < need) {
        recorder_log()->warn("[FFmpeg] {} may not keep up with the recording, and the work area {} has too little room "
                             "({} MB free, {} MB needed): the capture is written there directly",
                             path_text(dir), path_text(area), free.value_or(0) >> 20, need >> 20);
        return std::nullopt;
    }
    auto folder = make_capture_folder();
    if (!folder) {
        recorder_log()->warn("[FFmpeg] No capture folder could be made in {}: the capture is written to {}", path_text(area),
                             path_text(dir));
        return std::nullopt;
    }
    recorder_log()->info("[FFmpeg] {} may not keep up with the recording: the capture is written to {} and finished "
                         "there at the stop",
                         path_text(dir), path_text(*folder));
    return folder;
}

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
    // The output's name in the work area's capture folder, when the capture goes there.
    std::optional<fs::path> recorded_as;
    fs::path capture_dir() const { return recorded_as ? recorded_as->parent_path() : dir; }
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
    std::shared_ptr<capture::PacingProgress> pacing_progress;
    bool hud_open = false;

    // A start that fails once the sound runs ends the sound's FFmpeg before its folder goes.
    void drop_audio() {
        zero->set(std::nullopt, std::nullopt);
        for (auto* child : {&audio.child, &audio.mic_child}) {
            if (!*child) continue;
            (*child)->kill_group();
            (void)(*child)->wait_for(2s);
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
    if (auto folder = capture_folder_for(v.dir, need)) v.recorded_as = *folder / v.output.filename();
    v.temp_video = v.capture_dir() / (v.stem + "_video.mkv");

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
            fail_cleanup(v.output, false, v.recorded_as);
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
    recorder_log()->info("[Pen] Pen strokes {} in the picture of this take (window capture={}, overlay excluded={})",
                         (v.window_capture || excluded) ? "are not recorded" : "are recorded", v.window_capture,
                         excluded);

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
    v.audio = start_recording_audio(v.ffmpeg, v.options, v.capture_dir(), v.stem, v.zero, v.cell, v.lead, v.output, v.second);
    // A microphone with a recorder of its own is waited for too, within the same time.
    const auto asked = Clock::now();
    for (const auto& flowing : {v.audio.flowing, v.audio.mic_flowing}) {
        if (!flowing) continue;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(asked + 3s - Clock::now());
        if (flowing->wait_for(std::max(left, 0ms)) == FirstFrameChannel::Wait::Signalled)
            recorder_log()->info("[FFmpeg-audio] Sound flowing after {}ms", ms_since(asked));
        else
            recorder_log()->warn("[FFmpeg-audio] No sound after {}ms — the picture starts without waiting longer",
                                 ms_since(asked));
    }
}

// Step 5: a countdown still showing: everything above and the encoder are ready before it
// ends, and the first frame is the screen as it ends (ten seconds at the most).
void hold_for_countdown(VideoStart& v) {
    const auto& options = v.options;
    // The page set the countdown's end on the wall clock.
    const std::uint64_t wall = wall_unix_ms();
    if (options.start_at_unix_ms && *options.start_at_unix_ms > wall)
        v.hold = std::min<std::chrono::milliseconds>(std::chrono::milliseconds(*options.start_at_unix_ms - wall), 10s);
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
        fail_cleanup(v.output, true, v.recorded_as);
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
        v.pacing_progress = std::make_shared<capture::PacingProgress>();
        if (v.window_capture) v.log_origin = std::make_shared<input::OriginTracker>();
        const auto win = v.window_capture ? static_cast<platform::NativeWindow>(*v.options.window_hwnd) : platform::NativeWindow{0};
        v.pacing_thread.emplace(start_pacing_thread(std::move(*v.item), win, std::move(pipe), v.pipe_fps, v.canvas_w, v.canvas_h,
                                                    pipe_pixels(v.settings), v.pacing_stop, v.log_origin, v.frame_clock,
                                                    v.pacing_stats, v.not_before, v.pacing_progress));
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
        fail_cleanup(v.output, true, v.recorded_as);
        std::string err = fmt::format("ddagrab crashed on startup (code {})", exit_code_text(*ended));
        if (!detail.empty()) err += ": " + detail;
        return fail_text(err);
    }

    FirstFrameSync sync = wait_first_frame(v.watch, child, v.t0, v.t0_unix_ms, v.sub.offset_ms, v.frame_clock, v.hold);
    if (sync.failure) {
        if (v.hud_open) close_record_hud(v.shell);
        v.abandon_pacing();
        v.drop_audio();
        fail_cleanup(v.output, true, v.recorded_as);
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
    entry.recorded_as = v.recorded_as;
    entry.ffmpeg = v.ffmpeg;
    // The sound ran before the picture: unmeasured, it is placed at the first frame.
    entry.estimated_audio_delay_ms = 0;
    entry.recorder_pids.push_back(child.pid());
    if (audio.child) entry.recorder_pids.push_back(audio.child->pid());
    if (audio.mic_child) entry.recorder_pids.push_back(audio.mic_child->pid());
    std::vector<pid_t> writers;
    for (const auto pid : entry.recorder_pids) writers.push_back(static_cast<pid_t>(pid));
    entry.started_unix_ms = unix_ms();
    auto frame_times_journal = open_frame_times_journal(v.frame_clock, collector.log_path);
    note_started(entry);

    RecordingSession s;
    s.serial = next_session_serial();
    s.frame_times_journal = std::move(frame_times_journal);
    s.audio_stdin = std::move(audio.stdin_pipe);
    s.ffmpeg_child = std::move(child);
    s.audio_child = std::move(audio.child);
    s.mic_audio_stdin = std::move(audio.mic_stdin_pipe);
    s.mic_audio_child = std::move(audio.mic_child);
    s.output_path = v.output;
    s.temp_video_path = v.temp_video;
    s.recorded_as = v.recorded_as;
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
    s.pacing_rate = capture::pacing_rate(v.pipe_fps);
    s.frame_loss = std::make_shared<FrameLossWatch>();
    s.frame_clock = v.frame_clock;
    s.contents_hold = std::move(contents_hold);
    s.replace_cursor = v.replace_cursor;
    s.overlay_excluded = v.exclude_overlay;
    s.own_windows = v.own_windows;
    s.video_first_unix_ms = first.video_first_unix_ms.value_or(static_cast<double>(first.t1_unix_ms));
    s.microphone = audio.microphone;
    s.microphone_note = audio.microphone_note;
    const std::uint64_t serial = s.serial;
    const auto frame_loss = s.frame_loss;
    reservation.store(std::move(s));
    recorder_log()->info("[FFmpeg] ddagrab session created, output: {}", path_text(v.output));
    if (v.watch) watch_recorder_end(v.shell, serial, v.output, v.watch->first_frame, v.watch->first_error);
    watch_frame_loss(v.pacing_progress, writers, v.pacing_stop, frame_loss, first.t1);
    if (audio.mic_flowing) watch_device_sounds_end(serial, audio, first.t1);
    else if (audio.flowing) watch_sound_end(serial, audio.flowing, audio.first_error, first.t1);
    follow_microphone(serial, audio, first.t1);

    auto started = StartRecordingResult::started(v.encoder, label);
    started.started_unix_ms = first.video_first_unix_ms.value_or(static_cast<double>(first.t1_unix_ms));
    started.warning = start_warning(audio);
    if (audio.microphone_note) started.microphone_missing = audio.missing_microphone;
    return started;
}

}  // namespace

StartRecordingResult start_video(platform::Shell* shell, SlotReservation reservation, const std::string& ffmpeg,
                                 const RecordingOptions& options,
                                 std::shared_ptr<platform::WindowContentsHold> contents_hold) {
    // The take's times read as the wall clock reads now, and stay on the monotonic clock
    // from here on.
    anchor_steady_unix();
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

}  // namespace velkaro::recording
