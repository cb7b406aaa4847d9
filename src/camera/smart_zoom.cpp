// Smart zoom: zones from the input events (smart_zones.cpp), per-frame targets
// (smart_targets.cpp) and the spring motion of the camera (smart_motion.cpp).
#include <algorithm>
#include <cmath>

#include "camera/camera.h"
#include "camera/smart_zoom_steps.h"
#include "util/log.h"

namespace velkaro {
namespace {

std::string opt_secs(const std::optional<double>& v) {
    return v ? fmt::format("Some({})", *v) : std::string("None");
}

// The zones whose frame counts the summary line names.
constexpr std::size_t kZoneCountsLogged = 200;

}  // namespace

CameraPath compute_smart_zoom_path(const std::vector<MouseEvent>& given, std::uint32_t src_w, std::uint32_t src_h,
                                   std::uint32_t out_w, std::uint32_t out_h, double fps, std::uint64_t duration_ms,
                                   const SmartZoomOptions& given_opt) {
    using namespace smart_zoom;
    // The text found in the pixels goes onto the keys once, for the zones and the frames.
    const auto probed = with_probed_text(given, given_opt);
    const std::vector<MouseEvent>& events = probed ? *probed : given;
    SmartZoomOptions opt = given_opt;
    opt.typing_probe = nullptr;
    auto log = log_for("auto_zoom");
    const std::uint64_t N = saturate_u64(std::ceil(fps * double(duration_ms) / 1000.0));
    CameraPath frames = static_camera_path(N, src_w, src_h);
    log->info("[SmartZoom] {} events, {}x{}     {}x{}, fps={}, intensity={:.2f}", events.size(), src_w, src_h, out_w, out_h, fps,
              opt.intensity);
    if (!(fps > 0) || src_w == 0 || src_h == 0 || out_w == 0 || out_h == 0) return frames;

    auto cancelled = [&] { return opt.cancelled && opt.cancelled(); };
    const SmartZonePlan plan = plan_smart_zones(events, src_w, src_h, out_w, out_h, opt);
    if (cancelled()) return {};
    const SmartContext ctx(events, plan, opt, src_w, src_h, out_w, out_h, fps);
    if (cancelled()) return {};

    // Rendered range.
    // A stretch after a cut is planned from a few seconds before it, so the camera is
    // where the work is when it starts; a film opens at rest on the whole picture.
    const double start_ms = !opt.trim_start_s ? 0.0
                            : opt.opens_film  ? std::max(0.0, *opt.trim_start_s) * 1000.0
                                              : std::max(0.0, *opt.trim_start_s - 5) * 1000.0;
    const double end_ms = opt.trim_end_s ? (*opt.trim_end_s + 5) * 1000.0 : double(duration_ms);
    const std::uint64_t F0 = saturate_u64(std::floor(start_ms / 1000.0 * fps));
    const std::uint64_t F1 = std::min(N, saturate_u64(std::ceil(fps * std::min(double(duration_ms), end_ms) / 1000.0)));
    log->info("[SmartZoom] Computing frames {} to {} (out of {} total) for trim [{} - {}]", F0, F1, N, opt_secs(opt.trim_start_s),
              opt_secs(opt.trim_end_s));

    SmartCamera cam(ctx.sw, ctx.sh);
    FrameLoopState st = start_frame_loop(ctx, F0);
    for (std::uint64_t i = F0; i < F1; ++i) {
        if (cancelled()) return {};
        frames[i] = move_camera(ctx, st, cam, frame_targets(ctx, st, cam, i));
    }

    const auto& zones = plan.zones;
    const std::size_t pc = plan.priority_count;
    std::string counts = "[";
    const std::size_t shown = std::min({zones.size(), std::max<std::size_t>(1, pc), kZoneCountsLogged});
    for (std::size_t k = 0; k < shown; ++k) counts += (k ? ", " : "") + std::to_string(st.zone_frames[k]);
    counts += shown < std::min(zones.size(), std::max<std::size_t>(1, pc)) ? ", …]" : "]";
    log->info("[SmartZoom] zone frames {} (priority {}), forced-context frames {}", counts, pc, st.forced_frames);
    std::uint64_t focused = 0;
    for (const auto& f : frames)
        if (f.zoom > 1.1) ++focused;
    const double denom = double(std::max<std::uint64_t>(N, 1));
    log->info("[SmartZoom] Done: {} frames, {:.0f}% focused, {:.0f}% context, {} clusters active", N, focused / denom * 100.0,
              (N - focused) / denom * 100.0, zones.size());
    return frames;
}

}  // namespace velkaro
