// director_postprocess of the real program through its page bridge: the counter rewrite
// over the title and every segment, in each script, and the readers' texts for bad lists.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "analysis/mouse_analysis/wow_log_fixture.h"
#include "director_rules/counter_payload.h"
#include "media/page_bridge_fixture.h"
#include "platform/process.h"
#include "support/files.h"
#include "util/json.h"

namespace velkaro::director {
namespace {

struct RulesBridge : ::velkaro::test::PageBridgeTest {
    void SetUp() override {
        window = "background";
        call_timeout = std::chrono::seconds(60);
        ::velkaro::test::PageBridgeTest::SetUp();
    }
};

TEST_F(RulesBridge, CountersBecomeWhatIsLeft) {
    const Json zh = call("director_postprocess",
                         {{"payload", test::counter_payload(Json::array({"进度三杠五。", "进度3/5。", "进度五杠五。", "就这样吧。"}), "zh",
                                              "副本十二比十五，")}});
    ASSERT_TRUE(zh.is_object()) << zh.dump();
    const auto& segs = zh["segments"];
    ASSERT_EQ(segs.size(), 4u);
    EXPECT_TRUE(segs[0]["narration"].get<std::string>().ends_with("两个。")) << segs.dump();
    EXPECT_TRUE(segs[1]["narration"].get<std::string>().ends_with("两个。")) << segs.dump();
    EXPECT_EQ(segs[2]["narration"].get<std::string>().find("五杠五"), std::string::npos);
    EXPECT_EQ(segs[3]["narration"], "就这样吧。");
    EXPECT_NE(zh["title"].get<std::string>().find("三个"), std::string::npos);
    EXPECT_EQ(segs[0].dump().substr(0, 26), R"({"tStart":0.0,"tEnd":2.0,")");

    const Json en = call("director_postprocess", {{"payload", test::counter_payload(Json::array({"Quest 3/5 now.", "Quest 5/5!"}), "en", "")}});
    EXPECT_EQ(en["segments"][0]["narration"], "Quest 2 to go now.");
    EXPECT_EQ(en["segments"][1]["narration"], "Quest done!");

    const Json hant = call("director_postprocess", {{"payload", test::counter_payload(Json::array({"進度三杠五。"}), "zh-Hant", "")}});
    EXPECT_NE(hant["segments"][0]["narration"].get<std::string>().find("兩個"), std::string::npos) << hant.dump();
}

TEST_F(RulesBridge, BadListsAnswerWithTheReadersTexts) {
    Json bad = {{"segments", Json::array({Json::array()})}, {"minSlot", 1}};
    auto out = page({"call", "director_postprocess", Json{{"payload", bad}}.dump()});
    EXPECT_FALSE(out.status.success());
    EXPECT_NE(out.stderr_text().find("director_postprocess: bad payload: invalid type: sequence, expected struct DirSeg"),
              std::string::npos)
        << out.stderr_text();
    bad = {{"segments", Json::array()}, {"minSlot", 1}, {"flagHeld", Json::array({Json::array({1})})}};
    out = page({"call", "director_postprocess", Json{{"payload", bad}}.dump()});
    EXPECT_FALSE(out.status.success());
    EXPECT_NE(out.stderr_text().find("invalid length 1, expected a tuple of size 2"), std::string::npos)
        << out.stderr_text();
}

namespace fs = std::filesystem;
const fs::path kWowLogs = "/work/shared/testdata/wow-combat-log";

// The game events the program parses from a real WoW log, with the log's own facts.
struct ParsedLog {
    Json events;
    std::map<std::string, std::string> facts;
};

ParsedLog parse_real_log(RulesBridge& t, const char* file) {
    ParsedLog out;
    platform::WaitOptions w;
    w.timeout = std::chrono::seconds(60);
    auto run = platform::run_to_completion(
        platform::Command{"python3", {std::string(VELKARO_SOURCE_DIR) + "/tests/game_parsers/wow/wow_facts.py",
                                      (kWowLogs / file).string(), "2024"}},
        w);
    EXPECT_TRUE(run && run->status.success());
    if (!run) return out;
    std::istringstream in(run->stdout_text());
    for (std::string l; std::getline(in, l);) out.facts[l.substr(0, l.find(' '))] = l.substr(l.find(' ') + 1);
    const fs::path log = t.dir / "World of Warcraft/_retail_/Logs/WoWCombatLog-1.txt";
    fs::create_directories(log.parent_path());
    fs::copy_file(kWowLogs / file, log, fs::copy_options::overwrite_existing);
    ::velkaro::test::set_mtime_ms(log, std::stoull(out.facts["last"]));
    out.events = t.call("parse_game_combat_log", {{"logPath", log.string()},
                                                  {"baseSystemTimeMs", std::stoull(out.facts["base"])},
                                                  {"videoDurationMs", std::stoull(out.facts["duration"])},
                                                  {"playerName", out.facts["player"]},
                                                  {"gameType", "wow"},
                                                  {"tzOffsetMinutes", 0}});
    return out;
}

TEST_F(RulesBridge, ProbeRealLog) {
    auto parsed = parse_real_log(*this, "shuffle_reloads.txt");
    ASSERT_TRUE(parsed.events.is_array()) << parsed.events.dump();
    for (const auto& e : parsed.events) {
        const std::string type = e["event_type"];
        if (type == "kill" || type == "death" || e["t_ms"] == 0) std::cout << e.dump() << "\n";
    }
}

}  // namespace
}  // namespace velkaro::director
