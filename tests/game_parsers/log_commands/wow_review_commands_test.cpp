#include "game_parsers/log_commands/wow_review_commands.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "game_parsers/log_commands/analysis_commands.h"
#include "game_parsers/log_commands/wow_log_fixture.h"
#include "kernel/commands.h"
#include "support/files.h"
#include "support/log_capture.h"
#include "platform/headless_shell.h"

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace velkaro::analysis {
namespace {

using test::kMin;
using test::kT0;

TEST(WowReviewCommands, ReviewReadsWithSkewAndNoOverlapCheck) {
    const auto dir = test::fresh_dir("wowreview");
    const auto log = dir / "WoWCombatLog.txt";
    // The log's clock runs 7 minutes ahead of its file time; it ends long before the
    // recording, which the review does not refuse.
    test::write_log(log, {test::wow_line(kT0, "A"), test::wow_line(kT0 + kMin, "B")}, kT0 + kMin - 7 * kMin);
    test::LogCapture capture("mouse_analysis");
    auto review = wow_log_review(log.string(), kT0 + 5 * 3600000, kMin, 0);
    ASSERT_TRUE(review) << review.error().message;
    EXPECT_FALSE(*review);
    EXPECT_TRUE(capture.contains("Log clock skew detected: +7 min"));
    EXPECT_TRUE(capture.contains("[LogReview] the player has no fights in this recording"));
    EXPECT_EQ(wow_log_review((dir / "none.txt").string(), kT0, kMin, 0).error().message,
              "Failed to read game log: No such file or directory (os error 2)");
    fs::remove_all(dir);
}

TEST(WowReviewCommands, TeachingMomentsOnlyForTheTitanClient) {
    const auto dir = test::fresh_dir("wowteach");
    for (const char* flavour : {"_retail_", "_classic_titan_"}) {
        const auto log = dir / flavour / "Logs" / "WoWCombatLog.txt";
        test::write_log(log, {test::wow_line(kT0, "A"), test::wow_line(kT0 + kMin, "B")}, kT0 + kMin);
        auto frames = wow_teach_moments(log.string(), kT0, kMin, "Me", 0, false);
        ASSERT_TRUE(frames) << flavour;
        EXPECT_TRUE(frames->empty());
        // A recording the log misses: the reading window's refusal, not an empty list.
        auto missed = wow_teach_moments(log.string(), kT0 + 3 * 3600000, kMin, "Me", 0, false);
        ASSERT_FALSE(missed);
        EXPECT_EQ(missed.error().message.rfind("The log and the recording do not overlap", 0), 0u);
    }
    // No add-on file near a log outside a game installation: no decisions.
    EXPECT_TRUE(review_coach_decisions((dir / "x.txt").string(), kT0, kMin, "Me", {}).empty());
    fs::remove_all(dir);
}

TEST(WowReviewCommands, JsonForms) {
    game_parsers::CcFreezeFrame f;
    f.spell = "Polymorph";
    f.reasons = {"too short"};
    EXPECT_EQ(game_parsers::cc_freeze_frame_to_json(f).dump(),
              R"({"tEventMs":0,"tFreezeMs":0,"spell":"Polymorph","category":"","drLevel":0,"heldMs":0,"foe":"","consequence":"","consequenceMs":null,"line1":"","line2":"","reasons":["too short"]})");
    game_parsers::CoachDecisionEntry e;
    e.rows.push_back({5, "trinket", "晚按", std::nullopt, std::string("died")});
    e.late = 1;
    e.key = 0;
    EXPECT_EQ(game_parsers::coach_decision_entry_to_json(e).dump(),
              R"({"zone":null,"rows":[{"t_ms":5,"label":"trinket","verdict":"晚按","result":null,"outcome":"died"}],"pressed":0,"late":1,"missed":0,"key":0,"at_ms":0})");
    const auto review = game_parsers::wow_log_review_to_json({});
    std::string keys;
    for (auto it = review.begin(); it != review.end(); ++it) keys += it.key() + ",";
    EXPECT_EQ(keys,
              "player,zone,span_ms,fight_ms,fights,kills,deaths,total_dmg,dps,dmg_taken,interrupts,enemy_casts,"
              "multi_pulls,low_hp_fights,capped_ms,openers,finisher_cp,evisc_kills,skills,findings,moments,"
              "death_recaps,");
}

TEST(AnalysisCommands, AllFifteenRegistered) {
    ASSERT_TRUE(register_analysis_commands());
    for (const char* name : {"parse_game_combat_log", "find_game_log_by_video_time", "get_log_base_time",
                             "get_log_base_time_by_video", "extract_player_name_from_log",
                             "detect_default_game_log_path", "locate_game_log_from_dir",
                             "locate_wow_latest_log_from_dir", "calculate_behavior_metrics",
                             "calculate_behavior_metrics_by_video", "wow_log_review", "wow_teach_moments",
                             "coach_decision_review", "recording_used_process", "track_region", "quest_route_fact"}) {
        EXPECT_TRUE(app::is_command_registered(name)) << name;
    }
    EXPECT_FALSE(register_analysis_commands());  // twice is refused
}


TEST(WowRecordingCheck, InputLogsBesideTheVideo) {
    const auto dir = test::fresh_dir("wowcheck");
    const auto video = (dir / "clip.part1.mp4").string();
    struct Case {
        const char* file;  // written beside the video
        std::string body;
        bool wow;
    };
    const Case cases[] = {
        {"clip.part1_mouse.json", R"([{"t":1},{"proc":"Wow"}])", true},
        {"clip.part1_mouse.json", R"([{"proc":"WowClassic"},{"proc":" Wow"}])", true},
        {"clip.part1_mouse.json", R"([{"proc":"WowClassic "}])", false},
        {"clip.part1_mouse.json", R"([{"proc":"Wow.exe"}])", false},  // ".exe" twice
        {"clip.part1_mouse.json", R"([{"app":"WORLD of warcraft"}])", true},
        {"clip.part1_mouse.json", R"([{"app":"World of Warcraft Launcher"}])", false},
        {"clip.part1_mouse.json", R"({"proc":"Wow"})", false},
        {"clip.part1_mouse.json", R"([{"proc":"Wow"}] x)", false},
        {"clip.part1_mouse.json", "[{\"app\":\"\xff\"},{\"proc\":\"Wow\"}]", false},
        {"clip.part1_mouse.json", "[]", false},
        {"clip.part1.velkaro_log.json", R"([{"proc":"WowT"}])", false},  // only the recorder's "_mouse.json" is read
        {"clip_mouse.json", R"([{"proc":"Wow"}])", false},
    };
    for (const auto& c : cases) {
        fs::remove_all(dir);
        fs::create_directories(dir);
        test::write(dir / c.file, c.body);
        EXPECT_EQ(wow_recording_check(Json{{"videoPath", video}}), c.wow) << c.file << " " << c.body;
        EXPECT_EQ(wow_recording_check(Json{{"payload", {{"videoPath", video}}}, {"videoPath", ""}}), c.wow);
    }
    for (const Json& p : {Json{{"videoPath", ""}}, Json::object(), Json("x"), Json{{"videoPath", 5}}})
        EXPECT_FALSE(wow_recording_check(p)) << p.dump();
    // A FIFO where the input log should be is not opened (it would block the worker).
    fs::remove_all(dir);
    fs::create_directories(dir);
    ASSERT_EQ(::mkfifo((dir / "clip.part1_mouse.json").c_str(), 0600), 0);
    EXPECT_FALSE(wow_recording_check(Json{{"videoPath", video}}));
    fs::remove_all(dir);
}

TEST(WowRecordingCheck, HudResize) {
    platform::HeadlessShell shell;
    EXPECT_TRUE(record_hud_resize(&shell, Json{{"expanded", true}}));  // no HUD: nothing happens
    EXPECT_FALSE(shell.window("record-hud"));
    platform::WindowOptions o;
    o.label = "record-hud";
    o.width = 260;
    o.height = 40;
    o.x = 40;
    o.y = 40;
    ASSERT_TRUE(shell.create_window(o));
    const std::pair<Json, std::pair<int, int>> cases[] = {
        {Json{{"expanded", true}}, {380, 96}},
        {Json{{"expanded", "true"}}, {260, 40}},
        {Json{{"payload", {{"expanded", true}}}}, {380, 96}},
        {Json::object(), {260, 40}},
        {Json(true), {260, 40}},
    };
    for (const auto& [payload, size] : cases) {
        ASSERT_TRUE(record_hud_resize(&shell, payload));
        const auto st = shell.window("record-hud");
        EXPECT_EQ(std::pair(st->width, st->height), size) << payload.dump();
        EXPECT_EQ(std::pair(st->x, st->y), std::pair(40, 40));
    }
}

}  // namespace
}  // namespace velkaro::analysis
