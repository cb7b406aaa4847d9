// The writing windows of a film: the plan's even split or the story plan's chapters, and
// the plan reply.
#include "director/prompt/windows.h"

#include <cmath>

#include <fmt/format.h>

#include "director/prompt/helpers.h"

namespace velkaro::director {

namespace {

// A float as the replies write it: always a JSON float, null when not finite.
Json float_or_null(double x) { return std::isfinite(x) ? Json(x) : Json(nullptr); }

}  // namespace

std::vector<Window> split_plan_windows(double out_dur, const TimeRanges& compressed, bool continuous, bool paced,
                                       double pace) {
    double measured = out_dur;
    if (!continuous) {
        double comp = 0;
        for (const auto& [s, e] : compressed) comp += std::max(e - s, 0.0);
        measured = std::max(out_dur - comp, 3.0);
    }
    const double len = paced && pace > 0 ? std::max(pace * 34.0, 120.0) : 300.0;
    const std::int64_t count = saturating_int(std::ceil(measured / len));
    if (count < 2) return {{0.0, out_dur}};
    const std::int64_t n = std::min<std::int64_t>(count, 16);
    std::vector<Window> out;
    for (std::int64_t i = 0; i < n; ++i)
        out.emplace_back(static_cast<double>(i) * out_dur / static_cast<double>(n),
                         static_cast<double>(i + 1) * out_dur / static_cast<double>(n));
    return out;
}

Result<std::vector<Window>> build_story_windows(std::string_view plan, double out_dur, double max_len) {
    if (!std::isfinite(max_len) || !(max_len > 0))
        return fail("invalid value: {}, expected a positive window length in seconds", max_len);
    const auto chapters = read_chosen_chapters(plan);
    std::vector<Window> out;
    if (!(out_dur > 0) || chapters.size() < 2) return out;
    double coverage = 0;
    for (const auto& c : chapters) coverage += std::max(std::min(c.t1, out_dur) - std::max(c.t0, 0.0), 0.0);
    if (coverage < 0.7 * out_dur) return out;
    std::vector<double> cuts = {0.0};
    for (const auto& c : chapters)
        if (c.t1 < out_dur - 5.0) cuts.push_back(std::max(c.t1, 0.0));
    cuts.push_back(out_dur);
    std::vector<double> kept;
    for (double p : cuts)
        if (kept.empty() || !(std::fabs(p - kept.back()) < 5.0)) kept.push_back(p);
    // Count the pieces first: a tiny maxLen over a long film must not run away.
    std::vector<std::uint64_t> pieces;
    std::uint64_t total = 0;
    for (std::size_t i = 0; i + 1 < kept.size(); ++i) {
        const double q = std::ceil((kept[i + 1] - kept[i]) / max_len);
        const double n = std::isnan(q) ? 1.0 : std::max(q, 1.0);
        if (n > static_cast<double>(kMaxStoryWindows) || (total += static_cast<std::uint64_t>(n)) > kMaxStoryWindows)
            return fail("invalid value: {}, expected a window length giving at most {} windows", max_len,
                        kMaxStoryWindows);
        pieces.push_back(static_cast<std::uint64_t>(n));
    }
    for (std::size_t i = 0; i + 1 < kept.size(); ++i) {
        const double a = kept[i];
        const double d = kept[i + 1] - a;
        const double n = static_cast<double>(pieces[i]);
        for (std::uint64_t k = 0; k < pieces[i]; ++k) {
            const double s = round_to_tenth(static_cast<double>(k) * d / n + a);
            const double e = round_to_tenth(static_cast<double>(k + 1) * d / n + a);
            if (!(e - s < 5.0)) out.emplace_back(s, e);
        }
    }
    return out;
}

Json windows_json(const std::vector<Window>& windows) {
    Json out = Json::array();
    for (const auto& [s, e] : windows) out.push_back(Json::array({float_or_null(s), float_or_null(e)}));
    return out;
}

Json plan_reply(const PlanReq& req) {
    const TimeRanges compressed = collect_number_pairs(req.compressed);
    const TimeRanges cutscenes = collect_number_pairs(req.cutscenes);
    std::optional<SegmentOverride> over;
    if (req.budget_override) over = SegmentOverride{req.budget_override->seg_min, req.budget_override->seg_max};
    const SegmentBudget b = compute_segment_budget(compressed, req.out_dur, req.style, req.force_sparse, over, cutscenes);
    const bool continuous = lookup_style_profile(req.style).continuous;
    Json out = Json::object();
    out["segMin"] = b.seg_min;
    out["segMax"] = b.seg_max;
    out["paceSecs"] = float_or_null(b.pace_secs);
    out["speakable"] = float_or_null(b.speakable);
    out["compSecs"] = float_or_null(b.comp_secs);
    out["windows"] = windows_json(split_plan_windows(req.out_dur, compressed, continuous, true, b.pace_secs));
    out["continuous"] = continuous;
    return out;
}

}  // namespace velkaro::director
