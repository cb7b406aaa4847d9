// The scan through the page bridge of the real program (headless shell), as the director's
// page calls it: the reply and the progress events.
#include <sys/stat.h>

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "input/x_test_support.h"
#include "platform/process.h"
#include "scan_media.h"
#include "support/program_bridge.h"
#include "util/json.h"
#include "util/temp_name.h"

namespace velkaro::director {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(ScanBridge, PageCallsTheScanAndHearsItsProgress) {
    SKIP_WITHOUT_DISPLAY();
    const fs::path dir = temp_file_path("scan_bridge");
    fs::create_directories(dir);
    const auto video = dir / "talk.mp4";
    ASSERT_TRUE(test::make_text_video(video, 4, 1920, 1080,
                                      {{0, 9, 180, 180, 32, "欢迎使用工作台"}, {0, 9, 1050, 630, 30, "Welcome Screen Alpha"}}));

    test::ProgramBridge bridge;
    ASSERT_TRUE(bridge.start(dir)) << "the page bridge did not come up";

    // The hidden background page: the settings window is rebuilt when its page stays blank
    // (there is no web view here), which would cut a long call short.
    auto page = [&](std::vector<std::string> args) {
        auto out = bridge.page(std::move(args), "background", 300s);
        return out.stdout_text() + out.stderr_text();
    };
    auto events = std::async(std::launch::async, [&] { return page({"listen", "ai-director-progress", "--count", "3"}); });
    std::this_thread::sleep_for(1500ms);
    const auto reply_text = page({"call", "ai_director_scan", Json{{"videoPath", video.string()}}.dump()});
    const auto heard = events.get();

    bridge.stop();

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
