// A real xterm at terminal size on a private 1080p X server, screenshot as it changes and
// made into a recording: the scan with the program's own text recognition finds the
// e-mail address, the key and the password it shows, the password though it shows
// between two regular samples only.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "director/scan/scan_media.h"
#include "media/privacy_scan/privacy_scan.h"
#include "platform/private_x.h"
#include "platform/process.h"

namespace velkaro::privacy_scan {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Waits up to 10 s for a file the xterm's shell touches when it has printed a step.
bool wait_for_file(const fs::path& p) {
    for (int i = 0; i < 200; ++i) {
        if (fs::exists(p)) return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

TEST(PrivacyScanTerminal, SecretsInA1080pXtermAreFound) {
    if (!platform::find_program_on_path("xterm")) GTEST_SKIP() << "no xterm";
    platform::test_support::PrivateX x;
    ASSERT_TRUE(x.start("1920x1080x24")) << "no X server";
    test::ScopedDir dir("privacy_xterm");
    // The shell prints the e-mail address and the key, then the password, then rubs the
    // password out again; each step waits for the test's word and says when it is drawn.
    const std::string d = dir.path.string();
    const std::string script = fmt::format(
        "printf 'Contact: alice.wang@example.com\\n'; "
        "printf 'export STRIPE_KEY=sk-live-4f9aK2mQ7xR8vT3nL6pW1zY5\\n'; sleep 0.5; touch '{0}/a'; "
        "while [ ! -e '{0}/go_b' ]; do sleep 0.05; done; printf 'password: Hunter2Secret!\\n'; sleep 0.5; touch '{0}/b'; "
        "while [ ! -e '{0}/go_c' ]; do sleep 0.05; done; printf '\\033[1A\\033[2K'; sleep 0.5; touch '{0}/c'; sleep 120",
        d);
    platform::Command term{"xterm", {"-display", x.display, "-fa", "DejaVu Sans Mono", "-fs", "10", "-geometry",
                                     "110x32+80+60", "-e", "bash", "-c", script}};
    term.stdout_mode = platform::Stdio::Null;
    term.stderr_mode = platform::Stdio::Null;
    auto xterm = platform::spawn(term);
    ASSERT_TRUE(xterm);
    auto shot = [&](const char* name) {
        return test::run_ffmpeg({"-v", "error", "-y", "-f", "x11grab", "-video_size", "1920x1080", "-i", x.display,
                                 "-frames:v", "1", (dir.path / name).string()});
    };
    ASSERT_TRUE(wait_for_file(dir.path / "a")) << "the terminal did not draw";
    ASSERT_TRUE(shot("a.png"));
    std::ofstream(dir.path / "go_b") << "go\n";
    ASSERT_TRUE(wait_for_file(dir.path / "b"));
    ASSERT_TRUE(shot("b.png"));
    std::ofstream(dir.path / "go_c") << "go\n";
    ASSERT_TRUE(wait_for_file(dir.path / "c"));
    ASSERT_TRUE(shot("c.png"));
    xterm->kill_group();

    // Ten seconds as a screen recording keeps them (H.264, 4:2:0): the password on screen
    // from 2.6 to 3.6 s only, between the samples every 2 s.
    const fs::path video = dir.path / "terminal.mp4";
    ASSERT_TRUE(test::run_ffmpeg({"-v", "error", "-y", "-loop", "1", "-t", "2.6", "-i", (dir.path / "a.png").string(),
                                  "-loop", "1", "-t", "1.0", "-i", (dir.path / "b.png").string(), "-loop", "1", "-t",
                                  "6.4", "-i", (dir.path / "c.png").string(), "-filter_complex",
                                  "[0:v][1:v][2:v]concat=n=3:v=1,fps=30,format=yuv420p", "-c:v", "libx264", "-preset",
                                  "veryfast", "-crf", "23", video.string()}));

    const auto t0 = std::chrono::steady_clock::now();
    auto found = scan_privacy(video.string(), std::nullopt, &ocr_frame_lines);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ASSERT_TRUE(found) << found.error().message;
    std::string all;
    std::set<std::string> kinds;
    std::optional<std::pair<double, double>> password;
    for (const auto& f : *found) {
        all += to_json(f).dump() + " ";
        kinds.insert(f.kind);
        if (f.kind == "password") password = std::pair{f.time, f.end_time};
    }
    std::printf("terminal scan: %.1f s, %zu finding(s)\n", took, found->size());
    EXPECT_TRUE(kinds.contains("email")) << all;
    EXPECT_TRUE(kinds.contains("api_key")) << all;
    ASSERT_TRUE(password) << all;
    EXPECT_GE(password->first, 1.5) << all;
    EXPECT_LE(password->second, 4.5) << all;
    // The matched text never leaves the scan.
    EXPECT_EQ(all.find("Hunter2Secret"), std::string::npos) << all;
    EXPECT_EQ(all.find("4f9aK2mQ7xR8vT3nL6pW1zY5"), std::string::npos) << all;
}

}  // namespace
}  // namespace velkaro::privacy_scan
