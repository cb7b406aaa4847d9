// The webcam window drawn over a finished segment: its position log, placement, zoom
// shrink and the re-encode.
#include "export/render/webcam.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <numbers>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "export/records/export_context.h"
#include "export/records/export_log.h"
#include "export/render/timing.h"
#include "input/input_log_files.h"
#include "input/mouse_event.h"
#include "media_io/ffmpeg_args.h"
#include "media_io/ffmpeg_child.h"
#include "media_io/media_facts.h"
#include "platform/fd_io.h"
#include "platform/process.h"
#include "util/file_stem.h"
#include "util/log.h"
#include "util/record_reader.h"
#include "util/text.h"

namespace velkaro::exporting {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> read_text_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Exact frame rate and size of the first video stream ("30000/1001" kept as a fraction).
struct StreamInfo {
    std::uint32_t w = 0, h = 0;
    std::string rate_text;
    double fps = 0;
};
std::optional<StreamInfo> stream_info(const media_io::MediaFactsPtr& facts) {
    const auto* v = facts ? facts->video() : nullptr;
    if (!v || !v->width || !v->height || v->r_frame_rate.empty()) return std::nullopt;
    const std::vector<std::string> parts = {std::to_string(*v->width), std::to_string(*v->height), v->r_frame_rate};
    StreamInfo s;
    auto w = parse_plain_unsigned(parts[0]), h = parse_plain_unsigned(parts[1]);
    if (!w || !h || *w == 0 || *h == 0 || *w > 16384 || *h > 16384) return std::nullopt;
    s.w = static_cast<std::uint32_t>(*w);
    s.h = static_cast<std::uint32_t>(*h);
    auto slash = parts[2].find('/');
    auto num = parse_plain_unsigned(parts[2].substr(0, slash));
    auto den = slash == std::string::npos ? std::optional<std::uint64_t>(1) : parse_plain_unsigned(parts[2].substr(slash + 1));
    if (!num || !den || *num == 0 || *den == 0) return std::nullopt;
    s.fps = static_cast<double>(*num) / static_cast<double>(*den);
    s.rate_text = fmt::format("{}/{}", *num, *den);
    return s;
}

double smoothstep(double p) {
    p = std::clamp(p, 0.0, 1.0);
    return p * p * (3 - 2 * p);
}
}  // namespace

namespace {
Result<WebcamPosChange> read_pos_entry(const Json& v) {
    using namespace records;
    return read_record<WebcamPosChange>(v, "WebcamPosEntry",
                                        {field("x", Presence::Required, &WebcamPosChange::x, read_number),
                                         field("y", Presence::Required, &WebcamPosChange::y, read_number),
                                         field("size", Presence::Required, &WebcamPosChange::size, read_number)},
                                        {3});
}
Result<WebcamPosChange> read_pos_change(const Json& v) {
    using namespace records;
    return read_record<WebcamPosChange>(v, "WebcamPosChange",
                                        {field("t", Presence::Required, &WebcamPosChange::t, read_number),
                                         field("x", Presence::Required, &WebcamPosChange::x, read_number),
                                         field("y", Presence::Required, &WebcamPosChange::y, read_number),
                                         field("size", Presence::Required, &WebcamPosChange::size, read_number)},
                                        {4});
}
Result<std::vector<WebcamPosChange>> read_pos_changes(const Json& v) { return records::read_list_of(v, read_pos_change); }
}  // namespace

Result<WebcamPosLog> parse_webcam_pos_log(std::string_view text) {
    JsonLimits limits = kSideFileJsonLimits;
    limits.refuse_duplicate_keys = true;
    // not an input log: the webcam position log
    auto j = parse_json(text, limits);
    if (!j) return std::unexpected(j.error());
    using namespace records;
    return read_record<WebcamPosLog>(*j, "WebcamPosLog",
                                     {field("initial", Presence::Required, &WebcamPosLog::initial, read_pos_entry),
                                      field("changes", Presence::Required, &WebcamPosLog::changes, read_pos_changes),
                                      optional_field("startedAtMs", &WebcamPosLog::started_at_ms, read_number)},
                                     {2});
}

WebcamPosChange webcam_pos_at_start(const WebcamPosLog& log) {
    const auto& c = log.changes;
    if (c.empty() || c.front().t > 0) return log.initial;
    for (std::size_t i = 1; i < c.size(); ++i)
        if (c[i].t > 0) return c[i - 1];
    return c.back();
}

double read_webcam_pos_log(const std::string& video_path) {
    fs::path v(video_path);
    std::string stem = video_file_stem(v);
    auto text = read_text_file(v.parent_path() / (stem + "_webcam_pos.json"));
    if (!text) return 0;
    auto log = parse_webcam_pos_log(*text);
    if (!log || !log->started_at_ms) return 0;
    for (const auto& input_log : input::input_log_candidates(v.parent_path(), stem)) {
        auto base_text = read_text_file(input::input_log_side_file(input_log.path, input::InputLogSide::BaseTime));
        if (!base_text) continue;
        // One decimal number with white space around it; anything else is no base time.
        const std::string_view digits = trim_ascii(*base_text);
        double base = 0;
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), base);
        if (ec != std::errc{} || end != digits.data() + digits.size()) continue;
        double started = *log->started_at_ms;
        if (base > 0 && started > 0 && std::abs(started - base) < 30000) return (started - base) / 1000.0;
    }
    return 0;
}

double parse_webcam_aspect(const std::string& text) {
    auto colon = text.find(':');
    if (colon == std::string::npos || text.find(':', colon + 1) != std::string::npos) return 1.0;
    try {
        std::size_t i1 = 0, i2 = 0;
        std::string a = text.substr(0, colon), b = text.substr(colon + 1);
        double w = std::stod(a, &i1), h = std::stod(b, &i2);
        if (i1 != a.size() || i2 != b.size() || !(h > 0) || !std::isfinite(w)) return 1.0;
        return w / h;
    } catch (...) {
        return 1.0;
    }
}

std::array<std::uint8_t, 3> parse_border_color(const std::string& text) {
    std::string_view t(text);
    while (!t.empty() && t.front() == '#') t.remove_prefix(1);
    if (t.size() != 6 || !std::all_of(t.begin(), t.end(), [](unsigned char c) { return std::isxdigit(c); })) return {255, 255, 255};
    auto v = std::stoul(std::string(t), nullptr, 16);
    return {static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}

std::optional<WebcamOverlay> prepare_webcam_overlay(const std::string& ffmpeg, const std::string& video_path,
                                                    std::optional<double> trim_start, std::optional<double> trim_end,
                                                    std::uint32_t src_w, std::uint32_t src_h, const WebcamSettings& s,
                                                    std::optional<std::int64_t> offset_ms) {
    fs::path v(video_path);
    std::string stem = video_file_stem(v);
    fs::path cam = v.parent_path() / (stem + "_webcam.webm");
    auto pos_text = read_text_file(v.parent_path() / (stem + "_webcam_pos.json"));
    std::error_code ec;
    if (!pos_text || !fs::is_regular_file(cam, ec)) return std::nullopt;
    logger()->info("[AutoZoom] Found webcam overlay: {}", cam.string());
    auto pos = parse_webcam_pos_log(*pos_text);
    if (!pos) return std::nullopt;
    auto in = media_io::ffmpeg_input_arg(cam.string());
    if (!in) return std::nullopt;
    auto info = stream_info(media_io::media_facts(ffmpeg, cam.string()));
    if (!info) return std::nullopt;
    WebcamOverlay o;
    o.video = cam.string();
    o.width = info->w;
    o.height = info->h;
    o.video_width = src_w;
    o.video_height = src_h;
    o.pos = *pos;
    o.trim_start = trim_start && *trim_start > 0 ? trim_start : std::nullopt;
    o.trim_end = trim_end ? std::optional<double>(std::max(0.0, *trim_end)) : std::nullopt;
    o.x = s.x;
    o.y = s.y;
    o.scale = s.scale;
    o.hidden = s.hidden;
    o.shrink_on_highlight = s.shrink_on_highlight;
    o.rotation = s.rotation;
    o.mirror = s.mirror;
    o.aspect = s.aspect ? parse_webcam_aspect(*s.aspect) : 1.0;
    o.radius = s.radius.value_or(50);
    o.border_width = s.border_width.value_or(3.0);
    o.border = s.border_color ? parse_border_color(*s.border_color) : std::array<std::uint8_t, 3>{255, 255, 255};
    double start_offset = read_webcam_pos_log(video_path);
    o.time_offset = offset_ms.value_or(0) / 1000.0 - s.latency_ms.value_or(0) / 1000.0 + start_offset;
    logger()->info("[Webcam] Loading webcam overlay: {}x{}, raw_fps={:.1f}, target_fps={:.0f}, cam_trim=[{}..{}]", o.width, o.height,
                   info->fps, o.rate, o.trim_start.value_or(0), o.trim_end ? fmt::format("Some({})", *o.trim_end) : "None");
    logger()->info("[Webcam] Applied time offset: {:.3f}s (offset_ms={}, latency={}ms, start_offset={:.3f}s)", o.time_offset,
                   offset_ms.value_or(0), s.latency_ms.value_or(0), start_offset);
    return o;
}

std::vector<OutputHighlightSpan> output_highlight_spans(const UserHighlights& h, const std::vector<SpeedRange>& ranges,
                                                        std::optional<double> trim_start) {
    std::vector<OutputHighlightSpan> spans;
    if (h.size() == 0 || h.durations.empty()) return spans;
    const double base = trim_start.value_or(0);
    std::vector<SpeedRange> shifted;
    for (auto r : ranges) shifted.push_back({r.start - base, r.end - base, r.speed});
    std::vector<std::pair<double, double>> windows;
    std::vector<double> durations;
    for (std::size_t i = 0; i < h.size(); ++i) {
        double c = h.times_ms[i] / 1000.0 - base;
        double d = std::clamp(h.duration_at(i), 0.3, 3600.0);
        windows.emplace_back(std::max(c - d / 2, 0.01), c + d / 2);
        durations.push_back(d);
    }
    auto pieces = ranges.empty() ? std::vector<SpeedRange>{} : carve_speed_ranges(shifted, windows);
    double total = 0, prev_end = 0;
    for (std::size_t i = 0; i < h.size(); ++i) {
        auto [s, e] = windows[i];
        double extra = 0;
        for (const auto& p : pieces) {
            double hi = std::isnan(p.end) ? s : std::min(s, p.end);
            double lo = std::isnan(p.start) ? prev_end : std::max(prev_end, p.start);
            if (hi - lo > 0) extra += (1 / p.speed - 1) * (hi - lo);
        }
        double speed = i < h.slow_motions.size() ? h.slow_motions[i] : 0.5;
        total += std::max(s - prev_end, 0.0) + extra;
        OutputHighlightSpan span;
        span.out_start = total;
        total += durations[i] / speed;
        span.out_end = total;
        span.duration = durations[i];
        span.zoom = i < h.zooms.size() ? h.zooms[i] + 1.0 : 3.0;
        span.ramp = std::min(durations[i] / 3, 0.4);
        span.slow = 1 / speed;
        spans.push_back(span);
        prev_end = e;
    }
    return spans;
}

double span_zoom_at(const OutputHighlightSpan& s, double t) {
    if (t < s.out_start || t >= s.out_end) return 1.0;
    double local = (t - s.out_start) / s.slow;
    if (local < s.ramp) return 1 + (s.zoom - 1) * smoothstep(local / s.ramp);
    if (local < s.duration - s.ramp) return s.zoom;
    return s.zoom - (s.zoom - 1) * smoothstep((local - (s.duration - s.ramp)) / s.ramp);
}

namespace {

// Where the webcam sits in a W x H frame and how it is turned and rounded.
struct WebcamPlacement {
    double size, cx, cy, s, fw, fh, roundness, c, sn;
};

WebcamPlacement webcam_placement(const WebcamOverlay& o, std::uint32_t W, std::uint32_t H) {
    const WebcamPosChange pos = webcam_pos_at_start(o.pos);
    const double size = pos.size * o.scale.value_or(1.0);
    const double x = o.x.value_or(pos.x), y = o.y.value_or(pos.y);
    const double cx = (x + size / 2) * W / std::max<std::uint32_t>(o.video_width, 1);
    const double cy = (y + size / 2) * H / std::max<std::uint32_t>(o.video_height, 1);
    double s = std::min(static_cast<double>(W) / o.video_width, static_cast<double>(H) / o.video_height);
    if (std::isnan(s)) s = static_cast<double>(H) / o.video_height;
    const double a = static_cast<double>(o.width) / o.height;
    const double fw = a > o.aspect ? o.aspect / a : 1.0, fh = a > o.aspect ? 1.0 : a / o.aspect;
    const double roundness = std::clamp(o.radius / 50.0, 0.0, 1.0);
    const double c = std::cos(o.rotation * std::numbers::pi / 180), sn = std::sin(o.rotation * std::numbers::pi / 180);
    return {size, cx, cy, s, fw, fh, roundness, c, sn};
}

// The webcam's frame drawn into the film's frame (RGB), its size times `k`.
void draw_webcam_frame(std::vector<std::uint8_t>& frame, std::uint32_t W, std::uint32_t H,
                       const std::vector<std::uint8_t>& cam_frame, const WebcamOverlay& o, const WebcamPlacement& place,
                       double k) {
    const auto [size, cx, cy, s, fw, fh, roundness, c, sn] = place;
    const double hs = 0.5 * size * s * k, hh = hs / o.aspect;
    const double ow = hs + o.border_width, oh = hh + o.border_width;
    const double r = std::min(hs, hh) * roundness;
    const double ex = std::max(std::abs(c * ow - sn * oh), std::abs(c * ow + sn * oh));
    const double ey = std::max(std::abs(sn * ow + c * oh), std::abs(sn * ow - c * oh));
    const long long x0 = std::max(0LL, static_cast<long long>(std::floor(cx - (std::ceil(ex) + 1))));
    const long long x1 = std::min<long long>(W, static_cast<long long>(std::ceil(cx + std::ceil(ex) + 1)));
    const long long y0 = std::max(0LL, static_cast<long long>(std::floor(cy - (std::ceil(ey) + 1))));
    const long long y1 = std::min<long long>(H, static_cast<long long>(std::ceil(cy + std::ceil(ey) + 1)));
    auto sdf = [r](double ax, double ay, double hx, double hy) {
        double qx = ax - hx + r, qy = ay - hy + r;
        return std::hypot(std::max(qx, 0.0), std::max(qy, 0.0)) + std::min(std::max(qx, qy), 0.0) - r;
    };
    for (long long py = y0; py < y1; ++py)
        for (long long px = x0; px < x1; ++px) {
            double dx = px - cx, dy = py - cy;
            double lx = c * dx + sn * dy, ly = c * dy - sn * dx;
            double ax = std::abs(lx), ay = std::abs(ly);
            double d_out = sdf(ax, ay, ow, oh);
            if (d_out > 0) continue;
            std::uint8_t* dst = frame.data() + (static_cast<std::size_t>(py) * W + px) * 3;
            double d_in = sdf(ax, ay, hs, hh);
            if (d_in > 0) {
                double al = d_out < -1 ? 1.0 : -d_out;
                for (int ch = 0; ch < 3; ++ch)
                    dst[ch] = al >= 1 ? o.border[ch]
                                      : static_cast<std::uint8_t>(std::clamp(dst[ch] * (1 - al) + o.border[ch] * al, 0.0, 255.0));
                continue;
            }
            if (o.mirror) lx = -lx;
            double uu = (lx / hs * fw + 1) * 0.5 * o.width, vv = (ly / hh * fh + 1) * 0.5 * o.height;
            if (!(uu >= 0) || !(vv >= 0)) continue;
            auto u = static_cast<std::size_t>(uu), v = static_cast<std::size_t>(vv);
            if (u >= o.width || v >= o.height) continue;
            const std::uint8_t* src = cam_frame.data() + (v * o.width + u) * 3;
            double al = d_in < -1 ? 1.0 : -d_in;
            for (int ch = 0; ch < 3; ++ch)
                dst[ch] = al >= 1 ? src[ch] : static_cast<std::uint8_t>(std::clamp(dst[ch] * (1 - al) + src[ch] * al, 0.0, 255.0));
        }
}

// The composited picture with the segment's own sound, in the segment's place.
Result<void> mux_webcam_audio(const std::string& ffmpeg, const std::string& vo, const std::string& seg_in,
                              const std::string& final_path, const std::string& segment) {
    std::error_code ec;
    platform::WaitOptions wo;
    wo.timeout = std::chrono::minutes(30);
    auto mux = platform::run_to_completion(
        platform::Command(ffmpeg, {"-nostdin", "-v", "error", "-i", "file:" + fs::absolute(vo).string(), "-i", seg_in, "-map", "0:v",
                                   "-map", "1:a?", "-c:v", "copy", "-c:a", "copy", "-shortest", "-movflags", "+faststart", "-y",
                                   "file:" + fs::absolute(final_path).string()}),
        wo);
    fs::remove(vo, ec);
    if (!mux) return fail("Muxer: {}", mux.error().message);
    if (!mux->status.success()) {
        fs::remove(final_path, ec);
        return fail("Webcam audio mux failed");
    }
    fs::rename(final_path, segment, ec);
    if (ec) return fail("Rename: {}", ec.message());
    return {};
}

}  // namespace

Result<void> webcam_post_composite(const std::string& ffmpeg, const std::string& segment, const WebcamOverlay& o,
                                   const std::vector<OutputHighlightSpan>& spans, const ExportContext* context) {
    if (o.hidden) return {};
    const CancelToken cancel = context ? context->cancel : CancelToken{};
    auto seg_in = media_io::ffmpeg_input_arg(segment);
    if (!seg_in) return std::unexpected(seg_in.error());
    auto cam_in = media_io::ffmpeg_input_arg(o.video);
    if (!cam_in) return std::unexpected(cam_in.error());
    auto info = stream_info(media_io::media_facts(ffmpeg, segment));
    if (!info) return fail("Cannot read final video info");
    const std::uint32_t W = info->w, H = info->h;
    // The exact rate of the segment keeps the video in step with its audio; above 100 fps
    // the decoder itself drops to 60 so that every frame written is a 60 fps frame.
    const bool capped = info->fps > 100;
    const std::string rate_text = capped ? "60" : info->rate_text;
    const double fps = capped ? 60.0 : info->fps;

    // Working values.
    const WebcamPlacement place = webcam_placement(o, W, H);
    logger()->info("[Webcam-Post] Overlaying webcam on {} ({}x{} @{}fps) shrink_on_zoom={} highlights={}", segment, W, H, rate_text,
                   o.shrink_on_highlight, spans.size());

    const fs::path seg(segment);
    const std::string prefix = (seg.parent_path() / video_file_stem(seg)).string();
    const std::string vo = prefix + "_wcam_vo.mp4", final_path = prefix + "_wcam_final.mp4";

    std::vector<std::string> dargs = {"-nostdin", "-i", *seg_in};
    if (capped) dargs.insert(dargs.end(), {"-vf", "fps=60"});
    dargs.insert(dargs.end(), {"-f", "rawvideo", "-pix_fmt", "rgb24", "-v", "quiet", "pipe:1"});
    platform::Command dec(ffmpeg, dargs);
    dec.stdin_mode = dec.stderr_mode = platform::Stdio::Null;
    dec.stdout_mode = platform::Stdio::Pipe;
    auto decoder = platform::spawn(dec);
    if (!decoder) return fail("Decoder spawn: {}", decoder.error().message);
    auto dec_out = decoder->take_stdout();
    if (!dec_out) return fail("No decoder stdout");

    // The webcam, streamed at its overlay rate: only the current frame is held.
    std::vector<std::string> cargs = {"-nostdin", "-fflags", "+genpts"};
    if (o.trim_start && *o.trim_start > 0.001) cargs.insert(cargs.end(), {"-ss", fmt::format("{:.3f}", *o.trim_start)});
    if (o.trim_end && *o.trim_end > o.trim_start.value_or(0)) cargs.insert(cargs.end(), {"-to", fmt::format("{:.3f}", *o.trim_end)});
    cargs.insert(cargs.end(), {"-i", *cam_in, "-vf", "fps=30", "-f", "rawvideo", "-pix_fmt", "rgb24", "-v", "quiet", "pipe:1"});
    platform::Command cam(ffmpeg, cargs);
    cam.stdin_mode = cam.stderr_mode = platform::Stdio::Null;
    cam.stdout_mode = platform::Stdio::Pipe;
    auto cam_child = platform::spawn(cam);
    if (!cam_child) {
        decoder->kill_group();
        return fail("Decoder spawn: {}", cam_child.error().message);
    }
    auto cam_out = cam_child->take_stdout();

    // Constant rate factor alone: with a bit-rate ceiling (-maxrate/-bufsize) x264's threads
    // plan each frame's bits from how far the others have got, so the same segment would
    // come out with other bytes on every export.
    platform::Command enc(ffmpeg, {"-nostdin", "-f", "rawvideo", "-pix_fmt", "rgb24", "-s", fmt::format("{}x{}", W, H), "-r", rate_text,
                                   "-i", "pipe:0", "-c:v", "libx264", "-preset", "ultrafast", "-crf", "18", "-threads", "4",
                                   "-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709", "-pix_fmt",
                                   "yuv420p", "-an", "-movflags", "+faststart", "-avoid_negative_ts", "make_zero", "-y",
                                   "file:" + fs::absolute(vo).string()});
    enc.stdin_mode = platform::Stdio::Pipe;
    enc.stdout_mode = enc.stderr_mode = platform::Stdio::Null;
    auto encoder = platform::spawn(enc);
    if (!encoder) {
        decoder->kill_group();
        cam_child->kill_group();
        return fail("Encoder spawn: {}", encoder.error().message);
    }
    auto enc_in = encoder->take_stdin();
    if (!enc_in) {
        decoder->kill_group();
        cam_child->kill_group();
        encoder->kill_group();
        return fail("No encoder stdin");
    }

    // Writer thread fed through a bounded channel of two frames.
    std::mutex mu;
    std::condition_variable cv;
    std::deque<std::vector<std::uint8_t>> queue;
    bool closed = false, writer_failed = false;
    std::thread writer([&, fd = std::move(enc_in)]() mutable {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
        for (;;) {
            std::vector<std::uint8_t> f;
            {
                std::unique_lock l(mu);
                cv.wait(l, [&] { return !queue.empty() || closed; });
                if (queue.empty()) break;
                f = std::move(queue.front());
                queue.pop_front();
                cv.notify_all();
            }
            if (!platform::write_all(fd.get(), f.data(), f.size())) {
                std::lock_guard l(mu);
                writer_failed = true;
                queue.clear();
                cv.notify_all();
                break;
            }
        }
        fd.reset();
    });

    const std::size_t frame_bytes = static_cast<std::size_t>(W) * H * 3;
    const std::size_t cam_bytes = static_cast<std::size_t>(o.width) * o.height * 3;
    std::vector<std::uint8_t> cam_frame(cam_bytes, 0);
    long long cam_index = -1;  // index of the frame held
    bool cam_done = !cam_out;
    std::uint64_t i = 0;
    bool cancelled = false;
    for (;; ++i) {
        if (cancel.cancelled()) {
            cancelled = true;
            break;
        }
        std::vector<std::uint8_t> frame(frame_bytes);
        if (!platform::read_exact(dec_out.get(), frame.data(), frame.size())) break;
        const double t = i / fps;
        long long want = static_cast<long long>(std::llround(std::max(0.0, t - o.time_offset) * o.rate));
        while (!cam_done && cam_index < want) {
            if (platform::read_exact(cam_out.get(), cam_frame.data(), cam_bytes)) ++cam_index;
            else cam_done = true;  // the last frame stays
        }
        if (cam_index >= 0) {
            double k = 1;
            if (o.shrink_on_highlight && !spans.empty()) {
                double z = 1;
                for (const auto& sp : spans) z = std::max(z, span_zoom_at(sp, t));
                k = 1 - 0.6 * std::clamp((z - 1) / 1.5, 0.0, 1.0);
            }
            draw_webcam_frame(frame, W, H, cam_frame, o, place, k);
        }
        std::unique_lock l(mu);
        cv.wait(l, [&] { return queue.size() < 2 || writer_failed; });
        if (writer_failed) break;
        queue.push_back(std::move(frame));
        cv.notify_all();
    }
    {
        std::lock_guard l(mu);
        closed = true;
        cv.notify_all();
    }
    writer.join();
    dec_out.reset();
    cam_out.reset();
    decoder->kill_group();
    cam_child->kill_group();
    std::error_code ec;
    if (cancelled) {
        encoder->kill_group();
        fs::remove(vo, ec);
        return fail("cancelled");
    }
    auto st = encoder->wait_for(std::chrono::seconds(600));
    if (!st || !*st) {
        encoder->kill_group();
        fs::remove(vo, ec);
        return fail("Encoder: {}", st ? std::string("timed out") : st.error().message);
    }
    if (!(*st)->success()) {
        fs::remove(vo, ec);
        return fail("Webcam video encode failed");
    }
    logger()->info("[Webcam-Post] Video-only done, {} frames", i);
    if (auto muxed = mux_webcam_audio(ffmpeg, vo, *seg_in, final_path, segment); !muxed) return muxed;
    logger()->info("[Webcam-Post] Done, webcam composited successfully");
    return {};
}

}  // namespace velkaro::exporting
