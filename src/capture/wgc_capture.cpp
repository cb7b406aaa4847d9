// Window and monitor capture: the capture threads, the constant-rate pacing into an
// encoder, the pipe feeder, and the window-origin and away-span trackers.
#include "capture/wgc_capture.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <thread>

#include "capture/mf_writer.h"
#include "platform/thread_priority.h"
#include "util/log.h"
#include "util/steady_unix.h"

namespace velkaro::capture {

namespace {

auto wgc_capture_log() { return log_for("wgc_capture"); }

std::mutex g_away_mutex;
std::vector<std::pair<std::uint64_t, std::uint64_t>> g_away_spans;

void push_away_span(std::uint64_t from, std::uint64_t to) {
    std::lock_guard lk(g_away_mutex);
    g_away_spans.emplace_back(from, to);
}

// Writes every byte, continuing partial and interrupted writes. SIGPIPE is blocked on
// the calling thread so a closed reader is an error, not the end of the program.
Result<void> write_all_fd(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            int e = errno;
            if (e == EPIPE) {
                sigset_t set;
                sigemptyset(&set);
                sigaddset(&set, SIGPIPE);
                timespec zero{0, 0};
                sigtimedwait(&set, nullptr, &zero);
            }
            return fail("{}", std::strerror(e));
        }
        if (n == 0) return fail("the pipe took no bytes");
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return {};
}

void block_sigpipe_on_this_thread() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// The shared pacing loop of the pipe and writer paths.
struct PacingHooks {
    std::function<bool()> take_frame;          // true when a new picture was taken
    std::function<Result<void>()> write_once;  // writes the current picture once
    std::function<void(PacingClock::time_point)> on_first_write;
    std::function<void(std::uint64_t written, const std::string& error)> on_write_error;
    // When set, the first picture goes out alone and this waits until the encoder has
    // taken it; the slots count from then. An encoder still starting (a second or more on
    // a busy machine) would otherwise leave the first slots behind, caught up late.
    std::function<void()> wait_first_taken;
    // How often the writes have waited for the encoder so far (none when not set).
    std::function<std::uint64_t()> encoder_waits;
    // Frame `index` was written with the picture taken in its tick (not a repeat).
    std::function<void(std::uint64_t index)> on_fresh_write;
    // The slots count from this instant on, one interval apart (after the first picture
    // was taken by the encoder).
    std::function<void(PacingClock::time_point)> on_schedule;
    // Frame `index` was written, fresh or repeated.
    std::function<void(std::uint64_t index)> on_write;
};

PacingStats run_pacing(const PacingInput& in, PacingHooks& hooks, std::uint64_t& written) {
    PacingStats stats;
    // The frame slots keep their time only if this thread is not queued behind the rest
    // of a busy machine; it sleeps every tick, so a real-time level costs others nothing.
    const auto priority = platform::raise_current_thread_for_timing();
    wgc_capture_log()->info("[WGC] pacing thread scheduling: {}", priority.how);
    const std::uint32_t rate = pacing_rate(in.fps);
    const auto interval = std::chrono::duration_cast<PacingClock::duration>(std::chrono::duration<double>(1.0 / rate));
    // Held until the recording is to begin: its first frame is the screen at that moment.
    if (in.not_before)
        while (!(in.stop && in.stop->load()) && PacingClock::now() < *in.not_before)
            std::this_thread::sleep_for(std::min<PacingClock::duration>(*in.not_before - PacingClock::now(), std::chrono::milliseconds(5)));
    const auto start = PacingClock::now();
    const auto warmup_deadline = start + in.warmup;
    auto next_tick = start;
    std::optional<PacingClock::time_point> first_write;
    bool have_frame = false;
    std::uint64_t tick = 0;
    std::optional<std::pair<std::int32_t, std::int32_t>> logged_origin;
    AwayTracker away;
    away.target_process = platform::window_process(in.window);

    log_origin_diagnostics(in.window);
    if (in.origin) publish_origin(in.window, *in.origin);

    // One write; a failed one gives the pipe up and stops the capture.
    auto write_one = [&] {
        auto r = hooks.write_once();
        if (r) return true;
        hooks.on_write_error(written, r.error().message);
        stats.pipe_failed = true;
        if (in.stop) in.stop->store(true);
        return false;
    };
    while (!(in.stop && in.stop->load())) {
        if (PacingClock::now() - next_tick >= interval) ++stats.late_wakeups;
        if (in.origin) publish_origin(in.window, *in.origin);
        if (away.target_process != 0) away_tick(away);
        ++tick;
        if (in.origin) {
            std::pair<std::int32_t, std::int32_t> o{in.origin->x.load(), in.origin->y.load()};
            if ((!logged_origin || *logged_origin != o) && (!logged_origin || tick % 8 == 0)) {
                wgc_capture_log()->info("[WGC] origin now ({},{}) at frame {}", o.first, o.second, written);
                logged_origin = o;
            }
        }
        bool skip = false;
        bool fresh = false;
        if (hooks.take_frame()) {
            have_frame = true;
            fresh = true;
            ++stats.new_frames;
        } else if (!have_frame && PacingClock::now() <= warmup_deadline) {
            skip = true;
        }
        if (!skip) {
            auto now = PacingClock::now();
            if (!first_write && hooks.wait_first_taken) {
                if (!write_one()) break;
                if (hooks.on_write) hooks.on_write(written);
                ++written;
                fresh = false;
                hooks.wait_first_taken();
                now = PacingClock::now();
                next_tick = now;
                if (hooks.on_schedule) hooks.on_schedule(next_tick);
            }
            if (!first_write) {
                first_write = now;
                if (hooks.on_first_write) hooks.on_first_write(now);
                if (in.progress) {
                    in.progress->rate.store(rate);
                    in.progress->first_write_ticks.store(std::max<std::int64_t>(1, now.time_since_epoch().count()));
                }
            }
            double elapsed = std::chrono::duration<double>(now - *first_write).count();
            std::uint64_t target = pacing_target(elapsed, rate);
            int writes = 0;
            while (written < target && writes < 4) {
                if (!write_one()) break;
                if (writes == 0 && fresh && hooks.on_fresh_write) hooks.on_fresh_write(written);
                if (hooks.on_write) hooks.on_write(written);
                ++written;
                if (writes > 0) ++stats.repeated;
                ++writes;
            }
            if (in.progress) {
                in.progress->written.store(written);
                in.progress->repeated.store(stats.repeated);
            }
            if (stats.pipe_failed) break;
        }
        auto due = next_tick + interval;
        auto now = PacingClock::now();
        if (now >= due) {
            // The slots keep their grid (the grabs are timed to it): the next tick is the
            // latest slot time passed.
            ++stats.overruns;
            next_tick = due;
            while (next_tick + interval <= now) next_tick += interval;
        } else {
            std::this_thread::sleep_until(due);
            next_tick = due;
        }
    }
    if (first_write) {
        double elapsed = std::chrono::duration<double>(PacingClock::now() - *first_write).count();
        double e = elapsed * rate;
        stats.expected = e >= static_cast<double>(std::numeric_limits<std::uint64_t>::max())
                             ? std::numeric_limits<std::uint64_t>::max()
                             : static_cast<std::uint64_t>(std::max(0.0, e));
    }
    away_finish(away);
    stats.written = written;
    if (hooks.encoder_waits) stats.encoder_waits = hooks.encoder_waits();
    return stats;
}

// A frame in the pipe's format, with the size of the picture last painted into it (0 x 0
// while it is all black): where a smaller picture is painted next, the rest is made black.
struct PipeCanvas {
    std::vector<std::uint8_t> bytes;
    std::uint32_t w = 0, h = 0;
};
using Canvas = std::shared_ptr<PipeCanvas>;

// The screen grabbed on a thread of its own at the frame rate, as a graphics capture
// delivers frames: the pacing loop takes the newest finished picture without waiting, so
// a grab that takes long (the X server busy) shows as a repeated picture in its slot, not
// as a late slot. Two frames (8 MB each at 1080p): each grab goes into the one that does
// not hold the newest picture, and the newest is read under the lock, where the pacing
// thread paints it into a canvas (half a millisecond) instead of taking a third frame.
// Given `paint`, each grab is painted in the pipe's format straight into a canvas of the
// pipe's (under the lock, as the grab ends: 3 MB for a 4:2:0 frame at 1080p, not a second
// 8 MB grab), and the pacing thread hands that very canvas to the pipe; given also
// `in_place`, the grabs are painted from where the grabber left them, and no grab frame is
// kept at all. A picture the pacing did not take is painted over by the next grab, so
// that the grabs hold one canvas at the most.
class AsyncFrames {
public:
    // Paints a grab into a canvas (black, or holding an older picture of the size it notes).
    using Paint = std::function<void(const platform::BgraView&, PipeCanvas&)>;
    // A canvas no one else holds, waiting while every one is in use; nothing once the pipe
    // has failed or `give_up` says so.
    using FreeCanvas = std::function<Canvas(const std::function<bool()>& give_up)>;
    using InPlace = std::function<std::optional<platform::BgraView>()>;
    // The newest picture: the grab itself, or, with `paint`, the canvas it was painted into.
    struct Newest {
        const platform::BgraFrame* grab = nullptr;
        Canvas painted;
    };

    AsyncFrames(std::function<bool(platform::BgraFrame&)> grab, std::uint32_t rate, Paint paint = {},
                FreeCanvas free_canvas = {}, InPlace in_place = {}, std::function<double()> grab_time = {})
        : grab_(std::move(grab)),
          paint_(free_canvas ? std::move(paint) : Paint{}),
          free_canvas_(std::move(free_canvas)),
          in_place_(paint_ ? std::move(in_place) : InPlace{}),
          grab_time_(std::move(grab_time)),
          interval_(std::chrono::duration_cast<PacingClock::duration>(std::chrono::duration<double>(1.0 / rate))) {
        thread_ = std::thread([this] { run(); });
    }
    ~AsyncFrames() {
        stopping_.store(true);
        {
            std::lock_guard lk(m_);
            stop_ = true;
        }
        cv_.notify_all();
        if (thread_.joinable()) thread_.join();
    }
    // Hands the newest picture not handed out before to `use` (the grab thread waits to
    // store its next one meanwhile), with the time it was grabbed (Unix ms, the grab's
    // start); false when there is none. Until the first picture has come this waits up
    // to one frame interval for it, so the first slot holds a fresh picture.
    template <class Use>
    bool take(Use&& use, double* grabbed_unix_ms = nullptr) {
        std::unique_lock lk(m_);
        if (!delivered_any_) cv_.wait_for(lk, interval_, [&] { return fresh_; });
        if (!fresh_) return false;
        if (grabbed_unix_ms) *grabbed_unix_ms = ready_at_;
        fresh_ = false;
        delivered_any_ = true;
        return use(paint_ ? Newest{.painted = std::move(painted_)} : Newest{.grab = &ready_});
    }
    // Times the grabs to slots at `slot0` + k intervals: each grab starts `lead` before
    // its slot, so a slot takes the picture grabbed for it.
    void align(PacingClock::time_point slot0, PacingClock::duration lead) {
        {
            std::lock_guard lk(m_);
            grid_ = slot0 - lead;
            regrid_ = true;
        }
        cv_.notify_all();
    }

private:
    void run() {
        // Like the pacing thread, the grabs keep the frame clock and sleep between frames.
        const auto priority = platform::raise_current_thread_for_timing();
        wgc_capture_log()->info("[WGC] grab thread scheduling: {}", priority.how);
        std::unique_lock lk(m_);
        grid_ = PacingClock::now();
        // The next grid point after now: a grab that ran long skips the slots it missed
        // instead of moving the grid.
        const auto next_due = [&] {
            const auto now = PacingClock::now();
            if (now < grid_) return grid_;
            const auto k = (now - grid_) / interval_ + 1;
            return grid_ + k * interval_;
        };
        while (!stop_) {
            // A picture the pacing has not taken is painted over; otherwise the grab needs
            // a canvas of its own.
            const bool needs_canvas = paint_ && painted_ == nullptr;
            lk.unlock();
            // A grab takes its picture as it begins (the pointer, then the screen; what is
            // composed afterwards is of windows that kept their pixels).
            const double before = unix_ms_precise();
            std::optional<platform::BgraView> picture;
            if (in_place_) picture = in_place_();
            else if (grab_(scratch_))
                picture = platform::BgraView{scratch_.pixels.data(), scratch_.width, scratch_.height, std::size_t{scratch_.width} * 4};
            bool got = picture && picture->width != 0 && picture->height != 0;
            // The grab's own time when it knows it (it asks which windows to leave out
            // first): the pointer drawn in is of that moment.
            const double taken = grab_time_ ? grab_time_() : 0.0;
            // The canvas is found before the lock is taken: while the encoder holds every
            // one, the pacing thread still repeats the picture it has.
            Canvas canvas;
            if (got && needs_canvas) {
                canvas = free_canvas_([this] { return stopping_.load(); });
                got = canvas != nullptr;
            }
            lk.lock();
            if (got && paint_) {
                if (painted_ == nullptr) painted_ = std::move(canvas);
                // Taken by the pacing during the grab: a canvas free at once, if there is one.
                if (painted_ == nullptr) painted_ = free_canvas_([] { return true; });
                got = painted_ != nullptr;
                if (got) paint_(*picture, *painted_);
            } else if (got) {
                std::swap(scratch_, ready_);
            }
            if (got) {
                ready_at_ = taken >= before ? taken : before;
                fresh_ = true;
                cv_.notify_all();
            }
            regrid_ = false;
            auto due = next_due();
            while (!stop_ && cv_.wait_until(lk, due, [&] { return stop_ || regrid_; })) {
                if (stop_) break;
                regrid_ = false;
                due = next_due();
            }
        }
    }

    std::function<bool(platform::BgraFrame&)> grab_;
    Paint paint_;
    FreeCanvas free_canvas_;
    InPlace in_place_;
    std::function<double()> grab_time_;
    PacingClock::duration interval_;
    std::mutex m_;
    std::condition_variable cv_;
    platform::BgraFrame scratch_, ready_;  // ready_ stays empty with paint_, scratch_ with in_place_
    Canvas painted_;  // the newest painted picture, until the pacing takes it
    std::atomic<bool> stopping_{false};
    double ready_at_ = 0;
    PacingClock::time_point grid_{};
    bool regrid_ = false;
    bool fresh_ = false;
    bool delivered_any_ = false;
    bool stop_ = false;
    std::thread thread_;
};

// The encoder's pipe written from a thread of its own, so that the pacing loop never
// waits while FFmpeg reads a frame (8 MB at 1080p as BGRA, 3 MB as 4:2:0, several
// pipe-fulls): a busy machine that keeps the encoder off the CPU for a moment delays the
// writes, not the captures. Frames wait in a pool of canvases that grows while the encoder
// is behind (sixteen at most, half a second at 30 fps, and at most 128 MB; four at least);
// a repeated picture is the same canvas queued again. Only when every canvas is waiting
// does the one painting the next picture (the pacing loop, or the grab thread of a 4:2:0
// pipe) wait.
class PipeFeeder {
public:
    static constexpr std::size_t kMinCanvases = 4;
    static constexpr std::size_t kMaxCanvases = 16;
    static constexpr std::size_t kCanvasBudget = std::size_t{128} << 20;
    // Made at the start: the frame on the pipe (repeated while no newer one is painted)
    // and the one painted next, which the grab and the pipe need to run side by side. An
    // encoder that keeps up needs no more; one that falls behind gets more as it holds
    // them (a canvas is made black within a frame, 3 MB at 1080p).
    static constexpr std::size_t kFirstCanvases = 2;

    // Canvases of w x h in the pipe's format, black at first. No black frame is kept to
    // copy from: each is painted black where it lies.
    PipeFeeder(int fd, PipePixels pixels, std::uint32_t w, std::uint32_t h)
        : fd_(fd),
          pixels_(pixels),
          w_(w),
          h_(h),
          max_canvases_(std::clamp<std::size_t>(kCanvasBudget / std::max<std::size_t>(pipe_frame_bytes(pixels, w, h), 1),
                                                kMinCanvases, kMaxCanvases)),
          max_queued_(2 * max_canvases_) {
        for (std::size_t i = 0; i < kFirstCanvases; ++i) pool_.push_back(black_canvas());
        thread_ = std::thread([this] { run(); });
    }
    ~PipeFeeder() { finish(); }

    // A canvas that no one else holds (neither queued nor on the pipe nor being painted),
    // to paint the next picture in; it notes the size of the picture it holds, so that the
    // painter clears it when the picture's size differs. Nothing once the pipe has failed,
    // or when `give_up` says so while every canvas is in use.
    Canvas free_canvas(const std::function<bool()>& give_up = {}) {
        std::unique_lock lk(m_);
        bool waited = false;
        for (;;) {
            for (const auto& canvas : pool_) {
                if (canvas.use_count() == 1 && canvas != current_) return canvas;
            }
            if (error_) return nullptr;
            if (pool_.size() < max_canvases_) {
                pool_.push_back(black_canvas());
                return pool_.back();
            }
            if (give_up && give_up()) return nullptr;
            if (!waited) ++waits_;
            waited = true;
            if (give_up) space_.wait_for(lk, std::chrono::milliseconds(50));
            else space_.wait(lk);
        }
    }
    // Paints a canvas black.
    void clear(PipeCanvas& canvas) const {
        canvas.bytes.resize(pipe_frame_bytes(pixels_, w_, h_));
        clear_pipe_frame(pixels_, canvas.bytes.data(), w_, h_);
        canvas.w = canvas.h = 0;
    }
    // Paints a picture into a canvas, on black where it is smaller than the canvas.
    void paint(const platform::BgraView& picture, PipeCanvas& canvas) const {
        if (picture.width != canvas.w || picture.height != canvas.h) {
            if (canvas.w != 0 || canvas.h != 0) clear(canvas);
            canvas.w = picture.width;
            canvas.h = picture.height;
        }
        paint_pipe_frame(pixels_, picture, canvas.bytes.data(), w_, h_);
    }
    void set_current(const Canvas& c) {
        std::lock_guard lk(m_);
        current_ = c;
    }
    // Queues the current canvas once more; an error once the pipe has failed.
    Result<void> queue_current() {
        std::unique_lock lk(m_);
        if (queue_.size() >= max_queued_ && !error_) ++waits_;
        space_.wait(lk, [&] { return queue_.size() < max_queued_ || error_; });
        if (error_) return fail("{}", *error_);
        queue_.push_back(current_);
        ready_.notify_one();
        return {};
    }
    // Writes what is queued and ends the thread; the frames written.
    std::uint64_t finish() {
        {
            std::lock_guard lk(m_);
            closing_ = true;
            ready_.notify_one();
        }
        if (thread_.joinable()) thread_.join();
        return written_;
    }
    std::uint64_t written() {
        std::lock_guard lk(m_);
        return written_;
    }
    // How often a canvas or a queue place had to be waited for.
    std::uint64_t waits() {
        std::lock_guard lk(m_);
        return waits_;
    }
    // Waits until the pipe has taken one frame or failed, or `stop` is set.
    void wait_first_taken(const std::atomic<bool>* stop) {
        std::unique_lock lk(m_);
        while (written_ == 0 && !error_ && !(stop && stop->load())) space_.wait_for(lk, std::chrono::milliseconds(50));
    }

private:
    Canvas black_canvas() const {
        auto canvas = std::make_shared<PipeCanvas>();
        clear(*canvas);
        return canvas;
    }

    void run() {
        // It waits on the encoder's pipe most of the time; when the pipe has room, the
        // frame goes at once, not after the machine's other work.
        const auto priority = platform::raise_current_thread_for_timing();
        wgc_capture_log()->info("[WGC] encoder feed thread scheduling: {}", priority.how);
        std::unique_lock lk(m_);
        for (;;) {
            ready_.wait(lk, [&] { return !queue_.empty() || closing_; });
            if (queue_.empty()) return;
            Canvas frame = queue_.front();
            lk.unlock();
            auto r = frame && !frame->bytes.empty() ? write_all_fd(fd_, frame->bytes.data(), frame->bytes.size())
                                                    : Result<void>{};
            lk.lock();
            queue_.pop_front();
            frame.reset();
            if (!r) {
                error_ = r.error().message;
                queue_.clear();
                space_.notify_all();
                return;
            }
            ++written_;
            space_.notify_all();
        }
    }

    int fd_;
    const PipePixels pixels_;
    const std::uint32_t w_, h_;
    std::size_t max_canvases_;
    std::size_t max_queued_;
    std::mutex m_;
    std::condition_variable ready_, space_;
    std::vector<Canvas> pool_;
    Canvas current_;
    std::deque<Canvas> queue_;
    std::optional<std::string> error_;
    std::uint64_t written_ = 0;
    std::uint64_t waits_ = 0;
    bool closing_ = false;
    std::thread thread_;
};

}  // namespace

std::uint64_t PacingProgress::lost_by(std::chrono::steady_clock::time_point now) const {
    const std::int64_t first = first_write_ticks.load();
    const std::uint32_t r = rate.load();
    if (first == 0 || r == 0) return 0;
    const PacingClock::time_point at{PacingClock::duration(first)};
    const double elapsed = std::chrono::duration<double>(now - at).count();
    // Due by now as the stop counts them (whole frames of the elapsed time); one in the
    // writing does not count.
    const auto due = static_cast<std::uint64_t>(std::max(0.0, elapsed * r));
    const std::uint64_t w = written.load();
    return repeated.load() + (due > w + 1 ? due - w - 1 : 0);
}

std::uint64_t unix_ms_now() {
    auto d = std::chrono::nanoseconds(steady_unix_ns());
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

double unix_ms_precise() {
    return steady_unix_ms();
}

void FrameClock::note(std::uint64_t index, double grabbed_unix_ms, std::uint32_t rate) {
    if (index == 0 || rate == 0 || !(grabbed_unix_ms > 0)) return;
    std::lock_guard lk(m_);
    if (zero_ || closed_) return;
    rate_ = rate;
    samples_.push_back(grabbed_unix_ms - static_cast<double>(index) * 1000.0 / rate);
    cv_.notify_all();
    if (samples_.size() < kSamples) return;
    std::nth_element(samples_.begin(), samples_.begin() + samples_.size() / 2, samples_.end());
    zero_ = samples_[samples_.size() / 2];
    for (const auto& [i, at] : pending_) keep_offset(i, at);
    pending_.clear();
    pending_.shrink_to_fit();
    cv_.notify_all();
}

void FrameClock::note_written(std::uint64_t index, double grabbed_unix_ms, std::uint32_t rate) {
    if (rate == 0 || !(grabbed_unix_ms > 0)) return;  // black before the first picture
    std::lock_guard lk(m_);
    if (closed_) return;
    if (rate_ == 0) rate_ = rate;
    if (!zero_) pending_.emplace_back(index, grabbed_unix_ms);
    else keep_offset(index, grabbed_unix_ms);
}

void FrameClock::keep_offset(std::uint64_t index, double grabbed_unix_ms) {
    const double slot = *zero_ + static_cast<double>(index) * 1000.0 / rate_;
    const double off = grabbed_unix_ms - slot;
    if (std::abs(off) > kNotedOffsetMs) offsets_.emplace_back(index, off);
}

FrameClock::Offsets FrameClock::offsets() {
    std::lock_guard lk(m_);
    if (!zero_) return {};
    Offsets out{rate_, offsets_};
    std::sort(out.frames.begin(), out.frames.end());
    return out;
}

FrameClock::Offsets FrameClock::take_new() {
    std::lock_guard lk(m_);
    if (!zero_) return {};
    Offsets out{rate_, {offsets_.begin() + static_cast<std::ptrdiff_t>(taken_), offsets_.end()}};
    taken_ = offsets_.size();
    return out;
}

std::optional<double> FrameClock::wait_zero(std::chrono::milliseconds timeout) {
    std::unique_lock lk(m_);
    cv_.wait_for(lk, timeout, [&] { return zero_.has_value() || closed_; });
    return zero_;
}

bool FrameClock::wait_first(std::chrono::milliseconds timeout) {
    std::unique_lock lk(m_);
    return cv_.wait_for(lk, timeout, [&] { return !samples_.empty() || zero_.has_value() || closed_; }) &&
           (!samples_.empty() || zero_.has_value());
}

void FrameClock::close() {
    std::lock_guard lk(m_);
    closed_ = true;
    cv_.notify_all();
}

Result<WgcCapture> create_window_capture_item(platform::NativeWindow window, bool capture_cursor) {
    auto frame = platform::window_frame(window);
    if (!frame) return fail("CreateForWindow failed (window not capturable?): no such window {:#x}", window);
    auto g = platform::ScreenGrabber::open(*frame);
    if (!g) return fail("CreateForWindow failed (window not capturable?): {}", g.error().message);
    WgcCapture c;
    c.grabber = std::move(*g);
    c.window = window;
    c.capture_cursor = capture_cursor;
    return c;
}

Result<WgcCapture> create_capture_item_for_monitor(bool capture_cursor) {
    auto g = platform::ScreenGrabber::open(platform::primary_output_rect());
    if (!g) return fail("CreateForMonitor failed: {}", g.error().message);
    WgcCapture c;
    c.grabber = std::move(*g);
    c.capture_cursor = capture_cursor;
    return c;
}

Result<WgcCapture> create_capture_item_for_area(platform::ScreenRect area, bool capture_cursor) {
    auto screen = platform::screen_rect();
    if (!screen) return fail("the screen cannot be read: {}", screen.error().message);
    if (area.width == 0 || area.height == 0 || area.x < 0 || area.y < 0 ||
        static_cast<long>(area.x) + area.width > static_cast<long>(screen->width) ||
        static_cast<long>(area.y) + area.height > static_cast<long>(screen->height))
        return fail("the area {}x{} at ({},{}) does not lie on the {}x{} screen", area.width, area.height, area.x, area.y,
                    screen->width, screen->height);
    auto g = platform::ScreenGrabber::open(area);
    if (!g) return fail("{}", g.error().message);
    WgcCapture c;
    c.grabber = std::move(*g);
    c.capture_cursor = capture_cursor;
    return c;
}

void draw_premultiplied(const platform::BgraView& frame, const std::vector<std::uint8_t>& src, std::uint32_t w,
                        std::uint32_t h, int left, int top) {
    if (src.size() < static_cast<std::size_t>(w) * h * 4) return;
    for (std::uint32_t j = 0; j < h; ++j) {
        long fy = static_cast<long>(top) + j;
        if (fy < 0 || fy >= static_cast<long>(frame.height)) continue;
        for (std::uint32_t i = 0; i < w; ++i) {
            long fx = static_cast<long>(left) + i;
            if (fx < 0 || fx >= static_cast<long>(frame.width)) continue;
            const std::uint8_t* s = &src[(static_cast<std::size_t>(j) * w + i) * 4];
            unsigned a = s[3];
            if (a == 0) continue;
            std::uint8_t* d = frame.pixels + static_cast<std::size_t>(fy) * frame.stride + static_cast<std::size_t>(fx) * 4;
            for (int c = 0; c < 3; ++c) d[c] = static_cast<std::uint8_t>(std::min(255u, s[c] + d[c] * (255 - a) / 255));
        }
    }
}

void draw_premultiplied(platform::BgraFrame& frame, const std::vector<std::uint8_t>& src, std::uint32_t w,
                        std::uint32_t h, int left, int top) {
    if (frame.pixels.size() < static_cast<std::size_t>(frame.width) * frame.height * 4) return;
    draw_premultiplied(platform::BgraView{frame.pixels.data(), frame.width, frame.height, std::size_t{frame.width} * 4}, src,
                       w, h, left, top);
}

const platform::BgraFrame* latest_frame_bgra(WgcCapture& capture) {
    return grab_frame_into(capture, capture.frame) ? &capture.frame : nullptr;
}

namespace {

void set_left_out(platform::ScreenGrabber& grabber, platform::LeftOut out) {
    (void)grabber.set_excluded_windows(std::move(out.windows), std::move(out.parts));
}

// A grab of the capture by `grab` (the picture, or nothing), the window followed and the
// pointer drawn in as it was when the grab began, so arrow and picture are of one moment.
template <class Grab>
std::optional<platform::BgraView> grab_with_pointer(WgcCapture& capture, Grab&& grab) {
    if (capture.closed || !capture.grabber) return std::nullopt;
    if (capture.window != 0) {
        auto f = platform::window_frame(capture.window);
        if (!f) return std::nullopt;
        if (!(capture.grabber->area() == *f) && !capture.grabber->set_area(*f)) return std::nullopt;
    }
    if (capture.left_out) set_left_out(*capture.grabber, capture.left_out());
    // The grab's time and the pointer are taken as the grabber is about to take the pixels
    // (once it has learnt where every window lies, which on a desktop of many windows
    // takes a while): picture, pointer and time are of one moment.
    capture.grabbed_unix_ms = unix_ms_precise();
    std::optional<platform::PointerImage> pointer;
    bool sampled = false;
    capture.grabber->set_before_read([&] {
        const double before = unix_ms_precise();
        if (capture.capture_cursor) pointer = platform::pointer_image();
        capture.grabbed_unix_ms = (before + unix_ms_precise()) / 2;
        sampled = true;
    });
    std::optional<platform::BgraView> picture = grab();
    capture.grabber->set_before_read({});
    if (!sampled && capture.capture_cursor) pointer = platform::pointer_image();
    if (picture && pointer) {
        auto area = capture.grabber->area();
        draw_premultiplied(*picture, pointer->bgra_premultiplied, pointer->width, pointer->height,
                           pointer->x - pointer->hot_x - area.x, pointer->y - pointer->hot_y - area.y);
    }
    return picture;
}

}  // namespace

bool grab_frame_into(WgcCapture& capture, platform::BgraFrame& out) {
    return grab_with_pointer(capture, [&]() -> std::optional<platform::BgraView> {
               if (!capture.grabber->grab(out)) return std::nullopt;
               return platform::BgraView{out.pixels.data(), out.width, out.height, std::size_t{out.width} * 4};
           })
        .has_value();
}

std::optional<platform::BgraView> grab_frame_in_place(WgcCapture& capture) {
    return grab_with_pointer(capture, [&]() -> std::optional<platform::BgraView> {
        auto picture = capture.grabber->grab_in_place();
        if (!picture) return std::nullopt;
        return *picture;
    });
}

std::optional<ChangedPicture> grab_changed_in_place(WgcCapture& capture) {
    if (capture.closed || !capture.grabber) return std::nullopt;
    auto& grabber = *capture.grabber;
    if (capture.window != 0) {
        auto f = platform::window_frame(capture.window);
        if (!f) return std::nullopt;
        if (!(grabber.area() == *f) && !grabber.set_area(*f)) return std::nullopt;
    }
    if (capture.left_out) set_left_out(grabber, capture.left_out());
    if (!capture.follows_changes) {
        capture.follows_changes = true;
        if (!grabber.follow_changes()) wgc_capture_log()->info("[WGC] no Damage extension: every grab takes the whole screen");
    }
    std::vector<platform::RowBand> rows = grabber.take_changed_rows();
    const auto area = grabber.area();
    // The pointer as it is now; its rows are taken from the screen again wherever it is
    // drawn (never drawn twice over itself), and where it was drawn before it moved.
    capture.grabbed_unix_ms = unix_ms_precise();
    std::optional<platform::PointerImage> pointer;
    std::optional<WgcCapture::DrawnPointer> now;
    if (capture.capture_cursor) pointer = platform::pointer_image();
    if (pointer && pointer->width > 0 && pointer->height > 0) {
        WgcCapture::DrawnPointer p{pointer->x - pointer->hot_x - area.x, pointer->y - pointer->hot_y - area.y, pointer->width,
                                   pointer->height, pointer->serial};
        if (p.top < static_cast<long>(area.height) && p.top + static_cast<long>(p.height) > 0 &&
            p.left < static_cast<long>(area.width) && p.left + static_cast<long>(p.width) > 0)
            now = p;
    }
    auto rows_of = [&](const WgcCapture::DrawnPointer& p) {
        const long top = std::max<long>(0, p.top), bottom = std::min<long>(area.height, p.top + static_cast<long>(p.height));
        return platform::RowBand{static_cast<std::uint32_t>(top), static_cast<std::uint32_t>(std::max(top, bottom))};
    };
    const bool moved = now != capture.drawn_pointer;
    if (moved && capture.drawn_pointer) rows.push_back(rows_of(*capture.drawn_pointer));
    if (now && (moved || platform::row_bands_meet(rows, rows_of(*now)))) rows.push_back(rows_of(*now));
    capture.drawn_pointer.reset();
    auto picture = grabber.grab_rows_in_place(rows);
    if (!picture) return std::nullopt;
    if (now) {
        // Taken again with the rest (or untouched since it was drawn, then not moved).
        if (platform::row_bands_meet(rows, rows_of(*now)))
            draw_premultiplied(*picture, pointer->bgra_premultiplied, pointer->width, pointer->height, now->left, now->top);
        capture.drawn_pointer = now;
    }
    return ChangedPicture{*picture, std::move(rows)};
}

void close_winrt_object(WgcCapture& capture) {
    capture.closed = true;
    capture.grabber.reset();
}

void publish_origin(platform::NativeWindow window, CaptureOrigin& origin) {
    if (window == 0) return;
    if (auto f = platform::window_frame(window)) {
        origin.x.store(f->x);
        origin.y.store(f->y);
    }
}

void log_origin_diagnostics(platform::NativeWindow window) {
    if (window == 0) return;
    auto f = platform::window_frame(window);
    platform::ScreenRect r = f.value_or(platform::ScreenRect{});
    // X has no separate "extended frame"; the same rectangle is reported twice.
    wgc_capture_log()->info("[WGC] origin diag: WindowRect=({},{},{}x{}) ok={} DWM=({},{},{}x{}) ok={}", r.x, r.y, r.width,
                   r.height, f.has_value(), r.x, r.y, r.width, r.height, f.has_value());
}

void away_update(AwayTracker& t, std::uint32_t fg, std::uint64_t now) {
    if (t.target_process == 0) return;
    bool other = fg != 0 && fg != t.target_process;
    if (other && !t.away) {
        t.away = true;
        t.away_since = now;
    } else if (!other && t.away) {
        push_away_span(t.away_since, now);
        t.away = false;
    }
}

void away_tick(AwayTracker& t) {
    if (t.target_process == 0) return;
    away_update(t, platform::window_process(platform::foreground_window()), unix_ms_now());
}

void away_finish(AwayTracker& t) {
    if (t.away) push_away_span(t.away_since, unix_ms_now());
    t.away = false;
}

std::vector<std::pair<std::uint64_t, std::uint64_t>> take_away_spans() {
    std::lock_guard lk(g_away_mutex);
    return std::exchange(g_away_spans, {});
}

std::uint32_t pacing_rate(std::uint32_t fps) { return fps == 0 ? 1 : std::min<std::uint32_t>(fps, 120); }

std::uint64_t pacing_target(double elapsed, std::uint32_t rate) {
    double t = std::floor(elapsed * rate);
    if (!(t >= 0)) return 1;
    if (t >= static_cast<double>(std::numeric_limits<std::uint64_t>::max()) - 1)
        return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(t) + 1;
}

PacingStats wgc_pacing_writer(PacingInput input, platform::UniqueFd pipe, std::uint32_t cw, std::uint32_t ch,
                              PipePixels pixels) {
    block_sigpipe_on_this_thread();  // the feeder thread started below inherits the mask
    // A larger pipe buffer lets a frame go out in a few writes instead of sixteen.
    if (pipe.valid()) fcntl(pipe.get(), F_SETPIPE_SZ, 1 << 20);
    if (pixels == PipePixels::Yuv420p && !yuv420p_conversion_built_in()) {
        wgc_capture_log()->error("[WGC] this build cannot convert frames to yuv420p; the encoder would misread BGRA");
        if (input.stop) input.stop->store(true);
        return PacingStats{.pipe_failed = true};
    }
    std::uint64_t written = 0;
    PipeFeeder feeder(pipe.get(), pixels, cw, ch);
    feeder.set_current(feeder.free_canvas());  // black until a picture comes
    // A 4:2:0 pipe has each grab converted by the grab thread straight into the canvas the
    // pipe is given (3 MB at 1080p, where a grab is 8); BGRA keeps the grab, which is what
    // the pipe takes, and the pacing thread copies it into a canvas.
    AsyncFrames::Paint paint;
    AsyncFrames::FreeCanvas free_canvas;
    if (pixels == PipePixels::Yuv420p) {
        paint = [&feeder](const platform::BgraView& f, PipeCanvas& canvas) { feeder.paint(f, canvas); };
        free_canvas = [&feeder](const std::function<bool()>& give_up) { return feeder.free_canvas(give_up); };
    }
    std::optional<AsyncFrames> frames;
    if (input.grab_into || (paint && input.grab_in_place)) {
        frames.emplace(input.grab_into, pacing_rate(input.fps), paint, free_canvas, input.grab_in_place, input.grab_time);
    } else if (input.next_frame) {
        frames.emplace(
            [next = input.next_frame](platform::BgraFrame& out) {
                const platform::BgraFrame* f = next();
                if (f != nullptr) out = *f;
                return f != nullptr;
            },
            pacing_rate(input.fps), paint, free_canvas);
    }
    PacingHooks hooks;
    // A converted picture goes to the pipe in the canvas it was painted in; a grab is
    // copied into a free canvas here, on the pacing thread, well inside a frame.
    double grabbed_at = 0;
    // When the picture the pipe's current canvas holds was grabbed (0: black, none yet).
    double current_grabbed_at = 0;
    hooks.take_frame = [&]() -> bool {
        if (!frames) return false;
        // For a grab, the canvas first (while every one is queued this waits for one), so
        // the grab thread waits only for the copy itself; a canvas not painted stays free.
        Canvas canvas;
        if (!paint) {
            canvas = feeder.free_canvas();
            if (canvas == nullptr) return false;  // the pipe failed: the next write says so
        }
        const bool taken = frames->take(
            [&](const AsyncFrames::Newest& newest) {
                if (newest.painted != nullptr) {
                    feeder.set_current(newest.painted);
                    return true;
                }
                if (newest.grab == nullptr || canvas == nullptr) return false;
                const platform::BgraFrame& f = *newest.grab;
                if (f.width == 0 || f.height == 0) return false;
                if (f.width != canvas->w || f.height != canvas->h) {
                    feeder.clear(*canvas);
                    canvas->w = f.width;
                    canvas->h = f.height;
                }
                paint_pipe_frame(pixels, f, canvas->bytes.data(), cw, ch);
                feeder.set_current(canvas);
                return true;
            },
            &grabbed_at);
        if (taken) current_grabbed_at = grabbed_at;
        return taken;
    };
    hooks.write_once = [&]() -> Result<void> { return feeder.queue_current(); };
    hooks.wait_first_taken = [&] { feeder.wait_first_taken(input.stop.get()); };
    hooks.encoder_waits = [&] { return feeder.waits(); };
    const std::uint32_t slot_rate = pacing_rate(input.fps);
    hooks.on_fresh_write = [&](std::uint64_t index) {
        if (input.clock) input.clock->note(index, current_grabbed_at, slot_rate);
    };
    hooks.on_write = [&](std::uint64_t index) {
        if (input.clock) input.clock->note_written(index, current_grabbed_at, slot_rate);
    };
    hooks.on_schedule = [&](PacingClock::time_point slot0) {
        if (frames) frames->align(slot0, std::chrono::duration_cast<PacingClock::duration>(std::chrono::duration<double>(0.5 / slot_rate)));
    };
    hooks.on_write_error = [&feeder](std::uint64_t, const std::string& e) {
        wgc_capture_log()->error("[WGC] encoder pipe broken after {} frames: {}", feeder.written(), e);
    };
    PacingStats stats = run_pacing(input, hooks, written);
    if (input.clock) input.clock->close();
    frames.reset();
    written = feeder.finish();
    stats.written = written;
    const std::uint32_t rate = pacing_rate(input.fps);
    if (stats.expected > 0 || written > 0) {
        std::uint64_t deficit = stats.expected > written ? stats.expected - written : 0;
        if (deficit > rate)
            wgc_capture_log()->warn("[WGC] frame deficit at stop: wrote {} expected {} ({}s behind) — encoder can't sustain "
                           "this fps/size",
                           written, stats.expected, deficit / rate);
        else
            wgc_capture_log()->info("[WGC] frame accounting OK: wrote {} expected {}", written, stats.expected);
    }
    pipe.reset();
    wgc_capture_log()->info("[WGC] pacing thread ended ({} frames written)", written);
    return stats;
}

PacingStats wgc_pacing_writer(WgcCapture capture, std::shared_ptr<CaptureOrigin> origin,
                              std::shared_ptr<std::atomic<bool>> stop, platform::NativeWindow window,
                              platform::UniqueFd pipe, std::uint32_t fps, std::uint32_t cw, std::uint32_t ch,
                              PipePixels pixels) {
    PacingInput in;
    in.grab_into = [&capture](platform::BgraFrame& out) { return grab_frame_into(capture, out); };
    in.grab_in_place = [&capture] { return grab_frame_in_place(capture); };
    in.grab_time = [&capture] { return capture.grabbed_unix_ms; };
    in.origin = std::move(origin);
    in.stop = std::move(stop);
    in.window = window;
    in.fps = fps;
    auto stats = wgc_pacing_writer(std::move(in), std::move(pipe), cw, ch, pixels);
    close_winrt_object(capture);
    return stats;
}

void FirstFrameSender::send(PacingClock::time_point t) {
    std::lock_guard lk(m_);
    if (value_ || closed_) return;
    value_ = t;
    cv_.notify_all();
}

void FirstFrameSender::close() {
    std::lock_guard lk(m_);
    closed_ = true;
    cv_.notify_all();
}

std::optional<PacingClock::time_point> FirstFrameSender::wait_for(std::chrono::milliseconds timeout) {
    std::unique_lock lk(m_);
    cv_.wait_for(lk, timeout, [&] { return value_.has_value() || closed_; });
    return value_;
}

PacingStats wgc_zero_copy_writer(std::shared_ptr<FirstFrameSender> first_frame, MfWriter writer, PacingInput input) {
    std::uint64_t written = writer.frames_written;
    PacingHooks hooks;
    hooks.take_frame = [&]() -> bool {
        const platform::BgraFrame* f = input.next_frame ? input.next_frame() : nullptr;
        if (!f || f->width == 0 || f->height == 0) return false;
        copy_frame_to_ring(writer, *f);
        return true;
    };
    hooks.write_once = [&]() -> Result<void> { return write_surface_sample(writer); };
    hooks.on_first_write = [&](PacingClock::time_point t) {
        if (first_frame) first_frame->send(t);
    };
    hooks.on_write_error = [](std::uint64_t n, const std::string& e) {
        wgc_capture_log()->error("[WGC-ZC] WriteSample failed after {} frames: {}", n, e);
    };
    PacingStats stats = run_pacing(input, hooks, written);
    auto fin = finalize_mf_writer(std::move(writer));
    if (fin) wgc_capture_log()->info("[WGC-ZC] Finished, {} frames", *fin);
    else wgc_capture_log()->error("[WGC-ZC] finalize failed (the video may not play): {}", fin.error().message);
    if (first_frame) first_frame->close();
    return stats;
}

}  // namespace velkaro::capture
