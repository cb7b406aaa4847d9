#include "game_parsers/log_commands/game_log_window.h"

#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "game_parsers/log_commands/log_archive.h"
#include "game_parsers/log_commands/wow_log_fixture.h"
#include "game_parsers/log_commands/wow_review_commands.h"
#include "game_parsers/wow_review.h"
#include "support/files.h"

namespace fs = std::filesystem;

namespace velkaro::analysis {
namespace {

using test::kHour;
using test::kMin;
using test::kT0;

class GameLogWindowTest : public ::testing::Test {
protected:
    void SetUp() override { dir = test::fresh_dir("logwindow"); }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

TEST(LineTimestamp, FormsAndDisplay) {
    auto ts = line_timestamp("4/21/2025 19:32:05.1234  SPELL_CAST_SUCCESS,x", 0);
    ASSERT_TRUE(ts);
    EXPECT_EQ(ts->instant_ms, kT0 + 123);
    EXPECT_EQ(ts->display, "4/21/2025 19:32:05");
    EXPECT_EQ(line_timestamp("\u3000 4/21/2025\t19:32:05 x", -480)->instant_ms, kT0 - 8 * kHour);
    EXPECT_FALSE(line_timestamp("COMBAT_LOG_VERSION,20", 0));
    EXPECT_FALSE(line_timestamp("4/21/2025", 0));
    // A date without a year has no stamp unless a reference completes it, with the year
    // that puts it nearest the reference.
    EXPECT_FALSE(line_timestamp("4/21 19:32:05.000  x", 0));
    EXPECT_EQ(line_timestamp("4/21 19:32:05.000  x", 0, kT0 + 5 * kMin)->instant_ms, kT0);
    EXPECT_EQ(line_timestamp("4/21 19:32:05.000  x", 0, kT0 + 5 * kMin)->display, "4/21 19:32:05");
    // 31 December read in early January belongs to the year before.
    const std::uint64_t jan2 = 1735776000000;  // 2025-01-02 00:00 UTC
    EXPECT_EQ(line_timestamp("12/31 23:00:00.000 x", 0, jan2)->instant_ms, jan2 - 25 * kHour);
}

TEST_F(GameLogWindowTest, SkewRuleBoundaries) {
    struct Case {
        const char* name;
        std::int64_t skew;       // the log's last stamp minus the file's time
        std::uint64_t base;      // the caller's base
        std::uint64_t want_base;
    };
    const Case cases[] = {
        {"exactly five minutes is left alone", 5 * 60000, kT0, kT0},
        {"one ms more is compensated", 5 * 60000 + 1, kT0, kT0 + 5 * 60000 + 1},
        {"minus 61 minutes", -61 * 60000, kT0, kT0 - 61 * 60000},
        {"59 min 54 s ahead", 59 * 60000 + 54000, kT0, kT0 + 59 * 60000 + 54000},
        {"two hours behind a one-hour base clamps to zero", -2 * 3600000LL, kHour, 0},
    };
    for (const auto& c : cases) {
        const auto p = dir / "WoWCombatLog.txt";
        const std::uint64_t last = kT0 + 3 * kHour;
        test::write_log(p, {test::wow_line(kT0 - 3 * kHour, "A"), test::wow_line(last, "B")},
                        static_cast<std::uint64_t>(static_cast<std::int64_t>(last) - c.skew));
        auto w = read_game_log_window(p.string(), c.base, 0, 0);
        if (c.base == kHour) {
            ASSERT_FALSE(w);  // the clamped base lies years before the log
            continue;
        }
        ASSERT_TRUE(w) << c.name << ": " << w.error().message;
        EXPECT_EQ(w->skew_ms, c.skew) << c.name;
        EXPECT_EQ(w->base_ms, c.want_base) << c.name;
        EXPECT_EQ(w->source_path, p.string());
        EXPECT_FALSE(w->archive_meta);
    }
    EXPECT_EQ(compensate_skew(kHour, -2 * 3600000LL), 0u);
}

TEST_F(GameLogWindowTest, OverlapBoundariesAndTheMessage) {
    const auto p = dir / "WoWCombatLog.txt";
    const std::uint64_t first = kT0, last = kT0 + 30 * kMin;
    test::write_log(p, {"COMBAT_LOG_VERSION,20,ADVANCED_LOG_ENABLED,1", test::wow_line(first, "A"),
                        test::wow_line(last, "B"), "trailing junk"},
                    last);
    // Touching ends overlap.
    EXPECT_TRUE(read_game_log_window(p.string(), last, 1000, 0));
    EXPECT_TRUE(read_game_log_window(p.string(), first - 1000, 1000, 0));
    EXPECT_FALSE(read_game_log_window(p.string(), last + 1, 1000, 0));
    EXPECT_FALSE(read_game_log_window(p.string(), first - 1001, 1000, 0));

    auto after = read_game_log_window(p.string(), last + 90 * kMin, 600000, 0);
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error().message,
              "The log and the recording do not overlap: the log covers 4/21/2025 19:32:05 to 4/21/2025 20:02:05, and the "
              "recording is about 1.5 hours after it. Type /combatlog in the game's chat before recording (once every "
              "login), or choose the log file that covers the session.");
    auto before = read_game_log_window(p.string(), first - 3 * kHour, kHour, 0);
    ASSERT_FALSE(before);
    EXPECT_NE(before.error().message.find("the recording is about 2.0 hours before it"), std::string::npos);
}

TEST_F(GameLogWindowTest, LogsWithoutYearUseTheRecordingsYear) {
    const auto p = dir / "WoWCombatLog.txt";
    test::write_log(p, {test::wow_line(kT0, "A", false), test::wow_line(kT0 + kMin, "B", false)}, kT0 + kMin);
    auto w = read_game_log_window(p.string(), kT0, kMin, 0);
    ASSERT_TRUE(w) << w.error().message;
    EXPECT_EQ(w->skew_ms, 0);
    // A recording two hours after the log's end is refused, as for dated lines.
    EXPECT_FALSE(read_game_log_window(p.string(), kT0 + 3 * kHour, kMin, 0));
}

TEST_F(GameLogWindowTest, CopiesCarryTheirSourcesSkew) {
    const auto copy = dir / "rec_WoWCombatLog.txt";
    test::write_log(copy, {test::wow_line(kT0, "A"), test::wow_line(kT0 + kMin, "B")}, kT0 + 9 * kHour);
    test::write(dir / "rec_WoWCombatLog.json", "{\n  \"source\": \"C:/WoW/_retail_/Logs/WoWCombatLog.txt\",\n  \"skew_ms\": -7200000\n}");
    auto w = read_game_log_window(copy.string(), kT0 + 2 * kHour, kMin, 0);
    ASSERT_TRUE(w) << w.error().message;
    EXPECT_EQ(w->skew_ms, -7200000);
    EXPECT_EQ(w->base_ms, kT0);
    EXPECT_EQ(w->source_path, "C:/WoW/_retail_/Logs/WoWCombatLog.txt");
    ASSERT_TRUE(w->archive_meta);

    // Malformed metadata counts as none: the file's own time decides.
    const std::pair<const char*, bool> metas[] = {
        {"{\"source\": \"x\"}", false}, {"not json", false}, {"{\"source\": 1, \"skew_ms\": 2}", false},
        {"{\"source\": \"x\", \"skew_ms\": 2.5}", false}, {"{\"source\": \"x\", \"skew_ms\": 2}", true}};
    for (const auto& [text, ok] : metas) {
        test::write(dir / "rec_WoWCombatLog.json", text);
        EXPECT_EQ(read_log_archive_meta(copy.string()).has_value(), ok) << text;
    }
    // Other names never look for metadata.
    fs::copy_file(dir / "rec_WoWCombatLog.json", dir / "rec_wowcombatlog.json");
    test::write(dir / "rec_wowcombatlog.txt", "");
    EXPECT_FALSE(read_log_archive_meta((dir / "rec_wowcombatlog.txt").string()));
}

TEST_F(GameLogWindowTest, BadFilesAreRefusedUnread) {
    test::write(dir / "empty.txt", "");
    auto empty = read_game_log_window((dir / "empty.txt").string(), kT0, kMin, 0);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->base_ms, kT0);
    EXPECT_EQ(empty->skew_ms, 0);

    test::write(dir / "latin1.txt", "4/21/2025 19:32:05.000  caf\xe9\n");
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    const std::pair<fs::path, const char*> cases[] = {
        {dir / "missing.txt", "Failed to read game log: No such file or directory (os error 2)"},
        {dir / "latin1.txt", "Failed to read game log: stream did not contain valid UTF-8"},
        {dir, "Failed to read game log: Is a directory (os error 21)"},
        {dir / "fifo", "Failed to read game log: not a regular file"},
        {"/dev/null", "Failed to read game log: not a regular file"},
    };
    for (const auto& [path, error] : cases) {
        auto w = read_game_log_window(path.string(), kT0, kMin, 0);
        ASSERT_FALSE(w) << path;
        EXPECT_EQ(w.error().message, error);
    }
}

// A 3.3.5 client's log: converted for the recording's window only, as the copy beside
// the recording keeps it, while the overlap check still sees the whole log's span.
TEST_F(GameLogWindowTest, OldClientLogsAreConvertedForTheRecordingsWindow) {
    // Three hours of fighting every 10 s across a new year, written as the old client does.
    const std::uint64_t start = 1767225600000 - 90 * kMin;  // 2025-12-31 22:30 UTC
    std::string text = "\r\n";
    for (std::uint64_t t = start; t <= start + 3 * kHour; t += 10000) {
        const bool hit = t / 10000 % 2;
        text += test::wow_line(t, hit ? "SPELL_DAMAGE,0x000000000000000A,\"Me\",0x511,0xF130001234000005,\"Boar, Big\","
                                        "0xa48,133,\"Fireball\",0x4,500,0,4,0,0,0,nil,nil,nil"
                                      : "SWING_DAMAGE,0xF130001234000005,\"Boar, Big\",0xa48,0x000000000000000A,\"Me\","
                                        "0x511,120,0,1,0,0,0,nil,nil,nil",
                               false) +
                "\r\n";
    }
    text += "not a log line\n";
    const auto p = dir / "WoWCombatLog.txt";
    test::write(p, text);
    const struct {
        std::uint64_t base, duration;
    } windows[] = {{start + 80 * kMin, 5 * kMin}, {start, kMin}, {start + 3 * kHour - kMin, 10 * kMin}, {start - 20 * kMin, 30 * kMin}};
    for (const auto& [base, duration] : windows) {
        SCOPED_TRACE(base - start);
        const auto whole = game_parsers::convert_legacy_wow_log(text, base, 0).first;
        auto w = read_game_log_window(p.string(), base, duration, 0);
        ASSERT_TRUE(w) << w.error().message;
        EXPECT_EQ(w->text, select_archive_lines(whole, base, duration, 0).first);
        EXPECT_LT(w->text.size(), whole.size() / 5);
        const auto header = whole.find("COMBAT_LOG_VERSION");
        ASSERT_NE(header, std::string::npos);
        const auto from = whole.rfind('\n', header) + 1;
        EXPECT_TRUE(w->text.starts_with(whole.substr(from, whole.find('\n', header) + 1 - from)));
        EXPECT_EQ(w->skew_ms, 0);
        EXPECT_EQ(w->base_ms, base);
        // The review reads the same window.
        EXPECT_EQ(game_parsers::write_wow_log_review(*wow_log_review(p.string(), base, duration, 0)),
                  game_parsers::write_wow_log_review(game_parsers::review_wow_log(whole, base, duration, 0)));
    }
    // Outside the log: the whole log's span in the message, with the old client's hint.
    auto after = read_game_log_window(p.string(), start + 5 * kHour, kMin, 0);
    ASSERT_FALSE(after);
    EXPECT_TRUE(after.error().message.starts_with("The log and the recording do not overlap: the log covers 12/31/2025 22:30:00 to 1/1/2026 01:30:00, and the recording is about 2.0 hours after it."))
        << after.error().message;
    EXPECT_NE(after.error().message.find("This is a 3.3.5 client's log: it is written to the file only on logout"), std::string::npos);

    // A line that is not UTF-8 anywhere in the log fails the reading.
    test::write(p, text + test::wow_line(start + 3 * kHour + 1, "caf\xe9", false) + "\n");
    auto bad = read_game_log_window(p.string(), start, kMin, 0);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message, "Failed to read game log: stream did not contain valid UTF-8");
}

}  // namespace
}  // namespace velkaro::analysis
