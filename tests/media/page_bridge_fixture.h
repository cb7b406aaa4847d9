// Media tests with the real program beside them, driven through its page bridge (see
// support/program_bridge.h).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "input/x_test_support.h"
#include "support/program_bridge.h"
#include "media/media_fixture.h"
#include "util/json.h"

namespace velkaro::test {

struct PageBridgeTest : MediaTest {
    ProgramBridge bridge;
    // The page the calls come from; the hidden background page suits long calls (the
    // settings window is rebuilt when its page stays blank, as it does without a web view).
    std::string window = "settings";
    std::chrono::seconds call_timeout{120};

    void SetUp() override {
        SKIP_WITHOUT_DISPLAY();
        MediaTest::SetUp();
        if (IsSkipped()) return;
        ASSERT_TRUE(bridge.start(dir)) << "the page bridge did not come up";
    }
    void TearDown() override {
        bridge.stop();
        MediaTest::TearDown();
    }

    platform::ProcessOutput page(std::vector<std::string> args) {
        auto out = bridge.page(std::move(args), window, call_timeout);
        EXPECT_NE(out.status.code, -1) << out.stderr_text();
        return out;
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
