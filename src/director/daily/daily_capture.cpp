// The all-day capture thread: segments rotated without losing a frame, black frames while
// locked, the health machine and the disk watch.
#include "director/daily/daily_capture.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <limits>
#include <thread>

#include "capture/mf_writer.h"
#include "capture/wgc_capture.h"
#include "director/daily/daily_store.h"
#include "media_io/ffmpeg_child.h"
#include "platform/user_presence.h"

namespace velkaro::daily {

using media_io::path_text;

void record_daily_error(DailyShared& shared, const std::string& message) {
    daily_log()->error("[Daily] {}", message);
    std::lock_guard lk(shared.last_error_mutex);
    shared.last_error = message;
}

// ---- Health machine ------------------------------------------------------------------------------

namespace {
std::uint64_t since(std::uint64_t now, std::uint64_t then) { return now > then ? now - then : 0; }
}  // namespace

const char* rotate_reason_text(RotateReason reason) { return reason == RotateReason::Full ? "segment full" : "capture back after a loss"; }

CaptureAction advance_capture_health(CaptureHealth& h, const CaptureTick& tick) {
    CaptureAction a;
    switch (h.state) {
        case HealthState::Recording:
            if (tick.healthy) {
                if (since(tick.now_ms, h.segment_started_ms) < h.segment_secs * 1000) {
                    a.kind = tick.locked ? ActionKind::ContinueLocked : ActionKind::Continue;
                } else {
                    h.segment_started_ms = tick.now_ms;
                    a.kind = ActionKind::Rotate;
                    a.reason = RotateReason::Full;
                }
            } else {
                h.state = HealthState::Retrying;
                h.attempts = 0;
                h.next_retry_ms = tick.now_ms + h.retry_base_ms;
                h.failing_since_ms = tick.now_ms;
                a.kind = ActionKind::Retry;
                a.attempt = 0;
                a.delay_ms = h.retry_base_ms;
            }
            break;
        case HealthState::Retrying:
            if (tick.healthy) {
                h.state = HealthState::Recording;
                h.segment_started_ms = tick.now_ms;
                a.kind = ActionKind::Rotate;
                a.reason = RotateReason::Resumed;
            } else if (since(tick.now_ms, h.failing_since_ms) >= h.give_up_secs * 1000) {
                h.state = HealthState::GivenUp;
                a.kind = ActionKind::GiveUp;
                a.attempt = h.attempts;
                a.failed_ms = since(tick.now_ms, h.failing_since_ms);
            } else if (tick.now_ms >= h.next_retry_ms) {
                std::uint64_t base = std::max<std::uint64_t>(h.retry_base_ms, 1);
                std::uint32_t shift = std::min<std::uint32_t>(h.attempts, 16);
                std::uint64_t delay = std::min<std::uint64_t>(h.retry_max_ms, base << shift);
                h.attempts += 1;
                h.next_retry_ms = tick.now_ms + delay;
                a.kind = ActionKind::Retry;
                a.attempt = h.attempts;
                a.delay_ms = delay;
            } else {
                a.kind = ActionKind::Continue;
            }
            break;
        case HealthState::GivenUp:
            a.kind = ActionKind::GiveUp;
            break;
    }
    h.last_locked = tick.locked;
    return a;
}

// ---- Disk watch ----------------------------------------------------------------------------------

std::uint64_t free_gb_x10_of(std::uint64_t free_bytes) {
    double v = std::round(static_cast<double>(free_bytes) / 1e8);
    if (v >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(v);
}

std::optional<DiskEstimate> estimate_disk_hours(const DiskReference& ref, std::uint64_t now_ms,
                                                std::uint64_t free_bytes) {
    std::uint64_t elapsed_ms = since(now_ms, ref.at_ms);
    if (free_bytes >= ref.free_bytes || elapsed_ms <= 120000) return std::nullopt;
    DiskEstimate e;
    double secs = static_cast<double>(elapsed_ms) / 1000.0;
    e.rate_bytes_per_hour = static_cast<double>(ref.free_bytes - free_bytes) / secs * 3600.0;
    e.hours = static_cast<double>(free_bytes) / std::max(e.rate_bytes_per_hour, 1.0);
    e.hours_left_x10 = static_cast<std::uint64_t>(std::llround(e.hours * 10.0));
    return e;
}

// ---- The thread ----------------------------------------------------------------------------------

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::nanoseconds kTick{66'666'667};
constexpr std::uint64_t kStaleMs = 300'000;
constexpr std::uint64_t kSpareLeadMs = 2000;

struct OpenSegment {
    capture::MfWriter writer;
    fs::path path;
    std::uint64_t open_unix_ms = 0;  // set by the first sample: the time of the first frame
    std::chrono::steady_clock::time_point first_frame;
    bool has_frame = false;
    // The writer's picture holds a whole grab (a new writer starts black; a locked
    // screen makes it black): until then a grab is painted whole, later only its changes.
    bool whole_painted = false;
};

// Finalises closed segments in order on a thread of its own, lists them in the manifest
// and keeps the shared counters; the capture thread never waits for an encoder to finish.
class SegmentCloser {
public:
    SegmentCloser(fs::path day_dir, Manifest manifest, std::shared_ptr<DailyShared> shared)
        : day_dir_(std::move(day_dir)), manifest_(std::move(manifest)), shared_(std::move(shared)) {
        // The day has its list from the run's start: until the first segment closes, the
        // browser finds the segment being written beside it (a day without a list reads as
        // none recorded).
        {
            std::lock_guard lk(list_m_);
            if (auto w = write_manifest(day_dir_, manifest_); !w)
                daily_log()->warn("[Daily] the manifest could not be written ({})", w.error().message);
        }
        publish();
        thread_ = std::thread([this] { run(); });
    }
    ~SegmentCloser() { finish(); }

    // `current`: the segment being written (it counts as finishing from now on).
    void close(OpenSegment seg, bool current = false) {
        {
            std::lock_guard c(shared_->counts_mutex);
            if (const std::uint64_t frames = seg.writer.frames_written; frames > 0) {
                ++shared_->finishing_segments;
                shared_->finishing_ms += frames_to_ms(frames);
            }
            if (current) shared_->open_ms = 0;
        }
        std::lock_guard lk(m_);
        queue_.push_back(std::move(seg));
        cv_.notify_one();
    }
    // Finalises what is queued and ends the thread.
    void finish() {
        {
            std::lock_guard lk(m_);
            done_ = true;
            cv_.notify_one();
        }
        if (thread_.joinable()) thread_.join();
    }
    Manifest manifest() {
        std::lock_guard lk(list_m_);
        return manifest_;
    }

private:
    void run() {
        for (;;) {
            OpenSegment seg;
            {
                std::unique_lock lk(m_);
                cv_.wait(lk, [&] { return done_ || !queue_.empty(); });
                if (queue_.empty()) return;
                seg = std::move(queue_.front());
                queue_.pop_front();
            }
            close_one(std::move(seg));
        }
    }

    void close_one(OpenSegment seg) {
        std::uint64_t frames = seg.writer.frames_written;
        std::string path = path_text(seg.path);
        if (frames == 0) {
            (void)capture::finalize_mf_writer(std::move(seg.writer));
            std::error_code ec;
            fs::remove(seg.path, ec);
            daily_log()->info("[Daily] empty segment (0 frames) removed {}", path);
            return;
        }
        auto fin = capture::finalize_mf_writer(std::move(seg.writer));
        if (!fin) {
            daily_log()->error("[Daily] the segment could not be finished (it may be damaged): {}", fin.error().message);
            publish(frames);
            return;
        }
        {
            std::lock_guard lk(list_m_);
            append_segment(manifest_, path, seg.open_unix_ms, frames);
            if (auto w = write_manifest(day_dir_, manifest_); !w)
                daily_log()->warn("[Daily] the manifest could not be written ({}): the segment goes on recording, but its events no longer match the picture", w.error().message);
        }
        publish(frames);
        daily_log()->info("[Daily] segment finished {} ({} frames ≈ {}s)", path, frames, frames / kDailyFps);
    }

    // The manifest's counters, and a finished segment of `finished_frames` no longer
    // counted as finishing (in one step: the day's count never jumps while it moves).
    void publish(std::uint64_t finished_frames = 0) {
        std::lock_guard lk(list_m_);
        std::uint64_t rec = 0, gap = 0;
        for (const auto& s : manifest_.segments) {
            rec += s.dur_ms;
            gap += s.gap_before_ms;
        }
        std::lock_guard c(shared_->counts_mutex);
        shared_->segments = manifest_.segments.size();
        shared_->recorded_ms = rec;
        shared_->gap_ms = gap;
        if (finished_frames > 0) {
            shared_->finishing_segments -= std::min<std::uint64_t>(shared_->finishing_segments, 1);
            shared_->finishing_ms -= std::min(shared_->finishing_ms, frames_to_ms(finished_frames));
        }
    }

    fs::path day_dir_;
    std::mutex list_m_;
    Manifest manifest_;
    std::shared_ptr<DailyShared> shared_;
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<OpenSegment> queue_;
    bool done_ = false;
    std::thread thread_;
};

std::pair<std::uint32_t, std::uint32_t> expected_output(std::uint32_t w, std::uint32_t h, std::uint32_t max_h) {
    if (max_h != 0 && max_h != 1 && max_h < h) {
        std::uint32_t oh = max_h & ~1u;
        auto ow = static_cast<std::uint32_t>(std::llround(static_cast<double>(max_h) * w / h));
        if (ow < 3) ow = 2;
        return {ow & ~1u, oh};
    }
    return {w, h};
}

// Opens the capture when none is open, leaving out the windows `left_out` names; reports
// false when it cannot.
bool ensure_capture(std::optional<capture::WgcCapture>& cap, const LeftOutWindows& left_out) {
    if (cap) return true;
    auto c = capture::create_capture_item_for_monitor(true);
    if (!c) {
        daily_log()->warn("[Daily] the capture could not start: {}", c.error().message);
        return false;
    }
    cap = std::move(*c);
    cap->left_out = left_out;
    return true;
}

// A new segment file with its writer, sized to the capture.
std::optional<OpenSegment> open_daily_segment(std::uint32_t max_height, const fs::path& day_dir,
                                              std::optional<capture::WgcCapture>& cap, const LeftOutWindows& left_out) {
    if (!ensure_capture(cap, left_out)) return std::nullopt;
    auto area = cap->grabber->area();
    std::uint32_t w = area.width < 3 ? 2 : area.width & ~1u;
    std::uint32_t h = area.height < 3 ? 2 : area.height & ~1u;
    auto [ow, oh] = expected_output(w, h, max_height);
    fs::path path = free_segment_path(day_dir, local_stamp_now());
    capture::MfWriterOptions o;
    o.capture_width = w;
    o.capture_height = h;
    o.fps = kDailyFps;
    o.bitrate = kDailyBitrate;
    o.scale = max_height != 0;
    o.max_height = max_height;
    o.quality = 0;
    o.fragmented = true;
    o.keyframe_interval = 2 * kDailyFps;  // a kill loses at most about 2 s
    o.still_desktop = true;  // on all day: cheap enough to forget
    o.pixels = capture::PipePixels::Yuv420p;
    auto writer = capture::open_mf_writer_hevc_first(path_text(path), o, false);
    if (!writer) {
        daily_log()->warn("[Daily] the writer could not start: {}", writer.error().message);
        std::error_code ec;
        fs::remove(path, ec);  // the claimed, still empty name
        return std::nullopt;
    }
    daily_log()->info("[Daily] new segment {} ({}x{} → {}x{} @{}fps {}kbps ≈ {:.1f}GB/h)", path_text(path), w, h, ow, oh,
                      kDailyFps, kDailyBitrate / 1000, kDailyGbPerHour);
    OpenSegment seg;
    seg.writer = std::move(*writer);
    seg.path = std::move(path);
    return seg;
}

// Where the previous segment's frames ended, for the next one to go on from.
struct Chain {
    std::uint64_t unix_end;
    Clock::time_point steady_end;
};

// The frames due on this tick written into the segment; false when a write failed.
bool write_due_frames(OpenSegment& seg, std::optional<Chain>& chain) {
    // The segment's frame count follows the wall clock from its first frame: a
    // late tick (an encoder still starting, a slow grab) writes the picture again
    // for the ticks it missed (at most 4 at once), so a segment's length in frames
    // is its real length and consecutive segments touch.
    std::uint64_t due = 1;
    if (seg.has_frame) {
        double elapsed = std::chrono::duration<double>(Clock::now() - seg.first_frame).count();
        std::uint64_t target = capture::pacing_target(elapsed, kDailyFps);
        std::uint64_t have = seg.writer.frames_written;
        due = target > have ? std::min<std::uint64_t>(target - have, 4) : 0;
    }
    bool written = due == 0;
    for (std::uint64_t i = 0; i < due; ++i) {
        std::uint64_t t = unix_ms_now();
        auto first_at = Clock::now();
        if (auto w = capture::write_surface_sample(seg.writer); w) {
            written = true;
            if (!seg.has_frame) {
                seg.has_frame = true;
                seg.open_unix_ms = t;
                seg.first_frame = first_at;
                // A rotation continues the previous segment's frame grid: this
                // segment starts where that one's frames end.
                if (chain && t >= chain->unix_end && t - chain->unix_end <= 2 * 67) {
                    seg.open_unix_ms = chain->unix_end;
                    seg.first_frame = chain->steady_end;
                }
                chain.reset();
            }
        } else {
            written = false;
            daily_log()->warn("[Daily] a frame could not be written: {}", w.error().message);
            break;
        }
    }
    return written;
}

// The free space checked against the recording rate: true (the error recorded, the run
// given up) when it will not last another hour.
bool disk_running_out(const std::filesystem::path& day_dir, DailyShared& shared, std::optional<DiskReference>& disk_ref,
                      std::uint64_t now_ms) {
    if (auto free = disk_free_bytes(day_dir)) {
        shared.free_gb_x10.store(free_gb_x10_of(*free));
        if (!disk_ref) {
            disk_ref = DiskReference{now_ms, *free};
        } else if (auto est = estimate_disk_hours(*disk_ref, now_ms, *free)) {
            shared.hours_left_x10.store(est->hours_left_x10);
            if (est->hours < 1.0) {
                auto msg = fmt::format(
                    "the disk is nearly full: {} has only {:.1f} GB left, at the current rate ({:.1f} GB an hour) not enough for another hour, so recording stopped. Make room, or choose a save folder on another disk in the settings.",
                    path_text(day_dir), static_cast<double>(*free) / 1e9, est->rate_bytes_per_hour / 1e9);
                daily_log()->warn("[Daily] {}", msg);
                record_daily_error(shared, msg);
                shared.gave_up.store(true);
                return true;
            }
        }
    }
    return false;
}

}  // namespace

void daily_capture_loop(CaptureLoopInput in) {
    auto& shared = *in.shared;
    SegmentCloser closer(in.day_dir, load_day_manifest(in.day_dir, video_length_ms), in.shared);

    const auto run_start = Clock::now();
    auto run_ms = [&] {
        return static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - run_start).count());
    };
    auto last_frame = run_start, last_disk_check = run_start, pacing = run_start;
    std::optional<DiskReference> disk_ref;
    CaptureHealth health;
    health.segment_secs = in.segment_secs;
    health.retry_base_ms = in.retry_base_ms;
    health.retry_max_ms = in.retry_max_ms;
    health.give_up_secs = in.give_up_secs;

    std::optional<capture::WgcCapture> cap;
    std::optional<OpenSegment> seg = open_daily_segment(in.max_height, in.day_dir, cap, in.left_out);
    if (!seg) {
        record_daily_error(shared, "the all-day recording could not start: the screen capture could not be opened");
        shared.gave_up.store(true);
        if (cap) capture::close_winrt_object(*cap);
        return;
    }
    // The next segment's writer, opened shortly before the rotation so that its encoder is
    // up and waiting when the first frame of the next segment comes (its name carries the
    // time its writer was opened).
    std::optional<OpenSegment> spare;
    std::optional<Chain> chain;
    auto close_current = [&] {
        if (seg) closer.close(std::move(*seg), true);
        seg.reset();
    };
    auto take_spare = [&]() -> std::optional<OpenSegment> {
        if (!spare) return open_daily_segment(in.max_height, in.day_dir, cap, in.left_out);
        std::optional<OpenSegment> next = std::move(spare);
        spare.reset();
        return next;
    };

    for (;;) {
        if (shared.stop_requested.load()) break;
        auto presence = platform::query_user_presence();
        bool locked = presence.locked;
        bool written = false, capture_ok = cap.has_value();
        if (cap && seg) {
            if (locked) {
                capture::clear_next_ring_texture(seg->writer);
                seg->whole_painted = false;
                last_frame = Clock::now();
            } else if (auto grabbed = capture::grab_changed_in_place(*cap)) {
                // Only what changed on the screen is taken, converted and painted; an
                // unchanged screen writes the picture of before again.
                if (!seg->whole_painted) grabbed->rows = {platform::RowBand{0, grabbed->picture.height}};
                capture::paint_rows_to_ring(seg->writer, grabbed->picture, grabbed->rows);
                seg->whole_painted = true;
                last_frame = Clock::now();
            } else {
                capture_ok = false;  // the grab was refused: the display or its shared memory is gone
            }
            written = write_due_frames(*seg, chain);
            std::lock_guard c(shared.counts_mutex);
            shared.open_ms = seg->has_frame ? frames_to_ms(seg->writer.frames_written) : 0;
        }
        auto frame_age =
            static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - last_frame).count());
        bool idle = presence.idle_ms && *presence.idle_ms >= kStaleMs;
        bool healthy = seg && written && capture_ok && (frame_age < kStaleMs || idle);
        CaptureTick tick{run_ms(), healthy, locked};
        if (locked != health.last_locked)
            daily_log()->info("[Daily] {}", locked ? "screen locked: recording on with black frames" : "screen unlocked: the real picture again");

        // Disk watch.
        if (Clock::now() - last_disk_check >= std::chrono::seconds(60)) {
            last_disk_check = Clock::now();
            if (disk_running_out(in.day_dir, shared, disk_ref, tick.now_ms)) break;
        }

        auto action = advance_capture_health(health, tick);
        bool end_run = false;
        switch (action.kind) {
            case ActionKind::Continue:
            case ActionKind::ContinueLocked:
                break;
            case ActionKind::Rotate: {
                daily_log()->info("[Daily] next segment ({})", rotate_reason_text(action.reason));
                // The next writer first: the tick after the last frame of this segment is
                // the first frame of the next one.
                auto next = take_spare();
                chain.reset();
                if (seg && seg->has_frame && action.reason == RotateReason::Full) {
                    std::uint64_t frames = seg->writer.frames_written;
                    chain = Chain{seg->open_unix_ms + frames_to_ms(frames),
                                  seg->first_frame + std::chrono::nanoseconds(frames * 1'000'000'000ull / kDailyFps)};
                }
                close_current();
                seg = std::move(next);
                break;
            }
            case ActionKind::Retry: {
                if (spare) closer.close(std::move(*spare));
                spare.reset();
                if (seg) {
                    daily_log()->warn("[Daily] the capture was lost; the current segment is finished first");
                    close_current();
                }
                if (cap) capture::close_winrt_object(*cap);
                cap.reset();
                if (action.attempt != 0) {
                    seg = open_daily_segment(in.max_height, in.day_dir, cap, in.left_out);
                    if (seg) last_frame = Clock::now();
                }
                auto wait = std::chrono::milliseconds(std::min<std::uint64_t>(action.delay_ms, 1000));
                auto until = Clock::now() + wait;
                while (Clock::now() < until && !shared.stop_requested.load())
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                pacing = Clock::now();
                continue;
            }
            case ActionKind::GiveUp:
                record_daily_error(shared, fmt::format("the all-day recording stopped: the screen capture could not be opened for {} minutes ({} tries)",
                                                       action.failed_ms / 60000, action.attempt));
                shared.gave_up.store(true);
                end_run = true;
                break;
        }
        if (end_run) break;

        if (seg && !spare && health.state == HealthState::Recording &&
            tick.now_ms + kSpareLeadMs >= health.segment_started_ms + health.segment_secs * 1000)
            spare = open_daily_segment(in.max_height, in.day_dir, cap, in.left_out);

        auto due = pacing + kTick;
        auto now = Clock::now();
        if (due <= now) {
            pacing = now;
        } else {
            std::this_thread::sleep_until(due);
            pacing = due;
        }
    }

    close_current();
    if (spare) closer.close(std::move(*spare));  // no frame: removed
    spare.reset();
    closer.finish();
    if (cap) capture::close_winrt_object(*cap);
    auto m = closer.manifest();
    std::uint64_t rec = 0, gap = 0;
    for (const auto& s : m.segments) {
        rec += s.dur_ms;
        gap += s.gap_before_ms;
    }
    daily_log()->info("[Daily] ended: {} segments, {} minutes recorded, {} minutes of gaps", m.segments.size(), rec / 60000, gap / 60000);
}

bool wgc_supported() {
    auto g = platform::ScreenGrabber::open(platform::primary_output_rect());
    if (!g) return false;
    platform::BgraFrame f;
    return static_cast<bool>((*g)->grab(f));
}

}  // namespace velkaro::daily
