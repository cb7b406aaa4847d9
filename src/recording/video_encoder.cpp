// This machine's video encoder detected once, and the screen recording's picture command
// lines: encoder settings, grab source, crop and colour filter.
#include "recording/video_encoder.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <mutex>

#include "media_io/encoder_table.h"
#include "media_io/ffmpeg_child.h"
#include "platform/cpu_info.h"
#include "recording/child_names.h"
#include "util/log.h"
#include "util/temp_name.h"

namespace velkaro::recording {

using media_io::clear_probe_timed_out;
using media_io::probe_timed_out;

namespace {

struct EncoderCache {
    std::mutex m;
    std::optional<std::string> encoder;
    std::string ffmpeg;
};
EncoderCache& encoder_cache() {
    static EncoderCache c;
    return c;
}
std::mutex& encoder_detect_lock() {
    static std::mutex m;
    return m;
}

std::optional<std::string> cached_encoder() {
    auto& c = encoder_cache();
    std::lock_guard lk(c.m);
    return c.encoder;
}

std::int32_t saturate_i32(double v) {
    if (std::isnan(v)) return 0;
    if (v <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
    if (v >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(v);
}

std::uint32_t saturate_u32(double v) {
    if (std::isnan(v) || v <= 0) return 0;
    if (v >= 4294967295.0) return 4294967295u;
    return static_cast<std::uint32_t>(v);
}

std::vector<std::string> split_words(std::string_view s) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && s[i] == ' ') ++i;
        std::size_t j = i;
        while (j < s.size() && s[j] != ' ') ++j;
        if (j > i) out.emplace_back(s.substr(i, j - i));
        i = j;
    }
    return out;
}

std::string last_line(std::string_view text) {
    std::string t(text);
    while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.pop_back();
    auto pos = t.find_last_of("\r\n");
    std::string line = pos == std::string::npos ? t : t.substr(pos + 1);
    return line.empty() ? "unknown error" : line;
}

}  // namespace

const std::vector<EncoderCandidate>& encoder_candidates() {
    static const std::vector<EncoderCandidate> c = {
        {"hevc_nvenc", "NVIDIA NVENC HEVC"},
        {"h264_nvenc", "NVIDIA NVENC H.264"},
        {"h264_amf", "AMD AMF"},
        {"h264_qsv", "Intel QuickSync"},
        {"h264_mf", "Windows MediaFoundation"},
    };
    return c;
}

std::string detect_video_encoder_uncached(std::string_view ffmpeg, const EncoderDetectTimings& timings) {
    clear_probe_timed_out();
    std::string result = "libx264";
    bool found = false;
    Command list{std::string(ffmpeg), {"-hide_banner", "-encoders"}};
    list.stdout_mode = Stdio::Pipe;
    list.stderr_mode = Stdio::Pipe;
    if (auto out = run_command_timed(list, timings.listing, "-encoders")) {
        std::string listing = out->stdout_text();
        for (const auto& cand : encoder_candidates()) {
            if (listing.find(cand.encoder) == std::string::npos) continue;
            fs::path test_file = temp_file_path(fmt::format("enc_test_{}", cand.encoder), ".mp4");
            Command test{std::string(ffmpeg),
                         {"-y", "-f", "lavfi", "-i", "color=black:s=256x256:d=0.04:r=25", "-frames:v", "1", "-pix_fmt",
                          "nv12", "-c:v", cand.encoder, test_file.string()}};
            test.stdout_mode = Stdio::Null;
            test.stderr_mode = Stdio::Pipe;
            auto r = run_command_timed(test, timings.test, fmt::format("encoder test '{}'", cand.encoder));
            if (r && r->exit_code != 0) {
                recorder_log()->warn("[FFmpeg] Encoder test '{}' failed: {}", cand.encoder, last_line(r->stderr_text()));
            }
            std::error_code ec;
            fs::remove(test_file, ec);
            if (r && r->exit_code == 0) {
                recorder_log()->info("[FFmpeg] Validated hardware encoder: {} ({})", cand.encoder, cand.display);
                result = cand.encoder;
                found = true;
                break;
            }
            recorder_log()->warn("[FFmpeg] Encoder {} listed but failed validation test — skipping", cand.encoder);
        }
    }
    if (!found) recorder_log()->info("[FFmpeg] No working hardware encoder found, using libx264 (software)");
    return result;
}

std::string detect_video_encoder(std::string_view ffmpeg) {
    if (auto c = cached_encoder()) return *c;
    std::lock_guard detect(encoder_detect_lock());
    if (auto c = cached_encoder()) return *c;
    std::string result = detect_video_encoder_uncached(ffmpeg);
    if (probe_timed_out()) {
        recorder_log()->warn("[FFmpeg] Encoder probe timed out — using {} this time, not cached", result);
        return result;
    }
    recorder_log()->info("[FFmpeg] Encoder cached: {} (path: {})", result, ffmpeg);
    auto& c = encoder_cache();
    std::lock_guard lk(c.m);
    c.encoder = result;
    c.ffmpeg = std::string(ffmpeg);
    return result;
}

std::string speed_proxy_encoder(std::string_view detected) {
    return media_io::encoder_for(media_io::EncodePurpose::SpeedProxy, detected);
}

bool is_hardware_encoder(std::string_view e) {
    return e == "h264_amf" || e == "hevc_amf" || e == "h264_qsv" || e == "hevc_qsv" || is_nvenc_encoder(e);
}

bool is_nvenc_encoder(std::string_view e) { return e == "h264_nvenc" || e == "hevc_nvenc"; }

std::vector<std::string> video_encoder_args(std::string_view encoder, std::string_view quality) {
    const int q = quality == "low" ? 0 : quality == "high" ? 2 : 1;
    const char* text = "-preset veryfast -crf 23";
    if (encoder == "libx264") {
        static const char* t[] = {"-preset ultrafast -crf 28", "-preset veryfast -crf 23", "-preset slow -crf 18"};
        text = t[q];
    } else if (encoder == "h264_mf") {
        static const char* t[] = {"-b:v 4M -bf 0", "-b:v 10M -bf 0", "-b:v 20M -bf 0"};
        text = t[q];
    } else if (encoder == "h264_qsv") {
        text = "-preset medium -global_quality 23";
    } else if (encoder == "h264_amf") {
        text = "-quality balanced -rc cqp -qp_i 23 -qp_p 23";
    } else if (encoder == "h264_nvenc") {
        static const char* t[] = {"-preset p1 -cq 30 -b:v 0 -maxrate 6M -bufsize 12M -bf 0",
                                  "-preset p2 -cq 23 -b:v 0 -maxrate 20M -bufsize 40M -bf 0",
                                  "-preset p4 -cq 18 -b:v 0 -maxrate 40M -bufsize 80M -bf 0"};
        text = t[q];
    } else if (encoder == "hevc_nvenc") {
        static const char* t[] = {
            "-preset p1 -cq 32 -b:v 0 -profile:v main",
            "-preset p4 -tune hq -multipass qres -cq 24 -b:v 0 -bf 2 -spatial-aq 1 -profile:v main",
            "-preset p5 -tune hq -multipass qres -cq 18 -b:v 0 -bf 3 -spatial-aq 1 -temporal-aq 1 -rc-lookahead 16 "
            "-profile:v main"};
        text = t[q];
    }
    return split_words(text);
}

int live_encoder_threads(std::string_view quality, std::uint32_t width, std::uint32_t height, std::uint32_t fps,
                         unsigned cores) {
    // The work against 1080p at 30 fps, weighted by the preset's cost per pixel
    // (ultrafast, veryfast, slow); one thread of veryfast encodes a 1080p30 stream at
    // about 1.3 times its rate on this kind of machine, so 1080p30 gets three.
    const double cost = quality == "low" ? 0.4 : quality == "high" ? 4.0 : 1.0;
    const double work = static_cast<double>(width) * height * std::max<std::uint32_t>(fps, 1) / (1920.0 * 1080.0 * 30.0);
    const int wanted = 1 + static_cast<int>(std::ceil(2.0 * work * cost - 1e-9));
    return std::clamp(wanted, 1, static_cast<int>(std::clamp(cores, 1u, 8u)));
}

double crop_scale(const CropRegion& region) {
    return region.dpi_scale && *region.dpi_scale > 1.0 ? *region.dpi_scale : 1.0;
}

std::optional<RegionCrop> region_crop(const CropRegion& region) {
    const double scale = crop_scale(region);
    const std::int32_t px = saturate_i32(std::round(region.x * scale));
    const std::int32_t py = saturate_i32(std::round(region.y * scale));
    const std::int32_t pw = saturate_i32(std::round(region.width * scale));
    const std::int32_t ph = saturate_i32(std::round(region.height * scale));
    const std::int32_t cx = std::max(px, 0);
    const std::int32_t cy = std::max(py, 0);
    const std::int64_t w = static_cast<std::int64_t>(pw) + (static_cast<std::int64_t>(px) - cx);
    const std::int64_t h = static_cast<std::int64_t>(ph) + (static_cast<std::int64_t>(py) - cy);
    const std::uint32_t cw = static_cast<std::uint32_t>(std::max<std::int64_t>(w, 0)) & ~1u;
    const std::uint32_t ch = static_cast<std::uint32_t>(std::max<std::int64_t>(h, 0)) & ~1u;
    if (w < 2 || h < 2) {
        recorder_log()->error("[FFmpeg] Region too small after DPI scaling: {}x{} (raw {}x{})", cw, ch, pw, ph);
        return std::nullopt;
    }
    recorder_log()->info("[FFmpeg] Region recording: {}x{} at ({}, {}) [raw={},{} dpi_scale={}]", cw, ch, cx, cy, px, py,
                   scale);
    return RegionCrop{cx, cy, cw, ch};
}

Json region_meta(const CropRegion& region) {
    const double scale = crop_scale(region);
    Json j = Json::object();
    j["region_x"] = std::max(saturate_i32(std::round(region.x * scale)), 0);
    j["region_y"] = std::max(saturate_i32(std::round(region.y * scale)), 0);
    j["region_w"] = saturate_u32(std::round(region.width * scale)) & ~1u;
    j["region_h"] = saturate_u32(std::round(region.height * scale)) & ~1u;
    j["dpi_scale"] = std::isfinite(scale) ? Json(scale) : Json(nullptr);
    return j;
}

std::string ddagrab_source(std::uint32_t fps, bool cursor_visible, const std::optional<CropRegion>& region) {
    std::string s = fmt::format("ddagrab=output_idx=0:framerate={}:draw_mouse={}", fps, cursor_visible ? 1 : 0);
    if (region) {
        if (auto c = region_crop(*region)) {
            s += fmt::format(":offset_x={}:offset_y={}:video_size={}x{}", c->x, c->y, c->width, c->height);
        }
    }
    return s;
}

std::optional<std::string> video_filter(CapturePathKind path, std::string_view encoder, bool full_color_range,
                                        capture::PipePixels pixels) {
    const bool nvenc = is_nvenc_encoder(encoder);
    if (path == CapturePathKind::Grab) {
        // The X grab delivers frames in memory already (no hardware download step).
        if (full_color_range) {
            recorder_log()->info("[FFmpeg] CPU pipeline: x11grab → {}", encoder);
            return std::string("scale=in_range=full:out_range=full:out_color_matrix=bt709,format=yuv420p");
        }
        if (nvenc) {
            recorder_log()->info("[FFmpeg] GPU pipeline: x11grab → {} (no filter)", encoder);
            return std::nullopt;
        }
        recorder_log()->info("[FFmpeg] CPU pipeline: x11grab → {}", encoder);
        return std::string("format=yuv420p");
    }
    if (pixels == capture::PipePixels::Yuv420p && !full_color_range) {
        recorder_log()->info("[FFmpeg] WGC CPU pipeline: rawvideo(yuv420p, converted by the capture) → {} (no swscale)",
                             encoder);
        return std::nullopt;
    }
    if (full_color_range) {
        recorder_log()->info("[FFmpeg] WGC CPU pipeline (full-range): rawvideo(bgra) → swscale → {} (the capture "
                             "converts to BT.601 limited range only)",
                             encoder);
        return std::string("scale=in_range=full:out_range=full:out_color_matrix=bt709,format=yuv420p");
    }
    if (nvenc) {
        recorder_log()->info("[FFmpeg] WGC pipeline: rawvideo(bgra) → {} direct (GPU CSC, no swscale)", encoder);
        return std::nullopt;
    }
    recorder_log()->info("[FFmpeg] WGC CPU pipeline: rawvideo(bgra) → swscale → {} (this build cannot convert to "
                         "yuv420p in the capture)",
                         encoder);
    return std::string("format=yuv420p");
}

capture::PipePixels pipe_pixels(const VideoCommandSettings& settings) {
    const bool convert = settings.path == CapturePathKind::Pipe && !settings.full_color_range &&
                         !is_nvenc_encoder(settings.encoder) && capture::yuv420p_conversion_built_in();
    return convert ? capture::PipePixels::Yuv420p : capture::PipePixels::Bgra;
}

std::vector<std::string> grab_input_args(const VideoCommandSettings& settings) {
    std::string display = settings.display;
    if (display.empty()) {
        const char* d = std::getenv("DISPLAY");
        display = d && *d ? d : ":0";
    }
    std::vector<std::string> args = {"-y", "-f", "x11grab", "-framerate", std::to_string(settings.fps), "-draw_mouse",
                                     settings.cursor_visible ? "1" : "0"};
    std::optional<RegionCrop> crop;
    if (settings.region) crop = region_crop(*settings.region);
    if (!crop && settings.screen_area && settings.screen_area->width >= 2 && settings.screen_area->height >= 2) {
        crop = RegionCrop{settings.screen_area->x, settings.screen_area->y, settings.screen_area->width & ~1u,
                          settings.screen_area->height & ~1u};
    }
    if (crop) {
        args.insert(args.end(), {"-video_size", fmt::format("{}x{}", crop->width, crop->height)});
        display += fmt::format("+{},{}", crop->x, crop->y);
    }
    args.insert(args.end(), {"-i", display});
    return args;
}

Command build_video_command(const VideoCommandSettings& settings) { return build_video_command(settings, pipe_pixels(settings)); }

Command build_video_command(const VideoCommandSettings& settings, capture::PipePixels pixels) {
    Command cmd;
    cmd.program = settings.ffmpeg;
    if (settings.path == CapturePathKind::Grab) {
        cmd.args = grab_input_args(settings);
    } else {
        cmd.args = {"-y", "-f", "rawvideo", "-pix_fmt", std::string(capture::pipe_pixel_format_name(pixels)), "-s",
                    fmt::format("{}x{}", settings.canvas_width, settings.canvas_height), "-r", std::to_string(settings.pipe_fps),
                    "-i", "pipe:0"};
    }
    const auto vf = video_filter(settings.path, settings.encoder, settings.full_color_range, pixels);
    const bool converted_by_capture = settings.path == CapturePathKind::Pipe && pixels == capture::PipePixels::Yuv420p;
    if (vf) cmd.args.insert(cmd.args.end(), {"-vf", *vf});
    cmd.args.insert(cmd.args.end(), {"-c:v", settings.encoder});
    for (auto& a : video_encoder_args(settings.encoder, settings.quality)) cmd.args.push_back(std::move(a));
    if (settings.encoder == "libx264") {
        std::uint32_t w = settings.canvas_width, h = settings.canvas_height, rate = settings.pipe_fps;
        if (settings.path == CapturePathKind::Grab) {
            // The grab's size is the region's or the screen area's; unknown, 1080p is assumed.
            std::optional<RegionCrop> crop;
            if (settings.region) crop = region_crop(*settings.region);
            if (!crop) crop = settings.screen_area;
            w = crop ? crop->width : 1920;
            h = crop ? crop->height : 1080;
            rate = settings.fps;
        }
        const int threads = live_encoder_threads(settings.quality, w, h, rate, platform::physical_core_count());
        cmd.args.insert(cmd.args.end(), {"-threads", std::to_string(threads)});
        // A live stream needs no long look-ahead, and x264 holds about a dozen megabytes
        // for each 1080p frame it keeps (its planes, half-pel planes, look-ahead data). The
        // threads share each frame in slices instead of each taking a frame of its own, the
        // look-ahead is one frame and none is kept for syncing. No B-frames: a B-frame
        // needs the frames on both its sides decoded before it, so x264 keeps a third
        // reconstructed frame and another waiting picture, 13-20 MB at 1080p. Without them
        // the encoder also does a quarter to a third less work. The files of a desktop are
        // about as large (typing in still windows +2%); a scrolling page's and a slow
        // zoom's are 25-36% larger at the same SSIM. The one-frame look-ahead
        // stays: without it a still desktop's file is half as large again.
        // Ultrafast has no look-ahead or B-frames to shorten.
        const bool ultrafast = settings.quality == "low";
        cmd.args.insert(cmd.args.end(), {"-x264-params", ultrafast ? "sliced-threads=1:sync-lookahead=0"
                                                                   : "sliced-threads=1:sync-lookahead=0:rc-lookahead=1:bframes=0"});
        // Each picture comes in as one packet of a whole frame (3 MB at 1080p), freed a frame
        // later; glibc's sliding threshold would then serve such blocks from the heap, which
        // keeps what it grew to (about 3 MB more at 1080p). At glibc's fixed default they are
        // mapped and given back each frame.
        cmd.env.push_back({"MALLOC_MMAP_THRESHOLD_", "131072"});
    }
    if (settings.full_color_range) {
        cmd.args.insert(cmd.args.end(), {"-color_range", "pc", "-colorspace", "bt709", "-color_primaries", "bt709",
                                         "-color_trc", "bt709"});
    } else if ((vf && *vf == "format=yuv420p") || converted_by_capture) {
        // The plain conversion (swscale's own, or the capture's that makes the same): the
        // BT.601 matrix, limited range, of a screen's (BT.709) colours. Said in the file, a
        // player decodes it as it was made instead of guessing (and for HD guessing BT.709).
        cmd.args.insert(cmd.args.end(), {"-color_range", "tv", "-colorspace", "smpte170m", "-color_primaries", "bt709",
                                         "-color_trc", "bt709"});
    }
    // Matroska clusters of at most a second, each written out at once: a capture that is
    // killed (crash, power loss) keeps everything up to its last second.
    cmd.args.insert(cmd.args.end(), {"-flush_packets", "1", "-cluster_time_limit", "1000"});
    // The output goes through the file protocol so a name can never read as an option or URL.
    cmd.args.push_back("file:" + fs::absolute(settings.output).string());
    cmd.stdin_mode = Stdio::Pipe;
    cmd.stdout_mode = Stdio::Null;
    cmd.stderr_mode = Stdio::Pipe;
    // Should the program die, the recorder still closes its file properly.
    cmd.on_parent_death = Command::ParentDeath::Finish;
    return cmd;
}

std::pair<std::uint32_t, std::uint32_t> scaled_output_size(std::uint32_t w, std::uint32_t h,
                                                           std::optional<std::uint32_t> max_output_height) {
    if (w < 3) w = 2;
    if (h < 3) h = 2;
    if (max_output_height && *max_output_height > 1 && *max_output_height < h) {
        w = saturate_u32(std::round(static_cast<double>(*max_output_height) * w / h));
        if (w < 3) w = 2;
        h = *max_output_height;
    }
    return {w & ~1u, h & ~1u};
}

std::uint64_t zero_copy_bitrate(std::uint32_t fps, std::uint32_t w, std::uint32_t h,
                                std::optional<std::uint32_t> max_output_height, std::string_view quality) {
    const double bpp = quality == "low" ? 0.04 : quality == "high" ? 0.12 : 0.08;
    auto [ow, oh] = scaled_output_size(w, h, max_output_height);
    double kbps = static_cast<double>(fps) * ow * oh * bpp / 1000.0;
    kbps = std::clamp(kbps, 6000.0, 40000.0);
    auto k = static_cast<std::uint64_t>(kbps);
    recorder_log()->info("[WGC-ZC] bitrate={}kbps (quality={} bpp={} out={}x{})", k, quality, bpp, ow, oh);
    return k * 1000;
}

std::string command_line_text(const Command& command) {
    std::string s = command.program;
    for (const auto& a : command.args) {
        s += ' ';
        if (a.find(' ') != std::string::npos || a.empty()) s += '"' + a + '"';
        else s += a;
    }
    return s;
}

}  // namespace velkaro::recording
