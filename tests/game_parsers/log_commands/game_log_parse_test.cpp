#include "game_parsers/log_commands/game_log_parse.h"

#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "game_parsers/log_commands/game_log_window.h"
#include "game_parsers/log_commands/wow_log_fixture.h"
#include "game_parsers/wow_review.h"
#include "support/files.h"
#include "support/log_capture.h"

namespace fs = std::filesystem;

namespace velkaro::analysis {
namespace {

using test::kMin;
using test::kT0;

TEST(InputRecords, KeysAndClicks) {
    MouseLog log(5);
    log[0].type = "keydown";
    log[0].key = 65;
    log[0].mods = 2;
    log[0].t = 10;
    log[1].type = "keydown";  // no key code: skipped
    log[2].type = "click";
    log[2].x = -1;
    log[2].y = 97;
    log[2].t = 20;
    log[3].type = "rclick";
    log[4].type = "keydown";
    log[4].key = 66;
    const auto r = collect_input_records(log);
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].key, game_parsers::InputKey::keyboard(65, 2));
    EXPECT_EQ(r[0].t, 10u);
    EXPECT_EQ(r[1].key, game_parsers::InputKey::click(-1, 2));
    EXPECT_EQ(r[2].key, game_parsers::InputKey::keyboard(66, 0));
}

class ParseTest : public ::testing::Test {
protected:
    void SetUp() override { dir = test::fresh_dir("parselog"); }
    void TearDown() override { fs::remove_all(dir); }
    ParseRequest request(const fs::path& log, const char* game) {
        ParseRequest rq;
        rq.log_path = log.string();
        rq.base_ms = kT0;
        rq.duration_ms = 10 * kMin;
        rq.game_type = game;
        return rq;
    }
    fs::path dir;
};

TEST_F(ParseTest, DispatchByGameType) {
    const auto dota = dir / "console.log";
    test::write(dota, "[12.5] npc_dota_hero_lina killed npc_dota_hero_axe\n");
    for (const char* game : {"dota2", "DOTA2", "Dota2"}) {
        auto rq = request(dota, game);
        rq.player_name = "lina";
        auto events = parse_game_log_events(rq);
        ASSERT_TRUE(events) << game;
        ASSERT_EQ(events->size(), 1u) << game;
        EXPECT_EQ((*events)[0].description, "击杀: axe");
    }
    for (const char* game : {"PUBG", "r6s"}) {
        auto events = parse_game_log_events(request(dir / "missing.log", game));
        ASSERT_TRUE(events) << game;
        EXPECT_TRUE(events->empty());
    }
    test::LogCapture capture("mouse_analysis");
    auto generic = parse_game_log_events(request(dota, "valorant"));
    ASSERT_TRUE(generic);
    EXPECT_TRUE(capture.contains("[MouseAnalysis] No dedicated parser for 'valorant', falling back to generic parser"));
    for (const char* game : {"wow", "cs2", "poe", "lol", "ffxiv", "generic", "minecraft", "hearthstone"}) {
        EXPECT_TRUE(parse_game_log_events(request(dota, game))) << game;
    }
    EXPECT_EQ(parse_game_log_events(request(dir / "missing.log", "wow")).error().message,
              "Failed to read game log: No such file or directory (os error 2)");
}

TEST_F(ParseTest, WowVersionFactFromTheClientFolder) {
    const auto log = dir / "World of Warcraft" / "_retail_" / "Logs" / "WoWCombatLog.txt";
    test::write_log(log, {test::wow_line(kT0, "ZONE_CHANGE,572"), test::wow_line(kT0 + kMin, "X")}, kT0 + kMin);
    auto rq = request(log, "WoW");
    rq.video_path = (dir / "rec.mp4").string();
    auto events = parse_game_log_events(rq);
    ASSERT_TRUE(events) << events.error().message;
    // The version fact leads; the parser's own zone line follows.
    ASSERT_EQ(events->size(), 2u);
    EXPECT_EQ((*events)[1].description, "进入:");
    EXPECT_EQ(game_parsers::write_game_highlight_event((*events)[0]).dump(),
              R"({"t_ms":0,"event_type":"situation","description":"游戏版本:正式服","score":50})");
    // The list was not empty: the copy was written beside the video.
    EXPECT_EQ(test::slurp(dir / "rec_WoWCombatLog.txt"),
              test::wow_line(kT0, "ZONE_CHANGE,572") + "\n" + test::wow_line(kT0 + kMin, "X") + "\n");
    EXPECT_EQ(read_log_archive_meta((dir / "rec_WoWCombatLog.txt").string())->source, log.string());

    // Read back through the copy: the version still comes from the source's path, and no
    // copy of the copy is made.
    fs::remove(log);
    auto from_copy = parse_game_log_events(request(dir / "rec_WoWCombatLog.txt", "wow"));
    ASSERT_TRUE(from_copy);
    ASSERT_EQ(from_copy->size(), 2u);
    EXPECT_EQ((*from_copy)[0].description, "游戏版本:正式服");
}

TEST_F(ParseTest, KeyBindingStepReadsTheVideosInputLog) {
    const auto log = dir / "console.log";
    test::write(log, "[1] a killed b\n");
    auto rq = request(log, "dota2");
    rq.video_path = (dir / "rec.mp4").string();
    {
        test::LogCapture capture("mouse_analysis");
        test::write(dir / "rec_mouse.json",
                    R"([{"t":1,"x":0,"y":0,"type":"keydown","key":65},{"t":2,"x":100,"y":50,"type":"click"},)"
                    R"({"t":3,"x":0,"y":0,"type":"keydown"},{"t":4,"x":0,"y":0,"type":"move"}])");
        ASSERT_TRUE(parse_game_log_events(rq));
        EXPECT_TRUE(capture.contains("[GameLog] key bindings: none match (2 keydowns)"));
    }
    {
        test::LogCapture capture("mouse_analysis");
        test::write(dir / "rec_mouse.json", "not json at all");
        auto events = parse_game_log_events(rq);
        ASSERT_TRUE(events);
        EXPECT_EQ(events->size(), 1u);
        EXPECT_TRUE(capture.contains("[GameLog] key bindings: the input log does not read"));
    }
}

TEST_F(ParseTest, NoVideoNoCopyAndUnknownClientNoFact) {
    const auto log = dir / "Logs" / "WoWCombatLog.txt";
    test::write_log(log, {test::wow_line(kT0, "A")}, kT0);
    auto rq = request(log, "wow");
    rq.video_path = "";
    auto events = parse_game_log_events(rq);
    ASSERT_TRUE(events);
    EXPECT_TRUE(events->empty());
    EXPECT_FALSE(fs::exists(dir / "_WoWCombatLog.txt"));
}

// The review's narration joins the parser's events, once each, reviewed over the window
// in the log's clock: here the log runs two hours ahead of the file's time, so the
// recording's base moves by the skew before the review reads the log.
TEST_F(ParseTest, WowReviewMomentsJoinTheEventsInTheLogsClock) {
    const fs::path source = "/work/shared/testdata/wow-combat-log/hunter_priest_match.txt";
    const std::string text = test::slurp(source);
    const auto first = line_timestamp(text.substr(0, text.find('\n')), 0, std::nullopt);
    const auto last = last_timestamp(text, 0, std::nullopt);
    ASSERT_TRUE(first && last);
    constexpr std::uint64_t kAhead = 120 * kMin;
    const auto log = dir / "WoWCombatLog.txt";
    test::write(log, text);
    test::set_mtime_ms(log, last->instant_ms - kAhead);
    const std::uint64_t duration = last->instant_ms - first->instant_ms;
    const auto review = game_parsers::review_wow_log(text, first->instant_ms, duration, 0);
    ASSERT_TRUE(review && !review->moments.empty());

    auto rq = request(log, "wow");
    rq.base_ms = first->instant_ms - kAhead;
    rq.duration_ms = duration;
    auto events = parse_game_log_events(rq);
    ASSERT_TRUE(events) << events.error().message;
    for (const auto& m : review->moments) {
        const auto same = [&](const GameHighlightEvent& e) {
            return e.t_ms == m.t_ms && e.event_type == "situation" && e.description == m.text && e.score == m.score;
        };
        EXPECT_EQ(std::count_if(events->begin(), events->end(), same), 1) << m.text;
    }
    EXPECT_TRUE(std::is_sorted(events->begin(), events->end(),
                               [](const auto& a, const auto& b) { return a.t_ms < b.t_ms; }));
}

}  // namespace
}  // namespace velkaro::analysis
