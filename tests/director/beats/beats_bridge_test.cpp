// The beats, the highlight reel and the voicing through the page bridge of the real program
// (headless shell), as the director's pages call them.
#include <sys/stat.h>

#include <cstdlib>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "director/beats/beats.h"
#include "director/beats/reel.h"
#include "director/scan/scan_media.h"
#include "input/input_log_reader.h"
#include "media_io/ffmpeg_child.h"
#include "media_io/media_facts.h"
#include "platform/process.h"
#include "support/files.h"
#include "support/program_bridge.h"
#include "util/json.h"
#include "voice/voice_fixture.h"

namespace velkaro::director {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string ffmpeg() { return media_io::find_ffmpeg().value_or("ffmpeg"); }

using test::run_ffmpeg;

TEST(BeatsBridge, PagesCallBeatsReelAndVoicing) {
    const fs::path dir = test::fresh_dir("beats_bridge");
    for (const char* sub : {"run", "home", "data", "config", "cache"}) fs::create_directories(dir / sub);
    ::chmod((dir / "run").c_str(), 0700);
    // A 16 s recording: colour cards with hard cuts, key frames every 0.5 s; a microphone
    // track with a tone from 9 to 12 s; an input log of clicks on controls, keys and moves.
    const auto video = dir / "rec.mp4";
    std::vector<std::string> args = {"-v", "error", "-y"};
    const char* colours[] = {"red", "blue", "green", "white"};
    for (const char* c : colours) args.insert(args.end(), {"-f", "lavfi", "-i", fmt::format("color=c={}:s=320x240:r=10:d=4", c)});
    args.insert(args.end(), {"-filter_complex", "[0:v][1:v][2:v][3:v]concat=n=4:v=1:a=0[v]", "-map", "[v]", "-c:v", "libx264",
                             "-pix_fmt", "yuv420p", "-g", "5", video.string()});
    ASSERT_TRUE(run_ffmpeg(args));
    ASSERT_TRUE(run_ffmpeg({"-v", "error", "-y", "-f", "lavfi", "-i", "anullsrc=r=24000:cl=mono:d=9", "-f", "lavfi", "-i",
                            "sine=f=330:r=24000:d=3", "-f", "lavfi", "-i", "anullsrc=r=24000:cl=mono:d=4", "-filter_complex",
                            "[0:a][1:a][2:a]concat=n=3:v=0:a=1[a]", "-map", "[a]", "-c:a", "aac", (dir / "rec_mic.m4a").string()}));
    test::write(dir / "rec_mouse.json", R"([
        {"t":1000,"x":100,"y":100,"type":"click","uin":"Open","uir":"push button","win":"Files"},
        {"t":1300,"x":140,"y":120,"type":"move"},
        {"t":1800,"x":400,"y":300,"type":"click","uin":"File","uir":"menu item","win":"Editor"},
        {"t":2200,"x":400,"y":300,"type":"keydown"},
        {"t":2400,"x":400,"y":300,"type":"typed","text":"hello world"},
        {"t":6000,"x":800,"y":500,"type":"rclick","uin":"Tab 2","uir":"page tab","win":"Editor"},
        {"t":6100,"x":820,"y":510,"type":"mousedown"}
    ])");

    // The stand-in speech engine, installed where the program will look for it.
    setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    voice::test::install_kokoro();

    test::ProgramBridge bridge;
    ASSERT_TRUE(bridge.start(dir)) << "the page bridge did not come up";
    auto page = [&](std::vector<std::string> a) {
        auto out = bridge.page(std::move(a), "background", 300s);
        return out.stdout_text() + out.stderr_text();
    };
    auto call = [&](const char* cmd, const Json& a) { return page({"call", cmd, a.dump()}); };

    const auto first = call("beat_extract", Json{{"videoPath", video.string()}});
    const auto second = call("beat_extract", Json{{"videoPath", video.string()}});
    const auto reel = call("highlight_reel_select", Json{{"videoPath", video.string()}, {"targetSecs", 2},
                                                         {"userEvents", Json::parse(R"([[6.0, 0, "highlight", 0]])")}});
    const auto bad_events = call("highlight_reel_select", Json{{"videoPath", video.string()}, {"userEvents", Json::parse(R"([[1, 2, "skip"]])")}});
    const auto no_path = call("beat_extract", Json::object());
    const auto missing = call("beat_extract", Json{{"videoPath", (dir / "nope.mp4").string()}});
    auto events = std::async(std::launch::async, [&] { return page({"listen", "ai-director-progress", "--count", "2"}); });
    std::this_thread::sleep_for(1500ms);
    const auto voiced = call("director_voice_narration",
                             Json{{"videoPath", video.string()}, {"segments", Json::parse(R"([{"text":"Hello there.","slot":2},["  ",1]])")}});
    const auto bad_sid = call("director_voice_narration", Json{{"videoPath", video.string()}, {"segments", Json::array()}, {"sid", -1}});
    const auto heard = events.get();
    bridge.stop();
    const std::string program_log = test::slurp(dir / "data" / "Velkaro" / "velkaro.log");

    // The reply equals an independent computation over the same FFmpeg scans.
    auto reply = parse_json(first);
    ASSERT_TRUE(reply) << first << "\nprogram log:\n" << program_log;
    BeatInputs in;
    in.duration = media_io::duration_seconds(media_io::media_facts(ffmpeg(), video.string())).value_or(0);
    in.scenes = scan_scene_scores(ffmpeg(), video.string(), false, true);
    in.events = input::load_input_log_for_video(video.string());
    in.voice = voice_between_silences(*detect_silences(ffmpeg(), (dir / "rec_mic.m4a").string(), "-35dB", "0.6", in.duration),
                                      in.duration);
    ASSERT_EQ(in.voice.size(), 1u);
    const Json want = beats_result(in, beat_segments(in), read_file_mtime(video.string()));
    EXPECT_EQ(*reply, want);
    EXPECT_EQ((*reply)["source"], "telemetry");
    EXPECT_EQ(parse_json(second).value_or(Json()), *reply);
    EXPECT_NE(program_log.find("[Beats] cached: no decoding needed"), std::string::npos);
    EXPECT_TRUE(fs::exists(dir / "rec_beats.json"));

    auto reel_reply_json = parse_json(reel);
    ASSERT_TRUE(reel_reply_json) << reel;
    EXPECT_EQ((*reel_reply_json)["target"], 5.0);
    auto local = select_highlight_reel(want, 5, 0, {{"highlight", 6.0, 0, 0}}, {});
    ASSERT_TRUE(local);
    EXPECT_EQ(*reel_reply_json, reel_reply(*local, 5, want));

    EXPECT_NE(bad_events.find("invalid length 3, expected tuple struct ReelUserEvent with 4 elements"), std::string::npos)
        << bad_events;
    EXPECT_NE(bad_events.find("userEvents"), std::string::npos) << bad_events;
    EXPECT_NE(no_path.find("videoPath"), std::string::npos) << no_path;
    EXPECT_NE(missing.find("nope.mp4"), std::string::npos) << missing;

    auto voiced_json = parse_json(voiced);
    ASSERT_TRUE(voiced_json) << voiced << "\n" << program_log;
    ASSERT_EQ(voiced_json->size(), 2u);
    EXPECT_TRUE((*voiced_json)[1].is_null());
    EXPECT_TRUE(fs::exists((*voiced_json)[0]["path"].get<std::string>()));
    EXPECT_NE(heard.find(R"({"phase":"generate","done":2,"total":2})"), std::string::npos) << heard;
    EXPECT_NE(bad_sid.find("sid"), std::string::npos) << bad_sid;

    unsetenv("XDG_DATA_HOME");
    unsetenv("XDG_CONFIG_HOME");
    std::error_code ec;
    fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace velkaro::director
