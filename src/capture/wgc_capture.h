// Graphics capture of one window or of the primary monitor, the frame pacing that feeds
// a capture into an encoder at a constant rate, and the small trackers a capture thread
// keeps current for the input log (window origin, away spans).
//
// On Linux a capture grabs the screen through the screen-capture seam (MIT-SHM): a
// monitor capture grabs the primary output, a window capture grabs the window's frame
// on the screen wherever it is now. The pointer is drawn in from XFixes when asked.
// Log tag "[WGC]" (pacing into a pipe) and "[WGC-ZC]" (pacing into the video writer).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "capture/pipe_pixels.h"
#include "platform/process.h"
#include "platform/screen_capture.h"
#include "util/result.h"

namespace velkaro::capture {

struct MfWriter;

// One running capture. Created on any thread; then used by one thread at a time.
struct WgcCapture {
    std::unique_ptr<platform::ScreenGrabber> grabber;
    platform::NativeWindow window = 0;  // 0 for the monitor
    bool capture_cursor = false;
    platform::BgraFrame frame;          // the newest frame, reused
    bool closed = false;
    // The windows and parts of windows left out of every picture (the record HUD, the live
    // overlays, a toolbar over the drawing), asked before each grab; nothing is left out
    // when not set.
    std::function<platform::LeftOut()> left_out;
    // When the newest grab read the pointer and took the screen (Unix ms, with a fraction):
    // after the windows left out were asked, which can take a few milliseconds.
    double grabbed_unix_ms = 0;
    // grab_changed_in_place's bookkeeping: whether it asked the grabber to follow the
    // screen's changes, and where it drew which pointer into the picture (area
    // coordinates of the pointer picture's top-left, its size and cursor serial).
    bool follows_changes = false;
    struct DrawnPointer {
        int left = 0, top = 0;
        std::uint32_t width = 0, height = 0;
        std::uint64_t serial = 0;
        bool operator==(const DrawnPointer&) const = default;
    };
    std::optional<DrawnPointer> drawn_pointer;
};

// A capture of the window's area, following the window. Fails when the window does not
// exist or lies off the screen.
Result<WgcCapture> create_window_capture_item(platform::NativeWindow window, bool capture_cursor);
// A capture of the primary monitor (the output containing (0, 0)).
Result<WgcCapture> create_capture_item_for_monitor(bool capture_cursor);
// A capture of one area of the screen (a region recording). Fails when the area does not
// lie wholly on the screen.
Result<WgcCapture> create_capture_item_for_area(platform::ScreenRect area, bool capture_cursor);
// The newest frame, or nothing (closed capture, vanished window, refused grab). The
// pointer is drawn in when the capture asked for it. Valid until the next call.
const platform::BgraFrame* latest_frame_bgra(WgcCapture& capture);
// The same into `out` (its buffer reused); whether there was a frame.
bool grab_frame_into(WgcCapture& capture, platform::BgraFrame& out);
// The same in the grabber's own picture (no copy; see ScreenGrabber::grab_in_place),
// valid until the next grab; nothing when there was no frame.
std::optional<platform::BgraView> grab_frame_in_place(WgcCapture& capture);
// A grab that asks the server only for what changed: the picture (the grabber's own, as
// grab_frame_in_place, the pointer drawn in) and the rows of it that differ from the
// previous such grab's picture, the pointer's old and new places included. No rows: the
// picture is the previous one. The first grab, and any after another kind of grab, has
// every row.
struct ChangedPicture {
    platform::BgraView picture;
    std::vector<platform::RowBand> rows;
};
std::optional<ChangedPicture> grab_changed_in_place(WgcCapture& capture);
// Stops the capture; later polls give nothing.
void close_winrt_object(WgcCapture& capture);

// Blends a premultiplied BGRA pointer picture into a BGRA frame with its top-left at
// (left, top), clipped to the frame.
void draw_premultiplied(platform::BgraFrame& frame, const std::vector<std::uint8_t>& bgra_premul,
                        std::uint32_t w, std::uint32_t h, int left, int top);
void draw_premultiplied(const platform::BgraView& frame, const std::vector<std::uint8_t>& bgra_premul,
                        std::uint32_t w, std::uint32_t h, int left, int top);

// The capture origin tracker: the captured window's top-left on the screen, (0, 0) for a
// monitor. Written by the capture thread, read by the input-log collector.
struct CaptureOrigin {
    std::atomic<std::int32_t> x{0};
    std::atomic<std::int32_t> y{0};
};

// Stores the window's current top-left into the tracker; unchanged when the window cannot
// be read (always so for a monitor capture).
void publish_origin(platform::NativeWindow window, CaptureOrigin& origin);
// One diagnostic line about the window's frame ("[WGC] origin diag: ..."); nothing for 0.
void log_origin_diagnostics(platform::NativeWindow window);

// Notes when another program's window is in front of the captured one.
struct AwayTracker {
    bool away = false;
    std::uint64_t away_since = 0;      // Unix ms
    std::uint32_t target_process = 0;  // 0 switches the tracker off
};
// Updates the tracker from a foreground process id (0 = unknown) at `now_ms`.
void away_update(AwayTracker& tracker, std::uint32_t foreground_process, std::uint64_t now_ms);
// The same from the window in front now.
void away_tick(AwayTracker& tracker);
// Closes an open away stretch (the capture thread's last call).
void away_finish(AwayTracker& tracker);
// Takes (and empties) the process-wide away-span list: (start, end) Unix ms pairs.
std::vector<std::pair<std::uint64_t, std::uint64_t>> take_away_spans();
// The recording clock (util/steady_unix.h) in whole ms.
std::uint64_t unix_ms_now();

// ---- Frame pacing -----------------------------------------------------------------------

using PacingClock = std::chrono::steady_clock;

// Rate from a requested fps: 0 reads as 1, above 120 is cut to 120.
std::uint32_t pacing_rate(std::uint32_t fps);
// floor(elapsed * rate) + 1, saturating.
std::uint64_t pacing_target(double elapsed_seconds, std::uint32_t rate);

struct PacingStats {
    std::uint64_t written = 0;    // frames put on the pipe (or samples written)
    std::uint64_t repeated = 0;   // catch-up writes beyond the first of a tick
    std::uint64_t expected = 0;   // trunc(elapsed * rate) at the stop
    std::uint64_t new_frames = 0; // ticks that received a fresh picture
    // Where late slots come from: ticks that began a frame or more after their time (the
    // thread was not scheduled), ticks whose own work ran past the next slot, and waits
    // for the encoder (every canvas or queue place taken).
    std::uint64_t late_wakeups = 0;
    std::uint64_t overruns = 0;
    std::uint64_t encoder_waits = 0;
    bool pipe_failed = false;
};

// How the pacing thread is doing while it runs, for a watcher that tells the person when
// frames are being lost: when the first frame was written (PacingClock ticks since its
// epoch; 0 before it), the frames written and the pictures repeated to catch up so far.
// Frames lost at a moment = repeated + the slots due by then and not yet written.
struct PacingProgress {
    std::atomic<std::int64_t> first_write_ticks{0};
    std::atomic<std::uint64_t> written{0};
    std::atomic<std::uint64_t> repeated{0};
    std::atomic<std::uint32_t> rate{0};
    // Frames lost by `now` (0 before the first write).
    std::uint64_t lost_by(std::chrono::steady_clock::time_point now) const;
};

// When the written film's frames were on the screen: frame k shows the screen as it was
// grabbed about `zero + k / rate`. The pacing thread notes the frames it writes with a
// picture grabbed for them; the zero is the median over the first few (frame 0, which
// waited for the encoder to start, is left out), so that a late tick does not move it.
class FrameClock {
public:
    static constexpr std::size_t kSamples = 5;
    // Frame `index` holds a picture grabbed at `grabbed_unix_ms` (milliseconds since the
    // epoch, with a fraction).
    void note(std::uint64_t index, double grabbed_unix_ms, std::uint32_t rate);
    // Frame `index` went out holding the picture grabbed at `grabbed_unix_ms` (a repeated
    // picture keeps its grab's time). Kept where it lies more than kNotedOffsetMs from the
    // frame's slot (zero + index / rate).
    void note_written(std::uint64_t index, double grabbed_unix_ms, std::uint32_t rate);
    // The Unix time of frame 0's picture once known; nothing after `timeout` or once closed.
    std::optional<double> wait_zero(std::chrono::milliseconds timeout);
    // Whether the first frame after frame 0 was noted within `timeout` (the frames run
    // on their schedule from then on); false once closed without one.
    bool wait_first(std::chrono::milliseconds timeout);
    void close();

    // Offsets of a grab from its slot that are worth keeping, in ms.
    static constexpr double kNotedOffsetMs = 2.0;
    // The frames whose picture was grabbed away from their slot, as (frame, grab minus
    // slot in ms), frame order, and the rate of the slots; none before the zero is known.
    struct Offsets {
        std::uint32_t rate = 0;
        std::vector<std::pair<std::uint64_t, double>> frames;
    };
    Offsets offsets();
    // The offsets kept since the last call, in the order they were kept, with the rate
    // (none, rate 0, before the zero is known): for the journal that keeps them on the
    // disk while the recording runs.
    Offsets take_new();

private:
    // Keeps (index, grab) as an offset from its slot; the lock is held.
    void keep_offset(std::uint64_t index, double grabbed_unix_ms);

    std::mutex m_;
    std::condition_variable cv_;
    std::vector<double> samples_;
    std::optional<double> zero_;
    bool closed_ = false;
    std::uint32_t rate_ = 0;
    // Written frames noted before the zero was known, then the sparse offsets.
    std::vector<std::pair<std::uint64_t, double>> pending_;
    std::vector<std::pair<std::uint64_t, double>> offsets_;
    std::size_t taken_ = 0;  // offsets_ handed to take_new so far
};

// The recording clock (util/steady_unix.h) in milliseconds since the epoch, with a fraction.
double unix_ms_precise();

// What the pacing thread needs besides the capture. `next_frame` stands for
// latest_frame_bgra when tests or benchmarks feed their own pictures.
struct PacingInput {
    std::function<const platform::BgraFrame*()> next_frame;
    // A capture's grab into a frame of the pacing's own, taken before next_frame: the
    // pipe path then keeps no frame of the capture's besides its own (8 MB at 1080p).
    std::function<bool(platform::BgraFrame&)> grab_into;
    // A capture's grab in a picture of its own, taken before grab_into when the pipe
    // carries 4:2:0: each grab is converted from where it lies, so the pacing keeps no
    // grab frame at all (8 MB at 1080p).
    std::function<std::optional<platform::BgraView>()> grab_in_place;
    // When the grab just made took its picture (Unix ms; WgcCapture::grabbed_unix_ms), for
    // a grab that does some work before it; not set or 0: the grab's call began then.
    std::function<double()> grab_time;
    std::shared_ptr<CaptureOrigin> origin;
    std::shared_ptr<std::atomic<bool>> stop;
    platform::NativeWindow window = 0;
    std::uint32_t fps = 30;
    std::chrono::milliseconds warmup{3000};
    // Told when each written frame's picture was grabbed (the pipe path); none when not set.
    std::shared_ptr<FrameClock> clock;
    // The first frame is written no earlier (a countdown still showing); the encoder and
    // the grabs are running by then.
    std::optional<PacingClock::time_point> not_before;
    // Kept up to date as frames are written, when set.
    std::shared_ptr<PacingProgress> progress;
};

// The pacing thread's body: canvas-sized frames of `pixels` into `pipe` (closed at the
// end) at a constant rate, a picture smaller than the canvas at its top-left on black,
// repeating the last picture, black after the warm-up when no frame ever came, at most 4
// writes per tick. Returns its accounting; Yuv420p in a build that cannot convert fails
// at once (pipe_failed).
PacingStats wgc_pacing_writer(PacingInput input, platform::UniqueFd pipe, std::uint32_t canvas_width,
                              std::uint32_t canvas_height, PipePixels pixels = PipePixels::Bgra);
// The same with a capture as the frame source; the capture is closed at the end.
PacingStats wgc_pacing_writer(WgcCapture capture, std::shared_ptr<CaptureOrigin> origin,
                              std::shared_ptr<std::atomic<bool>> stop, platform::NativeWindow window,
                              platform::UniqueFd pipe, std::uint32_t fps, std::uint32_t canvas_width,
                              std::uint32_t canvas_height, PipePixels pixels = PipePixels::Bgra);

// The instant of the first written sample, sent once.
class FirstFrameSender {
public:
    void send(PacingClock::time_point t);
    std::optional<PacingClock::time_point> wait_for(std::chrono::milliseconds timeout);
    void close();

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::optional<PacingClock::time_point> value_;
    bool closed_ = false;
};

// The writer path: pictures copied into the video writer and written as samples at a
// constant rate; the first sample's instant is sent; the file is finalized at the stop.
PacingStats wgc_zero_copy_writer(std::shared_ptr<FirstFrameSender> first_frame, MfWriter writer, PacingInput input);

}  // namespace velkaro::capture
