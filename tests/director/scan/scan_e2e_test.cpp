// Whole scans on FFmpeg-made screen recordings of known Chinese and English text, through
// the command dispatch as the director's page calls them.
#include <future>
#include <mutex>

#include <gtest/gtest.h>

#include "director/scan/scan.h"
#include "director/scan/scan_commands.h"
#include "kernel/commands.h"
#include "scan_media.h"
#include "support/command_call.h"

namespace velkaro::director {
namespace {

using namespace std::chrono_literals;

Result<Json> dispatch(const std::string& command, Json args) {
    static const bool registered = [] {
        (void)register_scan_commands();
        return true;
    }();
    (void)registered;
    return test::call_command("director", command, std::move(args));
}

std::string text_at(const Json& list, double t) {
    for (const auto& e : list)
        if (e["t"].is_number() && std::fabs(e["t"].get<double>() - t) < 0.051) return e["text"].get<std::string>();
    return "<none at " + std::to_string(t) + ">";
}

// Three screens: white, grey, white; they change at 3.1 s and 5.6 s (between the quarter
// seconds of the scene scan).
class ScanVideos : public test::SuiteMedia<ScanVideos> {
protected:
    static void SetUpTestSuite() {
        dir_ = new std::filesystem::path(test::fresh_dir("scan_e2e"));
        const std::vector<test::Backdrop> grey{{3.1, 5.6, "0xB8B8B8"}};
        const std::vector<test::DrawnText> texts{
            {0, 3.1, 180, 180, 32, "欢迎使用工作台"}, {0, 3.1, 1050, 630, 30, "Welcome Screen Alpha"},
            {3.1, 5.6, 180, 180, 32, "项目设置页面"},   {3.1, 5.6, 1050, 630, 30, "Project Settings Beta"},
            {5.6, 9, 180, 180, 32, "完成报告"},         {5.6, 9, 1050, 630, 30, "Final Report Gamma"}};
        ok_ = test::make_screen_video(*dir_ / "screens.mp4", 8, 1920, 1080, grey, texts);
        ok_ = ok_ && test::make_screen_video(*dir_ / "logged.mp4", 8, 1920, 1080, grey, texts);
        ok_ = ok_ && test::make_screen_video(*dir_ / "narrow.mp4", 4, 800, 480, {},
                                             {{0, 9, 520, 400, 36, "Narrow Button"}});
        ok_ = ok_ && test::make_text_video(*dir_ / "short.mp4", 1.9, 320, 240, {});
        test::write(*dir_ / "logged_mouse.json", R"([
            {"t":1500,"type":"keydown","key":30},
            {"t":1530,"type":"keydown","key":30},
            {"t":2000,"type":"click","x":1150,"y":648,"uin":"Welcome","uir":"button","win":"Workbench","proc":"bench.exe","ct":50000},
            {"t":3600,"type":"keydown","key":31},
            {"t":4500,"type":"click","x":260,"y":200,"uin":"Settings","uir":"tab","win":"Workbench","proc":"bench.exe"},
            {"t":5000,"type":"typed","text":"quarterly numbers","win":"Report","proc":"bench.exe"}
        ])");
        test::write(*dir_ / "narrow_mouse.json",
                    R"([{"t":1000,"type":"click","x":700,"y":470,"uin":"Narrow Button","win":"N"}])");
    }
    std::string path(const char* name) { return (*dir_ / name).string(); }
};

TEST_F(ScanVideos, WithoutLogTheScenesComeFromTheSceneScan) {
    ASSERT_TRUE(ok_);
    std::mutex m;
    std::vector<std::string> phases;
    auto reply = ai_director_run_with(test::scan_ffmpeg(), {path("screens.mp4"), true, false, std::nullopt, false},
                                      [&](std::string_view phase, std::uint64_t, std::uint64_t) {
                                          std::lock_guard lk(m);
                                          if (phases.empty() || phases.back() != phase) phases.emplace_back(phase);
                                      });
    ASSERT_TRUE(reply) << reply.error().message;
    const Json& r = *reply;
    EXPECT_EQ(r["schemaVersion"], "0.1");
    EXPECT_EQ(r["video"]["width"], 1920);
    EXPECT_EQ(r["video"]["height"], 1080);
    EXPECT_FALSE(r["telemetry"]["present"].get<bool>());
    EXPECT_EQ(r["telemetry"]["keydowns"], 0);
    EXPECT_TRUE(r["events"].empty());
    const auto& scenes = r["scenes"];
    ASSERT_EQ(scenes.size(), 3u) << scenes.dump();
    EXPECT_DOUBLE_EQ(scenes[0]["t"].get<double>(), 0.5);
    // each change is reported at or after it, within one quarter second
    const double t1 = scenes[1]["t"].get<double>(), t2 = scenes[2]["t"].get<double>();
    EXPECT_GE(t1, 3.1);
    EXPECT_LE(t1, 3.35);
    EXPECT_GE(t2, 5.6);
    EXPECT_LE(t2, 5.85);
    auto has = [](const Json& s, const char* word) { return s["text"].get<std::string>().find(word) != std::string::npos; };
    EXPECT_TRUE(has(scenes[0], "Welcome Screen Alpha")) << scenes.dump();
    EXPECT_TRUE(has(scenes[0], "欢迎使用")) << scenes.dump();
    EXPECT_TRUE(has(scenes[1], "Project Settings Beta")) << scenes.dump();
    EXPECT_FALSE(has(scenes[1], "Welcome")) << scenes.dump();
    EXPECT_TRUE(has(scenes[1], "项目设置")) << scenes.dump();
    EXPECT_TRUE(has(scenes[2], "Final Report Gamma")) << scenes.dump();
    EXPECT_FALSE(has(scenes[2], "Project")) << scenes.dump();
    // keyframes at the same times, as small JPEG data URLs
    ASSERT_EQ(r["keyframes"].size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(r["keyframes"][i]["t"], scenes[i]["t"]);
        EXPECT_TRUE(r["keyframes"][i]["dataUrl"].get<std::string>().starts_with("data:image/jpeg;base64,/9j/"));
    }
    EXPECT_TRUE(r["cutscenes"].empty());
    EXPECT_TRUE(r["motion"].empty());
    ASSERT_EQ(r["fullFrames"].size(), 1u);
    EXPECT_EQ(r["fullFrames"][0]["why"], "opening");
    // the opening mark is centred at 2.15 s: the timeline rounds its time, not its length
    EXPECT_EQ(r["fullFrames"][0]["t"], 2.2);
    EXPECT_EQ(r["fullFrames"][0]["dur"], 3.5);
    EXPECT_EQ(phases, (std::vector<std::string>{"probe", "frames", "ocr"}));
    std::vector<std::string> members;
    for (auto& [k, v] : r.items()) members.push_back(k);
    EXPECT_EQ(members, (std::vector<std::string>{"schemaVersion", "video", "telemetry", "events", "scenes", "trackers",
                                                 "cutscenes", "keyframes", "motion", "fullFrames"}));
}

TEST_F(ScanVideos, ClicksTypingAndResultsFromTheInputLog) {
    ASSERT_TRUE(ok_);
    auto reply = dispatch("ai_director_scan", {{"videoPath", path("logged.mp4")}, {"wantKeyframes", nullptr}});
    ASSERT_TRUE(reply) << reply.error().message;
    const Json& r = *reply;
    EXPECT_EQ(r["telemetry"], (Json{{"present", true}, {"clicksTotal", 2}, {"keydowns", 2}}));
    EXPECT_TRUE(r["keyframes"].empty());
    const auto& ev = r["events"];
    ASSERT_EQ(ev.size(), 3u) << ev.dump();
    EXPECT_EQ(ev[0]["t"], 2.0);
    EXPECT_EQ(ev[0]["type"], "click");
    EXPECT_EQ(ev[0]["at"], Json::array({1150, 648}));
    EXPECT_EQ(ev[0]["target"], "Welcome(button) @ Workbench (bench.exe)");
    EXPECT_EQ(ev[0]["underCursor"], "Welcome Screen Alpha") << ev.dump();
    EXPECT_NE(ev[0]["resultText"].get<std::string>().find("Project Settings Beta"), std::string::npos) << ev.dump();
    EXPECT_EQ(ev[1]["t"], 4.5);
    EXPECT_NE(ev[1]["underCursor"].get<std::string>().find("项目设置"), std::string::npos) << ev.dump();
    EXPECT_NE(ev[1]["resultText"].get<std::string>().find("Final Report Gamma"), std::string::npos) << ev.dump();
    EXPECT_EQ(ev[2], (Json{{"t", 5.0}, {"type", "typed"}, {"text", "quarterly numbers"}, {"target", "Report (bench.exe)"}}));
    // uniform sample times when clicks were selected: 0.5, 2.8, 5.2, 7.5
    ASSERT_EQ(r["scenes"].size(), 4u);
    EXPECT_NE(text_at(r["scenes"], 7.5).find("Final Report"), std::string::npos);

    auto pointers = dispatch("pointer_targets",
                             {{"payload", {{"video", path("logged.mp4")},
                                           {"items", Json::array({Json::array({1.0, 1150.0 / 1920, 648.0 / 1080, 0.02, 0.02}),
                                                                  {{"t", 4.0}, {"x", 260.0 / 1920}, {"y", 200.0 / 1080}, {"w", 0.02}, {"h", 0.02}},
                                                                  Json::array({1.0, 0.5, 0.95, 0.01, 0.01})})}}}});
    ASSERT_TRUE(pointers) << pointers.error().message;
    ASSERT_EQ(pointers->size(), 3u);
    EXPECT_EQ((*pointers)[0], "Welcome") << pointers->dump();
    EXPECT_EQ((*pointers)[1], "项目设置页面") << pointers->dump();
    EXPECT_EQ((*pointers)[2], "") << pointers->dump();
}

TEST_F(ScanVideos, FaultsAndSmallVideos) {
    ASSERT_TRUE(ok_);
    auto short_video = dispatch("ai_director_scan", {{"videoPath", path("short.mp4")}});
    ASSERT_FALSE(short_video);
    EXPECT_EQ(short_video.error().message, "video too short (or probe failed)");
    auto missing = dispatch("ai_director_scan", {{"videoPath", path("none.mp4")}});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "video too short (or probe failed)");
    for (Json bad : {Json::array({Json::object()}), Json::array({Json::array({1, 2, 3})}), Json::array({Json::array({1, "2"})})}) {
        auto r = dispatch("ai_director_scan", {{"videoPath", path("narrow.mp4")}, {"keepRanges", bad}});
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().message.starts_with("invalid args `keepRanges`")) << r.error().message;
    }

    // an 800 px wide video: the click crop stays inside it and the click keeps its event
    auto narrow = dispatch("ai_director_scan", {{"videoPath", path("narrow.mp4")}});
    ASSERT_TRUE(narrow) << narrow.error().message;
    ASSERT_EQ((*narrow)["events"].size(), 1u) << narrow->dump();
    EXPECT_EQ((*narrow)["events"][0]["underCursor"], "Narrow Button") << narrow->dump();

    // A window's recording logs the clicks beside the window too (at its corner's offset):
    // the Stop on the record HUD at its end is none of the film's.
    test::write(*dir_ / "narrow_mouse.json", R"([{"t":1000,"type":"click","x":700,"y":470,"uin":"Narrow Button","win":"N"},
        {"t":3600,"type":"click","x":1060,"y":-48,"uin":"Stop","win":"Velkaro Recording"}])");
    auto beside = dispatch("ai_director_scan", {{"videoPath", path("narrow.mp4")}});
    ASSERT_TRUE(beside) << beside.error().message;
    ASSERT_EQ((*beside)["events"].size(), 1u) << beside->dump();
    EXPECT_EQ((*beside)["events"][0]["t"], 1.0);

    // a damaged log: no events, the scan goes on
    test::write(*dir_ / "narrow_mouse.json", R"([{"t":1000,"type":"click","x":700,)");
    auto damaged = dispatch("ai_director_scan", {{"videoPath", path("narrow.mp4")}});
    ASSERT_TRUE(damaged) << damaged.error().message;
    EXPECT_TRUE((*damaged)["events"].empty());
    // the log under the newer name is read too
    std::filesystem::remove(*dir_ / "narrow_mouse.json");
    test::write(*dir_ / "narrow.velkaro_log.json", R"([{"t":1000,"type":"click","x":700,"y":470}])");
    auto newer = dispatch("ai_director_scan", {{"videoPath", path("narrow.mp4")}});
    ASSERT_TRUE(newer) << newer.error().message;
    EXPECT_EQ((*newer)["telemetry"]["clicksTotal"], 1);
    std::filesystem::remove(*dir_ / "narrow.velkaro_log.json");
    test::write(*dir_ / "narrow_mouse.json",
                R"([{"t":1000,"type":"click","x":700,"y":470,"uin":"Narrow Button","win":"N"}])");
}

TEST_F(ScanVideos, PlanAndRetimeCommands) {
    ASSERT_TRUE(ok_);
    auto plan = dispatch("plan_full_frames", {{"videoPath", path("screens.mp4")}});
    ASSERT_TRUE(plan) << plan.error().message;
    EXPECT_EQ(*plan, Json::parse(R"([{"t":2.15,"dur":3.5,"why":"opening"}])"));
    auto no_video = dispatch("plan_full_frames", {{"videoPath", path("none.mp4")}});
    ASSERT_FALSE(no_video);
    EXPECT_EQ(no_video.error().message, "duration probe failed");

    struct Bad {
        Json payload;
        const char* text;
    };
    const Bad bad[] = {{Json::array(), "director_retime_take: path"},
                       {{{"path", 3}, {"tempo", 1}}, "director_retime_take: path"},
                       {{{"path", "a.wav"}, {"tempo", "1.2"}}, "director_retime_take: tempo"},
                       {{{"path", "a.wav"}}, "director_retime_take: tempo"}};
    for (const auto& b : bad) {
        auto r = dispatch("director_retime_take", {{"payload", b.payload}});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, b.text);
    }
    const auto take = *dir_ / "voice.wav";
    ASSERT_TRUE(test::run_ffmpeg({"-v", "error", "-y", "-f", "lavfi", "-i", "sine=d=1.35", take.string()}));
    auto retimed = dispatch("director_retime_take", {{"payload", {{"path", take.string()}, {"tempo", 1}}}});
    ASSERT_TRUE(retimed) << retimed.error().message;
    EXPECT_NEAR((*retimed)["duration"].get<double>(), 1.35, 0.03);
    EXPECT_TRUE(std::filesystem::exists((*retimed)["path"].get<std::string>()));
}

TEST_F(ScanVideos, TwoScansAtOnceKeepTheirOwnFrames) {
    ASSERT_TRUE(ok_);
    auto a = std::async(std::launch::async, [&] { return dispatch("ai_director_scan", {{"videoPath", path("screens.mp4")}}); });
    auto b = std::async(std::launch::async, [&] { return dispatch("ai_director_scan", {{"videoPath", path("narrow.mp4")}}); });
    auto ra = a.get(), rb = b.get();
    ASSERT_TRUE(ra && rb);
    EXPECT_NE((*ra)["scenes"][2]["text"].get<std::string>().find("Final Report"), std::string::npos) << ra->dump();
    for (const auto& s : (*rb)["scenes"]) EXPECT_EQ(s["text"].get<std::string>().find("Report"), std::string::npos);
}

}  // namespace
}  // namespace velkaro::director
