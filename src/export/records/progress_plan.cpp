#include "export/records/progress_plan.h"

#include <algorithm>
#include <cmath>

namespace velkaro::exporting {

namespace {
// Work per film frame of each kind, as a frame drawn by the frame loop is 1: an encode of
// the film by FFmpeg, a stream copy, the sound alone, its loudness measure.
constexpr double kEncode = 0.45, kCopy = 0.02, kSound = 0.04, kMeasure = 0.03;
// The percent the stages fill (the film's delivery is 100).
constexpr double kTop = 99.0;
// No time left is shown before this much of the export has run (s) and is done.
constexpr double kFirstSeconds = 3.0, kFirstDone = 0.02;
// The span of the recent pace (s).
constexpr double kRecentSeconds = 6.0;
// The shortest time between two progress events of one step (s): every window redraws on
// each, and a page that repaints behind a flood of them keeps the agents' calls waiting.
constexpr double kMinGapSeconds = 0.25;
}  // namespace

std::array<double, kExportStageCount> stage_shares(const ExportPlanShape& s) {
    const double film = std::max(1.0, s.film_frames), whole = film + s.card_frames;
    std::array<double, kExportStageCount> w{};
    w[static_cast<std::size_t>(ExportStage::Segments)] = film;
    w[static_cast<std::size_t>(ExportStage::Join)] = film * (s.join_encodes ? kEncode : kCopy);
    // The cards are encoded; the film around them is copied or, when it cannot be, encoded.
    w[static_cast<std::size_t>(ExportStage::Cards)] = s.cards ? s.card_frames + whole * (kCopy + kSound) + film * kEncode * 0.5 : 0;
    w[static_cast<std::size_t>(ExportStage::Effects)] = (s.effects_picture ? whole * kEncode : s.effects_sound ? whole * kSound : 0) +
                                                        (s.loudness && (s.effects_picture || s.effects_sound) ? whole * kMeasure : 0);
    w[static_cast<std::size_t>(ExportStage::Finishing)] = whole * (s.finishing ? kCopy * 2 : kCopy / 2);
    double sum = 0;
    for (double x : w) sum += x;
    for (double& x : w) x /= sum;
    return w;
}

std::optional<double> TimeLeft::update(double elapsed, double done) {
    done = std::clamp(done, 0.0, 1.0);
    if (done >= 1.0) {
        shown_ = 0.0;
        shown_at_ = elapsed;
        return 0.0;
    }
    recent_.emplace_back(elapsed, done);
    while (recent_.size() > 2 && elapsed - recent_[1].first >= kRecentSeconds) recent_.pop_front();
    if (elapsed < kFirstSeconds || done < kFirstDone) {
        if (!shown_) return std::nullopt;
    }
    double pace = done / std::max(elapsed, 1e-3);
    const auto& [then, done_then] = recent_.front();
    if (elapsed - then >= kRecentSeconds / 2 && done > done_then) pace = (pace + (done - done_then) / (elapsed - then)) / 2;
    // No pace (nothing done lately): the countdown goes on at half pace.
    const double reading = pace > 0 ? (1 - done) / pace : HUGE_VAL;
    if (!shown_) {
        if (!(pace > 0)) return std::nullopt;
        shown_ = reading;
        shown_at_ = elapsed;
        return shown_;
    }
    const double dt = std::max(0.0, elapsed - shown_at_);
    const double counted = std::max(0.0, *shown_ - dt), slow = std::max(0.0, *shown_ - dt / 2);
    double next = reading >= slow ? slow : reading >= counted ? reading : counted + (reading - counted) * 0.25;
    // Run out before the work did: the pace was too hopeful. Said anew rather than left at
    // nothing: the reading is above the countdown.
    if (next < 0.5 && reading > 1.0) next = std::min(reading, std::max(*shown_, 1.0));
    shown_ = next;
    shown_at_ = elapsed;
    return next;
}

ExportProgressPlan::ExportProgressPlan(std::array<double, kExportStageCount> shares, Send send, std::function<double()> now)
    : shares_(shares), send_(std::move(send)), now_(std::move(now)) {
    if (!now_) {
        const auto start = Clock::now();
        now_ = [start] { return std::chrono::duration<double>(Clock::now() - start).count(); };
    }
}

void ExportProgressPlan::report(ExportStage stage, double fraction, const std::string& step) {
    const auto k = static_cast<std::size_t>(stage);
    double before = 0;
    for (std::size_t i = 0; i < k; ++i) before += shares_[i];
    const double f = std::isfinite(fraction) ? std::clamp(fraction, 0.0, 1.0) : 0.0;
    const double done = std::min(1.0, before + shares_[k] * f);
    std::unique_lock l(mu_);
    const double t = now_();
    const double percent = std::max(percent_, done * kTop);
    // Sent when the step changes, when a stage's work is all done (its end is never held
    // back: the last of the export's would be lost), when it moved and a quarter of a second
    // went by, or every second (the time left counts down).
    const double since = t - sent_at_;
    const bool stage_done = f >= 1.0 && percent > percent_ + 1e-9;
    const bool moved = sent_at_ < 0 || step != step_ || stage_done || (percent >= percent_ + 0.01 && since >= kMinGapSeconds) || since >= 1.0;
    if (!moved) return;
    const auto left = left_.update(t, percent / kTop);
    percent_ = percent;
    step_ = step;
    sent_at_ = t;
    // Sent in the order made: two stages' threads never cross.
    if (send_) send_(step, percent, left);
}

double ExportProgressPlan::last_percent() const {
    std::lock_guard l(mu_);
    return percent_;
}

std::function<void(const std::string&, double)> ExportProgressPlan::stage_sink(ExportStage stage, std::string step) {
    return [this, stage, step = std::move(step)](const std::string& said, double percent) {
        report(stage, percent / 100.0, step.empty() ? said : step);
    };
}

}  // namespace velkaro::exporting
