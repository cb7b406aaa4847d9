#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "app/test_support.h"
#include "kernel/commands.h"
#include "kernel/cursor_lane.h"

using namespace velkaro;
using namespace velkaro::app;
using namespace std::chrono_literals;
using test::LogCapture;
using test::PendingCall;

namespace {

using Clock = std::chrono::steady_clock;

// Lane command handlers, swappable per test (the registry keeps one handler per name).
std::mutex g_handlers_mutex;
std::map<std::string, CommandHandler> g_handlers;

void set_handler(const std::string& name, CommandHandler h) {
    {
        std::lock_guard lock(g_handlers_mutex);
        g_handlers[name] = std::move(h);
    }
    (void)register_command({name, CommandKind::Sync, [name](const CommandContext& ctx, const Json& args) {
                                CommandHandler h;
                                {
                                    std::lock_guard lock(g_handlers_mutex);
                                    h = g_handlers[name];
                                }
                                return h(ctx, args);
                            }});
}

class CursorLane : public ::testing::Test {
protected:
    void SetUp() override { start_cursor_lane(); }  // the test's main thread is the UI thread
};

// Occupies the lane for `d` from now on; returns when the job has started.
void occupy_lane(std::chrono::milliseconds d) {
    auto started = std::make_shared<std::promise<void>>();
    auto f = started->get_future();
    ASSERT_FALSE(submit_to_cursor_lane([d, started] {
        started->set_value();
        std::this_thread::sleep_for(d);
    }));
    f.wait();
}

}  // namespace

TEST_F(CursorLane, LaneCommandsAreAnsweredInOrderOffTheCallingThread) {
    std::mutex m;
    std::vector<std::string> finished;
    std::set<std::thread::id> threads;
    auto handler = [&](const CommandContext& ctx, const Json&) -> Result<Json> {
        if (ctx.command == "apply_system_cursor") std::this_thread::sleep_for(300ms);
        std::lock_guard lock(m);
        finished.push_back(ctx.command);
        threads.insert(std::this_thread::get_id());
        return Json(ctx.command);
    };
    set_handler("apply_system_cursor", handler);
    set_handler("restore_system_cursor", handler);
    PendingCall first, second;
    EXPECT_TRUE(route_invoke(first.make("apply_system_cursor")));
    EXPECT_TRUE(route_invoke(second.make("restore_system_cursor")));
    EXPECT_FALSE(first.ready()) << "the front must not run lane commands on the calling thread";
    EXPECT_EQ(*second.get(), "restore_system_cursor");
    EXPECT_TRUE(first.ready());
    ASSERT_EQ(finished, (std::vector<std::string>{"apply_system_cursor", "restore_system_cursor"}));
    ASSERT_EQ(threads.size(), 1u);
    EXPECT_NE(*threads.begin(), std::this_thread::get_id());
}

TEST_F(CursorLane, OtherCommandsNeverPassThroughTheLane) {
    std::thread::id ran_on;
    bool on_lane = true;
    ASSERT_TRUE(register_command({"get_cursor_schemes", CommandKind::Sync,
                                  [&](const CommandContext&, const Json&) -> Result<Json> {
                                      ran_on = std::this_thread::get_id();
                                      on_lane = on_cursor_lane();
                                      return Json::array();
                                  }}));
    occupy_lane(500ms);  // a busy lane must not delay it
    PendingCall c;
    const auto t0 = Clock::now();
    EXPECT_TRUE(route_invoke(c.make("get_cursor_schemes")));
    EXPECT_TRUE(c.ready());
    EXPECT_LT(Clock::now() - t0, 100ms);
    EXPECT_EQ(ran_on, std::this_thread::get_id());
    EXPECT_FALSE(on_lane);
    PendingCall unknown;
    EXPECT_FALSE(route_invoke(unknown.make("no_such_command")));
}

TEST_F(CursorLane, UnknownLaneCommandIsLoggedAndStillAnswered) {
    LogCapture log("cursor_lane");
    PendingCall c;
    EXPECT_TRUE(route_invoke(c.make("save_project_file")));
    auto r = c.get();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), "Command save_project_file not found");
    EXPECT_TRUE(log.contains("[CursorLane] handler did not recognise save_project_file"));
}

TEST_F(CursorLane, AFailingJobDoesNotStopTheLane) {
    LogCapture log("cursor_lane");
    set_handler("rename_cursor_scheme", [](const CommandContext&, const Json&) -> Result<Json> {
        throw std::runtime_error("boom");
    });
    set_handler("delete_cursor_scheme", [](const CommandContext&, const Json&) -> Result<Json> { return Json("ok"); });
    ASSERT_FALSE(submit_to_cursor_lane([] { throw std::logic_error("job fault"); }));
    PendingCall failing, next;
    route_invoke(failing.make("rename_cursor_scheme"));
    route_invoke(next.make("delete_cursor_scheme"));
    auto f = failing.get();
    ASSERT_FALSE(f.has_value());
    EXPECT_NE(f.error().message.find("boom"), std::string::npos);
    EXPECT_EQ(*next.get(), "ok");
    EXPECT_TRUE(log.contains("[CursorLane] a job panicked; lane keeps running"));
}

TEST_F(CursorLane, SlowLaneCommandsAreLoggedWithTheirDuration) {
    EXPECT_EQ(lane_duration_line("set_cursor_base_size", 500ms), std::nullopt);
    EXPECT_EQ(lane_duration_line("set_cursor_base_size", 500ms + 999999ns), std::nullopt);
    EXPECT_EQ(lane_duration_line("set_cursor_base_size", 501ms),
              "[CursorLane] set_cursor_base_size took 501 ms (off main thread)");

    LogCapture log("cursor_lane");
    set_handler("set_cursor_base_size", [](const CommandContext&, const Json& args) -> Result<Json> {
        std::this_thread::sleep_for(std::chrono::milliseconds(args["ms"].get<int>()));
        return nullptr;
    });
    PendingCall quick, slow;
    route_invoke(quick.make("set_cursor_base_size", {{"ms", 50}}));
    route_invoke(slow.make("set_cursor_base_size", {{"ms", 600}}));
    slow.get();
    std::this_thread::sleep_for(20ms);  // the line is written after the reply
    EXPECT_EQ(log.count("[CursorLane] set_cursor_base_size took "), 1);
    EXPECT_EQ(log.count("ms (off main thread)"), 1);
}

TEST_F(CursorLane, WaiterWithdrawsAJobThatNeverStarted) {
    LogCapture log("cursor_lane");
    occupy_lane(1500ms);
    std::atomic<bool> ran{false};
    bool result = true;
    Clock::duration waited{};
    std::thread other([&] {
        const auto t0 = Clock::now();
        result = run_on_cursor_lane([&] { ran = true; }, 300ms);
        waited = Clock::now() - t0;
    });
    other.join();
    EXPECT_FALSE(result);
    EXPECT_GE(waited, 300ms);
    EXPECT_LT(waited, 1200ms);
    EXPECT_TRUE(log.contains("[CursorLane] job waited 300ms behind a busy lane — withdrawn, caller will retry"));
    EXPECT_TRUE(wait_for_cursor_lane(5s));
    EXPECT_FALSE(ran) << "a withdrawn job must never run";
}

TEST_F(CursorLane, WaiterGetsTrueWhenTheJobRunsInTime) {
    std::atomic<bool> ran{false};
    std::thread::id ran_on;
    bool result = false;
    std::thread other([&] {
        result = run_on_cursor_lane(
            [&] {
                ran_on = std::this_thread::get_id();
                ran = true;
            },
            3s);
    });
    const auto other_id = other.get_id();
    other.join();
    EXPECT_TRUE(result);
    EXPECT_TRUE(ran);
    EXPECT_NE(ran_on, other_id);

    // A job that has started when the limit passes counts as run.
    std::atomic<bool> finished{false};
    std::thread late([&] {
        result = run_on_cursor_lane(
            [&] {
                std::this_thread::sleep_for(600ms);
                finished = true;
            },
            200ms);
    });
    late.join();
    EXPECT_TRUE(result);
    EXPECT_TRUE(wait_for_cursor_lane(5s));
    EXPECT_TRUE(finished);
}

TEST_F(CursorLane, UiThreadNeverWaits) {
    occupy_lane(1000ms);
    std::atomic<bool> ran{false};
    const auto t0 = Clock::now();
    EXPECT_TRUE(run_on_cursor_lane([&] { ran = true; }, 30s));
    EXPECT_LT(Clock::now() - t0, 100ms);
    EXPECT_FALSE(ran);
    EXPECT_TRUE(wait_for_cursor_lane(5s));
    EXPECT_TRUE(ran);
}

TEST_F(CursorLane, WorkOnTheLaneRunsNestedLaneWorkInline) {
    auto outcome = std::make_shared<std::promise<std::tuple<bool, bool, bool>>>();
    auto f = outcome->get_future();
    ASSERT_FALSE(submit_to_cursor_lane([outcome] {
        bool inner_ran = false;
        const bool returned = run_on_cursor_lane([&] { inner_ran = on_cursor_lane(); }, 3s);
        const bool barrier = wait_for_cursor_lane(1ms);  // would deadlock if it queued behind itself
        outcome->set_value({returned, inner_ran, barrier});
    }));
    ASSERT_EQ(f.wait_for(5s), std::future_status::ready);
    auto [returned, inner_ran, barrier] = f.get();
    EXPECT_TRUE(returned);
    EXPECT_TRUE(inner_ran);
    EXPECT_TRUE(barrier);
}

TEST_F(CursorLane, BarrierWaitsForEarlierJobsOrGivesUp) {
    std::atomic<int> done{0};
    for (int i = 0; i < 3; ++i) {
        ASSERT_FALSE(submit_to_cursor_lane([&] {
            std::this_thread::sleep_for(100ms);
            ++done;
        }));
    }
    EXPECT_TRUE(wait_for_cursor_lane(5s));
    EXPECT_EQ(done.load(), 3);

    occupy_lane(800ms);
    const auto t0 = Clock::now();
    EXPECT_FALSE(wait_for_cursor_lane(200ms));  // also on the UI thread: it blocks, bounded
    EXPECT_LT(Clock::now() - t0, 600ms);
}

TEST(CursorLaneAbsent, EveryUserFallsBackToItsOwnThread) {
    // Runs in a fresh process, where the lane has never been started.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            bool ok = true;
            auto back = submit_to_cursor_lane([] {});
            ok &= back.has_value();
            std::thread::id ran_on;
            ok &= register_command({"restore_system_cursor", CommandKind::Sync,
                                    [&](const CommandContext&, const Json&) -> Result<Json> {
                                        ran_on = std::this_thread::get_id();
                                        return Json("restored");
                                    }})
                      .has_value();
            PendingCall c;
            ok &= route_invoke(c.make("restore_system_cursor"));
            ok &= c.ready() && c.future.get().value() == "restored";
            ok &= ran_on == std::this_thread::get_id();
            bool job_ran = false;
            ok &= run_on_cursor_lane([&] { job_ran = true; }, 1s) && job_ran;
            const auto t0 = std::chrono::steady_clock::now();
            ok &= wait_for_cursor_lane(5s);
            ok &= std::chrono::steady_clock::now() - t0 < 100ms;
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(CursorLaneFormat, DurationsAsTheLogWritesThem) {
    struct Case {
        std::chrono::nanoseconds d;
        const char* text;
    };
    const Case cases[] = {
        {3s, "3s"}, {30s, "30s"}, {1500ms, "1.5s"}, {10s + 250ms, "10.25s"}, {500ms, "500ms"},
        {1ms, "1ms"}, {1500us, "1.5ms"}, {250us, "250\xC2\xB5s"}, {10ns, "10ns"}, {0ns, "0ns"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_duration(c.d), c.text);
}
