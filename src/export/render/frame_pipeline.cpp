// The decode, composite and encode pipeline of one segment: the FFmpeg children, the frame
// queues and the compositing thread.
#include "export/render/frame_pipeline.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "compositing/composite.h"
#include "compositing/strip_pool.h"
#include "compositing/yuv.h"
#include "export/records/export_context.h"
#include "export/records/export_log.h"
#include "export/records/export_steps.h"
#include "export/render/compositor_choice.h"
#include "export/render/frame_geometry.h"
#include "export/render/overlay_elements.h"
#include "export/render/pipeline_args.h"
#include "export/render/timing.h"
#include "media_io/ffmpeg_args.h"
#include "platform/fd_io.h"
#include "platform/process.h"
#include "util/log.h"

namespace velkaro::exporting {

namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;


enum class RecvStatus { Item, Timeout, Disconnected };

// A bounded hand-off queue whose receive can time out, so a waiting stage can look at
// the cancel flag at least every 100 ms.
template <class T>
class Channel {
public:
    explicit Channel(std::size_t cap) : cap_(cap) {}
    bool send(T v) {
        std::unique_lock l(mu_);
        space_.wait(l, [&] { return recv_closed_ || q_.size() < cap_; });
        if (recv_closed_) return false;
        q_.push_back(std::move(v));
        items_.notify_one();
        return true;
    }
    RecvStatus recv_for(T& out, std::chrono::milliseconds wait) {
        std::unique_lock l(mu_);
        items_.wait_for(l, wait, [&] { return !q_.empty() || send_closed_ || recv_closed_; });
        if (!q_.empty() && !recv_closed_) {
            out = std::move(q_.front());
            q_.pop_front();
            space_.notify_one();
            return RecvStatus::Item;
        }
        return (send_closed_ || recv_closed_) ? RecvStatus::Disconnected : RecvStatus::Timeout;
    }
    // Blocks until an item or the end.
    bool recv(T& out) {
        for (;;) {
            auto s = recv_for(out, std::chrono::milliseconds(100));
            if (s == RecvStatus::Item) return true;
            if (s == RecvStatus::Disconnected) return false;
        }
    }
    void close_send() {
        std::lock_guard l(mu_);
        send_closed_ = true;
        items_.notify_all();
    }
    void close_recv() {
        std::lock_guard l(mu_);
        recv_closed_ = true;
        q_.clear();
        space_.notify_all();
        items_.notify_all();
    }
    void close() {
        close_send();
        close_recv();
    }

private:
    std::mutex mu_;
    std::condition_variable items_, space_;
    std::deque<T> q_;
    std::size_t cap_;
    bool send_closed_ = false, recv_closed_ = false;
};
using ByteChannel = Channel<Bytes>;
using ByteChannelPtr = std::shared_ptr<ByteChannel>;

// A stage's free frame buffers: those given back on `pool`, and up to `limit` new ones,
// made the first times none is waiting. A new buffer's zeroed pages are then made by the
// stage that first needs it, beside the others' work, not all before the first frame,
// and buffers the pipeline's pace never calls for are not made at all.
struct FreeBuffers {
    ByteChannelPtr pool;
    std::size_t bytes = 0, limit = 0, made = 0;

    // A buffer given back, else a new one while fewer than `limit` are made; false (and
    // nothing) when it must wait for one, or the pool is closed (`closed` set).
    bool take_at_once(Bytes& out, bool& closed) {
        closed = false;
        const auto s = pool->recv_for(out, std::chrono::milliseconds(0));
        if (s == RecvStatus::Item) return true;
        if (s == RecvStatus::Disconnected) {
            closed = true;
            return false;
        }
        if (made >= limit) return false;
        out = Bytes(bytes, 0);
        ++made;
        return true;
    }
    // Blocks for one; false once the pool is closed.
    bool take(Bytes& out) {
        bool closed = false;
        if (take_at_once(out, closed)) return true;
        return !closed && pool->recv(out);
    }
};

unsigned physical_cores() {
    unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : n;
}

unsigned threads_from_env(const char* name, unsigned fallback) {
    const char* v = std::getenv(name);
    if (v) {
        if (auto n = parse_plain_unsigned(v)) return static_cast<unsigned>(std::clamp<std::uint64_t>(*n, 1, 64));
    }
    return fallback;
}

struct SharedError {
    std::mutex mu;
    std::optional<std::string> text;
    void set(std::string t) {
        std::lock_guard l(mu);
        if (!text) text = std::move(t);
    }
    std::optional<std::string> take() {
        std::lock_guard l(mu);
        return std::exchange(text, std::nullopt);
    }
};

// Decoder output as read, yuv420p frames (`yuv`) or rgb24: the compositor converts the
// yuv420p it reads, only the rows and columns its crop samples. Converting each whole frame
// to rgb24 here first cost about 45% more processor time per 1080p frame (2.9 against
// 2.0 ms, a moving crop, 16 cores) and twice the bytes per frame in flight.
void decoder_reader(platform::UniqueFd fd, ByteChannelPtr decoded, FreeBuffers recycle, std::uint32_t w, std::uint32_t h,
                    bool yuv) {
    const std::size_t frame_bytes = static_cast<std::size_t>(w) * h * (yuv ? 3 : 6) / 2;
    for (;;) {
        Bytes buf;
        if (!recycle.take(buf)) break;
        const bool ok = buf.size() >= frame_bytes && platform::read_exact(fd.get(), buf.data(), frame_bytes);
        if (!ok || !decoded->send(std::move(buf))) break;
    }
    decoded->close_send();
}

// rgb24 frames -> BT.709 limited 4:2:0 frames: planar (i420) when `planar`, which the
// H.264 encoders take as is, else nv12.
void nv12_converter(ByteChannelPtr frames, ByteChannelPtr out_recycle, ByteChannelPtr nv12_out, FreeBuffers nv12_free, std::uint32_t w,
                    std::uint32_t h, unsigned threads, std::shared_ptr<SharedError> err, bool planar) {
    for (;;) {
        Bytes rgb;
        if (!frames->recv(rgb)) break;
        Bytes nv;
        if (!nv12_free.take(nv)) break;
        auto r = planar ? compositing::rgb24_to_i420(rgb, w, h, nv, threads, true)
                        : compositing::rgb24_to_nv12(rgb, w, h, nv, threads, true);
        if (!r) {
            err->set(fmt::format("nv12 conversion: {}", r.error().message));
            break;
        }
        out_recycle->send(std::move(rgb));
        if (!nv12_out->send(std::move(nv))) break;
    }
    nv12_out->close_send();
    frames->close_recv();
    out_recycle->close_send();
}

// Frames -> encoder's standard input. A frame as large as the pipe is lent to it rather
// than copied in, and goes back for reuse once the encoder has read it (by the time the
// next frame is in, at the latest); the last ones are kept until it has read them. Lent,
// a 1080p 4:2:0 frame costs both ends about 0.33 ms of processor time against 1.0 to
// 2.4 ms copied through a buffered writer.
void encoder_writer(ByteChannelPtr frames, ByteChannelPtr recycle, platform::UniqueFd fd, std::shared_ptr<SharedError> err) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);  // a closed encoder gives EPIPE, not a signal
    platform::PipeLender pipe(fd.get());
    std::deque<std::pair<Bytes, std::uint64_t>> lent;  // with where each ends in the stream
    for (;;) {
        Bytes f;
        if (!frames->recv(f)) break;
        auto r = pipe.send(f.data(), f.size());
        if (!r) {
            err->set("encoder input: " + r.error().message);
            // Part of it may be lent already: it stays until that part is read.
            lent.emplace_back(std::move(f), pipe.sent());
            break;
        }
        if (*r) lent.emplace_back(std::move(f), pipe.sent());
        else recycle->send(std::move(f));
        for (const auto taken = pipe.taken(); !lent.empty() && lent.front().second <= taken; lent.pop_front())
            recycle->send(std::move(lent.front().first));
    }
    frames->close_recv();
    pipe.wait_taken();
    lent.clear();
    recycle->close_send();
    fd.reset();
}

bool same_params(const compositing::CompositeParams& a, const compositing::CompositeParams& b) {
    return a.crop.x == b.crop.x && a.crop.y == b.crop.y && a.crop.width == b.crop.width &&
           a.crop.height == b.crop.height && a.panel_x == b.panel_x && a.panel_y == b.panel_y &&
           a.panel_w == b.panel_w && a.panel_h == b.panel_h && a.corner_r == b.corner_r && a.rim_alpha == b.rim_alpha &&
           a.bg_kind == b.bg_kind && a.blur_radius == b.blur_radius && a.bg_brightness == b.bg_brightness &&
           a.has_bg == b.has_bg;
}

void stop_child(platform::Child& c) {
    if (c.valid() && !c.status()) c.kill_group();
}

// A started FFmpeg child and the pipe end this process keeps.
struct PipedChild {
    platform::Child child;
    platform::UniqueFd pipe;
};

// Decode: the source's frames as raw video on the child's standard output, at a raised
// priority when the system allows it.
Result<PipedChild> spawn_decoder(const std::string& ffmpeg, std::vector<std::string> args, int nice) {
    platform::Command dec(ffmpeg, std::move(args));
    dec.stdin_mode = platform::Stdio::Null;
    dec.stdout_mode = platform::Stdio::Pipe;
    dec.stderr_mode = platform::Stdio::Null;
    dec.nice = nice;
    auto decoder = platform::spawn(dec);
    if (!decoder && nice != 0) {
        dec.nice = 0;  // raising the priority needs a privilege we may not have
        decoder = platform::spawn(dec);
    }
    if (!decoder) return fail("Decoder spawn: {}", decoder.error().message);
    auto out = decoder->take_stdout();
    if (!out) {
        stop_child(*decoder);
        return fail("No decoder stdout");
    }
    ::fcntl(out.get(), F_SETPIPE_SZ, 1 << 20);  // fewer, larger reads; a refusal is harmless
    return PipedChild{std::move(*decoder), std::move(out)};
}

int decoder_nice() { return env_switch("VELKARO_FFMPEG_PRIO", true) ? -2 : 0; }

}  // namespace

struct EarlyChild::State {
    std::vector<std::string> args;
    PipedChild running;
};

EarlyChild::EarlyChild(std::unique_ptr<State> s) : state_(std::move(s)) {}

EarlyChild::~EarlyChild() {
    if (state_) stop_child(state_->running.child);
}

int EarlyChild::pid() const {
    return state_ && state_->running.child.valid() && !state_->running.child.status() ? state_->running.child.pid() : -1;
}

// The pipeline's side of an early decoder: the child when it runs on `args`; otherwise
// nothing, and the child is stopped.
struct EarlyChildHandOver {
    static std::optional<PipedChild> take(EarlyChild& early, const std::vector<std::string>& args) {
        auto state = std::move(early.state_);
        if (!state) return std::nullopt;
        auto ended = state->running.child.try_wait();
        if (state->args == args && ended && !*ended) {
            early.taken_ = true;
            return std::move(state->running);
        }
        logger()->info("[AutoZoom] the FFmpeg child started ahead is stopped: {}",
                       state->args != args ? "the pipeline asks for other arguments" : "it has ended");
        stop_child(state->running.child);
        return std::nullopt;
    }
};

std::shared_ptr<EarlyChild> start_early_decoder(const std::string& ffmpeg, const std::string& video_path,
                                                  std::optional<double> trim_start, std::optional<double> trim_end) {
    auto input = media_io::ffmpeg_input_arg(video_path);
    if (!input) return nullptr;
    auto args = decoder_args(*input, trim_start, trim_end, false, 0, true);
    auto started = spawn_decoder(ffmpeg, args, decoder_nice());
    if (!started) return nullptr;
    return std::make_shared<EarlyChild>(std::make_unique<EarlyChild::State>(std::move(args), std::move(*started)));
}

namespace {

// The pipeline's decoder: the one started beside the probes when it runs on the same
// arguments, else a new one (the early one is stopped).
Result<PipedChild> start_decoder(const PipelineParams& p, const std::string& input, const OutputRate& rate, bool src_even, int nice) {
    auto args = decoder_args(input, p.seek_start ? p.seek_start : p.trim_start, p.seek_end ? p.seek_end : p.trim_end, rate.decimate,
                             rate.out_fps, src_even);
    if (p.early_decoder)
        if (auto taken = EarlyChildHandOver::take(*p.early_decoder, args)) return std::move(*taken);
    return spawn_decoder(p.ffmpeg_path, std::move(args), nice);
}

// Encode: raw output frames on the child's standard input into the segment's picture.
std::vector<std::string> encoder_child_args(const std::string& encoder_name, std::uint32_t w, std::uint32_t h, std::uint32_t fps,
                                            const std::string& output, const std::vector<double>& key_times) {
    auto args = encoder_args(encoder_name, w, h, fps, "file:" + std::filesystem::absolute(output).string());
    if (!key_times.empty()) {
        std::string times;
        for (double t : key_times) times += fmt::format("{}{:.6f}", times.empty() ? "" : ",", std::max(t, 0.0));
        args.insert(args.end() - 1, {"-force_key_frames", times});
    }
    return args;
}

Result<PipedChild> spawn_encoder(const std::string& ffmpeg, std::vector<std::string> args) {
    platform::Command enc(ffmpeg, std::move(args));
    enc.stdin_mode = platform::Stdio::Pipe;
    enc.stdout_mode = platform::Stdio::Null;
    enc.stderr_mode = platform::Stdio::Null;
    auto encoder = platform::spawn(enc);
    if (!encoder) return fail("Encoder spawn: {}", encoder.error().message);
    auto in = encoder->take_stdin();
    if (!in) {
        stop_child(*encoder);
        return fail("No encoder stdin");
    }
    ::fcntl(in.get(), F_SETPIPE_SZ, 1 << 20);
    return PipedChild{std::move(*encoder), std::move(in)};
}

// The pipeline's encoder: the one started beside the probes when it runs on the same
// arguments, else a new one (the early one is stopped).
Result<PipedChild> start_encoder(const PipelineParams& p, const std::string& encoder_name, std::uint32_t out_fps) {
    auto args = encoder_child_args(encoder_name, p.out_width, p.out_height, out_fps, p.render_output_path, p.key_times);
    if (p.early_encoder)
        if (auto taken = EarlyChildHandOver::take(*p.early_encoder, args)) return std::move(*taken);
    return spawn_encoder(p.ffmpeg_path, std::move(args));
}

}  // namespace

std::shared_ptr<EarlyChild> start_early_encoder(const std::string& ffmpeg, const std::string& encoder, std::uint32_t out_w,
                                                std::uint32_t out_h, std::uint32_t out_fps, const std::string& output,
                                                const std::vector<double>& key_times) {
    auto args = encoder_child_args(encoder, out_w, out_h, out_fps, output, key_times);
    auto started = spawn_encoder(ffmpeg, args);
    if (!started) return nullptr;
    return std::make_shared<EarlyChild>(std::make_unique<EarlyChild::State>(std::move(args), std::move(*started)));
}

unsigned resize_threads_from_env() {
    return threads_from_env("VELKARO_RESIZE_THREADS", std::clamp(physical_core_count(), 1u, 6u));
}

void source_positions_for(std::uint64_t d, std::uint32_t k, bool time_in_loop, const std::vector<TimingPiece>& pieces,
                          double out_fps, std::uint64_t& next_out, std::vector<std::uint64_t>& positions) {
    positions.clear();
    k = std::max<std::uint32_t>(k, 1);
    if (!time_in_loop) {
        for (std::uint32_t j = 0; j < k; ++j) positions.push_back(d * k + j);
        return;
    }
    for (int guard = 0; guard < 1'000'000; ++guard) {
        std::uint64_t p = source_position_for_output(pieces, next_out, out_fps);
        if (p / k > d) break;
        positions.push_back(p);
        ++next_out;
    }
}

namespace {

// The stages after the compositor: the encoder's writer, fed rgb24 when a side of the
// output is odd, else through the 4:2:0 converter (planar when `planar`).
struct OutputStages {
    ByteChannelPtr frame_tx, out_recycle, nv12_chan, nv12_free;
    std::size_t out_bytes = 0, spare_frames = 0;  // the compositor's free buffers: their size, how many at most
    std::vector<std::thread> threads;
};

OutputStages start_output_stages(platform::UniqueFd enc_in, std::shared_ptr<SharedError> writer_error, std::uint32_t ow,
                                 std::uint32_t oh, bool out_odd, unsigned conv_threads, bool planar) {
    const std::size_t out_bytes = static_cast<std::size_t>(ow) * oh * 3;
    OutputStages st;
    // Frames ready for the encoder wait in its channels, so that a stage late by a frame
    // or two (a busy machine, a heavy frame) does not leave the encoder without input:
    // its pace is the export's.
    st.frame_tx = std::make_shared<ByteChannel>(2);
    // Spare output buffers: one for each stage after the compositing (the layers, the
    // conversion), the two the hand-off between them holds, and two more, so compositing
    // runs ahead.
    constexpr std::size_t kSpareFrames = 6;
    st.out_recycle = std::make_shared<ByteChannel>(kSpareFrames);
    st.out_bytes = out_bytes;
    st.spare_frames = kSpareFrames;
    if (out_odd) {
        st.threads.emplace_back(encoder_writer, st.frame_tx, st.out_recycle, std::move(enc_in), writer_error);
    } else {
        // Converted frames: up to three waiting for the writer, one being filled, one or
        // two in the encoder's pipe.
        constexpr std::size_t kWaitingFrames = 3, kPipeFrames = 6;
        st.nv12_chan = std::make_shared<ByteChannel>(kWaitingFrames);
        st.nv12_free = std::make_shared<ByteChannel>(kPipeFrames);
        st.threads.emplace_back(encoder_writer, st.nv12_chan, st.nv12_free, std::move(enc_in), writer_error);
        st.threads.emplace_back(nv12_converter, st.frame_tx, st.out_recycle, st.nv12_chan,
                                FreeBuffers{st.nv12_free, out_bytes / 2, kPipeFrames}, ow, oh, conv_threads, writer_error,
                                planar);
    }
    return st;
}

// Spotlight tracks from the export's spotlight segments and the cursor's samples.
std::vector<compositing::SpotTrack> spotlight_tracks(const PipelineParams& p, std::uint32_t sw, std::uint32_t sh) {
    std::vector<compositing::SpotTrack> spot_tracks;
    const auto& settings = p.context->settings;
    const std::vector<compositing::SpotSeg>& segs = settings->spotlight_segments;
    if (!segs.empty()) {
        std::vector<double> ts, xs, ys;
        if (p.cursor)
            for (const auto& e : p.cursor->events) {
                ts.push_back((static_cast<double>(e.t) - static_cast<double>(p.cursor->time_offset_ms)) / 1000.0);
                xs.push_back(e.x * p.cursor->dpi_scale);
                ys.push_back(e.y * p.cursor->dpi_scale);
            }
        for (const auto& seg : segs) spot_tracks.push_back(compositing::resolve_spot_track(seg, ts, xs, ys, sw, sh));
        logger()->info("[Spotlight] {} spans in effect, {} pointer samples, source {}x{}", spot_tracks.size(), ts.size(), sw, sh);
    }
    return spot_tracks;
}

// The geometry of the segment's frames: the camera path and its highlight track mapped
// from the source onto the output.
GeometryContext pipeline_geometry(const PipelineParams& p, const HighlightTrack& track, std::uint32_t out_fps) {
    GeometryContext geo = geometry_context_from_settings(*p.context->settings);
    geo.path = &p.camera_path;
    geo.track = &track;
    geo.path_fps = p.path_fps;
    geo.out_fps = out_fps;
    geo.src_w = p.src_width;
    geo.src_h = p.src_height;
    geo.out_w = p.out_width;
    geo.out_h = p.out_height;
    geo.smart_zoom = p.smart_zoom;
    prepare_layout(geo);
    return geo;
}

// Per-report stage times (ms): decode wait, composite ("resize"), spotlight, the other
// layers ("fx"), hand-off ("write"), and the compositor's own three stages; `frames`
// written since the last report. The slow stage is found from these averages, not from a
// warning per slow frame: frames are composited in groups and their layers are drawn on a
// stage of their own while the next group composites, so one frame has no resize, fx and
// write times of its own to report.
struct StageTimes {
    double wait = 0, comp = 0, spot = 0, fx = 0, write = 0;
    double stage[3] = {0, 0, 0};
    std::uint32_t frames = 0;

    void add_stages(const compositing::FrameTimings& t) {
        stage[0] += t.backdrop_us / 1000.0;
        stage[1] += t.foreground_us / 1000.0;
        stage[2] += t.mask_us / 1000.0;
    }

    void report(std::uint32_t written, double percent, double now, const StageLabels& labels) const {
        double k = 1.0 / std::max<std::uint32_t>(frames, 1);
        logger()->info(
            "[AutoZoom] Pipeline: {} frames ({:.0f}%), {:.1f}fps, {:.1f}s | avg(ms) resize={:.1f} spot={:.1f} fx={:.1f} "
            "write={:.1f} | wait={:.1f} {}({}={:.1f} {}={:.1f} {}={:.1f})",
            written, percent, written / now, now, comp * k, spot * k, std::max(0.0, fx - spot) * k, write * k, wait * k,
            labels.compositor, labels.first, stage[0] * k, labels.second, stage[1] * k, labels.third, stage[2] * k);
    }
};

// The export's progress while this segment renders (`percent` of it done).
void emit_segment_progress(const ProgressSink& progress, double percent) {
    const std::uint32_t n = progress.segment_count, i = progress.segment_index;
    if (n > 0)
        progress(fmt::format(steps::kRenderingSegment, i + 1, n), std::min(55.0, (i + std::min(1.0, percent / 100.0)) / n * 55.0));
    else
        progress(steps::kHighlights, std::min(55.0, percent * 0.55));
}

// End of stream: the encoder side drains (it ends by closing the output recycle channel);
// a writer still busy after the stall limit, or a cancel, kills the encoder.
void drain_encoder_side(ByteChannel& out_recycle, platform::Child& encoder, std::chrono::milliseconds stall_after,
                        const CancelToken& cancel) {
    auto wait_start = Clock::now();
    for (;;) {
        bool done = true;
        {
            // The consumer ends by closing the output recycle channel; drain it meanwhile.
            Bytes tmp;
            auto s = out_recycle.recv_for(tmp, std::chrono::milliseconds(50));
            done = s == RecvStatus::Disconnected;
        }
        if (done) break;
        if (cancel.cancelled() || Clock::now() - wait_start >= stall_after) {
            logger()->warn("[AutoZoom] encoder writer still busy after {:.1f}s (cancel={}) — killing encoder",
                           std::chrono::duration<double>(Clock::now() - wait_start).count(), cancel.cancelled());
            stop_child(encoder);
            break;
        }
    }
}

// The encoder's exit, waited for up to 600 s (a cancel kills it at once).
Result<platform::ExitStatus> wait_for_encoder(platform::Child& encoder, const CancelToken& cancel) {
    auto t0 = Clock::now();
    for (;;) {
        auto w = encoder.wait_for(std::chrono::milliseconds(50));
        if (!w) return fail("Encoder wait: {}", w.error().message);
        if (*w) return **w;
        if (cancel.cancelled()) {
            stop_child(encoder);
            return fail("cancelled");
        }
        if (Clock::now() - t0 >= std::chrono::seconds(600)) {
            logger()->error("[AutoZoom] {} did not exit within {}s — killing it", "Encoder", 600);
            stop_child(encoder);
            return fail("{} did not finish within {}s", "Encoder", 600);
        }
    }
}

}  // namespace

namespace {

enum class Make { Draw, Blur, Copy };
struct Planned {
    std::uint64_t pos = 0;
    std::size_t geom = 0;  // index into geoms
    Make make = Make::Draw;
    bool keep = false;  // its composite is kept for the frames that repeat it
    std::vector<compositing::CompositeParams> subs;
};

// Draws the composites of a group's `n` frames into their buffers: a motion-blurred frame
// alone, on the GPU one frame at a time, on the CPU the frames side by side. Repeats take
// the composite they repeat before any layer is drawn on it; it is kept aside in
// `last_frame` only for repeats in a later group (`more_after`: frames of the same decoded
// frame follow the group). The text of a failure.
std::optional<std::string> draw_group_composites(SegmentCompositor& segment_compositor, const Bytes& src,
                                                 const std::vector<Planned>& group, std::size_t n,
                                                 const std::vector<FrameGeometry>& geoms, std::vector<Bytes>& bufs,
                                                 Bytes& last_frame, bool more_after, std::uint64_t decoded_count,
                                                 StageTimes& times, std::uint32_t& blurred_count) {
    compositing::CpuCompositor* const cpu = segment_compositor.cpu();
    const auto comp_t0 = Clock::now();
    if (n == 1 && group[0].make == Make::Blur) {
        auto r = segment_compositor.composite_motion_blur(src, group[0].subs, bufs[0]);
        if (!r) return fmt::format("Motion blur frame {}: {}", decoded_count, r.error().message);
        times.add_stages(*r);
        ++blurred_count;
    } else if (!cpu) {
        // One frame at a time on the GPU.
        if (group[0].make == Make::Draw) {
            auto r = segment_compositor.composite(src, geoms[group[0].geom].params, bufs[0], true);
            if (!r) return fmt::format("Composite frame {}: {}", decoded_count, r.error().message);
            times.add_stages(*r);
        }
    } else {
        std::size_t draw_idx[8];
        std::optional<std::string> draw_errors[8];
        compositing::FrameTimings draw_timings[8];
        std::size_t draws = 0;
        const compositing::SourceFrame source = segment_compositor.source_frame(src);
        for (std::size_t i = 0; i < n; ++i)
            if (group[i].make == Make::Draw) draw_idx[draws++] = i;
        compositing::run_strips(draws, static_cast<unsigned>(draws), [&](std::size_t k) {
            const std::size_t i = draw_idx[k];
            auto r = compositing::draw_composite(*cpu, source, geoms[group[i].geom].params, bufs[i]);
            draw_errors[k] = r ? std::nullopt : std::optional<std::string>(r.error().message);
            if (r) draw_timings[k] = *r;
        });
        for (std::size_t k = 0; k < draws; ++k) {
            if (draw_errors[k]) return fmt::format("Composite frame {}: {}", decoded_count, *draw_errors[k]);
            times.add_stages(draw_timings[k]);
        }
    }
    times.comp += std::chrono::duration<double, std::milli>(Clock::now() - comp_t0).count();

    // Repeats take the composite they repeat before any layer is drawn on it; it is
    // kept aside only for repeats in a later group.
    const auto copy_t0 = Clock::now();
    std::optional<std::size_t> kept;
    for (std::size_t i = 0; i < n; ++i) {
        if (group[i].make == Make::Copy)
            std::memcpy(bufs[i].data(), kept ? bufs[*kept].data() : last_frame.data(), last_frame.size());
        if (group[i].keep) {
            kept = i;
            if (more_after) std::memcpy(last_frame.data(), bufs[i].data(), last_frame.size());
        }
    }
    times.comp += std::chrono::duration<double, std::milli>(Clock::now() - copy_t0).count();
    return std::nullopt;
}

// The layer stage's times (ms) since the last report: spotlight, and all layers ("fx").
struct LayerTimes {
    std::atomic<double> spot{0}, fx{0};
};

// What the layers over a frame's composite need: the segment's settings and the layers'
// own state.
struct FrameLayerInputs {
    const PipelineParams& p;
    std::uint32_t out_fps;
    std::uint32_t ow, oh, sw, sh;
    double trim_s;
    std::int64_t trim_ms;
    bool time_in_loop;
    const std::vector<compositing::SpotTrack>& spot_tracks;
    compositing::BlurScratch& spot_scratch;
    const OverlayImages& overlay_images;
    CursorLayerState& cursor_state;
    const GeometryContext& geo;
    std::uint32_t frames_per_src = 1;  // output frames per source frame
};

// The layers over one output frame's composite, in order: board tints, spotlight, cursor,
// overlay elements, the corner mask and the burned-in captions.
void draw_frame_layers(FrameLayerInputs& in, Bytes& out_frame, const compositing::CompositeParams& params,
                       std::uint64_t pos, std::uint32_t written, LayerTimes& times) {
    const PipelineParams& p = in.p;
    const double film_t =
        (in.time_in_loop ? static_cast<double>(written) / in.out_fps
                         : output_time_for_source(p.timing.pieces, static_cast<double>(written) / in.out_fps)) +
        p.timing.film_offset;
    OverlayFrame overlay{out_frame, in.ow, in.oh, in.sw, in.sh, &params, static_cast<double>(pos) / in.out_fps + in.trim_s, film_t};
    if (!p.stickers.empty()) draw_board_tints(overlay, p.stickers);
    if (!in.spot_tracks.empty()) {
        const auto spot_t0 = Clock::now();
        draw_spotlight_layer(overlay, in.spot_tracks, in.spot_scratch);
        times.spot += std::chrono::duration<double, std::milli>(Clock::now() - spot_t0).count();
    }
    if (p.cursor) {
        // Over a picture that shows the system cursor, the cursor time is that of the source
        // frame shown (an output frame that repeats it keeps its effects on its arrow).
        const std::uint32_t k = std::max<std::uint32_t>(in.frames_per_src, 1);
        const std::uint64_t at = p.cursor->arrow_in_picture ? pos / k * k : pos;
        const double floor_ms = std::floor(static_cast<double>(at) * 1000.0 / in.out_fps);
        const double src_secs = (floor_ms + 1000.0 * in.trim_s) / 1000.0;
        const double source_ms = static_cast<double>(at) * 1000.0 / in.out_fps + 1000.0 * in.trim_s;
        const double t_ms = cursor_key_at_grab(*p.cursor, floor_ms + in.trim_ms + static_cast<double>(p.cursor->time_offset_ms),
                                               source_ms);
        draw_cursor_layer(out_frame, in.ow, in.oh, *p.cursor, params, pos, t_ms, src_secs, in.cursor_state);
    }

    if (!p.stickers.empty()) draw_overlay_elements(overlay, p.stickers, in.overlay_images);
    apply_corner_mask(in.geo, out_frame);
    if (p.burn_in) compositing::draw_burn_in_layer(*p.burn_in, out_frame, film_t);
}

// A composite on its way to the layer stage, with what its layers need.
struct LayerJob {
    Bytes frame;
    compositing::CompositeParams params;
    std::uint64_t pos = 0;
    std::uint32_t written = 0;
};
using LayerChannel = Channel<LayerJob>;

// Composites -> frames with their layers, in frame order, on the way to the encoder side;
// the frame loop meanwhile composites the next frames.
void layer_stage(LayerChannel& jobs, ByteChannel& frame_tx, FrameLayerInputs& layers, LayerTimes& times) {
    for (;;) {
        LayerJob job;
        if (!jobs.recv(job)) break;
        const auto t0 = Clock::now();
        draw_frame_layers(layers, job.frame, job.params, job.pos, job.written, times);
        times.fx += std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        if (!frame_tx.send(std::move(job.frame))) break;
    }
    jobs.close_recv();
    frame_tx.close_send();
}

// How a wait for a stage's next item ended.
enum class Waited { Item, Ended, Cancelled, Stalled };

// Waits for the next item of `pipe`, looking at the cancel flag every 100 ms; a stage
// that delivers nothing for `stall_after` has stalled.
Waited wait_until_stall(ByteChannel& pipe, Bytes& out, std::chrono::milliseconds stall_after, const CancelToken& cancel) {
    auto t0 = Clock::now();
    for (;;) {
        auto s = pipe.recv_for(out, std::chrono::milliseconds(100));
        if (s == RecvStatus::Item) return Waited::Item;
        if (s == RecvStatus::Disconnected) return Waited::Ended;
        if (cancel.cancelled()) return Waited::Cancelled;
        if (Clock::now() - t0 >= stall_after) return Waited::Stalled;
    }
}

long long stall_seconds(const PipelineParams& p) {
    return std::chrono::duration_cast<std::chrono::seconds>(p.stall_after).count();
}

// One run of the frame loop: the output frames of each decoded frame are planned, then
// composited a group at a time: every frame of a group is drawn at once into its own
// buffer, then its layers are drawn and it is handed on, in frame order, by this thread
// alone. A group ends where the compositor's backdrop would change, and a motion-blurred
// frame is a group alone, so every frame sees the compositor as one-by-one compositing
// would show it. A compositor without the two steps (advance_backdrop, draw_composite)
// draws its frames one by one (groups of one).
class FrameLoop {
public:
    FrameLoop(const PipelineParams& p, SegmentCompositor& compositor, const OutputRate& rate, FrameLayerInputs& layers,
              const OutputStages& output, LayerChannel& layer_tx, LayerTimes& layer_times, SharedError& writer_error,
              Clock::time_point start)
        : p_(p),
          compositor_(compositor),
          cpu_(compositor.cpu()),
          rate_(rate),
          layers_(layers),
          layer_tx_(layer_tx),
          layer_times_(layer_times),
          out_free_{output.out_recycle, output.out_bytes, output.spare_frames},
          writer_error_(writer_error),
          start_(start),
          motion_blur_(p.context->settings->motion_blur),
          shutter_(std::clamp(p.context->settings->motion_blur_shutter_deg / 360.0, 0.05, 0.5)),
          segment_secs_(static_cast<double>(p.camera_path.size()) / std::max(p.path_fps, 1.0)),
          decode_rate_(rate.decimate ? rate.out_fps : p.src_fps_rounded),
          stage_labels_(compositor.stage_labels()),
          last_frame_(static_cast<std::size_t>(layers.ow) * layers.oh * 3, 0) {
        positions_.reserve(64);
        geoms_.reserve(64);
        const std::size_t lanes = cpu_ && physical_cores() >= 4 ? 2 : 1;
        for (std::size_t i = 0; i < lanes; ++i) bufs_.emplace_back(last_frame_.size(), 0);
        group_.resize(lanes);
    }

    // Plans, draws and hands on the output frames of decoded frame `src`. The text of a
    // failure that ends the render; an encoder that went away sets encoder_gone().
    std::optional<std::string> render_decoded(const Bytes& src) {
        src_ = &src;
        source_positions_for(decoded_count_, rate_.frames_per_src, layers_.time_in_loop, p_.timing.pieces, rate_.out_fps,
                             out_index_, positions_);
        geoms_.clear();
        for (const auto pos : positions_) geoms_.push_back(compute_frame_geometry(layers_.geo, pos));
        std::optional<std::string> stop;
        for (std::size_t pi = 0; pi < positions_.size() && !stop && !encoder_gone_; ++pi) stop = plan_frame(pi);
        if (!stop && !encoder_gone_) stop = flush(false);
        src_ = nullptr;
        return stop;
    }

    // Counts the decoded frame just rendered: twice a second reports the progress, every
    // 3 s logs the stage times.
    void count_decoded() {
        ++decoded_count_;
        double now = std::chrono::duration<double>(Clock::now() - start_).count();
        if (now - last_progress_ < 0.5) return;
        last_progress_ = now;
        double percent = std::min(100.0, decoded_count_ / std::max(1.0, decode_rate_ * segment_secs_) * 100.0);
        if (now - last_report_ <= 3.0) {
            if (p_.on_progress) p_.on_progress(percent);
            else if (p_.emit_progress) emit_segment_progress(p_.context->progress, percent);
            return;
        }
        times_.spot = layer_times_.spot.exchange(0);
        times_.fx = layer_times_.fx.exchange(0);
        times_.report(written_, percent, now, stage_labels_);
        if (motion_blur_) logger()->info("[ShutterBlur] {} frames blurred so far (of {})", blurred_count_, written_);
        times_ = {};
        if (p_.on_progress) p_.on_progress(percent);
        else if (p_.emit_progress) emit_segment_progress(p_.context->progress, percent);
        last_report_ = now;
    }

    void add_wait(double ms) { times_.wait += ms; }
    bool encoder_gone() const { return encoder_gone_; }
    std::uint64_t decoded_count() const { return decoded_count_; }
    std::uint32_t written() const { return written_; }

private:
    // Plans output frame `pi` of the decoded frame: drawn, motion-blurred, or a copy of
    // the composite before it; the group is finished first where the frame cannot join it.
    std::optional<std::string> plan_frame(std::size_t pi) {
        const std::uint64_t pos = positions_[pi];
        const auto& params = geoms_[pi].params;
        std::vector<compositing::CompositeParams> subs;
        if (motion_blur_ && have_prev_ && pos == prev_pos_ + 1) subs = plan_shutter_subframes(params, prev_params_, shutter_);
        const bool same_as_last = have_last_frame_ && last_decoded_ == decoded_count_ && subs.empty() &&
                                  same_params(params, last_params_);
        const Make make = same_as_last ? Make::Copy : !subs.empty() ? Make::Blur : Make::Draw;
        if (ends_group_before(make, params)) {
            if (auto failed = flush(true)) return failed;
            if (encoder_gone_) return std::nullopt;
        }
        if (make == Make::Draw && cpu_)
            if (auto r = compositing::advance_backdrop(*cpu_, compositor_.source_frame(*src_), params); !r)
                return fmt::format("Composite frame {}: {}", decoded_count_, r.error().message);
        // Kept only when the next output frame of this decoded frame shows the same camera.
        const bool next_same = !same_as_last && subs.empty() && pi + 1 < positions_.size() &&
                               same_params(geoms_[pi + 1].params, params);
        if (next_same) {
            last_params_ = params;
            last_decoded_ = decoded_count_;
            have_last_frame_ = true;
        }
        have_prev_ = true;
        prev_pos_ = pos;
        prev_params_ = params;
        Planned& f = group_[group_n_++];
        f.pos = pos;
        f.geom = pi;
        f.make = make;
        f.keep = next_same;
        f.subs = std::move(subs);
        return std::nullopt;
    }

    // Whether a frame made as `make` with `params` cannot join the group as it stands.
    bool ends_group_before(Make make, const compositing::CompositeParams& params) const {
        bool drawing = false;
        for (std::size_t i = 0; i < group_n_; ++i) drawing |= group_[i].make != Make::Copy;
        const bool blur_in_group = group_n_ > 0 && group_[group_n_ - 1].make == Make::Blur;
        return group_n_ == group_.size() || blur_in_group || (make == Make::Blur && group_n_ > 0) ||
               (make == Make::Draw && drawing && cpu_ && compositing::backdrop_would_change(*cpu_, params));
    }

    // Draws the group's composites and hands its frames on (`more_after`: frames of the
    // same decoded frame follow the group).
    std::optional<std::string> flush(bool more_after) {
        if (group_n_ == 0) return std::nullopt;
        const std::size_t n = group_n_;
        group_n_ = 0;
        if (auto failed = draw_group_composites(compositor_, *src_, group_, n, geoms_, bufs_,
                                                last_frame_, more_after, decoded_count_, times_, blurred_count_))
            return failed;
        for (std::size_t i = 0; i < n; ++i) {
            if (auto failed = hand_on(group_[i], bufs_[i])) return failed;
            if (encoder_gone_) return std::nullopt;
        }
        return std::nullopt;
    }

    // A free output buffer: at once when one is given back or may be made, else as the
    // encoder side gives one back.
    Waited next_free_frame(Bytes& out) {
        bool closed = false;
        if (out_free_.take_at_once(out, closed)) return Waited::Item;
        return closed ? Waited::Ended : wait_until_stall(*out_free_.pool, out, p_.stall_after, p_.context->cancel);
    }

    // Hands the frame's composite to the layer stage, on its way to the encoder side,
    // which gives a free buffer back.
    std::optional<std::string> hand_on(const Planned& f, Bytes& out_frame) {
        auto write_t0 = Clock::now();
        const Waited w = layer_tx_.send(LayerJob{std::move(out_frame), geoms_[f.geom].params, f.pos, written_})
                             ? next_free_frame(out_frame)
                             : Waited::Ended;
        if (w == Waited::Ended) {
            auto e = writer_error_.take();
            logger()->error("[AutoZoom] Encoder write failed at frame {}: {}", written_, e.value_or("encoder writer stopped"));
            encoder_gone_ = true;
            return std::nullopt;
        }
        if (w == Waited::Cancelled) {
            logger()->info("[AutoZoom] export cancelled by user while waiting for the encoder at frame {}", written_);
            return std::string("cancelled");
        }
        if (w == Waited::Stalled) {
            const auto secs = stall_seconds(p_);
            logger()->error("[AutoZoom] encoder took no frame for {}s (frame {}) — giving up", secs, written_);
            return fmt::format("encoder stalled: no frame taken for {}s at frame {}", secs, written_);
        }
        times_.write += std::chrono::duration<double, std::milli>(Clock::now() - write_t0).count();
        ++written_;
        ++times_.frames;
        return std::nullopt;
    }

    const PipelineParams& p_;
    SegmentCompositor& compositor_;
    compositing::CpuCompositor* const cpu_;
    const OutputRate rate_;
    FrameLayerInputs& layers_;
    LayerChannel& layer_tx_;
    LayerTimes& layer_times_;
    FreeBuffers out_free_;
    SharedError& writer_error_;
    const Clock::time_point start_;
    const bool motion_blur_;
    const double shutter_;
    const double segment_secs_;
    const double decode_rate_;
    const StageLabels stage_labels_;

    const Bytes* src_ = nullptr;  // the decoded frame being rendered
    std::uint64_t decoded_count_ = 0, out_index_ = 0;
    std::uint32_t written_ = 0;
    std::vector<std::uint64_t> positions_;
    std::vector<FrameGeometry> geoms_;
    bool have_prev_ = false;
    std::uint64_t prev_pos_ = 0;
    compositing::CompositeParams prev_params_;
    bool encoder_gone_ = false;
    StageTimes times_;
    double last_report_ = 0;
    double last_progress_ = 0;
    std::uint32_t blurred_count_ = 0;
    // The composite (before layers) of the last frame whose successor repeats it.
    Bytes last_frame_;
    compositing::CompositeParams last_params_;
    std::uint64_t last_decoded_ = 0;
    bool have_last_frame_ = false;
    // The group being planned: its first `group_n_` frames, each with its own buffer.
    std::vector<Bytes> bufs_;
    std::vector<Planned> group_;
    std::size_t group_n_ = 0;
};

}  // namespace

Result<void> render_frame_pipeline(const PipelineParams& given) {
    if (!given.context) {
        // Outside an export: a context made for this render.
        const ExportContext own = call_context();
        PipelineParams with_own = given;
        with_own.context = &own;
        return render_frame_pipeline(with_own);
    }
    const PipelineParams& p = given;
    const ExportContext& ctx = *p.context;
    if (p.camera_path.empty()) return fail("empty camera path (nothing to render)");
    const std::uint32_t sw = p.src_width, sh = p.src_height, ow = p.out_width, oh = p.out_height;
    if (sw == 0 || sh == 0 || ow == 0 || oh == 0) return fail("invalid frame size {}x{} → {}x{}", sw, sh, ow, oh);
    auto input = media_io::ffmpeg_input_arg(p.video_path);
    if (!input) return std::unexpected(input.error());

    const auto track = build_highlight_track(p.camera_path.size(), p.path_fps, p.trim_start.value_or(0), p.smart_zoom,
                                             p.highlights, p.events, sw, sh);
    const unsigned resize_threads = resize_threads_from_env();
    const bool out_odd = ow % 2 || oh % 2;
    // The compositor of this segment (it logs its choice). Both take the decoded yuv420p
    // frames as read when the source's sides are even; an odd source is decoded to rgb24.
    // The decoder is asked for what the compositor takes.
    auto segment_compositor = SegmentCompositor::choose(sw, sh, ow, oh, resize_threads, p.compositor_options);
    segment_compositor.set_backdrop(ctx.backdrop);
    const bool src_even = segment_compositor.takes_yuv420p();
    const unsigned conv_threads = segment_compositor.conv_threads();
    const auto rate = choose_output_rate(p.src_fps_rounded, p.target_fps);
    logger()->info("[AutoZoom] Pipeline: {}x{}    ?{}x{}, src_fps={}, out_fps={}, frames_per_src={}, {} camera frames", sw,
                   sh, ow, oh, p.src_fps_rounded, rate.out_fps, rate.frames_per_src, p.camera_path.size());
    const int nice = decoder_nice();

    auto decoding = start_decoder(p, *input, rate, src_even, nice);
    if (!decoding) return std::unexpected(decoding.error());
    auto& decoder = decoding->child;
    auto dec_out = std::move(decoding->pipe);
    const std::string& detected_encoder = ctx.encoder;
    const std::string encoder_name = pipeline_encoder_for(detected_encoder);
    logger()->info("[AutoZoom] Using encoder: {} (detected: {})", encoder_name, detected_encoder);
    const std::uint32_t cap = bitrate_cap_kbps(ow, oh);
    logger()->info("[AutoZoom] Bitrate cap: maxrate={}k bufsize={}k (output={}x{})", cap, 2 * cap, ow, oh);
    auto encoding = start_encoder(p, encoder_name, rate.out_fps);
    if (!encoding) {
        stop_child(decoder);
        return std::unexpected(encoding.error());
    }
    auto& encoder = encoding->child;
    auto enc_in = std::move(encoding->pipe);

    const std::size_t src_bytes = segment_compositor.decoded_frame_bytes();
    auto writer_error = std::make_shared<SharedError>();
    const bool planar = encoder_name != "hevc_nvenc";
    OutputStages output = start_output_stages(std::move(enc_in), writer_error, ow, oh, out_odd, conv_threads, planar);
    logger()->info("[AutoZoom] pipes: decoder→{} encoder←{} conv_threads={} resize_threads={}",
                   src_even ? "yuv420p" : "rgb24", out_odd ? "rgb24" : planar ? "i420" : "nv12", conv_threads,
                   resize_threads);

    auto decoded = std::make_shared<ByteChannel>(1);
    auto decode_recycle = std::make_shared<ByteChannel>(2);
    std::thread reader(decoder_reader, std::move(dec_out), decoded, FreeBuffers{decode_recycle, src_bytes, 2}, sw, sh,
                       src_even);

    const OverlayImages overlay_images = load_overlay_images(p.stickers);
    // Spotlight tracks from the export's segments and the cursor samples.
    const std::vector<compositing::SpotTrack> spot_tracks = spotlight_tracks(p, sw, sh);
    compositing::BlurScratch spot_scratch;
    GeometryContext geo = pipeline_geometry(p, track, rate.out_fps);
    CursorLayerState cursor_state;
    const bool time_in_loop = p.timing.time_in_loop && !p.timing.pieces.empty();
    if (time_in_loop)
        logger()->info("[AutoZoom] speed changes in the frame loop: only the film's frames are drawn, step 2 does the sound alone (VELKARO_TIME_IN_LOOP=0 turns this off)");
    if (const auto& st = ctx.settings; st->motion_blur)
        logger()->info("[ShutterBlur] on: shutter {:.0f}°", std::clamp(st->motion_blur_shutter_deg / 360.0, 0.05, 0.5) * 360);
    const double trim_s = p.trim_start.value_or(0);
    const std::int64_t trim_ms = static_cast<std::int64_t>(trim_s * 1000);
    LayerChannel layer_jobs(2);
    LayerTimes layer_times;
    std::thread layers_thread;

    // Ends every stage: channels closed, children stopped, threads joined.
    auto shutdown = [&](bool kill) {
        layer_jobs.close_send();
        decoded->close_recv();
        decode_recycle->close();
        if (kill) {
            stop_child(decoder);
            stop_child(encoder);
            layer_jobs.close();
            output.frame_tx->close();
            output.out_recycle->close();
            if (output.nv12_chan) output.nv12_chan->close(), output.nv12_free->close();
        }
        stop_child(decoder);  // normally ended already; unblocks a reader on a live decoder
        if (reader.joinable()) reader.join();
    };
    auto join_stages = [&] {
        if (layers_thread.joinable()) layers_thread.join();
        for (auto& t : output.threads)
            if (t.joinable()) t.join();
    };
    auto fail_and_stop = [&](std::string text) -> Result<void> {
        shutdown(true);
        join_stages();
        return fail_text(std::move(text));
    };

    FrameLayerInputs layers{p,       rate.out_fps, ow,          oh,           sw,             sh,           trim_s,
                            trim_ms, time_in_loop, spot_tracks, spot_scratch, overlay_images, cursor_state, geo,
                            rate.frames_per_src};
    layers_thread = std::thread(layer_stage, std::ref(layer_jobs), std::ref(*output.frame_tx), std::ref(layers),
                                std::ref(layer_times));
    const auto start = Clock::now();
    FrameLoop loop(p, segment_compositor, rate, layers, output, layer_jobs, layer_times, *writer_error, start);
    while (!loop.encoder_gone()) {
        if (ctx.cancelled()) {
            logger()->info("[AutoZoom] export cancelled by user at frame {}", loop.decoded_count());
            return fail_and_stop("cancelled");
        }
        Bytes src;
        auto wait_t0 = Clock::now();
        const Waited w = wait_until_stall(*decoded, src, p.stall_after, ctx.cancel);
        loop.add_wait(std::chrono::duration<double, std::milli>(Clock::now() - wait_t0).count());
        if (w == Waited::Ended) break;
        if (w == Waited::Cancelled) {
            logger()->info("[AutoZoom] export cancelled by user while waiting for decoded frame {}", loop.decoded_count());
            return fail_and_stop("cancelled");
        }
        if (w == Waited::Stalled) {
            const auto secs = stall_seconds(p);
            logger()->error("[AutoZoom] decoder produced no frame for {}s (frame {}) — giving up", secs, loop.decoded_count());
            return fail_and_stop(fmt::format("decoder stalled: no frame for {}s at frame {}", secs, loop.decoded_count()));
        }
        if (loop.decoded_count() == 0) {
            const auto& cc = p.cursor;
            logger()->debug("[CursorDbg] loop-start: cursor_data={} out={}x{}",
                           cc ? fmt::format("draw={} ev={}", cc->draw_cursor, cc->events.size()) : std::string("NONE"), ow, oh);
        }
        const std::uint32_t written_before = loop.written();
        if (auto stop = loop.render_decoded(src)) return fail_and_stop(std::move(*stop));
        if (written_before == 0 && loop.written() > 0)
            logger()->debug("[CursorDbg] gate: has_data={} draw={}", p.cursor.has_value(),
                           p.cursor && p.cursor->draw_cursor);
        decode_recycle->send(std::move(src));
        loop.count_decoded();
    }

    // End of stream: let the encoder side drain, then wait for the encoder.
    const std::uint32_t written = loop.written();
    layer_jobs.close_send();
    drain_encoder_side(*output.out_recycle, encoder, p.stall_after, ctx.cancel);
    if (ctx.cancelled()) {
        logger()->info("[AutoZoom] export cancelled by user while finishing ({} frames written)", written);
        return fail_and_stop("cancelled");
    }
    shutdown(false);
    join_stages();

    auto status = wait_for_encoder(encoder, ctx.cancel);
    if (!status) return std::unexpected(status.error());
    double secs = std::chrono::duration<double>(Clock::now() - start).count();
    logger()->info("[AutoZoom] Pipeline done: {} frames in {:.1f}s ({:.1f}fps)", written, secs, written / std::max(secs, 1e-9));
    if (time_in_loop) logger()->info("[AutoZoom] speed changes in the frame loop: {} frames decoded, {} written", loop.decoded_count(), written);
    if (!status->success()) return fail("Encoder exited with error: Some({})", status->code);
    // The last frames reach the encoder after the loop: their write failing loses them.
    if (auto e = writer_error->take()) return fail("Encoder write failed: {}", *e);
    if (written == 0) return fail("no frames decoded from {}", p.video_path);
    return {};
}

}  // namespace velkaro::exporting
