// Frame similarity through FFmpeg's ssim filter, and key-frame times from the packets the
// prober lists (media_facts).
#include "media_io/frame_similarity.h"

#include <charconv>
#include <cmath>
#include <sstream>
#include <string>

#include <fmt/format.h>

#include "media_io/ffmpeg_args.h"
#include "media_io/ffmpeg_child.h"
#include "media_io/media_facts.h"
#include "platform/process.h"

namespace velkaro::media_io {
namespace {

std::optional<double> number(std::string_view s) {
    double v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

std::optional<platform::ProcessOutput> run(std::string program, std::vector<std::string> args, std::chrono::milliseconds timeout) {
    platform::Command cmd(std::move(program), std::move(args));
    cmd.stdin_mode = platform::Stdio::Null;
    cmd.nice = 10;
    platform::WaitOptions w;
    w.timeout = timeout;
    auto out = platform::run_to_completion(std::move(cmd), w);
    if (!out || out->timed_out) return std::nullopt;
    return std::move(*out);
}

std::string seconds(double t) { return fmt::format("{:.3f}", std::max(0.0, t)); }

}  // namespace

std::optional<double> start_time_of(std::string_view ffmpeg, std::string_view video) {
    auto facts = media_facts(ffmpeg, video);
    if (!facts) return std::nullopt;
    return number(facts->format_start_time).value_or(0.0);
}

std::optional<double> frame_ssim(std::string_view ffmpeg, std::string_view a, double a_at, std::string_view b, double b_at,
                                 int width, int height, std::chrono::milliseconds timeout) {
    auto ia = ffmpeg_input_arg(a), ib = ffmpeg_input_arg(b);
    if (!ia || !ib || width < 2 || height < 2) return std::nullopt;
    const auto a_start = start_time_of(ffmpeg, a), b_start = start_time_of(ffmpeg, b);
    if (!a_start || !b_start) return std::nullopt;
    // Each frame is picked by its own presentation time: the file's time stamps are kept
    // ("-copyts"), the decoder starts at the key frame before the moment and the first
    // frame at it (within a millisecond: recorders round their stamps) is the one
    // compared. FFmpeg's own "-ss" trim and the pairing of two inputs by time are left
    // out: the decoders' threads change which frames they pair, and a picture that moves
    // fast is unlike itself one frame later.
    constexpr double kSlack = 0.001;
    auto pick = [&](double start, double at) {
        return fmt::format("select='gte(t\\,{:.6f})*isnan(prev_selected_t)',setpts=0,", start + std::max(0.0, at) - kSlack);
    };
    // One thread a decoder: a few frames are decoded, and a pool of threads for each
    // would cost more than the frames. Brightness only: a picture that dissolved into flat grey keeps the colour of
    // nothing, and the colour planes would only blur the measure.
    const std::string fit = fmt::format("scale={}:{}:flags=area,format=gray", width, height);
    const std::string graph = fmt::format("[0:v:0]{}{}[a];[1:v:0]{}{}[b];[a][b]ssim", pick(*a_start, a_at), fit, pick(*b_start, b_at), fit);
    auto out = run(std::string(ffmpeg),
                   {"-hide_banner", "-nostats", "-v", "info", "-copyts", "-threads", "1", "-noaccurate_seek", "-ss", seconds(a_at - 0.05),
                    "-i", *ia, "-threads", "1", "-noaccurate_seek", "-ss", seconds(b_at - 0.05), "-i", *ib, "-filter_threads", "1",
                    "-filter_complex", graph, "-frames:v", "1", "-an", "-f", "null", "-"},
                   timeout);
    if (!out || !out->status.success()) return std::nullopt;
    // The filter's summary: "SSIM Y:0.998 (27.1) All:0.998 (27.1)", only when it compared a frame.
    const std::string err = out->stderr_text();
    const auto at = err.rfind("All:");
    if (at == std::string::npos) return std::nullopt;
    const auto begin = at + 4;
    const auto end = err.find_first_of(" \r\n", begin);
    return number(std::string_view(err).substr(begin, end == std::string::npos ? std::string::npos : end - begin));
}

std::optional<std::vector<double>> key_frames_at_or_before(std::string_view ffmpeg, std::string_view video,
                                                           const std::vector<double>& times) {
    auto input = ffmpeg_input_arg(video);
    if (!input) return std::nullopt;
    if (times.empty()) return std::vector<double>{};
    // "-ss" counts from the file's start time; the prober's intervals and stamps do not.
    const auto start_known = start_time_of(ffmpeg, video);
    if (!start_known) return std::nullopt;
    const double start = *start_known;
    // Each interval seeks to the key frame at or before its time and reads one packet.
    std::string intervals;
    for (double t : times) {
        if (!intervals.empty()) intervals += ',';
        intervals += seconds(start + std::max(0.0, t)) + "%+#1";
    }
    auto packets = media_packets(ffmpeg, video, {"v:0", intervals});
    if (!packets) return std::nullopt;
    std::vector<double> keys;
    for (const auto& p : *packets) {
        if (!p.key() || !p.pts_time) return std::nullopt;
        keys.push_back(std::max(0.0, *p.pts_time - start));
    }
    if (keys.size() != times.size()) return std::nullopt;
    return keys;
}

std::optional<std::vector<PicturePacket>> picture_packets(std::string_view ffmpeg, std::string_view video) {
    auto input = ffmpeg_input_arg(video);
    if (!input) return std::nullopt;
    const auto start = start_time_of(ffmpeg, video);
    if (!start) return std::nullopt;
    auto listed = media_packets(ffmpeg, video);
    if (!listed) return std::nullopt;
    std::vector<PicturePacket> packets;
    for (const auto& p : *listed) {
        // A packet without a time stamp ("N/A") is skipped.
        if (!p.pts_time) continue;
        packets.push_back({*p.pts_time - *start, p.key(), p.size});
    }
    return packets;
}

}  // namespace velkaro::media_io
