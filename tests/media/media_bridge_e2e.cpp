// The real program driven through the page bridge as the pages drive it: clips of four
// shapes stitched to 16:9 with progress events, the sound-effect atlas as raw bytes, and
// the recent-projects listing of the stitched film and a noted project.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <future>
#include <thread>

#include <sys/stat.h>

#include "media/clip_probe.h"
#include "media/page_bridge_fixture.h"
#include "platform/process.h"
#include "support/files.h"

namespace velkaro::media {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Bridge : test::PageBridgeTest {
    void SetUp() override {
        test::PageBridgeTest::SetUp();
        if (!IsSkipped()) std::filesystem::create_directories(dir / "clips");
    }
};

TEST_F(Bridge, StitchAtlasAndRecentProjects) {
    const std::vector<test::ClipSpec> specs = {
        {1280, 720, 30, 1.5, 0.7, 1.5}, {1920, 1080, 25, 1.6, 0.4, 1.0}, {640, 480, 24, 1.25, 0.5, 0}, {720, 1280, 50, 1.4, 0.9, 1.4}};
    Json paths = Json::array();
    for (std::size_t i = 0; i < specs.size(); ++i) paths.push_back(make_clip(fmt::format("clips/c{}.mp4", i), specs[i]).string());
    // The listener's output goes to files, so that the stitch starts only once it has
    // attached (a fixed pause lost the first events on a busy machine).
    const fs::path events_file = dir / "events.txt", status_file = dir / "listener.txt";
    auto listener = std::async(std::launch::async, [&] {
        platform::Command sh{"/bin/sh",
                             {"-c", "exec \"$0\" \"$@\" >\"$EVENTS\" 2>\"$STATUS\"", VELKARO_PAGE_BIN, "--socket",
                              bridge.socket().string(), "--window", window, "listen", "stitch-progress", "--timeout", "90"}};
        sh.env = {{"EVENTS", events_file.string()}, {"STATUS", status_file.string()}};
        platform::WaitOptions w;
        w.timeout = 120s;
        return platform::run_to_completion(sh, w);
    });
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (test::slurp(status_file).find("listening as the page") == std::string::npos) {
        ASSERT_LT(std::chrono::steady_clock::now(), until) << "the listener never attached: " << test::slurp(status_file);
        std::this_thread::sleep_for(10ms);
    }
    Json r = call("stitch_media_clips", {{"paths", paths}, {"target", "16:9"}});
    ASSERT_TRUE(r.is_object()) << r.dump();
    ASSERT_EQ(r["boundaries"].size(), 4u);
    double sum = 0;
    for (const auto& s : specs) sum += s.dur;
    EXPECT_NEAR(r["boundaries"][3]["end"].get<double>(), sum, 1.0 / 30);
    EXPECT_EQ(r.begin().key(), "output");
    const fs::path film = r["output"].get<std::string>();
    EXPECT_TRUE(fs::exists(manifest_path_for(film)));
    auto flashes = flash_onsets(film);
    ASSERT_EQ(flashes.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_NEAR(flashes[i], r["boundaries"][i]["start"].get<double>() + specs[i].flash, 1.0 / 30) << i;
    bridge.stop();  // ends the listener's connection too
    ASSERT_TRUE(listener.get().has_value());
    const std::string events = test::slurp(events_file);
    EXPECT_NE(events.find(R"("phase":"normalize")"), std::string::npos);
    EXPECT_NE(events.find(R"("pct":)"), std::string::npos);
    EXPECT_NE(events.find(R"({"done":4,"total":4,"phase":"concat","name":""})"), std::string::npos);
}

TEST_F(Bridge, RawAtlasAndListing) {
    const auto wav = dir / "atlas.wav";
    auto out = page({"--out", wav.string(), "call", "sfx_atlas_wav"});
    ASSERT_TRUE(out.status.success()) << out.stderr_text();
    EXPECT_EQ(fs::file_size(wav), 3300524u);
    auto meta = call("sfx_atlas_meta", Json::object());
    ASSERT_EQ(meta.size(), 26u);
    EXPECT_EQ(meta[0]["kind"], "whoosh");
    // A raw body reaches a command as bytes: a command that wants JSON says so.
    test::write(dir / "body.bin", "\x01\x02");
    auto refused = page({"--body", (dir / "body.bin").string(), "call", "recent_projects"});
    EXPECT_FALSE(refused.status.success());
    // Recent projects: a stitched film in the folder and a noted project with its title.
    const auto project = dir / "clips" / "trip.velkaro";
    test::write(project, R"({"narrationDraft":{"title":"Trip"}})");
    test::write(dir / "clips" / "velkaro-stitch-1.mp4", "x");
    call("note_recent_project", {{"path", project.string()}});
    auto list = call("recent_projects", {{"dir", (dir / "clips").string()}});
    ASSERT_EQ(list.size(), 2u) << list.dump();
    bool titled = false;
    for (const auto& e : list) titled = titled || (e["kind"] == "project" && e["title"] == "Trip");
    EXPECT_TRUE(titled);
    EXPECT_TRUE(fs::exists(dir / "data" / "Velkaro" / "recent_projects.json"));
}

}  // namespace
}  // namespace velkaro::media
