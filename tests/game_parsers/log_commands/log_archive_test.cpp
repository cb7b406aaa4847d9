#include "game_parsers/log_commands/log_archive.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "game_parsers/log_commands/game_log_window.h"
#include "game_parsers/log_commands/wow_log_fixture.h"
#include "support/files.h"

namespace fs = std::filesystem;

namespace velkaro::analysis {
namespace {

using test::kHour;
using test::kMin;
using test::kT0;

class LogArchiveTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = test::fresh_dir("logarchive");
        video = (dir / "rec.mp4").string();
        copy = (dir / "rec_WoWCombatLog.txt").string();
        meta = (dir / "rec_WoWCombatLog.json").string();
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
    std::string video, copy, meta;
};

TEST(LogArchivePath, Names) {
    EXPECT_EQ(log_archive_path("/v/rec.01.mp4"), "/v/rec.01_WoWCombatLog.txt");
    EXPECT_EQ(log_archive_path("/v/noext"), "/v/noext_WoWCombatLog.txt");
    EXPECT_EQ(log_archive_meta_path("/v/rec_WoWCombatLog.txt"), "/v/rec_WoWCombatLog.json");
}

TEST(LogArchiveLines, WindowAndMarkers) {
    const std::uint64_t dur = 10 * kMin;
    const std::vector<std::pair<std::string, bool>> lines = {
        {"COMBAT_LOG_VERSION,20,ADVANCED_LOG_ENABLED,1", false},  // no stamp: dropped
        {test::wow_line(kT0 - kHour, "COMBATANT_INFO,Player-1"), true},
        {test::wow_line(kT0 - kHour, "SPELL_DAMAGE,Player-1"), false},
        {test::wow_line(kT0 - kHour, "ZONE_CHANGE,572"), true},
        {test::wow_line(kT0 - 10 * kMin, "SPELL_DAMAGE,at the low end"), true},
        {test::wow_line(kT0 - 10 * kMin - 1, "SPELL_DAMAGE,just before"), false},
        {test::wow_line(kT0 + dur + 2 * kMin, "SPELL_DAMAGE,at the high end"), true},
        {test::wow_line(kT0 + dur + 3 * kMin, "ARENA_MATCH_START,after"), false},
    };
    std::string text;
    std::string want;
    std::size_t want_count = 0;
    for (const auto& [line, kept] : lines) {
        text += line + "\r\n";
        if (kept) want += line + "\n", ++want_count;
    }
    const auto [out, count] = select_archive_lines(text, kT0, dur, 0);
    EXPECT_EQ(out, want);
    EXPECT_EQ(count, want_count);
    // Five minutes after the epoch: the window starts at 0.
    EXPECT_EQ(select_archive_lines(test::wow_line(1000, "X"), 5 * kMin, 0, 0).second, 1u);
    EXPECT_EQ(select_archive_lines("no stamps\nat all\n", kT0, dur, 0).second, 0u);
}

TEST_F(LogArchiveTest, WritesOnceReplacesForAnotherSourceAndRepairs) {
    const std::string text = test::wow_line(kT0, "A") + "\n" + test::wow_line(kT0 + kMin, "B") + "\n";
    auto first = write_log_archive(text, "/games/a/WoWCombatLog.txt", video, -120000, kT0, kMin, 0);
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_EQ(std::get<ArchiveWritten>(*first).lines, 2u);
    EXPECT_EQ(test::slurp(copy), text);
    EXPECT_EQ(test::slurp(meta), "{\n  \"source\": \"/games/a/WoWCombatLog.txt\",\n  \"skew_ms\": -120000\n}");
    EXPECT_TRUE(std::holds_alternative<ArchiveAlreadyPresent>(
        *write_log_archive(text, "/games/a/WoWCombatLog.txt", video, 0, kT0, kMin, 0)));
    // Another client's log replaces copy and metadata.
    auto other = write_log_archive(test::wow_line(kT0, "C") + "\n", "/games/b/WoWCombatLog.txt", video, 5, kT0, kMin, 0);
    ASSERT_TRUE(other);
    EXPECT_EQ(std::get<ArchiveWritten>(*other).lines, 1u);
    EXPECT_EQ(read_log_archive_meta(copy)->source, "/games/b/WoWCombatLog.txt");
    // A copy deleted without its metadata is written again.
    fs::remove(copy);
    auto again = write_log_archive(text, "/games/b/WoWCombatLog.txt", video, 5, kT0, kMin, 0);
    ASSERT_TRUE(again);
    EXPECT_EQ(std::get<ArchiveWritten>(*again).lines, 2u);
    // Nothing selected: no files touched.
    fs::remove(copy);
    fs::remove(meta);
    auto none = write_log_archive("no stamps\n", "/games/b/WoWCombatLog.txt", video, 5, kT0, kMin, 0);
    ASSERT_TRUE(none);
    EXPECT_EQ(std::get<ArchiveWritten>(*none).lines, 0u);
    EXPECT_FALSE(fs::exists(copy));
    EXPECT_FALSE(fs::exists(meta));
}

TEST_F(LogArchiveTest, RealLogWithoutYearsIsCopiedForARecordingOfItsYear) {
    // no_advanced.txt: 2v2 arena from 1/27 00:06:58 to 00:08:48, dates without a year.
    const std::string source = "/work/shared/testdata/wow-combat-log/no_advanced.txt";
    const std::string text = test::slurp(source);
    const std::uint64_t base = 1706314018000;  // 2024-01-27 00:06:58 UTC
    const auto log = dir / "WoWCombatLog.txt";
    fs::copy_file(source, log);
    test::set_mtime_ms(log, base + 110000);  // written at the match's end
    auto window = read_game_log_window(log.string(), base, 60000, 0);
    ASSERT_TRUE(window) << window.error().message;
    EXPECT_EQ(window->skew_ms, 122);  // last stamp 00:08:48.122, written at 00:08:48.000
    EXPECT_FALSE(read_game_log_window(log.string(), base + 86400000, 60000, 0));
    const auto [lines, count] = select_archive_lines(text, base, 60000, 0);
    std::size_t all = 0;
    for (char c : text) all += c == '\n';
    if (!text.empty() && text.back() != '\n') ++all;  // the last line has no line feed
    EXPECT_EQ(count, all);  // the whole match lies within the window
    // A recording a day later gets nothing but the markers before it.
    const auto later = select_archive_lines(text, base + 86400000, 60000, 0);
    EXPECT_GT(later.second, 0u);
    EXPECT_LT(later.second, 20u);
}

TEST_F(LogArchiveTest, LeavesFilesItDidNotWrite) {
    const std::string text = test::wow_line(kT0, "A") + "\n";
    test::write(copy, "the user's own notes");
    auto r = write_log_archive(text, "/games/a/WoWCombatLog.txt", video, 0, kT0, kMin, 0);
    ASSERT_FALSE(r);
    EXPECT_EQ(test::slurp(copy), "the user's own notes");
    EXPECT_FALSE(fs::exists(meta));
}

TEST_F(LogArchiveTest, AFailedWriteLeavesNoCopyThatLooksComplete) {
    // The copy's name is taken by a folder: the copy cannot be written, and no metadata
    // may claim it.
    fs::create_directories(copy);
    test::write(meta, "{\n  \"source\": \"/games/a/WoWCombatLog.txt\",\n  \"skew_ms\": 0\n}");
    auto r = write_log_archive(test::wow_line(kT0, "A") + "\n", "/games/b/WoWCombatLog.txt", video, 0, kT0, kMin, 0);
    ASSERT_FALSE(r);
    EXPECT_EQ(read_log_archive_meta(copy)->source, "/games/a/WoWCombatLog.txt");
}

}  // namespace
}  // namespace velkaro::analysis
