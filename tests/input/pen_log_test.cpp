#include <gtest/gtest.h>

#include "input/pen_log.h"

using namespace velkaro;
using namespace velkaro::input;

namespace {
Json parse(const char* s) { return Json::parse(s); }
}  // namespace

TEST(PenLog, ReportsBeforeRecordingOnlyUpdateStateAndSeedTheSnapshot) {
    reset_pen_state();
    stop_pen_logging();
    take_pen_ops();
    pen_log_report(parse(R"({"payload":{"at":1000,"visible":["a","ghost",3],"items":[{"id":"a","kind":"pen"},{"kind":"x"}],
        "on":true,"board":"#fff","dpr":2,"org":[5]}})"));
    EXPECT_TRUE(pen_on_live());
    EXPECT_TRUE(take_pen_ops().empty());
    start_pen_log();
    auto ops = take_pen_ops();
    ASSERT_EQ(ops.size(), 1u);
    Json snap = ops[0];
    snap.erase("at");
    EXPECT_EQ(snap.dump(),
              R"({"snapshot":true,"visible":["a","ghost"],"items":[{"id":"a","kind":"pen"}],"on":true,"board":"#fff","dpr":2.0,"org":[5.0,0.0]})");
    stop_pen_logging();
}

TEST(PenLog, ReportOperationsKeepItemsAsSentAndFallBack) {
    reset_pen_state();
    start_pen_log();
    take_pen_ops();
    struct Case { const char* report; const char* op; };
    const Case cases[] = {
        {R"({"at":5,"visible":["a"],"items":[{"id":"a"},{"id":7},"junk"],"on":false,"dpr":0,"org":"no"})",
         R"({"at":5,"visible":["a"],"items":[{"id":"a"},{"id":7},"junk"],"on":false,"board":null,"dpr":1.0,"org":[0.0,0.0]})"},
        {R"({"at":6,"dpr":-1,"org":[1,2]})", R"({"at":6,"visible":[],"items":[],"on":false,"board":null,"dpr":1.0,"org":[1.0,2.0]})"},
        {R"(42)", nullptr},
    };
    for (const auto& c : cases) {
        pen_log_report(parse(c.report));
        auto ops = take_pen_ops();
        ASSERT_EQ(ops.size(), 1u) << c.report;
        if (c.op) EXPECT_EQ(ops[0].dump(), c.op);
        else EXPECT_TRUE(ops[0]["at"].is_number_unsigned());  // arrival time used
    }
    // "at" that is not a non-negative integer: arrival time.
    for (const char* bad : {R"({"at":-1})", R"({"at":1.5})", R"({"at":"9"})"}) {
        pen_log_report(parse(bad));
        auto ops = take_pen_ops();
        ASSERT_EQ(ops.size(), 1u);
        EXPECT_GT(ops[0]["at"].get<std::uint64_t>(), 1'600'000'000'000u) << bad;
    }
    stop_pen_logging();
}

TEST(PenLog, VisibleItemsKeepDefinitionsUntilTheyLeave) {
    reset_pen_state();
    pen_log_report(parse(R"({"visible":["a","b"],"items":[{"id":"a","v":1},{"id":"b","v":2}]})"));
    pen_log_report(parse(R"({"visible":["a"],"items":[]})"));
    pen_log_report(parse(R"({"visible":["a","b"],"items":[]})"));  // b must be sent again
    start_pen_log();
    auto ops = take_pen_ops();
    ASSERT_EQ(ops.size(), 1u);
    EXPECT_EQ(ops[0]["items"].dump(), R"([{"id":"a","v":1}])");
    EXPECT_EQ(ops[0]["visible"].dump(), R"(["a","b"])");
    stop_pen_logging();
    reset_pen_state();
    start_pen_log();
    EXPECT_TRUE(take_pen_ops().empty());  // no state, no snapshot
    stop_pen_logging();
}

TEST(PenLog, StampingAndFile) {
    struct Case { const char* op; std::uint64_t frame0; bool origin; const char* want; };
    const Case cases[] = {
        {R"({"at":1500})", 1000, false, R"({"at":1500,"t":500})"},
        {R"({"at":900})", 1000, false, R"({"at":900,"t":0})"},
        {R"({"at":"x"})", 1000, true, R"({"at":"x","t":0,"wo":[10,-20]})"},
    };
    for (const auto& c : cases) {
        Json op = Json::parse(c.op);
        stamp_pen_op(op, c.frame0, c.origin ? std::optional(std::pair<std::int32_t, std::int32_t>{10, -20}) : std::nullopt);
        EXPECT_EQ(op.dump(), c.want);
    }
    EXPECT_EQ(make_pen_log(7, {}, {}).dump(),
              R"({"version":1,"frame0_epoch_ms":7,"pen_captured":null,"exclude_failed":null,"ops":[]})");
    EXPECT_EQ(make_pen_log(7, {true, false, true}, {}).dump(),
              R"({"version":1,"frame0_epoch_ms":7,"pen_captured":false,"exclude_failed":true,"ops":[]})");
}
