#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>
#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "kernel/commands.h"
#include "kernel/payload_command.h"
#include "util/task_runtime.h"

using namespace velkaro;
using namespace velkaro::app;
using namespace std::chrono_literals;

namespace {

struct Call {
    std::shared_ptr<std::promise<Result<Json>>> promise = std::make_shared<std::promise<Result<Json>>>();
    std::shared_ptr<std::atomic<int>> replies = std::make_shared<std::atomic<int>>(0);
    std::future<Result<Json>> future = promise->get_future();

    platform::IpcCall make(std::string command, Json args = Json::object()) {
        return platform::IpcCall{"settings", std::move(command), std::move(args),
                                 [p = promise, n = replies](Result<Json> r) {
                                     if (n->fetch_add(1) == 0) p->set_value(std::move(r));
                                 }};
    }
    Result<Json> get() {
        EXPECT_EQ(future.wait_for(5s), std::future_status::ready);
        return future.get();
    }
};

Result<Json> dispatch(std::string command, Json args = Json::object()) {
    Call c;
    EXPECT_TRUE(invoke_dispatch(c.make(std::move(command), std::move(args))));
    return c.get();
}

void must_register(Command c) { ASSERT_TRUE(register_command(std::move(c)).has_value()); }

}  // namespace

TEST(Dispatch, UnknownNameIsReleasedUnansweredAndNamesAreCaseSensitive) {
    must_register({"log", CommandKind::Sync, [](const CommandContext&, const Json&) -> Result<Json> { return nullptr; }});
    Call c;
    EXPECT_FALSE(invoke_dispatch(c.make("Log")));
    EXPECT_EQ(*c.replies, 0);
    EXPECT_EQ(command_not_found_text("Log"), "Command Log not found");
    EXPECT_TRUE(dispatch("log").has_value());
}

TEST(Dispatch, SyncRunsOnCallerAndRepliesValueOrErrorUnchanged) {
    const auto caller = std::this_thread::get_id();
    std::thread::id ran_on;
    must_register({"echo_sync", CommandKind::Sync, [&](const CommandContext& ctx, const Json& args) -> Result<Json> {
                       ran_on = std::this_thread::get_id();
                       return Json{{"window", ctx.window}, {"args", args}};
                   }});
    must_register({"fails", CommandKind::Sync, [](const CommandContext&, const Json&) -> Result<Json> {
                       return fail_text("Security Error: path outside allowed folders");
                   }});
    auto ok = dispatch("echo_sync", {{"a", 1}});
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(ran_on, caller);
    EXPECT_EQ((*ok)["window"], "settings");
    EXPECT_EQ((*ok)["args"]["a"], 1);
    auto err = dispatch("fails");
    ASSERT_FALSE(err.has_value());
    EXPECT_EQ(err.error().text(), "Security Error: path outside allowed folders");
}

TEST(Dispatch, EveryCallIsAnsweredEvenWhenTheHandlerThrows) {
    for (auto kind : {CommandKind::Sync, CommandKind::Async, CommandKind::Blocking}) {
        const std::string name = "throws_" + std::to_string(static_cast<int>(kind));
        must_register({name, kind, [](const CommandContext&, const Json&) -> Result<Json> {
                           throw std::runtime_error("protected literal failed its check");
                       }});
        auto r = dispatch(name);
        ASSERT_FALSE(r.has_value()) << name;
        EXPECT_NE(r.error().message.find("protected literal failed its check"), std::string::npos) << name;
    }
}

TEST(Dispatch, AsyncCallsAreIndependentTasksEachWithItsOwnReply) {
    std::atomic<int> running{0}, peak{0};
    must_register({"slow_async", CommandKind::Async, [&](const CommandContext&, const Json& args) -> Result<Json> {
                       // The most running at once: a read of `peak` and a store of the larger
                       // value would let a task that read it first put back the smaller one.
                       const int now = ++running;
                       for (int seen = peak.load(); seen < now && !peak.compare_exchange_weak(seen, now);) {
                       }
                       std::this_thread::sleep_for(200ms);
                       --running;
                       return args["n"];
                   }});
    Call a, b;
    (void)task_runtime();  // the pools exist before the timing starts
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(invoke_dispatch(a.make("slow_async", {{"n", 1}})));
    ASSERT_TRUE(invoke_dispatch(b.make("slow_async", {{"n", 2}})));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 100ms) << "dispatch must not wait for async work";
    EXPECT_EQ(*a.get(), 1);
    EXPECT_EQ(*b.get(), 2);
    EXPECT_EQ(peak.load(), 2);
    EXPECT_EQ(*a.replies, 1);
    EXPECT_EQ(*b.replies, 1);
}

// This process's anonymous resident memory, in kB.
long anonymous_kb() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("RssAnon:")) return std::atol(line.c_str() + 8);
    return 0;
}

// A command that reads a whole file's pictures or sound frees buffers on a pool thread,
// whose own malloc arena keeps them (a small live block after each one stops the arena
// from shrinking). A command marked to give its memory back does so once it has answered;
// the others leave glibc to keep it.
TEST(Dispatch, ACommandMarkedSoGivesBackTheMemoryItFreedOnceItHasAnswered) {
    constexpr std::size_t kBlocks = 3000, kBlock = 20000;  // 60 MB, each block below the mmap threshold
    static std::vector<void*> pins;
    struct Case {
        const char* name;
        bool gives_back_memory;
        bool given_back;
    };
    const Case cases[] = {
        {"fragments_kept", false, false},
        {"fragments_given_back", true, true},
    };
    for (const auto& c : cases) {
        must_register({c.name, CommandKind::Blocking,
                       [](const CommandContext&, const Json&) -> Result<Json> {
                           std::vector<void*> blocks;
                           for (std::size_t i = 0; i < kBlocks; ++i) {
                               blocks.push_back(std::malloc(kBlock));
                               std::memset(blocks.back(), 1, kBlock);
                               pins.push_back(std::malloc(64));
                           }
                           for (void* b : blocks) std::free(b);
                           return nullptr;
                       },
                       c.gives_back_memory});
        const long before = anonymous_kb();
        ASSERT_TRUE(dispatch(c.name).has_value()) << c.name;
        const long held_mb = (kBlocks * kBlock) / 1024 / 1024;
        long grown_mb = (anonymous_kb() - before) / 1024;
        for (int i = 0; i < 40 && c.given_back && grown_mb > held_mb / 4; ++i) {
            std::this_thread::sleep_for(50ms);  // the trim follows the answer
            grown_mb = (anonymous_kb() - before) / 1024;
        }
        if (c.given_back) {
            EXPECT_LT(grown_mb, held_mb / 4) << c.name;
        } else {
            EXPECT_GT(grown_mb, held_mb * 3 / 4) << c.name;
        }
    }
    for (void* p : pins) std::free(p);
}

TEST(Dispatch, RegistrationRejectsDuplicatesAndLaneCommandsThatAreNotSync) {
    auto h = [](const CommandContext&, const Json&) -> Result<Json> { return nullptr; };
    ASSERT_TRUE(register_command({"dup", CommandKind::Sync, h}));
    EXPECT_FALSE(register_command({"dup", CommandKind::Async, h}));
    EXPECT_FALSE(register_command({"apply_saved_scheme", CommandKind::Async, h}));
    EXPECT_TRUE(register_command({"apply_saved_scheme", CommandKind::Sync, h}));
    EXPECT_FALSE(register_command({"", CommandKind::Sync, h}));
    EXPECT_FALSE(register_command({"no_handler", CommandKind::Sync, nullptr}));
}

TEST(Dispatch, PayloadCommandTablesRegisterInOrderAndStopAtTheFirstRefusal) {
    ASSERT_TRUE(register_payload_commands(CommandKind::Sync,
                                          {{"payload_first", [](const Json& p) -> Result<Json> { return p["n"]; }},
                                           {"payload_second", [](const Json&) -> Result<Json> { return "second"; }}}));
    auto first = dispatch("payload_first", {{"payload", {{"n", 7}}}});
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(*first, 7);
    EXPECT_FALSE(dispatch("payload_second", Json::object()).has_value());  // no "payload": the missing-key error

    // A name taken already ends the table there: what follows it is not registered.
    auto again = register_payload_commands(CommandKind::Async,
                                           {{"payload_third", [](const Json&) -> Result<Json> { return 3; }},
                                            {"payload_first", [](const Json&) -> Result<Json> { return 1; }},
                                            {"payload_fourth", [](const Json&) -> Result<Json> { return 4; }}});
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().text(), "command payload_first is registered twice");
    EXPECT_TRUE(dispatch("payload_third", {{"payload", nullptr}}).has_value());
    Call c;
    EXPECT_FALSE(invoke_dispatch(c.make("payload_fourth")));
}

TEST(Dispatch, ArgumentErrorsUseTheSharedTexts) {
    must_register({"read_text_file_head", CommandKind::Sync, [](const CommandContext& ctx, const Json& args) -> Result<Json> {
                       auto path = arg<std::string>(ctx, args, "path");
                       if (!path) return std::unexpected(path.error());
                       auto max_lines = optional_arg<std::uint32_t>(ctx, args, "maxLines");
                       if (!max_lines) return std::unexpected(max_lines.error());
                       return Json{{"path", *path}, {"maxLines", max_lines->value_or(0)}};
                   }});
    struct Case {
        Json args;
        std::string expected;  // empty: success
    };
    const std::string cmd = "read_text_file_head";
    const std::vector<Case> cases = {
        {Json::object(),
         "invalid args `path` for command `read_text_file_head`: command read_text_file_head missing required key path"},
        {nullptr,
         "invalid args `path` for command `read_text_file_head`: command read_text_file_head missing required key path"},
        {Json::binary({1, 2, 3}),
         "invalid args `path` for command `read_text_file_head`: command read_text_file_head expected a value for "
         "key path but the IPC call used a bytes payload"},
        {{{"path", 5}}, "invalid args `path` for command `read_text_file_head`: invalid type: integer `5`, expected a string"},
        {{{"path", nullptr}}, "invalid args `path` for command `read_text_file_head`: invalid type: null, expected a string"},
        {{{"path", "a.txt"}, {"maxLines", "10"}},
         "invalid args `maxLines` for command `read_text_file_head`: invalid type: string \"10\", expected u32"},
        {{{"path", "a.txt"}, {"maxLines", -1}},
         "invalid args `maxLines` for command `read_text_file_head`: invalid value: integer `-1`, expected u32"},
        {{{"path", "a.txt"}, {"maxLines", 4294967296LL}},
         "invalid args `maxLines` for command `read_text_file_head`: invalid value: integer `4294967296`, expected u32"},
        {{{"path", "a.txt"}, {"maxLines", 1.5}},
         "invalid args `maxLines` for command `read_text_file_head`: invalid type: floating point `1.5`, expected u32"},
        {{{"path", "a.txt"}, {"maxLines", nullptr}}, ""},
        {{{"path", "a.txt"}, {"maxLines", 7}}, ""},
    };
    for (const auto& c : cases) {
        auto r = dispatch(cmd, c.args);
        if (c.expected.empty()) {
            EXPECT_TRUE(r.has_value()) << c.args.dump();
        } else {
            ASSERT_FALSE(r.has_value()) << c.args.dump();
            EXPECT_EQ(r.error().text(), c.expected);
        }
    }
}

TEST(Dispatch, VectorAndJsonArguments) {
    CommandContext ctx{"open_editor_stitch", "settings"};
    auto paths = arg<std::vector<std::string>>(ctx, Json{{"paths", {"a.mp4", "b.mp4"}}}, "paths");
    ASSERT_TRUE(paths.has_value());
    EXPECT_EQ(paths->size(), 2u);
    auto bad = arg<std::vector<std::string>>(ctx, Json{{"paths", {"a.mp4", 3}}}, "paths");
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().text(), "invalid args `paths` for command `open_editor_stitch`: invalid type: integer `3`, expected a string");
    auto payload = arg<Json>(ctx, Json{{"payload", {{"x", 1}}}}, "payload");
    ASSERT_TRUE(payload.has_value());
    EXPECT_EQ((*payload)["x"], 1);
}
