// The frame pump of a screen recording: the capture it reads (a window, the screen or a
// region), the windows it leaves out, its pacing thread and the accounting of its frames.
#include "recording/recorder_internal.h"

namespace velkaro::recording {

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
        recorder_log()->info("[Record] The screen is kept awake while recording");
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
                                std::shared_ptr<capture::PacingStats> stats, std::optional<Clock::time_point> not_before,
                                std::shared_ptr<capture::PacingProgress> progress) {
    auto origin = std::make_shared<capture::CaptureOrigin>();
    return std::thread([cap = std::move(cap), origin, tracker = std::move(tracker), stop = std::move(stop), win,
                        p = std::move(pipe), pipe_fps, canvas_w, canvas_h, pixels, clock = std::move(clock),
                        stats = std::move(stats), not_before, progress = std::move(progress)]() mutable {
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
        in.progress = progress;
        auto result = capture::wgc_pacing_writer(std::move(in), std::move(p), canvas_w, canvas_h, pixels);
        if (stats) *stats = result;
        capture::close_winrt_object(cap);
    });
}

// What of this program is left out of the picture, asked before every frame: its own
// overlays (the record HUD among them), the windows kept out of captures (a page's
// request, by label or title), the live overlays and the parts of windows their pages
// keep out.
//
// With `track`, the program's windows that do show in the picture (the home window, the
// editor...) are noted there about three times a second, in the picture's pixels (the
// area's top-left at `origin`): the presenter window, which lets the desktop show
// through, and other click-through overlays are none of them. The HUD, left out of the
// picture, is noted too: a click at its place is the program's own (its Stop).
std::function<platform::LeftOut()> left_out_windows(platform::Shell* shell,
                                                                      std::shared_ptr<input::OwnWindowsTrack> track,
                                                                      platform::ScreenRect origin) {
    return [shell, track = std::move(track), origin, next = Clock::time_point{}]() mutable {
        auto out = capture::own_windows_left_out(shell);
        if (!track || !shell || Clock::now() < next) return out;
        next = Clock::now() + 300ms;
        struct Noted {
            input::OwnWindowRect whole;
            platform::NativeWindow id;
            bool hud;
        };
        std::vector<Noted> noted;
        std::vector<platform::NativeWindow> ours;
        for (const auto& label : shell->window_labels()) {
            const auto w = shell->window(label);
            const auto id = shell->native_window_id(label);
            if (id != 0) ours.push_back(id);
            if (!w || label == "daily" || !w->visible || w->minimized || !w->page_visible) continue;
            const bool hud = label == kHudLabel;
            if (w->ignore_cursor_events && !hud) continue;
            if (id == 0 || (!hud && std::find(out.windows.begin(), out.windows.end(), id) != out.windows.end())) continue;
            const auto f = platform::window_frame(id);
            if (!f || f->width == 0 || f->height == 0) continue;
            // With the window manager's frame (its title bar names the window too).
            const int x0 = std::min(f->x, w->x), y0 = std::min(f->y, w->y);
            const int x1 = f->x + static_cast<int>(f->width), y1 = f->y + static_cast<int>(f->height);
            noted.push_back({{label, x0 - origin.x, y0 - origin.y, x1 - x0, y1 - y0}, id, hud});
        }
        // What lies in front of one of our windows hides that part of it: the desktop's
        // windows and ours that are noted, front to back. Ours that are not (the presenter
        // window, click-through overlays, what is left out of the picture) let it show.
        const auto covering = [&](platform::NativeWindow id) {
            if (std::find(out.windows.begin(), out.windows.end(), id) != out.windows.end()) return false;
            if (std::find(ours.begin(), ours.end(), id) != ours.end())
                return std::any_of(noted.begin(), noted.end(), [&](const Noted& n) { return n.id == id && !n.hud; });
            return !platform::window_minimized(id);
        };
        const auto stacking = noted.empty() ? std::vector<platform::NativeWindow>{} : platform::managed_windows_front_first();
        std::vector<input::OwnWindowRect> shown;
        for (const auto& n : noted) {
            const auto at = std::find(stacking.begin(), stacking.end(), n.id);
            std::vector<input::OwnWindowRect> covers;
            for (auto it = stacking.begin(); !n.hud && it != at && at != stacking.end(); ++it)
                if (covering(*it))
                    if (const auto c = platform::window_frame(*it); c && c->width > 0 && c->height > 0)
                        covers.push_back({n.whole.label, c->x - origin.x, c->y - origin.y, static_cast<int>(c->width),
                                          static_cast<int>(c->height)});
            for (auto& part : input::uncovered_parts(n.whole, covers)) shown.push_back(std::move(part));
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

}  // namespace velkaro::recording
