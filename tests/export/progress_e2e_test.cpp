// End to end: the progress an export sends while it runs, timed as a window receives it,
// for a realistic edit (a cut, a card, captions, music): the percent never goes back and
// never stands still for long while the work goes on, and the time left counts down
// toward the real end.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "export/records/progress_plan.h"
#include "export_harness.h"
#include "test_media.h"

namespace velkaro::exporting {
namespace {

using namespace std::chrono_literals;
using testing::ExportHarness;
using testing::blue_card;
using testing::fresh_dir;
using Clock = std::chrono::steady_clock;

// One "export-progress" as it came: seconds since the export started.
struct ProgressSample {
    double at = 0, percent = 0;
    std::optional<double> left;
    std::string step;
};

// The export's progress until its end, as received; `end_at` is when it ended.
struct ProgressRun {
    std::vector<ProgressSample> samples;
    std::string end;
    double end_at = 0;
};

ProgressRun follow_progress(ExportHarness& h, Clock::time_point start, std::chrono::seconds limit) {
    ProgressRun got;
    std::size_t seen = 0;
    while (Clock::now() - start < limit) {
        const auto events = h.shell.events_received("main");
        const double now = std::chrono::duration<double>(Clock::now() - start).count();
        for (; seen < events.size(); ++seen) {
            const auto& e = events[seen];
            if (e.event == "export-progress") {
                ProgressSample s{now, e.payload["percent"].get<double>(), std::nullopt, e.payload.value("stepInfo", "")};
                if (e.payload.contains("secondsLeft")) s.left = e.payload["secondsLeft"].get<double>();
                got.samples.push_back(s);
            } else if (e.event == "export-completed" || e.event == "export-failed") {
                got.end = e.event;
                got.end_at = now;
                return got;
            }
        }
        std::this_thread::sleep_for(20ms);
    }
    return got;
}

// A 1920x1080 recording of `secs` s with moving content and a tone, and an input log.
std::filesystem::path moving_recording(const std::filesystem::path& dir, double secs) {
    auto out = dir / "rec.mp4";
    testing::run_tool({"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", fmt::format("testsrc2=s=1920x1080:r=30:d={}", secs), "-f", "lavfi", "-i",
              fmt::format("sine=frequency=440:sample_rate=48000:duration={}", secs), "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
              "yuv420p", "-c:a", "aac", "-shortest", out.string()},
             std::chrono::seconds(120));
    std::ofstream(dir / "rec_mouse.json") << R"([{"t":0,"x":480,"y":270,"type":"move"},{"t":900,"x":500,"y":280,"type":"move"}])";
    return out;
}

TEST(ExportProgress, PercentAndTimeLeftAreTrueOfARealisticEdit) {
    ExportHarness h;
    auto dir = fresh_dir("progress_truth");
    auto video = moving_recording(dir, 60.0);
    auto card = blue_card(dir);
    auto music = dir / "music.m4a";
    testing::run_tool({"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=300:sample_rate=48000:duration=60", "-c:a", "aac",
              music.string()},
             std::chrono::seconds(120));
    Json args = {{"aspect", "16:9"},
                 {"smartZoom", false},
                 {"trimSegments", Json::parse("[[0,28],[31,60]]")},
                 {"inserts", Json::array({{{"image_path", card.string()}, {"time", 10.0}, {"duration", 2.0}}})},
                 {"userTexts", Json::parse(R"([{"start":2,"end":50,"text":"Captions all along","font_size":48,"color":"#ffffff",
                                              "pos_x":0.5,"pos_y":0.85,"anim_style":"","keycap":false}])")},
                 {"bgmPath", music.string()},
                 {"fileName", "film.mp4"}};
    const auto start = Clock::now();
    ASSERT_TRUE(h.start_export(video, args));
    const ProgressRun got = follow_progress(h, start, 300s);
    ASSERT_EQ(got.end, "export-completed");
    ASSERT_FALSE(got.samples.empty());
    // Every progress as it came, for a failure's message.
    std::string run;
    for (const auto& s : got.samples)
        run += fmt::format("{:.2f}s {:.1f}% left {}\n", s.at, s.percent, s.left ? fmt::format("{:.1f}", *s.left) : "-");
    run += fmt::format("{:.2f}s {}\n", got.end_at, got.end);
    SCOPED_TRACE(run);

    // The percent never goes back, and while the export runs it moves at least every 5 s
    // (on a machine that exports this edit in seconds, every quarter of the run).
    const double still = std::clamp(got.end_at / 4, 1.5, 5.0);
    double last_change = 0, percent = -1;
    for (const auto& s : got.samples) {
        EXPECT_GE(s.percent + 1e-9, percent) << "at " << s.at << " s";
        if (s.percent > percent + 1e-9) {
            EXPECT_LE(s.at - last_change, still) << "the percent stood at " << percent << " from " << last_change << " s to " << s.at << " s";
            last_change = s.at;
            percent = s.percent;
        }
    }
    EXPECT_LE(got.end_at - last_change, still) << "the percent stood at " << percent << " for the last " << got.end_at - last_change << " s";

    // The time left, while shown, never goes up by more than a second, never stands for
    // over 5 s, and from 60 % on points at the real end to within a third of the run (3 s at
    // least: the machine's load changes the pace as it goes).
    std::optional<ProgressSample> shown;
    double since = 0;
    int told = 0;
    for (const auto& s : got.samples) {
        if (!s.left) continue;
        ++told;
        if (shown) {
            EXPECT_LE(*s.left, *shown->left + 1.0) << "at " << s.at << " s the time left rose from " << *shown->left;
            if (*s.left < *shown->left - 0.05) since = s.at;
            EXPECT_LE(s.at - since, 5.0) << "the time left stood at " << *s.left << " from " << since << " s";
        } else {
            since = s.at;
        }
        shown = s;
        if (s.percent >= 60)
            EXPECT_NEAR(s.at + *s.left, got.end_at, std::max(3.0, got.end_at / 3)) << "at " << s.at << " s, " << s.percent << " %";
    }
    EXPECT_GT(told, 0) << "the time left was never told";

    // The two parts render side by side: the step names the parts under way, first and
    // last, and moves forward only ("part 2 of 2" never goes back to "part 1 of 2").
    std::pair<int, int> parts{0, 0};
    int named = 0;
    for (const auto& s : got.samples) {
        int lo = 0, hi = 0, n = 0;
        if (std::sscanf(s.step.c_str(), "Rendering segments %d-%d/%d", &lo, &hi, &n) == 3 ||
            (std::sscanf(s.step.c_str(), "Rendering segment %d/%d", &lo, &n) == 2 && (hi = lo) > 0)) {
            ++named;
            EXPECT_EQ(n, 2) << s.step;
            EXPECT_TRUE(lo >= parts.first && hi >= parts.second && lo <= hi) << "at " << s.at << " s: " << s.step << " after parts "
                                                                              << parts.first << "-" << parts.second;
            parts = {lo, hi};
        }
    }
    EXPECT_GT(named, 0) << "no step named the parts";
    fs::remove_all(dir);
}

// A cancel leaves the progress where the work was: nothing after it tells a stage's mark
// or the stopped segments as finished, so the last progress sent (what the status shows)
// is the running value of the moment.
TEST(ExportProgress, ACancelLeavesTheLastRunningValue) {
    ExportHarness h;
    auto dir = fresh_dir("progress_cancel");
    auto video = moving_recording(dir, 60.0);
    const auto start = Clock::now();
    ASSERT_TRUE(h.start_export(video, {{"aspect", "16:9"}, {"smartZoom", false}, {"trimSegments", Json::parse("[[0,28],[31,60]]")}}));
    auto seconds = [&] { return std::chrono::duration<double>(Clock::now() - start).count(); };
    // Every progress as it came (seconds since the start, percent).
    std::vector<std::pair<double, double>> sent;
    std::size_t seen = 0;
    auto take = [&] {
        const auto events = h.shell.events_received("main");
        for (; seen < events.size(); ++seen)
            if (events[seen].event == "export-progress") sent.emplace_back(seconds(), events[seen].payload["percent"].get<double>());
    };
    auto last_sent = [&] { return sent.empty() ? 0.0 : sent.back().second; };
    while (take(), last_sent() < 15 && h.count("export-failed") + h.count("export-completed") == 0 && seconds() < 120)
        std::this_thread::sleep_for(5ms);
    const double at_cancel = last_sent();
    ASSERT_LT(at_cancel, 45) << "the rendering ran past the moment to cancel it";
    const double cancelled_at = seconds();
    ASSERT_TRUE(h.call("cancel_zoom_export", Json::object()));
    auto [event, payload] = h.wait_end(120s);
    const double ended_at = seconds();
    take();
    std::string run;
    for (const auto& [at, percent] : sent) run += fmt::format("{:.2f}s {:.1f}%\n", at, percent);
    SCOPED_TRACE(fmt::format("{}cancelled at {:.2f}s, ended at {:.2f}s", run, cancelled_at, ended_at));
    EXPECT_EQ(event, "export-failed") << payload.dump();
    EXPECT_GE(last_sent(), at_cancel);
    // The work goes on until the stages see the cancel, so the last value may run ahead of the
    // one at the cancel by one report's step (the segments render side by side and their
    // reports come a few times a second, each taking up the work since the last) and by what
    // the export's pace makes of that time; a stage's mark or the stopped segments counted as
    // finished would put it far past that.
    double step = 5;
    for (std::size_t i = 1; i < sent.size() && sent[i].first <= cancelled_at; ++i) step = std::max(step, sent[i].second - sent[i - 1].second);
    const double pace = at_cancel / std::max(cancelled_at - sent.front().first, 0.25);
    EXPECT_LE(last_sent(), at_cancel + step + pace * (ended_at - cancelled_at)) << "at the cancel " << at_cancel;
    fs::remove_all(dir);
}

// The time left from the pace so far (the mean of the whole run's and the last seconds'):
// unknown at first, then counted down; a reading above the countdown slows it rather than
// raising it; one below is taken a share at a time.
TEST(ExportProgress, TimeLeftCountsDownAndNeverRises) {
    struct Step {
        double at, done;
        std::optional<double> want;
        const char* what;
    };
    const Step steps[] = {
        {1.0, 0.10, std::nullopt, "too soon to know"},
        {4.0, 0.20, 0.8 / ((0.05 + 0.1 / 3) / 2), "paces 0.05/s overall, 0.033/s lately"},
        {6.0, 0.22, 19.2 - 1.0, "a slower reading counts down at half pace"},
        {8.0, 0.60, 16.2 + (0.4 / ((0.075 + 0.5 / 7) / 2) - 16.2) * 0.25, "a faster reading is taken a quarter at a time"},
        {9.0, 1.00, 0.0, "done"},
    };
    TimeLeft left;
    for (const auto& s : steps) {
        const auto got = left.update(s.at, s.done);
        ASSERT_EQ(got.has_value(), s.want.has_value()) << s.what;
        if (s.want) EXPECT_NEAR(*got, *s.want, 0.01) << s.what;
    }
}

// The progress a stage reports as fast as it works (each frame drawn) reaches the windows a
// few times a second: every reading of a new step at once, a percent that moved after a
// quarter of a second, nothing between; the percent sent still never goes back and the
// last reading before a pause is not lost.
TEST(ExportProgress, AFastStageReachesTheWindowsAFewTimesASecond) {
    double clock = 0;
    std::vector<std::pair<double, double>> sent;  // (at, percent)
    std::vector<std::string> steps;
    ExportProgressPlan plan({0.8, 0.05, 0.05, 0.05, 0.05}, [&](const std::string& step, double percent, std::optional<double>) {
        sent.emplace_back(clock, percent);
        steps.push_back(step);
    }, [&] { return clock; });
    // Two seconds of segments at 1000 readings a second, then the join begins.
    for (int i = 0; i <= 2000; ++i) {
        clock = i / 1000.0;
        plan.report(ExportStage::Segments, i / 2000.0, "Rendering");
    }
    const std::size_t rendering = sent.size();
    plan.report(ExportStage::Join, 0, "Joining");
    // A reading after a pause goes out.
    clock = 3.0;
    plan.report(ExportStage::Join, 0.5, "Joining");

    EXPECT_GE(rendering, 5u);
    EXPECT_LE(rendering, 10u) << "a window heard of the rendering " << rendering << " times in 2 s";
    for (std::size_t i = 1; i < rendering; ++i) {
        EXPECT_GE(sent[i].first - sent[i - 1].first, 0.25 - 1e-9) << "readings " << i - 1 << " and " << i;
        EXPECT_GT(sent[i].second, sent[i - 1].second);
    }
    ASSERT_EQ(sent.size(), rendering + 2);
    EXPECT_EQ(steps[rendering], "Joining") << "the new step waited";
    EXPECT_NEAR(sent.back().second, (0.8 + 0.025) * 99.0, 1e-6);
    EXPECT_NEAR(plan.last_percent(), sent.back().second, 1e-9);
    // The end of the last stage goes out however soon after the reading before it: the
    // export is about to end, and the bar would stop short of its last value.
    clock = 3.1;
    plan.report(ExportStage::Finishing, 0.5, "Finishing");
    clock = 3.15;
    plan.report(ExportStage::Finishing, 1.0, "Finishing");
    EXPECT_NEAR(sent.back().second, 99.0, 1e-9);
    EXPECT_EQ(sent.size(), rendering + 4);
}

// The stages' shares follow the work planned: a pass that draws on the picture weighs
// like an encode of the film, one that changes the sound alone next to nothing.
TEST(ExportProgress, StageSharesFollowThePlan) {
    ExportPlanShape sound_only{.film_frames = 900, .effects_sound = true};
    ExportPlanShape drawn{.film_frames = 900, .effects_picture = true};
    const auto a = stage_shares(sound_only), b = stage_shares(drawn);
    const auto effects = static_cast<std::size_t>(ExportStage::Effects);
    EXPECT_LT(a[effects], 0.06);
    EXPECT_GT(b[effects], 0.25);
    for (const auto& shares : {a, b}) {
        double sum = 0;
        for (double x : shares) sum += x;
        EXPECT_NEAR(sum, 1.0, 1e-9);
    }
}

}  // namespace
}  // namespace velkaro::exporting
