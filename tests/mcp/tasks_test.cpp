// Background editor tasks through the task table, with the page played by the test.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "kernel/events.h"
#include "mcp/exchange.h"
#include "mcp/tasks.h"
#include "platform/headless_shell.h"

namespace velkaro::mcp {
namespace {

class TasksTest : public ::testing::Test {
protected:
    void SetUp() override {
        clear_tasks();
        ASSERT_TRUE(shell_.create_window({.label = "zoom-export", .url = "index.html"}).has_value());
        app::set_event_shell(&shell_);
    }
    void TearDown() override { app::set_event_shell(nullptr); }

    std::optional<Json> next_call() {
        for (const auto& e : shell_.events_received("zoom-export")) {
            if (e.event == "mcp-call") {
                shell_.clear_events_received("zoom-export");
                return e.payload;
            }
        }
        return std::nullopt;
    }
    static Json wait_status(const std::string& id, const std::string& status) {
        Json s;
        for (int i = 0; i < 400; ++i) {
            s = get_task_status(Json{{"taskId", id}});
            if (s.at("status") == status) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return s;
    }

    platform::HeadlessShell shell_;
    std::function<bool()> open_ = [] { return true; };
};

TEST_F(TasksTest, TaskRunsInTheBackgroundAndReportsItsResult) {
    auto started = start_editor_task("draft_narration", Json{{"lang", "en"}}, 30, open_);
    ASSERT_TRUE(started.has_value()) << started.error().message;
    const std::string id = started->at("taskId").get<std::string>();
    EXPECT_EQ(started->at("status"), "running");
    EXPECT_EQ(started->at("note"), "draft_narration started in the background. Poll get_task_status {\"taskId\":\"" +
                                       id + "\"} until status is done or failed.");
    auto call = next_call();
    ASSERT_TRUE(call);
    EXPECT_EQ(id, "task-" + std::to_string(call->at("id").get<std::uint64_t>()));

    auto running = get_task_status(Json::object());
    EXPECT_EQ(running.dump(), R"({"taskId":")" + id + R"(","tool":"draft_narration","status":"running","elapsedSec":0,"progress":null})");
    auto refused = start_editor_task("cut_silence", Json::object(), 30, open_);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message, "draft_narration is still running (taskId " + id +
                                           ", 0s so far). Poll get_task_status, or wait for it to finish.");

    route_mcp_reply(call->at("id").get<std::uint64_t>(), true, Json{{"lines", 4}}, std::nullopt);
    auto done = wait_status(id, "done");
    EXPECT_EQ(done.at("result"), (Json{{"lines", 4}}));
    auto next = start_editor_task("cut_silence", Json::object(), 30, open_);
    ASSERT_TRUE(next.has_value());
    call = next_call();
    ASSERT_TRUE(call);
    route_mcp_reply(call->at("id").get<std::uint64_t>(), false, std::nullopt, "no silence found");
    EXPECT_EQ(wait_status(next->at("taskId").get<std::string>(), "failed").at("error"), "no silence found");
    EXPECT_EQ(pending_editor_calls(), 0u);
}

TEST_F(TasksTest, AJobOnItsOwnThreadPointsToItsProgress) {
    auto started = start_background_task("shoot_script_run", [](const std::function<void(Json)>& progress) -> Result<Json> {
        progress(Json{{"step", 1}});
        return Json{{"steps", 1}};
    });
    ASSERT_TRUE(started.has_value()) << started.error().message;
    const std::string id = started->at("taskId").get<std::string>();
    EXPECT_EQ(started->at("note"), "shoot_script_run started in the background. Poll get_task_status {\"taskId\":\"" + id +
                                       "\"} — its progress field shows the current step — until status is done or failed.");
    EXPECT_EQ(wait_status(id, "done").at("result"), (Json{{"steps", 1}}));
}

TEST_F(TasksTest, SilentPageFailsTheTaskAndFreesTheSlot) {
    auto started = start_editor_task("privacy_scan", Json::object(), 1, open_);
    ASSERT_TRUE(started.has_value());
    const std::string id = started->at("taskId").get<std::string>();
    auto failed = wait_status(id, "failed");
    EXPECT_EQ(failed.at("error"), "privacy_scan did not finish within 1s — the editor may have been closed mid-job.");
    EXPECT_EQ(pending_editor_calls(), 0u);
    EXPECT_TRUE(check_task_slot().has_value());
}

TEST_F(TasksTest, FinishedTasksAreSweptTenMinutesAfterTheyFinish) {
    insert_task("task-a", "auto_chapters");
    age_tasks(std::chrono::seconds(3000));  // ran for fifty minutes
    finish_task("task-a", Json("ok"));
    ASSERT_TRUE(check_task_slot().has_value());
    EXPECT_EQ(get_task_status(Json{{"taskId", "task-a"}}).at("status"), "done");
    age_tasks(kTaskKeep);
    ASSERT_TRUE(check_task_slot().has_value());
    EXPECT_EQ(get_task_status(Json{{"taskId", "task-a"}}).dump(),
              R"({"status":"unknown","note":"Task \"task-a\" finished more than 10 minutes ago; its result is no longer kept."})");
}

TEST_F(TasksTest, AFinishedTaskKeepsTheTimeItRan) {
    insert_task("task-a", "cut_silence");
    age_tasks(std::chrono::seconds(4));
    finish_task("task-a", Json("ok"));
    EXPECT_EQ(get_task_status(Json{{"taskId", "task-a"}}).at("elapsedSec"), 4);
    age_tasks(std::chrono::seconds(290));  // polled again five minutes later
    EXPECT_EQ(get_task_status(Json{{"taskId", "task-a"}}).at("elapsedSec"), 4);
    EXPECT_EQ(get_task_status(Json::object()).at("elapsedSec"), 4);
}

// An id no task has is refused, never answered with another task's status.
TEST_F(TasksTest, AnIdNoTaskHasIsRefused) {
    insert_task("task-7", "auto_chapters");
    finish_task("task-7", Json{{"chapters", 3}});
    struct Case {
        Json id;
        std::string refusal;
    };
    const Case cases[] = {
        {42, "No task has the id 42: task ids are strings such as \"task-12\", as the tool that started the job answered them."},
        {"7", "No task has the id \"7\". Pass the taskId a background tool answered (such as \"task-12\"), or no taskId for the most recent task."},
        {"task-8", "No task has the id \"task-8\". Pass the taskId a background tool answered (such as \"task-12\"), or no taskId for the most recent task."},
        {Json{{"id", "task-7"}}, "No task has the id {\"id\":\"task-7\"}: task ids are strings such as \"task-12\", as the tool that started the job answered them."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id.dump());
        auto r = task_status_answer(Json{{"taskId", c.id}});
        ASSERT_FALSE(r.has_value()) << r->dump();
        EXPECT_EQ(r.error().message, c.refusal);
    }
    // The task itself, and the most recent one without an id.
    EXPECT_EQ(task_status_answer(Json{{"taskId", "task-7"}})->at("result"), (Json{{"chapters", 3}}));
    EXPECT_EQ(task_status_answer(Json::object())->at("taskId"), "task-7");
    clear_tasks();
    EXPECT_EQ(task_status_answer(Json::object())->dump(),
              R"({"status":"unknown","note":"No background task has run in the last 10 minutes."})");
}

TEST_F(TasksTest, NoEditorNoTask) {
    auto r = start_editor_task("match_loudness", Json::object(), 5, [] { return false; });
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, "No editor window is open. Open a project in Velkaro first.");
    EXPECT_EQ(get_task_status(Json{{"taskId", 5}}).at("status"), "unknown");
}

}  // namespace
}  // namespace velkaro::mcp
