#include "game_parsers/log_commands/log_matching.h"

#include <chrono>
#include <filesystem>

#include <gtest/gtest.h>

#include "game_parsers/log_commands/wow_log_fixture.h"
#include "support/files.h"
#include "support/log_capture.h"

namespace fs = std::filesystem;

namespace velkaro::analysis {
namespace {

constexpr std::int64_t kMs = 1000000;  // ns
constexpr std::int64_t kBase = 1745263925000LL * kMs;

LogCandidate cand(const char* name, std::int64_t created_ms, std::int64_t modified_ms) {
    return {name, kBase + created_ms * kMs, kBase + modified_ms * kMs};
}

TEST(LogMatching, RulesInOrder) {
    struct Case {
        const char* name;
        std::vector<LogCandidate> logs;
        std::uint64_t duration_ms;
        const char* want;
        const char* log_line;
    };
    const std::vector<Case> cases = {
        {"largest overlap wins", {cand("a", -100, 500), cand("b", 100, 9000)}, 1000, "b", "by max overlap: b (900ms"},
        {"equal overlap: first found", {cand("a", 0, 500), cand("b", 500, 1000)}, 1000, "a", "by max overlap: a"},
        {"no duration: closest modification after the start",
         {cand("a", -100, 5000), cand("b", -100, 2000), cand("c", -100, 2000)}, 0, "b", "closest-modified: b (gap=2s)"},
        {"modified exactly at the base", {cand("a", -5, 0), cand("b", -5, 1)}, 0, "a", "closest-modified: a (gap=0ns)"},
        {"all before: the newest, with the minutes and count",
         {cand("a", -9000000, -7200000), cand("b", -9000000, -180000), cand("b2", -9000000, -180000)}, 1000, "b",
         "b lies wholly outside the recording (3 minutes apart)"},
    };
    for (const auto& c : cases) {
        test::LogCapture capture("mouse_analysis");
        auto chosen = choose_log_by_time(c.logs, kBase, c.duration_ms);
        ASSERT_TRUE(chosen) << c.name;
        EXPECT_EQ(chosen->string(), c.want) << c.name;
        EXPECT_TRUE(capture.contains(c.log_line)) << c.name;
    }
    EXPECT_FALSE(choose_log_by_time({}, kBase, 1000));
    EXPECT_EQ(format_gap(1500 * kMs), "1.5s");
    EXPECT_EQ(format_gap(250 * kMs), "250ms");
    EXPECT_EQ(format_gap(12000), "12µs");
    EXPECT_EQ(format_gap(40), "40ns");
}

TEST(LogMatching, KnownClientFolders) {
    const auto merged = merge_wow_client_dirs({"/Games/WoW/_retail_"},
                                              {"/games/wow/_RETAIL_/Wow.exe", "/games/wow/_classic_/WowClassic.exe",
                                               "/games/wow/_classic_/WowClassic.exe"});
    EXPECT_EQ(merged, (std::vector<fs::path>{"/Games/WoW/_retail_", "/games/wow/_classic_"}));
}

TEST(LogMatching, ScanRoutesAndDuplicates) {
    const auto root = test::fresh_dir("logmatch");
    const auto game = root / "World of Warcraft";
    const auto now_ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
    test::write_log(game / "_retail_" / "Logs" / "WoWCombatLog-1.txt", {"x"}, now_ms + 3600000);
    test::write_log(game / "_classic_" / "Logs" / "WoWCombatLog-2.txt", {"x"}, now_ms + 1800000);
    test::write_log(game / "_classic_" / "Logs" / "notes.txt", {"x"}, now_ms);
    // Picking a client's Logs folder reaches its logs directly and through the root.
    std::vector<LogCandidate> found;
    const fs::path dir = game / "_retail_" / "Logs";
    collect_combat_logs(dir, found);
    collect_client_folder_logs(dir.parent_path().parent_path(), found);
    std::size_t retail = 0;
    for (const auto& c : found) retail += c.path.filename() == "WoWCombatLog-1.txt";
    EXPECT_EQ(retail, 2u);
    EXPECT_EQ(found.size(), 3u);

    // The recording: base time one minute from now (a side file), no duration (no
    // video to probe): rule 2 picks the log written closest after the start.
    test::write(root / "rec.mp4", "not a video");
    test::write(root / "rec_mouse.json", "[]");
    test::write(root / "rec_mouse.basetime", std::to_string(now_ms + 60000));
    FindLogRequest rq{"WOW", dir.string(), (root / "rec.mp4").string()};
    auto chosen = find_game_log_by_video_time(rq, {});
    ASSERT_TRUE(chosen) << chosen.error().message;
    EXPECT_EQ(*chosen, (game / "_classic_" / "Logs" / "WoWCombatLog-2.txt").string());
    // Other game types and a file as the folder answer null.
    EXPECT_EQ(*find_game_log_by_video_time({"cs2", dir.string(), rq.video_path}, {}), std::nullopt);
    EXPECT_EQ(*find_game_log_by_video_time({"wow", (root / "rec.mp4").string(), rq.video_path}, {}), std::nullopt);
    // A copy beside the video whose source is gone is used without scanning.
    test::write(root / "rec_WoWCombatLog.txt", "x");
    test::write(root / "rec_WoWCombatLog.json", "{\"source\": \"/gone/WoWCombatLog.txt\", \"skew_ms\": 0}");
    EXPECT_EQ(*find_game_log_by_video_time(rq, {}), (root / "rec_WoWCombatLog.txt").string());
    // While the source exists, normal matching applies.
    test::write(root / "rec_WoWCombatLog.json",
                "{\"source\": \"" + (game / "_classic_" / "Logs" / "WoWCombatLog-2.txt").string() + "\", \"skew_ms\": 0}");
    EXPECT_EQ(*find_game_log_by_video_time(rq, {}), (game / "_classic_" / "Logs" / "WoWCombatLog-2.txt").string());
    EXPECT_EQ(find_game_log_by_video_time({"wow", dir.string(), (root / "none.mp4").string()}, {}).error().message,
              "Cannot read video metadata: No such file or directory (os error 2)");
    fs::remove_all(root);
}

}  // namespace
}  // namespace velkaro::analysis
