// The region tracking command: frames decoded by FFmpeg, the rectangle tracked, one key
// per frame reported.
#include "analysis/track_region.h"

#include <cmath>

#include <fmt/format.h>

#include "analysis/region_tracker.h"
#include "media_io/ffmpeg_args.h"
#include "media_io/ffmpeg_child.h"
#include "platform/child_guard.h"
#include "util/log.h"
#include "util/text.h"

namespace velkaro::analysis {
namespace {

constexpr unsigned kW = 640;
constexpr double kFps = 15;

Result<double> read_number(const Json& v, const char* key) {
    if (!v.is_number()) return fail("invalid type: {}, expected f64 for `{}`", describe_json_value(v), key);
    return v.get<double>();
}

}  // namespace

Result<TrackReq> read_track_req(const Json& p) {
    static constexpr const char* kKeys[10] = {"video", "t0", "start", "end", "x", "y", "w", "h", "srcW", "srcH"};
    std::array<const Json*, 10> values{};
    if (p.is_array()) {
        if (p.size() != 10) return fail("invalid length {}, expected struct TrackReq with 10 elements", p.size());
        for (std::size_t i = 0; i < 10; ++i) values[i] = &p[i];
    } else if (p.is_object()) {
        for (std::size_t i = 0; i < 10; ++i) {
            auto it = p.find(kKeys[i]);
            if (it == p.end()) return fail("missing field `{}`", kKeys[i]);
            values[i] = &*it;
        }
    } else {
        return fail("invalid type: {}, expected struct TrackReq", describe_json_value(p));
    }
    TrackReq r;
    if (!values[0]->is_string()) return fail("invalid type: {}, expected a string", describe_json_value(*values[0]));
    r.video = values[0]->get<std::string>();
    double* fields[9] = {&r.t0, &r.start, &r.end, &r.x, &r.y, &r.w, &r.h, &r.src_w, &r.src_h};
    for (std::size_t i = 0; i < 9; ++i) {
        auto v = read_number(*values[i + 1], kKeys[i + 1]);
        if (!v) return std::unexpected(v.error());
        *fields[i] = *v;
    }
    return r;
}

unsigned track_decode_height(double src_w, double src_h) {
    if (!(src_w > 0 && src_h > 0)) return 360;
    const double half = std::round(src_h / src_w * kW * 0.5);
    const unsigned rounded = half <= 0 ? 0u : half >= 1e9 ? 1000000000u : static_cast<unsigned>(half);
    return std::max(2u, 2 * rounded);
}

Result<TrackReport> track_region_with(const TrackReq& rq, const std::string& ffmpeg) {
    if (!(rq.start < rq.end)) return fail("the span to track is empty");
    const unsigned H = track_decode_height(rq.src_w, rq.src_h);
    if (H < 4) {
        return fail("the picture is too flat to track (the decoded frame would be {} rows high; at least 4 are needed)", H);
    }
    const double a = std::max(rq.start, 0.0);
    if (rq.end - a > kMaxTrackSeconds) {
        return fail("the span to track is {:.1f} s long; at most {:.0f} s are tracked at a time", rq.end - a, kMaxTrackSeconds);
    }
    auto input = media_io::ffmpeg_input_arg(rq.video);
    if (!input) return std::unexpected(input.error());
    platform::Command cmd(ffmpeg, {"-v", "error", "-ss", fmt::format("{:.3f}", a), "-to", fmt::format("{:.3f}", rq.end),
                                   "-i", *input, "-an", "-vf", fmt::format("fps={},scale={}:{},format=gray", 15, kW, H),
                                   "-f", "rawvideo", "-pix_fmt", "gray", "-"});
    cmd.stdin_mode = platform::Stdio::Null;
    auto out = platform::run_child_tracked(std::move(cmd));
    if (!out) return fail("ffmpeg did not start: {}", out.error().message);
    const std::size_t frame_bytes = static_cast<std::size_t>(kW) * H;
    const std::size_t n = out->stdout_bytes.size() / frame_bytes;
    if (n == 0) {
        const std::string err = decode_utf8_lossy(out->stderr_bytes);
        // The first 200 characters.
        std::size_t cut = 0, chars = 0;
        while (cut < err.size() && chars < 200) {
            char32_t c;
            cut += decode_utf8_scalar(err, cut, c);
            ++chars;
        }
        return fail("no frame was decoded: {}", err.substr(0, cut));
    }
    std::vector<GrayFrame> frames(n);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(out->stdout_bytes.data());
    for (std::size_t i = 0; i < n; ++i) frames[i] = {bytes + i * frame_bytes, static_cast<int>(kW), static_cast<int>(H)};
    const auto tracked = run_region_tracking({rq.t0, rq.start, rq.x, rq.y, rq.w, rq.h}, frames);

    TrackReport report;
    report.frames = n;
    std::size_t lost = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const auto& f = tracked.frames[i];
        lost += f.lost;
        report.keys.push_back(
            {static_cast<double>(i) / kFps + a, f.x / kW, f.y / H, f.lost ? 1.35 : 1.0, tracked.size_factor[i]});
    }
    report.lost_sec = static_cast<double>(lost) / kFps;
    log_for("motion_track")
        ->info("[Track] {} frames {:.1f}–{:.1f}s, anchored at {:.2f}s, lost for {:.1f}s", n, rq.start, rq.end, rq.t0, report.lost_sec);
    return report;
}

Result<TrackReport> track_region(const TrackReq& rq) {
    const auto ffmpeg = media_io::find_ffmpeg();
    if (!ffmpeg) return fail("ffmpeg not found");
    return track_region_with(rq, *ffmpeg);
}

Json track_report_to_json(const TrackReport& r) {
    auto real = [](double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); };
    Json keys = Json::array();
    for (const auto& k : r.keys) {
        Json o = Json::object();
        o["t"] = real(k.t);
        o["x"] = real(k.x);
        o["y"] = real(k.y);
        o["s"] = real(k.s);
        o["k"] = real(k.k);
        keys.push_back(std::move(o));
    }
    Json o = Json::object();
    o["keys"] = std::move(keys);
    o["lostSec"] = real(r.lost_sec);
    o["frames"] = r.frames;
    return o;
}

}  // namespace velkaro::analysis
