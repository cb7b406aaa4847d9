// The session table: a session is kept while its client uses it, forgotten once idle or
// old (never while a call of it runs), and a full table makes room from the idle end.
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "mcp/sessions.h"

namespace velkaro::mcp {
namespace {

using namespace std::chrono_literals;
using Clock = SessionTable::Clock;

TEST(Sessions, KeptWhileUsedForgottenWhenIdleOrOldNeverWhileACallRuns) {
    SessionTable table({.idle = 1h, .age = 24h, .most = 1000});
    const Clock::time_point t0{};
    table.open("used", "kept-agent", t0);
    table.open("idle", "idle-agent", t0);
    table.open("busy", "busy-agent", t0);
    table.begin_call("busy", t0);
    // Hundreds of newer sessions leave an older one its client.
    for (int i = 0; i < 300; ++i) table.open("s" + std::to_string(i), "agent", t0 + 1min);
    EXPECT_EQ(table.client("idle", t0 + 2min), "idle-agent");
    for (int m = 10; m <= 120; m += 10) EXPECT_EQ(table.client("used", t0 + std::chrono::minutes(m)), "kept-agent");
    // Past the hour unused, the idle ones go (swept when a session opens); the one in use
    // and the one used meanwhile stay.
    table.open("late", "late-agent", t0 + 150min);
    EXPECT_EQ(table.client("idle", t0 + 150min), std::nullopt);
    EXPECT_EQ(table.client("s0", t0 + 150min), std::nullopt);
    EXPECT_EQ(table.client("used", t0 + 150min), "kept-agent");
    EXPECT_EQ(table.client("busy", t0 + 150min), "busy-agent");
    // A call running keeps even a session idle past its time; once it ends, the session goes.
    table.open("later", "x", t0 + 5h);
    EXPECT_EQ(table.client("busy", t0 + 5h), "busy-agent");
    table.end_call("busy", t0 + 5h);
    table.open("latest", "y", t0 + 7h);
    EXPECT_EQ(table.client("busy", t0 + 7h), std::nullopt);

    // Past its age a session goes, however recently it was used.
    SessionTable aged({.idle = 1000h, .age = 24h, .most = 1000});
    aged.open("old", "old-agent", t0);
    EXPECT_EQ(aged.client("old", t0 + 23h), "old-agent");
    aged.open("new", "new-agent", t0 + 25h);
    EXPECT_EQ(aged.client("old", t0 + 25h), std::nullopt);
    EXPECT_EQ(aged.client("new", t0 + 25h), "new-agent");
}

TEST(Sessions, AFullTableForgetsTheLongestIdleFirst) {
    SessionTable table({.idle = 24h, .age = 24h * 7, .most = 3});
    const Clock::time_point t0{};
    table.open("a", "A", t0);
    table.open("b", "B", t0 + 1s);
    table.open("c", "C", t0 + 2s);
    table.begin_call("a", t0 + 3s);
    (void)table.client("b", t0 + 4s);
    table.open("d", "D", t0 + 5s);  // c is the longest idle not in use
    EXPECT_EQ(table.size(), 3u);
    EXPECT_EQ(table.client("c", t0 + 6s), std::nullopt);
    for (const char* kept : {"a", "b", "d"}) EXPECT_TRUE(table.client(kept, t0 + 6s)) << kept;
}

}  // namespace
}  // namespace velkaro::mcp
