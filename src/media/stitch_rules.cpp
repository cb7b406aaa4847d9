// The stitch target's size and rate, the encoder settings and the normalising FFmpeg
// command of one clip.
#include "media/stitch_rules.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <mutex>
#include <system_error>

#include <fmt/format.h>
#include <unistd.h>

#include "media/ffmpeg_progress.h"
#include "media_io/encoder_table.h"
#include "media_io/ffmpeg_args.h"
#include "media_io/ffmpeg_child.h"
#include "media_io/sound_clock.h"
#include "recording/video_encoder.h"

namespace velkaro::media {
namespace fs = std::filesystem;

namespace {
std::uint32_t round_u32(double v) {
    double r = std::round(v);
    if (!(r >= 0)) return 0;
    if (r > 4294967295.0) return 0xffffffffu;
    return static_cast<std::uint32_t>(r);
}
}  // namespace

std::pair<std::uint32_t, std::uint32_t> stitch_target_size(std::string_view mode, const std::vector<ClipInfo>& clips) {
    if (mode == "9:16") return {1080, 1920};
    if (mode != "source") return {1920, 1080};
    if (!clips.empty()) {
        const auto& f = clips.front();
        bool same = f.width >= 2 && f.height >= 2;
        for (const auto& c : clips) same = same && c.width == f.width && c.height == f.height;
        if (same) {
            double a = 3840.0 / f.width, b = 2160.0 / f.height;
            double k = std::isnan(a) ? b : std::min(a, b);
            k = std::min(k, 1.0);
            std::uint32_t w = round_u32(f.width * k) & ~1u, h = round_u32(f.height * k) & ~1u;
            return {w, h};
        }
    }
    std::size_t portrait = 0;
    for (const auto& c : clips) portrait += c.height > c.width ? 1 : 0;
    if (2 * portrait > clips.size()) return {1080, 1920};
    return {1920, 1080};
}

namespace {
double snap_rate(double fps) {
    double e = std::abs(fps - 25) < std::abs(fps - 24) ? 25 : 24;
    for (double c : {30.0, 48.0, 50.0, 60.0})
        if (std::abs(fps - c) < std::abs(fps - e)) e = c;
    return e;
}
}  // namespace

double stitch_target_fps(std::string_view mode, const std::vector<ClipInfo>& clips) {
    if (clips.empty()) return 30;
    const double f0 = clips.front().fps;
    if (f0 >= 10 && f0 <= 60) {
        bool same = true;
        for (const auto& c : clips) same = same && std::abs(c.fps - f0) < 0.01;
        if (same) return f0;
    }
    if (mode == "source") {
        const double e = snap_rate(f0);
        bool ok = std::abs(f0 - e) / e <= 0.08;
        for (const auto& c : clips) ok = ok && snap_rate(c.fps) == e && std::abs(c.fps - e) / e <= 0.08;
        if (ok) return e;
    }
    return 30;
}

EncoderChoice stitch_encoder_for(std::string_view detected, std::uint32_t width, std::uint32_t height) {
    auto args = media_io::encode_args(media_io::EncodePurpose::Stitch, detected, {width, height, 0});
    return {media_io::encoder_for(media_io::EncodePurpose::Stitch, detected), {args.begin() + 2, args.end()}};
}

EncoderChoice stitch_encoder_args(std::string_view ffmpeg, std::uint32_t width, std::uint32_t height) {
    return stitch_encoder_for(recording::detect_video_encoder(ffmpeg), width, height);
}

bool zscale_available(std::string_view ffmpeg) {
    static std::once_flag once;
    static bool available = false;
    std::call_once(once, [&] {
        platform::Command cmd(std::string(ffmpeg), {"-hide_banner", "-filters"});
        auto out = media_io::run_command_timed(
            [&] { cmd.stdout_mode = platform::Stdio::Pipe; cmd.stderr_mode = platform::Stdio::Null; return cmd; }(),
            std::chrono::seconds(20), "filters");
        available = out && out->stdout_text().find(" zscale ") != std::string::npos;
        stitch_log()->info("[Stitch] zscale available: {}", available);
    });
    return available;
}

std::string hdr_filter_prefix(std::string_view ffmpeg, const ClipInfo& clip) {
    if (!clip.isHdr) return {};
    if (zscale_available(ffmpeg))
        return "zscale=t=linear:npl=100,tonemap=hable:desat=0,zscale=p=bt709:t=bt709:m=bt709:r=tv,";
    stitch_log()->warn("[Stitch] {} is HDR but zscale is not available: made SDR directly (colours may look grey)", clip.name);
    return {};
}

std::string stitch_video_filter(std::string_view prefix, std::uint32_t w, std::uint32_t h, double fps) {
    return fmt::format(
        "{}scale={}:{}:force_original_aspect_ratio=decrease:in_color_matrix=auto:out_color_matrix=bt709,"
        "pad={}:{}:(ow-iw)/2:(oh-ih)/2:color=black,fps={},setsar=1,format=yuv420p",
        prefix, w, h, w, h, fps);
}

std::optional<std::string> find_mic_track(std::string_view clip_path) {
    fs::path p{std::string(clip_path)};
    auto stem = clip_stem(p);
    if (!stem) return std::nullopt;
    fs::path mic = p.parent_path() / (*stem + "_mic.m4a");
    std::error_code ec;
    if (!fs::exists(mic, ec)) return std::nullopt;
    return mic.string();
}

void append_clip_mapping(std::vector<std::string>& args, const ClipInfo& clip, const std::string& video_filter,
                         const std::optional<std::string>& mic) {
    const double d = clip.stream_duration > 0 ? clip.stream_duration : clip.duration;
    const std::string dtext = fmt::format("{:.6f}", d);
    // The clip's sound on its picture's clock, then as long as the picture.
    const std::string clock = media_io::sound_clock_prefix(media_io::sound_shift_at(clip.sound_lead, 0));
    const std::string fit = "apad,atrim=end=" + dtext;
    const std::string afilter = clock + fit;
    if (mic) {
        auto mic_arg = media_io::ffmpeg_input_arg(*mic);
        args.insert(args.end(), {"-i", mic_arg ? *mic_arg : "file:" + *mic, "-filter_complex"});
        if (clip.hasAudio)
            args.push_back(fmt::format("[0:v]{}[v];{}amix=inputs=2:duration=first:normalize=0,{}[a]", video_filter,
                                       clock.empty() ? std::string("[0:a][1:a]") : "[0:a]" + clock + "anull[a0];[a0][1:a]", fit));
        else
            args.push_back(fmt::format("[0:v]{}[v];[1:a]{}[a]", video_filter, afilter));
        args.insert(args.end(), {"-map", "[v]", "-map", "[a]"});
    } else {
        if (!clip.hasAudio) args.insert(args.end(), {"-f", "lavfi", "-i", "anullsrc=r=48000:cl=stereo"});
        args.insert(args.end(), {"-vf", video_filter, "-af", afilter, "-map", "0:v:0", "-map", clip.hasAudio ? "0:a:0" : "1:a:0"});
    }
    args.insert(args.end(), {"-t", dtext});
}

std::vector<std::string> normalize_args(const ClipInfo& clip, const std::string& input_arg, const std::string& video_filter,
                                        const std::optional<std::string>& mic, const EncoderChoice& enc, bool progress,
                                        const std::string& output, std::string_view output_format) {
    std::vector<std::string> a{"-y", "-hide_banner", "-nostats"};
    if (!progress) a.insert(a.end(), {"-loglevel", "error"});
    a.insert(a.end(), {"-i", input_arg});
    append_clip_mapping(a, clip, video_filter, mic);
    a.insert(a.end(), {"-c:v", enc.encoder});
    a.insert(a.end(), enc.args.begin(), enc.args.end());
    a.insert(a.end(), {"-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709", "-color_range", "tv"});
    a.insert(a.end(), {"-c:a", "aac", "-b:a", "192k", "-ar", "48000", "-ac", "2"});
    if (progress) a.insert(a.end(), {"-loglevel", "error", "-progress", "pipe:1"});
    if (!output_format.empty()) a.insert(a.end(), {"-f", std::string(output_format)});
    a.push_back(output);
    return a;
}

Result<void> normalize_clip(std::string_view ffmpeg, const ClipInfo& clip, std::uint32_t w, std::uint32_t h, double fps,
                            const fs::path& output, const std::function<bool()>& cancelled) {
    auto input = media_io::ffmpeg_input_arg(clip.path);
    if (!input) return std::unexpected(input.error());
    const auto enc = stitch_encoder_args(ffmpeg, w, h);
    const std::string filter = stitch_video_filter(hdr_filter_prefix(ffmpeg, clip), w, h, fps);
    const fs::path tmp = output.string() + fmt::format(".{}.part", ::getpid());
    ProgressRun run;
    run.command = platform::Command(std::string(ffmpeg),
                                    normalize_args(clip, *input, filter, find_mic_track(clip.path), enc, true, tmp.string(), "mp4"));
    run.time_limit = std::chrono::milliseconds(static_cast<long long>(600000 + clip.duration * 20000));
    run.cancelled = cancelled;
    auto out = run_with_progress(std::move(run));
    std::error_code ec;
    if (!out.spawned()) return fail("ffmpeg spawn failed: {}", out.spawn_error);
    if (out.cancelled) {
        fs::remove(tmp, ec);
        return fail_text("the join was stopped");
    }
    if (out.stalled || out.timed_out || !out.status.success() || !fs::exists(tmp, ec)) {
        fs::remove(tmp, ec);
        std::string tail = error_tail(out.stderr_bytes);
        if (out.stalled) tail = "ffmpeg made no progress";
        else if (out.timed_out) tail = "ffmpeg ran past its time limit";
        return fail("making the clip {} alike failed: {}", clip.name, tail);
    }
    fs::rename(tmp, output, ec);
    if (ec) {
        fs::remove(tmp, ec);
        return fail("making the clip {} alike failed: {}", clip.name, ec.message());
    }
    return {};
}

}  // namespace velkaro::media
