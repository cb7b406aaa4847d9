// The keyframe strip series of a game recording in one FFmpeg pass.
#include "director/scan/strip_series.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "director/beats/voicing.h"
#include "director/scan/scan_log.h"
#include "media_io/ffmpeg_args.h"
#include "media_io/ffmpeg_child.h"

namespace velkaro::director {
namespace {
constexpr std::chrono::minutes kStripLimit{30};
}

double round_tenth(double t) { return std::round(t * 10.0) / 10.0; }

std::vector<double> showinfo_times(std::string_view text) {
    std::vector<double> out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto nl = text.find('\n', pos);
        std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        pos = nl == std::string_view::npos ? text.size() : nl + 1;
        if (line.find("Parsed_showinfo") == std::string_view::npos) continue;
        auto at = line.find("pts_time:");
        if (at == std::string_view::npos) continue;
        std::string_view rest = line.substr(at + 9);
        std::size_t n = 0;
        while (n < rest.size() && (rest[n] == '-' || rest[n] == '.' || (rest[n] >= '0' && rest[n] <= '9'))) ++n;
        double v = 0;
        auto r = std::from_chars(rest.data(), rest.data() + n, v);
        if (n == 0 || r.ec != std::errc() || r.ptr != rest.data() + n) continue;
        out.push_back(v);
    }
    return out;
}

Result<StripSeries> extract_strip_series(std::string_view ffmpeg, std::string_view video,
                                         const std::filesystem::path& folder, std::string_view prefix,
                                         std::optional<std::pair<double, double>> range) {
    auto input = media_io::ffmpeg_input_arg(video);
    if (!input) return fail("strip series empty (showinfo 0 times)");
    const std::string graph = fmt::format(
        "[0:v]split=3[a][b][c];[a]{},showinfo[o1];[b]{}[o2];[c]{}[o3]",
        "crop=iw/2:ih/4:iw/4:0,format=gray,lutyuv=y='if(gt(val,190),0,255)'", "crop=iw/2:ih:iw/2:0",
        "crop=iw*0.6:ih*0.4:iw*0.2:ih*0.05,scale=96:32,format=gray");
    const auto band_pattern = (folder / fmt::format("{}_%05d.jpg", prefix)).string();
    const auto probe_pattern = (folder / fmt::format("{}b_%05d.jpg", prefix)).string();
    const auto thumbs = folder / fmt::format("{}_motion.gray", prefix);
    std::vector<std::string> args{"-v", "info", "-skip_frame", "nokey"};
    if (range) {
        args.insert(args.end(), {"-ss", fmt::format("{:.3f}", range->first), "-to", fmt::format("{:.3f}", range->second)});
    }
    args.insert(args.end(), {"-i", *input, "-an", "-filter_complex", graph, "-map", "[o1]", "-vsync", "0", "-q:v", "3",
                             "-y", band_pattern, "-map", "[o2]", "-vsync", "0", "-q:v", "3", "-y", probe_pattern,
                             "-map", "[o3]", "-vsync", "0", "-f", "rawvideo", "-pix_fmt", "gray", "-y",
                             thumbs.string()});
    platform::Command cmd(std::string(ffmpeg), std::move(args));
    cmd.stdout_mode = platform::Stdio::Null;
    cmd.stderr_mode = platform::Stdio::Pipe;
    auto run = run_ffmpeg_limited(std::move(cmd), kStripLimit);
    if (!run) return std::unexpected(run.error());
    const auto times = showinfo_times(run->stderr_text());
    const double off = range ? range->first : 0.0;

    StripSeries out;
    std::error_code ec;
    for (std::size_t i = 0; i < times.size(); ++i) {
        auto band = folder / fmt::format("{}_{:05}.jpg", prefix, i + 1);
        auto probe = folder / fmt::format("{}b_{:05}.jpg", prefix, i + 1);
        if (std::filesystem::exists(band, ec) && std::filesystem::exists(probe, ec))
            out.frames.push_back({band.string(), round_tenth(times[i] + off), probe.string()});
    }
    if (out.frames.empty()) return fail("strip series empty (showinfo {} times)", times.size());

    std::ifstream in(thumbs, std::ios::binary);
    if (in) {
        std::stringstream ss;
        ss << in.rdbuf();
        const std::string bytes = ss.str();
        if (bytes.size() == kMotionFrameBytes * times.size()) {
            for (std::size_t i = 0; i < times.size(); ++i) {
                const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data()) + i * kMotionFrameBytes;
                out.motion.push_back({round_tenth(times[i] + off), std::vector<std::uint8_t>(p, p + kMotionFrameBytes)});
            }
        } else {
            scan_log()->warn("[AI-Director] the picture-motion thumbnails do not match: {} bytes / {} moments; not used", bytes.size(), times.size());
        }
    }
    in.close();
    std::filesystem::remove(thumbs, ec);
    return out;
}

}  // namespace velkaro::director
