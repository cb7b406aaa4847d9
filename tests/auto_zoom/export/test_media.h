// FFmpeg and fresh folders for the export tests' media.
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "media_io/ffmpeg_child.h"
#include "platform/process.h"
#include "util/temp_name.h"

namespace velkaro::exporting::testing {

// The FFmpeg the recorder would run (its bare name when none is found, so a test's run fails
// with a clear message).
inline std::string ffmpeg() { return media_io::find_ffmpeg().value_or("ffmpeg"); }

// A new empty folder under VELKARO_TEST_TMP (the system temporary folder without it).
inline std::filesystem::path fresh_dir(const std::string& name) {
    const char* base = std::getenv("VELKARO_TEST_TMP");
    auto dir = (base ? std::filesystem::path(base) : std::filesystem::temp_directory_path()) /
               temp_file_name("export_" + name);
    std::filesystem::create_directories(dir);
    return dir;
}

// FFmpeg (or `prog`) run to its end within `timeout`; a run that does not succeed fails
// the test with its error text. Its output (empty when it could not run).
inline platform::ProcessOutput run_tool(std::vector<std::string> args, std::chrono::seconds timeout,
                                        const std::string& prog = "") {
    platform::WaitOptions o;
    o.timeout = timeout;
    auto r = platform::run_to_completion(platform::Command(prog.empty() ? ffmpeg() : prog, std::move(args)), o);
    EXPECT_TRUE(r && r->status.success()) << (r ? r->stderr_text() : r.error().message);
    return r ? *r : platform::ProcessOutput{};
}

}  // namespace velkaro::exporting::testing

namespace velkaro::exporting {

// The names the export tests share.
namespace fs = std::filesystem;
using testing::ffmpeg;
using testing::fresh_dir;

}  // namespace velkaro::exporting
