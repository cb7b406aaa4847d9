#include "director/daily/daily_capture.h"

#include <gtest/gtest.h>

#include "director/daily/daily_recorder.h"

namespace velkaro::daily {
namespace {

TEST(CaptureHealth, StepTable) {
    struct Step {
        std::uint64_t now;
        bool healthy;
        bool locked;
        CaptureAction want;
    };
    CaptureAction cont{}, locked{ActionKind::ContinueLocked};
    CaptureAction full{ActionKind::Rotate, RotateReason::Full};
    CaptureAction resumed{ActionKind::Rotate, RotateReason::Resumed};
    auto retry = [](std::uint32_t a, std::uint64_t d) {
        CaptureAction x{ActionKind::Retry};
        x.attempt = a;
        x.delay_ms = d;
        return x;
    };
    const std::vector<Step> steps = {
        {0, true, false, cont},
        {5000, true, true, locked},
        {9999, true, false, cont},
        {10000, true, false, full},        // segment time reached
        {15000, false, false, retry(0, 1000)},
        {15500, false, false, cont},       // not yet due
        {16000, false, false, retry(1, 1000)},
        {17000, false, false, retry(2, 2000)},
        {17500, true, false, resumed},     // healthy again: a new segment
        {20000, true, false, cont},
        {27500, true, false, full},
    };
    CaptureHealth h;
    h.segment_secs = 10;
    for (const auto& s : steps) {
        auto a = advance_capture_health(h, {s.now, s.healthy, s.locked});
        EXPECT_EQ(a, s.want) << "at " << s.now;
        EXPECT_EQ(h.last_locked, s.locked);
    }
}

TEST(CaptureHealth, BrokenCaptureGivesUpAfterTenMinutesAndFifteenAttempts) {
    CaptureHealth h;  // 900 s segments, 1 s doubling to 60 s, 600 s
    std::vector<std::uint64_t> retry_offsets;
    CaptureAction a;
    std::uint64_t t0 = 1000;
    for (std::uint64_t t = t0;; t += 67) {  // every tick on time
        a = advance_capture_health(h, {t, false, false});
        if (a.kind == ActionKind::Retry && a.attempt > 0) retry_offsets.push_back(t - t0);
        if (a.kind == ActionKind::GiveUp) break;
    }
    EXPECT_EQ(a.attempt, 15u);
    EXPECT_EQ(a.failed_ms / 60000, 10u);
    ASSERT_GE(retry_offsets.size(), 7u);
    // Reopen attempts 1, 2, 4, 8, 16, 32 and 64 s after the failure began (each due time
    // counts from the tick that made the previous attempt, so up to a tick late per attempt).
    const std::uint64_t want[] = {1000, 2000, 4000, 8000, 16000, 32000, 64000};
    for (int i = 0; i < 7; ++i) EXPECT_NEAR(static_cast<double>(retry_offsets[i]), want[i], 67.0 * (i + 1)) << i;
    // Given up stays given up.
    EXPECT_EQ(advance_capture_health(h, {t0 + 700000, true, false}).kind, ActionKind::GiveUp);
}

TEST(DiskWatch, EstimateTable) {
    constexpr std::uint64_t G = 1'000'000'000ull;
    DiskReference ref{60000, 5 * G};
    struct Case {
        std::uint64_t now_ms, free;
        std::optional<std::uint64_t> hours_x10;
        bool stop;
    };
    const Case cases[] = {
        {60000 + 20 * 60000, 4 * G, 13, false},          // 3 GB/h: 1.3 h
        {60000 + 42 * 60000, 2'900'000'000ull, 10, true},  // 0.97 h: stop
        {60000 + 120000, 4 * G, std::nullopt, false},      // not more than 120 s yet
        {60000 + 30 * 60000, 5 * G, std::nullopt, false},  // nothing used
    };
    for (const auto& c : cases) {
        auto e = estimate_disk_hours(ref, c.now_ms, c.free);
        ASSERT_EQ(e.has_value(), c.hours_x10.has_value()) << c.now_ms;
        if (!e) continue;
        EXPECT_EQ(e->hours_left_x10, *c.hours_x10);
        EXPECT_EQ(e->hours < 1.0, c.stop);
    }
    EXPECT_EQ(free_gb_x10_of(4'050'000'000ull), 41u);  // halves away from zero
    EXPECT_EQ(free_gb_x10_of(0), 0u);
}

TEST(DailyStart, EffectiveSettingsAndPayloadForms) {
    struct Case {
        const char* payload;
        std::uint64_t secs;
        std::uint8_t fidelity;
        std::uint32_t max_height;
    };
    const Case cases[] = {
        {"null", 900, 0, 0},
        {R"({"segmentSecs":5})", 10, 0, 0},
        {R"({"segment_secs":10})", 10, 0, 0},
        {R"({"segment_secs":11,"fidelity":7})", 11, 2, 0},
        {R"({"maxHeight":720,"fidelity":null})", 900, 0, 720},
        {R"(["/x", 60, 1080, 1])", 60, 1, 1080},
    };
    for (const auto& c : cases) {
        auto a = parse_daily_start_payload(Json::parse(c.payload));
        ASSERT_TRUE(a) << c.payload << ": " << a.error().message;
        auto e = effective_start(*a);
        EXPECT_EQ(e.segment_secs, c.secs) << c.payload;
        EXPECT_EQ(e.fidelity, c.fidelity) << c.payload;
        EXPECT_EQ(e.max_height, c.max_height) << c.payload;
    }
    struct Bad {
        const char* payload;
        const char* error_part;
    };
    const Bad bad[] = {
        {R"({"segmentSecs":5,"segment_secs":6})", "duplicate field `segment_secs`"},
        {R"({"fidelity":300})", "u8"},
        {R"({"fidelity":-1})", "u8"},
        {R"(["/x", 60, 1080])", "4 elements"},
    };
    for (const auto& b : bad) {
        auto a = parse_daily_start_payload(Json::parse(b.payload));
        ASSERT_FALSE(a) << b.payload;
        EXPECT_NE(a.error().message.find(b.error_part), std::string::npos) << a.error().message;
    }
}

TEST(DailyStart, BudgetTable) {
    struct Case {
        std::uint64_t free;
        bool refuse, warn;
    };
    const Case cases[] = {
        {2'900'000'000ull, true, false},
        {3'000'000'000ull, false, true},
        {12'000'000'000ull, false, false},
    };
    for (const auto& c : cases) {
        auto b = start_budget(c.free);
        EXPECT_EQ(b.refuse, c.refuse) << c.free;
        EXPECT_EQ(b.warn, c.warn) << c.free;
    }
    EXPECT_EQ(budget_refusal_text("/d", start_budget(2'900'000'000ull)),
              "the disk of /d has only 2.9 GB left: at 1.5 GB an hour that is 1.9 hours of recording. Make room first, or choose a save folder on another disk in the settings.");
}

}  // namespace
}  // namespace velkaro::daily
