// The content probe: one grey frame of the recording and how far its content reaches
// beside an activity box.
#include "camera/content_probe.h"

#include <cmath>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <tuple>
#include <vector>

#include "media_io/ffmpeg_args.h"
#include "media_io/ffmpeg_child.h"
#include "util/log.h"

namespace velkaro {
namespace {

constexpr std::uint32_t kMinRows = 16;
constexpr double kRowMargin = 12;
constexpr int kEdgeStep = 9;
constexpr std::uint64_t kMinMean = 40;
constexpr double kFactor = 0.12;
constexpr std::uint64_t kFloor = 20;
constexpr double kGap = 46;
constexpr double kReach = 1400;
constexpr double kWiden = 10;
constexpr std::size_t kCacheLimit = 1024;

std::uint64_t to_u(double v) { return saturate_u64(std::trunc(v)); }

// (path, size, mtime ns, t_ms, box in probe pixels)
using Key = std::tuple<std::string, std::uint64_t, std::int64_t, std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t,
                       std::uint64_t>;
std::mutex g_cache_lock;
std::map<Key, std::optional<std::pair<double, double>>> g_cache;

}  // namespace

std::optional<std::pair<double, double>> content_x_range_from_frame(std::string_view gray, std::uint32_t src_w,
                                                                    const ActivityBox& box) {
    const std::uint32_t W = kContentProbeWidth;
    const std::uint64_t rows = gray.size() / W;
    if (rows < kMinRows || src_w == 0) return std::nullopt;
    const double B = double(W) / double(src_w);
    const std::uint64_t row0 = to_u(box.top * B - kRowMargin * B);
    const double r1 = box.bottom * B + kRowMargin * B;
    const std::uint64_t row1 = std::isnan(r1) ? rows - 1 : std::min<std::uint64_t>(rows - 1, to_u(r1));
    if (row1 <= row0 + 2) return std::nullopt;

    std::vector<std::uint32_t> act(W, 0);
    const auto* px = reinterpret_cast<const unsigned char*>(gray.data());
    for (std::uint64_t r = row0; r <= row1; ++r) {
        const unsigned char* row = px + r * W;
        for (std::uint32_t c = 1; c < W; ++c) {
            const int d = std::abs(int(row[c]) - int(row[c - 1]));
            if (d >= kEdgeStep) act[c] += std::uint32_t(d);
        }
    }
    const std::uint64_t x0 = to_u(box.left * B), x1 = to_u(box.right * B);
    const std::uint64_t c_hi = std::min<std::uint64_t>(W - 1, x1);
    if (x0 >= c_hi) return std::nullopt;
    const std::uint64_t c_lo = x0;
    std::uint64_t sum = 0;
    for (std::uint64_t c = c_lo; c <= c_hi; ++c) sum += act[c];
    const std::uint64_t mean = sum / (c_hi - c_lo + 1);
    if (mean < kMinMean) return std::nullopt;
    const std::uint64_t T = std::max<std::uint64_t>(kFloor, to_u(double(mean) * kFactor));
    const std::uint64_t G = std::max<std::uint64_t>(4, to_u(kGap * B));
    const std::uint64_t R = to_u(kReach * B);

    std::uint64_t right = c_hi;
    if (c_hi + 1 < W) {
        std::uint64_t examined = 0, quiet = 0;
        for (std::uint64_t c = c_hi + 1; c < W; ++c) {
            if (examined >= R) return std::nullopt;
            ++examined;
            if (act[c] >= T) { right = c; quiet = 0; }
            else if (++quiet >= G) break;
        }
    }
    std::uint64_t left = c_lo;
    if (c_lo > 0) {
        std::uint64_t examined = 0, quiet = 0;
        for (std::uint64_t c = c_lo; c-- > 0;) {
            if (examined >= R) return std::nullopt;
            ++examined;
            if (act[c] >= T) { left = c; quiet = 0; }
            else if (++quiet >= G) break;
        }
    }
    return std::make_pair(std::max(0.0, double(left) / B - kWiden), double(right) / B + kWiden);
}

std::pair<std::uint64_t, std::int64_t> video_file_stamp(const std::string& video_path) {
    struct stat st {};
    if (::stat(video_path.c_str(), &st) != 0) return {0, 0};
    return {std::uint64_t(st.st_size), std::int64_t(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec};
}

std::optional<std::pair<double, double>> probe_content_x_range(const std::string& ffmpeg_path, const std::string& video_path,
                                                               std::uint64_t t_ms, std::uint32_t src_w, const ActivityBox& box) {
    // The key holds the file's identity and the box (in probe pixels): another box, or a
    // video re-recorded at the same path, is measured anew.
    const auto [size, mtime] = video_file_stamp(video_path);
    const double B = src_w ? double(kContentProbeWidth) / src_w : 0.0;
    const Key key{video_path, size, mtime, t_ms, to_u(box.left * B), to_u(box.top * B), to_u(box.right * B), to_u(box.bottom * B)};
    {
        std::lock_guard g(g_cache_lock);
        if (auto it = g_cache.find(key); it != g_cache.end()) return it->second;
    }
    std::optional<std::pair<double, double>> result;
    if (auto input = media_io::ffmpeg_input_arg(video_path)) {
        platform::Command cmd(ffmpeg_path, {"-v", "error", "-ss", fmt::format("{:.3f}", t_ms / 1000.0), "-i", *input, "-frames:v", "1",
                                            "-vf", fmt::format("scale={}:-2:flags=bilinear,format=gray", kContentProbeWidth), "-f",
                                            "rawvideo", "-"});
        cmd.stdout_mode = platform::Stdio::Pipe;
        cmd.stderr_mode = platform::Stdio::Null;
        auto out = media_io::run_command_timed(std::move(cmd), std::chrono::milliseconds(60000), "content-probe");
        if (out && out->exit_code == 0 && !out->stdout_bytes.empty()) {
            result = content_x_range_from_frame(out->stdout_bytes, src_w, box);
            if (result)
                log_for("auto_zoom")->info("[ContentProbe] t={}ms seed_x=[{:.0f},{:.0f}] -> content_x=[{:.0f},{:.0f}]", t_ms, box.left,
                                           box.right, result->first, result->second);
        }
    }
    std::lock_guard g(g_cache_lock);
    if (g_cache.size() >= kCacheLimit) g_cache.clear();  // bounded: a long session never grows it without end
    g_cache[key] = result;
    return result;
}

ContentProbe make_content_probe(std::string ffmpeg_path, std::string video_path, std::uint32_t src_w) {
    return [ffmpeg_path = std::move(ffmpeg_path), video_path = std::move(video_path), src_w](std::uint64_t t_ms,
                                                                                            const ActivityBox& box) {
        return probe_content_x_range(ffmpeg_path, video_path, t_ms, src_w, box);
    };
}

}  // namespace velkaro
