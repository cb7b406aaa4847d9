// The facts wow_facts.py counts from a WoW combat log's raw lines (base, last, duration,
// player and the event counts), read apart from the parser to check it. Dates in the log
// carry no year: `year` supplies it. Empty when the script fails.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "platform/process.h"

namespace velkaro::test {

inline std::map<std::string, std::string> wow_log_facts(const std::filesystem::path& log, int year = 2024) {
    platform::WaitOptions w;
    w.timeout = std::chrono::seconds(60);
    const std::string script = std::string(VELKARO_SOURCE_DIR) + "/tests/game_parsers/wow/wow_facts.py";
    auto run = platform::run_to_completion(platform::Command{"python3", {script, log.string(), std::to_string(year)}}, w);
    std::map<std::string, std::string> facts;
    if (!run || !run->status.success()) return facts;
    std::istringstream in(run->stdout_text());
    for (std::string line; std::getline(in, line);) {
        const auto sp = line.find(' ');
        facts[line.substr(0, sp)] = sp == std::string::npos ? std::string() : line.substr(sp + 1);
    }
    return facts;
}

}  // namespace velkaro::test
