// The real program in headless mode with a private home, driven through its page bridge
// with velkaro-page, as the pages drive it. Test programs that use this define
// VELKARO_APP_BIN and VELKARO_PAGE_BIN.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include "input/x_test_support.h"
#include "media/media_fixture.h"
#include "util/json.h"

namespace velkaro::test {

struct PageBridgeTest : MediaTest {
    std::optional<platform::Child> app;
    // The page the calls come from; the hidden background page suits long calls (the
    // settings window is rebuilt when its page stays blank, as it does without a web view).
    std::string window = "settings";
    std::chrono::seconds call_timeout{120};

    std::filesystem::path socket() const { return dir / "run" / "velkaro" / "pages.sock"; }

    void SetUp() override {
        SKIP_WITHOUT_DISPLAY();
        MediaTest::SetUp();
        if (IsSkipped()) return;
        for (const char* sub : {"run", "home", "data", "config", "cache"}) std::filesystem::create_directories(dir / sub);
        ::chmod((dir / "run").c_str(), 0700);
        platform::Command c{VELKARO_APP_BIN};
        c.env = {{"VELKARO_SHELL", "headless"},           {"HOME", (dir / "home").string()},
                 {"XDG_DATA_HOME", (dir / "data").string()}, {"XDG_CONFIG_HOME", (dir / "config").string()},
                 {"XDG_CACHE_HOME", (dir / "cache").string()}, {"XDG_RUNTIME_DIR", (dir / "run").string()}};
        c.stdin_mode = platform::Stdio::Null;
        c.stdout_mode = platform::Stdio::Null;
        c.stderr_mode = platform::Stdio::Null;
        auto started = platform::spawn(c);
        ASSERT_TRUE(started) << started.error().message;
        app = std::move(*started);
        using namespace std::chrono_literals;
        for (int i = 0; i < 300 && !std::filesystem::exists(socket()); ++i) std::this_thread::sleep_for(100ms);
        ASSERT_TRUE(std::filesystem::exists(socket())) << "the page bridge did not come up";
    }
    void TearDown() override {
        if (app) {
            app->signal_group(SIGTERM);
            if (auto st = app->wait_for(std::chrono::seconds(30)); !st || !*st) app->kill_group();
        }
        MediaTest::TearDown();
    }

    platform::ProcessOutput page(std::vector<std::string> args) {
        std::vector<std::string> a{"--socket", socket().string(), "--window", window, "--timeout",
                                   std::to_string(call_timeout.count())};
        a.insert(a.end(), args.begin(), args.end());
        platform::WaitOptions w;
        w.timeout = call_timeout + std::chrono::seconds(30);
        auto out = platform::run_to_completion(platform::Command{VELKARO_PAGE_BIN, a}, w);
        EXPECT_TRUE(out.has_value());
        return out ? *out : platform::ProcessOutput{};
    }
    // A call that must succeed; its reply (null when it is not JSON).
    Json call(const std::string& cmd, const Json& args) {
        auto out = page({"call", cmd, args.dump()});
        EXPECT_TRUE(out.status.success()) << cmd << ": " << out.stderr_text();
        auto j = parse_json(out.stdout_text());
        return j ? *j : Json(nullptr);
    }
};

}  // namespace velkaro::test
