// The real program (headless shell) for a whole test suite, driven through its page bridge,
// and the facts of the real WoW logs the director's bridge tests feed it.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "game_parsers/wow/wow_facts.h"
#include "support/program_bridge.h"
#include "util/json.h"
#include "util/temp_name.h"

namespace velkaro::test {

inline const std::filesystem::path kWowLogs = "/work/shared/testdata/wow-combat-log";

struct WowLogBridge : ::testing::Test {
    static inline std::filesystem::path dir;
    static inline ProgramBridge bridge;

    static void SetUpTestSuite() {
        dir = temp_file_path("director_bridge");
        bridge.start(dir);
    }
    static void TearDownTestSuite() {
        bridge.stop();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    void SetUp() override { ASSERT_TRUE(bridge.up()) << "the page bridge did not come up"; }

    // The reply, or {"error": text}.
    static Json call(const std::string& command, const Json& args) { return bridge.call(command, args, "background"); }

    // The program's parse of the real log `name`, placed where the log scanner looks and
    // dated by its own lines; `duration` gets the film length in seconds. Null when the
    // log's lines give no base time.
    static Json parse_real_log(const char* name, double& duration);
};

// The facts a small script reads from a log's raw lines: base, last, duration, player.
inline std::map<std::string, std::string> log_facts(const std::filesystem::path& log) { return wow_log_facts(log); }

inline Json WowLogBridge::parse_real_log(const char* name, double& duration) {
    namespace fs = std::filesystem;
    auto facts = log_facts(kWowLogs / name);
    if (!facts.contains("base")) return Json();
    const fs::path log = dir / "logs" / "World of Warcraft/_retail_/Logs" / (std::string("WoWCombatLog-") + name);
    fs::create_directories(log.parent_path());
    fs::copy_file(kWowLogs / name, log, fs::copy_options::overwrite_existing);
    fs::last_write_time(log, fs::file_time_type::clock::from_sys(std::chrono::system_clock::time_point(
                                 std::chrono::milliseconds(std::stoull(facts["last"])))));
    const Json parsed = call("parse_game_combat_log", {{"logPath", log.string()},
                                                       {"baseSystemTimeMs", std::stoull(facts["base"])},
                                                       {"videoDurationMs", std::stoull(facts["duration"]) + 1000},
                                                       {"playerName", facts["player"]},
                                                       {"gameType", "wow"},
                                                       {"tzOffsetMinutes", 0}});
    duration = (std::stod(facts["duration"]) + 1000) / 1000.0;
    return parsed;
}

// The parser's events as the pages pass them on to the director's commands.
inline Json as_page_events(const Json& parsed) {
    Json out = Json::array();
    for (const auto& e : parsed) {
        Json g = {{"t", e["t_ms"].get<double>() / 1000.0}, {"type", e["event_type"]}, {"desc", e["description"]},
                  {"score", e["score"]}};
        for (const char* extra : {"source_name", "spell_id", "dur_ms"})
            if (e.contains(extra)) g[extra] = e[extra];
        out.push_back(std::move(g));
    }
    return out;
}

}  // namespace velkaro::test
