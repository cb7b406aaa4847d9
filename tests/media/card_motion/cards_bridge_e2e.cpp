// The real program driven through the page bridge: a motion card baked from a raw body of
// JPEG frames, the content filter, the film precheck and the refusals of the privacy scan
// and the caption band.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>

#include <sys/stat.h>

#include "director/scan/scan_media.h"
#include "media/page_bridge_fixture.h"
#include "support/files.h"
#include "util/json.h"

namespace velkaro::card_motion {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

using CardsBridge = test::PageBridgeTest;

TEST_F(CardsBridge, CardsFilterPrecheckAndRefusals) {
    const auto jpegs = dir / "frames.mjpeg";
    auto made = run_ff({"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=320x180:r=30:d=1.5", "-c:v", "mjpeg", "-f",
                        "image2pipe", jpegs.string()});
    ASSERT_TRUE(made.status.success());
    const auto out = dir / "card.mp4";
    const std::string head = Json{{"outPath", out.string()}, {"fps", 30}, {"frames", 45}}.dump();
    std::string body(4, '\0');
    for (int i = 0; i < 4; ++i) body[i] = static_cast<char>((head.size() >> (8 * i)) & 0xFF);
    test::write(dir / "body.bin", body + head + test::slurp(jpegs));
    auto baked = page({"--body", (dir / "body.bin").string(), "call", "bake_motion_card"});
    EXPECT_TRUE(baked.status.success()) << baked.stderr_text();
    EXPECT_NE(baked.stdout_text().find("card.mp4"), std::string::npos);
    EXPECT_TRUE(fs::exists(out));

    auto json_args = page({"call", "bake_motion_card", R"({"outPath":"x.mp4"})"});
    EXPECT_NE(json_args.stderr_text() + json_args.stdout_text(), "");
    EXPECT_NE((json_args.stderr_text() + json_args.stdout_text()).find("bake_motion_card: expected a raw body"),
              std::string::npos);

    auto filter = page({"call", "content_filter_check", R"({"payload":{"text":"出售 枪支"}})"});
    EXPECT_NE(filter.stdout_text().find("出售枪支"), std::string::npos) << filter.stderr_text();
    auto clean = page({"call", "content_filter_check", R"({"payload":{"text":"今天 99 元"}})"});
    EXPECT_NE(clean.stdout_text().find("null"), std::string::npos);

    auto pre = page({"call", "film_precheck", R"({"payload":{"lang":"en","targetSec":5,"duration":24,"lines":[[0,20]]}})"});
    EXPECT_TRUE(pre.status.success()) << pre.stderr_text();
    EXPECT_NE(pre.stdout_text().find("too_long"), std::string::npos) << pre.stdout_text();

    auto no_path = page({"call", "privacy_scan", "{}"});
    EXPECT_FALSE(no_path.status.success());
    EXPECT_NE(no_path.stderr_text().find("videoPath"), std::string::npos) << no_path.stderr_text();
    auto missing = page({"call", "privacy_scan", Json{{"videoPath", (dir / "none.mp4").string()}}.dump()});
    EXPECT_FALSE(missing.status.success());
    auto band = page({"call", "caption_band", Json{{"payload", {{"videoPath", (dir / "none.mp4").string()}, {"samples", Json::array()}}}}.dump()});
    EXPECT_FALSE(band.status.success());
}


// The film check reads the film's frames with the program's own text recognition: the
// clicked button the narration names is found on screen.
TEST_F(CardsBridge, FilmCheckReadsTheFramesText) {
    const auto film = dir / "film.mp4";
    ASSERT_TRUE(test::make_text_video(film, 6, 1280, 720, {{0, 6, 900, 80, 34, "Settings"}, {0, 6, 100, 300, 30, "Project overview"}}));
    test::write(dir / "rec_mouse.json", R"([{"t":2000,"type":"click","uin":"Settings"}])");
    const Json request = {{"lang", "en"}, {"outPath", film.string()}, {"duration", 6}, {"telemetryPath", (dir / "rec_mouse.json").string()},
                          {"lines", Json::array({{{"start", 1}, {"end", 5}, {"text", "Open the Settings"}, {"srcStart", 1}, {"srcEnd", 5}}})}};
    auto out = page({"call", "film_check", Json{{"payload", request}}.dump()});
    ASSERT_TRUE(out.status.success()) << out.stderr_text();
    auto report = parse_json(out.stdout_text());
    ASSERT_TRUE(report) << out.stdout_text();
    bool on_screen = false;
    for (const auto& p : (*report)["passed_items"]) on_screen = on_screen || p["kind"] == "on_screen";
    EXPECT_TRUE(on_screen) << report->dump();
}

}  // namespace
}  // namespace velkaro::card_motion
