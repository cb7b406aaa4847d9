#include <gtest/gtest.h>

#include "app/start_args.h"
#include "test_support.h"

using namespace velkaro;
using namespace velkaro::app;
namespace fs = std::filesystem;

TEST(StartArgs, HeadlessExportArguments) {
    struct Case {
        Args args;
        std::optional<HeadlessJob> job;  // nullopt: not a headless export
    };
    // The project is kept absolute (the runner page sends it back under the path rule).
    const std::string p = (fs::current_path() / "p.velkaro").string();
    const std::vector<Case> cases = {
        {{"velkaro", "--headless-export", "p.velkaro", "--out", "o.mp4", "--name", "N"}, HeadlessJob{p, "o.mp4", "N"}},
        {{"velkaro", "--name", "N", "--headless-export", "p.velkaro"}, HeadlessJob{p, "", "N"}},
        {{"velkaro", "--headless-export", "./sub/../p.velkaro", "--out"}, HeadlessJob{p, "", ""}},
        {{"velkaro", "--headless-export", "/abs/q.velkaro"}, HeadlessJob{"/abs/q.velkaro", "", ""}},
        {{"velkaro", "--headless-export"}, std::nullopt},
        {{"velkaro", "--out", "o.mp4"}, std::nullopt},
        {{"velkaro", "--headless-export", ""}, std::nullopt},
    };
    for (const auto& c : cases) {
        set_pending_headless_job(HeadlessJob{"before", "", ""});
        EXPECT_EQ(parse_headless_export_args(c.args), c.job.has_value()) << testing::PrintToString(c.args);
        const std::optional<HeadlessJob> expected = c.job ? c.job : HeadlessJob{"before", "", ""};
        EXPECT_EQ(pending_headless_job(), expected)
            << testing::PrintToString(c.args);
    }
}

TEST(StartArgs, ProjectArgument) {
    auto dir = test::fresh_dir("project_arg");
    const auto upper = (dir / "Demo.VELKARO").string();
    const auto flaglike = (dir / "--x.velkaro").string();
    test::spit(upper, "{}");
    test::spit(dir / "--x.velkaro", "{}");
    struct Case {
        Args args;
        std::optional<std::string> found;
    };
    const std::vector<Case> cases = {
        {{"velkaro", upper}, upper},
        {{upper}, std::nullopt},  // the program path is not an argument
        {{"velkaro", (dir / "missing.velkaro").string(), upper}, upper},
        {{"velkaro", "--open", upper}, upper},
        {{"velkaro", "--headless-export", upper}, std::nullopt},
        {{"velkaro", "--a.velkaro"}, std::nullopt},
        {{"velkaro", (dir / "Demo.txt").string()}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(find_project_arg(c.args), c.found) << testing::PrintToString(c.args);
    (void)flaglike;
}

TEST(StartArgs, OpenEditorAndOffsets) {
    struct Case {
        Args args;
        std::optional<OpenEditorRequest> req;
    };
    const std::vector<Case> cases = {
        {{"v", "--open-editor", "a b.mp4", "--offset", "-1500"}, OpenEditorRequest{"a b.mp4", -1500}},
        {{"v", "--offset", "+42", "--open-editor", "a.mp4"}, OpenEditorRequest{"a.mp4", 42}},
        {{"v", "--open-editor", "a.mp4", "--offset", "12a"}, OpenEditorRequest{"a.mp4", 0}},
        {{"v", "--open-editor", "a.mp4", "--offset", "-"}, OpenEditorRequest{"a.mp4", 0}},
        {{"v", "--open-editor", "a.mp4", "--offset"}, OpenEditorRequest{"a.mp4", 0}},
        {{"v", "--open-editor", "a.mp4", "--offset", "99999999999999999999"}, OpenEditorRequest{"a.mp4", 0}},
        {{"v", "--open-editor", "a.mp4", "--offset", "-9223372036854775808"},
         OpenEditorRequest{"a.mp4", INT64_MIN}},
        {{"v", "--open-editor"}, std::nullopt},
        {{"v", "--offset", "5"}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_open_editor_args(c.args), c.req) << testing::PrintToString(c.args);
    EXPECT_EQ(parse_offset_arg("+-5"), 0);
    EXPECT_EQ(parse_offset_arg(" 5"), 0);
}

TEST(StartArgs, WatchdogArguments) {
    struct Case {
        Args args;
        std::optional<WatchdogRequest::Kind> kind;
        std::uint32_t pid;
        std::string marker;
    };
    const std::vector<Case> cases = {
        {{"v", "--cursor-watchdog", "123", "/m f"}, WatchdogRequest::Kind::Cursor, 123, "/m f"},
        {{"v", "--icons-watchdog", "+7", "m"}, WatchdogRequest::Kind::Icons, 7, "m"},
        {{"v", "--icons-watchdog", "1", "a", "--cursor-watchdog", "2", "b"}, WatchdogRequest::Kind::Cursor, 2, "b"},
        {{"v", "--cursor-watchdog"}, WatchdogRequest::Kind::Cursor, 0, ""},
        {{"v", "--cursor-watchdog", "-1", "m"}, WatchdogRequest::Kind::Cursor, 0, "m"},
        {{"v", "--cursor-watchdog", "4294967296", "m"}, WatchdogRequest::Kind::Cursor, 0, "m"},
        {{"v", "--cursor-watchdog", "4294967295", "m"}, WatchdogRequest::Kind::Cursor, 4294967295u, "m"},
        {{"v", "--cursor-watchdog", "", "m"}, WatchdogRequest::Kind::Cursor, 0, "m"},
        {{"v", "--headless-export", "p"}, std::nullopt, 0, ""},
    };
    for (const auto& c : cases) {
        auto req = parse_watchdog_args(c.args);
        ASSERT_EQ(req.has_value(), c.kind.has_value()) << testing::PrintToString(c.args);
        if (!req) continue;
        EXPECT_EQ(req->kind, *c.kind);
        EXPECT_EQ(req->parent_pid, c.pid) << testing::PrintToString(c.args);
        EXPECT_EQ(req->marker, c.marker);
    }
}

TEST(StartArgs, BrowserArguments) {
    const std::string plain(DEFAULT_BROWSER_ARGS);
    EXPECT_EQ(plain.size(), 105u);
    EXPECT_EQ(browser_args_for(Json{{"disableGpu", true}}), plain + " --disable-gpu");
    EXPECT_EQ(browser_args_for(Json{{"disableGpu", "true"}}), plain);
    EXPECT_EQ(browser_args_for(Json{{"disableGpu", 1}}), plain);
    EXPECT_EQ(browser_args_for(Json::array({Json{{"disableGpu", true}}})), plain);
    EXPECT_EQ(browser_args(), plain);  // never written yet
    set_browser_args("first");
    set_browser_args("second");
    EXPECT_EQ(browser_args(), "first");
}

TEST(StartArgs, ClockText) {
    const auto text = now_unix_ms_string();
    ASSERT_FALSE(text.empty());
    EXPECT_NE(text.front(), '0');
    EXPECT_GT(std::stoll(text), 1'700'000'000'000LL);
}

// Which command lines start the program, which are answered at once and which are refused:
// the values of switches are never options, whatever they look like.
TEST(StartArgs, CommandLineCheck) {
    using A = CommandLineCheck::Answer;
    // a project whose name begins with "-", beside the working directory
    const auto dir = test::fresh_dir("dashed_project");
    test::spit(dir / "-odd.velkaro", "{}");
    const auto was = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    const struct {
        Args args;
        A answer;
        std::string option;
    } cases[] = {
        {{"velkaro"}, A::Run, ""},
        {{"velkaro", "/p/Demo.velkaro"}, A::Run, ""},
        {{"velkaro", "--open-editor", "-v.mp4", "--offset", "-1500"}, A::Run, ""},
        {{"velkaro", "--cursor-watchdog", "12", "-marker"}, A::Run, ""},
        {{"velkaro", "--headless-export", "p.velkaro", "--out", "-o.mp4", "--name", "--x"}, A::Run, ""},
        {{"velkaro", "--demo-state", "page=x", "--record-toggle", "--mcp-stdio"}, A::Run, ""},
        {{"velkaro", "--", "-odd.velkaro"}, A::Run, ""},
        {{"velkaro", "-"}, A::Run, ""},
        {{"velkaro", "--help"}, A::Help, ""},
        {{"velkaro", "-h", "--version"}, A::Help, ""},
        {{"velkaro", "--bogus", "--help"}, A::Help, "--bogus"},
        {{"velkaro", "--version"}, A::Version, ""},
        {{"velkaro", "--Help"}, A::Unknown, "--Help"},
        {{"velkaro", "p.velkaro", "-x", "--y"}, A::Unknown, "-x"},
        {{"velkaro", "--offset"}, A::Run, ""},  // a switch at the end simply lacks its value
        // an existing project opens without "--"; a missing one or a "--" name stays an option
        {{"velkaro", "-odd.velkaro"}, A::Run, ""},
        {{"velkaro", "-ODD.VELKARO"}, A::Unknown, "-ODD.VELKARO"},
        {{"velkaro", "-gone.velkaro"}, A::Unknown, "-gone.velkaro"},
        {{"velkaro", "--odd.velkaro"}, A::Unknown, "--odd.velkaro"},
    };
    for (const auto& c : cases) {
        const auto check = check_command_line(c.args);
        EXPECT_EQ(check.answer, c.answer) << testing::PrintToString(c.args);
        EXPECT_EQ(check.option, c.option) << testing::PrintToString(c.args);
    }
    EXPECT_EQ(find_project_arg({"velkaro", "-odd.velkaro"}), std::optional<std::string>("-odd.velkaro"));
    std::filesystem::current_path(was);
    std::filesystem::remove_all(dir);
}
