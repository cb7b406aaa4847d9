// The scan through the page bridge of the real program (headless shell), as the director's
// page calls it: the reply and the progress events.
#include <sys/stat.h>

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "input/x_test_support.h"
#include "platform/process.h"
#include "scan_media.h"
#include "util/json.h"
#include "util/temp_name.h"

namespace velkaro::director {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(ScanBridge, PageCallsTheScanAndHearsItsProgress) {
    SKIP_WITHOUT_DISPLAY();
    const fs::path dir = temp_file_path("scan_bridge");
    for (const char* sub : {"run", "home", "data", "config", "cache"}) fs::create_directories(dir / sub);
    ::chmod((dir / "run").c_str(), 0700);
    const auto video = dir / "talk.mp4";
    ASSERT_TRUE(test::make_text_video(video, 4, 1920, 1080,
                                      {{0, 9, 180, 180, 32, "欢迎使用工作台"}, {0, 9, 1050, 630, 30, "Welcome Screen Alpha"}}));

    platform::Command c{VELKARO_APP_BIN};
    c.env = {{"VELKARO_SHELL", "headless"},          {"HOME", (dir / "home").string()},
             {"XDG_DATA_HOME", (dir / "data").string()}, {"XDG_CONFIG_HOME", (dir / "config").string()},
             {"XDG_CACHE_HOME", (dir / "cache").string()}, {"XDG_RUNTIME_DIR", (dir / "run").string()}};
    c.stdin_mode = platform::Stdio::Null;
    c.stdout_mode = platform::Stdio::Null;
    c.stderr_mode = platform::Stdio::Null;
    auto app = platform::spawn(c);
    ASSERT_TRUE(app) << app.error().message;
    const auto socket = dir / "run" / "velkaro" / "pages.sock";
    for (int i = 0; i < 300 && !fs::exists(socket); ++i) std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(fs::exists(socket));

    // The hidden background page: the settings window is rebuilt when its page stays blank
    // (there is no web view here), which would cut a long call short.
    auto page = [&](std::vector<std::string> args) {
        std::vector<std::string> all{"--socket", socket.string(), "--window", "background", "--timeout", "300"};
        all.insert(all.end(), args.begin(), args.end());
        platform::WaitOptions w;
        w.timeout = 360s;
        auto out = platform::run_to_completion(platform::Command{VELKARO_PAGE_BIN, all}, w);
        return out ? out->stdout_text() + out->stderr_text() : out.error().message;
    };
    auto events = std::async(std::launch::async, [&] { return page({"listen", "ai-director-progress", "--count", "3"}); });
    std::this_thread::sleep_for(1500ms);
    const auto reply_text = page({"call", "ai_director_scan", Json{{"videoPath", video.string()}}.dump()});
    const auto heard = events.get();

    app->signal_group(SIGTERM);
    if (auto st = app->wait_for(30s); !st || !*st) app->kill_group();

    auto reply = parse_json(reply_text);
    ASSERT_TRUE(reply) << reply_text << "\nprogram log:\n" << test::slurp(dir / "data" / "Velkaro" / "velkaro.log");
    const std::string scenes = (*reply)["scenes"].dump();
    EXPECT_NE(scenes.find("Welcome Screen Alpha"), std::string::npos) << scenes;
    EXPECT_NE(scenes.find("欢迎使用工作台"), std::string::npos) << scenes;
    EXPECT_NE(heard.find(R"({"event":"ai-director-progress","payload":{"phase":"probe","done":0,"total":1}})"),
              std::string::npos)
        << heard;
    EXPECT_NE(heard.find(R"("phase":"frames")"), std::string::npos) << heard;
    std::error_code ec;
    fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace velkaro::director
