// A test with FFmpeg found on the machine (skipped without it) and a private folder of
// its own, removed afterwards; `ff` runs FFmpeg quietly and fails the test on an error.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "media_io/ffmpeg_child.h"
#include "platform/process.h"
#include "util/temp_name.h"

namespace velkaro::test {

struct FfmpegTest : ::testing::Test {
    std::string ffmpeg;
    std::filesystem::path dir;

    // `purpose` names the private folder.
    explicit FfmpegTest(std::string purpose) : purpose_(std::move(purpose)) {}

    void SetUp() override {
        auto f = media_io::find_ffmpeg();
        if (!f) GTEST_SKIP() << "no ffmpeg";
        ffmpeg = *f;
        dir = temp_file_path(purpose_);
        std::filesystem::create_directories(dir);
    }
    void TearDown() override {
        std::error_code ec;
        if (!dir.empty()) std::filesystem::remove_all(dir, ec);
    }

    void ff(std::vector<std::string> args) {
        platform::Command c{ffmpeg, std::move(args)};
        c.args.insert(c.args.begin(), {"-hide_banner", "-loglevel", "error", "-y"});
        platform::WaitOptions w;
        w.timeout = std::chrono::seconds(30);
        auto out = platform::run_to_completion(c, w);
        ASSERT_TRUE(out && out->status.success()) << (out ? out->stderr_text() : out.error().message);
    }

private:
    std::string purpose_;
};

}  // namespace velkaro::test
