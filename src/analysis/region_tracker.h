// Following a rectangle through gray frames: sparse NCC templates, candidate search
// with scale refinement, the choice among candidates with a masked context check, the
// tracking state with sub-pixel refinement, and the two tracking passes from the anchor.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace velkaro::analysis {

struct GrayFrame {
    const std::uint8_t* pixels = nullptr;
    int width = 0, height = 0;
    std::uint8_t at(int x, int y) const { return pixels[x + static_cast<std::size_t>(width) * y]; }
};

struct TemplatePoint {
    unsigned dx = 0, dy = 0;
    float value = 0;
};

struct SparseTemplate {
    std::vector<TemplatePoint> points;
    unsigned width = 0, height = 0;
    double scale = 1.0;
    double cx = 0, cy = 0;
    float norm = 0;
};

struct MatchCandidate {
    std::int64_t x = 0, y = 0;
    double scale = 1.0;
    float score = 0;
    std::int32_t trend = 0;
};

struct TrackerTuning {
    unsigned reacquire_radius_factor = 3;
    unsigned lookahead_frames = 3;
    float distance_penalty = 0.25f;
    float contender_band = 0.05f;
    float switch_margin = 0.03f;
    float score_drop_floor = 0.08f;
    float reacquire_score_drop = 0.06f;
    float context_drop_contested = 0.08f;
    float context_drop_single = 0.35f;
    float switch_score_gain = 0.14f;
    float switch_context_gain = 0.1f;
};

// ---- Template search ------------------------------------------------------------------

SparseTemplate sample_template(const GrayFrame& frame, int left, int top, unsigned width, unsigned height);
double sample_bilinear(const GrayFrame& frame, double fx, double fy);
float ncc_at(const GrayFrame& frame, const SparseTemplate& t, std::int64_t x, std::int64_t y);
double ncc_scaled(const GrayFrame& frame, const SparseTemplate& t, double fx, double fy);
std::vector<MatchCandidate> find_match_candidates(const GrayFrame& frame, const SparseTemplate& t, std::int64_t cx,
                                                  std::int64_t cy, std::int64_t radius, std::size_t limit);
struct NeighbourhoodBest {
    double score;
    std::int64_t x, y;
};
NeighbourhoodBest best_in_neighbourhood(const GrayFrame& frame, const SparseTemplate& t, std::int64_t x, std::int64_t y);
MatchCandidate refine_candidate_scale(const GrayFrame& frame, const SparseTemplate& anchor, const MatchCandidate& c,
                                      int half_steps, std::int32_t previous_trend);

// ---- Selection and state -------------------------------------------------------------------

enum class MatchKind { SingleContender, Contested, NoMatch };

struct MatchSelection {
    MatchCandidate candidate;
    double context_score = 0;
    double scale = 1;
    MatchKind kind = MatchKind::NoMatch;
    std::vector<MatchSelection> alternatives;
};

struct TrackContext {
    SparseTemplate target, context;
    int context_dx = 0, context_dy = 0;
    std::optional<std::vector<std::uint8_t>> mask;
    TrackerTuning tuning;
    int base_radius = 24;
    unsigned tw = 4, th = 4;
    int width = 0, height = 0;
};

struct TrackHypothesis {
    SparseTemplate target, context;
    double x = 0, y = 0, vx = 0, vy = 0, good_vx = 0, good_vy = 0;
    unsigned lost_count = 0;
    double score_mean = 0, score_dev = 0, context_mean = 0, context_dev = 0;
    std::uint32_t updates = 0;
    double scale = 1.0;
    std::int32_t trend = 0;
    bool lost = false;
};

std::vector<MatchCandidate> refine_candidates(const GrayFrame& frame, const TrackContext& ctx,
                                              const std::vector<MatchCandidate>& candidates, int half_steps,
                                              std::int32_t previous_trend);
double masked_correlation(const GrayFrame& frame, const SparseTemplate& t, const std::vector<std::uint8_t>* mask,
                          double x, double y);
double context_score(const GrayFrame& frame, const TrackContext& ctx, const MatchCandidate& c);
MatchSelection select_match(const GrayFrame& frame, const TrackContext& ctx,
                            const std::vector<MatchCandidate>& candidates, double px, double py, double radius,
                            float weight, double ambiguity);
TrackHypothesis start_hypothesis(const TrackContext& ctx, double x, double y);
struct UpdateResult {
    bool matched = false;
    double score = 0, context_score = 0;
};
UpdateResult update_hypothesis(TrackHypothesis& h, const TrackContext& ctx, const GrayFrame& frame,
                               const MatchSelection* selection);
UpdateResult step_hypothesis(TrackHypothesis& h, const TrackContext& ctx, const GrayFrame& frame);
double score_alternative(const TrackHypothesis& h, const TrackContext& ctx, std::span<const GrayFrame> frames,
                         std::size_t index, int direction, const MatchSelection& alternative, std::int32_t trend);

// ---- The tracker --------------------------------------------------------------------------

struct TrackRequestGeometry {
    double t0 = 0, start = 0;
    double x = 0.5, y = 0.5, w = 0.1, h = 0.1;  // fractions of the frame
};

struct FrameResult {
    double x = 0, y = 0;  // centre, frame pixels
    bool lost = false;
    double scale = 1;
};

struct TrackingOutcome {
    std::vector<FrameResult> frames;
    std::vector<double> size_factor;  // smoothed, 1 at the anchor
};

// Tracks forwards and backwards from the anchor frame. Frames are W x H (H >= 4).
TrackingOutcome run_region_tracking(const TrackRequestGeometry& request, std::span<const GrayFrame> frames,
                                    const TrackerTuning& tuning = {});

}  // namespace velkaro::analysis
