// The day commands as the daily page calls them: argument forms, their errors and their
// order, over a daily root taken from settings.json.
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>

#include "director/daily/daily_recorder.h"
#include "director/daily/daily_store.h"
#include "kernel/commands.h"
#include "support/files.h"

namespace velkaro::daily {
namespace {

namespace fs = std::filesystem;

class DayCommands : public ::testing::Test {
protected:
    void SetUp() override {
        static bool registered = [] { return static_cast<bool>(register_daily_commands()); }();
        ASSERT_TRUE(registered);
        dir_ = test::fresh_dir("daily_cmds");
        old_data_ = std::getenv("XDG_DATA_HOME") ? std::getenv("XDG_DATA_HOME") : "";
        setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
        fs::create_directories(dir_ / "data" / "Velkaro");
        fs::create_directories(dir_ / "rec");
        test::write(dir_ / "data" / "Velkaro" / "settings.json",
                    Json{{"recordingSavePath", (dir_ / "rec").string()}}.dump());
        root_ = dir_ / "rec" / "Velkaro" / "Daily";
        fs::create_directories(root_ / "2026-12-16");
        // Ten minutes in one editor: a focus, clicks and key presses.
        std::string log;
        log += R"({"t":1800000000000,"type":"focus","win":"Report - Editor"})" "\n";
        for (int i = 1; i <= 20; ++i)
            log += "{\"t\":" + std::to_string(1800000000000ull + i * 30000ull) + ",\"type\":\"" +
                   (i % 2 ? "keydown" : "click") + "\",\"x\":1,\"y\":2}\n";
        test::write(root_ / "2026-12-16" / "input_20261216_090000.jsonl", log);
    }
    void TearDown() override {
        if (old_data_.empty()) unsetenv("XDG_DATA_HOME");
        else setenv("XDG_DATA_HOME", old_data_.c_str(), 1);
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    Result<Json> call(const std::string& command, Json args) {
        auto promise = std::make_shared<std::promise<Result<Json>>>();
        auto future = promise->get_future();
        platform::IpcCall c{"daily", command, std::move(args), [promise](Result<Json> r) { promise->set_value(std::move(r)); }};
        EXPECT_TRUE(app::invoke_dispatch(std::move(c)));
        return future.get();
    }
    std::string error_of(const std::string& command, Json args) {
        auto r = call(command, std::move(args));
        return r ? std::string("(no error) ") + r->dump() : r.error().message;
    }
    fs::path dir_, root_;
    std::string old_data_;
};

TEST_F(DayCommands, BeatsArgumentForms) {
    struct Case {
        const char* what;
        Json args;
        std::string want_text_start;  // of the first beat's text
    };
    const std::vector<Case> cases = {
        {"no lang: Chinese", {{"date", "2026-12-16"}}, "Editor · 10 分钟"},
        {"payload object", {{"payload", {{"date", "2026-12-16"}, {"lang", "en"}}}}, "Editor · 10 min"},
        {"payload array", {{"payload", Json::array({"2026-12-16", "zh-CN"})}}, "Editor · 10 分钟"},
        {"an empty top-level lang wins over the payload's", {{"lang", ""}, {"payload", {{"date", "2026-12-16"}, {"lang", "zh"}}}},
         "Editor · 10 min"},
        {"top-level date wins", {{"date", "2026-12-16"}, {"payload", {{"date", "1999-01-01"}}}, {"lang", "en"}},
         "Editor · 10 min"},
    };
    for (const auto& c : cases) {
        auto r = call("daily_beats", c.args);
        ASSERT_TRUE(r) << c.what << ": " << r.error().message;
        ASSERT_EQ(r->size(), 1u) << c.what;
        EXPECT_TRUE((*r)[0]["text"].get<std::string>().starts_with(c.want_text_start)) << c.what << ": " << (*r)[0]["text"];
        EXPECT_EQ((*r)[0]["clicks"], 10) << c.what;
        EXPECT_TRUE((*r)[0]["label"].is_null());
    }
    struct Bad {
        const char* what;
        const char* command;
        Json args;
        std::string want;  // a piece of the error
    };
    const std::vector<Bad> bad = {
        {"short array", "daily_beats", {{"payload", Json::array({"2026-12-16"})}}, "struct BeatsArgs with 2 elements"},
        {"long array", "daily_beats", {{"payload", Json::array({"a", "b", "c"})}}, "fewer elements in array"},
        {"duplicate field", "daily_steps", {{"payload", {{"start_ms", 1}, {"startMs", 2}}}}, "duplicate field `start_ms`"},
        {"steps array of four", "daily_steps", {{"payload", Json::array({"2026-12-16", "en", 1})}},
         "struct StepsArgs with 4 elements"},
        {"a string for a number", "daily_steps", {{"date", "2026-12-16"}, {"startMs", "1"}, {"endMs", 2}}, "startMs"},
        {"missing date first", "daily_steps", Json::object(), "date is missing"},
        {"then start", "daily_steps", {{"date", "2026-12-16"}, {"endMs", 5}}, "start_ms is missing"},
        {"then end", "daily_steps", {{"date", "2026-12-16"}, {"startMs", 5}}, "end_ms is missing"},
        {"nothing in the range", "daily_steps", {{"date", "2026-12-16"}, {"startMs", 5}, {"endMs", 4}}, "there is no input log in this span"},
        {"a day without logs", "daily_beats", {{"date", "2026-12-15"}}, "cannot be opened"},
        {"extract: date first", "daily_extract", {{"startMs", 5}}, "date is missing"},
        {"extract: an end not after the start", "daily_extract", {{"date", "2026-12-16"}, {"startMs", 5}, {"endMs", 5}},
         "the span ends at or before its start"},
        {"extract: array of four", "daily_extract", {{"payload", Json::array({"2026-12-16", 1, 2})}},
         "struct ExtractArgs with 4 elements"},
        {"extract: a negative start", "daily_extract", {{"date", "2026-12-16"}, {"startMs", -1}, {"endMs", 5}}, "startMs"},
    };
    for (const auto& b : bad) EXPECT_NE(error_of(b.command, b.args).find(b.want), std::string::npos) << b.what << ": " << error_of(b.command, b.args);
}

TEST_F(DayCommands, StepsStoryAndStatistics) {
    auto steps = call("daily_steps", {{"payload", Json::array({"2026-12-16", "en", 1800000000000ull, 1800000060000ull})}});
    ASSERT_TRUE(steps) << steps.error().message;
    EXPECT_EQ(*steps, Json::array({"Switched to Report - Editor", "Typed 1 characters", "Clicked something (no control name)"}));
    auto story = call("daily_story", {{"date", "2026-12-16"}, {"lang", "en"}});
    ASSERT_TRUE(story) << story.error().message;
    ASSERT_EQ(story->size(), 0u) << story->dump();  // one program, no names: nothing stands out
    auto stats = call("daily_label_stats", Json::object());
    ASSERT_TRUE(stats);
    EXPECT_EQ(*stats, Json::array());
    ASSERT_TRUE(call("daily_set_label", {{"date", "2026-12-16"}, {"startMs", 1800000000000ull}, {"endMs", 1800000100000ull},
                                         {"label", "report"}}));
    stats = call("daily_label_stats", Json::object());
    ASSERT_TRUE(stats);
    ASSERT_EQ(stats->size(), 1u);
    EXPECT_EQ((*stats)[0]["text"], "report");
    EXPECT_EQ((*stats)[0]["evidence"], 0);
}

}  // namespace
}  // namespace velkaro::daily
