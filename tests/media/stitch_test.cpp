// The stitch driver on real FFmpeg: mixed clips normalised to 16:9 with every flash on its
// boundary and every beep on its flash; identical clips joined by stream copy; cancel,
// the one-at-a-time guard, the part cache and the append.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "media/stitch.h"
#include "media/stitch_rules.h"
#include "media_fixture.h"
#include "support/files.h"

namespace velkaro::media {
namespace {
namespace fs = std::filesystem;
using test::ClipSpec;

struct StitchTest : test::MediaTest {
    // Every flash lies at its boundary's start plus the flash moment, within a frame, and
    // each beep on its flash within 33 ms.
    void expect_in_sync(const StitchResult& r, const std::vector<ClipSpec>& specs, double frame) {
        auto flashes = flash_onsets(r.output);
        auto beeps = beep_onsets(r.output);
        const std::string seen = ::testing::PrintToString(flashes) + " beeps " + ::testing::PrintToString(beeps);
        ASSERT_EQ(flashes.size(), specs.size()) << seen;
        std::size_t b = 0;
        for (std::size_t i = 0; i < specs.size(); ++i) {
            EXPECT_NEAR(flashes[i], r.boundaries[i].start + specs[i].flash, frame) << "flash " << i;
            if (specs[i].audio_dur <= 0) continue;
            ASSERT_LT(b, beeps.size());
            EXPECT_NEAR(beeps[b], flashes[i], 0.033) << "beep " << i;
            ++b;
        }
        EXPECT_EQ(b, beeps.size()) << seen;
    }
};

TEST_F(StitchTest, MixedClipsToLandscape) {
    const std::vector<ClipSpec> specs = {
        {1280, 720, 30, 1.5, 0.7, 1.5},
        {1920, 1080, 25, 1.6, 0.4, 1.0},  // sound shorter than the picture
        {640, 480, 24, 1.25, 0.5, 0},     // no sound
        {720, 1280, 50, 1.4, 0.9, 1.4},
    };
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < specs.size(); ++i) paths.push_back(make_clip(fmt::format("c{}.mp4", i), specs[i]).string());
    std::vector<Json> events;
    StitchOptions o;
    o.emit = [&](const Json& j) { events.push_back(j); };
    auto r = stitch_clips(paths, "16:9", {}, o);
    ASSERT_TRUE(r) << r.error().message;
    ASSERT_EQ(r->boundaries.size(), 4u);
    double sum = 0;
    for (const auto& s : specs) sum += s.dur;
    EXPECT_NEAR(r->boundaries.back().end, sum, 1.0 / 30);
    EXPECT_NEAR(stream_duration(r->output, "v:0"), sum, 1.0 / 30);
    for (std::size_t i = 0; i < specs.size(); ++i) {
        EXPECT_NEAR(r->boundaries[i].end - r->boundaries[i].start, specs[i].dur, 1.0 / 30);
        if (i) {
            EXPECT_DOUBLE_EQ(r->boundaries[i].start, r->boundaries[i - 1].end);
        }
        EXPECT_EQ(r->boundaries[i].name, fmt::format("c{}", i));
    }
    expect_in_sync(*r, specs, 1.0 / 30);

    auto m = read_stitch_manifest(r->output);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->tw, 1920u);
    EXPECT_EQ(m->th, 1080u);
    EXPECT_DOUBLE_EQ(m->tfps, 30);
    ASSERT_EQ(m->parts.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(m->parts[i].src, paths[i]);
        EXPECT_EQ(fs::path(m->parts[i].part).parent_path().filename(), "velkaro-stitch-cache");
        EXPECT_NEAR(m->parts[i].dur, r->boundaries[i].end - r->boundaries[i].start, 1e-9);
    }
    // Progress: per clip "normalize" with pct while FFmpeg runs, then "concat".
    bool saw_pct = false;
    for (const auto& e : events) saw_pct = saw_pct || (e.contains("pct") && e["phase"] == "normalize");
    EXPECT_TRUE(saw_pct);
    EXPECT_EQ(events.back(), (Json{{"done", 4}, {"total", 4}, {"phase", "concat"}, {"name", ""}}));
    EXPECT_EQ(latest_stitch_progress(), events.back());
    // No temporary part is left in the cache.
    for (const auto& e : fs::directory_iterator(dir / "velkaro-stitch-cache"))
        EXPECT_FALSE(e.path().string().ends_with(".part")) << e.path();

    // Stitched again: every part is a cache hit; touching one clip makes it again.
    auto before = fs::last_write_time(m->parts[1].part);
    auto again = stitch_clips(paths, "16:9", {});
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(fs::last_write_time(m->parts[1].part), before);

    // Appending one more clip: old parts kept, the new one normalised into the manifest's frame.
    const ClipSpec extra{640, 360, 30, 1.0, 0.4, 1.0};
    auto extra_path = make_clip("extra.mp4", extra);
    auto appended = stitch_append(manifest_path_for(r->output).string(), {extra_path.string()});
    ASSERT_TRUE(appended) << appended.error().message;
    ASSERT_EQ(appended->boundaries.size(), 5u);
    EXPECT_DOUBLE_EQ(appended->boundaries[3].end, r->boundaries[3].end);
    auto specs5 = specs;
    specs5.push_back(extra);
    expect_in_sync(*appended, specs5, 1.0 / 30);
    auto m5 = read_stitch_manifest(appended->output);
    ASSERT_TRUE(m5);
    EXPECT_EQ(m5->parts.size(), 5u);
}

TEST_F(StitchTest, IdenticalClipsJoinByStreamCopyInSync) {
    const std::vector<ClipSpec> specs = {{320, 240, 30, 1.5, 0.5, 1.5}, {320, 240, 30, 1.2, 0.3, 1.2}, {320, 240, 30, 1.4, 1.0, 1.4}};
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < specs.size(); ++i)
        paths.push_back(make_clip(fmt::format("same{}.mp4", i), specs[i], {"-ar", "48000"}).string());
    // Input logs beside the first and third clip (the third under the game-telemetry name).
    test::write(dir / "same0_mouse.json", R"([{"t":100,"type":"move","x":10,"y":20},{"t":9000,"type":"click","x":5,"y":5}])");
    test::write(dir / "same0_mouse.effects.json", R"({"cursor_baked":true})");
    test::write(dir / "same2.velkaro_log.json", R"([{"t":300,"type":"click","x":30,"y":40,"keep":"me"}])");
    auto r = stitch_clips(paths, "source", {});
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_FALSE(fs::exists(dir / "velkaro-stitch-cache"));
    {
        // The merged log: on the film's clock, a jump at each part's start, late events dropped.
        const auto film_log = fs::path(r->output).replace_extension().string() + "_mouse.json";
        auto merged = parse_json(test::slurp(film_log));
        ASSERT_TRUE(merged) << film_log;
        const auto third = static_cast<std::uint64_t>(std::llround(r->boundaries[2].start * 1000));
        EXPECT_EQ((*merged)[0], (Json{{"t", 0}, {"x", 10}, {"y", 20}, {"type", "jump"}}));
        EXPECT_EQ((*merged)[1]["t"], 100);
        ASSERT_EQ(merged->size(), 4u) << merged->dump();
        EXPECT_EQ((*merged)[2], (Json{{"t", third}, {"x", 30}, {"y", 40}, {"type", "jump"}}));
        EXPECT_EQ((*merged)[3]["t"], third + 300);
        EXPECT_EQ((*merged)[3]["keep"], "me");
        EXPECT_EQ(test::slurp(fs::path(r->output).replace_extension().string() + "_mouse.effects.json"), R"({"cursor_baked":true})");
    }
    // Only the film and its manifest were added: the list is gone.
    for (const auto& e : fs::directory_iterator(dir))
        EXPECT_FALSE(e.path().filename().string().starts_with("velkaro-stitch-list-")) << e.path();
    auto m = read_stitch_manifest(r->output);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->parts[0].part, fs::canonical(paths[0]).string());
    // The picture is the clips' own: decoded frames identical.
    auto hashes = [&](const std::string& file) {
        auto out = run_ff({"-hide_banner", "-loglevel", "error", "-i", file, "-map", "0:v:0", "-f", "framemd5", "-"});
        std::vector<std::string> h;
        std::istringstream in(out.stdout_text());
        std::string line;
        while (std::getline(in, line))
            if (!line.empty() && line[0] != '#') h.push_back(line.substr(line.rfind(',') + 1));
        return h;
    };
    std::vector<std::string> expected;
    for (const auto& p : paths) {
        auto h = hashes(p);
        expected.insert(expected.end(), h.begin(), h.end());
    }
    EXPECT_EQ(hashes(r->output), expected);
    expect_in_sync(*r, specs, 1.0 / 30);

    // An agent asking for the same clips again gets this film; another order, or a clip
    // edited afterwards, does not.
    auto reused = stitch_or_reuse(paths, "source");
    ASSERT_TRUE(reused);
    EXPECT_EQ(reused->output, r->output);
    ASSERT_EQ(reused->boundaries.size(), 3u);
    EXPECT_DOUBLE_EQ(reused->boundaries[1].start, m->parts[0].dur);
    EXPECT_FALSE(stitch_or_reuse({paths[1], paths[0], paths[2]}, "source"));
    EXPECT_FALSE(stitch_or_reuse({paths[0]}, "source"));
    fs::last_write_time(paths[2], fs::last_write_time(r->output) + std::chrono::seconds(2));
    EXPECT_FALSE(stitch_or_reuse(paths, "source"));
}

TEST_F(StitchTest, CancelDuringSecondClipThenBusyThenRightAgain) {
    const ClipSpec s{640, 480, 30, 6, 1, 6};
    std::vector<std::string> paths;
    for (int i = 0; i < 3; ++i) paths.push_back(make_clip(fmt::format("long{}.mp4", i), s).string());
    std::mutex m;
    std::vector<Json> events;
    std::promise<void> second_running;
    bool signalled = false;
    StitchOptions o;
    o.emit = [&](const Json& j) {
        std::lock_guard lk(m);
        events.push_back(j);
        if (!signalled && j["done"] == 1 && j.contains("pct")) {
            signalled = true;
            second_running.set_value();
        }
    };
    auto fut = std::async(std::launch::async, [&] { return stitch_clips(paths, "16:9", {}, o); });
    ASSERT_EQ(second_running.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
    // Meanwhile a second stitch and an append are refused at once.
    auto other = stitch_clips(paths, "16:9", {});
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error().message, "another join is running; try again when it has ended");
    auto other_append = stitch_append("/nowhere.manifest.json", {paths[0]});
    ASSERT_FALSE(other_append);
    EXPECT_EQ(other_append.error().message, "another join is running; try again when it has ended");
    const auto t0 = std::chrono::steady_clock::now();
    stitch_cancel();
    auto r = fut.get();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "the join was stopped");
    EXPECT_FALSE(stitch_busy());
    std::size_t parts = 0;
    for (const auto& e : fs::directory_iterator(dir / "velkaro-stitch-cache")) {
        EXPECT_FALSE(e.path().string().ends_with(".part")) << e.path();
        parts += e.path().extension() == ".mp4";
    }
    EXPECT_EQ(parts, 1u);
    for (const auto& e : fs::directory_iterator(dir))
        EXPECT_FALSE(e.path().extension() == ".mp4" && e.path().filename().string().starts_with("velkaro-stitch-")) << e.path();
    {
        std::lock_guard lk(m);
        for (const auto& e : events) {
            EXPECT_TRUE(e.contains("done") && e.contains("total") && e.contains("phase") && e.contains("name"));
            if (e.contains("pct")) {
                EXPECT_TRUE(e["pct"].get<double>() >= 0 && e["pct"].get<double>() <= 100);
            }
        }
    }
    // The same stitch afterwards is right.
    auto again = stitch_clips(paths, "16:9", {});
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_NEAR(again->boundaries.back().end, 18, 1.0 / 30);
}

TEST_F(StitchTest, StalledNormalisationIsKilled) {
    const ClipSpec s{320, 240, 30, 3, 1, 3};
    std::vector<std::string> paths{make_clip("a.mp4", s).string(), make_clip("b.mov", s).string()};
    StitchOptions o;
    o.emit = [](const Json&) {};
    o.stall_limit = std::chrono::milliseconds(0);
    o.watchdog_tick = std::chrono::milliseconds(10);
    auto r = stitch_clips(paths, "16:9", {}, o);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "making the clip a alike got stuck: ffmpeg made no progress for 0 s and was ended");
    for (const auto& e : fs::directory_iterator(dir / "velkaro-stitch-cache")) ADD_FAILURE() << e.path();
}

TEST_F(StitchTest, RefusalsAndProbeErrors) {
    auto one = stitch_clips({"/a.mp4"}, "16:9", {});
    EXPECT_EQ(one.error().message, "at least two clips are needed");
    auto none = stitch_append("/x.manifest.json", {});
    EXPECT_EQ(none.error().message, "no new clips");
    auto audio_only = dir / "tone.m4a";
    ff({"-f", "lavfi", "-i", "sine=d=1", "-c:a", "aac", audio_only.string()});
    auto r = stitch_clips({audio_only.string(), audio_only.string()}, "16:9", {});
    EXPECT_EQ(r.error().message, "no video stream: " + audio_only.string());
    // A manifest naming a file outside the stitch folders is not joined.
    auto clip = make_clip("x.mp4", {320, 240, 30, 1, 0.5, 1});
    test::write(dir / "evil.manifest.json",
                Json{{"version", 1}, {"tw", 320}, {"th", 240}, {"tfps", 30},
                     {"parts", {{{"src", clip.string()}, {"name", "x"}, {"part", "/etc/passwd"}, {"dur", 1.0}}}}}
                    .dump());
    auto evil = stitch_append((dir / "evil.manifest.json").string(), {clip.string()});
    ASSERT_FALSE(evil);
    EXPECT_NE(evil.error().message.find("outside"), std::string::npos);
}

}  // namespace
}  // namespace velkaro::media
