// Tracking a rectangle through gray frames: NCC template search, candidate choice, the
// tracking state and the two passes from the anchor.
#include "analysis/region_tracker.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include <tbb/parallel_for.h>

namespace velkaro::analysis {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

struct Extent {
    double x0, x1, y0, y1;
};

Extent extent_of(const SparseTemplate& t) {
    const double s = t.scale;
    return {(0 - t.cx) * s + t.cx, (static_cast<double>(t.width) - 1 - t.cx) * s + t.cx, (0 - t.cy) * s + t.cy,
            (static_cast<double>(t.height) - 1 - t.cy) * s + t.cy};
}

struct Range {
    std::int64_t x0, x1, y0, y1;
};

Range valid_range(const SparseTemplate& t, int w, int h) {
    const Extent e = extent_of(t);
    return {static_cast<std::int64_t>(std::ceil(-e.x0)), static_cast<std::int64_t>(std::floor(w - 1 - e.x1)),
            static_cast<std::int64_t>(std::ceil(-e.y0)), static_cast<std::int64_t>(std::floor(h - 1 - e.y1))};
}

inline void map_point(const SparseTemplate& t, const TemplatePoint& p, double X, double Y, double& fx, double& fy) {
    if (t.scale == 1.0) {
        fx = X + p.dx;
        fy = Y + p.dy;
    } else {
        fx = (p.dx - t.cx) * t.scale + t.cx + X;
        fy = (p.dy - t.cy) * t.scale + t.cy + Y;
    }
}

double ncc_finish(double S, double Q, double C, double n, float norm) {
    const double V = Q - S * S / n;
    if (V < n) return 0;
    const double D = static_cast<double>(norm) * std::sqrt(V);
    if (D < 0.001) return 0;
    return std::clamp(C / D, -1.0, 1.0);
}

SparseTemplate with_scale(const SparseTemplate& t, double s) {
    SparseTemplate c = t;
    c.scale = s;
    return c;
}

std::int64_t sat_round(double v) {
    if (!(v == v)) return 0;
    if (v >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
    if (v <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(std::round(v));
}

std::int64_t separation(double scale, unsigned tw, unsigned th) {
    auto d = static_cast<std::int64_t>(scale * std::floor(std::min(tw, th) / 2.0));
    return d < 3 ? 2 : d;
}

}  // namespace

// ---- Template search ------------------------------------------------------------------

SparseTemplate sample_template(const GrayFrame& f, int left, int top, unsigned width, unsigned height) {
    SparseTemplate t;
    t.width = width;
    t.height = height;
    t.cx = width * 0.5;
    t.cy = height * 0.5;
    const std::uint64_t area = static_cast<std::uint64_t>(width) * height;
    unsigned step = static_cast<unsigned>(std::ceil(std::sqrt(static_cast<double>(area) / 1500.0)));
    step = std::max(step, 1u);
    float sum = 0;
    for (unsigned dy = 0; dy < height; dy += step) {
        for (unsigned dx = 0; dx < width; dx += step) {
            const float v = f.at(left + static_cast<int>(dx), top + static_cast<int>(dy));
            t.points.push_back({dx, dy, v});
            sum += v;
        }
    }
    const float mean = t.points.empty() ? 0.f : sum / static_cast<float>(t.points.size());
    float sq = 0;
    for (auto& p : t.points) {
        p.value -= mean;
        sq += p.value * p.value;
    }
    t.norm = std::sqrt(sq);
    return t;
}

double sample_bilinear(const GrayFrame& f, double fx, double fy) {
    fx = std::clamp(fx, 0.0, static_cast<double>(f.width - 1));
    fy = std::clamp(fy, 0.0, static_cast<double>(f.height - 1));
    if (!(fx == fx)) fx = 0;
    if (!(fy == fy)) fy = 0;
    const int x0 = static_cast<int>(std::floor(fx)), y0 = static_cast<int>(std::floor(fy));
    const int x1 = std::min(x0 + 1, f.width - 1), y1 = std::min(y0 + 1, f.height - 1);
    const double ax = fx - x0, ay = fy - y0;
    const double top = f.at(x0, y0) + (f.at(x1, y0) - f.at(x0, y0)) * ax;
    const double bottom = f.at(x0, y1) + (f.at(x1, y1) - f.at(x0, y1)) * ax;
    return top + (bottom - top) * ay;
}

double ncc_scaled(const GrayFrame& f, const SparseTemplate& t, double X, double Y) {
    double S = 0, Q = 0, C = 0;
    for (const auto& p : t.points) {
        double fx, fy;
        map_point(t, p, X, Y, fx, fy);
        const double m = sample_bilinear(f, fx, fy);
        S += m;
        Q += m * m;
        C += p.value * m;
    }
    return ncc_finish(S, Q, C, static_cast<double>(t.points.size()), t.norm);
}

float ncc_at(const GrayFrame& f, const SparseTemplate& t, std::int64_t x, std::int64_t y) {
    if (t.scale != 1.0) return static_cast<float>(ncc_scaled(f, t, static_cast<double>(x), static_cast<double>(y)));
    double S = 0, Q = 0, C = 0;
    for (const auto& p : t.points) {
        const double m = f.at(static_cast<int>(x + p.dx), static_cast<int>(y + p.dy));
        S += m;
        Q += m * m;
        C += p.value * m;
    }
    return static_cast<float>(ncc_finish(S, Q, C, static_cast<double>(t.points.size()), t.norm));
}

std::vector<MatchCandidate> find_match_candidates(const GrayFrame& f, const SparseTemplate& t, std::int64_t cx,
                                                  std::int64_t cy, std::int64_t radius, std::size_t limit) {
    Range r = valid_range(t, f.width, f.height);
    r.x0 = std::max<std::int64_t>(r.x0, 0);
    r.y0 = std::max<std::int64_t>(r.y0, 0);
    if (r.x1 < r.x0 || r.y1 < r.y0 || t.points.empty()) return {};
    const std::int64_t wx0 = std::clamp(cx - radius, r.x0, r.x1), wx1 = std::clamp(cx + radius, r.x0, r.x1);
    const std::int64_t wy0 = std::clamp(cy - radius, r.y0, r.y1), wy1 = std::clamp(cy + radius, r.y0, r.y1);
    const std::int64_t cols = wx1 - wx0 + 1, rows = wy1 - wy0 + 1;
    std::vector<float> map(static_cast<std::size_t>(cols * rows));
    tbb::parallel_for(std::int64_t{0}, rows, [&](std::int64_t row) {
        for (std::int64_t col = 0; col < cols; ++col) {
            map[static_cast<std::size_t>(row * cols + col)] = ncc_at(f, t, wx0 + col, wy0 + row);
        }
    });
    const float lowest = std::numeric_limits<float>::lowest();
    auto cell = [&](std::int64_t row, std::int64_t col) {
        if (row < 0 || col < 0 || row >= rows || col >= cols) return lowest;
        return map[static_cast<std::size_t>(row * cols + col)];
    };
    std::vector<MatchCandidate> peaks;
    for (std::int64_t row = 0; row < rows; ++row) {
        for (std::int64_t col = 0; col < cols; ++col) {
            const float v = cell(row, col);
            if (!(v >= 0.2f)) continue;
            bool peak = true;
            for (int dy = -1; dy <= 1 && peak; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) {
                    if ((dx || dy) && cell(row + dy, col + dx) > v) {
                        peak = false;
                        break;
                    }
                }
            }
            if (peak) peaks.push_back({wx0 + col, wy0 + row, t.scale, v, 0});
        }
    }
    std::stable_sort(peaks.begin(), peaks.end(),
                     [](const MatchCandidate& a, const MatchCandidate& b) { return a.score > b.score; });
    const std::int64_t d = separation(t.scale, t.width, t.height);
    std::vector<MatchCandidate> kept;
    for (const auto& p : peaks) {
        if (kept.size() >= limit) break;
        const bool near = std::any_of(kept.begin(), kept.end(), [&](const MatchCandidate& k) {
            return std::llabs(k.x - p.x) <= d && std::llabs(k.y - p.y) <= d;
        });
        if (!near) kept.push_back(p);
    }
    return kept;
}

NeighbourhoodBest best_in_neighbourhood(const GrayFrame& f, const SparseTemplate& t, std::int64_t x, std::int64_t y) {
    const Range r = valid_range(t, f.width, f.height);
    NeighbourhoodBest best{-kInf, x, y};
    for (int dy = -2; dy <= 2; ++dy) {
        for (int dx = -2; dx <= 2; ++dx) {
            const std::int64_t px = x + dx, py = y + dy;
            if (px < r.x0 || px > r.x1 || py < r.y0 || py > r.y1) continue;
            const double s = ncc_scaled(f, t, static_cast<double>(px), static_cast<double>(py));
            if (s > best.score) best = {s, px, py};
        }
    }
    return best;
}

MatchCandidate refine_candidate_scale(const GrayFrame& f, const SparseTemplate& anchor, const MatchCandidate& c,
                                      int half_steps, std::int32_t previous_trend) {
    double e = best_in_neighbourhood(f, with_scale(anchor, c.scale), c.x, c.y).score;
    e = std::isnan(e) ? c.score : std::max(e, static_cast<double>(c.score));
    const double ci = std::round(std::log(c.scale) / std::log(1.05));
    const std::int32_t base_exp = std::isnan(ci)  ? 0
                                  : ci > 2e9      ? INT32_MAX
                                  : ci < -2e9     ? INT32_MIN
                                                  : static_cast<std::int32_t>(ci);
    double m = e, o = c.scale;
    std::int64_t bx = c.x, by = c.y;
    for (int l = -half_steps; l <= half_steps; ++l) {
        if (l == 0) continue;
        const std::int64_t pe = static_cast<std::int64_t>(base_exp) + l;
        if (pe < -22 || pe > 28) continue;
        const double s = std::pow(1.05, static_cast<double>(pe));
        const auto nb = best_in_neighbourhood(f, with_scale(anchor, s), c.x, c.y);
        if (nb.score > m) {
            m = nb.score;
            o = s;
            bx = nb.x;
            by = nb.y;
        }
    }
    MatchCandidate out = c;
    if (o == c.scale || m - e < 0.01) {
        out.trend = 0;
        return out;
    }
    const std::int32_t t = o > c.scale ? 1 : -1;
    if (m - e >= 0.06 || t == previous_trend) return {bx, by, o, static_cast<float>(m), t};
    out.trend = t;
    return out;
}

std::vector<MatchCandidate> refine_candidates(const GrayFrame& f, const TrackContext& ctx,
                                              const std::vector<MatchCandidate>& candidates, int half_steps,
                                              std::int32_t previous_trend) {
    std::vector<MatchCandidate> refined(candidates.size());
    tbb::parallel_for(std::size_t{0}, candidates.size(), [&](std::size_t i) {
        refined[i] = refine_candidate_scale(f, ctx.target, candidates[i], half_steps, previous_trend);
    });
    std::vector<MatchCandidate> out;
    for (std::size_t i = 0; i < refined.size(); ++i) {
        bool dropped = false;
        for (std::size_t k = 0; k < refined.size() && !dropped; ++k) {
            if (k == i) continue;
            const bool better = refined[k].score > refined[i].score || (refined[k].score == refined[i].score && k < i);
            if (!better) continue;
            const std::int64_t d = separation(std::max(refined[i].scale, refined[k].scale), ctx.tw, ctx.th);
            dropped = std::llabs(refined[k].x - refined[i].x) <= d && std::llabs(refined[k].y - refined[i].y) <= d;
        }
        if (!dropped) out.push_back(refined[i]);
    }
    return out;
}

// ---- Selection and state -------------------------------------------------------------------

double masked_correlation(const GrayFrame& f, const SparseTemplate& t, const std::vector<std::uint8_t>* mask, double X,
                          double Y) {
    if (!mask) return ncc_scaled(f, t, X, Y);
    double sv = 0, svv = 0, st = 0, stt = 0, stv = 0;
    std::size_t m = 0;
    for (const auto& p : t.points) {
        double fx, fy;
        map_point(t, p, X, Y, fx, fy);
        const double rx = std::round(fx), ry = std::round(fy);
        if (rx >= 0 && ry >= 0) {
            const double index = rx + static_cast<double>(f.width) * ry;
            if (index < static_cast<double>(mask->size()) && (*mask)[static_cast<std::size_t>(index)] == 1) continue;
        }
        double v;
        if (t.scale == 1.0) {
            const int ix = static_cast<int>(std::clamp(rx, 0.0, static_cast<double>(f.width - 1)));
            const int iy = static_cast<int>(std::clamp(ry, 0.0, static_cast<double>(f.height - 1)));
            v = f.at(ix, iy);
        } else {
            v = sample_bilinear(f, fx, fy);
        }
        const double tv = p.value;
        sv += v;
        svv += v * v;
        st += tv;
        stt += tv * tv;
        stv += tv * v;
        ++m;
    }
    if (static_cast<double>(m) < 0.3 * static_cast<double>(t.points.size())) return ncc_scaled(f, t, X, Y);
    const double md = static_cast<double>(m);
    const double vv = svv - sv * sv / md, vt = stt - st * st / md;
    if (vv < md || vt < 1e-6) return 0;
    return std::clamp((stv - st * sv / md) / std::sqrt(vv * vt), -1.0, 1.0);
}

double context_score(const GrayFrame& f, const TrackContext& ctx, const MatchCandidate& c) {
    const SparseTemplate t = c.scale == ctx.context.scale ? ctx.context : with_scale(ctx.context, c.scale);
    return masked_correlation(f, t, ctx.mask ? &*ctx.mask : nullptr, static_cast<double>(c.x + ctx.context_dx),
                              static_cast<double>(c.y + ctx.context_dy));
}

MatchSelection select_match(const GrayFrame& f, const TrackContext& ctx, const std::vector<MatchCandidate>& cands,
                            double px, double py, double radius, float weight, double ambiguity) {
    MatchSelection none;
    if (cands.empty()) return none;
    std::size_t b = 0;
    float best_value = 0;
    for (std::size_t i = 0; i < cands.size(); ++i) {
        const auto& c = cands[i];
        const double dist = std::sqrt((c.x - px) * (c.x - px) + (c.y - py) * (c.y - py)) / std::max(radius, 1.0);
        const float value = c.score - static_cast<float>(std::min(1.5, dist)) * weight;
        if (i == 0 || value >= best_value) {
            b = i;
            best_value = value;
        }
    }
    std::vector<std::size_t> contenders;
    for (std::size_t i = 0; i < cands.size(); ++i) {
        if (std::fabs(cands[i].score - cands[b].score) <= ctx.tuning.contender_band) contenders.push_back(i);
    }
    if (contenders.size() <= 1) {
        MatchSelection s;
        s.candidate = cands[b];
        s.context_score = context_score(f, ctx, cands[b]);
        s.scale = cands[b].scale;
        s.kind = MatchKind::SingleContender;
        return s;
    }
    std::vector<std::pair<double, std::size_t>> scored;
    for (std::size_t i : contenders) scored.emplace_back(context_score(f, ctx, cands[i]), i);
    std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& c) { return a.first > c.first; });
    const double margin = scored[0].first - scored[1].first;
    MatchSelection s;
    s.kind = MatchKind::Contested;
    if (margin < ambiguity) {
        for (std::size_t i : contenders) {
            MatchSelection alt;
            alt.candidate = cands[i];
            alt.scale = cands[i].scale;
            alt.kind = MatchKind::Contested;
            for (const auto& [score, idx] : scored) {
                if (idx == i) alt.context_score = score;
            }
            s.alternatives.push_back(std::move(alt));
        }
    }
    const std::size_t chosen = margin < ctx.tuning.switch_margin ? b : scored[0].second;
    s.candidate = cands[chosen];
    s.scale = cands[chosen].scale;
    for (const auto& [score, idx] : scored) {
        if (idx == chosen) s.context_score = score;
    }
    if (chosen == b && std::none_of(scored.begin(), scored.end(), [&](const auto& p) { return p.second == b; })) {
        s.context_score = context_score(f, ctx, cands[b]);
    }
    return s;
}

TrackHypothesis start_hypothesis(const TrackContext& ctx, double x, double y) {
    TrackHypothesis h;
    h.target = ctx.target;
    h.context = ctx.context;
    h.x = x;
    h.y = y;
    return h;
}

namespace {

// Solves a 4x4 system in place; false when a pivot is below 1e-12.
bool solve4(std::array<std::array<double, 5>, 4>& a) {
    for (int col = 0; col < 4; ++col) {
        int piv = col;
        for (int r = col + 1; r < 4; ++r) {
            if (std::fabs(a[r][col]) > std::fabs(a[piv][col])) piv = r;
        }
        if (std::fabs(a[piv][col]) < 1e-12) return false;
        std::swap(a[col], a[piv]);
        for (int r = 0; r < 4; ++r) {
            if (r == col) continue;
            const double k = a[r][col] / a[col][col];
            for (int c = col; c < 5; ++c) a[r][c] -= k * a[col][c];
        }
    }
    for (int r = 0; r < 4; ++r) a[r][4] /= a[r][r];
    return true;
}

// Gauss-Newton over position, gain and bias; the refined position when it succeeds.
std::optional<std::pair<double, double>> gauss_newton(const GrayFrame& f, const SparseTemplate& t, double R, double S) {
    const std::size_t n = t.points.size();
    if (n <= 3 || t.norm < 0.001f) return std::nullopt;
    std::vector<std::pair<double, double>> offs(n);
    for (std::size_t i = 0; i < n; ++i) map_point(t, t.points[i], 0, 0, offs[i].first, offs[i].second);
    double x = R, y = S;
    double mean = 0, sq = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double v = sample_bilinear(f, x + offs[i].first, y + offs[i].second);
        mean += v;
        sq += v * v;
    }
    mean /= static_cast<double>(n);
    const double vi = sq / static_cast<double>(n) - mean * mean;
    const double vt = static_cast<double>(t.norm) * t.norm / static_cast<double>(n);
    double g = (vi > 1e-6 && vt > 1e-6) ? std::sqrt(vi / vt) : 1.0;
    double b = mean;
    bool converged = false;
    for (int iter = 0; iter < 20; ++iter) {
        std::array<std::array<double, 5>, 4> a{};
        for (std::size_t i = 0; i < n; ++i) {
            const double px = x + offs[i].first, py = y + offs[i].second;
            const double I = sample_bilinear(f, px, py);
            const double gx = (sample_bilinear(f, px + 1, py) - sample_bilinear(f, px - 1, py)) / 2;
            const double gy = (sample_bilinear(f, px, py + 1) - sample_bilinear(f, px, py - 1)) / 2;
            const double tv = t.points[i].value;
            const double e = I - g * tv - b;
            const double row[4] = {gx, gy, -tv, -1};
            for (int r = 0; r < 4; ++r) {
                for (int c = 0; c < 4; ++c) a[r][c] += row[r] * row[c];
                a[r][4] -= e * row[r];
            }
        }
        for (int d = 0; d < 4; ++d) a[d][d] = a[d][d] * 1.000001 + 1e-9;
        if (!solve4(a)) return std::nullopt;
        double dx = a[0][4], dy = a[1][4], dg = a[2][4], db = a[3][4];
        const double L = std::hypot(dx, dy);
        if (L > 1) {
            dx /= L, dy /= L, dg /= L, db /= L;
        }
        x += dx, y += dy, g += dg, b += db;
        if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(g)) return std::nullopt;
        if (L < 0.001) {
            converged = true;
            break;
        }
    }
    (void)converged;  // both a converged run and a run of 20 steps count
    if (std::hypot(x - R, y - S) > 1.5 || !(g > 0)) return std::nullopt;
    return std::pair{x, y};
}

}  // namespace

UpdateResult update_hypothesis(TrackHypothesis& h, const TrackContext& ctx, const GrayFrame& f,
                               const MatchSelection* sel) {
    if (!sel || sel->kind == MatchKind::NoMatch) {
        h.lost = true;
        ++h.lost_count;
        h.vx = h.vy = 0;
        return {};
    }
    if (sel->scale != h.scale) {
        h.scale = sel->scale;
        h.target = with_scale(ctx.target, sel->scale);
        h.context = with_scale(ctx.context, sel->scale);
    }
    const double R = static_cast<double>(sel->candidate.x), S = static_cast<double>(sel->candidate.y);
    const double base = ncc_scaled(f, h.target, R, S);
    double nx = R, ny = S;
    const auto gn = gauss_newton(f, h.target, R, S);
    auto parabolic = [&](double l, double c, double r) {
        const double k = l - 2 * c + r;
        return k <= -1e-9 ? std::clamp((l - r) * 0.5 / k, -0.5, 0.5) : 0.0;
    };
    if (gn && ncc_scaled(f, h.target, gn->first, gn->second) >= base - 0.02) {
        nx = gn->first;
        ny = gn->second;
    } else {
        const double dx = parabolic(ncc_scaled(f, h.target, R - 1, S), base, ncc_scaled(f, h.target, R + 1, S));
        const double dy = parabolic(ncc_scaled(f, h.target, R, S - 1), base, ncc_scaled(f, h.target, R, S + 1));
        if (ncc_scaled(f, h.target, R + dx, S + dy) >= base - 0.02) {
            nx = R + dx;
            ny = S + dy;
        }
    }
    if (!h.lost) {
        h.vx = 0.6 * h.vx + 0.4 * (nx - h.x);
        h.vy = 0.6 * h.vy + 0.4 * (ny - h.y);
    }
    h.good_vx = h.vx;
    h.good_vy = h.vy;
    h.x = nx;
    h.y = ny;
    h.lost = false;
    h.lost_count = 0;
    const double q = sel->candidate.score, k = sel->context_score;
    if (h.updates == 0) {
        h.score_mean = q;
        h.score_dev = 0.02;
        h.context_mean = k;
        h.context_dev = 0.04;
    } else {
        h.score_dev = 0.3 * std::fabs(q - h.score_mean) + 0.7 * h.score_dev;
        h.score_mean = 0.3 * q + 0.7 * h.score_mean;
        h.context_dev = 0.3 * std::fabs(k - h.context_mean) + 0.7 * h.context_dev;
        h.context_mean = 0.3 * k + 0.7 * h.context_mean;
    }
    ++h.updates;
    return {true, q, k};
}

namespace {

std::pair<std::int64_t, std::int64_t> predict_clamped(const TrackHypothesis& h, const TrackContext& ctx, double x,
                                                      double y) {
    const Extent e = extent_of(h.target);
    auto clamp_axis = [](double v, double lo, double hi) {
        if (lo > hi) return (lo + hi) / 2;
        return std::clamp(v, lo, hi);
    };
    const double cx = clamp_axis(x, std::max(0.0, -e.x0), std::max(0.0, ctx.width - 1 - e.x1));
    const double cy = clamp_axis(y, std::max(0.0, -e.y0), std::max(0.0, ctx.height - 1 - e.y1));
    return {sat_round(cx), sat_round(cy)};
}

}  // namespace

UpdateResult step_hypothesis(TrackHypothesis& h, const TrackContext& ctx, const GrayFrame& f) {
    if (h.lost) return update_hypothesis(h, ctx, f, nullptr);
    const auto [px, py] = predict_clamped(h, ctx, h.x + h.vx, h.y + h.vy);
    const std::int64_t radius = sat_round(std::max(3.0, std::min(ctx.tw, ctx.th) * 0.5 * h.scale));
    const auto found = find_match_candidates(f, h.target, px, py, radius, 1);
    const auto refined = refine_candidates(f, ctx, found, 2, h.trend);
    h.trend = refined.empty() ? 0 : refined.front().trend;
    const auto sel = select_match(f, ctx, refined, static_cast<double>(px), static_cast<double>(py),
                                  static_cast<double>(radius), 0.f, kInf);
    if (sel.kind != MatchKind::NoMatch && sel.candidate.score >= 0.5f) return update_hypothesis(h, ctx, f, &sel);
    return update_hypothesis(h, ctx, f, nullptr);
}

double score_alternative(const TrackHypothesis& h, const TrackContext& ctx, std::span<const GrayFrame> frames,
                         std::size_t index, int direction, const MatchSelection& alt, std::int32_t trend) {
    TrackHypothesis copy = h;
    copy.trend = trend;
    update_hypothesis(copy, ctx, frames[index], &alt);
    copy.vx = h.vx;
    copy.vy = h.vy;
    copy.good_vx = h.good_vx;
    copy.good_vy = h.good_vy;
    double sum = alt.candidate.score + alt.context_score;
    double count = 1;
    for (unsigned j = 1; j <= ctx.tuning.lookahead_frames; ++j) {
        const std::int64_t fi = static_cast<std::int64_t>(index) + static_cast<std::int64_t>(j) * direction;
        if (fi < 0 || fi >= static_cast<std::int64_t>(frames.size())) break;
        const auto r = step_hypothesis(copy, ctx, frames[static_cast<std::size_t>(fi)]);
        count += 1;
        if (r.matched) sum += r.score + r.context_score;
    }
    return sum / count;
}

// ---- The tracker --------------------------------------------------------------------------

namespace {

bool same_place(const MatchCandidate& a, const MatchCandidate& b) {
    return a.x == b.x && a.y == b.y && a.scale == b.scale;
}

std::int32_t trend_in(const std::vector<MatchCandidate>& list, const MatchCandidate& c) {
    for (const auto& r : list) {
        if (same_place(r, c)) return r.trend;
    }
    return 0;
}

}  // namespace

TrackingOutcome run_region_tracking(const TrackRequestGeometry& rq, std::span<const GrayFrame> frames,
                                    const TrackerTuning& tuning) {
    TrackingOutcome out;
    const std::size_t n = frames.size();
    if (n == 0) return out;
    const int W = frames[0].width, H = frames[0].height;
    const double start = std::max(rq.start, 0.0);
    double ai = std::round((rq.t0 - start) * 15);
    if (!(ai >= 0)) ai = 0;
    const std::size_t a = std::min<std::size_t>(static_cast<std::size_t>(std::min(ai, 1e15)), n - 1);

    const auto tw = static_cast<unsigned>(std::clamp<double>(std::round(rq.w * W), 4, W));
    const auto th = static_cast<unsigned>(std::clamp<double>(std::round(rq.h * H), 4, H));
    const double left0 = rq.x * W - rq.w * W / 2, top0 = rq.y * H - rq.h * H / 2;
    const int left = static_cast<int>(std::clamp<double>(std::round(left0), 0, W - static_cast<int>(tw)));
    const int top = static_cast<int>(std::clamp<double>(std::round(top0), 0, H - static_cast<int>(th)));
    const double offx = rq.x * W - left, offy = rq.y * H - top;
    const int margin = std::clamp(static_cast<int>(std::max(tw, th) / 2), 12, 96);
    const int cl = std::max(left - margin, 0), ct = std::max(top - margin, 0);
    const int cr = std::min(left + static_cast<int>(tw) + margin, W), cb = std::min(top + static_cast<int>(th) + margin, H);

    TrackContext ctx;
    ctx.target = sample_template(frames[a], left, top, tw, th);
    ctx.context = sample_template(frames[a], cl, ct, static_cast<unsigned>(cr - cl), static_cast<unsigned>(cb - ct));
    ctx.context_dx = cl - left;
    ctx.context_dy = ct - top;
    ctx.tuning = tuning;
    ctx.base_radius = std::max(tw, th) < 48 ? 24 : std::min(static_cast<int>(std::max(tw, th) / 2), 48);
    ctx.tw = tw;
    ctx.th = th;
    ctx.width = W;
    ctx.height = H;
    if (n > 4) {
        const std::size_t px = static_cast<std::size_t>(W) * H;
        std::vector<std::uint8_t> lo(frames[0].pixels, frames[0].pixels + px), hi = lo;
        for (const auto& f : frames) {
            for (std::size_t i = 0; i < px; ++i) {
                lo[i] = std::min(lo[i], f.pixels[i]);
                hi[i] = std::max(hi[i], f.pixels[i]);
            }
        }
        std::vector<std::uint8_t> mask(px);
        std::size_t sum = 0;
        for (std::size_t i = 0; i < px; ++i) {
            mask[i] = hi[i] - lo[i] < 7 ? 1 : 0;
            sum += mask[i];
        }
        if (!(sum * 100 > 97 * px)) ctx.mask = std::move(mask);
    }

    out.frames.assign(n, FrameResult{});
    out.frames[a] = {left + offx, top + offy, false, 1};
    const TrackerTuning& tn = ctx.tuning;
    auto thr = [&](MatchKind k) { return k == MatchKind::Contested ? tn.context_drop_contested : tn.context_drop_single; };

    for (int d : {+1, -1}) {
        TrackHypothesis h = start_hypothesis(ctx, left, top);
        for (std::int64_t i = static_cast<std::int64_t>(a) + d; i >= 0 && i < static_cast<std::int64_t>(n); i += d) {
            const GrayFrame& f = frames[static_cast<std::size_t>(i)];
            const double r = static_cast<double>(sat_round(std::max(h.scale, 1.0) * ctx.base_radius));
            const double prx = h.lost ? h.x + std::min(h.lost_count, 2u) * h.good_vx : h.x + h.vx;
            const double pry = h.lost ? h.y + std::min(h.lost_count, 2u) * h.good_vy : h.y + h.vy;
            const auto [px, py] = predict_clamped(h, ctx, prx, pry);
            const auto a0 = find_match_candidates(f, h.target, px, py, sat_round(h.lost ? r * 2 : r), 6);
            const auto r1 = refine_candidates(f, ctx, a0, h.lost ? 3 : 2, h.trend);
            const auto A = select_match(f, ctx, r1, static_cast<double>(px), static_cast<double>(py), r,
                                        tn.distance_penalty, std::max(3 * h.context_dev, double(tn.switch_margin)));
            const bool a_ok = A.kind != MatchKind::NoMatch;
            const bool direct =
                !h.lost && a_ok && A.candidate.score >= 0.5f &&
                (h.updates < 3 ||
                 (A.candidate.score >= h.score_mean - std::max(3 * h.score_dev, double(tn.score_drop_floor)) &&
                  A.context_score >= h.context_mean - std::max(3 * h.context_dev, double(thr(A.kind)))));
            std::optional<MatchSelection> final_sel;
            bool final_is_b_elsewhere = false;
            if (direct) {
                std::vector<const MatchSelection*> alts;
                for (const auto& alt : A.alternatives) {
                    if (alt.candidate.score >= 0.5f) alts.push_back(&alt);
                }
                final_sel = A;
                if (alts.size() >= 2 && tn.lookahead_frames > 0) {
                    double a_value = 0;
                    bool a_found = false;
                    const MatchSelection* best = nullptr;
                    double best_value = -kInf;
                    for (const auto* alt : alts) {
                        const double v = score_alternative(h, ctx, frames, static_cast<std::size_t>(i), d, *alt,
                                                           trend_in(r1, alt->candidate));
                        if (v >= best_value) {
                            best = alt;
                            best_value = v;
                        }
                        if (!a_found && same_place(alt->candidate, A.candidate)) {
                            a_value = v;
                            a_found = true;
                        }
                    }
                    if (!a_found) {
                        a_value = score_alternative(h, ctx, frames, static_cast<std::size_t>(i), d, A,
                                                    trend_in(r1, A.candidate));
                    }
                    if (best && best_value >= a_value + tn.switch_margin) final_sel = *best;
                }
            } else {
                const auto b0 = find_match_candidates(f, h.target, px, py,
                                                      sat_round(r * tn.reacquire_radius_factor), 16);
                const auto r2 = refine_candidates(f, ctx, b0, h.lost ? 3 : 1, 0);
                const auto B = select_match(f, ctx, r2, static_cast<double>(px), static_cast<double>(py), r, 0.f, kInf);
                const bool b_ok = B.kind != MatchKind::NoMatch;
                const double near = std::max(3.0, h.scale * std::min(tw, th) / 2.0);
                const double dist = std::hypot(px - static_cast<double>(A.candidate.x), py - static_cast<double>(A.candidate.y));
                const bool ctxok_a =
                    A.context_score >= h.context_mean - std::max(3 * h.context_dev, double(thr(A.kind)));
                auto stats_ok = [&](const MatchSelection& s) {
                    return h.updates < 3 || (s.candidate.score >= h.score_mean - tn.reacquire_score_drop &&
                                             s.context_score >= h.context_mean - thr(s.kind));
                };
                const bool a_local = a_ok && !h.lost && A.candidate.score >= 0.5f && dist <= near && ctxok_a;
                if (a_ok && b_ok && a_local) {
                    const bool take_b = B.candidate.score >= 0.5f && stats_ok(B) &&
                                        B.context_score >= A.context_score - tn.switch_margin &&
                                        (B.candidate.score - A.candidate.score >= tn.switch_score_gain ||
                                         B.context_score - A.context_score >= tn.switch_context_gain);
                    final_sel = take_b ? B : A;
                    final_is_b_elsewhere = take_b && !(B.candidate.x == A.candidate.x && B.candidate.y == A.candidate.y);
                } else if (a_ok && !b_ok && a_local) {
                    final_sel = A;
                } else {
                    const float T = h.lost ? 0.6f : 0.5f;
                    if (b_ok && B.candidate.score >= T && stats_ok(B)) {
                        final_sel = B;
                        final_is_b_elsewhere =
                            !a_ok || !(B.candidate.x == A.candidate.x && B.candidate.y == A.candidate.y);
                    } else if (a_ok && A.candidate.score >= T && stats_ok(A)) {
                        final_sel = A;
                    }
                }
            }
            h.trend = (!final_sel || final_is_b_elsewhere) ? 0 : trend_in(r1, final_sel->candidate);
            update_hypothesis(h, ctx, f, final_sel ? &*final_sel : nullptr);
            out.frames[static_cast<std::size_t>(i)] = {h.x + offx, h.y + offy, h.lost, h.scale};
        }
    }

    std::vector<double> l(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double s = out.frames[i].scale;
        l[i] = (s > 0 && std::isfinite(s)) ? std::log(s) : 0;
    }
    std::vector<double> m(n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t lo = i >= 5 ? i - 5 : 0, hi = std::min(n - 1, i + 5);
        double sum = 0;
        for (std::size_t j = lo; j <= hi; ++j) sum += l[j];
        m[i] = std::exp(sum / static_cast<double>(hi - lo + 1));
    }
    const double U = std::log(m[a]);
    out.size_factor.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double away = std::fabs(static_cast<double>(i) - static_cast<double>(a));
        out.size_factor[i] = std::exp(std::log(m[i]) - (1 - std::min(away / 6.0, 1.0)) * U);
    }
    return out;
}

}  // namespace velkaro::analysis
