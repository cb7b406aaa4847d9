// An export the program's end cut short (kill -9 at any of its stages): the next start
// tells the person that the film was not made, once.
#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "media_io/ffmpeg_child.h"
#include "platform/process.h"
#include "program_sandbox.h"
#include "test_support.h"

using namespace velkaro;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::kPage;
using test::Sandbox;

namespace {

bool make(std::vector<std::string> args) {
    platform::WaitOptions w;
    w.timeout = 180s;
    args.insert(args.begin(), {"-nostdin", "-v", "error", "-y"});
    auto made = platform::run_to_completion(platform::Command("ffmpeg", std::move(args)), w);
    return made && made->status.success();
}

// The export's progress events as they come, read from `velkaro-page listen`.
struct Progress {
    platform::Child child;
    platform::UniqueFd out;
    platform::UniqueFd err;  // kept open: the listener writes to it
    std::string got;

    // Waits for a progress event whose step starts with `step`; false at the export's end
    // (or after `limit`) without one.
    bool wait_for_step(const std::string& step, std::chrono::seconds limit, std::string& ended) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            for (auto nl = got.find('\n'); nl != std::string::npos; nl = got.find('\n')) {
                auto line = parse_json(got.substr(0, nl));
                got.erase(0, nl + 1);
                if (!line || !line->is_object()) continue;
                const std::string event = line->value("event", "");
                if (event != "export-progress") {
                    ended = event + " " + (*line)["payload"].dump();
                    return false;
                }
                const auto& p = (*line)["payload"];
                if (p.is_object() && p.value("stepInfo", "").starts_with(step)) return true;
            }
            pollfd fd{out.get(), POLLIN, 0};
            if (::poll(&fd, 1, 20) <= 0) continue;
            char buf[4096];
            const auto n = ::read(out.get(), buf, sizeof buf);
            if (n <= 0) return false;
            got.append(buf, static_cast<std::size_t>(n));
        }
        return false;
    }
};

Progress listen_for_progress(const Sandbox& box) {
    auto cmd = box.command(kPage, {"--window", "settings", "listen", "export-progress", "export-completed", "export-failed", "--timeout", "300"});
    cmd.stdout_mode = platform::Stdio::Pipe;
    cmd.stderr_mode = platform::Stdio::Pipe;
    auto child = platform::spawn(cmd);
    EXPECT_TRUE(child.has_value());
    if (!child) return {};
    Progress p{std::move(*child), {}, {}, {}};
    p.out = p.child.take_stdout();
    // Attached once it says so on its error output.
    p.err = p.child.take_stderr();
    const auto& err = p.err;
    std::string said;
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (said.find("listening") == std::string::npos && std::chrono::steady_clock::now() < until) {
        pollfd fd{err.get(), POLLIN, 0};
        if (::poll(&fd, 1, 100) <= 0) continue;
        char buf[256];
        const auto n = ::read(err.get(), buf, sizeof buf);
        if (n <= 0) break;
        said.append(buf, static_cast<std::size_t>(n));
    }
    EXPECT_NE(said.find("listening"), std::string::npos) << said;
    return p;
}

}  // namespace

TEST(UnfinishedExport, AnExportKilledAtAnyStageIsNamedAtTheNextStart) {
    if (!media_io::find_ffmpeg()) GTEST_SKIP() << "no ffmpeg";
    // A minute of recording cut in two, two cards, a caption and music: each stage takes
    // long enough to be killed in.
    Sandbox material;
    const fs::path folder = material.root / "material";
    fs::create_directories(folder);
    const fs::path video = folder / "rec.mp4", card = folder / "card.png", music = folder / "music.wav";
    ASSERT_TRUE(make({"-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=30:duration=60", "-f", "lavfi", "-i",
                      "sine=frequency=500:sample_rate=48000:duration=60", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
                      "yuv420p", "-c:a", "aac", "-shortest", video.string()}));
    ASSERT_TRUE(make({"-f", "lavfi", "-i", "color=c=blue:s=1280x720:d=1", "-frames:v", "1", card.string()}));
    ASSERT_TRUE(make({"-f", "lavfi", "-i", "sine=frequency=300:sample_rate=48000:duration=60", music.string()}));
    const Json request = {
        {"aspect", "16:9"},
        {"trimSegments", Json::parse("[[0, 28], [30, 60]]")},
        {"inserts", Json::array({{{"image_path", card.string()}, {"time", 5.0}, {"duration", 2.0}},
                                 {{"image_path", card.string()}, {"time", 40.0}, {"duration", 2.0}}})},
        {"userTexts", Json::parse(R"([{"start": 10, "end": 20, "text": "A caption", "font_size": 44, "color": "#ffd400",
                                      "pos_x": 0.5, "pos_y": 0.88, "anim_style": "none"}])")},
        {"bgmPath", music.string()},
        {"bgmVolume", 0.5},
        {"reveal", false}};

    for (const std::string stage : {"Rendering segment", "Joining segments", "Inserting clips", "Mixing audio"}) {
        SCOPED_TRACE(stage);
        Sandbox box;
        box.extra_env.push_back({"TMPDIR", (box.root / "tmp").string()});
        fs::create_directories(box.root / "tmp");
        const fs::path rec = box.recordings() / "rec.mp4";
        fs::create_directories(box.recordings());
        fs::copy_file(video, rec);
        Json req = request;
        req["bgmPath"] = (box.recordings() / "music.wav").string();
        fs::copy_file(music, box.recordings() / "music.wav");
        for (auto& c : req["inserts"]) c["image_path"] = (box.recordings() / "card.png").string();
        fs::copy_file(card, box.recordings() / "card.png");

        auto app = box.start({});
        auto progress = listen_for_progress(box);
        ASSERT_EQ(box.page({"call", "set_pending_export", Json{{"videoPath", rec.string()}}.dump()}).status.code, 0);
        auto started = box.page({"call", "zoom_export_selected", req.dump()});
        ASSERT_EQ(started.status.code, 0) << started.stderr_text();
        std::string ended;
        ASSERT_TRUE(progress.wait_for_step(stage, 240s, ended)) << "the export never reached the stage: " << ended << "\n" << box.log();
        app.signal_group(SIGKILL);
        ASSERT_TRUE(app.wait_for(20s).value_or(std::nullopt).has_value());
        progress.child.kill_group();

        // The next start: the home window's notice names the recording and why.
        fs::remove(box.runtime / "velkaro" / "pages.sock");
        auto again = box.start({});
        auto notices = box.call("settings", "take_notices");
        ASSERT_TRUE(notices) << notices.error().message;
        int told = 0;
        for (const auto& n : *notices)
            if (n.value("kind", "") == "export-lost" && n.value("video", "") == rec.string() &&
                n.value("reason", "").find("the program ended before the film was finished") != std::string::npos)
                ++told;
        EXPECT_EQ(told, 1) << notices->dump();
        EXPECT_FALSE(fs::exists(box.app_dir() / "unfinished_export.json")) << "told again at every start";
        again.signal_group(SIGTERM);
        ASSERT_TRUE(again.wait_for(20s).value_or(std::nullopt).has_value());

        // Told once: the start after that has nothing to say of it.
        fs::remove(box.runtime / "velkaro" / "pages.sock");
        auto third = box.start({});
        auto later = box.call("settings", "take_notices");
        ASSERT_TRUE(later) << later.error().message;
        for (const auto& n : *later) EXPECT_NE(n.value("kind", ""), "export-lost") << later->dump();
        third.signal_group(SIGTERM);
        ASSERT_TRUE(third.wait_for(20s).value_or(std::nullopt).has_value());
    }
}

// An export that ends (made, refused, cancelled) leaves nothing to tell at the next start.
TEST(UnfinishedExport, AnExportThatEndedLeavesNoNotice) {
    if (!media_io::find_ffmpeg()) GTEST_SKIP() << "no ffmpeg";
    Sandbox box;
    fs::create_directories(box.recordings());
    const fs::path rec = box.recordings() / "rec.mp4";
    ASSERT_TRUE(make({"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=30:duration=3", "-c:v", "libx264", "-preset", "ultrafast",
                      "-pix_fmt", "yuv420p", rec.string()}));
    auto app = box.start({});
    auto progress = listen_for_progress(box);
    ASSERT_EQ(box.page({"call", "set_pending_export", Json{{"videoPath", rec.string()}}.dump()}).status.code, 0);
    ASSERT_EQ(box.page({"call", "zoom_export_selected", Json{{"aspect", "16:9"}, {"reveal", false}}.dump()}).status.code, 0);
    std::string ended;
    EXPECT_FALSE(progress.wait_for_step("no such step", 120s, ended));
    EXPECT_TRUE(ended.starts_with("export-completed")) << ended;
    progress.child.kill_group();
    EXPECT_FALSE(fs::exists(box.app_dir() / "unfinished_export.json"));
    app.signal_group(SIGKILL);
    ASSERT_TRUE(app.wait_for(20s).value_or(std::nullopt).has_value());

    fs::remove(box.runtime / "velkaro" / "pages.sock");
    auto again = box.start({});
    auto notices = box.call("settings", "take_notices");
    ASSERT_TRUE(notices) << notices.error().message;
    for (const auto& n : *notices) EXPECT_NE(n.value("kind", ""), "export-lost") << notices->dump();
    again.signal_group(SIGTERM);
    ASSERT_TRUE(again.wait_for(20s).value_or(std::nullopt).has_value());
}
