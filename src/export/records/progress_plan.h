// One export's progress as a whole: its stages (segments, join, cards, the effects pass,
// finishing), each weighted by its expected share of the work, each reporting how far it
// got; the percent sent never goes back, and the time left is read from the pace the
// export has kept so far over the plan, counted down with the clock.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "export/records/export_context.h"

namespace velkaro::exporting {

enum class ExportStage : std::size_t { Segments, Join, Cards, Effects, Finishing };
inline constexpr std::size_t kExportStageCount = 5;

// What an export is planned to do, for the stages' expected shares.
struct ExportPlanShape {
    double film_frames = 0;        // frames of the edited film the frame loop draws
    double card_frames = 0;        // frames of the cards put in
    bool join_encodes = false;     // dissolves: the join encodes the seams
    bool cards = false;            // cards are put in
    bool effects_picture = false;  // the effects pass draws on the picture (encodes it)
    bool effects_sound = false;    // the effects pass changes the sound only
    bool loudness = false;         // the effects pass measures the loudness first
    bool finishing = false;        // an outro or a cover is added
};

// Each stage's share of the whole, summing to 1.
std::array<double, kExportStageCount> stage_shares(const ExportPlanShape& shape);

// The seconds left shown while the export runs, from its done fraction over time: the pace
// is the mean of the whole run's and of the last few seconds' (the machine's load changes),
// hidden while it is not known yet; once shown it counts down with the clock, takes a
// share of every new reading below it and, when the reading is above, counts down at half
// pace instead of going up.
class TimeLeft {
public:
    // `elapsed` seconds since the export began with `done` (0-1) of it done.
    std::optional<double> update(double elapsed, double done);

private:
    std::optional<double> shown_;
    double shown_at_ = 0;
    std::deque<std::pair<double, double>> recent_;  // (elapsed, done) of the last seconds
};

class ExportProgressPlan {
public:
    using Clock = std::chrono::steady_clock;
    // `send` gets (step, percent 0-99, seconds left or none).
    using Send = std::function<void(const std::string&, double, std::optional<double>)>;
    ExportProgressPlan(std::array<double, kExportStageCount> shares, Send send, std::function<double()> now = {});

    // `stage` has done `fraction` (0-1) of its work; `step` says what happens.
    void report(ExportStage stage, double fraction, const std::string& step);
    // The last percent sent.
    double last_percent() const;
    // A sink whose percents (0-100) are `stage`'s own, under `step` (empty: the sink's).
    std::function<void(const std::string&, double)> stage_sink(ExportStage stage, std::string step = {});

private:
    std::array<double, kExportStageCount> shares_;
    Send send_;
    std::function<double()> now_;
    mutable std::mutex mu_;
    double percent_ = 0;
    double sent_at_ = -1;
    std::string step_;
    TimeLeft left_;
};

}  // namespace velkaro::exporting
